// The resolver's one-call questions: Query (a single question with the header bits it is
// given) and the mail-exchanger lookup with its ordering, against the scripted UDP peer for
// the exact bytes and against nsd for real replies.

#include "vornlib/dns/VrDNSResolver.h"

#include <gtest/gtest.h>

#include <future>
#include <string>
#include <vector>

#include "tests/support/VrTestNsd.h"
#include "tests/support/VrTestProcess.h"
#include "tests/support/VrTestUdp.h"

namespace vorn {
namespace {

// "preference host" for each exchanger, for comparing whole lists at once.
std::vector<std::string> Listed(const std::vector<TVrMailExchanger>& AExchangers) {
  std::vector<std::string> lines;
  for (const TVrMailExchanger& e : AExchangers) lines.push_back(std::to_string(e.Preference) + " " + e.Host);
  return lines;
}

// Each row is one full exchange with a scripted server. The bytes sent are checked first, then
// that the reply's record reached Answers().
TEST(VrDNSQuery, TheQuestionGoesOutWithTheHeaderBitsAsked) {
  struct Case {
    const char* Name;
    uint16_t Type;
    uint16_t Class;
    bool RecursionDesired;
    // Both bytes may be NUL, so the comparison below gives the length 2 explicitly and does not
    // rely on a terminator.
    const char* Flags; // the header's second word
  };
  const Case cases[] = {
      {"www.vorn.test", qtA, 1, true, "\x01\x00"},
      {"vorn.test", qtMX, 1, false, "\x00\x00"},
      {"version.bind", qtTXT, 3, true, "\x01\x00"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    test::TTestUdpSocket server;
    TVrDNSResolver resolver(nullptr);
    resolver.SetHost("127.0.0.1");
    resolver.SetPort(server.Port());
    resolver.SetReceiveTimeout(3000);
    // Bits left over from an exchange before must not leak into the next question.
    resolver.DNSHeader().SetFlags(0xFFFF);
    // Query waits for its reply, so it needs a thread of its own. The future is declared after the
    // resolver and is therefore destroyed first. If an assertion below leaves the test early, its
    // destructor waits for Query to end while the resolver still exists.
    auto asked = std::async(std::launch::async, [&] {
      try {
        resolver.Query(c.Name, c.Type, c.Class, c.RecursionDesired);
      } catch (const EVrException&) {
        // No reply is sent: the time-out ends the exchange.
      }
    });
    std::string query;
    int clientPort = 0;
    ASSERT_TRUE(server.Receive(query, &clientPort));
    // The reply: the query echoed with QR (and RA) set and one A record.
    std::string reply = query;
    // Only QR is added, so RD comes back as it was sent: 0x01 becomes 0x81 and 0x00 becomes 0x80.
    reply[2] = static_cast<char>(query[2] | 0x80);
    reply[3] = static_cast<char>(0x80);
    // The low byte of the answer count, which the query left at zero.
    reply[7] = 1;
    // C0 0C points back to offset 12, the name in the question. Then follow type A, class 1, a TTL
    // of 60 seconds, the length 4 and the address 127.0.0.10. The explicit 16 is needed because
    // the literal contains NULs.
    reply += std::string("\xC0\x0C\x00\x01\x00\x01\x00\x00\x00\x3C\x00\x04\x7F\x00\x00\x0A", 16);
    server.SendTo(clientPort, reply);
    // Waits for the other thread, so the resolver is not read below while Query is still filling
    // it.
    asked.get();

    EXPECT_EQ(query.substr(2, 2), std::string(c.Flags, 2));
    EXPECT_EQ(query.substr(4, 8), std::string("\x00\x01\x00\x00\x00\x00\x00\x00", 8)); // one question
    // The question is the last thing in the packet, so its type and class are the final four
    // bytes. The MX row ends in 00 0F 00 01, the TXT row of class 3 in 00 10 00 03.
    const std::string tail = query.substr(query.size() - 4);
    EXPECT_EQ(tail, std::string({static_cast<char>(c.Type >> 8), static_cast<char>(c.Type & 0xFF),
                                 static_cast<char>(c.Class >> 8), static_cast<char>(c.Class & 0xFF)}));
    ASSERT_EQ(resolver.Answers().Count(), 1);
    EXPECT_EQ(resolver.Answers().Items(0)->RData().AddressText, "127.0.0.10");
  }
}

TEST(VrDNSQuery, SilenceRaisesTheTimeOutError) {
  // The socket is bound but does not answer. A closed port could be refused by the system at once,
  // and that would not test the wait.
  test::TTestUdpSocket silent;
  TVrDNSResolver resolver(nullptr);
  resolver.SetHost("127.0.0.1");
  resolver.SetPort(silent.Port());
  resolver.SetReceiveTimeout(200);
  try {
    resolver.Query("www.vorn.test", qtA);
    ADD_FAILURE() << "no exception";
  } catch (const EVrDnsResolverError& e) {
    EXPECT_EQ(e.Message(), "Received Packet is too small. Less than 4 bytes 28");
  }
  // The failed exchange must leave no records behind.
  EXPECT_EQ(resolver.Answers().Count(), 0);
}

// The list is built by hand from decoded fields, so the ordering is tested without a server or a
// packet. Hosts are compared without regard to case, and the entry with the lowest preference
// wins. In the mx1 row, sorting gives 10 MX1.Test, 20 mx2.test, 30 mx1.test. The last repeats the
// first and is dropped, and the spelling kept is that of the first.
TEST(VrMailExchangersOf, OrdersByPreferenceKeepsTiesAndTakesEachHostOnce) {
  struct Record {
    uint16_t Type;
    uint16_t Preference;
    const char* Host;
  };
  struct Case {
    const char* Name;
    std::vector<Record> Answers;
    std::vector<std::string> Expected;
  };
  const Case cases[] = {
      {"none", {}, {}},
      {"numbers, not text", {{qtMX, 100, "a"}, {qtMX, 20, "b"}, {qtMX, 5, "c"}}, {"5 c", "20 b", "100 a"}},
      {"ties in answer order", {{qtMX, 10, "b"}, {qtMX, 10, "a"}, {qtMX, 10, "c"}}, {"10 b", "10 a", "10 c"}},
      {"a host twice, at its first place",
       {{qtMX, 30, "mx1.test"}, {qtMX, 20, "mx2.test"}, {qtMX, 10, "MX1.Test"}},
       {"10 MX1.Test", "20 mx2.test"}},
      {"a host twice at the same preference", {{qtMX, 10, "a"}, {qtMX, 10, "b"}, {qtMX, 10, "a"}}, {"10 a", "10 b"}},
      {"other records left out",
       {{qtName, 0, "cname"}, {qtMX, 20, "b"}, {qtA, 0, ""}, {qtMX, 0, "a"}},
       {"0 a", "20 b"}},
      {"no MX among them", {{qtName, 0, "cname"}, {qtA, 0, ""}}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TVrDNSResourceList answers;
    for (const Record& r : c.Answers) {
      TVrDNSResourceItem* item = answers.Add();
      item->SetRRType(r.Type);
      item->SetRRClass(1);
      // Only an MX record gets its MX fields filled. The others carry their name in DomainName, so
      // a host that turned up from there would show as an extra line in the result.
      if (r.Type == qtMX) {
        item->RData().MX.Preference = r.Preference;
        item->RData().MX.Exchange = r.Host;
      } else {
        item->RData().DomainName = r.Host;
      }
    }
    EXPECT_EQ(Listed(MailExchangersOf(answers)), c.Expected);
  }
}

class VrDNSResolverCallsNsd : public ::testing::Test {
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

TEST_F(VrDNSResolverCallsNsd, QueryReturnsTheAnswerAndKeepsTheOtherSections) {
  // The result is the resolver's own answer list and not a copy, as the address check shows. It is
  // therefore read before the next Query.
  const TVrDNSResourceList& answers = FResolver.Query("www.vorn.test", qtA);
  EXPECT_EQ(&answers, &FResolver.Answers());
  EXPECT_EQ(answers.Count(), 2);
  for (int i = 0; i < answers.Count(); ++i) EXPECT_EQ(answers.Items(i)->RRType(), qtA);
  EXPECT_EQ(FResolver.DNSHeader().Flags() & 0x8100, 0x8100); // a reply, recursion desired echoed

  // No record of the type: the zone's SOA comes in the authority section.
  EXPECT_EQ(FResolver.Query("www.vorn.test", qtTXT).Count(), 0);
  ASSERT_EQ(FResolver.Authority().Count(), 1);
  EXPECT_EQ(FResolver.Authority().Items(0)->RRType(), qtSOA);

  // A name that does not exist is an error, unlike the existing name without a record of the type
  // above, which gives an empty list.
  EXPECT_THROW(FResolver.Query("nx.vorn.test", qtA), EVrDnsResolverError);
  EXPECT_EQ(FResolver.Query("www.vorn.test", qtA).Count(), 2); // usable again
}

TEST_F(VrDNSResolverCallsNsd, MailExchangersComeInTheOrderToTryThem) {
  struct Case {
    const char* Domain;
    std::vector<std::string> Expected;
  };
  const Case cases[] = {
      {"order.mail.test", {"5 127.0.0.5", "10 127.0.0.10", "20 127.0.0.20", "100 127.0.0.100"}},
      {"ties.mail.test", {"5 127.0.0.13", "10 127.0.0.12", "10 127.0.0.11"}},
      // The CNAME that leads there is no exchanger.
      {"alias.mail.test", {"5 127.0.0.13", "10 127.0.0.12", "10 127.0.0.11"}},
      {"nomx.mail.test", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Domain);
    // A domain that exists without MX records yields an empty list. The domain that does not
    // exist, tried below, raises an error instead, so a caller can tell the two apart.
    EXPECT_EQ(Listed(FResolver.ResolveMailExchangers(c.Domain)), c.Expected);
  }
  try {
    FResolver.ResolveMailExchangers("nx.mail.test");
    ADD_FAILURE() << "no exception";
  } catch (const EVrDnsResolverError& e) {
    EXPECT_EQ(e.Message(), "DNS Server Reports Query Name Error");
  }
}

} // namespace
} // namespace vorn
