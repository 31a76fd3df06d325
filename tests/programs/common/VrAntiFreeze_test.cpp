#include "programs/common/VrAntiFreeze.h"

#include <QElapsedTimer>
#include <QTimer>

#include <atomic>
#include <thread>

#include "tests/programs/support/VrProgramTest.h"
#include "vornlib/rtl/VrThreads.h"

namespace vorn {
namespace {

TEST(VrAntiFreezeTest, ProcessHandlesPendingEventsAndSynchronizeWhileTheMainThreadIsBusy) {
  TComponent owner(nullptr);
  auto* antiFreeze = new TVrAntiFreeze(&owner);
  EXPECT_EQ(GlobalAntiFreeze(), antiFreeze);

  bool timerRan = false;
  QTimer::singleShot(0, [&] { timerRan = true; });
  std::atomic<bool> synced{false};
  std::thread worker([&] { TThread::Synchronize([&] { synced = true; }); });
  // The main thread "blocks" in a library call that only calls DoProcess between waits.
  QElapsedTimer clock;
  clock.start();
  while (!(timerRan && synced) && clock.elapsed() < test::kQtWaitMs) {
    TVrAntiFreezeBase::DoProcess(true, false);
    std::this_thread::yield();
  }
  worker.join();
  EXPECT_TRUE(timerRan);
  EXPECT_TRUE(synced);

  // Not idle, and only when idle: nothing is processed.
  timerRan = false;
  QTimer::singleShot(0, [&] { timerRan = true; });
  TVrAntiFreezeBase::DoProcess(false, false);
  EXPECT_FALSE(timerRan);
  antiFreeze->SetApplicationHasPriority(false);
  TVrAntiFreezeBase::DoProcess(false, true);
  EXPECT_TRUE(timerRan);
}

} // namespace
} // namespace vorn
