#pragma once
// Threads, the main-thread queue behind Synchronize, critical sections, locked lists and events.

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <mutex>
#include <pthread.h>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "vornlib/rtl/VrClasses.h"
#include "vornlib/rtl/VrSysExceptions.h"

namespace vorn {

using TThreadID = std::thread::id;

/// The thread that initialised the runtime layer (the program's main thread).
TThreadID MainThreadID();
/// Declares the calling thread to be the main thread (a GUI layer calls this on its
/// event-loop thread if that is not the thread that started the process).
void SetMainThreadID(TThreadID AID);
TThreadID CurrentThreadID();

/// Runs, on the calling thread (which should be the main thread), every method that other
/// threads have queued with Synchronize or Queue, in order; methods queued while it runs
/// wait for the next call. Waits up to ATimeoutMs (0 = no wait, -1 = without limit) for the
/// first entry when the queue is empty. Returns true when at least one method ran. The
/// failure of a Synchronize method goes to the thread waiting for it; the first failure of
/// a queued method is raised here, after the other methods have run.
bool CheckSynchronize(int ATimeoutMs = 0);
/// A GUI replaces this hook to be told that the queue has work; it must arrange for
/// CheckSynchronize to run soon on the main thread (for example by posting an event).
/// The hook is called on the queuing thread. None by default.
void SetWakeMainThread(std::function<void()> AWake);

/// Raised by TThread::Start when the system cannot make another thread (a limit on threads
/// or processes, or memory); ErrorCode is the errno that pthread_create gave.
class EThreadStartError : public Exception {
public:
  EThreadStartError(std::string AMessage, int AErrorCode) : Exception(std::move(AMessage)), FErrorCode(AErrorCode) {}
  int ErrorCode() const { return FErrorCode; }

private:
  int FErrorCode;
};

/// For tests: the next ACount attempts of the library to make a system thread (TThread::Start,
/// and the helper threads of the runtime and core layers) fail as when the system has no
/// thread left (EAGAIN); -1 makes every attempt fail until the count is set to 0 again.
void SetThreadCreationFailures(int ACount);
/// Has the threads that free themselves joined and freed at exit before the exit handlers
/// registered until now run (not only after them, as otherwise): for a library that frees
/// what such threads still use in an exit handler of its own (OpenSSL's clean-up), called
/// right after that handler was registered. Safe to call more than once.
void FreeEndedThreadsBeforeEarlierExitHandlers();
/// Whether this attempt to make a system thread is to fail (SetThreadCreationFailures); takes
/// one failure off the count. Code that makes a std::thread asks first and raises
/// std::system_error (resource_unavailable_try_again) when told so.
bool ThreadCreationFails();

enum class TThreadPriority : uint8_t { tpIdle, tpLowest, tpLower, tpNormal, tpHigher, tpHighest, tpTimeCritical };

/// A system thread running Execute. The system thread starts on Start, whatever
/// ACreateSuspended says: a base class cannot start a thread that calls the derived class's
/// Execute before the derived constructor has run, so the creator (or the most derived
/// constructor, as its last step) calls Start.
///
/// Deleting a thread that still runs terminates it (the base flag only) and waits for it.
/// By then the subclass's members are gone, so a subclass whose Execute uses them, or that
/// must be woken to see Terminated, ends the thread in its own destructor (Terminate, then
/// WaitFor).
///
/// With FreeOnTerminate the thread deletes itself after Execute and OnTerminate; such
/// threads are joined by a reaper, never detached. A thread that may free itself must not
/// be deleted, nor waited for, by anyone else.
class TThread : public TObject {
public:
  explicit TThread(bool ACreateSuspended);
  ~TThread() override;

  /// Starts a thread created suspended; does nothing when it already runs. Throws
  /// EThreadStartError when no system thread can be made (the object stays unstarted and
  /// may be started again later).
  void Start();
  /// Asks Execute to end; a thread terminated before it gets going skips Execute (OnTerminate
  /// still runs). Virtual so that a subclass can wake a thread that waits for something of
  /// its own.
  virtual void Terminate() { FTerminated.store(true); }
  bool Terminated() const { return FTerminated.load(); }
  /// Blocks until Execute and OnTerminate have run and returns ReturnValue; returns at once
  /// for a thread never started. Called on the main thread, it keeps running the
  /// Synchronize queue meanwhile, so a thread waiting in Synchronize cannot deadlock it,
  /// and once the thread has ended it runs what is left in the queue. It never raises the
  /// failure of a queued method: that goes back to the queue for the main loop. Raises
  /// Exception when called by the thread itself.
  int WaitFor();
  bool Finished() const { return FFinished.load(); }
  bool Suspended() const { return !FStarted.load(); }
  bool FreeOnTerminate() const { return FFreeOnTerminate.load(); }
  void SetFreeOnTerminate(bool AValue) { FFreeOnTerminate.store(AValue); }
  TThreadID ThreadID() const { return FThreadID.load(); }
  int ReturnValue() const { return FReturnValue; }
  /// The exception that left Execute, if any.
  std::exception_ptr FatalException() const { return FFatalException; }

  /// Takes effect at Start (raising it needs the right to do so; otherwise it stays normal).
  TThreadPriority Priority() const { return FPriority.load(); }
  void SetPriority(TThreadPriority APriority);
  /// Stack size of the system thread, in bytes; takes effect at Start. 0 = DefaultStackSize.
  size_t StackSize() const { return FStackSize.load(); }
  void SetStackSize(size_t ABytes) { FStackSize.store(ABytes); }
  static size_t DefaultStackSize();
  static void SetDefaultStackSize(size_t ABytes);

  /// Runs AMethod on the main thread and waits for it; runs it at once when called on the
  /// main thread. An exception raised by AMethod is raised again here. Blocks until the
  /// main thread runs its queue (CheckSynchronize, or a WaitFor there).
  static void Synchronize(const std::function<void()>& AMethod);
  /// Hands AMethod to the main thread without waiting, also when called on the main thread.
  static void Queue(std::function<void()> AMethod);

  /// Runs on the main thread (through Synchronize) after Execute returns.
  TNotifyEvent OnTerminate;

protected:
  virtual void Execute() = 0;
  virtual void DoTerminate();
  void SetReturnValue(int AValue) { FReturnValue = AValue; }

private:
  static void* ThreadProc(void* AArg);
  void Run();

  pthread_t FHandle{};
  std::atomic<bool> FStarted{false};
  std::atomic<bool> FJoined{false};
  std::atomic<bool> FTerminated{false};
  std::atomic<bool> FFinished{false};
  std::atomic<bool> FFreeOnTerminate{false};
  std::atomic<TThreadID> FThreadID{};
  std::mutex FStartLock;
  // Wakes the threads other than the main one that wait for this one's end.
  std::condition_variable FEnded;
  int FReturnValue = 0;
  std::exception_ptr FFatalException;
  std::atomic<TThreadPriority> FPriority{TThreadPriority::tpNormal};
  std::atomic<size_t> FStackSize{0};
};

/// A recursive lock (the same thread may enter it again). Usable with std::lock_guard.
class TCriticalSection : public TObject {
public:
  void Enter() { FMutex.lock(); }
  void Leave() { FMutex.unlock(); }
  bool TryEnter() { return FMutex.try_lock(); }
  void Acquire() { Enter(); }
  void Release() { Leave(); }
  void lock() { Enter(); }
  void unlock() { Leave(); }
  bool try_lock() { return TryEnter(); }

private:
  std::recursive_mutex FMutex;
};

/// A list guarded by its own lock. LockList returns the list with the lock held;
/// UnlockList releases it. The pointers are not owned.
template <class T>
class TThreadList : public TObject {
public:
  std::vector<T*>& LockList() {
    FLock.Enter();
    return FList;
  }
  void UnlockList() { FLock.Leave(); }
  void Add(T* AItem) {
    std::lock_guard<TCriticalSection> g(FLock);
    for (T* p : FList)
      if (p == AItem) return;
    FList.push_back(AItem);
  }
  void Remove(T* AItem) {
    std::lock_guard<TCriticalSection> g(FLock);
    for (size_t i = 0; i < FList.size(); ++i)
      if (FList[i] == AItem) {
        FList.erase(FList.begin() + static_cast<std::ptrdiff_t>(i));
        return;
      }
  }
  void Clear() {
    std::lock_guard<TCriticalSection> g(FLock);
    FList.clear();
  }
  size_t Count() {
    std::lock_guard<TCriticalSection> g(FLock);
    return FList.size();
  }

private:
  TCriticalSection FLock;
  std::vector<T*> FList;
};

enum class TWaitResult : uint8_t { wrSignaled, wrTimeout, wrAbandoned, wrError };

/// A manual- or auto-reset event. A waiter may destroy the event as soon as its WaitFor
/// returns signalled.
class TEvent : public TObject {
public:
  explicit TEvent(bool AManualReset = true, bool AInitialState = false)
      : FManualReset(AManualReset), FSignaled(AInitialState) {}
  void SetEvent();
  void ResetEvent();
  /// Waits up to ATimeoutMs (-1 = without limit).
  TWaitResult WaitFor(int ATimeoutMs);

private:
  std::mutex FMutex;
  std::condition_variable FCond;
  bool FManualReset;
  bool FSignaled;
};

} // namespace vorn
