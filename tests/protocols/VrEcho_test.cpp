/*
 * Checks the echo client against a real echo daemon, against scripted peers that misbehave, and
 * with a clock the test controls. A log attached to the client turns its work events into text, so
 * one comparison covers their order, direction and amounts. Tests attach it after connecting, or
 * to a client that is not connected, so that it holds only what the calls under test cause.
 */
#include "vornlib/protocols/VrEcho.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/VrTestDaemon.h"
#include "tests/support/VrTestPeer.h"

using namespace vorn;
using namespace vorn::test;

namespace {

// The work events of a component, as text.
struct TWorkLog {
  std::vector<std::string> Events;
  // The handlers keep a pointer to this log, so the component must not raise work events after the
  // log is gone.
  void Attach(TVrComponent& AComponent) {
    auto mode = [](TWorkMode AMode) { return AMode == TWorkMode::workWrite ? std::string("write") : "read"; };
    AComponent.OnWorkBegin = [this, mode](TObject*, TWorkMode AMode, int64_t AMax) {
      Events.push_back("begin " + mode(AMode) + " " + std::to_string(AMax));
    };
    AComponent.OnWork = [this, mode](TObject*, TWorkMode AMode, int64_t ACount) {
      Events.push_back(mode(AMode) + " " + std::to_string(ACount));
    };
    AComponent.OnWorkEnd = [this, mode](TObject*, TWorkMode AMode) { Events.push_back("end " + mode(AMode)); };
  }
};

class VrEchoPeer : public ::testing::Test {
protected:
  void SetUp() override {
    // A daemon that is missing is told apart from one that is there but did not get ready, which
    // fails the test.
    if (FPeer.Missing()) VR_MISSING_PEER(FPeer.Failure());
    ASSERT_TRUE(FPeer.Ready()) << FPeer.Failure();
    FEcho.SetHost("127.0.0.1");
    FEcho.SetPort(FPeer.Port());
  }

  TTestEchoPeer FPeer;
  TVrEcho FEcho{nullptr};
};

TEST_F(VrEchoPeer, EchoesAndTimesTheRoundTrip) {
  FEcho.Connect();
  TWorkLog log;
  log.Attach(FEcho);
  EXPECT_EQ(FEcho.Echo("abc"), "abc");
  EXPECT_LT(FEcho.EchoTime(), 10000u);
  EXPECT_EQ(log.Events,
            (std::vector<std::string>{"begin write 5", "write 3", "end write", "begin read 0", "read 3", "end read"}));
  // Every byte value, a zero byte among them, comes back as sent.
  std::string all;
  for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
  std::string back;
  // Sent without Echo because the answer may come in several parts. The loop below collects them
  // and also stops if the connection ends.
  FEcho.SendText(all);
  while (back.size() < all.size() && FEcho.IsConnected()) back += FEcho.ReceiveAvailable();
  EXPECT_EQ(back, all);
}

TEST_F(VrEchoPeer, EmptyTextReturnsAtOnceAndSendsNothing) {
  FEcho.Connect();
  EXPECT_EQ(FEcho.Echo("first"), "first");
  TWorkLog log;
  log.Attach(FEcho);
  EXPECT_EQ(FEcho.Echo(""), "");
  // The time is 0 for the empty text; the measurement for "first" is not kept.
  EXPECT_EQ(FEcho.EchoTime(), 0u);
  EXPECT_TRUE(log.Events.empty());
  // Nothing went out: the next answer is exactly the next text.
  EXPECT_EQ(FEcho.Echo("next"), "next");
}

TEST(VrEcho, DefaultPortAndNotConnected) {
  TVrEcho echo(nullptr);
  EXPECT_EQ(echo.Port(), 7);
  EXPECT_EQ(echo.EchoTime(), 0u);
  // Works without a connection, because an empty text returns before anything is sent.
  EXPECT_EQ(echo.Echo(""), "");
  TWorkLog log;
  log.Attach(echo);
  try {
    echo.Echo("abc");
    ADD_FAILURE() << "no exception";
  } catch (const EVrConnClosedGracefully& e) {
    EXPECT_EQ(e.Message(), "Connection Closed Gracefully.");
  }
  // The end event comes even though the write failed, so begin and end stay paired.
  EXPECT_EQ(log.Events, (std::vector<std::string>{"begin write 5", "end write"}));
}

TEST(VrEcho, PeerThatClosesInsteadOfAnswering) {
  TScriptedPeer peer;
  peer.ReadBytes(3).Close();
  peer.Start();
  TVrEcho echo(nullptr);
  echo.SetHost("127.0.0.1");
  echo.SetPort(peer.Port());
  echo.Connect();
  // A close in place of the answer gives an empty string, not an exception. Only the next call,
  // made on the closed connection, throws.
  EXPECT_EQ(echo.Echo("abc"), "");
  EXPECT_FALSE(echo.IsConnected());
  EXPECT_THROW(echo.Echo("abc"), EVrConnClosedGracefully);
  ASSERT_TRUE(peer.WaitDone()) << peer.Failure();
}

// An Echo client whose clock reads the given ticks in turn.
class TScriptedClockEcho : public TVrEcho {
public:
  TScriptedClockEcho(std::vector<uint32_t> ATicks) : TVrEcho(nullptr), FTicks(std::move(ATicks)) {}

protected:
  // Each Echo takes two readings, one before and one after, so two calls use up four ticks. A
  // further reading would make at() throw. The method is const, hence the mutable index.
  uint32_t ReadTicks() const override { return FTicks.at(FNext++); }

private:
  std::vector<uint32_t> FTicks;
  mutable size_t FNext = 0;
};

TEST(VrEcho, EchoTimeAcrossTheTickWrap) {
  static_assert(TicksBetween(100, 150) == 50);
  // 16 ticks up to the wrap and 10 after it make 26, which unsigned subtraction gives without a
  // special case.
  static_assert(TicksBetween(0xFFFFFFF0u, 0x0000000Au) == 26);
  static_assert(TicksBetween(0xFFFFFFFFu, 0) == 1);
  static_assert(TicksBetween(7, 7) == 0);

  TScriptedPeer peer;
  peer.ReadBytes(2).Send("ab").ReadBytes(2).Send("cd").ReadUntilClose();
  peer.Start();
  // The first pair crosses the wrap to zero. The second crosses the middle of the range, where a
  // signed value would change its sign: from 0x7FFFFFFF to 0x80000005 is 6.
  TScriptedClockEcho echo({0xFFFFFFF0u, 0x0000000Au, 0x7FFFFFFFu, 0x80000005u});
  echo.SetHost("127.0.0.1");
  echo.SetPort(peer.Port());
  echo.Connect();
  EXPECT_EQ(echo.Echo("ab"), "ab");
  EXPECT_EQ(echo.EchoTime(), 26u);
  EXPECT_EQ(echo.Echo("cd"), "cd");
  EXPECT_EQ(echo.EchoTime(), 6u);
  echo.Disconnect();
  ASSERT_TRUE(peer.WaitDone()) << peer.Failure();
}

} // namespace
