/*
 * Runs a whois client against a scripted peer on the loopback address and compares both ends of
 * the exchange: the text WhoIs returns and the bytes the peer received. A test scripts the peer
 * first (ReadLine, Send, Close), starts it, then queries, and calls WaitDone before it reads what
 * the peer received. The fixture aims the client at its own peer; a test that needs another
 * exchange starts another peer and changes the client's port. Failing queries are checked by
 * exception type and message, and must leave the client disconnected.
 */
#include "vornlib/protocols/VrWhois.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/VrTestNetNamespace.h"
#include "tests/support/VrTestPeer.h"
#include "tests/support/VrTestProcess.h"
#include "vornlib/core/VrStack.h"

using namespace vorn;
using namespace vorn::test;

namespace {

// Has CRLF line ends and an empty line in the middle, so a client that stopped at the blank line
// or changed the line ends would fail the comparison.
const std::string kAnswer =
    "% Scripted whois for tests\r\nDomain Name: EXAMPLE.COM\r\nRegistrar: Vorn Test Registrar\r\n\r\n>>> end <<<\r\n";

class VrWhoisTest : public ::testing::Test {
protected:
  void SetUp() override {
    FWhois.SetHost("127.0.0.1");
    // The peer's port is already known here, before a test calls Start.
    FWhois.SetPort(FPeer.Port());
  }
  TScriptedPeer FPeer;
  // Declared after FPeer, so it is destroyed first, while the peer still exists.
  TVrWhois FWhois{nullptr};
};

TEST_F(VrWhoisTest, SendsOneLineAndReturnsTheWholeAnswer) {
  // Asks a fresh client, because SetUp has already changed the port of FWhois.
  EXPECT_EQ(TVrWhois(nullptr).Port(), 43);
  FPeer.ReadLine().Send(kAnswer).Close();
  FPeer.Start();
  EXPECT_EQ(FWhois.WhoIs("example.com"), kAnswer);
  ASSERT_TRUE(FPeer.WaitDone()) << FPeer.Failure();
  // Received keeps the line end that went over the wire; Lines, used below, gives the line without
  // it.
  EXPECT_EQ(FPeer.Received(), "example.com\r\n");
  EXPECT_FALSE(FWhois.IsConnected());

  // The client is ready for the next query at once.
  TScriptedPeer second;
  second.ReadLine().Send("second\n").Close();
  second.Start();
  FWhois.SetPort(second.Port());
  EXPECT_EQ(FWhois.WhoIs("vorn.test"), "second\n");
  ASSERT_TRUE(second.WaitDone()) << second.Failure();
  EXPECT_EQ(second.Lines(), std::vector<std::string>{"vorn.test"});
}

TEST_F(VrWhoisTest, AQueryWithALineBreakIsRefusedBeforeConnecting) {
  // The break stands in the middle, at the end and at the start, and a CR or LF alone is enough to
  // be refused.
  for (const char* query : {"example.com\r\nsecond", "example.com\n", "\rexample.com", "a\nb"}) {
    SCOPED_TRACE(query);
    try {
      FWhois.WhoIs(query);
      ADD_FAILURE() << "no exception";
    } catch (const EVrWhoisInvalidQuery& e) {
      EXPECT_EQ(e.Message(), "A whois query must not contain a line break.");
    }
    EXPECT_FALSE(FWhois.IsConnected());
  }
  // No connection was ever made: the peer still waits for its first, which a good query makes.
  FPeer.ReadLine().Send("ok\r\n").Close();
  FPeer.Start();
  EXPECT_EQ(FWhois.WhoIs("example.com"), "ok\r\n");
  ASSERT_TRUE(FPeer.WaitDone()) << FPeer.Failure();
  EXPECT_EQ(FPeer.Lines(), std::vector<std::string>{"example.com"});
}

TEST_F(VrWhoisTest, AnAnswerIsBoundedInSize) {
  struct Case {
    const char* Name;
    int Size;
    bool Fits;
  };
  const int limit = 100000;
  // The limit is inclusive: 100000 bytes are returned, 100001 raise.
  for (const Case& c : {Case{"just the limit", limit, true}, Case{"one byte more", limit + 1, false},
                        Case{"far more", 20 * limit, false}}) {
    SCOPED_TRACE(c.Name);
    TScriptedPeer peer;
    // A server that sends more than allowed is cut off: it may see its sends fail.
    peer.ReadLine().Send(std::string(static_cast<size_t>(c.Size), 'w')).Close();
    peer.Start();
    FWhois.SetPort(peer.Port());
    FWhois.SetMaxAnswerSize(limit);
    if (c.Fits) {
      EXPECT_EQ(FWhois.WhoIs("big.test").size(), static_cast<size_t>(c.Size));
    } else {
      try {
        FWhois.WhoIs("big.test");
        ADD_FAILURE() << "no exception";
      } catch (const EVrWhoisAnswerTooLong& e) {
        EXPECT_EQ(e.Message(), "The whois answer is longer than 100000 bytes.");
      }
    }
    EXPECT_FALSE(FWhois.IsConnected());
    // WaitDone stands first, so the peer is waited for in each case, but its result counts only
    // when the answer fits.
    EXPECT_TRUE(peer.WaitDone() || !c.Fits) << peer.Failure();
  }
}

TEST_F(VrWhoisTest, AnUnresolvableServerRaisesTheLookupsSocketError) {
  // The top-level name "invalid" is reserved, so no lookup can find this host.
  FWhois.SetHost("no-such-host.invalid");
  try {
    FWhois.WhoIs("example.com");
    ADD_FAILURE() << "no exception";
  } catch (const EVrSocketError& e) {
    EXPECT_EQ(e.LastError(), Vr_WSAHOST_NOT_FOUND);
    EXPECT_EQ(e.Message(), "Socket Error # 11001\r\n");
  }
  EXPECT_FALSE(FWhois.IsConnected());
}

// Debian's whois and ours ask the same scripted server: the same query line goes out and
// the same answer comes back (whois prints it with LF line ends).
TEST_F(VrWhoisTest, AsksAsDebiansWhoisDoes) {
  const std::string program = FindProgram("whois");
  if (program.empty()) {
    // Where peers are required a missing program is a failure; elsewhere the test is skipped.
    if (PeersRequired()) FAIL() << "whois is installed by scripts/install-deps.sh";
    GTEST_SKIP() << "whois is installed by scripts/install-deps.sh";
  }
  FPeer.ReadLine().Send(kAnswer).Close();
  FPeer.Start();
  int exitCode = -1;
  const std::string printed = RunForOutput(
      {program, "-h", "127.0.0.1", "-p", std::to_string(FPeer.Port()), "example.com"}, &exitCode);
  EXPECT_EQ(exitCode, 0);
  ASSERT_TRUE(FPeer.WaitDone()) << FPeer.Failure();
  const std::string theirQuery = FPeer.Received();

  TScriptedPeer ours;
  ours.ReadLine().Send(kAnswer).Close();
  ours.Start();
  FWhois.SetPort(ours.Port());
  std::string answer = FWhois.WhoIs("example.com");
  ASSERT_TRUE(ours.WaitDone()) << ours.Failure();
  EXPECT_EQ(ours.Received(), theirQuery);
  // Each pass erases the CR of the first CRLF left and keeps its LF, so "\r\n\r\n" ends as "\n\n".
  for (size_t at; (at = answer.find("\r\n")) != std::string::npos;) answer.erase(at, 1);
  EXPECT_EQ(answer, printed);
}

} // namespace
