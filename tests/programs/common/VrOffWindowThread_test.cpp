#include "programs/common/VrOffWindowThread.h"

#include <gtest/gtest.h>

#include <QTimer>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "tests/programs/support/VrProgramTest.h"
#include "vornlib/core/VrException.h"
#include "vornlib/rtl/VrThreads.h"

namespace vorn {
namespace {

TEST(VrOffWindowThread, TheWindowServesItsEventsWhileTheWorkRunsAndItsFailureComesBack) {
  // The work asks the window thread for something and waits: it ends only when the window
  // thread serves events meanwhile.
  std::thread::id workedOn, answeredOn;
  VrRunOffTheWindowThread([&] {
    workedOn = std::this_thread::get_id();
    TThread::Synchronize([&] { answeredOn = std::this_thread::get_id(); });
  });
  EXPECT_NE(workedOn, std::this_thread::get_id());
  EXPECT_EQ(answeredOn, std::this_thread::get_id());

  EXPECT_THROW(VrRunOffTheWindowThread([] { throw std::runtime_error("no answer"); }), std::runtime_error);
}

TEST(VrOffWindowThread, AThreadThatCannotBeStartedIsReportedAndTheWorkDoesNotRun) {
  bool ran = false;
  try {
    VrRunOffTheWindowThread([&] { ran = true; }, {},
                            [](std::function<void()>) -> std::thread {
                              throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
                            });
    ADD_FAILURE() << "no exception";
  } catch (const EVrException& e) {
    EXPECT_NE(e.Message().find("Cannot start a thread for this task"), std::string::npos) << e.Message();
  }
  EXPECT_FALSE(ran);
}

// Each call starts the next from the window's events while its work waits, as a user's
// clicks would; the one beyond the bound is refused, the others end once released.
TEST(VrOffWindowThread, CallsNestedInEachOthersWaitsAreBounded) {
  std::mutex lock;
  std::condition_variable released;
  bool release = false;
  int refused = 0, ended = 0;
  std::function<void(int)> call = [&](int ADepth) {
    if (ADepth <= kMaxOffWindowThreads) QTimer::singleShot(0, [&, ADepth] { call(ADepth + 1); });
    try {
      VrRunOffTheWindowThread([&] {
        std::unique_lock<std::mutex> l(lock);
        released.wait(l, [&] { return release; });
      });
      ++ended;
    } catch (const EVrException&) {
      ++refused;
      std::lock_guard<std::mutex> g(lock);
      release = true;
      released.notify_all();
    }
  };
  call(1);
  EXPECT_EQ(refused, 1);
  EXPECT_EQ(ended, kMaxOffWindowThreads);
}

} // namespace
} // namespace vorn
