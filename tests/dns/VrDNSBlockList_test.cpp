/*
 * Checks how a block list lookup forms its DNS name and what it reports for a listed address, an
 * unlisted one and a failing server. The fixture's test asks a name server shared through
 * TTestNsd; the last two tests put a plain UDP socket in its place, so that silence and a failing
 * second reply can be staged. A lookup asks for the A record first and then, where the list's
 * policy wants it, for the TXT record.
 */
#include "vornlib/dns/VrDNSBlockList.h"

#include <gtest/gtest.h>

#include <future>
#include <string>
#include <vector>

#include "tests/support/VrTestNsd.h"
#include "tests/support/VrTestProcess.h"
#include "tests/support/VrTestUdp.h"

namespace vorn {
namespace {

// A reversed address is cut into four parts at the dots, and missing parts stay empty: "1.2" gives
// "", "", "2", "1", hence the two leading dots. Text after a space does not reach the name.
TEST(VrDNSBlockListNames, TheAddressIsReversedOrTakenAsWritten) {
  struct Case {
    const char* Address;
    bool Reversed;
    const char* Name;
  };
  const Case cases[] = {
      {"127.0.0.2", true, "2.0.0.127.rbl.test"},
      {"10.1.2.3 some words", true, "3.2.1.10.rbl.test"},
      {"1.2", true, "..2.1.rbl.test"},
      {"", true, "....rbl.test"},
      {"127.0.0.2", false, "127.0.0.2.rbl.test"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Address);
    EXPECT_EQ(BlockListQueryName(c.Address, {"rbl.test", c.Reversed, true}), c.Name);
  }
  EXPECT_EQ(ReverseIPv4Octets("192.0.2.25"), "25.2.0.192");
}

class VrDNSBlockListNsd : public ::testing::Test {
protected:
  static test::TTestNsd& Server() { return test::TTestNsd::Shared(); }
  void SetUp() override {
    if (!Server().Ready()) {
      VR_MISSING_PEER(Server().Failure());
    }
    FResolver.SetHost("127.0.0.1");
    FResolver.SetPort(Server().Port());
  }
  TVrDNSResolver FResolver{nullptr};
};

// A TXT record's raw data: the length byte, then the text.
std::string Raw(const std::string& AText) { return static_cast<char>(AText.size()) + AText; }

TEST_F(VrDNSBlockListNsd, EachListIsAskedAsItsPolicySays) {
  struct Case {
    const char* Address;
    TVrBlockList List;
    int Addresses;
    std::vector<std::string> Texts;
    bool Failed;
  };
  const Case cases[] = {
      {"127.0.0.2", {"rbl.bl.test", true, true}, 1, {Raw("Blocked: see http://rbl.bl.test/127.0.0.2")}, false},
      {"127.0.0.3", {"dul.bl.test", true, true}, 1, {Raw("Dial-up: see http://dul.bl.test/127.0.0.3")}, false},
      {"127.0.0.2", {"rss.bl.test", false, true}, 1, {Raw("Relay: see http://rss.bl.test/127.0.0.2")}, false},
      {"127.0.0.2", {"orbs.bl.test", true, false}, 1, {}, false},
      // Listed, but no text: the TXT question finds nothing and is no failure.
      {"127.0.0.2", {"orbs.bl.test", true, true}, 1, {}, false},
      // Not listed: the name error.
      {"127.0.0.3", {"rbl.bl.test", true, true}, 0, {}, true},
      // The rss list wants the address as written, so the reversed name is not there.
      {"127.0.0.2", {"rss.bl.test", true, true}, 0, {}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(BlockListQueryName(c.Address, c.List));
    const TVrBlockListAnswer answer = CheckBlockList(FResolver, c.Address, c.List);
    EXPECT_EQ(answer.Addresses, c.Addresses);
    EXPECT_EQ(answer.Listed(), c.Addresses > 0);
    EXPECT_EQ(answer.Texts, c.Texts);
    // An unlisted address sets Failed too, through the name error, so Failed alone does not mean
    // that the server was in trouble.
    EXPECT_EQ(answer.Failed, c.Failed);
    EXPECT_EQ(answer.Failure, c.Failed ? "DNS Server Reports Query Name Error" : "");
  }
}

TEST(VrDNSBlockList, AServerThatDoesNotAnswerIsAFailureNotAnException) {
  test::TTestUdpSocket silent;
  TVrDNSResolver resolver(nullptr);
  resolver.SetHost("127.0.0.1");
  resolver.SetPort(silent.Port());
  resolver.SetReceiveTimeout(200);
  const TVrBlockListAnswer answer = CheckBlockList(resolver, "127.0.0.2", {"rbl.bl.test", true, true});
  EXPECT_TRUE(answer.Failed);
  EXPECT_FALSE(answer.Listed());
  // The wait ends with no bytes, and this is the text for a reply of fewer than four.
  EXPECT_EQ(answer.Failure, "Received Packet is too small. Less than 4 bytes 28");
  // Only the A question went out: the first failure ends the check.
  std::string query;
  EXPECT_TRUE(silent.Receive(query, nullptr, 1000));
  EXPECT_FALSE(silent.Receive(query, nullptr, 0));
}

TEST(VrDNSBlockList, AFailingTextQuestionKeepsTheAddressFoundBeforeIt) {
  test::TTestUdpSocket server;
  TVrDNSResolver resolver(nullptr);
  resolver.SetHost("127.0.0.1");
  resolver.SetPort(server.Port());
  resolver.SetReceiveTimeout(3000);
  // The check blocks until it is answered, so it runs on its own thread while this one plays the
  // server. If an ASSERT returns early, the future's destructor waits for that thread before the
  // resolver and the socket are destroyed.
  auto checked = std::async(std::launch::async, [&] {
    return CheckBlockList(resolver, "127.0.0.2", {"rbl.bl.test", true, true});
  });
  std::string query;
  int clientPort = 0;
  // The A question: one record.
  ASSERT_TRUE(server.Receive(query, &clientPort));
  // The copy keeps the identifier and the question; the flags become 0x8180, a reply without
  // error, and the answer count 1.
  std::string reply = query;
  reply[2] = static_cast<char>(0x81);
  reply[3] = static_cast<char>(0x80);
  reply[7] = 1;
  // The owner is a pointer to offset 12, the question's name. The explicit 16 keeps the zero bytes
  // of the literal.
  reply += std::string("\xC0\x0C\x00\x01\x00\x01\x00\x00\x00\x3C\x00\x04\x7F\x00\x00\x02", 16);
  server.SendTo(clientPort, reply);
  // The TXT question: a server failure.
  ASSERT_TRUE(server.Receive(query, &clientPort));
  EXPECT_EQ(query.substr(query.size() - 4), std::string("\x00\x10\x00\x01", 4));
  reply = query;
  reply[2] = static_cast<char>(0x81);
  reply[3] = static_cast<char>(0x82);
  server.SendTo(clientPort, reply);
  const TVrBlockListAnswer answer = checked.get();
  EXPECT_EQ(answer.Addresses, 1);
  EXPECT_TRUE(answer.Listed());
  EXPECT_TRUE(answer.Texts.empty());
  // Listed and failed hold together here: the later failure does not undo the address.
  EXPECT_TRUE(answer.Failed);
  EXPECT_EQ(answer.Failure, "DNS Server Reports Query Server Error");
}

} // namespace
} // namespace vorn
