/*
 * Checks the base component: work spans reported through three handlers, status texts, and the
 * global stack that exists while a component does. TWorkLog turns handler calls into text, so that
 * a test can compare a whole sequence at once. The count of live components is shared by the
 * process, and the stack tests begin by asserting that it is zero, so no test may leave a
 * component behind.
 */
#include "vornlib/core/VrComponent.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "vornlib/core/VrException.h"
#include "vornlib/core/VrStack.h"

using namespace vorn;

namespace {

// Records a component's work events in the order they arrive. The handlers capture this object's
// address, so it must stay alive and in place whenever the component reports work.
struct TWorkLog {
  std::vector<std::string> Events;
  void Attach(TVrComponent& AComponent) {
    AComponent.OnWorkBegin = [this](TObject*, TWorkMode AMode, int64_t AMax) {
      Events.push_back("begin " + Mode(AMode) + " " + std::to_string(AMax));
    };
    AComponent.OnWork = [this](TObject*, TWorkMode AMode, int64_t ACount) {
      Events.push_back("work " + Mode(AMode) + " " + std::to_string(ACount));
    };
    AComponent.OnWorkEnd = [this](TObject*, TWorkMode AMode) { Events.push_back("end " + Mode(AMode)); };
  }
  static std::string Mode(TWorkMode AMode) { return AMode == TWorkMode::workRead ? "read" : "write"; }
};

} // namespace

TEST(VrComponent, NestedWorkSpansReportOnce) {
  TVrComponent c(nullptr);
  TWorkLog log;
  log.Attach(c);
  c.AddWork(TWorkMode::workRead, 5); // no open span: nothing
  c.StartWork(TWorkMode::workRead, 30);
  c.StartWork(TWorkMode::workRead, 99); // nested: counted only
  // Counts add up over the outer span: 10, then 25. The inner FinishWork reports and resets
  // nothing, so the 5 after it makes 30.
  c.AddWork(TWorkMode::workRead, 10);
  c.AddWork(TWorkMode::workRead, 15);
  c.FinishWork(TWorkMode::workRead);
  c.AddWork(TWorkMode::workRead, 5);
  c.FinishWork(TWorkMode::workRead);
  c.AddWork(TWorkMode::workRead, 1);
  // The maximum stays the outer call's 30, not the nested 99, and the counts added before and
  // after the span leave no entry.
  const std::vector<std::string> expected{"begin read 30", "work read 10", "work read 25", "work read 30", "end read"};
  EXPECT_EQ(log.Events, expected);
}

TEST(VrComponent, WorkModesAreIndependentAndUnbalancedFinishIsIgnored) {
  TVrComponent c(nullptr);
  TWorkLog log;
  log.Attach(c);
  c.FinishWork(TWorkMode::workWrite); // nothing open
  c.StartWork(TWorkMode::workWrite, 0);
  c.StartWork(TWorkMode::workRead, 4);
  // The read span opens and closes inside the write span without touching its count, which goes on
  // from 3 to 6.
  c.AddWork(TWorkMode::workWrite, 3);
  c.FinishWork(TWorkMode::workRead);
  c.AddWork(TWorkMode::workWrite, 3);
  c.FinishWork(TWorkMode::workWrite);
  c.StartWork(TWorkMode::workWrite, 7); // a new span starts from 0
  c.AddWork(TWorkMode::workWrite, 2);
  c.FinishWork(TWorkMode::workWrite);
  const std::vector<std::string> expected{"begin write 0", "begin read 4",  "work write 3", "end read", "work write 6",
                                          "end write",     "begin write 7", "work write 2", "end write"};
  EXPECT_EQ(log.Events, expected);
}

TEST(VrComponent, AThrowingEndHandlerStillClosesTheSpan) {
  TVrComponent c(nullptr);
  int begins = 0;
  c.OnWorkBegin = [&](TObject*, TWorkMode, int64_t) { ++begins; };
  c.OnWorkEnd = [](TObject*, TWorkMode) { throw EVrException(std::string("handler")); };
  c.StartWork(TWorkMode::workRead, 1);
  EXPECT_THROW(c.FinishWork(TWorkMode::workRead), EVrException);
  // Had the throwing handler left the span open, this call would count as nested and begins would
  // stay at 1.
  c.StartWork(TWorkMode::workRead, 1);
  EXPECT_EQ(begins, 2);
}

TEST(VrComponent, AScopedSpanPassesOnAThrowingEndHandlerUnlessAnotherExceptionIsLeaving) {
  TVrComponent c(nullptr);
  c.OnWorkEnd = [](TObject*, TWorkMode) { throw EVrException(std::string("end handler")); };
  // A normal end of the scope: the handler's exception reaches the caller.
  EXPECT_THROW({ TVrWorkSpan span(c, TWorkMode::workRead, 0); }, EVrException);
  // The scope left by an exception: that one arrives, and the process goes on.
  try {
    // An exception that escapes a destructor during unwinding ends the process through
    // std::terminate, so the span must hold back the handler's exception here.
    TVrWorkSpan span(c, TWorkMode::workRead, 0);
    throw EVrConnClosedGracefully(RSConnectionClosedGracefully);
  } catch (const EVrConnClosedGracefully& e) {
    EXPECT_STREQ(e.what(), "Connection Closed Gracefully.");
  }
  // Both spans must be closed, although the end handler threw each time.
  EXPECT_FALSE(c.WorkSpanOpen(TWorkMode::workRead));
}

TEST(VrComponent, ReportStatusFormatsTheStatusText) {
  TVrComponent c(nullptr);
  c.ReportStatus(TVrStatus::stConnecting, {"nobody listens"}); // no handler: nothing happens
  struct Case {
    TVrStatus Status;
    std::string Arg, Text;
  };
  // The stConnected row passes an argument that its text has no place for. The last row comes out
  // unchanged, so its percent sign must not be read as a format directive.
  const Case cases[] = {
      {TVrStatus::stResolving, "example.test", "Resolving hostname example.test."},
      {TVrStatus::stConnecting, "10.0.0.1", "Connecting to 10.0.0.1."},
      {TVrStatus::stConnected, "10.0.0.1", "Connected."},
      {TVrStatus::stDisconnecting, "10.0.0.1", "Disconnecting from 10.0.0.1."},
      {TVrStatus::stDisconnected, "", "Not connected."},
      {TVrStatus::stStatusText, "50% done", "50% done"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.Text);
    TObject* sender = nullptr;
    TVrStatus status = TVrStatus::stStatusText;
    std::string text;
    // Captures locals of this round by reference, so it is set anew for each row and must not be
    // called once the round has ended.
    c.OnStatus = [&](TObject* axSender, TVrStatus axStatus, const std::string& asStatusText) {
      sender = axSender;
      status = axStatus;
      text = asStatusText;
    };
    c.ReportStatus(k.Status, {k.Arg});
    EXPECT_EQ(sender, &c);
    EXPECT_EQ(status, k.Status);
    EXPECT_EQ(text, k.Text);
  }
}

TEST(VrComponent, TheStackLivesAsLongAsAComponent) {
  // A component left alive by an earlier test would keep a stack in existence and spoil the checks
  // below, so the test stops here.
  ASSERT_EQ(TVrComponent::LiveComponentCount(), 0);
  EXPECT_EQ(GlobalStack(), nullptr);
  auto first = std::make_unique<TVrComponent>(nullptr);
  TVrStack* stack = GlobalStack();
  ASSERT_NE(stack, nullptr);
  EXPECT_EQ(stack->StackVersion().Name(), "Winsock stack");
  {
    TComponent owner(nullptr);
    new TVrComponent(&owner);
    new TVrComponent(&owner);
    EXPECT_EQ(TVrComponent::LiveComponentCount(), 3);
    EXPECT_EQ(GlobalStack(), stack);
  } // the owner frees its two
  EXPECT_EQ(TVrComponent::LiveComponentCount(), 1);
  EXPECT_EQ(GlobalStack(), stack);
  EXPECT_FALSE(first->LocalHostName().empty());
  EXPECT_EQ(first->LocalHostName(), stack->HostName());
  first.reset();
  EXPECT_EQ(TVrComponent::LiveComponentCount(), 0);
  EXPECT_EQ(GlobalStack(), nullptr);
  TVrComponent again(nullptr); // a new stack for a new first component
  // Compared with null only: a new stack may happen to lie at the address of the old one, so
  // comparing the two pointers would prove nothing.
  EXPECT_NE(GlobalStack(), nullptr);
}

TEST(VrComponent, ComponentsComeAndGoOnManyThreads) {
  ASSERT_EQ(TVrComponent::LiveComponentCount(), 0);
  // The threads only count failures; the test's own thread checks the total after joining them.
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&failures] {
      // Each thread makes and frees 200 components, so the live count can drop to zero and rise
      // again at any moment while other threads do the same.
      for (int i = 0; i < 200; ++i) {
        TVrComponent c(nullptr);
        // Fetched only once the component exists, as that is what keeps the stack alive. The check
        // below expects a little-endian machine, where 0x0102 in network order reads as 0x0201.
        TVrStack* stack = GlobalStack();
        // The stack must be usable for as long as this component lives.
        if (stack == nullptr || stack->HostToNetShort(0x0102) != 0x0201 || stack->HostName().empty()) ++failures;
      }
    });
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(TVrComponent::LiveComponentCount(), 0);
  EXPECT_EQ(GlobalStack(), nullptr);
}
