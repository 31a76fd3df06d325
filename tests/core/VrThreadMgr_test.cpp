#include "vornlib/core/VrThreadMgrDefault.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "vornlib/core/VrException.h"

namespace vorn {
namespace {

using namespace std::chrono_literals;

// What the worker threads of these tests report, kept outside them: a thread that frees
// itself cannot be asked afterwards.
struct TReport {
  std::mutex Lock;
  std::condition_variable Changed;
  int Cycles = 0;
  bool Freed = false;
  bool ReturnDone = false;

  template <class F>
  bool WaitUntil(F APred) {
    std::unique_lock<std::mutex> l(Lock);
    return Changed.wait_for(l, 10s, APred);
  }
};

TReport* gReport = nullptr; // set by each test before it makes threads

class TCountingThread : public TVrThread {
public:
  explicit TCountingThread(bool ASuspended) : TVrThread(ASuspended), FReport(*gReport) {}
  ~TCountingThread() override {
    TerminateAndWaitFor();
    std::lock_guard<std::mutex> g(FReport.Lock);
    FReport.Freed = true;
    FReport.Changed.notify_all();
  }
  // When set, the thread gives itself back to this manager on its second cycle.
  TVrThreadMgr* ReturnTo = nullptr;

protected:
  void Run() override {
    int cycle;
    {
      std::lock_guard<std::mutex> g(FReport.Lock);
      cycle = ++FReport.Cycles;
      FReport.Changed.notify_all();
    }
    if (ReturnTo != nullptr && cycle == 2) {
      ReturnTo->ReturnThread(this);
      std::lock_guard<std::mutex> g(FReport.Lock);
      FReport.ReturnDone = true;
      FReport.Changed.notify_all();
      Stop();
    }
    std::this_thread::yield();
  }

private:
  TReport& FReport;
};

// A default manager making counting threads that report to this test's report.
class VrThreadMgrTest : public ::testing::Test {
protected:
  VrThreadMgrTest() {
    gReport = &report;
    mgr.SetThreadClass(VrThreadClassOf<TCountingThread>());
  }
  TReport report;
  TVrThreadMgrDefault mgr{nullptr};
};

TEST(VrThreadMgr, AcquireWithoutThreadClassRaises) {
  TVrThreadMgrDefault mgr(nullptr);
  try {
    mgr.AcquireThread();
    FAIL() << "no exception";
  } catch (const EVrThreadClassNotSpecified& e) {
    EXPECT_STREQ(e.what(), "Thread Class Not Specified.");
  }
  EXPECT_EQ(mgr.ActiveThreadCount(), 0u);
}

TEST_F(VrThreadMgrTest, ReturnFromAnotherThreadWaitsForTheEndAndFrees) {
  TVrThread* t = mgr.AcquireThread();
  ASSERT_NE(t, nullptr);
  EXPECT_TRUE(t->IsStopped()) << "handed out suspended";
  EXPECT_EQ(mgr.ActiveThreadCount(), 1u);
  t->Start();
  ASSERT_TRUE(report.WaitUntil([&] { return report.Cycles >= 3; }));
  mgr.ReturnThread(t); // blocks until the thread has ended, then frees it
  EXPECT_TRUE(report.Freed);
  EXPECT_EQ(mgr.ActiveThreadCount(), 0u);
}

TEST_F(VrThreadMgrTest, ReturnFromTheThreadItselfLeavesItToFreeItself) {
  auto* t = static_cast<TCountingThread*>(mgr.AcquireThread());
  t->ReturnTo = &mgr;
  t->Start();
  // The thread returned itself without waiting for itself, ran on to its end, and was freed.
  ASSERT_TRUE(report.WaitUntil([&] { return report.ReturnDone && report.Freed; }));
  EXPECT_EQ(mgr.ActiveThreadCount(), 0u);
}

TEST_F(VrThreadMgrTest, ReturningANeverStartedThreadFreesIt) {
  mgr.ReturnThread(mgr.AcquireThread());
  EXPECT_TRUE(report.Freed);
  EXPECT_EQ(report.Cycles, 0);
}

} // namespace
} // namespace vorn
