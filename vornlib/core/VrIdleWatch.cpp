#include "vornlib/core/VrIdleWatch.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "vornlib/core/VrException.h"
#include "vornlib/core/VrGlobal.h"
#include "vornlib/core/VrResourceStrings.h"
#include "vornlib/core/VrStack.h"
#include "vornlib/rtl/VrThreads.h"

namespace vorn {

namespace {

using TClock = std::chrono::steady_clock;

// Closes the connection from a thread of its own once the idle time has passed without
// progress, or the end of the whole call has come.
class TIdleWatch {
public:
  TIdleWatch(TVrTCPConnection& AConnection, int AIdleTimeOutMs, int ADeadlineMs)
      : FConnection(AConnection),
        FIdle(AIdleTimeOutMs >= 0),
        FTimeOut(std::chrono::milliseconds(std::max(AIdleTimeOutMs, 0))),
        FEnd(ADeadlineMs >= 0 ? TClock::now() + std::chrono::milliseconds(ADeadlineMs) : TClock::time_point::max()),
        FDeadline(NextDeadline(TClock::now())),
        FThread(MakeThread()) {}
  ~TIdleWatch() {
    {
      const std::lock_guard<std::mutex> lock(FLock);
      FStop = true;
    }
    FWake.notify_one();
    FThread.join();
  }
  TIdleWatch(const TIdleWatch&) = delete;
  TIdleWatch& operator=(const TIdleWatch&) = delete;

  // Something was received or sent: the time-out starts again.
  void Progress() {
    const std::lock_guard<std::mutex> lock(FLock);
    FDeadline = NextDeadline(TClock::now());
  }
  bool Fired() const { return FFired.load(); }

private:
  std::thread MakeThread() {
    if (ThreadCreationFails()) throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    return std::thread([this] { Run(); });
  }

  // The idle time-out from ANow, but never past the end of the whole call.
  TClock::time_point NextDeadline(TClock::time_point ANow) const {
    return FIdle ? std::min(ANow + FTimeOut, FEnd) : FEnd;
  }

  void Run() {
    std::unique_lock<std::mutex> lock(FLock);
    while (!FStop) {
      if (FDeadline == TClock::time_point::max()) {
        FWake.wait(lock);
        continue;
      }
      if (TClock::now() < FDeadline) {
        FWake.wait_until(lock, FDeadline);
        continue;
      }
      FFired.store(true);
      lock.unlock();
      try {
        FConnection.CloseConnection();
      } catch (...) {
        // A status or disconnect handler that fails has no one to go to on this thread; the
        // call still ends with the time-out.
      }
      return;
    }
  }

  TVrTCPConnection& FConnection;
  const bool FIdle;
  const std::chrono::milliseconds FTimeOut;
  const TClock::time_point FEnd;
  std::mutex FLock;
  std::condition_variable FWake;
  TClock::time_point FDeadline;
  bool FStop = false;
  std::atomic<bool> FFired{false};
  std::thread FThread;
};

} // namespace

void TVrIdleWatch::Call(TVrTCPConnection& AConnection, const std::function<void()>& ACall) const {
  std::exception_ptr failure;
  bool timedOut = false;
  TWorkEvent chained = AConnection.OnWork;
  {
    // Without a watch the call would have no bound: it is not made.
    std::unique_ptr<TIdleWatch> made;
    try {
      made = std::make_unique<TIdleWatch>(AConnection, FIdleTimeOut, FDeadline);
    } catch (const std::system_error& e) {
      throw EVrThreadStartError(RSThreadStartFailed, {e.code().message()});
    }
    TIdleWatch& watch = *made;
    AConnection.OnWork = [&watch, &chained](TObject* ASender, TWorkMode AMode, int64_t ACount) {
      watch.Progress();
      if (chained) chained(ASender, AMode, ACount);
    };
    try {
      ACall();
    } catch (...) {
      failure = std::current_exception();
    }
    AConnection.OnWork = std::move(chained);
    timedOut = watch.Fired();
  }
  // What came before the close may be cut anywhere: it is no answer.
  if (timedOut) EVrSocketError::RaiseWithCode(Vr_WSAETIMEDOUT, TVrStack::StandardSocketErrorText(Vr_WSAETIMEDOUT));
  if (failure) std::rethrow_exception(failure);
}

void VrCallWithIdleTimeOut(TVrTCPConnection& AConnection, int ATimeOutMs, const std::function<void()>& ACall) {
  TVrIdleWatch watch;
  watch.SetIdleTimeOut(std::max(ATimeOutMs, 0));
  watch.SetDeadline(WaitForever);
  watch.Call(AConnection, ACall);
}

} // namespace vorn
