// The resolver against real servers on 127.0.0.1: nsd for every record type, each reply
// checked field by field against dig's reading of the same query, and a raw UDP socket for
// the replies a real server does not send (late, foreign, forged).

#include "vornlib/dns/VrDNSResolver.h"

#include <arpa/inet.h>
#include <poll.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <future>
#include <string>
#include <thread>

#include "tests/support/VrTestNsd.h"
#include "tests/support/VrTestPeer.h"
#include "tests/support/VrTestUdp.h"

namespace vorn {
namespace {

// dig's presentation of a record's data, built from the decoded fields.
std::string Presentation(const TVrDNSResourceItem& AItem) {
  const TRdata& d = AItem.RData();
  switch (AItem.RRType()) {
  case qtA:
    return d.AddressText;
  // These types hold a single domain name. The decoded names carry no final dot, while dig prints
  // names in their absolute form, so the dot is added here and for the other names below.
  case qtNS:
  case qtName:
  case qtMB:
  case qtMG:
  case qtMR:
  case qtPTR:
    return d.DomainName + ".";
  case qtSOA:
    return d.SOA.MName + ". " + d.SOA.RName + ". " + std::to_string(d.SOA.Serial) + " " +
           std::to_string(d.SOA.Refresh) + " " + std::to_string(d.SOA.Retry) + " " + std::to_string(d.SOA.Expire) +
           " " + std::to_string(d.SOA.Minimum);
  case qtMX:
    return std::to_string(d.MX.Preference) + " " + d.MX.Exchange + ".";
  case qtHINFO:
    return "\"" + d.HInfo.CPU + "\" \"" + d.HInfo.OS + "\"";
  case qtMINFO:
    return d.MInfo.RMailBox + ". " + d.MInfo.EMailBox + ".";
  case qtWKS: {
    char address[INET_ADDRSTRLEN];
    // The decoded address is a number in host byte order, and inet_ntop expects network order.
    uint32_t net = htonl(d.WKS.Address);
    inet_ntop(AF_INET, &net, address, sizeof address);
    std::string text = std::string(address) + " " + std::to_string(d.WKS.Protocol);
    // Only the first eight bytes of the bitmap are read, so a service on port 64 or above would
    // not be printed.
    for (int port = 0; port < 64; ++port) {
      // The highest bit of each byte is the lowest port. Port 25 is byte 3 with the mask 0x80 >>
      // 1, which is 0x40.
      if (d.WKS.Bitmap[port / 8] & (0x80 >> (port % 8))) {
        text += " " + std::to_string(port);
      }
    }
    return text;
  }
  case qtTXT: {
    std::string text;
    const std::string& raw = AItem.RawData();
    // The data is a row of strings, each behind a length byte. For 03 'abc' 02 'de' the loop takes
    // three characters from offset 1, moves to offset 4, takes two from offset 5 and ends at 7,
    // giving "abc" "de". A length that runs past the end is cut by substr, and the loop then
    // stops.
    for (size_t i = 0; i < raw.size();) {
      // Without the cast, a length above 127 would be negative where char is signed.
      size_t n = static_cast<unsigned char>(raw[i]);
      text += (text.empty() ? "\"" : " \"") + raw.substr(i + 1, n) + "\"";
      i += n + 1;
    }
    return text;
  }
  case qtNull: {
    std::string text = "\\# " + std::to_string(AItem.RawData().size()) + " ";
    // Read as unsigned char, because a negative char would be widened and print as eight hex
    // digits instead of two.
    for (unsigned char c : AItem.RawData()) {
      // Two hex digits and the terminating NUL.
      char hex[3];
      std::snprintf(hex, sizeof hex, "%02X", c);
      text += hex;
    }
    return text;
  }
  case qtAAAA:
    return d.AddressText;
  case qtSRV:
    return std::to_string(d.SRV.Priority) + " " + std::to_string(d.SRV.Weight) + " " + std::to_string(d.SRV.Port) +
           " " + d.SRV.Target + ".";
  default: {
    // dig's form of data it knows no layout for (RFC 3597).
    std::string text = "\\# " + std::to_string(AItem.RawData().size()) + " ";
    for (unsigned char c : AItem.RawData()) {
      char hex[3];
      std::snprintf(hex, sizeof hex, "%02X", c);
      text += hex;
    }
    return text;
  }
  }
}

std::string TypeMnemonic(uint16_t AType) {
  // The library has its own name for this type, so dig's name is given here.
  if (AType == qtName) return "CNAME";
  const std::string name = RecordTypeName(AType);
  // For a type without a name RecordTypeName returns the number as text, which is how such a type
  // is recognised. 65280 becomes TYPE65280, as dig writes it.
  return name == std::to_string(AType) ? "TYPE" + name : name;
}

// The reply as TTestNsd::Dig reports it: status and flags, then one line per record.
std::string AsDigSees(const TVrDNSResolver& AResolver) {
  // The position in the table is the RCODE, so the order must not change. Codes from 6 on have no
  // entry and are caught by the test below before the table is read.
  static const char* const statuses[] = {"NOERROR", "FORMERR", "SERVFAIL", "NXDOMAIN", "NOTIMP", "REFUSED"};
  uint16_t flags = AResolver.DNSHeader().Flags();
  std::string text = AResolver.DNSHeader().RCode() < 6 ? statuses[AResolver.DNSHeader().RCode()] : "?";
  // The flags are appended in this order, and the result is compared as one string, so the order
  // has to be the one in dig's output.
  const std::pair<uint16_t, const char*> bits[] = {{0x8000, "qr"}, {0x0400, "aa"}, {0x0200, "tc"}, {0x0100, "rd"},
                                                   {0x0080, "ra"}, {0x0020, "ad"}, {0x0010, "cd"}};
  for (const auto& [bit, name] : bits) {
    if (flags & bit) {
      text += std::string(" ") + name;
    }
  }
  text += "\n";
  // The edns line stands between the status line and the records. It is taken from ReplyEdns(),
  // and the OPT record itself is skipped in the loop below.
  if (AResolver.ReplyEdns().Present) {
    text += "edns\tudp " + std::to_string(AResolver.ReplyEdns().UDPSize) + "\n";
  }
  const std::pair<const TVrDNSResourceList*, const char*> sections[] = {
      {&AResolver.Answers(), "answer"}, {&AResolver.Authority(), "authority"}, {&AResolver.Additional(), "additional"}};
  for (const auto& [list, name] : sections) {
    for (int i = 0; i < list->Count(); ++i) {
      const TVrDNSResourceItem& r = *list->Items(i);
      if (r.RRType() == qtOPT) continue; // dig shows it apart, as the edns line
      text += std::string(name) + "\t" + r.RRName() + ".\t" + std::to_string(r.TTL()) + "\t" +
              QueryClassName(r.RRClass()) + "\t" + TypeMnemonic(r.RRType()) + "\t" + Presentation(r) + "\n";
    }
  }
  return text;
}

class VrDNSResolverNsd : public ::testing::Test {
protected:
  static test::TTestNsd& Server() { return test::TTestNsd::Shared(); }
  void SetUp() override {
    if (!Server().Ready()) {
      VR_MISSING_PEER(Server().Failure());
    }
    FResolver.SetHost("127.0.0.1");
    FResolver.SetPort(Server().Port());
  }

  // Builds the question by hand and runs ResolveDNS, which throws on an error reply. ResetQuery
  // must come first: the previous reply left its own question in the list, and Add would put a
  // second one behind it.
  void Ask(const std::string& AName, uint16_t AType) {
    FResolver.ResetQuery();
    FResolver.DNSHeader().SetRD(true);
    TQuestionItem* q = FResolver.Questions().Add();
    q->SetQName(AName);
    q->SetQType(AType);
    q->SetQClass(1);
    FResolver.ResolveDNS();
  }

  TVrDNSResolver FResolver{nullptr};
};

// Each question is put to the same server twice, by dig and by the resolver, and the two readings
// are compared as whole texts. A wrong field, flag, TTL or section shows up as a difference.
TEST_F(VrDNSResolverNsd, EveryRecordTypeAgreesWithDig) {
  struct Case {
    const char* Name;
    uint16_t Type;
    const char* DigName; // what dig is asked for the same question
    const char* DigType;
  };
  const Case cases[] = {
      {"vorn.test", qtSOA, "vorn.test", "SOA"},
      {"vorn.test", qtNS, "vorn.test", "NS"},
      {"vorn.test", qtMX, "vorn.test", "MX"},
      {"www.vorn.test", qtA, "www.vorn.test", "A"},
      {"alias.vorn.test", qtA, "alias.vorn.test", "A"},
      {"alias.vorn.test", qtName, "alias.vorn.test", "CNAME"},
      {"mbox.vorn.test", qtMB, "mbox.vorn.test", "MB"},
      {"mgrp.vorn.test", qtMG, "mgrp.vorn.test", "MG"},
      {"mren.vorn.test", qtMR, "mren.vorn.test", "MR"},
      {"null.vorn.test", qtNull, "null.vorn.test", "NULL"},
      {"wks.vorn.test", qtWKS, "wks.vorn.test", "WKS"},
      {"127.0.0.10", qtPTR, "10.0.0.127.in-addr.arpa", "PTR"},
      {"host.vorn.test", qtHINFO, "host.vorn.test", "HINFO"},
      {"list.vorn.test", qtMINFO, "list.vorn.test", "MINFO"},
      {"txt.vorn.test", qtTXT, "txt.vorn.test", "TXT"},
      {"vorn.test", qtStar, "vorn.test", "ANY"},
      {"vorn.test", qtMAILB, "vorn.test", "MAILB"},
      {"www.vorn.test", qtTXT, "www.vorn.test", "TXT"}, // no record of the type: SOA in authority
      {"2.0.0.127.rbl.bl.test", qtTXT, "2.0.0.127.rbl.bl.test", "TXT"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.Name) + " " + QueryTypeName(c.Type));
    // Asked before the resolver, so that dig's view can be printed even if the resolver throws.
    std::string dig = Server().Dig(c.DigName, c.DigType);
    try {
      Ask(c.Name, c.Type);
    } catch (const EVrException& e) {
      ADD_FAILURE() << e.Message() << "\ndig says:\n" << dig;
      // After an exception there is no reply to compare, so the remaining checks of this row would
      // only add noise.
      continue;
    }
    EXPECT_EQ(AsDigSees(FResolver), dig);
    // The reply's question section replaces the one sent.
    ASSERT_EQ(FResolver.Questions().Count(), 1);
    EXPECT_EQ(FResolver.Questions().Items(0)->QName() + ".", std::string(c.DigName) + ".");
    EXPECT_EQ(FResolver.Questions().Items(0)->QType(), c.Type);
    // Guards against a match between two empty replies, which would prove nothing about the
    // decoding.
    EXPECT_GT(FResolver.Answers().Count() + FResolver.Authority().Count(), 0);
  }
}

TEST_F(VrDNSResolverNsd, ErrorRepliesRaiseTheirTexts) {
  struct Case {
    const char* Name;
    uint16_t Type;
    const char* Message;
    // Null where the row is not compared with dig.
    const char* DigStatus;
  };
  const Case cases[] = {
      {"nx.vorn.test", qtA, "DNS Server Reports Query Name Error", "NXDOMAIN"},
      {"vorn.test", qtAXFR, "DNS Server Reports Query Not Implemented Error", nullptr},   // no transfers over UDP
      {"vorn.test", qtMD, "Received Packet is too small. Less than 4 bytes 28", nullptr}, // never sent
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    try {
      Ask(c.Name, c.Type);
      ADD_FAILURE() << "no exception";
    } catch (const EVrDnsResolverError& e) {
      EXPECT_EQ(e.Message(), c.Message);
    }
    if (c.DigStatus != nullptr) {
      // Eight characters are exactly the length of NXDOMAIN. A shorter status in this table would
      // not match, because the cut would include what follows it on the line.
      EXPECT_EQ(Server().Dig(c.Name, QueryTypeName(c.Type)).substr(0, 8), c.DigStatus);
    }
  }
  // The resolver is usable again after an error.
  Ask("www.vorn.test", qtA);
  EXPECT_EQ(FResolver.Answers().Count(), 2);
}

TEST_F(VrDNSResolverNsd, ResolveDomainReportsTheAnswersOfEachType) {
  TVrQueryRecords types;
  // The set says which types ResolveDomain asks for. It is extended with TXT further down and not
  // replaced, so the second call asks for both A and TXT.
  types.set(qtA);
  FResolver.SetQueryRecords(types);
  FResolver.ResolveDomain("2.0.0.127.dul.bl.test");
  ASSERT_EQ(FResolver.DomainAnswers().Count(), 1);
  EXPECT_EQ(FResolver.Answers().Items(0)->RData().AddressText, "127.0.0.2");

  types.set(qtTXT);
  FResolver.SetQueryRecords(types);
  FResolver.ResolveDomain("2.0.0.127.dul.bl.test");
  ASSERT_EQ(FResolver.DomainAnswers().Count(), 2);
  // Answers() now holds the records of both questions together, the A record before the TXT
  // record.
  ASSERT_EQ(FResolver.Answers().Count(), 2);
  EXPECT_EQ(FResolver.Answers().Items(0)->RRType(), qtA);
  EXPECT_EQ(FResolver.Answers().Items(1)->RRType(), qtTXT);
  const std::string bounce = "Dial-up: see http://dul.bl.test/127.0.0.2";
  // The raw data of a TXT record still has its length byte in front, here 41 for the 41 characters
  // of the text.
  EXPECT_EQ(FResolver.Answers().Items(1)->RawData(), static_cast<char>(bounce.size()) + bounce);

  try {
    FResolver.ResolveDomain("2.0.0.127.orbs.bl.test"); // A exists, TXT does not: no error, one record
    EXPECT_EQ(FResolver.DomainAnswers().Count(), 1);
    FResolver.ResolveDomain("9.9.9.9.rbl.bl.test");
    ADD_FAILURE() << "no exception for a name that is not listed";
  } catch (const EVrDnsResolverError& e) {
    EXPECT_EQ(e.Message(), "DNS Server Reports Query Name Error");
  }
  // With no type selected there is nothing to ask, and ResolveDomain reports that as an error even
  // for a domain that exists.
  FResolver.SetQueryRecords({});
  EXPECT_THROW(FResolver.ResolveDomain("vorn.test"), EVrDnsResolverError);
}

// A server asked over IPv6, with or without brackets: the same answers as over IPv4, a
// truncated one asked again over TCP to the same address.
TEST_F(VrDNSResolverNsd, AServerIsAskedOverIPv6) {
  for (const char* host : {"::1", "[::1]", "0:0:0:0:0:0:0:1"}) {
    SCOPED_TRACE(host);
    FResolver.SetHost(host);
    Ask("dual.vorn.test", qtA);
    ASSERT_EQ(FResolver.Answers().Count(), 1);
    EXPECT_EQ(FResolver.Answers().Items(0)->RData().AddressText, "127.0.0.12");
    EXPECT_FALSE(FResolver.ReplyOverTCP());
    // Sixty A records do not fit into a plain UDP reply, so this question forces the second try
    // over TCP and shows that it also reaches the IPv6 address.
    Ask("many.vorn.test", qtA);
    EXPECT_EQ(FResolver.Answers().Count(), 60);
    EXPECT_TRUE(FResolver.ReplyOverTCP());
  }
}

TEST_F(VrDNSResolverNsd, NewerTypesAndTruncatedRepliesAgreeWithDigWithAndWithoutEdns) {
  struct Case {
    const char* Name;
    uint16_t Type;
    const char* DigType;
    int Answers;
    // Without EDNS a UDP reply is limited to 512 bytes. The 60 answers of many.vorn.test take 16
    // bytes each with compressed names, 960 in all, and with 12 for the header and 20 for the
    // question that makes 992. This is too much for 512 but fits into 1232.
    bool TruncatedWithoutEdns; // so asked again over TCP
  };
  const Case cases[] = {
      {"v6.vorn.test", qtAAAA, "AAAA", 2, false},
      {"dual.vorn.test", qtAAAA, "AAAA", 1, false},
      {"dual.vorn.test", qtA, "A", 1, false},
      {"www.vorn.test", qtAAAA, "AAAA", 0, false}, // no such record: the SOA in authority
      {"_smtp._tcp.vorn.test", qtSRV, "SRV", 3, false},
      {"_none._tcp.vorn.test", qtSRV, "SRV", 1, false},
      {"unknown.vorn.test", 65280, "TYPE65280", 1, false},
      {"many.vorn.test", qtA, "A", 60, true},
  };
  // The number is handed to dig as well, so both sides ask under the same conditions. Zero means
  // no EDNS.
  for (int edns : {0, 1232}) {
    FResolver.SetUseEDNS(edns > 0);
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.Name) + " " + c.DigType + (edns > 0 ? " with EDNS" : " without EDNS"));
      std::string dig = Server().Dig(c.Name, c.DigType, edns);
      try {
        Ask(c.Name, c.Type);
      } catch (const EVrException& e) {
        ADD_FAILURE() << e.Message() << "\ndig says:\n" << dig;
        continue;
      }
      EXPECT_EQ(AsDigSees(FResolver), dig);
      EXPECT_EQ(FResolver.Answers().Count(), c.Answers);
      // TCP is expected only for the large reply and only in the round without EDNS. In the other
      // round the same 60 records must arrive over UDP.
      EXPECT_EQ(FResolver.ReplyOverTCP(), c.TruncatedWithoutEdns && edns == 0);
      EXPECT_EQ(FResolver.ReplyEdns().Present, edns > 0);
      EXPECT_EQ(FResolver.DNSHeader().Flags() & 0x0200, 0) << "the reply taken is the whole one";
      for (int i = 0; i < FResolver.Answers().Count(); ++i) {
        // The OPT record describes the exchange and is no answer, so it must not appear among the
        // records asked for.
        EXPECT_NE(FResolver.Answers().Items(i)->RRType(), qtOPT);
      }
    }
  }
  // The query as sent: the name asked for the AAAA type, and the OPT record after it.
  FResolver.SetUseEDNS(true);
  Ask("v6.vorn.test", qtAAAA);
  const std::string& query = FResolver.QueryPacket();
  // The first 18 bytes are the name v6.vorn.test, type 28 (AAAA) and class 1. The other 11 are the
  // OPT record: an empty name, type 41, the UDP size 0x04D0, which is 1232, four zero bytes and an
  // empty data part. The length 29 is given because the literal is full of NULs.
  EXPECT_NE(query.find(std::string("\x02v6\x04vorn\x04test\x00\x00\x1C\x00\x01"
                                   "\x00\x00\x29\x04\xD0\x00\x00\x00\x00\x00\x00",
                                   29)),
            std::string::npos);
  int opts = 0;
  // Each comparison adds 1 or 0, so the sum is the number of OPT records.
  for (int i = 0; i < FResolver.Additional().Count(); ++i) opts += FResolver.Additional().Items(i)->RRType() == qtOPT;
  EXPECT_EQ(opts, 1); // the server's, kept where it came
  EXPECT_EQ(FResolver.ReplyEdns().UDPSize, 1232);
}

// A reply to AQuery (its identifier and question echoed) with one A record.
std::string ReplyTo(const std::string& AQuery, const char* AAddress) {
  // The answer is appended directly behind the copy of the query, so the query must end with its
  // question. An OPT record there would come to lie in front of the answer.
  std::string reply = AQuery;
  reply[2] = static_cast<char>(0x81);
  reply[3] = static_cast<char>(0x80);
  reply[7] = 1; // one answer
  // The record's name is a pointer to offset 12, the name in the question. Type A, class 1, a TTL
  // of 60 and the length 4 follow, and the address is added below.
  reply += std::string("\xC0\x0C\x00\x01\x00\x01\x00\x00\x00\x3C\x00\x04", 12);
  in_addr a{};
  inet_pton(AF_INET, AAddress, &a);
  // inet_pton has already stored the address in network order, so its four bytes go into the
  // packet unchanged.
  reply.append(reinterpret_cast<const char*>(&a), 4);
  return reply;
}

class VrDNSResolverRaw : public ::testing::Test {
protected:
  void SetUp() override {
    FResolver.SetHost("127.0.0.1");
    FResolver.SetPort(FServer.Port());
    FResolver.SetReceiveTimeout(3000);
    AskForWww();
  }
  // The question of every exchange here; a reply (or a failed one) replaces the question list.
  void AskForWww() {
    FResolver.ResetQuery();
    FResolver.DNSHeader().SetRD(true);
    TQuestionItem* q = FResolver.Questions().Add();
    q->SetQName("www.vorn.test");
    q->SetQType(qtA);
    q->SetQClass(1);
  }
  // Runs ResolveDNS on another thread while APlay acts as the server; returns its error.
  std::string Exchange(const std::function<void(const std::string& AQuery, int AClientPort)>& APlay) {
    // ResolveDNS blocks, so it runs on another thread while this one receives the query and lets
    // APlay answer. An exception is turned into its text, and an empty string means success.
    auto result = std::async(std::launch::async, [this]() -> std::string {
      try {
        FResolver.ResolveDNS();
        return "";
      } catch (const EVrException& e) {
        return e.Message();
      }
    });
    std::string query;
    int clientPort = 0;
    if (FServer.Receive(query, &clientPort)) {
      APlay(query, clientPort);
    } else {
      ADD_FAILURE() << "no query arrived";
    }
    // Waits for ResolveDNS to end, even if no query arrived. The tests may read and change
    // FResolver after this without meeting the other thread.
    return result.get();
  }

  test::TTestUdpSocket FServer;
  TVrDNSResolver FResolver{nullptr};
};

TEST_F(VrDNSResolverRaw, RepliesFromAnyoneButTheServerAreDropped) {
  // A second socket on the same address but with another port. Its replies copy the query's
  // identifier and question, so the source port is all that gives them away.
  test::TTestUdpSocket forger;
  std::string error = Exchange([&](const std::string& AQuery, int AClientPort) {
    // A forged reply with the right identifier from another port arrives first.
    forger.SendTo(AClientPort, ReplyTo(AQuery, "6.6.6.6"));
    FServer.SendTo(AClientPort, ReplyTo(AQuery, "127.0.0.10"));
  });
  EXPECT_EQ(error, "");
  ASSERT_EQ(FResolver.Answers().Count(), 1);
  EXPECT_EQ(FResolver.Answers().Items(0)->RData().AddressText, "127.0.0.10");

  // Only forged replies: the wait runs into the time-out.
  FResolver.SetReceiveTimeout(300);
  error = Exchange([&](const std::string& AQuery, int AClientPort) {
    for (int i = 0; i < 3; ++i) {
      forger.SendTo(AClientPort, ReplyTo(AQuery, "6.6.6.6"));
    }
  });
  // A dropped datagram must not count as a reply, so the error is the same as for a silent server.
  EXPECT_EQ(error, "Received Packet is too small. Less than 4 bytes 28");
  EXPECT_EQ(FResolver.Answers().Count(), 0);
}

TEST_F(VrDNSResolverRaw, TheServerIsKnownByItsAddressNotByHowItIsWritten) {
  FResolver.SetHost("127.000.000.001");
  std::string error = Exchange(
      [&](const std::string& AQuery, int AClientPort) { FServer.SendTo(AClientPort, ReplyTo(AQuery, "127.0.0.10")); });
  EXPECT_EQ(error, "");
  ASSERT_EQ(FResolver.Answers().Count(), 1);
  EXPECT_EQ(FResolver.Answers().Items(0)->RData().AddressText, "127.0.0.10");
}

TEST_F(VrDNSResolverRaw, DatagramsThatDoNotAnswerTheQueryAreDroppedAndTheRealReplyTaken) {
  // Each from the server's own address, before the real reply.
  const std::function<std::string(std::string)> forgeries[] = {
      [](std::string AReply) { // an older query's identifier
        // The XOR changes four bits of the first byte, so the identifier differs from the query's
        // whatever value was drawn.
        AReply[0] = static_cast<char>(AReply[0] ^ 0x55);
        return AReply;
      },
      [](std::string AReply) { // QR clear: a query, not a response
        AReply[2] = static_cast<char>(AReply[2] & 0x7F);
        return AReply;
      },
      [](std::string AReply) { // another opcode
        // The opcode lies in the bits 0x78 of this byte. 0x81 becomes 0x91, which is opcode 2
        // instead of 0, with QR still set.
        AReply[2] = static_cast<char>(AReply[2] | 0x10);
        return AReply;
      },
      [](std::string AReply) { // the answer to another question: evil.example
        // The literal is split because e is a hex digit: written together, \x04e would be read as
        // one character. The 18 bytes are the name, type A and class 1.
        const std::string question(
            "\x04"
            "evil\x07"
            "example\x00\x00\x01\x00\x01",
            18);
        const size_t asked = AReply.find('\0', 12) + 5 - 12;
        return AReply.replace(12, asked, question);
      },
      [](std::string) { return std::string(); },
      [](std::string AReply) { return AReply.substr(0, 3); },
  };
  std::string error = Exchange([&](const std::string& AQuery, int AClientPort) {
    for (const auto& forge : forgeries) {
      FServer.SendTo(AClientPort, forge(ReplyTo(AQuery, "6.6.6.6")));
    }
    FServer.SendTo(AClientPort, ReplyTo(AQuery, "127.0.0.10"));
  });
  EXPECT_EQ(error, "");
  ASSERT_EQ(FResolver.Answers().Count(), 1);
  EXPECT_EQ(FResolver.Answers().Items(0)->RData().AddressText, "127.0.0.10");
  // The question list is filled from the reply that was taken, so it also shows that the one for
  // evil.example was not.
  ASSERT_EQ(FResolver.Questions().Count(), 1);
  EXPECT_EQ(FResolver.Questions().Items(0)->QName(), "www.vorn.test");
}

TEST_F(VrDNSResolverRaw, AReplyThatCameAfterItsTimeOutDoesNotSpoilTheNextExchange) {
  FResolver.SetReceiveTimeout(300);
  std::string first;
  int clientPort = 0;
  // Keeps the query and the port but sends nothing, so that the first exchange times out and can
  // be answered later.
  std::string error = Exchange([&](const std::string& AQuery, int AClientPort) {
    first = AQuery;
    clientPort = AClientPort;
  });
  ASSERT_EQ(error, "Received Packet is too small. Less than 4 bytes 28");
  // The answer to the first query arrives late and waits on the resolver's socket.
  FServer.SendTo(clientPort, ReplyTo(first, "6.6.6.6"));
  // Waits until the late reply is really queued on the resolver's socket. Otherwise the next
  // exchange might start before it arrived, and the test would pass without testing anything.
  pollfd queued{FResolver.Binding().Handle(), POLLIN, 0};
  ASSERT_EQ(poll(&queued, 1, test::kPeerTimeoutMs), 1);

  FResolver.SetReceiveTimeout(3000);
  // The failed exchange has replaced the question list, so the question is set up again.
  AskForWww();
  error = Exchange(
      [&](const std::string& AQuery, int AClientPort) { FServer.SendTo(AClientPort, ReplyTo(AQuery, "127.0.0.10")); });
  EXPECT_EQ(error, "");
  ASSERT_EQ(FResolver.Answers().Count(), 1);
  EXPECT_EQ(FResolver.Answers().Items(0)->RData().AddressText, "127.0.0.10");
}

TEST_F(VrDNSResolverRaw, SilenceEndsWithTheTimeOutError) {
  FResolver.SetReceiveTimeout(300);
  auto start = std::chrono::steady_clock::now();
  std::string error = Exchange([](const std::string&, int) {});
  EXPECT_EQ(error, "Received Packet is too small. Less than 4 bytes 28");
  // Only a loose upper bound: the wait is 300 ms, and the margin leaves room for a busy machine.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  // No datagram was accepted, so no packet from an earlier exchange may be offered as the answer.
  EXPECT_TRUE(FResolver.AnswerPacket().empty());
}

TEST_F(VrDNSResolverRaw, EveryExchangeUsesAFreshIdentifierAndAFreshPort) {
  // Three exchanges: two random identifiers (or ports) may meet by chance, three hardly.
  std::string queries[3];
  int ports[3] = {0, 0, 0};
  for (int i = 0; i < 3; ++i) {
    std::string error = Exchange([&](const std::string& AQuery, int AClientPort) {
      queries[i] = AQuery;
      ports[i] = AClientPort;
      FServer.SendTo(AClientPort, ReplyTo(AQuery, "127.0.0.10"));
    });
    ASSERT_EQ(error, "");
    AskForWww();
  }
  // The identifier is the first two bytes of the packet. The check fails only if all three are
  // equal, so one chance match between two of them does no harm.
  EXPECT_FALSE(queries[0].substr(0, 2) == queries[1].substr(0, 2) &&
               queries[1].substr(0, 2) == queries[2].substr(0, 2));
  for (int i : {1, 2}) {
    // Behind the identifier the same question must give the same bytes, so nothing from the
    // previous reply gets into the next query.
    EXPECT_EQ(queries[0].substr(2), queries[i].substr(2));
  }
  // A new socket each time, with a port the system draws: three alike would be a fixed one.
  EXPECT_FALSE(ports[0] == ports[1] && ports[1] == ports[2]);
  // AskForWww has run once more since the last exchange, so this also shows that ResetQuery leaves
  // the packet last sent readable.
  EXPECT_EQ(FResolver.QueryPacket(), queries[2]);
  EXPECT_EQ(FResolver.QueryLength(), static_cast<int>(queries[2].size()));
}

} // namespace
} // namespace vorn
