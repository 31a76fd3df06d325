// The worker alone, with no window: it reports through the events it is given, on the main
// thread, and needs none of them to send.

#include "programs/async-mailer/SMTPThread.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/programs/support/VrMailExchangers.h"
#include "tests/support/VrTestPeer.h"
#include "vornlib/rtl/VrThreads.h"

namespace vorn {
namespace {

// Fills in what a send needs, with the loopback address as host so that no name lookup takes part.
// Call it before Start, as the worker runs with these values.
void Address(TSMTPThread& AThread, int APort) {
  AThread.FromAddress = "alice@vorn.test";
  AThread.ToAddress = "bob@vorn.test";
  AThread.ServerHost = "127.0.0.1";
  AThread.ServerPort = APort;
  AThread.SubjectText = "Worker alone";
  AThread.MessageText = "One line";
  AThread.ReplyTimeOut = 10000;
}

TEST(SMTPThreadTest, ReportsEachStepThroughItsEventsOnTheMainThread) {
  test::TTestMailExchangers server({{"127.0.0.1", test::TExchangerKind::Accepts}});
  if (!server.Ready()) VR_MISSING_PEER(server.Failure());
  std::vector<std::string> events;
  int offMain = 0;
  auto note = [&](const std::string& AEvent) {
    // The comparison adds 1 for an event raised off the main thread. No lock guards the counter or
    // the list: the handlers and the checks are meant to share one thread.
    offMain += CurrentThreadID() != MainThreadID();
    events.push_back(AEvent);
  };
  TSMTPThread worker;
  Address(worker, server.Port());
  worker.OnConnected = [&] { note("connected"); };
  worker.OnMailAccepted = [&](const std::string& AReply) { note("accepted " + AReply); };
  worker.OnDisconnected = [&] { note("disconnected"); };
  // Start comes after the handlers are set, since the worker may connect at once.
  worker.Start();
  worker.WaitFor(); // serves the worker's synchronised calls meanwhile
  EXPECT_EQ(worker.FailureMessage(), "");
  // Comparing the whole list fixes the order and shows that no event came twice.
  EXPECT_EQ(events, (std::vector<std::string>{"connected", "accepted " + worker.ServerReply, "disconnected"}));
  EXPECT_EQ(worker.ServerReply.substr(0, 4), "250 ");
  EXPECT_EQ(offMain, 0);
}

TEST(SMTPThreadTest, SendsWithNoEventAssigned) {
  test::TTestMailExchangers server({{"127.0.0.1", test::TExchangerKind::Accepts}});
  if (!server.Ready()) VR_MISSING_PEER(server.Failure());
  TSMTPThread worker;
  Address(worker, server.Port());
  worker.Start();
  worker.WaitFor();
  EXPECT_EQ(worker.FailureMessage(), "");
  // The server's own count shows that the mail arrived, which an empty failure text alone would
  // not.
  EXPECT_EQ(server.Mails("127.0.0.1").size(), 1u);
}

} // namespace
} // namespace vorn
