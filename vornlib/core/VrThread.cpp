#include "vornlib/core/VrThread.h"

#include <cstring>

#include "vornlib/core/VrException.h"
#include "vornlib/core/VrResourceStrings.h"

namespace vorn {

TVrThread::TVrThread(bool ACreateSuspended) : TThread(ACreateSuspended), FHalted(ACreateSuspended) {}

TVrThread::~TVrThread() {
  // A thread is never deleted by itself (a self-freeing one is deleted by the runtime's
  // reaper after its body returned), so this only waits for a thread deleted while it runs.
  if (!Suspended() && !Finished() && ThreadID() != CurrentThreadID()) {
    try {
      TerminateAndWaitFor();
    } catch (...) {
      // WaitFor only raises for a thread waiting for itself, excluded above.
    }
  }
}

void TVrThread::Start() {
  {
    std::lock_guard<std::mutex> g(FLock);
    if (IsStopped()) FHalted.store(false);
  }
  FResumed.notify_all();
  try {
    TThread::Start(); // does nothing once the system thread exists
  } catch (const EThreadStartError& e) {
    // Stopped again, as before the call: a later Start may find a thread to run on.
    {
      std::lock_guard<std::mutex> g(FLock);
      FHalted.store(true);
    }
    throw EVrThreadStartError(RSThreadStartFailed, {std::string(std::strerror(e.ErrorCode()))});
  }
}

void TVrThread::Stop() {
  std::lock_guard<std::mutex> g(FLock);
  if (IsStopped()) return;
  if (StopBehavior() == TVrStopBehavior::sbEnd) TThread::Terminate();
  FHalted.store(true);
}

void TVrThread::Terminate() {
  {
    std::lock_guard<std::mutex> g(FLock);
    TThread::Terminate();
  }
  FResumed.notify_all();
}

void TVrThread::TerminateAndWaitFor() {
  {
    std::lock_guard<std::mutex> g(FLock);
    TThread::Terminate();
    FHalted.store(true);
  }
  FResumed.notify_all();
  WaitFor();
}

std::string TVrThread::FailureMessage() const {
  std::lock_guard<std::mutex> g(FLock);
  return FFailureMessage;
}

bool TVrThread::WaitWhileHalted() {
  // In place of suspending itself, the thread waits for the signal that Start raises.
  std::unique_lock<std::mutex> l(FLock);
  FPaused.store(true);
  FResumed.wait(l, [this] { return Terminated() || !FHalted.load(); });
  FPaused.store(false);
  return Terminated();
}

void TVrThread::RunCycles() {
  try {
    BeforeRun();
    while (!IsStopped()) Run();
  } catch (...) {
    AfterRun();
    throw;
  }
  AfterRun();
}

void TVrThread::Execute() {
  while (!Terminated()) {
    // A thread terminated while paused or never started ends here: AfterRun pairs with
    // BeforeRun, so it ran already (or there is nothing to undo).
    if (IsStopped() && WaitWhileHalted()) break;
    try {
      RunCycles();
    } catch (const std::exception& e) {
      {
        std::lock_guard<std::mutex> g(FLock);
        FFailureMessage = e.what();
      }
      try {
        if (OnFailure) OnFailure(this, e);
      } catch (...) {
        Terminate();
        RoundEnded();
        throw; // the runtime layer keeps it as the thread's FatalException
      }
      if (ContinuesAfterFailure()) {
        std::lock_guard<std::mutex> g(FLock);
        FHalted.store(true); // as after Stop: the next round waits for Start
      } else {
        Terminate();
      }
    }
    RoundEnded();
  }
}

} // namespace vorn
