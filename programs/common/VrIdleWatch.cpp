#include "programs/common/VrIdleWatch.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>
#include <utility>

#include "vornlib/core/VrException.h"
#include "vornlib/core/VrStack.h"

namespace vorn {

namespace {

// Closes the connection from a thread of its own once the deadline has passed without
// progress.
class TIdleWatch {
public:
  TIdleWatch(TVrTCPConnection& AConnection, int ATimeOutMs)
      : FConnection(AConnection), FTimeOut(std::chrono::milliseconds(std::max(ATimeOutMs, 0))),
        FDeadline(std::chrono::steady_clock::now() + FTimeOut), FThread([this] { Run(); }) {}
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
    FDeadline = std::chrono::steady_clock::now() + FTimeOut;
  }
  bool Fired() const { return FFired.load(); }

private:
  void Run() {
    std::unique_lock<std::mutex> lock(FLock);
    while (!FStop) {
      if (std::chrono::steady_clock::now() < FDeadline) {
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
  const std::chrono::milliseconds FTimeOut;
  std::mutex FLock;
  std::condition_variable FWake;
  std::chrono::steady_clock::time_point FDeadline;
  bool FStop = false;
  std::atomic<bool> FFired{false};
  std::thread FThread;
};

} // namespace

void VrCallWithIdleTimeOut(TVrTCPConnection& AConnection, int ATimeOutMs, const std::function<void()>& ACall) {
  std::exception_ptr failure;
  bool timedOut = false;
  TWorkEvent chained = AConnection.OnWork;
  {
    TIdleWatch watch(AConnection, ATimeOutMs);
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
  if (timedOut)
    throw EVrSocketError::CreateWithCode(Vr_WSAETIMEDOUT, TVrStack::StandardSocketErrorText(Vr_WSAETIMEDOUT));
  if (failure) std::rethrow_exception(failure);
}

} // namespace vorn
