#include "programs/common/VrOffWindowThread.h"

#include <QCoreApplication>
#include <QEventLoop>

#include <atomic>
#include <exception>
#include <memory>
#include <string>
#include <thread>

#include "programs/common/VrForms.h"
#include "programs/common/VrProgramResourceStrings.h"
#include "vornlib/core/VrException.h"
#include "vornlib/rtl/VrThreads.h"

namespace vorn {

namespace {

// Calls running now; touched on the window thread only.
int gRunning = 0;

// Shared with the worker and with its last word to the window thread, which may arrive
// after the call has returned.
struct TOffThreadState {
  std::atomic<bool> Done{false};
  std::exception_ptr Failure; // written by the worker, read after the join
  QEventLoop* Loop = nullptr; // window thread only
};

} // namespace

void VrRunOffTheWindowThread(const std::function<void()>& AWork, const std::function<void()>& AAbort,
                             const TVrThreadStarter& AStartThread) {
  if (QCoreApplication::instance() == nullptr || CurrentThreadID() != MainThreadID()) {
    AWork();
    return;
  }
  if (gRunning >= kMaxOffWindowThreads) throw EVrException(RSTaskBusy);
  auto state = std::make_shared<TOffThreadState>();
  QEventLoop loop;
  state->Loop = &loop;
  auto body = [state, &AWork] {
    try {
      AWork();
    } catch (...) {
      state->Failure = std::current_exception();
    }
    state->Done.store(true);
    // Through the layer's hand-off, which runs on the window thread inside the loop.
    TThread::Queue([state] {
      if (state->Loop != nullptr) state->Loop->quit();
    });
  };
  std::thread worker;
  try {
    worker = AStartThread ? AStartThread(body) : std::thread(body);
  } catch (const std::exception& e) {
    throw EVrException(RSTaskThreadFailed, {std::string(e.what())});
  }
  if (!worker.joinable()) throw EVrException(RSTaskThreadFailed, {std::string("no thread")});
  ++gRunning;
  if (!state->Done.load()) loop.exec();
  state->Loop = nullptr;
  const bool endedFromOutside = !state->Done.load();
  if (endedFromOutside && AAbort) VrGuard(AAbort);
  if (worker.joinable()) worker.join();
  --gRunning;
  if (state->Failure && !endedFromOutside) std::rethrow_exception(state->Failure);
}

} // namespace vorn
