#include "vornlib/core/VrThread.h"

#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <vector>

#include "vornlib/core/VrException.h"

namespace vorn {
namespace {

using namespace std::chrono_literals;

// Records what a thread does, so that a test can wait for a step and check the order.
class TJournal {
public:
  void Add(const std::string& AStep) {
    // Notified under the lock: a waiter may destroy the journal as soon as it sees the step.
    std::lock_guard<std::mutex> g(FLock);
    FSteps.push_back(AStep);
    FChanged.notify_all();
  }
  std::vector<std::string> Steps() const {
    std::lock_guard<std::mutex> g(FLock);
    return FSteps;
  }
  size_t Count(const std::string& AStep) const {
    std::lock_guard<std::mutex> g(FLock);
    size_t n = 0;
    for (const auto& s : FSteps) n += (s == AStep);
    return n;
  }
  // Waits until AStep has been recorded ATimes times.
  bool WaitFor(const std::string& AStep, size_t ATimes = 1) {
    std::unique_lock<std::mutex> l(FLock);
    return FChanged.wait_for(l, 10s, [&] {
      size_t n = 0;
      for (const auto& s : FSteps) n += (s == AStep);
      return n >= ATimes;
    });
  }
  // The steps with runs of "run" folded into one, to compare orders.
  std::vector<std::string> Folded() const {
    std::vector<std::string> out;
    for (const auto& s : Steps())
      if (out.empty() || s != "run" || out.back() != "run") out.push_back(s);
    return out;
  }

private:
  mutable std::mutex FLock;
  std::condition_variable FChanged;
  std::vector<std::string> FSteps;
};

class TJournalThread : public TVrThread {
public:
  TJournalThread(TJournal& AJournal, bool ASuspended) : TVrThread(ASuspended), FJournal(AJournal) {}
  ~TJournalThread() override {
    TerminateAndWaitFor();
    FJournal.Add("destroyed");
  }

  std::function<void(int ACycle)> OnRun; // called with the cycle number, from 1
  std::function<void()> OnBeforeRun;
  int Cycles() const { return FCycles.load(); }

protected:
  void BeforeRun() override {
    FJournal.Add("before");
    if (OnBeforeRun) OnBeforeRun();
  }
  void Run() override {
    int cycle = ++FCycles;
    FJournal.Add("run");
    if (OnRun) OnRun(cycle);
    std::this_thread::yield();
  }
  void AfterRun() override { FJournal.Add("after"); }

private:
  TJournal& FJournal;
  std::atomic<int> FCycles{0};
};

TEST(VrThread, CreatedSuspendedDoesNothingUntilStarted) {
  {
    TJournal idle;
    {
      TJournalThread t(idle, true);
      EXPECT_TRUE(t.Halted());
      EXPECT_TRUE(t.IsStopped());
    }
    EXPECT_EQ(idle.Steps(), std::vector<std::string>{"destroyed"});
  }

  TJournal journal;
  TJournalThread t(journal, true);
  t.Start();
  EXPECT_FALSE(t.IsStopped());
  ASSERT_TRUE(journal.WaitFor("run", 3));
  t.TerminateAndWaitFor();
  EXPECT_TRUE(t.Finished());
  EXPECT_EQ(journal.Folded(), (std::vector<std::string>{"before", "run", "after"}));
  EXPECT_EQ(t.FailureMessage(), "");
}

TEST(VrThread, StartWithoutAThreadLeftRaisesTheLibrarysErrorAndStaysStopped) {
  TJournal journal;
  TJournalThread t(journal, true);
  SetThreadCreationFailures(1);
  try {
    t.Start();
    FAIL() << "started without a thread";
  } catch (const EVrThreadStartError& e) {
    EXPECT_EQ(e.Message(), "No thread could be started: Resource temporarily unavailable.");
  }
  EXPECT_TRUE(t.IsStopped());
  EXPECT_TRUE(t.Suspended());
  // Once threads are there again, the same object starts.
  t.Start();
  ASSERT_TRUE(journal.WaitFor("run"));
  t.TerminateAndWaitFor();
  EXPECT_EQ(journal.Folded(), (std::vector<std::string>{"before", "run", "after"}));
}

TEST(VrThread, NotSuspendedRunsOnceItsCreatorStartsIt) {
  TJournal journal;
  TJournalThread t(journal, false);
  EXPECT_FALSE(t.Halted());
  t.Start();
  ASSERT_TRUE(journal.WaitFor("run"));
  t.Stop(); // sbEnd: the thread ends after its cycle
  EXPECT_TRUE(t.Terminated());
  t.WaitFor();
  EXPECT_EQ(journal.Count("after"), 1u);
}

TEST(VrThread, RaisingCycleEndsTheThreadThroughTheFailurePath) {
  struct TCase {
    const char* Name;
    bool InBeforeRun;
    std::vector<std::string> Expected;
  };
  const TCase cases[] = {
      {"third run cycle", false, {"before", "run", "after", "failure"}},
      {"before run", true, {"before", "after", "failure"}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TJournal journal;
    TJournalThread t(journal, true);
    if (c.InBeforeRun) t.OnBeforeRun = [] { throw std::runtime_error("bad start"); };
    t.OnRun = [](int ACycle) {
      if (ACycle == 3) throw EVrException("third cycle failed");
    };
    TVrThread* sender = nullptr;
    std::string seen;
    t.OnFailure = [&](TVrThread* ASender, const std::exception& E) {
      sender = ASender;
      seen = E.what();
      journal.Add("failure");
    };
    t.Start();
    t.WaitFor();
    EXPECT_EQ(journal.Folded(), c.Expected);
    EXPECT_EQ(sender, &t);
    const char* message = c.InBeforeRun ? "bad start" : "third cycle failed";
    EXPECT_EQ(seen, message);
    EXPECT_EQ(t.FailureMessage(), message);
    EXPECT_TRUE(t.Terminated());
    EXPECT_EQ(t.Cycles(), c.InBeforeRun ? 0 : 3);
    EXPECT_FALSE(t.FatalException()) << "the exception must not leave the thread";
  }
}

TEST(VrThread, PauseAndResumeRunAfterRunAndBeforeRunAgain) {
  TJournal journal;
  TJournalThread t(journal, true);
  t.SetStopBehavior(TVrStopBehavior::sbPause);
  t.Start();
  ASSERT_TRUE(journal.WaitFor("run"));
  t.Stop();
  t.Stop(); // a second Stop changes nothing
  EXPECT_FALSE(t.Terminated());
  EXPECT_TRUE(t.Halted());
  ASSERT_TRUE(journal.WaitFor("after"));
  EXPECT_EQ(journal.Count("after"), 1u);
  int cycles = t.Cycles();

  t.Start();
  ASSERT_TRUE(journal.WaitFor("before", 2));
  ASSERT_TRUE(journal.WaitFor("run", static_cast<size_t>(cycles) + 1));
  t.Start(); // a running thread is left alone
  EXPECT_EQ(journal.Count("before"), 2u);

  t.Stop();
  ASSERT_TRUE(journal.WaitFor("after", 2));
  // Terminating a paused thread, even through the base class as the runtime layer's own
  // users do, wakes it; AfterRun ran already and does not run again.
  TThread& base = t;
  base.Terminate();
  t.WaitFor();
  EXPECT_TRUE(t.Finished());
  EXPECT_EQ(journal.Folded(), (std::vector<std::string>{"before", "run", "after", "before", "run", "after"}));
}

TEST(VrThread, SynchronizeRunsOnTheMainThreadWhileItWaits) {
  TJournal journal;
  TJournalThread t(journal, true);
  std::atomic<bool> onMain{false};
  t.OnRun = [&](int) {
    TThread::Synchronize([&] { onMain = (CurrentThreadID() == MainThreadID()); });
    throw EVrException("done");
  };
  t.Start();
  t.WaitFor(); // serves the Synchronize queue meanwhile
  EXPECT_TRUE(onMain.load());
  EXPECT_EQ(t.FailureMessage(), "done");
}

TEST(VrThread, AttachedObjectIsFreedWithTheThread) {
  struct TFlag : TObject {
    explicit TFlag(bool& AFreed) : Freed(AFreed) {}
    ~TFlag() override { Freed = true; }
    bool& Freed;
  };
  bool freed = false;
  {
    TJournal journal;
    TJournalThread t(journal, true);
    t.SetAttachedObject(std::make_unique<TFlag>(freed));
    EXPECT_NE(t.AttachedObject(), nullptr);
  }
  EXPECT_TRUE(freed);
}

TEST(VrThread, SelfFreeingThreadIsReapedAfterItsBody) {
  // A thread that frees itself must not be touched afterwards: only the journal tells.
  TJournal journal;
  auto* t = new TJournalThread(journal, true);
  t->SetFreeOnTerminate(true);
  t->OnRun = [](int ACycle) {
    if (ACycle == 2) throw EVrException("end");
  };
  t->Start();
  ASSERT_TRUE(journal.WaitFor("destroyed"));
  EXPECT_EQ(journal.Folded(), (std::vector<std::string>{"before", "run", "after", "destroyed"}));
}

} // namespace
} // namespace vorn
