/*
 * Checks the DNS message code in both directions: the bytes BuildDNSQuery makes, and what
 * ParseDNSReply reads from packets put together by hand. TPacket writes the bytes, TDecoded runs
 * the parser over them with the identifier it should expect, and ErrorOf turns the outcome into a
 * text that the tables compare. Building draws a new identifier into the header, so tests read it
 * only afterwards. Many names are pointers to offset 12, just behind the header, so a change at a
 * packet's front moves what they reach.
 */
#include "vornlib/dns/VrDNSMessage.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace vorn {
namespace {

using namespace std::string_literals;

// Builds reply packets byte by byte.
struct TPacket {
  std::string Bytes;
  // Each value is cut to its low byte, so 0x80 and above can be given as plain ints. The writers
  // all return the packet, so calls chain in wire order.
  TPacket& B(std::initializer_list<int> AValues) {
    for (int v : AValues) {
      Bytes.push_back(static_cast<char>(v));
    }
    return *this;
  }
  TPacket& W(uint16_t AValue) { return B({AValue >> 8, AValue & 0xFF}); }
  // The high word goes first: 3600 is 0x00000E10 and is written as 00 00 0E 10.
  TPacket& L(uint32_t AValue) { return W(static_cast<uint16_t>(AValue >> 16)).W(static_cast<uint16_t>(AValue)); }
  TPacket& S(std::string_view AText) {
    Bytes.append(AText);
    return *this;
  }
  // A name as labels and the root byte.
  TPacket& N(std::string_view AName) {
    // For "a.bc" this writes 1, 'a', 2, 'b', 'c' and then 0; an empty name is the root byte alone.
    // No limit is checked here, so the 63 and 255 octet rules are left to the caller.
    while (!AName.empty()) {
      size_t dot = AName.find('.');
      std::string_view label = AName.substr(0, dot);
      B({static_cast<int>(label.size())}).S(label);
      AName = dot == std::string_view::npos ? "" : AName.substr(dot + 1);
    }
    return B({0});
  }
  TPacket& Header(uint16_t AID, uint16_t AFlags, uint16_t AQD, uint16_t AAN, uint16_t ANS, uint16_t AAR) {
    return W(AID).W(AFlags).W(AQD).W(AAN).W(ANS).W(AAR);
  }
  // Fixed record fields after the owner name; the caller appends ALength bytes of data.
  TPacket& RR(uint16_t AType, uint32_t ATTL, uint16_t ALength, uint16_t AClass = 1) {
    // ALength is written as given and not compared with the data that follows, which lets a test
    // declare a wrong length. For OPT, AClass carries the UDP size.
    return W(AType).W(AClass).L(ATTL).W(ALength);
  }
};

// Decodes like the resolver: sections cleared, the query's identifier in the header.
struct TDecoded {
  TVrDNSHeader Header;
  TVrDNSQuestionList Questions;
  TVrDNSResourceList Answers, Authority, Additional;
  int End = 0;
  // The identifier is set first because the parser compares the packet's with the one in Header.
  // An AQueryLength of 0 leaves the check against the query's length without effect, as no packet
  // is shorter than that.
  int Parse(const std::string& APacket, uint16_t AID, int AQueryLength = 0) {
    Header.SetID(AID);
    End = ParseDNSReply(APacket, AQueryLength, {Header, Questions, Answers, Authority, Additional});
    return End;
  }
};

// An error comes back as its text and success as "no error", so one comparison covers both. Other
// exception types pass through and fail the test.
std::string ErrorOf(const std::string& APacket, uint16_t AID, int AQueryLength = 0) {
  TDecoded d;
  try {
    d.Parse(APacket, AID, AQueryLength);
  } catch (const EVrDnsResolverError& e) {
    return e.Message();
  }
  return "no error";
}

// The reply of the example: one question for a.bc A IN, answer pointing at it.
TPacket ExampleReply(uint16_t AID, uint16_t AAnswers = 1) {
  // AAnswers changes only the announced count; one record is written whatever it says. The reply
  // has 12 bytes of header, 10 of question and 16 of answer, 38 in all.
  TPacket p;
  p.Header(AID, 0x8180, 1, AAnswers, 0, 0).N("a.bc").W(1).W(1);
  p.B({0xC0, 0x0C}).RR(qtA, 3600, 4).B({10, 1, 2, 3});
  return p;
}

TEST(VrDNSQuery, BuildsTheExampleQueryByteForByte) {
  TVrDNSHeader header;
  TVrDNSQuestionList questions;
  header.SetRD(true);
  TQuestionItem* q = questions.Add();
  q->SetQName("a.bc");
  q->SetQType(qtA);
  q->SetQClass(1);
  std::string packet = BuildDNSQuery(header, questions);
  // A hex escape takes in the hex digits after it, so "\x01a" would be the single byte 0x1A; the
  // literal is split before such letters to prevent that. The s suffix keeps the zero bytes.
  std::string expected = std::string{static_cast<char>(header.ID() >> 8), static_cast<char>(header.ID() & 0xFF)} +
                         "\x01\x00\x00\x01\0\0\0\0\0\0\x01"
                         "a\x02"
                         "bc\x00\x00\x01\x00\x01"s;
  EXPECT_EQ(packet, expected);
  EXPECT_EQ(header.QDCount(), 1);
}

TEST(VrDNSQuery, EncodesNamesAsTheTypeRequires) {
  struct Case {
    const char* Name;
    uint16_t Type;
    std::string Labels; // between the header and the type
  };
  const Case cases[] = {
      {"127.0.0.1", qtPTR,
       "\x01"
       "1\x01"
       "0\x01"
       "0\x03"
       "127\x07in-addr\x04"
       "arpa\0"s},
      {"10.1.2.3", qtPTR,
       "\x01"
       "3\x01"
       "2\x01"
       "1\x02"
       "10\x07in-addr\x04"
       "arpa\0"s},
      {"a.b.", qtMX,
       "\x01"
       "a\x01"
       "b\0"s}, // a trailing dot adds nothing
      {".a", qtNS,
       "\0\x01"
       "a\0"s}, // a leading dot: empty part
      {"a..b", qtTXT,
       "\x01"
       "a\0\x01"
       "b\0"s},         // two dots: empty part
      {"", qtA, "\0"s}, // the root
      {"asked.example", 99,
       "\x05"
       "asked\x07"
       "example\0"s}, // unknown types ask for the name given too
      {"v6.example", qtAAAA,
       "\x02"
       "v6\x07"
       "example\0"s},
      {"_smtp._tcp.x", qtSRV, "\x05_smtp\x04_tcp\x01x\0"s},
      {"x.y", qtStar, "\x01x\x01y\0"s},
      {"x.y", qtAXFR, "\x01x\x01y\0"s},
      {"x.y", qtMAILB, "\x01x\x01y\0"s},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TVrDNSHeader header;
    TVrDNSQuestionList questions;
    TQuestionItem* q = questions.Add();
    q->SetQName(c.Name);
    q->SetQType(c.Type);
    q->SetQClass(1);
    std::string packet = BuildDNSQuery(header, questions);
    ASSERT_EQ(packet.size(), 12 + c.Labels.size() + 4);
    EXPECT_EQ(packet.substr(12, c.Labels.size()), c.Labels);
    EXPECT_EQ(packet.substr(12 + c.Labels.size()), (TPacket().W(c.Type).W(1).Bytes));
  }
}

TEST(VrDNSQuery, NamesOverTheWireLimitsAreRefused) {
  const std::string label63(63, 'a');
  // Four labels and the root in exactly 255 octets.
  const std::string longest = label63 + "." + label63 + "." + label63 + "." + std::string(61, 'b');
  // The limit on the whole name takes precedence over the one on labels: 599 x's break both and
  // report 255, while a 64-octet label in a short name reports 63. Wire octets are counted, so the
  // longest name is 3 * 64 + 62 + 1 = 255 although its text has 253 characters.
  struct Case {
    std::string Name;
    uint16_t Type;
    const char* Message; // none: built
  };
  const Case cases[] = {
      {longest, qtA, nullptr},
      {longest + ".", qtA, nullptr}, // a trailing dot adds nothing
      {longest + "b", qtA, "A domain name is longer than 255 octets."},
      {std::string(599, 'x'), qtA, "A domain name is longer than 255 octets."},
      {std::string(7679, 'x'), qtMX, "A domain name is longer than 255 octets."},
      {label63 + "a.example", qtA, "A label of a domain name is longer than 63 octets."},
      {"1." + label63 + "a.0.127", qtPTR, "A label of a domain name is longer than 63 octets."},
      {label63 + ".example", qtA, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name.size());
    TVrDNSHeader header;
    TVrDNSQuestionList questions;
    TQuestionItem* q = questions.Add();
    q->SetQName(c.Name);
    q->SetQType(c.Type);
    try {
      const std::string packet = BuildDNSQuery(header, questions);
      EXPECT_EQ(c.Message, nullptr) << "built";
      EXPECT_LE(packet.size(), 12u + 255u + 4u);
    } catch (const EVrDnsResolverError& e) {
      EXPECT_NE(c.Message, nullptr) << e.Message();
      if (c.Message != nullptr) {
        EXPECT_EQ(e.Message(), c.Message);
      }
    }
  }
}

TEST(VrDNSQuery, RefusesEmptyListsAndObsoleteTypes) {
  struct Case {
    int Type; // -1: no question
    const char* Message;
  };
  const Case cases[] = {
      {-1, "Invaild Query Count 1"},
      {qtMD, "MD is an Obsolete Command. Use MX."},
      {qtMF, "MF is an Obsolete Command. USE MX."},
      {qtMAILA, "MailA is an Obsolete Command. USE MX."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Message);
    TVrDNSHeader header;
    TVrDNSQuestionList questions;
    // With -1 the list stays empty. Setting an obsolete type is accepted at this point; the
    // refusal comes when the query is built.
    if (c.Type >= 0) {
      questions.Add()->SetQType(static_cast<uint16_t>(c.Type));
    }
    try {
      BuildDNSQuery(header, questions);
      ADD_FAILURE() << "no exception";
    } catch (const EVrDnsResolverError& e) {
      EXPECT_EQ(e.Message(), c.Message);
    }
  }
}

TEST(VrDNSQuery, EveryQueryDrawsAFreshUnpredictableIdentifier) {
  TVrDNSHeader header;
  // A new header starts with an identifier below 10000; the wider range, up to 61999, applies once
  // a query is built.
  EXPECT_LT(header.ID(), 10000);
  TVrDNSQuestionList questions;
  questions.Add()->SetQType(qtA);
  // By chance some 2000 * 2000 / (2 * 62000), about 32, draws repeat an earlier one. That leaves
  // near 1968 distinct values, so the bound of 1900 has room to spare.
  std::set<uint16_t> ids;
  for (int i = 0; i < 2000; ++i) {
    BuildDNSQuery(header, questions);
    EXPECT_LT(header.ID(), 62000);
    ids.insert(header.ID());
  }
  // 2000 draws from 62000 values: a sequence or a fixed seed would show as few distinct ones.
  EXPECT_GT(ids.size(), 1900u);
  EXPECT_GT(*ids.rbegin(), 40000); // the whole range is used, not only 0..9999
}

TEST(VrDNSHeader, FlagSettersTouchOnlyTheirBits) {
  TVrDNSHeader header;
  uint16_t id = header.ID();
  header.SetFlags(0x000F);
  header.SetQr(true);
  header.SetOpCode(0x12); // only the low four bits: 2
  header.SetRD(true);
  // Opcode 2 shifted by 11 is 0x1000. With QR, RD and the response code 15 the word is 0x910F, so
  // no setter disturbed another's bits.
  EXPECT_EQ(header.Flags(), 0x8000 | 0x1000 | 0x0100 | 0x000F);
  EXPECT_EQ(header.RCode(), 15);
  header.SetQr(false);
  header.SetRD(false);
  header.SetOpCode(0);
  EXPECT_EQ(header.Flags(), 0x000F);
  header.SetQDCount(1);
  header.SetANCount(2);
  header.SetNSCount(3);
  header.SetARCount(4);
  header.Clear();
  // The OR is zero only if each field is. Clear spares the identifier, which a reply is matched
  // against.
  EXPECT_EQ(header.Flags() | header.QDCount() | header.ANCount() | header.NSCount() | header.ARCount(), 0);
  EXPECT_EQ(header.ID(), id);
}

TEST(VrDNSReply, DecodesTheHeaderQuestionAndAPointerOwner) {
  TDecoded d;
  std::string packet = ExampleReply(4711).Bytes;
  // The result is the one-based position after the last byte read: 38 bytes give 39.
  EXPECT_EQ(d.Parse(packet, 4711, 20), static_cast<int>(packet.size()) + 1);
  EXPECT_EQ(d.Header.Flags(), 0x8180);
  EXPECT_EQ(d.Header.QDCount(), 1);
  EXPECT_EQ(d.Header.ANCount(), 1);
  ASSERT_EQ(d.Questions.Count(), 1);
  EXPECT_EQ(d.Questions.Items(0)->QName(), "a.bc");
  EXPECT_EQ(d.Questions.Items(0)->QType(), qtA);
  EXPECT_EQ(d.Questions.Items(0)->QClass(), 1);
  ASSERT_EQ(d.Answers.Count(), 1);
  const TVrDNSResourceItem& a = *d.Answers.Items(0);
  EXPECT_EQ(a.RRName(), "a.bc");
  EXPECT_EQ(a.RRType(), qtA);
  EXPECT_EQ(a.RRClass(), 1);
  EXPECT_EQ(a.TTL(), 3600u);
  EXPECT_EQ(a.RDLength(), 4);
  EXPECT_EQ(a.RData().AddressText, "10.1.2.3");
}

TEST(VrDNSReply, RejectsShortForeignAndFailedReplies) {
  struct Case {
    const char* What;
    std::string Packet;
    int QueryLength;
    const char* Message;
  };
  // The response code counts as soon as four bytes are there, so a server error in a 4-byte packet
  // is reported as such; with code 0 the full 12-byte header is required. The numbers 31, 32 and
  // 33 stand for answers, authority and additional records announced when the packet has already
  // ended. Offset 9, replaced in one case, is the low byte of the authority count.
  const Case cases[] = {
      {"empty", "", 0, "Received Packet is too small. Less than 4 bytes 28"},
      {"three bytes", TPacket().W(7).B({0x81}).Bytes, 0, "Received Packet is too small. Less than 4 bytes 28"},
      {"foreign id", ExampleReply(8).Bytes, 0, "Invalid Header Id 7"},
      {"format error", TPacket().Header(7, 0x8181, 0, 0, 0, 0).Bytes, 0, "DNS Server Reports Query Format Error"},
      {"server error", TPacket().W(7).W(0x8182).Bytes, 0, "DNS Server Reports Query Server Error"},
      {"name error", TPacket().Header(7, 0x8183, 1, 0, 0, 0).N("x").W(1).W(1).Bytes, 0,
       "DNS Server Reports Query Name Error"},
      {"not implemented", TPacket().W(7).W(0x8184).Bytes, 0, "DNS Server Reports Query Not Implemented Error"},
      {"refused", TPacket().W(7).W(0x8185).Bytes, 0, "DNS Server Reports Query Refused Error"},
      {"rcode 9", TPacket().W(7).W(0x8189).Bytes, 0, "Server Returned Unknown Error"},
      {"no counts", TPacket().W(7).W(0x8180).W(0).Bytes, 0, "Received Packet is too small. Less than 12 bytes 29"},
      {"shorter than query", ExampleReply(7).Bytes, 100, "Received Packet is too small. 30"},
      {"answers announced, none sent", TPacket().Header(7, 0x8180, 0, 1, 0, 0).Bytes, 0,
       "Received Packet is too small. 31"},
      {"authority announced after the end", ExampleReply(7, 1).Bytes.replace(9, 1, "\x01"), 0,
       "Received Packet is too small. 32"},
      {"additional announced after the end", TPacket().Header(7, 0x8180, 0, 0, 1, 2).B({0}).RR(qtNS, 1, 1).B({0}).Bytes,
       0, "Received Packet is too small. 33"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    EXPECT_EQ(ErrorOf(c.Packet, 7, c.QueryLength), c.Message);
  }
}

// Identifier, QR, opcode and question must all agree before a datagram counts as the reply, with
// the name compared regardless of case. The question may be missing in an error reply: code 3
// without one is taken, code 0 is not.
TEST(VrDNSReply, OnlyADatagramThatAnswersTheQueryIsItsReply) {
  TVrDNSHeader header;
  header.SetRD(true);
  TVrDNSQuestionList questions;
  TQuestionItem* q = questions.Add();
  q->SetQName("OtherQ.test");
  q->SetQType(qtA);
  q->SetQClass(1);
  const std::string query = BuildDNSQuery(header, questions);
  const uint16_t id = header.ID();
  // The reply to it with one answer; AFlags and the question vary by case.
  const auto reply = [&](uint16_t AID, uint16_t AFlags, const std::string& AName, uint16_t AType = qtA) {
    TPacket p;
    p.Header(AID, AFlags, 1, 1, 0, 0).N(AName).W(AType).W(1);
    return p.B({0xC0, 0x0C}).RR(qtA, 60, 4).B({6, 6, 6, 6}).Bytes;
  };
  struct Case {
    const char* What;
    std::string Datagram;
    bool Taken;
  };
  // 0x0180 is 0x8180 without the QR bit, and 0x8980 adds 0x0800, which is opcode 1. XOR with 1
  // flips one bit of the identifier, so the value is sure to differ.
  const Case cases[] = {
      {"the reply", reply(id, 0x8180, "OtherQ.test"), true},
      {"the reply, another case", reply(id, 0x8180, "otherq.TEST"), true},
      {"an error reply without the question", TPacket().Header(id, 0x8183, 0, 0, 0, 0).Bytes, true},
      {"another identifier", reply(static_cast<uint16_t>(id ^ 1), 0x8180, "OtherQ.test"), false},
      {"QR clear", reply(id, 0x0180, "OtherQ.test"), false},
      {"another opcode", reply(id, 0x8980, "OtherQ.test"), false},
      {"another name", reply(id, 0x8180, "evil.example"), false},
      {"a longer name", reply(id, 0x8180, "OtherQ.test.evil"), false},
      {"another type", reply(id, 0x8180, "OtherQ.test", qtMX), false},
      {"no question without an error", TPacket().Header(id, 0x8180, 0, 0, 0, 0).Bytes, false},
      {"cut in the question", reply(id, 0x8180, "OtherQ.test").substr(0, 20), false},
      {"the header only", reply(id, 0x8180, "OtherQ.test").substr(0, 11), false},
      {"empty", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    EXPECT_EQ(IsDNSReplyTo(c.Datagram, query), c.Taken);
  }
}

// A section may stop short of its count once a record has been read. One that announces records
// but begins at the packet's end is refused instead, with the numbers 31 to 33.
TEST(VrDNSReply, ASectionEndsWhereThePacketDoes) {
  // Two answers announced, one sent, nothing else announced: one item, no error.
  TDecoded d;
  d.Parse(ExampleReply(9, 2).Bytes, 9);
  EXPECT_EQ(d.Answers.Count(), 1);
}

TEST(VrDNSReply, DecodesEveryRecordType) {
  TPacket p;
  // The header's counts (1 question, 11 answers, 1 authority, 1 additional) and each declared
  // length must match what is appended below, or later records are read from the wrong place.
  p.Header(1, 0x8400, 1, 11, 1, 1).N("vorn.test").W(qtStar).W(1); // name at offset 12
  // NS with a label and a pointer to vorn.test.
  p.B({0xC0, 12}).RR(qtNS, 60, 6).B({3}).S("ns1").B({0xC0, 12});
  // SOA: both names compressed.
  p.B({0xC0, 12}).RR(qtSOA, 60, 10 + 20).B({0xC0, 12}).B({5}).S("admin").B({0xC0, 12});
  // These five four-byte numbers are the 20 in the SOA length; the 10 before them are a pointer of
  // 2 bytes and a label with pointer of 8.
  p.L(2024010101).L(7200).L(3600).L(1209600).L(300);
  // MX 10 mail.vorn.test, the exchange as a label and a pointer.
  p.B({0xC0, 12}).RR(qtMX, 60, 9).W(10).B({4}).S("mail").B({0xC0, 12});
  // HINFO.
  p.B({0xC0, 12}).RR(qtHINFO, 60, 10).B({3}).S("x86").B({5}).S("Linux");
  // MINFO.
  p.B({0xC0, 12}).RR(qtMINFO, 60, 6).B({1}).S("r").B({0xC0, 12}).B({0xC0, 12});
  // WKS with a seven-byte bit map (ports 25 and 53) followed by more data.
  p.B({0xC0, 12}).RR(qtWKS, 60, 12).B({127, 0, 0, 1, 6}).B({0, 0, 0, 0x40, 0, 0, 0x04});
  // TXT with two character-strings, kept raw.
  p.B({0xC0, 12}).RR(qtTXT, 60, 6).B({2}).S("hi").B({2}).S("yo");
  // NULL.
  p.B({0xC0, 12}).RR(qtNull, 60, 3).B({1, 2, 3});
  // CNAME (type NAME), MB, PTR.
  p.B({0xC0, 12}).RR(qtName, 60, 2).B({0xC0, 12});
  p.B({0xC0, 12}).RR(qtMB, 60, 2).B({0xC0, 12});
  p.B({0xC0, 12}).RR(qtPTR, 60, 2).B({0xC0, 12});
  // Authority: an unknown type keeps its data as received.
  p.B({0xC0, 12}).RR(99, 5, 2, 3).B({7, 7});
  // Additional: a record with empty data at the very end of the packet.
  p.B({0}).RR(41, 0, 0, 512);
  TDecoded d;
  std::string packet = p.Bytes;
  ASSERT_EQ(d.Parse(packet, 1), static_cast<int>(packet.size()) + 1);
  ASSERT_EQ(d.Answers.Count(), 11);
  auto at = [&](int i) -> const TVrDNSResourceItem& { return *d.Answers.Items(i); };
  EXPECT_EQ(at(0).RData().DomainName, "ns1.vorn.test");
  const TSOA& soa = at(1).RData().SOA;
  EXPECT_EQ(soa.MName, "vorn.test");
  EXPECT_EQ(soa.RName, "admin.vorn.test");
  EXPECT_EQ(soa.Serial, 2024010101u);
  EXPECT_EQ(soa.Refresh, 7200u);
  EXPECT_EQ(soa.Retry, 3600u);
  EXPECT_EQ(soa.Expire, 1209600u);
  EXPECT_EQ(soa.Minimum, 300u);
  EXPECT_EQ(at(2).RData().MX.Preference, 10);
  EXPECT_EQ(at(2).RData().MX.Exchange, "mail.vorn.test");
  // The preference is right-aligned in five columns. Spaces sort before digits, so such texts
  // compare in the order of their preferences.
  EXPECT_EQ(d.Answers.GetDNSMxExchangeNameEx(2), "   10 mail.vorn.test");
  EXPECT_EQ(at(3).RData().HInfo.CPU, "x86");
  EXPECT_EQ(at(3).RData().HInfo.OS, "Linux");
  EXPECT_EQ(at(4).RData().MInfo.RMailBox, "r.vorn.test");
  EXPECT_EQ(at(4).RData().MInfo.EMailBox, "vorn.test");
  // The seven bytes sent fill the front of the eight-byte map, and the last stays 0. Port 25 is 3
  // * 8 + 1, so byte 3 holds 0x40; port 53 is 6 * 8 + 5, so byte 6 holds 0x04.
  const TWKS& wks = at(5).RData().WKS;
  EXPECT_EQ(wks.Address, 0x7F000001u);
  EXPECT_EQ(wks.Protocol, 6);
  EXPECT_EQ((std::array<uint8_t, 8>{0, 0, 0, 0x40, 0, 0, 0x04, 0}), wks.Bitmap);
  EXPECT_EQ(at(6).RawData(), std::string("\x02hi\x02yo"));
  EXPECT_EQ(at(7).RawData(), std::string("\x01\x02\x03"));
  for (int i : {8, 9, 10}) {
    EXPECT_EQ(at(i).RData().DomainName, "vorn.test");
    EXPECT_EQ(d.Answers.GetDNSRDataDomainName(i), "vorn.test");
  }
  EXPECT_EQ(QueryTypeName(at(8).RRType()), "NAME");
  const TVrDNSResourceItem& unknown = *d.Authority.Items(0);
  EXPECT_EQ(unknown.RRType(), 99);
  EXPECT_EQ(unknown.RRClass(), 3);
  EXPECT_EQ(unknown.TTL(), 5u);
  EXPECT_EQ(unknown.RDLength(), 2);
  EXPECT_EQ(unknown.RawData(), "\x07\x07");
  EXPECT_TRUE(unknown.RData().DomainName.empty());
  ASSERT_EQ(d.Additional.Count(), 1);
  EXPECT_EQ(d.Additional.Items(0)->RRName(), "");
  EXPECT_EQ(d.Additional.Items(0)->RRClass(), 512);
}

TEST(VrDNSReply, LookupsOutsideTheListGiveEmptyTexts) {
  TVrDNSResourceList list;
  list.Add()->RData().DomainName = "x";
  for (int i : {-1, 1}) {
    EXPECT_EQ(list.GetDNSRDataDomainName(i), "");
    EXPECT_EQ(list.GetDNSMxExchangeNameEx(i), "");
  }
  EXPECT_EQ(list.GetDNSRDataDomainName(0), "x");
  // The exchange comes first in this initializer, then the preference. No record type was set, and
  // the lookup formats the fields all the same; 65535 fills the five columns, so no space is
  // added.
  list.Items(0)->RData().MX = {"mx", 65535};
  EXPECT_EQ(list.GetDNSMxExchangeNameEx(0), "65535 mx");
}

// MAILB is refused on this side alone: a MAILB question can be built, but a MAILB record is not
// decoded. The data is a valid pointer to the owner name, so the type is what causes the error.
TEST(VrDNSReply, RefusesObsoleteRecordTypes) {
  const std::pair<uint16_t, const char*> cases[] = {
      {qtMD, "MD is an Obsolete Command. Use MX."},
      {qtMF, "MF is an Obsolete Command. USE MX."},
      {qtMAILA, "MailA is an Obsolete Command. USE MX."},
      {qtMAILB, "-Err 501 MailB is not implemented"},
  };
  for (const auto& [type, message] : cases) {
    SCOPED_TRACE(message);
    TPacket p;
    p.Header(3, 0x8180, 0, 1, 0, 0).N("x").RR(type, 1, 2).B({0xC0, 12});
    EXPECT_EQ(ErrorOf(p.Bytes, 3), message);
  }
}

TEST(VrDNSReply, CompressionPointersMayChainButNotLoop) {
  struct Case {
    const char* What;
    std::string Owner;  // the answer's owner name, at offset 12
    const char* Result; // the name, or the error
  };
  // Number 2 answers pointers that loop among themselves or leave the packet; number 3 answers a
  // label that runs past the end. A loop that passes through a label also ends with 3, the number
  // given for a name over 255 octets.
  const Case cases[] = {
      // The name at 12 is "a" then a pointer to 17, which points at "b.c".
      {"label then pointer",
       "\x01"
       "a\xC0\x11\x00\x01"
       "b\x01"
       "c\x00"s,
       "a.b.c"},
      // A pointer straight to a pointer.
      {"pointer to pointer", "\xC0\x0E\xC0\x10\x01z\x00"s, "z"},
      // Any byte of 64 or more starts a pointer: 0x40 0x10 points at offset 16.
      {"0x40 pointer", "\x40\x10\x00\x00\x01q\x00"s, "q"},
      {"pointer to itself", "\xC0\x0C"s, "Invalid Packet Size 2"},
      {"two pointers in a ring", "\xC0\x0E\xC0\x0C"s, "Invalid Packet Size 2"},
      {"label loop",
       "\x01"
       "a\xC0\x0C"s,
       "Invalid Packet Size 3"},
      {"pointer past the end", "\xC0\xF0"s, "Invalid Packet Size 2"},
      {"label past the end",
       "\x3F"
       "ab"s,
       "Invalid Packet Size 3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    // The name under test is the question's, so it begins at offset 12. Parsing resumes behind the
    // first pointer, so type and class can come from the case's own bytes; that is why only the
    // name is compared.
    TPacket p;
    p.Header(5, 0x8180, 1, 0, 0, 0).S(c.Owner).W(1).W(1);
    TDecoded d;
    try {
      d.Parse(p.Bytes, 5);
      ASSERT_EQ(d.Questions.Count(), 1);
      EXPECT_EQ(d.Questions.Items(0)->QName(), c.Result);
    } catch (const EVrDnsResolverError& e) {
      EXPECT_EQ(e.Message(), c.Result);
    }
  }
}

TEST(VrDNSReply, RecordChecksNameTheFieldThatLeavesThePacket) {
  // The record data starts at byte 28 (offset 27): header, question "x" A IN, owner pointer, fixed fields.
  auto record = [](uint16_t AType, std::initializer_list<int> AData, int ADeclared = -1) {
    TPacket p;
    // The header's 12 bytes and the question's 7 end at offset 19; the pointer and the fixed
    // fields add 12, so AData begins at offset 31.
    p.Header(6, 0x8180, 1, 1, 0, 0).N("x").W(1).W(1);
    p.B({0xC0, 12}).RR(AType, 1, static_cast<uint16_t>(ADeclared < 0 ? AData.size() : ADeclared)).B(AData);
    return p.Bytes;
  };
  struct Case {
    const char* What;
    std::string Packet;
    const char* Message;
  };
  // The declared length is checked against the packet first, with number 23. After that each type
  // reports the field that ran out: the SOA serial case has two one-byte root names and three of
  // the serial's four bytes, which gives 10, and an MX of one byte lacks half its preference,
  // which gives 21.
  const Case cases[] = {
      {"data longer than the packet", record(qtA, {1, 2, 3}, 4), "Invalid Packet Size 23"},
      {"fixed fields cut", record(qtA, {}).substr(0, 30), "Invalid Packet Size 23"},
      {"A cut", record(qtA, {1, 2, 3}), "Invalid Packet Size 7"},
      {"SOA serial cut", record(qtSOA, {0, 0, 1, 2, 3}), "Invalid Packet Size 10"},
      {"SOA minimum cut", record(qtSOA, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}),
       "Invalid Packet Size 14"},
      {"SOA mname at the end", record(qtSOA, {0}), "Invalid Packet Size 9"},
      {"WKS cut", record(qtWKS, {1, 2, 3, 4}), "Invalid Packet Size 15"},
      {"HINFO cpu cut", record(qtHINFO, {5, 'a'}), "Invalid Packet Size 17"},
      {"HINFO os missing", record(qtHINFO, {1, 'a'}), "Invalid Packet Size 18"},
      {"MINFO second name missing", record(qtMINFO, {0}), "Invalid Packet Size 19"},
      {"MX cut", record(qtMX, {0}), "Invalid Packet Size 21"},
      {"MX without exchange", record(qtMX, {0, 10}), "Invalid Packet Size 22"},
      {"NS name cut", record(qtNS, {3, 'a'}), "Invalid Packet Size 3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    EXPECT_EQ(ErrorOf(c.Packet, 6), c.Message);
  }
  // Valid records that end the packet exactly decode.
  TDecoded d;
  d.Parse(record(qtMX, {0, 0, 0}), 6); // the null MX: preference 0, exchange "."
  EXPECT_EQ(d.Answers.Items(0)->RData().MX.Exchange, "");
  TDecoded w;
  // Six bytes are enough for WKS: the address, the protocol and one byte of the bit map. The rest
  // of the map stays 0.
  w.Parse(record(qtWKS, {127, 0, 0, 1, 17, 0x80}), 6);
  EXPECT_EQ(w.Answers.Items(0)->RData().WKS.Bitmap[0], 0x80);
  EXPECT_EQ(w.Answers.Items(0)->RData().WKS.Bitmap[1], 0);
}

TEST(VrDNSReply, NamesLongerThan255OctetsAreRefused) {
  // Three labels of 63 octets and one of 61 fill 255 octets; a longer last one overflows.
  for (int last : {61, 62, 63}) {
    SCOPED_TRACE(last);
    TPacket p;
    // The length is 2 for the preference, 3 * 64 for the full labels, last + 1 for the fourth with
    // its length byte, and 1 for the root. Without the preference that is 255 octets when last is
    // 61 and 256 when it is 62.
    p.Header(2, 0x8180, 0, 1, 0, 0).B({0}).RR(qtMX, 1, static_cast<uint16_t>(2 + 3 * 64 + last + 2)).W(1);
    for (int i = 0; i < 3; ++i) {
      p.B({63}).S(std::string(63, 'a' + i));
    }
    p.B({last}).S(std::string(static_cast<size_t>(last), 'e')).B({0});
    if (last == 61) {
      TDecoded d;
      d.Parse(p.Bytes, 2);
      EXPECT_EQ(d.Answers.Items(0)->RData().MX.Exchange.size(), 3u * 64 + 61);
    } else {
      EXPECT_EQ(ErrorOf(p.Bytes, 2), "Invalid Packet Size 3");
    }
  }
  // Nor when a pointer joins labels to a name that is long already: 2 * 61 octets of
  // labels before the question's 204.
  const std::string asked = std::string(50, 'q') + "." + std::string(50, 'r') + "." + std::string(50, 's') + "." +
                            std::string(50, 't');
  // The question's name takes 4 * 51 + 1 = 205 octets and is valid by itself; behind 122 octets of
  // labels it makes 327. The limit has to hold for the assembled name, not for each stretch of it.
  TPacket joined;
  joined.Header(3, 0x8180, 1, 1, 0, 0).N(asked).W(qtA).W(1);
  joined.B({60}).S(std::string(60, 'y')).B({60}).S(std::string(60, 'z')).B({0xC0, 0x0C}).RR(qtA, 1, 4).B({1, 2, 3, 4});
  EXPECT_EQ(ErrorOf(joined.Bytes, 3), "Invalid Packet Size 3");
}

TEST(VrDNSReply, EveryCutOfAValidReplyEndsCleanly) {
  TPacket p;
  // The question ends at offset 27 and the first MX data begins at 39, so its exchange stands at
  // 41, behind the preference. The last record's owner points there, into another record's data.
  p.Header(11, 0x8180, 1, 2, 1, 1).N("vorn.test").W(qtMX).W(1);
  p.B({0xC0, 12}).RR(qtMX, 60, 9).W(10).B({4}).S("mail").B({0xC0, 12});
  p.B({0xC0, 12}).RR(qtMX, 60, 4).W(20).B({0xC0, 12});
  p.B({0xC0, 12}).RR(qtSOA, 60, 24).B({0xC0, 12}).B({0xC0, 12}).L(1).L(2).L(3).L(4).L(5);
  p.B({0xC0, 41}).RR(qtA, 60, 4).B({127, 0, 0, 1});
  // Each prefix, the empty and the full packet included, must either decode or throw the
  // resolver's own error; any other exception fails the test. A header needs 12 bytes, so a
  // shorter cut that decodes is a failure too.
  for (size_t cut = 0; cut <= p.Bytes.size(); ++cut) {
    SCOPED_TRACE(cut);
    TDecoded d;
    try {
      d.Parse(p.Bytes.substr(0, cut), 11);
      EXPECT_GE(cut, 12u);
    } catch (const EVrDnsResolverError&) {
    }
  }
  // The uncut packet decodes, so the errors accepted above come from the cutting and not from a
  // malformed packet.
  TDecoded whole;
  whole.Parse(p.Bytes, 11);
  EXPECT_EQ(whole.Additional.Items(0)->RRName(), "mail.vorn.test");
  EXPECT_EQ(whole.Answers.GetDNSMxExchangeNameEx(1), "   20 vorn.test");
}

TEST(VrDNSQuery, EdnsAppendsOneOptRecordAfterTheQuestions) {
  TVrDNSHeader header;
  TVrDNSQuestionList questions;
  header.SetRD(true);
  TQuestionItem* q = questions.Add();
  q->SetQName("a.bc");
  q->SetQType(qtAAAA);
  q->SetQClass(1);
  const std::string packet = BuildDNSQuery(header, questions, kDNSEdnsUDPSize);
  // OPT puts the fixed fields to its own use: a root owner, the UDP size 1232 as the class, TTL
  // and length 0. That is 1 + 10 = 11 bytes, the value of kDNSOptRecordLength, behind the 22 of
  // the plain query.
  const std::string expected =
      TPacket().Header(header.ID(), 0x0100, 1, 0, 0, 1).N("a.bc").W(qtAAAA).W(1).B({0}).RR(qtOPT, 0, 0, 1232).Bytes;
  EXPECT_EQ(packet, expected);
  EXPECT_EQ(header.ARCount(), 1);
  EXPECT_EQ(static_cast<int>(packet.size()), 12 + 6 + 4 + kDNSOptRecordLength);
  // Without it the query is the plain one, whatever the header held before.
  EXPECT_EQ(BuildDNSQuery(header, questions).size(), packet.size() - kDNSOptRecordLength);
  // The additional count is rewritten by each build, so a reused header does not announce a record
  // that is absent.
  EXPECT_EQ(header.ARCount(), 0);
}

TEST(VrDNSReply, DecodesAaaaAsItsShortestTextAndSrvAsItsFields) {
  struct Case {
    std::vector<int> Bytes;
    const char* Text;
  };
  // The longest run of zero groups becomes "::": 2001:db8:0:1:0:0:1:0 keeps its single zeros and
  // shortens the pair. An address mapped from IPv4 ends in dotted form.
  const Case addresses[] = {
      {{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, "::1"},
      {{0x20, 0x01, 0x0D, 0xB8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 7}, "2001:db8::7"},
      {{0x20, 0x01, 0x0D, 0xB8, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0, 0}, "2001:db8:0:1::1:0"},    // the longer run
      {{0x20, 0x01, 0x0D, 0xB8, 0, 0, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1}, "2001:db8:0:1:1:1:1:1"}, // one zero stays
      {{0xFE, 0x80, 0, 0, 0, 0, 0, 0, 0xAB, 0xCD, 0xEF, 0x01, 0x23, 0x45, 0x67, 0x89}, "fe80::abcd:ef01:2345:6789"},
      {{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, "::"},
      {{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 192, 0, 2, 1}, "::ffff:192.0.2.1"},
  };
  for (const Case& c : addresses) {
    SCOPED_TRACE(c.Text);
    TPacket p;
    p.Header(8, 0x8180, 1, 1, 0, 0).N("v6.test").W(qtAAAA).W(1);
    p.B({0xC0, 12}).RR(qtAAAA, 300, 16);
    for (int b : c.Bytes) p.B({b});
    TDecoded d;
    d.Parse(p.Bytes, 8);
    ASSERT_EQ(d.Answers.Count(), 1);
    EXPECT_EQ(d.Answers.Items(0)->RData().AddressText, c.Text);
  }

  TPacket p;
  p.Header(9, 0x8180, 1, 3, 0, 0).N("_smtp._tcp.vorn.test").W(qtSRV).W(1); // name at 12
  // In the question, _smtp takes offsets 12 to 17 and _tcp 18 to 22, so the pointer to 23 reaches
  // vorn.test. The 6 + 7 bytes are priority, weight and port, then a five-byte label and a
  // two-byte pointer.
  p.B({0xC0, 12}).RR(qtSRV, 300, 6 + 7).W(10).W(60).W(2525).B({4}).S("mail").B({0xC0, 23});
  p.B({0xC0, 12}).RR(qtSRV, 300, 6 + 1).W(0).W(0).W(0).B({0}); // "." : no such service
  p.B({0xC0, 12}).RR(qtSRV, 300, 6 + 2).W(65535).W(1).W(65535).B({0xC0, 12});
  TDecoded d;
  d.Parse(p.Bytes, 9);
  ASSERT_EQ(d.Answers.Count(), 3);
  const TSRV& first = d.Answers.Items(0)->RData().SRV;
  EXPECT_EQ(first.Priority, 10);
  EXPECT_EQ(first.Weight, 60);
  EXPECT_EQ(first.Port, 2525);
  EXPECT_EQ(first.Target, "mail.vorn.test");
  EXPECT_EQ(d.Answers.Items(1)->RData().SRV.Target, "");
  EXPECT_EQ(d.Answers.Items(1)->RData().SRV.Port, 0);
  const TSRV& last = d.Answers.Items(2)->RData().SRV;
  EXPECT_EQ(last.Priority, 65535);
  EXPECT_EQ(last.Port, 65535);
  EXPECT_EQ(last.Target, "_smtp._tcp.vorn.test");
}

TEST(VrDNSReply, AaaaAndSrvRecordsThatLeaveThePacketOrTheirLengthAreRefused) {
  // As in RecordChecksNameTheFieldThatLeavesThePacket: the data starts at offset 31.
  auto record = [](uint16_t AType, std::vector<int> AData, int ADeclared = -1) {
    TPacket p;
    p.Header(6, 0x8180, 1, 1, 0, 0).N("x").W(1).W(1);
    p.B({0xC0, 12}).RR(AType, 1, static_cast<uint16_t>(ADeclared < 0 ? AData.size() : ADeclared));
    for (int b : AData) p.B({b});
    return p.Bytes;
  };
  const std::vector<int> sixteen(16, 1);
  struct Case {
    const char* What;
    std::string Packet;
    const char* Message;
  };
  // An AAAA record must declare exactly 16 bytes: 15 is refused with 24 even though 16 follow. The
  // cut to 40 bytes leaves 9 of the 16 declared, which fails the packet check, 23. In the last
  // case the pointer stands at 31 + 6 = 37 and so points at itself.
  const Case cases[] = {
      {"AAAA of four bytes", record(qtAAAA, {127, 0, 0, 1}), "Invalid Packet Size 24"},
      {"AAAA of seventeen bytes", record(qtAAAA, std::vector<int>(17, 1)), "Invalid Packet Size 24"},
      {"AAAA cut", record(qtAAAA, sixteen).substr(0, 40), "Invalid Packet Size 23"},
      {"AAAA declared short", record(qtAAAA, sixteen, 15), "Invalid Packet Size 24"},
      {"SRV without a target", record(qtSRV, {0, 1, 0, 2, 0, 3}), "Invalid Packet Size 25"},
      {"SRV target cut", record(qtSRV, {0, 1, 0, 2, 0, 3, 4, 'm'}), "Invalid Packet Size 3"},
      {"SRV target pointer loop", record(qtSRV, {0, 1, 0, 2, 0, 3, 0xC0, 37}), "Invalid Packet Size 2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    EXPECT_EQ(ErrorOf(c.Packet, 6), c.Message);
  }
  TDecoded d;
  d.Parse(record(qtAAAA, sixteen), 6);
  EXPECT_EQ(d.Answers.Items(0)->RData().AddressText, "101:101:101:101:101:101:101:101");
}

TEST(VrDNSReply, TheOptRecordIsReadAndStaysInTheAdditionalSection) {
  // An AAAA answer, then OPT: size 1232, extended code 0, version 0, DO set, one option.
  const auto reply = [](uint32_t AOptTTL, int AOptSection = 2, int AOpts = 1, const char* AOwner = "") {
    // AOptSection chooses where OPT goes: 0 is the answers, 1 the authority, 2 the additional
    // section, and AOpts matters for 2 alone. The AAAA answer comes first in each packet, so it is
    // decoded before any OPT error.
    TPacket p;
    p.Header(4, 0x8180, 1, AOptSection == 0 ? 2 : 1, AOptSection == 1 ? 1 : 0, AOptSection == 2 ? AOpts : 0);
    p.N("v6.test").W(qtAAAA).W(1);
    p.B({0xC0, 12}).RR(qtAAAA, 60, 16).B({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1});
    for (int i = 0; i < (AOptSection == 2 ? AOpts : 1); ++i) {
      p.N(AOwner).RR(qtOPT, AOptTTL, 6, 1232).W(10).W(2).B({0xAB, 0xCD});
    }
    return p.Bytes;
  };
  TVrDNSHeader header;
  TVrDNSQuestionList questions;
  TVrDNSResourceList answers, authority, additional;
  TVrDNSEdns edns;
  header.SetID(4);
  // OPT splits the TTL field: extended code in the top byte, version in the next, flags in the low
  // 16 bits. 0x00008000 is therefore code 0, version 0 and the DO flag.
  const std::string packet = reply(0x00008000);
  EXPECT_EQ(ParseDNSReply(packet, 0, {header, questions, answers, authority, additional, &edns}),
            static_cast<int>(packet.size()) + 1);
  ASSERT_EQ(answers.Count(), 1);
  EXPECT_EQ(answers.Items(0)->RRType(), qtAAAA);
  EXPECT_TRUE(edns.Present);
  EXPECT_EQ(edns.UDPSize, 1232);
  EXPECT_EQ(edns.Version, 0);
  EXPECT_EQ(edns.ExtendedRCode, 0);
  EXPECT_EQ(edns.Flags, 0x8000);
  EXPECT_EQ(edns.Options, std::string("\x00\x0A\x00\x02\xAB\xCD", 6));
  ASSERT_EQ(additional.Count(), 1);
  EXPECT_EQ(additional.Items(0)->RRType(), qtOPT);
  EXPECT_EQ(additional.Items(0)->RawData(), edns.Options);

  struct Case {
    const char* What;
    std::string Packet;
    const char* Message;
    uint16_t FullRCode; // of edns, when it was read
  };
  // The extended code stands above the header's four bits: 1 * 16 + 0 = 16, an error that the
  // header's own code of 0 does not show. In the other cases both parts are 0.
  const Case cases[] = {
      {"BADVERS: extended code 1", reply(0x01000000), "Server Returned Unknown Error", 16},
      {"OPT among the answers", reply(0, 0), "An OPT record outside the additional section, or more than one.", 0},
      {"OPT in the authority", reply(0, 1), "An OPT record outside the additional section, or more than one.", 0},
      {"two OPT records", reply(0, 2, 2), "An OPT record outside the additional section, or more than one.", 0},
      {"an OPT record with an owner", reply(0, 2, 1, "x"),
       "An OPT record outside the additional section, or more than one.", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    TVrDNSHeader h;
    TVrDNSQuestionList qs;
    TVrDNSResourceList an, au, ad;
    TVrDNSEdns e;
    h.SetID(4);
    try {
      ParseDNSReply(c.Packet, 0, {h, qs, an, au, ad, &e});
      ADD_FAILURE() << "no error";
    } catch (const EVrDnsResolverError& error) {
      EXPECT_EQ(error.Message(), c.Message);
    }
    // The address decoded before the error is kept.
    ASSERT_GE(an.Count(), 1);
    EXPECT_EQ(an.Items(0)->RData().AddressText, "::1");
    EXPECT_EQ(e.FullRCode(h.RCode()), c.FullRCode);
  }
  // Without a place to read it into, the record is only kept.
  EXPECT_EQ(ErrorOf(reply(0), 4), "no error");
}

TEST(VrDNSReply, EveryCutOfAReplyWithNewerRecordsEndsCleanly) {
  TPacket p;
  // The label _x fills offsets 12 to 14 and _tcp 15 to 19, so 20 is where vorn.test starts; the
  // SRV target and the AAAA owner both point there.
  p.Header(12, 0x8180, 1, 2, 0, 2).N("_x._tcp.vorn.test").W(qtSRV).W(1);
  p.B({0xC0, 12}).RR(qtSRV, 60, 6 + 2).W(1).W(2).W(3).B({0xC0, 20});
  p.B({0xC0, 12}).RR(99, 60, 3).B({1, 2, 3});
  p.B({0xC0, 20}).RR(qtAAAA, 60, 16).B({0x20, 0x01, 0x0D, 0xB8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x53});
  p.B({0}).RR(qtOPT, 0, 4, 1232).W(12).W(0);
  // The same cutting as for the older types, now through SRV, an unknown type, AAAA and OPT.
  // TDecoded passes no place for EDNS, so OPT is kept as a plain additional record.
  for (size_t cut = 0; cut <= p.Bytes.size(); ++cut) {
    SCOPED_TRACE(cut);
    TDecoded d;
    try {
      d.Parse(p.Bytes.substr(0, cut), 12);
      EXPECT_GE(cut, 12u);
    } catch (const EVrDnsResolverError&) {
    }
  }
  TDecoded whole;
  whole.Parse(p.Bytes, 12);
  EXPECT_EQ(whole.Answers.Items(0)->RData().SRV.Target, "vorn.test");
  EXPECT_EQ(whole.Answers.Items(1)->RawData(), "\x01\x02\x03");
  EXPECT_EQ(whole.Additional.Items(0)->RData().AddressText, "2001:db8::53");
  EXPECT_EQ(whole.Additional.Items(1)->RawData(), std::string("\x00\x0C\x00\x00", 4));
}

// RecordTypeName has names for 28, 33 and 41, whereas QueryTypeName gives "28" for 28. A type
// without a name comes out as its number.
TEST(VrDNSTexts, RecordTypeNamesNameTheNewerTypesToo) {
  const std::pair<uint16_t, const char*> types[] = {{28, "AAAA"}, {33, "SRV"}, {41, "OPT"}, {5, "NAME"},
                                                    {255, "*"},   {1, "A"},    {99, "99"}};
  for (const auto& [type, name] : types) {
    EXPECT_EQ(RecordTypeName(type), name);
  }
}

TEST(VrDNSTexts, NameTypesClassesCodesAndErrors) {
  const std::pair<uint16_t, const char*> types[] = {
      {1, "A"},      {2, "NS"},      {3, "MD"},      {4, "MF"},   {5, "NAME"},   {6, "SOA"},    {7, "MB"},  {8, "MG"},
      {9, "MR"},     {10, "NULL"},   {11, "WKS"},    {12, "PTR"}, {13, "HINFO"}, {14, "MINFO"}, {15, "MX"}, {16, "TXT"},
      {252, "AXFR"}, {253, "MAILB"}, {254, "MAILA"}, {255, "*"},  {0, "0"},      {28, "28"}};
  for (const auto& [type, name] : types) {
    EXPECT_EQ(QueryTypeName(type), name);
  }
  const std::pair<uint16_t, const char*> classes[] = {{1, "IN"},  {2, "CS"}, {3, "CH"},   {4, "HS"},
                                                      {15, "MX"}, {5, "5"},  {255, "255"}};
  for (const auto& [cls, name] : classes) {
    EXPECT_EQ(QueryClassName(cls), name);
  }
  EXPECT_EQ(ResponseCodeText(0), "RCode NO Error");
  EXPECT_EQ(ResponseCodeText(5), "DNS Server Reports Query Refused Error");
  EXPECT_EQ(ResponseCodeText(6), "Server Returned Unknown Error");
  // The first argument picks the text and the second is the number at its end: (2, 23) is the
  // "Invalid Packet Size 23" that the parser tests expect. The kind 7, past the last one with a
  // text, gives an empty string.
  EXPECT_EQ(ResolverErrorText(1, 1), "Invaild Query Count 1");
  EXPECT_EQ(ResolverErrorText(2, 23), "Invalid Packet Size 23");
  EXPECT_EQ(ResolverErrorText(3, 28), "Received Packet is too small. Less than 4 bytes 28");
  EXPECT_EQ(ResolverErrorText(4, 77), "Invalid Header Id 77");
  EXPECT_EQ(ResolverErrorText(5, 29), "Received Packet is too small. Less than 12 bytes 29");
  EXPECT_EQ(ResolverErrorText(6, 31), "Received Packet is too small. 31");
  EXPECT_EQ(ResolverErrorText(7, 1), "");
}

} // namespace
} // namespace vorn
