#include "vornlib/rtl/VrThreads.h"
#include "vornlib/rtl/VrSysExceptions.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <system_error>
#include <unistd.h>

namespace vorn {

namespace {

struct TSyncEntry {
  std::function<void()> Method;
  bool Wait = false;
  bool Done = false;
  std::exception_ptr Error;
  // The waiting thread's own wake-up: a call that has run wakes its waiter and no other.
  std::condition_variable Ran;
};

// One queue for the process. Never destroyed, so that threads still running while the
// process exits never touch a destroyed mutex.
struct TSyncState {
  std::mutex Lock;
  // Wakes the main thread only: waiting for the queue to fill (CheckSynchronize with a
  // time-out) or, in WaitFor, for the queue or the end of the thread in MainWaitsFor.
  std::condition_variable MainWake;
  std::deque<std::shared_ptr<TSyncEntry>> Queue;
  std::function<void()> Wake;
  std::atomic<TThreadID> Main{std::this_thread::get_id()};
  const TThread* MainWaitsFor = nullptr;
};

TSyncState& Sync() {
  static TSyncState* state = new TSyncState;
  return *state;
}

// The main thread is the one that runs static initialisation.
const bool kMainThreadCaptured = (Sync(), true);

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define VR_SANITIZED_BUILD 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define VR_SANITIZED_BUILD 1
#endif
#endif

#ifdef VR_SANITIZED_BUILD
// Sanitizers multiply stack use; give their builds room.
constexpr size_t kInitialStackSize = 8u * 1024 * 1024;
#else
// Peer threads are many and shallow: a deliberate, modest stack.
constexpr size_t kInitialStackSize = 256u * 1024;
#endif
std::atomic<size_t> gDefaultStackSize{kInitialStackSize};

// The thread creations still to fail (SetThreadCreationFailures); -1: all of them.
std::atomic<int> gCreationFailures{0};

// Puts AEntry in the queue (first in line when AFirst) and wakes the main thread: its
// wait here, and the GUI's hook.
void Enqueue(std::shared_ptr<TSyncEntry> AEntry, bool AFirst = false) {
  TSyncState& s = Sync();
  std::function<void()> wake;
  {
    std::lock_guard<std::mutex> g(s.Lock);
    if (AFirst) s.Queue.push_front(std::move(AEntry));
    else s.Queue.push_back(std::move(AEntry));
    wake = s.Wake;
    s.MainWake.notify_all(); // only the main thread ever waits on it
  }
  if (wake) wake();
}

// Joins and frees threads that free themselves, so that no thread is ever detached. The
// reaper itself is never destroyed: a thread ending while the process exits may still hand
// itself over. At exit its worker frees what is queued and is joined.
//
// Its worker is made before the first thread starts (EnsureWorker), never by a thread handing
// itself over: that happens at the very end of a thread's body, where a failure to make a
// thread (the system ran out) could go nowhere.
class TReaper {
public:
  // 0 once the worker runs (or the reaper has stopped); else the errno of the failed attempt.
  int EnsureWorker() {
    if (FStarted.load(std::memory_order_acquire)) return 0;
    std::lock_guard<std::mutex> g(FLock);
    if (FStop || FWorker.joinable()) return 0;
    if (ThreadCreationFails()) return EAGAIN;
    try {
      FWorker = std::thread([this] { Work(); });
    } catch (const std::system_error& e) {
      return e.code().value() != 0 ? e.code().value() : EAGAIN;
    }
    FStarted.store(true, std::memory_order_release);
    return 0;
  }

  void Add(TThread* AThread) {
    std::lock_guard<std::mutex> g(FLock);
    FQueue.push_back(AThread); // after Stop it stays here, reachable, until the process ends
    FChanged.notify_all();
  }

  void Stop() {
    std::thread worker;
    {
      std::lock_guard<std::mutex> g(FLock);
      FStop = true;
      worker = std::move(FWorker);
      FChanged.notify_all();
    }
    if (worker.joinable()) worker.join();
  }

private:
  void Work() {
    std::unique_lock<std::mutex> l(FLock);
    while (true) {
      FChanged.wait(l, [this] { return FStop || !FQueue.empty(); });
      if (FQueue.empty()) return;
      TThread* t = FQueue.front();
      FQueue.pop_front();
      l.unlock();
      delete t;
      l.lock();
    }
  }

  std::mutex FLock;
  std::condition_variable FChanged;
  std::deque<TThread*> FQueue;
  std::thread FWorker;
  std::atomic<bool> FStarted{false};
  bool FStop = false;
};

TReaper& Reaper() {
  static TReaper* reaper = new TReaper;
  return *reaper;
}

struct TReaperStop {
  ~TReaperStop() { Reaper().Stop(); }
} gReaperStop;

// Hands the failure of a queued method that a waiting thread ran back to the main loop,
// first in line: a wait must not raise what belongs to someone else.
void Requeue(std::exception_ptr AError) {
  if (!AError) return;
  auto entry = std::make_shared<TSyncEntry>();
  entry->Method = [AError] { std::rethrow_exception(AError); };
  Enqueue(std::move(entry), true);
}

int NiceOf(TThreadPriority APriority) {
  switch (APriority) {
  case TThreadPriority::tpIdle:
    return 19;
  case TThreadPriority::tpLowest:
    return 10;
  case TThreadPriority::tpLower:
    return 5;
  case TThreadPriority::tpNormal:
    return 0;
  case TThreadPriority::tpHigher:
    return -5;
  case TThreadPriority::tpHighest:
    return -10;
  case TThreadPriority::tpTimeCritical:
    return -20;
  }
  return 0;
}

} // namespace

void FreeEndedThreadsBeforeEarlierExitHandlers() {
  // Exit handlers run in the reverse order of their registration: this one runs before
  // every handler registered so far. The reaper frees what is queued and stops; a thread
  // handing itself over later stays queued, reachable, until the process ends.
  std::atexit([] { Reaper().Stop(); });
}

void SetThreadCreationFailures(int ACount) { gCreationFailures.store(ACount < 0 ? -1 : ACount); }

bool ThreadCreationFails() {
  int left = gCreationFailures.load();
  while (left != 0) {
    if (left < 0) return true;
    if (gCreationFailures.compare_exchange_weak(left, left - 1)) return true;
  }
  return false;
}

TThreadID MainThreadID() {
  (void)kMainThreadCaptured;
  return Sync().Main.load();
}

void SetMainThreadID(TThreadID AID) { Sync().Main.store(AID); }
TThreadID CurrentThreadID() { return std::this_thread::get_id(); }

void SetWakeMainThread(std::function<void()> AWake) {
  std::lock_guard<std::mutex> g(Sync().Lock);
  Sync().Wake = std::move(AWake);
}

bool CheckSynchronize(int ATimeoutMs) {
  TSyncState& s = Sync();
  size_t budget;
  {
    std::unique_lock<std::mutex> l(s.Lock);
    if (s.Queue.empty() && ATimeoutMs != 0) {
      auto ready = [&] { return !s.Queue.empty(); };
      if (ATimeoutMs < 0) s.MainWake.wait(l, ready);
      else s.MainWake.wait_for(l, std::chrono::milliseconds(ATimeoutMs), ready);
    }
    budget = s.Queue.size();
  }
  // One entry at a time, taken from the shared queue: a method that waits for a thread
  // (WaitFor, or a nested CheckSynchronize) must still find that thread's entry there, not
  // in a batch held further up this stack. Entries queued meanwhile wait for the next call.
  bool ran = false;
  std::exception_ptr queuedError;
  for (; budget > 0; --budget) {
    std::shared_ptr<TSyncEntry> entry;
    {
      std::lock_guard<std::mutex> g(s.Lock);
      if (s.Queue.empty()) break;
      entry = std::move(s.Queue.front());
      s.Queue.pop_front();
    }
    ran = true;
    std::exception_ptr error;
    try {
      entry->Method();
    } catch (...) {
      error = std::current_exception();
    }
    if (!entry->Wait) {
      if (error && !queuedError) queuedError = error;
      continue;
    }
    {
      // Let go of the entry and its exception before the waiter may go on: the waiting
      // thread then holds the last references, so the exception it raises again is freed
      // by that thread alone. The waiter cannot leave before the lock is given back, so
      // its wake-up is still there to be notified.
      std::lock_guard<std::mutex> g(s.Lock);
      entry->Error = std::move(error);
      entry->Done = true;
      std::condition_variable& ran = entry->Ran;
      entry.reset();
      ran.notify_one();
    }
  }
  // A queued method has no caller waiting for it: its failure belongs to the main thread.
  if (queuedError) std::rethrow_exception(queuedError);
  return ran;
}

void TThread::Synchronize(const std::function<void()>& AMethod) {
  if (CurrentThreadID() == MainThreadID()) {
    AMethod();
    return;
  }
  TSyncState& s = Sync();
  auto entry = std::make_shared<TSyncEntry>();
  entry->Method = AMethod;
  entry->Wait = true;
  Enqueue(entry);
  std::unique_lock<std::mutex> l(s.Lock);
  entry->Ran.wait(l, [&] { return entry->Done; });
  l.unlock();
  if (entry->Error) std::rethrow_exception(entry->Error);
}

void TThread::Queue(std::function<void()> AMethod) {
  auto entry = std::make_shared<TSyncEntry>();
  entry->Method = std::move(AMethod);
  Enqueue(std::move(entry));
}

size_t TThread::DefaultStackSize() { return gDefaultStackSize.load(); }
void TThread::SetDefaultStackSize(size_t ABytes) { gDefaultStackSize.store(ABytes); }

TThread::TThread(bool /*ACreateSuspended*/) {
  // The system thread starts on Start(): a base class cannot start a thread that calls a
  // virtual Execute before the derived constructor has finished.
}

TThread::~TThread() {
  if (!FStarted.load() || FJoined.load()) return;
  // A thread deleting itself could never be joined; the library never does it.
  if (FThreadID.load() == CurrentThreadID()) std::terminate();
  // The subclass is gone already: only the base flag can be set here.
  TThread::Terminate();
  WaitFor();
  pthread_join(FHandle, nullptr);
  FJoined.store(true);
}

void TThread::Start() {
  std::lock_guard<std::mutex> g(FStartLock);
  if (FStarted.load()) return;
  // The reaper's worker first: a thread that frees itself hands itself to it at its end.
  int rc = Reaper().EnsureWorker();
  if (rc != 0) throw EThreadStartError(std::string("Thread creation error: ") + std::strerror(rc), rc);
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  size_t stack = FStackSize.load();
  if (stack == 0) stack = DefaultStackSize();
  stack = std::max<size_t>(stack, static_cast<size_t>(PTHREAD_STACK_MIN));
  pthread_attr_setstacksize(&attr, stack);
  FStarted.store(true);
  // FStartLock stays held until FHandle is stored; Run takes it first.
  rc = ThreadCreationFails() ? EAGAIN : pthread_create(&FHandle, &attr, &TThread::ThreadProc, this);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    FStarted.store(false);
    throw EThreadStartError(std::string("Thread creation error: ") + std::strerror(rc), rc);
  }
}

void* TThread::ThreadProc(void* AArg) {
  static_cast<TThread*>(AArg)->Run();
  return nullptr;
}

void TThread::Run() {
  { std::lock_guard<std::mutex> g(FStartLock); } // Start has stored FHandle
  FThreadID.store(std::this_thread::get_id());
  TThreadPriority priority = FPriority.load();
  if (priority != TThreadPriority::tpNormal)
    setpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)), NiceOf(priority));
  try {
    if (!Terminated()) Execute();
  } catch (...) {
    FFatalException = std::current_exception();
  }
  try {
    DoTerminate();
  } catch (...) {
    if (!FFatalException) FFatalException = std::current_exception();
  }
  bool freeItself = FFreeOnTerminate.load();
  {
    // Notified under the lock: once it is given back, a waiter may delete this object.
    std::lock_guard<std::mutex> g(Sync().Lock);
    FFinished.store(true);
    FEnded.notify_all();
    if (Sync().MainWaitsFor == this) Sync().MainWake.notify_all();
  }
  // From here on another thread may delete this object, unless it frees itself.
  if (freeItself) Reaper().Add(this);
}

void TThread::DoTerminate() {
  if (OnTerminate) Synchronize([this] { OnTerminate(this); });
}

int TThread::WaitFor() {
  if (FThreadID.load() == CurrentThreadID()) throw Exception("Thread cannot wait for itself");
  {
    std::lock_guard<std::mutex> g(FStartLock);
    if (!FStarted.load()) return FReturnValue; // never started: it will not run
  }
  TSyncState& s = Sync();
  if (CurrentThreadID() == MainThreadID()) {
    // Keep serving Synchronize while waiting, or a thread blocked in it would never end.
    // Queued methods run too, in their turn; the first failure among them goes back to
    // the main loop once the wait is over.
    std::exception_ptr queuedError;
    auto serve = [&] {
      try {
        CheckSynchronize(0);
      } catch (...) {
        if (!queuedError) queuedError = std::current_exception();
      }
    };
    while (true) {
      serve();
      std::unique_lock<std::mutex> l(s.Lock);
      if (FFinished.load()) break;
      // A queued method may wait for another thread: the one waited for is saved around it.
      const TThread* outer = s.MainWaitsFor;
      s.MainWaitsFor = this;
      s.MainWake.wait(l, [&] { return FFinished.load() || !s.Queue.empty(); });
      s.MainWaitsFor = outer;
    }
    serve(); // what the thread queued before it ended
    Requeue(queuedError);
  } else {
    std::unique_lock<std::mutex> l(s.Lock);
    FEnded.wait(l, [&] { return FFinished.load(); });
  }
  return FReturnValue;
}

void TThread::SetPriority(TThreadPriority APriority) { FPriority.store(APriority); }

// --- TEvent ---

void TEvent::SetEvent() {
  // Notified under the lock: a waiter may destroy the event as soon as it sees it set.
  std::lock_guard<std::mutex> g(FMutex);
  FSignaled = true;
  FCond.notify_all();
}

void TEvent::ResetEvent() {
  std::lock_guard<std::mutex> g(FMutex);
  FSignaled = false;
}

TWaitResult TEvent::WaitFor(int ATimeoutMs) {
  std::unique_lock<std::mutex> l(FMutex);
  auto ready = [&] { return FSignaled; };
  if (ATimeoutMs < 0) {
    FCond.wait(l, ready);
  } else if (!FCond.wait_for(l, std::chrono::milliseconds(ATimeoutMs), ready)) {
    return TWaitResult::wrTimeout;
  }
  if (!FManualReset) FSignaled = false;
  return TWaitResult::wrSignaled;
}

} // namespace vorn
