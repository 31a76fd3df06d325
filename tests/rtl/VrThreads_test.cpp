#include "vornlib/rtl/VrThreads.h"
#include "vornlib/rtl/VrSysExceptions.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace vorn {
namespace {

using namespace std::chrono_literals;
using TClock = std::chrono::steady_clock;

// A thread whose body is a function; by default it runs until terminated.
class TFuncThread : public TThread {
public:
  // Passing true creates the thread suspended, so a test can still set its stack size or
  // OnTerminate before calling Start.
  explicit TFuncThread(std::function<void(TFuncThread&)> ABody = {}) : TThread(true), FBody(std::move(ABody)) {}
  // Ends the thread before the body, which lives in this class, goes.
  ~TFuncThread() override {
    // Terminate must come before WaitFor: a body waiting on Stop, or looping until Terminated(),
    // would otherwise never return and the wait would not end.
    Terminate();
    WaitFor();
  }
  void Terminate() override {
    // The base is told first, so a body that Stop wakes already finds Terminated() true.
    TThread::Terminate();
    Stop.SetEvent();
  }
  using TThread::SetReturnValue;
  TEvent Stop; // set by Terminate, so that a body can wait for it

protected:
  void Execute() override {
    // Without a body the thread waits without limit, so only Terminate, called directly or by the
    // destructor, ends it.
    if (FBody) FBody(*this);
    else Stop.WaitFor(-1);
  }

private:
  std::function<void(TFuncThread&)> FBody;
};

// Runs the main thread's queue until ADone holds, for at most ten seconds.
bool DrainUntil(const std::function<bool()>& ADone) {
  auto deadline = TClock::now() + 10s;
  // ADone is tested before the deadline, so a condition met by the last CheckSynchronize still
  // counts as success even when the time has run out.
  while (!ADone()) {
    if (TClock::now() > deadline) return false;
    CheckSynchronize(20);
  }
  return true;
}

// The worker stays blocked in Synchronize until DrainUntil runs its lambda here. Because returned
// is set only after that call, seeing it true proves that the worker was released again.
TEST(VrThread, SynchronizeRunsOnTheMainThreadAndWaitsForIt) {
  ASSERT_EQ(CurrentThreadID(), MainThreadID()) << "the tests run on the main thread";
  std::atomic<bool> ranOnMain{false}, returned{false}, sawSideEffect{false};
  int sideEffect = 0; // written on the main thread, read by the worker after Synchronize
  TFuncThread t([&](TFuncThread&) {
    TThread::Synchronize([&] {
      ranOnMain = CurrentThreadID() == MainThreadID();
      sideEffect = 42;
    });
    sawSideEffect = sideEffect == 42;
    returned = true;
  });
  t.Start();
  ASSERT_TRUE(DrainUntil([&] { return returned.load(); }));
  EXPECT_TRUE(ranOnMain);
  EXPECT_TRUE(sawSideEffect);
  t.WaitFor();

  // On the main thread itself it runs at once.
  bool direct = false;
  TThread::Synchronize([&] { direct = true; });
  EXPECT_TRUE(direct);
}

// The lambda throws on the main thread, inside WaitFor. The exception travels back to the blocked
// worker and leaves its Synchronize call there, where the body catches it, so nothing remains for
// FatalException.
TEST(VrThread, SynchronizedExceptionIsRaisedAgainInTheWorker) {
  std::string caught;
  TFuncThread t([&](TFuncThread&) {
    try {
      TThread::Synchronize([] { throw EConvertError("bad value"); });
    } catch (const EConvertError& E) {
      caught = E.Message();
    }
  });
  t.Start();
  EXPECT_NO_THROW(t.WaitFor()) << "the failure belongs to the waiting worker, not to the main thread";
  EXPECT_EQ(caught, "bad value");
  EXPECT_FALSE(t.FatalException());
}

// Three calls are queued, the middle one failing. Both counters run during WaitFor, giving 2, so
// the failure neither stops the call behind it nor leaves WaitFor.
TEST(VrThread, QueueDoesNotWaitAndItsFailureReachesTheMainThread) {
  TEvent queued;
  std::atomic<int> ran{0};
  TFuncThread t([&](TFuncThread&) {
    TThread::Queue([&] { ++ran; });
    TThread::Queue([] { throw std::runtime_error("queued failure"); });
    TThread::Queue([&] { ++ran; });
    queued.SetEvent();
  });
  t.Start();
  // This waits on the event alone and so runs nothing from the queue, which is why ran must still
  // be 0 on the next line.
  ASSERT_EQ(queued.WaitFor(10000), TWaitResult::wrSignaled) << "Queue returned without the main thread";
  EXPECT_EQ(ran.load(), 0);
  EXPECT_NO_THROW(t.WaitFor());
  EXPECT_EQ(ran.load(), 2) << "WaitFor on the main thread ran what the thread queued";
  EXPECT_THROW(CheckSynchronize(0), std::runtime_error) << "the failure waits for the main loop";
  // The failure is raised once: the call above took it, and this one finds nothing left to run.
  EXPECT_FALSE(CheckSynchronize(0));
}

TEST(VrThread, WaitForOnTheMainThreadServesAThreadBlockedInSynchronize) {
  std::vector<int> order;
  TFuncThread t([&](TFuncThread& AThread) {
    // Each Synchronize returns only after its lambda has run, so the single worker cannot overtake
    // itself and the order is exactly 1, 2, 3.
    for (int i = 1; i <= 3; ++i) TThread::Synchronize([&, i] { order.push_back(i); });
    AThread.SetReturnValue(7);
  });
  t.Start();
  EXPECT_EQ(t.WaitFor(), 7); // would deadlock if it did not run the queue
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
  EXPECT_TRUE(t.Finished());
}

// Six workers make 100 calls of each kind, so both counters must reach 600. Plain ints suffice
// because the increments happen on one thread.
TEST(VrThread, ManyThreadsSynchronizeAndQueueAtOnce) {
  constexpr int kThreads = 6, kCalls = 100;
  int synchronized = 0, queued = 0; // touched on the main thread only
  std::vector<std::unique_ptr<TFuncThread>> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.push_back(std::make_unique<TFuncThread>([&](TFuncThread&) {
      for (int i = 0; i < kCalls; ++i) {
        TThread::Queue([&] { ++queued; });
        TThread::Synchronize([&] { ++synchronized; });
      }
    }));
  for (auto& t : threads) t->Start();
  // While this waits for one thread it also serves calls from the others, since they share one
  // queue.
  for (auto& t : threads) t->WaitFor();
  EXPECT_EQ(synchronized, kThreads * kCalls);
  EXPECT_EQ(queued, kThreads * kCalls) << "each thread's queued methods ran by the end of its WaitFor";
}

TEST(VrThread, QueuedMethodMayWaitForAThreadWhoseSynchronizeIsStillQueued) {
  // First a queued method, then another thread's Synchronize behind it: running the first
  // must leave the second reachable, or waiting for that thread would never end.
  std::atomic<int> wakes{0};
  // The counter tells the test when a call has entered the queue without running it, which makes
  // the order of the two calls certain.
  SetWakeMainThread([&] { ++wakes; });
  std::atomic<bool> synchronized{false};
  TFuncThread blocked([&](TFuncThread&) { TThread::Synchronize([&] { synchronized = true; }); });
  bool reachable = false;
  TEvent queued;
  TFuncThread first([&](TFuncThread&) {
    TThread::Queue([&] {
      CheckSynchronize(0); // what a WaitFor on the main thread does first
      reachable = synchronized.load();
      // Waiting only when the second call was reached turns a broken queue into a failed
      // expectation instead of a test that hangs here.
      if (reachable) blocked.WaitFor();
    });
    queued.SetEvent();
  });
  first.Start();
  ASSERT_EQ(queued.WaitFor(10000), TWaitResult::wrSignaled);
  ASSERT_EQ(wakes.load(), 1);
  // Started only after the first wake was counted, so its Synchronize is sure to lie behind the
  // queued method.
  blocked.Start();
  // The loop below only yields. Calling CheckSynchronize or DrainUntil here would run the first
  // method before the second call had arrived.
  auto deadline = TClock::now() + 10s;
  while (wakes.load() < 2 && TClock::now() < deadline) std::this_thread::yield();
  ASSERT_EQ(wakes.load(), 2);
  SetWakeMainThread(nullptr);
  // Runs the first method, whose own CheckSynchronize then runs the Synchronize behind it. That
  // sets synchronized, lets reachable become true and releases the blocked thread for the nested
  // WaitFor.
  EXPECT_TRUE(CheckSynchronize(0));
  EXPECT_TRUE(reachable);
  blocked.WaitFor();
}

TEST(VrThread, WakeHookIsCalledOnTheQueuingThread) {
  std::atomic<int> wakes{0};
  std::atomic<bool> onWorker{true};
  // onWorker starts true and can only be cleared, so one call of the hook on the main thread is
  // enough to fail the test.
  SetWakeMainThread([&] {
    if (CurrentThreadID() == MainThreadID()) onWorker = false;
    ++wakes;
  });
  TFuncThread t([](TFuncThread&) {
    TThread::Queue([] {});
    TThread::Synchronize([] {});
  });
  t.Start();
  t.WaitFor();
  SetWakeMainThread(nullptr);
  // One wake for the Queue and one for the Synchronize.
  EXPECT_EQ(wakes.load(), 2);
  EXPECT_TRUE(onWorker);
  TThread::Queue([] {});
  EXPECT_EQ(wakes.load(), 2) << "a removed hook is not called";
  // Runs whatever the Queue above left behind, so that the next test starts with an empty queue.
  CheckSynchronize(0);
}

TEST(VrThread, OnTerminateRunsOnTheMainThreadAfterExecute) {
  std::atomic<bool> executed{false};
  bool onMain = false, afterExecute = false;
  TObject* sender = nullptr;
  TFuncThread t([&](TFuncThread&) { executed = true; });
  // The handler runs inside WaitFor on the main thread, so the variables it writes need no
  // atomics; executed does, as the worker sets it.
  t.OnTerminate = [&](TObject* Sender) {
    sender = Sender;
    onMain = CurrentThreadID() == MainThreadID();
    afterExecute = executed.load();
  };
  t.Start();
  t.WaitFor();
  EXPECT_EQ(sender, &t);
  EXPECT_TRUE(onMain);
  EXPECT_TRUE(afterExecute);
}

TEST(VrThread, ExceptionLeavingExecuteIsKeptNotRaised) {
  TFuncThread t([](TFuncThread&) { throw EConvertError("lost?"); });
  t.Start();
  EXPECT_NO_THROW(t.WaitFor());
  // ASSERT rather than EXPECT, because rethrowing a null exception_ptr is undefined behaviour.
  ASSERT_TRUE(t.FatalException());
  EXPECT_THROW(std::rethrow_exception(t.FatalException()), EConvertError);
}

// A thread that deletes itself when it ends and reports this through references its creator owns.
// The event and the flag must outlive it, so a test waits for AFreed before leaving their scope.
class TFreeingThread : public TThread {
public:
  TFreeingThread(TEvent& AFreed, std::atomic<bool>& AFinished) : TThread(true), FFreed(AFreed), FFinished(AFinished) {
    SetFreeOnTerminate(true);
  }
  ~TFreeingThread() override {
    // The flag is stored before the event is set. Once the event is set the waiting test may leave
    // its scope, and both references may dangle, so SetEvent has to be the last use of them.
    FFinished = Finished();
    FFreed.SetEvent();
  }

protected:
  void Execute() override { std::vector<char> work(1000); }

private:
  TEvent& FFreed;
  std::atomic<bool>& FFinished;
};

TEST(VrThread, FreeOnTerminateThreadsFreeThemselves) {
  // LeakSanitizer checks at exit that every one of them was freed, ThreadSanitizer that
  // each was joined.
  for (int i = 0; i < 20; ++i) {
    TEvent freed;
    std::atomic<bool> finishedBeforeFree{false};
    auto* t = new TFreeingThread(freed, finishedBeforeFree);
    // After Start the object may already be gone, so t must not be used again.
    t->Start();
    ASSERT_EQ(freed.WaitFor(10000), TWaitResult::wrSignaled);
    EXPECT_TRUE(finishedBeforeFree);
  }
  // One that reports through OnTerminate, which the main thread must still run.
  TEvent freed;
  std::atomic<bool> finished{false};
  auto* t = new TFreeingThread(freed, finished);
  bool terminated = false;
  // Set before Start for the same reason: afterwards the thread may have ended and been deleted.
  t->OnTerminate = [&](TObject*) { terminated = true; };
  t->Start();
  // A plain wait for freed would not do here, as it does not run the queue and the handler needs
  // the main thread. The handler and this condition run on the same thread, so terminated can be a
  // plain bool.
  ASSERT_TRUE(DrainUntil([&] { return terminated; }));
  ASSERT_EQ(freed.WaitFor(10000), TWaitResult::wrSignaled);
}

// Makes every attempt to start a system thread fail while it lives, as when the system has
// no thread left.
class TNoThreadsLeft {
public:
  TNoThreadsLeft() { SetThreadCreationFailures(-1); }
  ~TNoThreadsLeft() { SetThreadCreationFailures(0); }
  TNoThreadsLeft(const TNoThreadsLeft&) = delete;
  TNoThreadsLeft& operator=(const TNoThreadsLeft&) = delete;
};

TEST(VrThread, ThreadThatFreesItselfWhileNoThreadCanBeMadeIsStillFreed) {
  // The first thread of the process that frees itself, ending while the system has none to
  // spare: handing itself over must not need a thread of its own.
  TEvent go;
  TEvent freed;
  std::atomic<bool> finished{false};
  class TWaitingFreeingThread : public TFreeingThread {
  public:
    TWaitingFreeingThread(TEvent& AGo, TEvent& AFreed, std::atomic<bool>& AFinished)
        : TFreeingThread(AFreed, AFinished), FGo(AGo) {}

  protected:
    void Execute() override { FGo.WaitFor(10000); }

  private:
    TEvent& FGo;
  };
  auto* t = new TWaitingFreeingThread(go, freed, finished);
  t->Start();
  {
    TNoThreadsLeft none;
    go.SetEvent();
    ASSERT_EQ(freed.WaitFor(10000), TWaitResult::wrSignaled);
  }
  EXPECT_TRUE(finished);
}

TEST(VrThread, StartWithoutAThreadLeftRaisesAndMayBeTriedAgain) {
  std::atomic<bool> ran{false};
  TFuncThread t([&](TFuncThread&) { ran = true; });
  {
    TNoThreadsLeft none;
    try {
      t.Start();
      FAIL() << "started without a thread";
    } catch (const EThreadStartError& e) {
      EXPECT_EQ(e.ErrorCode(), EAGAIN);
      EXPECT_EQ(e.Message(), "Thread creation error: Resource temporarily unavailable");
    }
    EXPECT_TRUE(t.Suspended());
    EXPECT_EQ(t.WaitFor(), 0) << "never started: nothing to wait for";
  }
  SetThreadCreationFailures(1); // only the next attempt fails
  EXPECT_THROW(t.Start(), EThreadStartError);
  t.Start();
  EXPECT_EQ(t.WaitFor(), 0);
  EXPECT_TRUE(ran);
}

// With no body started, WaitFor hands back the stored return value, 3, at once, and Finished stays
// false because Execute never ran.
TEST(VrThread, NeverStartedThreadWaitsAndFreesAtOnce) {
  auto t = std::make_unique<TFuncThread>();
  EXPECT_TRUE(t->Suspended());
  t->SetReturnValue(3);
  EXPECT_EQ(t->WaitFor(), 3);
  EXPECT_FALSE(t->Finished());
  t.reset(); // returns: nothing to wait for
}

TEST(VrThread, DeletingARunningThreadTerminatesAndWaits) {
  // Through the base destructor alone: a thread class that adds no members of its own.
  class TPollingThread : public TThread {
  public:
    explicit TPollingThread(std::atomic<bool>& AStarted) : TThread(true), FStarted(AStarted) {}

  protected:
    void Execute() override {
      // FStarted is used once, before the test can see it set. By the time of the delete the loop
      // reads only Terminated(), which belongs to the base and outlives this class's own part.
      FStarted = true;
      while (!Terminated()) std::this_thread::sleep_for(1ms);
    }

  private:
    std::atomic<bool>& FStarted;
  };
  std::atomic<bool> started{false};
  auto* polling = new TPollingThread(started);
  polling->Start();
  // Both start-up loops in this test share this one limit of ten seconds.
  auto deadline = TClock::now() + 10s;
  while (!started && TClock::now() < deadline) std::this_thread::yield();
  ASSERT_TRUE(started);
  delete polling;

  // And a thread stuck in Synchronize when deleted on the main thread.
  std::atomic<bool> inBody{false};
  // The body is nearly always inside Synchronize, so the destructor's WaitFor has to go on serving
  // the queue until the loop sees Terminated().
  auto syncing = std::make_unique<TFuncThread>([&](TFuncThread& AThread) {
    inBody = true;
    while (!AThread.Terminated()) TThread::Synchronize([] {});
  });
  syncing->Start();
  while (!inBody && TClock::now() < deadline) std::this_thread::yield();
  syncing.reset();
}

TEST(VrThread, WaitingNeverRaisesAQueuedFailureButLeavesItToTheMainLoop) {
  // The same sequence runs twice, ended once by WaitFor and once by the destructor. In both, the
  // failing call comes first and the Synchronize behind it must still be served, or the worker
  // would never end.
  for (bool deleteIt : {false, true}) {
    SCOPED_TRACE(deleteIt ? "deleted" : "waited for");
    std::atomic<bool> served{false};
    TEvent queued;
    auto t = std::make_unique<TFuncThread>([&](TFuncThread&) {
      TThread::Queue([] { throw std::runtime_error("queued"); });
      queued.SetEvent();
      TThread::Synchronize([&] { served = true; }); // still served after the failure
    });
    t->Start();
    ASSERT_EQ(queued.WaitFor(10000), TWaitResult::wrSignaled);
    if (deleteIt) t.reset(); // a destructor must not throw
    else EXPECT_NO_THROW(t->WaitFor());
    EXPECT_TRUE(served);
    EXPECT_THROW(CheckSynchronize(0), std::runtime_error);
    EXPECT_FALSE(CheckSynchronize(0));
  }
}

TEST(VrThread, WaitingForItselfRaises) {
  std::string message;
  // The worker waits for itself and catches the error inside its body, so the WaitFor below still
  // returns normally.
  TFuncThread t([&](TFuncThread& AThread) {
    try {
      AThread.WaitFor();
    } catch (const Exception& E) {
      message = E.Message();
    }
  });
  t.Start();
  t.WaitFor();
  EXPECT_EQ(message, "Thread cannot wait for itself");
}

TEST(VrThread, StackSizeIsApplied) {
  // The system may hand out a larger cached stack, never a smaller one: a size above the
  // default shows that the setting was applied.
  const size_t sizes[] = {0, 512 * 1024, 2 * TThread::DefaultStackSize()};
  for (size_t requested : sizes) {
    SCOPED_TRACE(requested);
    size_t actual = 0;
    TFuncThread t([&](TFuncThread&) {
      pthread_attr_t attr;
      // Asks the running thread for its real stack. If the query fails, actual stays 0 and the
      // comparison at the end fails too.
      if (pthread_getattr_np(pthread_self(), &attr) == 0) {
        pthread_attr_getstacksize(&attr, &actual);
        pthread_attr_destroy(&attr);
      }
    });
    t.SetStackSize(requested);
    // The setting is reported as given, so 0 stays 0 here, although the thread then gets at least
    // the default size.
    EXPECT_EQ(t.StackSize(), requested);
    t.Start();
    t.WaitFor();
    EXPECT_GE(actual, requested == 0 ? TThread::DefaultStackSize() : requested);
  }
}

TEST(VrEvent, ManualAndAutoReset) {
  // The first argument selects manual reset, the second the initial state: this one starts unset
  // and stays set once signalled.
  TEvent manual(true, false);
  EXPECT_EQ(manual.WaitFor(0), TWaitResult::wrTimeout);
  manual.SetEvent();
  EXPECT_EQ(manual.WaitFor(0), TWaitResult::wrSignaled);
  EXPECT_EQ(manual.WaitFor(0), TWaitResult::wrSignaled) << "stays set";
  manual.ResetEvent();
  EXPECT_EQ(manual.WaitFor(10), TWaitResult::wrTimeout);

  // Starts set and resets itself: the first wait takes the signal, so the second times out.
  TEvent automatic(false, true);
  EXPECT_EQ(automatic.WaitFor(0), TWaitResult::wrSignaled);
  EXPECT_EQ(automatic.WaitFor(0), TWaitResult::wrTimeout) << "one waiter takes it";

  // Set from another thread wakes a waiter without limit.
  TFuncThread setter([&](TFuncThread&) { automatic.SetEvent(); });
  setter.Start();
  EXPECT_EQ(automatic.WaitFor(-1), TWaitResult::wrSignaled);
}

// Four threads add 500 items each and remove those with an odd i, leaving 1000 of 2000. A single
// Remove is enough only because the repeated Add left no second entry.
TEST(VrThreadList, ConcurrentAddAndRemoveKeepTheListWhole) {
  TThreadList<int> list;
  constexpr int kThreads = 4, kItems = 500;
  std::vector<int> values(kThreads * kItems);
  std::vector<std::unique_ptr<TFuncThread>> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.push_back(std::make_unique<TFuncThread>([&, t](TFuncThread&) {
      for (int i = 0; i < kItems; ++i) {
        // Each thread has its own range, such as 500 to 999 for t = 1, so the threads share the
        // list but no item.
        int* p = &values[static_cast<size_t>(t * kItems + i)];
        list.Add(p);
        list.Add(p); // a second Add of the same item changes nothing
        if (i % 2) list.Remove(p);
      }
    }));
  for (auto& t : threads) t->Start();
  for (auto& t : threads) t->WaitFor();
  EXPECT_EQ(list.Count(), static_cast<size_t>(kThreads * kItems / 2));
  std::vector<int*>& locked = list.LockList();
  // kItems is even, so an item's offset is odd exactly when its i was: t = 1, i = 3 gives 503,
  // which must have been removed.
  for (int* p : locked) EXPECT_EQ((p - values.data()) % 2, 0);
  list.UnlockList();
  list.Clear();
  EXPECT_EQ(list.Count(), 0u);
}

TEST(VrCriticalSection, IsRecursiveAndExcludesOthers) {
  TCriticalSection lock;
  lock.Enter();
  EXPECT_TRUE(lock.TryEnter()) << "the same thread enters again";
  // Undoes one of two entries, so this thread still holds the lock when the other one tries it.
  lock.Leave();
  // -1 means the other thread never tried, which tells that apart from a refusal, 0.
  std::atomic<int> otherGot{-1};
  TFuncThread other([&](TFuncThread&) { otherGot = lock.TryEnter() ? 1 : 0; });
  other.Start();
  other.WaitFor();
  EXPECT_EQ(otherGot.load(), 0);
  // The second Leave frees the lock. Without it the workers below would block on their first pass
  // and the waits would not end.
  lock.Leave();
  int counter = 0;
  std::vector<std::unique_ptr<TFuncThread>> threads;
  for (int t = 0; t < 4; ++t)
    threads.push_back(std::make_unique<TFuncThread>([&](TFuncThread&) {
      for (int i = 0; i < 1000; ++i) {
        std::lock_guard<TCriticalSection> g(lock);
        // A plain int, so the lock alone guards it; a lost increment would leave the total below 4
        // * 1000.
        ++counter;
      }
    }));
  for (auto& t : threads) t->Start();
  for (auto& t : threads) t->WaitFor();
  EXPECT_EQ(counter, 4000);
}

} // namespace
} // namespace vorn
