#include "vornlib/core/VrIdleWatch.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/VrTestPeer.h"
#include "vornlib/core/VrException.h"
#include "vornlib/core/VrTCPClient.h"
#include "vornlib/rtl/VrThreads.h"

namespace vorn {
namespace {

// A client connected to a scripted peer, which plays the steps queued before Connect.
struct TWatched {
  test::TScriptedPeer Peer;
  TVrTCPClient Client{nullptr};
  void Connect() {
    Peer.Start();
    Client.SetHost("127.0.0.1");
    Client.SetPort(Peer.Port());
    Client.Connect();
  }
  // Runs the read of every line until the close under AWatch; the lines read.
  int ReadAll(const TVrIdleWatch& AWatch) {
    int lines = 0;
    AWatch.Call(Client, [&] {
      Client.SendLine("go");
      for (;;) {
        Client.ReceiveLine();
        ++lines;
      }
    });
    return lines;
  }
};

void ExpectTimedOut(TWatched& AWatched, const TVrIdleWatch& AWatch) {
  try {
    AWatched.ReadAll(AWatch);
    ADD_FAILURE() << "the call ended by itself";
  } catch (const EVrSocketError& e) {
    EXPECT_EQ(e.LastError(), 10060);
    EXPECT_NE(e.Message().find("Connection timed out."), std::string::npos) << e.Message();
  }
  EXPECT_TRUE(AWatched.Peer.WaitDone()) << AWatched.Peer.Failure();
  EXPECT_FALSE(AWatched.Client.IsConnected());
}

TEST(VrIdleWatch, ASilentPeerEndsAtTheIdleTimeOut) {
  TWatched watched;
  watched.Peer.SendLine("one").ReadUntilClose();
  watched.Connect();
  TVrIdleWatch watch;
  watch.SetIdleTimeOut(200);
  EXPECT_EQ(watch.Deadline(), WaitForever);
  ExpectTimedOut(watched, watch);
}

TEST(VrIdleWatch, ADripFeedingPeerEndsAtTheDeadline) {
  TWatched watched;
  // A line every 50 ms keeps the idle watch of 60 s from ever firing.
  watched.Peer.Do([](int AFd) { test::DripLines(AFd, "line\r\n", 50); });
  watched.Connect();
  TVrIdleWatch watch;
  watch.SetIdleTimeOut(60000);
  watch.SetDeadline(300);
  ExpectTimedOut(watched, watch);
}

TEST(VrIdleWatch, ACallThatEndsInTimeKeepsItsOwnResult) {
  TWatched watched;
  watched.Peer.ReadLine().SendLine("one").SendLine("two").Close();
  watched.Connect();
  TVrIdleWatch watch;
  watch.SetIdleTimeOut(WaitForever);
  watch.SetDeadline(60000);
  EXPECT_THROW(watched.ReadAll(watch), EVrConnClosedGracefully) << "the peer's close, not a time-out";
  EXPECT_TRUE(watched.Peer.WaitDone()) << watched.Peer.Failure();
  // The connection's own work handler comes back.
  EXPECT_FALSE(static_cast<bool>(watched.Client.OnWork));
}

TEST(VrIdleWatch, WithoutAThreadForTheWatchTheCallIsNotMade) {
  TWatched watched;
  watched.Peer.ReadUntilClose();
  watched.Connect();
  TVrIdleWatch watch;
  bool called = false;
  SetThreadCreationFailures(1); // the watch's thread
  try {
    watch.Call(watched.Client, [&] { called = true; });
    ADD_FAILURE() << "the call went on without a bound";
  } catch (const EVrThreadStartError& e) {
    EXPECT_EQ(e.Message(), "No thread could be started: Resource temporarily unavailable.");
  }
  SetThreadCreationFailures(0);
  EXPECT_FALSE(called);
  EXPECT_FALSE(static_cast<bool>(watched.Client.OnWork));
  watched.Client.Disconnect();
  EXPECT_TRUE(watched.Peer.WaitDone()) << watched.Peer.Failure();
}

} // namespace
} // namespace vorn
