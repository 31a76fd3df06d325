#pragma once
// The library's thread: a loop of Run cycles between BeforeRun and AfterRun, which can be
// stopped, paused and started again, and which ends quietly on an exception.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "vornlib/rtl/VrThreads.h"

namespace vorn {

/// What Stop does: end the thread (sbEnd) or pause it until the next Start (sbPause).
enum class TVrStopBehavior : uint8_t { sbEnd = 0, sbPause = 1 };

class TVrThread;

/// Fired on the failing thread with the exception that ends it.
using TVrThreadExceptionEvent = std::function<void(TVrThread* Sender, const std::exception& E)>;

/// A thread whose body repeats Run while it is not stopped, between BeforeRun and AfterRun.
///
/// The system thread exists from the first Start on. A thread created suspended does nothing
/// until Start. A thread created not suspended must still be started by its creator right
/// after construction (a base class cannot start a thread that calls the derived class's
/// virtual functions before the derived constructor has run); until then it is not stopped,
/// so that Start only sets it going.
///
/// Start, Stop, Terminate and TerminateAndWaitFor may be called from any thread; they set
/// flags, wake a paused thread and, for TerminateAndWaitFor, wait. An exception leaving
/// BeforeRun, Run or AfterRun ends the thread: AfterRun still runs (for the first two), then
/// FailureMessage is set and OnFailure fires on the thread; nothing reaches other threads.
/// AfterRun runs exactly once after each BeforeRun: a thread terminated while paused (or
/// before it ever ran) ends without calling it again. A subclass may let a thread outlive a
/// failure (ContinuesAfterFailure), so that one failed round of work does not end it.
///
/// Deleting a thread that still runs terminates it and waits for it; a subclass whose Run
/// uses its own members must therefore end the thread (TerminateAndWaitFor) before those
/// members go, or be deleted only after it has ended.
class TVrThread : public TThread {
public:
  explicit TVrThread(bool ACreateSuspended = true);
  ~TVrThread() override;

  /// Sets a stopped (created suspended, paused or halting) thread going and starts the
  /// system thread when it has not run yet. A running thread is left alone. Throws
  /// EVrThreadStartError ("No thread could be started: ...") when no system thread can be
  /// made; the thread then stays stopped and unstarted, and may be started again later.
  void Start();
  /// Asks the thread to stop after its current cycle: with sbEnd it then ends, with sbPause
  /// it runs AfterRun and waits for the next Start. Does nothing when already stopped.
  void Stop();
  /// Terminated, or a stop was asked (or the thread was created suspended).
  bool IsStopped() const { return Terminated() || FHalted.load(); }
  /// Paused and waiting for the next Start: its last round (up to RoundEnded) is over. A
  /// thread manager hands out a thread again only then.
  bool IsPaused() const { return FPaused.load(); }
  /// Marks the thread terminated and wakes it if it is paused.
  void Terminate() override;
  /// Terminates the thread, wakes it if paused, and blocks until its body has returned.
  /// Must not be called by the thread itself. On the main thread the Synchronize queue keeps
  /// being served meanwhile.
  virtual void TerminateAndWaitFor();

  TVrStopBehavior StopBehavior() const { return FStopBehavior.load(); }
  void SetStopBehavior(TVrStopBehavior AValue) { FStopBehavior.store(AValue); }
  bool Halted() const { return FHalted.load(); }
  /// The message of the exception that ended the thread (for one that continues after a
  /// failure: that ended its last failed round); empty while none did.
  std::string FailureMessage() const;

  /// Any object hung on the thread; the thread owns it and frees it with itself. Setting a
  /// new one frees the previous one.
  TObject* AttachedObject() const { return FAttachedObject.get(); }
  void SetAttachedObject(std::unique_ptr<TObject> AObject) { FAttachedObject = std::move(AObject); }

  /// Runs on the thread whose cycle raised, before the thread ends.
  TVrThreadExceptionEvent OnFailure;

protected:
  /// The body: the loop of cycles. Not meant to be overridden further.
  void Execute() override;
  /// One cycle of work, on the thread.
  virtual void Run() = 0;
  /// After the last cycle (also after BeforeRun or Run raised), on the thread.
  virtual void AfterRun() {}
  /// Before the first cycle, and again after each resumption from a pause, on the thread.
  virtual void BeforeRun() {}
  /// The end of each round (BeforeRun, the cycles, AfterRun, and the failure report when one
  /// of them raised), on the thread: its last step before it pauses or ends.
  virtual void RoundEnded() {}
  /// Whether a failure ends only the round: the thread then reports it as ever (FailureMessage,
  /// OnFailure), pauses as after Stop with sbPause, and serves the next Start. By default a
  /// failure ends the thread.
  virtual bool ContinuesAfterFailure() const { return false; }

private:
  // Waits until Start or Terminate; true when the thread was terminated meanwhile.
  bool WaitWhileHalted();
  void RunCycles();

  std::unique_ptr<TObject> FAttachedObject;
  std::atomic<TVrStopBehavior> FStopBehavior{TVrStopBehavior::sbEnd};
  std::atomic<bool> FHalted;
  std::atomic<bool> FPaused{false};
  mutable std::mutex FLock; // guards the pause wait and FailureMessage
  std::condition_variable FResumed;
  std::string FFailureMessage;
};

} // namespace vorn
