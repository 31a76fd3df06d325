/*
 * Checks a small line service that greets a client, reads one number and answers with seven times
 * its value. The arithmetic is tested first by itself, then the whole dialogue over a memory
 * transport, and last through a real TCP server on loopback. In each dialogue the greeting comes
 * first, and a request that is incomplete, too long or absent gets nothing after it before the
 * connection is closed.
 */
#include "vornlib/protocols/VrDBSim.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <string>

#include "tests/support/VrTestPeer.h"
#include "tests/support/VrTestTransport.h"
#include "vornlib/server/VrTCPServer.h"

using namespace vorn;
using namespace vorn::test;

namespace {

const std::string kGreetingLine = std::string(kDBSimGreeting) + "\r\n";

TEST(VrDBSimAnswer, TimesSevenWrappedToThirtyTwoBits) {
  struct Case {
    const char* Line;
    int32_t Answer;
  };
  // 306783379 times 7 is 2147483653, which less 2^32 gives -2147483643. The lowest 32-bit value
  // times 7 wraps back to itself; it is written as a subtraction because 2147483648 does not fit
  // an int. 99999999999 is outside 32 bits and counts as 0, like text.
  const Case cases[] = {
      {"6", 42},
      {"-6", -42},
      {"not a number", 0},
      {"", 0},
      {"306783379", -2147483643},
      {"-2147483648", -2147483647 - 1},
      {"99999999999", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Line);
    EXPECT_EQ(DBSimAnswer(DBSimRequestValue(c.Line)), c.Answer);
  }
}

// Every way the request can arrive gives the same dialogue; so do the ways it can fail.
TEST(VrDBSimSession, OverTheMemoryTransportAtEverySplit) {
  struct Case {
    const char* Name;
    std::string Request;
    std::string Expected;
  };
  const Case cases[] = {
      {"a number", "6\r\n", kGreetingLine + "42\r\n"},
      {"a bare LF ends the line too", "-7\n", kGreetingLine + "-49\r\n"},
      {"not a number", "x\r\n", kGreetingLine + "0\r\n"},
      {"closed before the line ended", "12", kGreetingLine},
      {"nothing asked", "", kGreetingLine},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    for (const TDelivery& d : EveryDelivery(c.Request.size())) {
      SCOPED_TRACE(Describe(d));
      // A new connection for each delivery, since serving a client ends with its transport closed.
      TMemoryConnection<> m;
      Deliver(*m.Transport, c.Request, d);
      ServeDBSimClient(*m.Connection, 0, 1000);
      EXPECT_EQ(m.Transport->Sent(), c.Expected);
      EXPECT_FALSE(m.Transport->Open());
    }
  }
}

TEST(VrDBSimSession, ALineLongerThanTheBoundIsNotAnswered) {
  TMemoryConnection<> m;
  // One digit over the bound, with a proper line end, so only the length can be the reason for the
  // missing answer.
  m.Transport->PeerSends(std::string(kDBSimMaxRequestLength + 1, '7') + "\r\n");
  ServeDBSimClient(*m.Connection, 0, 1000);
  EXPECT_EQ(m.Transport->Sent(), kGreetingLine);
  EXPECT_FALSE(m.Transport->Open());
}

TEST(VrDBSimSession, ServedByATCPServerOverLoopback) {
  TVrTCPServer server(nullptr);
  TVrSocketHandle* binding = server.Bindings().Add();
  binding->SetIP("127.0.0.1");
  binding->SetPort(0);
  server.OnExecute = [](TVrPeerThread* AThread) { ServeDBSimClient(*AThread->Connection(), 10, 100); };
  server.SetActive(true);
  // Read after activation, when port 0 has been replaced by the port the system chose.
  const int port = server.Bindings().Items(0)->Port();
  for (const auto& [send, expected] :
       {std::pair<std::string, std::string>{"6\r\n", kGreetingLine + "42\r\n"}, {"", kGreetingLine}}) {
    SCOPED_TRACE(send);
    const int fd = ConnectLoopback(port);
    ASSERT_GE(fd, 0);
    if (!send.empty()) {
      ASSERT_TRUE(WriteAll(fd, send));
    }
    // Silent: the request time-out closes the connection unanswered.
    EXPECT_EQ(ReadUntilClose(fd), expected);
    ::close(fd);
  }
  server.SetActive(false);
}

} // namespace
