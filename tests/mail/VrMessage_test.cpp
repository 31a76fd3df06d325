/*
 * Checks how a mail message turns its properties into header lines and how received header lines
 * fill the properties again. Most tests fill a message, build its header and compare the lines
 * with a fixed text, or feed raw lines in and read the properties afterwards. Round-trip tests
 * join both directions, and Python's email package serves as an independent reader of dates and
 * whole headers. The clock is frozen and the zone and locale come from the process environment, so
 * the environment has to be set before a header is built or read.
 */
#include "vornlib/mail/VrMessage.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <sstream>
#include <string>
#include <vector>

#include "tests/mail/PythonEmailCheck.h"
#include "tests/support/VrTestProcess.h"
#include "vornlib/core/VrGlobal.h"
#include "vornlib/mail/VrHeaderCoder.h"
#include "vornlib/rtl/VrDateTime.h"
#include "vornlib/rtl/VrStrUtils.h"

namespace vorn {
namespace {

// A message whose clock stands still, in a fixed zone and locale.
class TFixedClockMessage : public TVrMessage {
public:
  // Static, so that a test can name the expected moment without a message at hand, as the clearing
  // test does. The golden lines spell it out as Thu, 24 Dec 2026 18:30:05, so a change here means
  // changing them too.
  static TDateTime Fixed() { return EncodeDate(2026, 12, 24) + EncodeTime(18, 30, 5, 0); }

protected:
  // A message without a date of its own takes the time from this call when its header is built,
  // which makes the Date line predictable.
  TDateTime CurrentDateTime() const override { return Fixed(); }
};

// Shared fixture with no data members. What its helpers change is the process environment, which
// outlives a single test.
class VrMessage : public ::testing::Test {
protected:
  // Runs before each test, so a test that switches to another locale does not pass it on to the
  // next one.
  void SetUp() override { UseLocale("en_US.UTF-8"); }
  // Locale and zone are set together, and tzset makes the C library take up the new TZ. In POSIX
  // notation the sign is reversed: "XST-5:30" lies east of Greenwich and is written as +0530.
  static void UseLocale(const char* ALocale) {
    ::setenv("LC_ALL", ALocale, 1);
    ::setenv("TZ", "XST-5:30", 1); // no summer time: the offset is always +0530
    ::tzset();
  }
  static std::vector<std::string> Lines(const TStrings& AList) { return AList.ToVector(); }
  static void AddAddress(TVrEMailAddressList& AList, const std::string& AName, const std::string& AAddress) {
    TVrEMailAddressItem* item = AList.Add();
    item->SetName(AName);
    item->SetAddress(AAddress);
  }
  static void SetAddress(TVrEMailAddressItem& AItem, const std::string& AName, const std::string& AAddress) {
    AItem.SetName(AName);
    AItem.SetAddress(AAddress);
  }
  // Builds the header and reads it into a fresh message, as a reader would.
  static void BuildAndReceive(const TVrMessage& AMsg, TVrMessage& AReceived) {
    // The lines have to be in HeaderLines first, because ApplyReceivedHeader takes its input from
    // there and has no argument. Only what the header carries reaches AReceived; Bcc addresses,
    // for example, do not.
    AReceived.HeaderLines().Assign(AMsg.BuildHeader().get());
    AReceived.ApplyReceivedHeader();
  }
};

// Properties that are empty give no line at all, so an untouched message has no From, Subject or
// To line, only the three that have a default.
TEST_F(VrMessage, NewMessageBuildsDatePriorityAndLibraryOnly) {
  TFixedClockMessage msg;
  EXPECT_TRUE(msg.UseNowForDate());
  EXPECT_EQ(Lines(*msg.BuildHeader()), (std::vector<std::string>{"Date: Thu, 24 Dec 2026 18:30:05 +0530",
                                                                 "X-Priority: 3", "X-Library: Vorn 8.0.22"}));
}

// Pins the order, folding and encoding of the whole header in one comparison. Words are encoded
// one by one where they need it: "Dupont" stays plain beside the encoded first name. Two
// neighbouring words that both need it share one encoded word with "_" for the blank, since a
// decoder drops white space between adjacent encoded words.
TEST_F(VrMessage, GoldenWholeHeader) {
  TFixedClockMessage msg;
  SetAddress(msg.From(), "Andr\xC3\xA9 Dupont", "andre@example.fr");
  msg.SetSubject(
      "Re: R\xC3\xA9union de l'\xC3\xA9quipe \xE2\x80\x94 ordre du jour, salle et horaires "
      "(mise \xC3\xA0 jour)");
  AddAddress(msg.Recipients(), "Ann Smith", "ann@example.com");
  AddAddress(msg.Recipients(), "Doe, John", "john@example.com");
  AddAddress(msg.CCList(), "", "cc@example.com");
  // The Bcc recipient has no counterpart in the expected lines: the list is kept in the message
  // but must not show up in the built header.
  AddAddress(msg.BccList(), "Hidden", "bcc@example.com");
  msg.NewsGroups().Add("comp.lang.c++");
  msg.NewsGroups().Add("alt.test");
  msg.SetContentType("text/plain");
  // The character set does not appear in the expected output, where Content-Type stays plain
  // "text/plain".
  msg.SetCharSet("utf-8");
  msg.SetContentTransferEncoding("8bit");
  // The constructor enters the part in the collection passed to it, so the pointer need not be
  // kept. Having a part is what brings the MIME-Version line; a message with a content type but no
  // parts is built without it.
  new TVrText(&msg.Parts());
  SetAddress(msg.Sender(), "Doe, John", "john@example.com");
  AddAddress(msg.ReplyTo(), "\xC3\x89quipe", "team@example.fr");
  msg.SetOrganization("Soci\xC3\xA9t\xC3\xA9 G\xC3\xA9n\xC3\xA9rale");
  SetAddress(msg.ReceiptRecipient(), "", "receipts@example.fr");
  msg.SetReferences("<a@example.fr> <b@example.fr>");
  // An explicit date takes the place of the frozen clock, so the Date line reads 5 Jan 2001 and
  // not 24 Dec 2026.
  msg.SetDate(EncodeDate(2001, 1, 5) + EncodeTime(10, 20, 30, 0));
  msg.SetPriority(mpLowest);
  msg.ExtraHeaders().Add("X-Mailer: test");
  // The leading blank makes this a continuation of the X-Mailer line, and it has to come out
  // directly below it with the blank intact.
  msg.ExtraHeaders().Add(" continued");
  EXPECT_EQ(Lines(*msg.BuildHeader()),
            (std::vector<std::string>{
                "From: =?UTF-8?Q?Andr=C3=A9?= Dupont <andre@example.fr>",
                "Subject: Re: =?UTF-8?Q?R=C3=A9union?= de =?UTF-8?Q?l'=C3=A9quipe_=E2=80=94?=",
                " ordre du jour, salle et horaires (mise",
                " =?UTF-8?Q?=C3=A0?= jour)",
                "To: \"Ann Smith\" <ann@example.com>, \"Doe, John\" <john@example.com>",
                "Cc: cc@example.com",
                "Newsgroups: comp.lang.c++,alt.test",
                "Content-Type: text/plain",
                "MIME-Version: 1.0",
                "Content-Transfer-Encoding: 8bit",
                "Sender: \"Doe, John\" <john@example.com>",
                "Reply-To: =?UTF-8?Q?=C3=89quipe?= <team@example.fr>",
                "Organization: =?UTF-8?Q?Soci=C3=A9t=C3=A9_G=C3=A9n=C3=A9rale?=",
                "Disposition-Notification-To: receipts@example.fr",
                "References: <a@example.fr> <b@example.fr>",
                "Date: Fri, 5 Jan 2001 10:20:30 +0530",
                "X-Priority: 5",
                "X-Library: Vorn 8.0.22",
                "X-Mailer: test",
                " continued",
            }));
}

// Under one and the same locale the two names come out in different character sets, so the bytes
// of the value count and not the locale alone. The plain word "test" stays outside the encoded
// word.
TEST_F(VrMessage, GoldenJapaneseHeader) {
  UseLocale("ja_JP.SJIS");
  TFixedClockMessage msg;
  SetAddress(msg.From(), "\x8E\x52\x93\x63", "yamada@example.jp"); // Shift_JIS: ISO-2022-JP words
  msg.SetSubject("\x93\xFA\x96\x7B\x8C\xEA\x82\xCC\x83\x65\x83\x58\x83\x67 test");
  AddAddress(msg.Recipients(), "\xE5\xB1\xB1\xE7\x94\xB0", "b@example.jp"); // UTF-8: B words
  EXPECT_EQ(Lines(*msg.BuildHeader()), (std::vector<std::string>{
                                           "From: =?ISO-2022-JP?B?GyRCOzNFRBsoQg==?= <yamada@example.jp>",
                                           "Subject: =?ISO-2022-JP?B?GyRCRnxLXDhsJE4lRiU5JUgbKEI=?= test",
                                           "To: =?UTF-8?B?5bGx55Sw?= <b@example.jp>",
                                           "Date: Thu, 24 Dec 2026 18:30:05 +0530",
                                           "X-Priority: 3",
                                           "X-Library: Vorn 8.0.22",
                                       }));
}

// The name is left out when it is empty or equals the address regardless of case, as with "J@X"
// and "j@x". A comma forces quotes, while "John Doe" stays bare here, although the To line of the
// golden header quotes "Ann Smith".
TEST_F(VrMessage, SenderIsQuotedOrEncodedOnlyWhenItMustBe) {
  struct Case {
    const char* Name;
    const char* Address;
    const char* Line; // nullptr: no Sender line
  };
  const Case cases[] = {
      {"John Doe", "j@x", "Sender: John Doe <j@x>"},
      {"", "j@x", "Sender: j@x"},
      {"J@X", "j@x", "Sender: j@x"},
      {"Doe, John", "j@x", "Sender: \"Doe, John\" <j@x>"},
      {"Andr\xC3\xA9", "a@x", "Sender: =?UTF-8?Q?Andr=C3=A9?= <a@x>"},
      {"", "", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TFixedClockMessage msg;
    SetAddress(msg.Sender(), c.Name, c.Address);
    const std::vector<std::string> lines = Lines(*msg.BuildHeader());
    // Date, X-Priority and X-Library make up the three lines that are there in any case; a Sender
    // line is the fourth. It stands first because nothing that precedes it in the header is set.
    EXPECT_EQ(lines.size(), c.Line ? 4u : 3u);
    if (c.Line) {
      EXPECT_EQ(lines[0], c.Line);
    }
    TVrMessage received;
    BuildAndReceive(msg, received);
    // Only the address is compared after the round trip. The name may have been dropped on
    // purpose: "J@X" is not written, so it cannot come back.
    EXPECT_EQ(received.Sender().Address(), c.Address);
  }
}

TEST_F(VrMessage, NoValueCarriesALineBreakOntoTheWire) {
  // The values cover CR LF, bare LF, bare CR and a blank line after a non-ASCII word. The last one
  // matters because it takes the encoding path instead of the plain one.
  const std::string evil[] = {"x\r\nBcc: evil@example.com", "x\n\nbody", "x\rY: z", "caf\xC3\xA9\r\n\r\nBcc: e@x"};
  for (const std::string& bad : evil) {
    SCOPED_TRACE(bad);
    TFixedClockMessage msg;
    SetAddress(msg.From(), bad, "a@x" + bad);
    msg.SetSubject(bad);
    AddAddress(msg.Recipients(), bad, "b@x" + bad);
    AddAddress(msg.CCList(), bad, "c@x");
    msg.NewsGroups().Add(bad);
    msg.SetContentType("text/plain" + bad);
    msg.SetContentTransferEncoding("7bit" + bad);
    SetAddress(msg.Sender(), bad, "s@x");
    AddAddress(msg.ReplyTo(), bad, "r@x");
    msg.SetOrganization(bad);
    SetAddress(msg.ReceiptRecipient(), bad, "d@x");
    msg.SetReferences("<r@x>" + bad);
    msg.ExtraHeaders().Add("X-Extra: " + bad);
    // An empty extra line must vanish. Written out, it would be a blank line, which ends a mail
    // header and turns the rest into body text.
    msg.ExtraHeaders().Add("");
    // The check works on the joined text and not on the list, because a break hidden inside one
    // list entry only shows there.
    const std::string wire = msg.BuildHeader()->Text();
    // Every CR starts a CR LF, every LF ends one, and every line is a header line of a
    // generated name or a continuation line.
    for (size_t i = 0; i < wire.size(); ++i) {
      if (wire[i] == '\r') {
        EXPECT_TRUE(i + 1 < wire.size() && wire[i + 1] == '\n') << i;
      }
      if (wire[i] == '\n') {
        EXPECT_TRUE(i > 0 && wire[i - 1] == '\r') << i;
      }
    }
    // Splitting the text again gives the lines as a receiver sees them, so a value that broke out
    // would appear as a line of its own.
    TVrHeaderList lines;
    lines.SetText(wire);
    // Expected names in the order of the header, in capitals as NameAt returns them. There is no
    // BCC, which the values try to smuggle in, and no MIME-VERSION, as the message has no parts.
    const std::vector<std::string> names = {"FROM",
                                            "SUBJECT",
                                            "TO",
                                            "CC",
                                            "NEWSGROUPS",
                                            "CONTENT-TYPE",
                                            "CONTENT-TRANSFER-ENCODING",
                                            "SENDER",
                                            "REPLY-TO",
                                            "ORGANIZATION",
                                            "DISPOSITION-NOTIFICATION-TO",
                                            "REFERENCES",
                                            "DATE",
                                            "X-PRIORITY",
                                            "X-LIBRARY",
                                            "X-EXTRA"};
    size_t headers = 0;
    for (int i = 0; i < lines.Count(); ++i) {
      const std::string line = lines[i];
      ASSERT_FALSE(line.empty()) << wire;
      // A line that starts with a blank or tab continues the header above and has no name to
      // compare.
      if (line[0] == ' ' || line[0] == '\t') continue;
      EXPECT_EQ(lines.NameAt(i), names[headers]) << line;
      ++headers;
    }
    // The loop alone would not notice headers missing at the end, so the total is compared as
    // well.
    EXPECT_EQ(headers, names.size()) << wire;
  }
}

// The priority is held as the X-Priority number less one: "1" gives mpHighest (0) and "300" gives
// 299, and building adds the one back. Text that is not a number, or does not fit, falls back to
// mpNormal and is written as "3".
TEST_F(VrMessage, Priorities) {
  struct Case {
    const char* Priority;
    const char* XPriority;
    int32_t Expected;
    const char* Written;
  };
  const Case cases[] = {
      {"", "", mpNormal, "3"},
      {"", "1 (Highest)", mpHighest, "1"},
      {"", "5", mpLowest, "5"},
      {"", "3 (Normal)", mpNormal, "3"},
      {"", "high", mpNormal, "3"},
      {"urgent", "5", mpHigh, "2"}, // Priority wins over X-Priority
      {"Non-Priority", "1", mpLow, "4"},
      {"", "0", -1, "0"}, // kept, so that it is written back as it came
      {"", "300", 299, "300"},
      {"", "-7", -8, "-7"},
      {"", "+2", mpHigh, "2"},
      {"", "99999999999", mpNormal, "3"}, // does not fit: not a number
      {"", "2147483647", 2147483646, "2147483647"},
      {"", "-2147483648", mpNormal, "3"}, // less one would not fit
      {"", "2x", mpNormal, "3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.Priority) + "|" + c.XPriority);
    TFixedClockMessage msg;
    // An empty string in the table means that the header is absent, not that it is present with an
    // empty value.
    if (*c.Priority) msg.HeaderLines().Add(std::string("Priority: ") + c.Priority);
    if (*c.XPriority) msg.HeaderLines().Add(std::string("X-Priority: ") + c.XPriority);
    msg.ApplyReceivedHeader();
    EXPECT_EQ(msg.Priority(), c.Expected);
    EXPECT_EQ(msg.BuildHeader()->GetHeader("X-Priority"), c.Written);
    // Numbers outside 0 to 4 are stored and written back but do not count as known, so code that
    // indexes by priority has to ask first.
    EXPECT_EQ(IsKnownPriority(msg.Priority()), c.Expected >= 0 && c.Expected <= 4);
  }
  TFixedClockMessage msg;
  // The largest 32-bit value: adding the one back must happen in a wider type, since 2147483647 +
  // 1 overflows an int32_t.
  msg.SetPriority(static_cast<TVrMessagePriority>(2147483647));
  EXPECT_EQ(msg.BuildHeader()->GetHeader("X-Priority"), "2147483648");
}

TEST_F(VrMessage, ReceivedHeaderFillsTheProperties) {
  TVrMessage msg;
  // Receiving has to replace the address lists, not add to them. If this entry survived, the count
  // of two recipients below would be three.
  msg.Recipients().Add()->SetAddress("stale@x");
  msg.HeaderLines().SetText(
      "From: =?ISO-8859-1?Q?Andr=E9?= <andre@example.fr>\r\n"
      "Subject: Re: =?UTF-8?Q?caf=C3=A9?=\r\n"
      "\tdemain\r\n"
      "To: =?UTF-8?Q?Doe=2C_John?= <j@x>, \"Ann \\\"A\\\" Smith\" <ann@x>\r\n"
      "Cc: c@x (Charlie)\r\n"
      "Message-Id: <id@x>\r\n"
      "Newsgroups: a.b, \"c, d\",, e\r\n"
      "Organization: =?UTF-8?Q?Soci=C3=A9t=C3=A9?=\r\n"
      "Return-Receipt-To: r@x\r\n"
      "References: <a@x>\r\n"
      "Reply-To: =?UTF-8?B?w4lxdWlwZQ==?= <team@x>\r\n"
      "Date: Fri, 5 Jan 2001 10:20:30 +0530\r\n"
      "Sender: Doe John <j@x>\r\n"
      "Content-Type: text/plain; charset=utf-8\r\n"
      "Content-Transfer-Encoding: 8bit\r\n");
  msg.ApplyReceivedHeader();
  // The name keeps its ISO-8859-1 byte \xE9 after decoding; it is not converted to UTF-8. The
  // subject, encoded as UTF-8, keeps its UTF-8 bytes likewise.
  EXPECT_EQ(msg.From().Name(), "Andr\xE9");
  EXPECT_EQ(msg.From().Address(), "andre@example.fr");
  // The folded line is joined again, with the line break and tab read as a single blank.
  EXPECT_EQ(msg.Subject(), "Re: caf\xC3\xA9 demain");
  ASSERT_EQ(msg.Recipients().Count(), 2);
  // The comma is encoded as =2C inside the word, so it belongs to the name and does not separate
  // two addresses.
  EXPECT_EQ(msg.Recipients()[0]->Name(), "Doe, John");
  EXPECT_EQ(msg.Recipients()[0]->Address(), "j@x");
  EXPECT_EQ(msg.Recipients()[1]->Name(), "Ann \"A\" Smith");
  ASSERT_EQ(msg.CCList().Count(), 1);
  // With no name in front of the address, the comment in parentheses supplies it.
  EXPECT_EQ(msg.CCList()[0]->Name(), "Charlie");
  EXPECT_EQ(msg.MessageId(), "<id@x>");
  // A comma inside quotes does not split, the quotes themselves stay, and the empty entry between
  // the two commas is dropped.
  EXPECT_EQ(Lines(msg.NewsGroups()), (std::vector<std::string>{"a.b", "\"c, d\"", "e"}));
  EXPECT_EQ(msg.Organization(), "Soci\xC3\xA9t\xC3\xA9");
  EXPECT_EQ(msg.ReceiptRecipient().Address(), "r@x"); // from Return-Receipt-To
  EXPECT_EQ(msg.References(), "<a@x>");
  ASSERT_EQ(msg.ReplyTo().Count(), 1);
  EXPECT_EQ(msg.ReplyTo()[0]->Name(), "\xC3\x89quipe");
  EXPECT_DOUBLE_EQ(msg.Date(), EncodeDate(2001, 1, 5) + EncodeTime(10, 20, 30, 0)); // same zone
  EXPECT_EQ(msg.Sender().Text(), "Doe John <j@x>");
  EXPECT_EQ(msg.ContentType(), "text/plain; charset=utf-8");
  EXPECT_EQ(msg.ContentTransferEncoding(), "8bit");

  // Disposition-Notification-To wins over Return-Receipt-To.
  msg.HeaderLines().Add("Disposition-Notification-To: dn@x");
  msg.ApplyReceivedHeader();
  EXPECT_EQ(msg.ReceiptRecipient().Address(), "dn@x");
}

// Dates as mail in the wild writes them (RFC 5322 4.3) give the moment Python's email
// package reads from them; a zone Python does not know (a military letter) counts as -0000.
TEST_F(VrMessage, ObsoleteDateFormsAreRead) {
  const std::vector<std::string> dates = {
      "Fri, 5 Jan 2001 10:20:30 +0100",
      "Fri,5 Jan 2001 10:20:30 +0100",
      "Fri, 5 Jan 2001 10:20 +0100",
      "Fri,5 Jan 2001 10:20 -0330",
      "Fri, 5 Jan 2001 10:20:30 UT",
      "Fri, 5 Jan 2001 10:20:30 GMT",
      "Fri, 5 Jan 2001 10:20:30 EST",
      "Fri, 5 Jan 2001 10:20:30 EDT",
      "Fri, 5 Jan 2001 10:20:30 CST",
      "Fri, 5 Jan 2001 10:20:30 CDT",
      "Fri, 5 Jan 2001 10:20:30 MST",
      "Fri, 5 Jan 2001 10:20:30 MDT",
      "Fri, 5 Jan 2001 10:20:30 PST",
      "Fri, 5 Jan 2001 10:20:30 PDT",
      "Sat,6 Jan 2001 23:59 pdt",
      "Fri, 5 Jan 2001 10:20:30 Z",
      "Fri, 5 Jan 2001 10:20:30 A",
      "Fri, 5 Jan 2001 10:20:30 M",
      "Fri, 5 Jan 2001 10:20:30 N",
      "Fri, 5 Jan 2001 10:20:30 Y",
      "5 Jan 2001 10:20 EST",
      "Fri, 5 Jan 2001 10:20:30 -0500 (EST)",
      "Fri, 5 Jan 2001 10:20:30 EST (Eastern)",
  };
  static constexpr const char* kPython = R"PY(
import email.utils, os, sys, time
os.environ["TZ"] = "UTC"
time.tzset()
for d in sys.argv[1:]:
    print(email.utils.mktime_tz(email.utils.parsedate_tz(d)))
)PY";
  // With -c, the arguments that follow the program text reach Python as sys.argv[1:]. It prints
  // one number for each date in the same order, which the loop below relies on when it reads them
  // one by one.
  std::vector<std::string> args = {"/usr/bin/python3", "-c", kPython};
  args.insert(args.end(), dates.begin(), dates.end());
  int rc = -1;
  std::istringstream python(test::RunForOutput(args, &rc));
  ASSERT_EQ(rc, 0);
  for (const std::string& d : dates) {
    SCOPED_TRACE(d);
    long long expected = 0;
    ASSERT_TRUE(python >> expected);
    TVrMessage msg;
    msg.HeaderLines().Add("Date: " + d);
    msg.ApplyReceivedHeader();
    // The message holds local time, so the zone offset is taken off first. For 10:20:30 +0100 the
    // local time is 14:50:30 at +0530, and less 5:30 that gives 09:20:30 UTC.
    const double utc = msg.Date() - LocalUtcOffset();
    // 25569 is the TDateTime of 1 January 1970, and a day has 86400 seconds, so this gives Unix
    // time. Rounding is needed because seconds are not exact as fractions of a day. The first date
    // gives 978686430.
    EXPECT_EQ(std::llround((utc - 25569.0) * 86400.0), expected);
  }
  // Text that cannot be read as a date gives 0 and no exception.
  EXPECT_EQ(MessageDateToLocal("not a date"), 0);
  EXPECT_EQ(MessageDateToLocal(""), 0);
}

// Group syntax in received address headers gives the group's members.
TEST_F(VrMessage, ReceivedGroupsGiveTheirMembers) {
  // The first group is empty and must leave no recipient behind. In the second header the
  // semicolon ends the group, and c@z after it still counts as an ordinary address.
  TVrMessage msg;
  msg.HeaderLines().SetText("To: Undisclosed recipients:;\r\nCc: Friends: a@x, =?UTF-8?Q?B=C3=A9a?= <b@y>;, c@z\r\n");
  msg.ApplyReceivedHeader();
  EXPECT_EQ(msg.Recipients().Count(), 0);
  ASSERT_EQ(msg.CCList().Count(), 3);
  EXPECT_EQ(msg.CCList()[0]->Address(), "a@x");
  // The literal is split because a \x escape takes as many hex digits as follow: in one piece, the
  // final "a" would become part of \xA9.
  EXPECT_EQ(msg.CCList()[1]->Name(),
            "B\xC3\xA9"
            "a");
  EXPECT_EQ(msg.CCList()[1]->Address(), "b@y");
  EXPECT_EQ(msg.CCList()[2]->Address(), "c@z");
}

// One header that cannot be decoded must not stop the others from being read, so the damaged lines
// stand before the sound Date and X-Priority lines.
TEST_F(VrMessage, AMalformedSubjectLeavesTheRestReadable) {
  TVrMessage msg;
  msg.HeaderLines().SetText(
      "Subject: =?ISO-8859-1?Q?bad=ZZ=\r\n"
      "From: =?ISO-8859-1?Q?=E9=?= <a@x>\r\n"
      "To: =?ISO-2022-JP?B?GyRC?= <b@x>\r\n"
      "Date: Fri, 5 Jan 2001 10:20:30 +0530\r\n"
      "X-Priority: 1\r\n");
  msg.ApplyReceivedHeader();
  EXPECT_EQ(msg.Subject(), "=?ISO-8859-1?Q?bad=ZZ="); // unterminated: kept as it came
  // The valid =E9 is decoded, while the last "=" has no hex digits after it and is kept as an
  // ordinary character.
  EXPECT_EQ(msg.From().Name(), "\xE9=");
  EXPECT_EQ(msg.From().Address(), "a@x");
  ASSERT_EQ(msg.Recipients().Count(), 1);
  EXPECT_EQ(msg.Recipients()[0]->Address(), "b@x");
  EXPECT_DOUBLE_EQ(msg.Date(), EncodeDate(2001, 1, 5) + EncodeTime(10, 20, 30, 0));
  EXPECT_EQ(msg.Priority(), mpHighest);
}

TEST_F(VrMessage, PythonReadsBackWholeHeaders) {
  // Names and subjects in several scripts and lengths around the fold, each header built,
  // read by Python, and received by us again.
  const std::string scripts[] = {
      "Réunion de l'équipe — ordre du jour, salle et horaires (mise à jour)",
      "Съешь же ещё этих мягких французских булок, да выпей чаю",
      "日本語のテキストです、こんにちは世界。テストのための長い件名",
      "你好，世界。今天天气很好，我们去公园散步吧",
      "Party 🎉 time 🚀 now, \"quoted\" <x> (done)",
      "Plain ASCII subject that is long enough to be folded by the header list",
  };
  // Cases and labels are filled in step, one of each per pass, so that the same index in both
  // means the same header.
  std::vector<test::TPyCase> cases;
  std::vector<std::string> labels;
  for (const char* locale : {"en_US.UTF-8", "zh_CN.UTF-8", "ja_JP.UTF-8"}) {
    UseLocale(locale);
    for (const std::string& script : scripts)
      for (size_t cut : {8u, 20u, 25u, 30u, 35u, 40u, 60u, 200u}) {
        size_t i = 0;
        // Counts characters and not bytes: after each lead byte the inner loop skips the UTF-8
        // continuation bytes, so a character is never cut in half. A cut of 8 on the first script
        // takes "Réunion " with its blank, which is 9 bytes. The cut of 200 exceeds the length of
        // each script and so takes it whole.
        for (size_t n = 0; i < script.size() && n < cut; ++n) {
          ++i;
          while (i < script.size() && (static_cast<unsigned char>(script[i]) & 0xC0) == 0x80) ++i;
        }
        // A cut can fall right after a blank; trimming keeps that blank out of the expected text.
        const std::string text = Trim(script.substr(0, i));
        TFixedClockMessage msg;
        SetAddress(msg.From(), text, "from@example.com");
        msg.SetSubject(text);
        AddAddress(msg.Recipients(), text, "to@example.com");
        AddAddress(msg.Recipients(), "", "bare@example.com");
        AddAddress(msg.CCList(), "Doe, John", "cc@example.com");
        AddAddress(msg.ReplyTo(), text, "reply@example.com");
        SetAddress(msg.Sender(), text, "sender@example.com");
        msg.SetOrganization(text);
        const std::string block = msg.BuildHeader()->Text();
        std::string expected;
        // Joins the expected fields into one string: \x02 stands between name and value, \x01
        // between two fields.
        auto field = [&](const std::string& AName, const std::string& AValue) {
          expected += (expected.empty() ? "" : "\x01") + AName + "\x02" + AValue;
        };
        // Built by count because the literal "\0" would be taken as an empty string.
        const std::string nul(1, '\0');
        field("Subject", text);
        field("Organization", text);
        field("From", text + nul + "from@example.com");
        // Names and addresses alternate with one NUL between them. The two NULs in a row enclose
        // the empty name of the bare address.
        field("To", text + nul + "to@example.com" + nul + nul + "bare@example.com");
        field("Cc", "Doe, John" + nul + "cc@example.com");
        field("Reply-To", text + nul + "reply@example.com");
        field("Sender", text + nul + "sender@example.com");
        cases.push_back({"block", block, expected, "utf-8"});
        labels.push_back(std::string(locale) + "\n" + block);

        TVrMessage received;
        BuildAndReceive(msg, received);
        EXPECT_EQ(received.Subject(), text);
        EXPECT_EQ(received.Organization(), text);
        EXPECT_EQ(received.From().Name(), text);
        EXPECT_EQ(received.From().Address(), "from@example.com");
        ASSERT_EQ(received.Recipients().Count(), 2);
        EXPECT_EQ(received.Recipients()[0]->Name(), text);
        EXPECT_EQ(received.Recipients()[1]->Address(), "bare@example.com");
        EXPECT_EQ(received.Sender().Name(), text);
        EXPECT_EQ(received.ReplyTo()[0]->Name(), text);
        EXPECT_EQ(received.CCList()[0]->Name(), "Doe, John");
      }
  }
  // The label gives the locale and the header text of a failing case, which its index alone would
  // not tell.
  test::ExpectPythonReadsBack(cases, [&](size_t i) { return labels[i]; });
}

TEST_F(VrMessage, PartsAndClearing) {
  TFixedClockMessage msg;
  try {
    // The base collection cannot know which kind of part is wanted, so Add throws. The count of 0
    // afterwards shows that the failed attempt leaves no half-made part behind.
    msg.Parts().Add();
    FAIL() << "an abstract part was made";
  } catch (const EVrCanNotCreateMessagePart& e) {
    EXPECT_STREQ(e.what(), "TVrMessagePart can not be created.  Use descendant classes. ");
  }
  EXPECT_EQ(msg.Parts().Count(), 0);

  TStringList body;
  body.Add("line 1");
  body.Add("line 2");
  auto* text = new TVrText(&msg.Parts(), &body);
  text->SetContentType("text/plain");
  text->SetContentTransfer("quoted-printable");
  text->ExtraHeaders().Add("X-Part: 1");
  auto* attachment = new TVrAttachment(&msg.Parts(), "/tmp/file.bin");
  attachment->SetContentType("application/octet-stream");
  attachment->SetContentDisposition("attachment");
  // The part's extra header X-Part is kept apart and does not turn up among its HeaderLines.
  EXPECT_EQ(Lines(text->HeaderLines()),
            (std::vector<std::string>{"Content-Type: text/plain", "Content-Transfer-Encoding: quoted-printable"}));
  text->SetContentType("");
  // Setting an empty content type removes its line instead of leaving one with no value.
  EXPECT_EQ(text->HeaderLines().Count(), 1);
  text->SetContentType("text/html");
  EXPECT_EQ(msg.BuildHeader()->GetHeader("MIME-Version"), "1.0");

  // Copies keep each part's class and content.
  TVrMessageParts copy(nullptr);
  copy.Assign(&msg.Parts());
  ASSERT_EQ(copy.Count(), 2);
  // The casts prove the class of each copy: a copy made as the base class would give nullptr here
  // and lose its body or file name.
  auto* textCopy = dynamic_cast<TVrText*>(copy[0]);
  auto* attachmentCopy = dynamic_cast<TVrAttachment*>(copy[1]);
  ASSERT_TRUE(textCopy && attachmentCopy);
  EXPECT_EQ(Lines(textCopy->Body()), Lines(body));
  EXPECT_EQ(textCopy->ContentType(), "text/html");
  EXPECT_EQ(textCopy->ContentTransfer(), "quoted-printable");
  EXPECT_EQ(Lines(textCopy->ExtraHeaders()), (std::vector<std::string>{"X-Part: 1"}));
  EXPECT_EQ(attachmentCopy->FileName(), "/tmp/file.bin");
  EXPECT_EQ(attachmentCopy->ContentDisposition(), "attachment");
  EXPECT_EQ(attachmentCopy->ContentType(), "application/octet-stream");

  // A part deleted on its own leaves its collection.
  delete attachment;
  EXPECT_EQ(msg.Parts().Count(), 1);

  msg.SetSubject("s");
  msg.Body().Add("body");
  msg.SetDate(1000);
  msg.SetPriority(mpHigh);
  msg.Recipients().Add()->SetAddress("a@x");
  msg.HeaderLines().Add("X: y");
  msg.Clear();
  EXPECT_EQ(msg.Parts().Count(), 0);
  EXPECT_EQ(msg.Body().Count(), 0);
  EXPECT_EQ(msg.Subject(), "");
  EXPECT_EQ(msg.Recipients().Count(), 0);
  EXPECT_EQ(msg.HeaderLines().Count(), 0);
  EXPECT_EQ(msg.Priority(), mpNormal);
  EXPECT_TRUE(msg.UseNowForDate());
  // Turning the flag off while no date is set takes the current time, here the frozen one, as the
  // message's date.
  msg.SetUseNowForDate(false);
  EXPECT_DOUBLE_EQ(msg.Date(), TFixedClockMessage::Fixed());
  msg.SetDate(5);
  // With a date already set, turning the flag off again leaves that date alone.
  msg.SetUseNowForDate(false);
  EXPECT_DOUBLE_EQ(msg.Date(), 5);
  // Turning the flag on discards the stored date, so Date() returns 0 and not the current time.
  msg.SetUseNowForDate(true);
  EXPECT_EQ(msg.Date(), 0);
}

} // namespace
} // namespace vorn
