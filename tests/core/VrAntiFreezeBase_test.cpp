/*
 * Checks how an anti-freeze object becomes the one global instance, and when the static DoProcess
 * reaches it. The tests create recording objects and read GlobalAntiFreeze() and the Calls
 * counter. The global instance is shared by the whole process, so a test must leave it null again
 * for the next one.
 */
#include "vornlib/core/VrAntiFreezeBase.h"

#include <gtest/gtest.h>

#include <thread>

#include "tests/support/VrTestAntiFreeze.h"
#include "vornlib/core/VrException.h"

using namespace vorn;

namespace {

using TCountingAntiFreeze = vorn::test::TRecordingAntiFreeze;

} // namespace

TEST(VrAntiFreezeBase, DefaultsAndGlobalInstance) {
  EXPECT_EQ(GlobalAntiFreeze(), nullptr);
  TVrAntiFreezeBase::DoProcess(true, true); // none: nothing to call
  int idle = -1;
  EXPECT_FALSE(TVrAntiFreezeBase::ActiveIdleTimeOut(idle));
  {
    TCountingAntiFreeze af(nullptr);
    EXPECT_EQ(GlobalAntiFreeze(), &af);
    EXPECT_TRUE(af.Active());
    EXPECT_TRUE(af.ApplicationHasPriority());
    EXPECT_EQ(af.IdleTimeOut(), 250);
    EXPECT_TRUE(af.OnlyWhenIdle());
    EXPECT_TRUE(TVrAntiFreezeBase::ActiveIdleTimeOut(idle));
    EXPECT_EQ(idle, 250);
    // Existing is not enough: an inactive instance offers no idle time-out, so the call below
    // returns false.
    af.SetActive(false);
    EXPECT_FALSE(TVrAntiFreezeBase::ActiveIdleTimeOut(idle));
  }
  EXPECT_EQ(GlobalAntiFreeze(), nullptr);
}

TEST(VrAntiFreezeBase, DoProcessRules) {
  struct Case {
    bool Active, OnlyWhenIdle, Idle, Override, Processes;
  };
  // Processes equals Active && (!OnlyWhenIdle || Idle || Override). In the third row the override
  // makes up for not being idle; in the fifth neither helps, as the object is inactive.
  const Case cases[] = {
      {true, true, false, false, false}, {true, true, true, false, true},  {true, true, false, true, true},
      {true, false, false, false, true}, {false, true, true, true, false}, {false, false, false, false, false},
  };
  TCountingAntiFreeze af(nullptr);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "active " << c.Active << " onlyWhenIdle " << c.OnlyWhenIdle << " idle " << c.Idle
                                    << " override " << c.Override);
    af.SetActive(c.Active);
    af.SetOnlyWhenIdle(c.OnlyWhenIdle);
    af.Calls = 0;
    TVrAntiFreezeBase::DoProcess(c.Idle, c.Override);
    EXPECT_EQ(af.Calls, c.Processes ? 1 : 0);
  }
}

TEST(VrAntiFreezeBase, WorkerThreadsNeverProcess) {
  TCountingAntiFreeze af(nullptr);
  // With OnlyWhenIdle off and both arguments true, only the calling thread can be why the ten
  // calls below count nothing.
  af.SetOnlyWhenIdle(false);
  std::thread([] {
    for (int i = 0; i < 10; ++i) TVrAntiFreezeBase::DoProcess(true, true);
  }).join();
  EXPECT_EQ(af.Calls, 0);
  TVrAntiFreezeBase::DoProcess(true, true);
  EXPECT_EQ(af.Calls, 1);
}

TEST(VrAntiFreezeBase, ALaterInstanceReplacesAnEarlierOne) {
  auto first = std::make_unique<TCountingAntiFreeze>(nullptr);
  auto second = std::make_unique<TCountingAntiFreeze>(nullptr);
  EXPECT_EQ(GlobalAntiFreeze(), second.get());
  first.reset(); // the replaced one leaves the current one in place
  EXPECT_EQ(GlobalAntiFreeze(), second.get());
  second.reset();
  EXPECT_EQ(GlobalAntiFreeze(), nullptr);
}

TEST(VrAntiFreezeBase, OnlyOneWhileDesigning) {
  TComponent form(nullptr);
  form.SetDesigning(true);
  auto* designed = new TCountingAntiFreeze(&form); // no global yet: allowed, not made global
  EXPECT_EQ(GlobalAntiFreeze(), nullptr);
  delete designed;

  TCountingAntiFreeze running(nullptr);
  try {
    new TCountingAntiFreeze(&form);
    FAIL() << "a second anti-freeze was accepted while designing";
  } catch (const EVrMoreThanOneTVrAntiFreeze& e) {
    EXPECT_STREQ(e.what(), "Only one TVrAntiFreeze can exist per application.");
  }
  EXPECT_EQ(GlobalAntiFreeze(), &running);
  // The rejected object must also be gone from its owner's list, or the form would later free it a
  // second time.
  EXPECT_EQ(form.ComponentCount(), 0);
}
