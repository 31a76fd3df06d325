// The NNTP client's own parts: the group-list and overview line parsers as tables, the
// dialogue against a scripted server for the replies real servers rarely send, the article
// reader over the memory transport at every split of the server's answer, and the byte
// bounds of an article and an overview, there and against a server that never ends one.

#include "vornlib/protocols/VrNNTP.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/VrTestPeer.h"
#include "tests/support/VrTestTransport.h"
#include "vornlib/core/VrMemoryIntercept.h"

using namespace vorn;
using namespace vorn::test;

namespace {

// --- ParseNewsGroup ---

TEST(VrNNTPParse, NewsGroupLines) {
  // A line is name, high, low and an optional status, parted by any run of spaces or tabs. High
  // comes before low, in the line as in the struct. Numbers are plain decimal: leading zeros are
  // fine, while a sign, a 0x prefix or a value one past UINT64_MAX makes the line invalid instead
  // of wrapping.
  struct Case {
    const char* Line;
    bool Valid;
    const char* Name;
    uint64_t High;
    uint64_t Low;
    const char* Status;
  } cases[] = {
      {"local.test 0000000004 0000000001 y", true, "local.test", 4, 1, "y"},
      {"alt.binaries.x 15 10 m", true, "alt.binaries.x", 15, 10, "m"},
      {"a.b\t15\t10\tn", true, "a.b", 15, 10, "n"},
      {"  a.b   15  10   y  ", true, "a.b", 15, 10, "y"},
      {"a.b 15 10", true, "a.b", 15, 10, ""},
      {"a.b 0000000000 0000000001 =other.group", true, "a.b", 0, 1, "=other.group"},
      {"a.b 18446744073709551615 0 y", true, "a.b", UINT64_MAX, 0, "y"},
      {"", false, "", 0, 0, ""},
      {"a.b", false, "", 0, 0, ""},
      {"a.b 15", false, "", 0, 0, ""},
      {"a.b x 1 y", false, "", 0, 0, ""},
      {"a.b 1 -1 y", false, "", 0, 0, ""},
      {"a.b 0x10 1 y", false, "", 0, 0, ""},
      {"a.b 18446744073709551616 0 y", false, "", 0, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Line);
    // Start values that no row expects, so that an output left untouched can be told from one that
    // was set.
    std::string name = "kept", status = "kept";
    uint64_t high = 77, low = 77;
    if (!c.Valid) {
      EXPECT_THROW(ParseNewsGroup(c.Line, name, high, low, status), EVrNNTPInvalidLine);
      // Nothing of a line that cannot be read is taken.
      EXPECT_EQ(name + status + std::to_string(high) + std::to_string(low), "keptkept7777");
      continue;
    }
    ParseNewsGroup(c.Line, name, high, low, status);
    EXPECT_EQ(name, c.Name);
    EXPECT_EQ(high, c.High);
    EXPECT_EQ(low, c.Low);
    EXPECT_EQ(status, c.Status);
  }
}

// --- ParseXOVER ---

class VrNNTPOverview : public ::testing::Test {
protected:
  // Dates come back in local time: UTC here, so that the expected values are plain.
  void SetUp() override {
    // The value is copied at once, since the setenv below may invalidate the pointer getenv
    // returned.
    const char* tz = ::getenv("TZ");
    FOldTZ = tz != nullptr ? tz : "";
    FHadTZ = tz != nullptr;
    ::setenv("TZ", "UTC0", 1);
    ::tzset();
  }
  // Puts back the process-wide zone for the tests that follow. A variable that was not set is
  // removed again, because an empty TZ is not the same as none.
  void TearDown() override {
    if (FHadTZ) ::setenv("TZ", FOldTZ.c_str(), 1);
    else ::unsetenv("TZ");
    ::tzset();
  }
  std::string FOldTZ;
  bool FHadTZ = false;
};

TEST_F(VrNNTPOverview, OverviewLines) {
  // The defaults let an invalid row stop after its flag. A valid line needs at least eight
  // tab-separated fields; what follows the eighth is kept whole in Extra, its tabs included. Empty
  // counts read as 0 and a date that is missing or unreadable as 0, but a count or number with
  // other characters in it makes the line invalid. In the row with a zone, 08:45:10 at -0500
  // becomes 13:45:10 UTC.
  struct Case {
    const char* Name;
    std::string Line;
    bool Valid;
    uint64_t Number = 0;
    const char* Subject = "";
    const char* From = "";
    TDateTime Date = 0;
    const char* MessageId = "";
    const char* References = "";
    uint64_t Bytes = 0;
    uint64_t Lines = 0;
    const char* Extra = "";
  } cases[] = {
      {"INN's line",
       "3\tWith attachment\tTester <t@vorn.test>\tWed, 03 Jun 2020 09:15:00 +0000\t<a.3@vorn.test>\t\t1952\t27"
       "\tXref: vorn.test local.test:3",
       true, 3, "With attachment", "Tester <t@vorn.test>", EncodeDateTime(2020, 6, 3, 9, 15, 0, 0), "<a.3@vorn.test>",
       "", 1952, 27, "Xref: vorn.test local.test:3"},
      {"zone and references", "4\tRe: x\ta@b\tThu, 04 Jun 2020 08:45:10 -0500\t<r@x>\t<p@x> <q@x>\t10\t1", true, 4,
       "Re: x", "a@b", EncodeDateTime(2020, 6, 4, 13, 45, 10, 0), "<r@x>", "<p@x> <q@x>", 10, 1, ""},
      {"fields after the line count", "5\ts\tf\t\t<m>\t\t1\t2\tXref: h g:5\tX-Extra: e", true, 5, "s", "f", 0, "<m>",
       "", 1, 2, "Xref: h g:5\tX-Extra: e"},
      {"encoded subject kept", "6\t=?UTF-8?Q?Caf=C3=A9?=\tf\t\t<m>\t\t1\t1", true, 6, "=?UTF-8?Q?Caf=C3=A9?=", "f", 0,
       "<m>", "", 1, 1, ""},
      {"empty counts", "7\ts\tf\tnot a date\t<m>\t\t\t", true, 7, "s", "f", 0, "<m>", "", 0, 0, ""},
      {"an empty extra field", "8\ts\tf\t\t<m>\t\t1\t1\t", true, 8, "s", "f", 0, "<m>", "", 1, 1, ""},
      {"seven fields", "9\ts\tf\t\t<m>\t\t1", false},
      {"one field", "9", false},
      {"empty", "", false},
      {"number not a number", "x\ts\tf\t\t<m>\t\t1\t1", false},
      {"number empty", "\ts\tf\t\t<m>\t\t1\t1", false},
      {"negative number", "-1\ts\tf\t\t<m>\t\t1\t1", false},
      {"number too large", "18446744073709551616\ts\tf\t\t<m>\t\t1\t1", false},
      {"byte count not a number", "9\ts\tf\t\t<m>\t\t12a\t1", false},
      {"line count not a number", "9\ts\tf\t\t<m>\t\t1\t-", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    uint64_t number = 77, bytes = 77, lines = 77;
    std::string subject = "kept", from = "kept", id = "kept", refs = "kept", extra = "kept";
    TDateTime date = 77;
    if (!c.Valid) {
      EXPECT_THROW(ParseXOVER(c.Line, number, subject, from, date, id, refs, bytes, lines, extra), EVrNNTPInvalidLine);
      // Three times 77. The row with a bad line count fails only at its eighth field, so the
      // parser may not hand out the first seven before the whole line has been read.
      EXPECT_EQ(number + bytes + lines, 231u);
      EXPECT_EQ(subject + from + id + refs + extra, "keptkeptkeptkeptkept");
      EXPECT_EQ(date, 77);
      continue;
    }
    ParseXOVER(c.Line, number, subject, from, date, id, refs, bytes, lines, extra);
    EXPECT_EQ(number, c.Number);
    EXPECT_EQ(subject, c.Subject);
    EXPECT_EQ(from, c.From);
    // Dates are floating-point days, so they are compared to within a tenth of a second.
    EXPECT_NEAR(date, c.Date, 1.0 / 86400 / 10);
    EXPECT_EQ(id, c.MessageId);
    EXPECT_EQ(refs, c.References);
    EXPECT_EQ(bytes, c.Bytes);
    EXPECT_EQ(lines, c.Lines);
    EXPECT_EQ(extra, c.Extra);
  }
}

TEST(VrNNTPParse, AnUnreadableLineIsQuotedShortAndWithoutControlBytes) {
  std::string name, status;
  uint64_t high = 0, low = 0;
  try {
    // The line has no numbers, which makes it unreadable; its control byte appears as a space in
    // the message.
    ParseNewsGroup("bad\x01line", name, high, low, status);
    ADD_FAILURE() << "no exception";
  } catch (const EVrNNTPInvalidLine& e) {
    EXPECT_EQ(e.Message(), "The news server sent a line that cannot be read: \"bad line\"");
  }
  try {
    ParseNewsGroup(std::string(1000, 'x'), name, high, low, status);
    ADD_FAILURE() << "no exception";
  } catch (const EVrNNTPInvalidLine& e) {
    // Far below the 1000 characters of the line, so the quotation must have been cut.
    EXPECT_LT(e.Message().size(), 300u);
  }
}

// --- the dialogue, against a scripted server ---

class VrNNTPDialogue : public ::testing::Test {
protected:
  // The peer knows its port before Start, so the client can be pointed at it while the script is
  // still to be written.
  void SetUp() override {
    FClient.SetHost("127.0.0.1");
    FClient.SetPort(FPeer.Port());
  }
  // The greeting and the answer to MODE READER.
  TScriptedPeer& Greet(const char* AGreeting = "200 news ready") {
    // Returns the peer so that a test can chain its own steps onto the script. These two exchanges
    // must come first because Connect sends MODE READER before anything else.
    return FPeer.SendLine(AGreeting).ReadLine().SendLine("200 reader");
  }
  // Declared before the client, so it is destroyed after it: the client's end of the connection
  // goes first.
  TScriptedPeer FPeer;
  TVrNNTP FClient{nullptr};
};

TEST_F(VrNNTPDialogue, ARefusingGreetingRaisesItsTextAndCloses) {
  struct Case {
    const char* Greeting;
    int Code;
  } cases[] = {{"400 load at 49.57, try later", 400}, {"502 you have no permission to talk", 502}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Greeting);
    // Each case needs a greeting of its own and therefore a peer of its own; the fixture's is
    // never started here.
    TScriptedPeer peer;
    peer.SendLine(c.Greeting).ReadUntilClose();
    peer.Start();
    FClient.SetPort(peer.Port());
    try {
      FClient.Connect();
      ADD_FAILURE() << "no exception";
    } catch (const EVrProtocolReplyError& e) {
      EXPECT_EQ(e.ReplyErrorCode(), c.Code);
      // The message is the server's whole line, with the code in front.
      EXPECT_EQ(e.Message(), c.Greeting);
    }
    EXPECT_FALSE(FClient.IsConnected());
    ASSERT_TRUE(peer.WaitDone()) << peer.Failure();
  }
}

TEST_F(VrNNTPDialogue, ConnectSendsModeReaderThenLogsIn) {
  // The 201 greeting alone decides that posting is not allowed, as the 500 after it says nothing
  // about posting. That 500 must not end the connect: the login still follows, and the 381 is what
  // makes the client send the password.
  FPeer.SendLine("201 no posting")
      .ReadLine()
      .SendLine("500 what?") // a reader-only server that does not know MODE READER
      .ReadLine()
      .SendLine("381 password please")
      .ReadLine()
      .SendLine("281 welcome")
      .ReadLine()
      .ReadUntilClose();
  FPeer.Start();
  FClient.SetUserName("bob");
  FClient.SetPassword("secret");
  FClient.Connect();
  EXPECT_FALSE(FClient.PostingAllowed());
  FClient.Disconnect();
  ASSERT_TRUE(FPeer.WaitDone()) << FPeer.Failure();
  EXPECT_EQ(FPeer.Lines(),
            (std::vector<std::string>{"MODE READER", "AUTHINFO USER bob", "AUTHINFO PASS secret", "QUIT"}));
}

TEST_F(VrNNTPDialogue, AnAuthenticationDemandLogsInAndSendsTheCommandAgain) {
  // The first LIST meets the 480, the login is complete after the user name alone, and LIST is
  // sent once more. The later 480 to GROUP is the second demand.
  Greet()
      .ReadLine()
      .SendLine("480 authentication required")
      .ReadLine()
      .SendLine("281 ok, no password needed")
      .ReadLine()
      .SendLine("215 list follows")
      .Send("a.b 2 1 y\r\n.\r\n")
      .ReadLine()
      .SendLine("480 again")
      .ReadLine()
      .ReadUntilClose();
  FPeer.Start();
  FClient.Connect();
  // Set only after Connect, which would otherwise have logged in by itself and left no demand to
  // answer.
  FClient.SetUserName("bob");
  TStringList list;
  FClient.GetNewsgroupList(list);
  EXPECT_EQ(list.ToVector(), std::vector<std::string>{"a.b 2 1 y"});
  // Once logged in, a second demand is the server's refusal.
  try {
    FClient.SelectGroup("a.b");
    ADD_FAILURE() << "no exception";
  } catch (const EVrProtocolReplyError& e) {
    EXPECT_EQ(e.ReplyErrorCode(), 480);
  }
  FClient.Disconnect();
  ASSERT_TRUE(FPeer.WaitDone()) << FPeer.Failure();
  // GROUP appears once and no second AUTHINFO follows it, so a repeated demand cannot send the
  // client round in a loop.
  EXPECT_EQ(FPeer.Lines(),
            (std::vector<std::string>{"MODE READER", "LIST", "AUTHINFO USER bob", "LIST", "GROUP a.b", "QUIT"}));
}

TEST_F(VrNNTPDialogue, TheEventListReportsEachGroupOnceAndStopsWhenAsked) {
  // Each line gives the high number before the low one, whereas the event passes low first:
  // "0000000012 0000000010" arrives as 10-12.
  const std::string list = "215 list\r\na.b 0000000012 0000000010 y\r\nc.d 5 1 m\r\ne.f 3 1 n\r\n.\r\n";
  Greet()
      .ReadLine()
      .Send(list)
      .ReadLine()
      .Send(list)
      .ReadLine()
      .Send(list)
      .ReadLine()
      .SendLine("211 2 10 12 a.b")
      .ReadLine()
      .ReadUntilClose();
  FPeer.Start();
  FClient.Connect();
  std::vector<std::string> seen;
  bool stopAfterTwo = false;
  // The flag is captured by reference, so the same handler serves the full run and the one that
  // stops early.
  FClient.OnNewsgroupList = [&](const std::string& AName, uint64_t ALow, uint64_t AHigh, const std::string& AStatus,
                                bool& ACanContinue) {
    seen.push_back(AName + " " + std::to_string(ALow) + "-" + std::to_string(AHigh) + " " + AStatus);
    if (stopAfterTwo && seen.size() == 2) ACanContinue = false;
  };
  // The list into a string list raises no event.
  TStringList lines;
  FClient.GetNewsgroupList(lines);
  EXPECT_EQ(lines.Count(), 3);
  EXPECT_TRUE(seen.empty());
  FClient.GetNewsgroupList();
  EXPECT_EQ(seen, (std::vector<std::string>{"a.b 10-12 y", "c.d 1-5 m", "e.f 1-3 n"}));
  seen.clear();
  stopAfterTwo = true;
  FClient.GetNewsgroupList();
  EXPECT_EQ(seen.size(), 2u);
  // The rest of the list was read all the same.
  FClient.SelectGroup("a.b");
  // Had "e.f 3 1 n" been left unread after the early stop, GROUP would have taken it for its
  // answer instead of the 211 line with its high number 12.
  EXPECT_EQ(FClient.MsgHigh(), 12u);
  FClient.Disconnect();
  ASSERT_TRUE(FPeer.WaitDone()) << FPeer.Failure();
}

TEST_F(VrNNTPDialogue, EmptyGroupsAndRangesGiveEmptyOverviews) {
  // The script has no step for the range "1-0", which must not reach the server. The 423 and the
  // 420 answer "1-5" and "3" in turn, and both mean an empty overview, not an error.
  Greet()
      .ReadLine()
      .SendLine("211 0 1 0 local.empty")
      .ReadLine()
      .SendLine("423 No articles in 1-5")
      .ReadLine()
      .SendLine("420 No current article")
      .ReadLine()
      .SendLine("224 Overview follows")
      .Send("1\ts\tf\td\t<m>\t\t1\t1\r\n..dotted\r\n.\r\n")
      .ReadLine()
      .SendLine("211 5 10 14 local.test")
      .ReadLine()
      .ReadUntilClose();
  FPeer.Start();
  FClient.Connect();
  FClient.SelectGroup("local.empty");
  EXPECT_TRUE(FClient.GroupIsEmpty());
  // An empty group is one whose low number lies above its high one, here 1 and 0.
  EXPECT_EQ(FClient.MsgLow(), 1u);
  EXPECT_EQ(FClient.MsgHigh(), 0u);
  TStringList lines;
  // Low above high: nothing to ask.
  lines.Add("stale");
  // The stale line must go although nothing is sent: the list is cleared on this path too.
  FClient.SendXOVER("1-0", lines);
  EXPECT_EQ(lines.Count(), 0);
  for (const char* range : {"1-5", "3"}) {
    lines.Add("stale");
    FClient.SendXOVER(range, lines);
    EXPECT_EQ(lines.Count(), 0) << range;
  }
  // An open range has no upper number and must be sent, not mistaken for low above high. The lines
  // come back unparsed, with only the doubled leading dot reduced to one.
  FClient.SendXOVER("1-", lines);
  EXPECT_EQ(lines.ToVector(), (std::vector<std::string>{"1\ts\tf\td\t<m>\t\t1\t1", ".dotted"}));
  // Still in step.
  FClient.SelectGroup("local.test");
  EXPECT_FALSE(FClient.GroupIsEmpty());
  EXPECT_EQ(FClient.MsgCount(), 5u);
  EXPECT_EQ(FClient.MsgLow(), 10u);
  EXPECT_EQ(FClient.MsgHigh(), 14u);
  FClient.Disconnect();
  ASSERT_TRUE(FPeer.WaitDone()) << FPeer.Failure();
  // XOVER stands here three times for four calls.
  EXPECT_EQ(FPeer.Lines(), (std::vector<std::string>{"MODE READER", "GROUP local.empty", "XOVER 1-5", "XOVER 3",
                                                     "XOVER 1-", "GROUP local.test", "QUIT"}));
}

TEST_F(VrNNTPDialogue, ArgumentsWithLineBreaksAreRefusedBeforeSending) {
  // The script answers a single command after MODE READER. A refused argument that reached the
  // wire would use up that answer and show in the peer's lines.
  Greet().ReadLine().SendLine("211 1 1 1 ok.group").ReadLine().ReadUntilClose();
  FPeer.Start();
  FClient.Connect();
  TStringList lines;
  TVrMessage msg(nullptr);
  EXPECT_THROW(FClient.SelectGroup("a.b\r\nPOST"), EVrNNTPInvalidArgument);
  // The explicit length keeps the zero byte and the x after it in the string; a plain literal
  // would end at "a.b" and be accepted.
  EXPECT_THROW(FClient.SelectGroup(std::string("a.b\0x", 5)), EVrNNTPInvalidArgument);
  EXPECT_THROW(FClient.SendXOVER("1-2\nQUIT", lines), EVrNNTPInvalidArgument);
  // A carriage return alone is refused, as the bare line feed was above.
  EXPECT_THROW(FClient.GetArticle(0, "<a@b>\rQUIT", msg), EVrNNTPInvalidArgument);
  FClient.SetUserName("bob\r\nQUIT");
  // The user name is checked when it is about to be sent; setting it raises nothing.
  EXPECT_THROW(FClient.Authenticate(), EVrNNTPInvalidArgument);
  // The refusals left the connection open and in step.
  FClient.SelectGroup("ok.group");
  FClient.Disconnect();
  ASSERT_TRUE(FPeer.WaitDone()) << FPeer.Failure();
  EXPECT_EQ(FPeer.Lines(), (std::vector<std::string>{"MODE READER", "GROUP ok.group", "QUIT"}));
}

TEST_F(VrNNTPDialogue, AGroupAnswerWithoutItsNumbersIsRefused) {
  Greet().ReadLine().SendLine("211 lots of articles").ReadUntilClose();
  FPeer.Start();
  FClient.Connect();
  EXPECT_THROW(FClient.SelectGroup("a.b"), EVrNNTPInvalidLine);
  // The 211 alone is not enough: without readable numbers nothing of the answer is taken over.
  EXPECT_EQ(FClient.MsgHigh(), 0u);
  FClient.Disconnect();
}

// --- CAPABILITIES and STARTTLS, against a scripted server ---

TEST_F(VrNNTPDialogue, CapabilitiesAreReadOnRequestOnlyAndLookedUpByKeyword) {
  Greet()
      .ReadLine()
      .Send("101 Capability list:\r\nVERSION 2\r\nREADER\r\nauthinfo USER SASL\r\nLIST ACTIVE NEWSGROUPS\r\n.\r\n")
      .ReadLine()
      .SendLine("500 What?") // a server older than CAPABILITIES
      .ReadLine()
      .ReadUntilClose();
  FPeer.Start();
  FClient.Connect();
  // Connect does not ask for the list on its own when no TLS was requested.
  EXPECT_EQ(FClient.Capabilities().Count(), 0);
  FClient.GetCapabilities();
  EXPECT_EQ(FClient.Capabilities().ToVector(),
            (std::vector<std::string>{"VERSION 2", "READER", "authinfo USER SASL", "LIST ACTIVE NEWSGROUPS"}));
  // The keyword is the first word of a line, compared whole and without regard to case. Hence
  // AUTHINFO finds "authinfo USER SASL", while USER is only a parameter there and VERS only the
  // beginning of VERSION.
  EXPECT_TRUE(FClient.HasCapability("AUTHINFO"));
  EXPECT_TRUE(FClient.HasCapability("reader"));
  EXPECT_FALSE(FClient.HasCapability("USER"));
  EXPECT_FALSE(FClient.HasCapability("STARTTLS"));
  EXPECT_FALSE(FClient.HasCapability("VERS"));
  FClient.GetCapabilities();
  // The 500 raises nothing, but it empties the list, so what an earlier answer offered does not
  // linger.
  EXPECT_EQ(FClient.Capabilities().Count(), 0);
  FClient.Disconnect();
  ASSERT_TRUE(FPeer.WaitDone()) << FPeer.Failure();
  EXPECT_EQ(FPeer.Lines(), (std::vector<std::string>{"MODE READER", "CAPABILITIES", "CAPABILITIES", "QUIT"}));
}

TEST(VrNNTPCapabilities, ReadTheSameAtEveryReadSizeAndSplit) {
  // The answer to GROUP follows the list directly. A reader that takes too much or too little at
  // the final dot spoils the second command.
  const std::string input = "101 Capability list:\r\nVERSION 2\r\nREADER\r\nSTARTTLS\r\n..odd\r\n.\r\n211 1 4 4 g\r\n";
  for (size_t split = 0; split <= input.size(); ++split) {
    for (size_t size : {size_t{0}, size_t{1}, size_t{3}, input.size()}) {
      const TDelivery d{size, split};
      // Every combination gets a new connection, so no buffered byte carries over from the run
      // before. No greeting is needed: the commands go out without a Connect.
      TMemoryConnection<TVrNNTP> c;
      Deliver(*c.Transport, input, d);
      c.Connection->GetCapabilities();
      c.Connection->SelectGroup("g");
      // All that was read is folded into one string, so one comparison covers the list, the
      // undoubled dot, the group's high number and the lookup by keyword.
      const std::string seen = c.Connection->Capabilities().Text() + std::to_string(c.Connection->MsgHigh()) +
                               (c.Connection->HasCapability("starttls") ? " tls" : "");
      if (seen != "VERSION 2\r\nREADER\r\nSTARTTLS\r\n.odd\r\n4 tls" ||
          c.Transport->Sent() != "CAPABILITIES\r\nGROUP g\r\n") {
        ADD_FAILURE() << Describe(d) << ": " << seen << "\nsent: " << c.Transport->Sent();
        // Stops at the first delivery that differs; one slip in the reader would otherwise be
        // reported for a great many splits.
        return;
      }
    }
  }
}

// A server that sends a capability list without end: the call ends at the list's bound.
TEST_F(VrNNTPDialogue, ACapabilityListWithoutEndEndsAtItsBound) {
  Greet().ReadLine().SendLine("101 Capability list:").Do([](int AFd) {
    std::string chunk;
    while (chunk.size() < 16 * 1024) chunk += "X-CAPABILITY WITH SOME PARAMETERS\r\n";
    // At most 256 chunks of 16 KB, about 4 MB, so the peer comes to an end even with a client that
    // reads on. A failed write means that the client has closed.
    for (int i = 0; i < 256 && WriteAll(AFd, chunk); ++i) {
    }
  });
  FPeer.Start();
  FClient.Connect();
  EXPECT_THROW(FClient.GetCapabilities(), EVrNNTPAnswerTooLarge);
  // The rest of the list is still on its way, so the connection could not be used for another
  // command.
  EXPECT_FALSE(FClient.IsConnected());
  // Each line takes 35 bytes with its line break, so 64 KB hold at most 1872 of them; dividing by
  // 30 leaves a little room, at 2184.
  EXPECT_LT(FClient.Capabilities().Count(), 64 * 1024 / 30);
}

// Every way STARTTLS can fail ends the connect with an error and the connection closed, and
// nothing of the login goes in clear: a server that does not list STARTTLS (a downgrade on
// the way, or a server older than CAPABILITIES), one that refuses it, a login on a clear
// connection while clear logins are not allowed, and a demand to log in before STARTTLS
// (clear logins allowed, but STARTTLS asked for).
TEST(VrNNTPStartTLS, EveryRefusalClosesAndSendsNoCredentials) {
  const std::string withoutTLS = "101 Capability list:\r\nVERSION 2\r\nREADER\r\nAUTHINFO USER\r\n.\r\n";
  const std::string withTLS = "101 Capability list:\r\nVERSION 2\r\nREADER\r\nSTARTTLS\r\n.\r\n";
  struct Case {
    const char* Name;
    TVrUseTLS UseTLS;
    std::vector<std::string> Answers; // to MODE READER, then to each command after it
    const char* Error;                // the start of the message raised
    std::vector<std::string> Sent;
    // Off unless a row says otherwise. The last row turns it on, to show that asking for STARTTLS
    // holds back a clear login even where one is allowed.
    bool AllowClearTextLogin = false;
  } cases[] = {
      {"STARTTLS stripped from the capabilities",
       TVrUseTLS::utStartTLS,
       {"200 reader", withoutTLS},
       "The news server does not offer STARTTLS: the connection is not encrypted.",
       {"MODE READER", "CAPABILITIES"}},
      {"no CAPABILITIES at all",
       TVrUseTLS::utStartTLS,
       {"500 what?\r\n", "500 what?\r\n"},
       "The news server does not offer STARTTLS",
       {"MODE READER", "CAPABILITIES"}},
      {"STARTTLS answered 580",
       TVrUseTLS::utStartTLS,
       {"200 reader", withTLS, "580 Can not initiate TLS negotiation\r\n"},
       "580 Can not initiate TLS negotiation",
       {"MODE READER", "CAPABILITIES", "STARTTLS"}},
      {"STARTTLS answered 502",
       TVrUseTLS::utStartTLS,
       {"200 reader", withTLS, "502 Command unavailable\r\n"},
       "502 Command unavailable",
       {"MODE READER", "CAPABILITIES", "STARTTLS"}},
      {"a clear login not allowed",
       TVrUseTLS::utNoTLS,
       {"200 reader"},
       "The login was not sent: the connection is not encrypted.",
       {"MODE READER"}},
      {"a login demanded before STARTTLS",
       TVrUseTLS::utStartTLS,
       {"480 authentication required"},
       "The login was not sent: the connection is not encrypted.",
       {"MODE READER"},
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TScriptedPeer peer;
    peer.SendLine("200 news ready");
    for (std::string answer : c.Answers) {
      // The capability lists and some answers already end in a line break; a second one would be
      // an empty line that the client takes for the next answer.
      if (!answer.ends_with("\r\n")) answer += "\r\n";
      peer.ReadLine().Send(answer);
    }
    peer.ReadUntilClose();
    peer.Start();
    TVrNNTP client(nullptr);
    client.SetHost("127.0.0.1");
    client.SetPort(peer.Port());
    client.SetUseTLS(c.UseTLS);
    client.SetAllowClearTextLogin(c.AllowClearTextLogin);
    client.SetUserName("bob");
    client.SetPassword("secret");
    // Stays empty if Connect raises nothing, which the comparison of the message's start then
    // reports.
    std::string error;
    try {
      client.Connect();
    } catch (const EVrException& e) {
      error = e.Message();
    }
    // Searching backwards from position 0 can match only at the start, so this checks a prefix and
    // allows more text after it.
    EXPECT_EQ(error.rfind(c.Error, 0), 0u) << error;
    EXPECT_FALSE(client.IsConnected());
    EXPECT_FALSE(client.TLSActive());
    // Waited for before the peer's lines are read, so that the list is complete.
    ASSERT_TRUE(peer.WaitDone()) << peer.Failure();
    std::vector<std::string> sent = peer.Lines();
    // The goodbye of the close may follow.
    if (!sent.empty() && sent.back() == "QUIT") sent.pop_back();
    // An exact comparison: an AUTHINFO line sent in clear would stand here as an extra entry.
    EXPECT_EQ(sent, c.Sent);
  }
}

// With the clear login allowed (the default) and no TLS asked for, nothing changes: no
// CAPABILITIES, the login in clear as before.
TEST_F(VrNNTPDialogue, WithoutTLSTheDialogueIsAsBefore) {
  // The 281 comes right after the user name, so no password is asked for or sent.
  Greet().ReadLine().SendLine("281 welcome").ReadLine().ReadUntilClose();
  FPeer.Start();
  EXPECT_TRUE(FClient.AllowClearTextLogin());
  EXPECT_EQ(FClient.UseTLS(), TVrUseTLS::utNoTLS);
  FClient.SetUserName("bob");
  FClient.Connect();
  FClient.Disconnect();
  ASSERT_TRUE(FPeer.WaitDone()) << FPeer.Failure();
  EXPECT_EQ(FPeer.Lines(), (std::vector<std::string>{"MODE READER", "AUTHINFO USER bob", "QUIT"}));
}

// --- articles over the memory transport ---

const std::string kArticle =
    "220 3 <m@x> article\r\n"
    "Subject: =?UTF-8?Q?Caf=C3=A9?=\r\n"
    "Message-ID: <m@x>\r\n"
    "MIME-Version: 1.0\r\n"
    "Content-Type: multipart/mixed; boundary=\"b\"\r\n"
    "\r\n"
    "--b\r\n"
    "Content-Type: text/plain\r\n"
    "\r\n"
    "..dot\r\n"
    "text\r\n"
    "--b\r\n"
    "Content-Type: application/octet-stream\r\n"
    "Content-Disposition: attachment; filename=\"a.bin\"\r\n"
    "Content-Transfer-Encoding: base64\r\n"
    "\r\n"
    "AAEC/w==\r\n"
    "--b--\r\n"
    ".\r\n";
// Header lines only, then the answer to the next command.
const std::string kHeaderOnly =
    "220 4 <h@x> article\r\n"
    "Subject: only\r\n"
    "..Dotted: yes\r\n"
    ".\r\n"
    "211 1 4 4 g\r\n";

// Opened in binary so that every byte counts; a file that cannot be opened gives an empty string
// and so shows as size 0 in the result.
std::string FileBytes(const std::string& APath) {
  std::ifstream in(APath, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// What a client makes of the two articles: the parts of the first, then the state after the
// second and the command after it.
std::string ReadBoth(TVrNNTP& AClient, TVrMessage& AMsg) {
  // Everything goes into one string, parted by bars, so that the many deliveries can be compared
  // with a single expected value.
  std::string seen;
  AClient.GetArticle(3, "", AMsg);
  seen += AMsg.MessageId() + "|" + AMsg.Subject() + "|" + std::to_string(AMsg.Parts().Count());
  for (int i = 0; i < AMsg.Parts().Count(); ++i) {
    if (auto* t = dynamic_cast<TVrText*>(AMsg.Parts()[i])) seen += "|text:" + t->Body().Text();
    else if (auto* a = dynamic_cast<TVrAttachment*>(AMsg.Parts()[i]))
      seen += "|file:" + a->FileName() + ":" + std::to_string(FileBytes(a->DataFilePath()).size());
  }
  // The same message object is filled again. Parts or a message id left from the first article
  // would show up in what is added here.
  AClient.GetArticle(4, "", AMsg);
  seen += "||" + AMsg.HeaderLines().Text() + std::to_string(AMsg.Parts().Count()) + "|" + AMsg.MessageId();
  // Answered correctly only if the second article was read exactly to its final dot.
  AClient.SelectGroup("g");
  return seen + "|" + std::to_string(AClient.MsgHigh());
}

TEST(VrNNTPArticle, ReadsTheSameAtEveryReadSizeAndSplit) {
  const std::string input = kArticle + kHeaderOnly;
  // The three parts are the empty preamble, the text with its doubled dot reduced, and the file,
  // whose base64 "AAEC/w==" decodes to 4 bytes. The second article has no blank line after its
  // header: it ends with no parts and an empty message id, although its status line names one.
  const std::string expected =
      "<m@x>|Caf\xC3\xA9|3|text:|text:.dot\r\ntext\r\n|file:a.bin:4"
      "||Subject: only\r\n.Dotted: yes\r\n0||4";
  int runs = 0;
  for (size_t split = 0; split <= input.size(); ++split) {
    // Tiny reads break line ends, the doubled dots and the boundary lines apart at every place,
    // while the split moves one further break through the whole input.
    for (size_t size : {size_t{0}, size_t{1}, size_t{2}, size_t{7}, input.size()}) {
      const TDelivery d{size, split};
      TMemoryConnection<TVrNNTP> c;
      Deliver(*c.Transport, input, d);
      TVrMessage msg(nullptr);
      const std::string seen = ReadBoth(*c.Connection, msg);
      ++runs;
      if (seen != expected || c.Transport->Sent() != "ARTICLE 3\r\nARTICLE 4\r\nGROUP g\r\n") {
        ADD_FAILURE() << Describe(d) << ": " << seen << "\nsent: " << c.Transport->Sent();
        return;
      }
    }
  }
  // Guards the loops themselves: a shortened input would otherwise pass while testing next to
  // nothing.
  EXPECT_GT(runs, 1000);
}

TEST(VrNNTPArticle, AFailureAtAnyStepLeavesNoHalfArticleBehindAsSuccess) {
  const std::string input = kArticle + kHeaderOnly;
  const int steps = FailEachStep([&](int AStep) {
    TMemoryConnection<TVrNNTP> c;
    // Small reads give the transport many steps at which it can fail.
    c.Transport->SetReadSize(16);
    c.Transport->PeerSends(input);
    c.Transport->FailAt(AStep);
    TVrMessage msg(nullptr);
    bool threw = false;
    try {
      ReadBoth(*c.Connection, msg);
    } catch (const EVrException&) {
      threw = true;
    }
    // Checked both ways: a failed transport must surface as an exception, and without a failure
    // there must be none.
    EXPECT_EQ(threw, c.Transport->Failed());
    // Tells FailEachStep whether the chosen step was reached; a run that finished before it did
    // not fail.
    return c.Transport->Failed();
  });
  EXPECT_GT(steps, 10);
}

// --- the byte bounds of an article and an overview ---

TEST(VrNNTPBounds, AnArticleOrOverviewOverItsBoundClosesWithItsError) {
  // What counts: every byte after the status line, up to and with the "." line.
  const std::string articleBody = "Subject: big\r\nMessage-ID: <b@x>\r\n\r\n..dotted line\r\nsecond line\r\n.\r\n";
  // The second line starts with a doubled dot, and both of its dots count towards the bound: it is
  // measured in bytes as sent.
  const std::string overviewBody = "1\ts\tf\t\t<a@x>\t\t1\t1\r\n..2\ts\tf\t\t<b@x>\t\t1\t1\r\n.\r\n";
  // Follows each answer, to show that the connection is still in step after one that fits.
  const std::string next = "211 1 5 5 g\r\n";
  const auto size = [](const std::string& AText) { return static_cast<int64_t>(AText.size()); };
  struct Case {
    const char* Name;
    bool Article;
    // The bound is inclusive: an answer of exactly this many bytes is read. Zero and negative
    // values both mean no bound. The 10 falls inside the 12 characters of "Subject: big", so the
    // header is counted like the body.
    int64_t Limit;
    bool Fits;
  } cases[] = {
      {"an article of its bound", true, size(articleBody), true},
      {"an article one byte over its bound", true, size(articleBody) - 1, false},
      {"an article over a bound inside its header", true, 10, false},
      {"an article without a bound", true, 0, true},
      {"an overview of its bound", false, size(overviewBody), true},
      {"an overview one byte over its bound", false, size(overviewBody) - 1, false},
      {"an overview without a bound", false, -1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string input = (c.Article ? "220 5 <b@x> article\r\n" + articleBody
                                         : "224 overview\r\n" + overviewBody) +
                              next;
    for (size_t readSize : {size_t{0}, size_t{1}, size_t{2}, size_t{7}}) {
      for (size_t split = 0; split <= input.size(); ++split) {
        const TDelivery d{readSize, split};
        TMemoryConnection<TVrNNTP> m;
        TVrNNTP& client = *m.Connection;
        Deliver(*m.Transport, input, d);
        // The other bound is the smallest there is: each answer is held to its own.
        client.SetMaxArticleSize(c.Article ? c.Limit : 1);
        // One byte is less than either answer has, so a client that applied the wrong bound would
        // fail every row that should fit.
        client.SetMaxOverviewSize(c.Article ? 1 : c.Limit);
        TVrMessage msg(nullptr);
        TStringList lines;
        std::string outcome;
        try {
          if (c.Article) client.GetArticle(5, "", msg);
          else client.SendXOVER("1-2", lines);
          // Reached only after an answer that was read to its end; one over its bound has already
          // left the try block.
          client.SelectGroup("g");
          outcome = "read, then in step: " + std::to_string(client.MsgHigh());
        } catch (const EVrNNTPAnswerTooLarge& e) {
          // Whether the connection is open belongs to the result: after an answer given up
          // halfway, its remaining bytes would be read as the reply to the next command.
          outcome = e.Message() + (client.IsConnected() ? " (still open)" : " (closed)");
        }
        const std::string expected = c.Fits ? "read, then in step: 5"
                                            : std::string(c.Article ? "The article" : "The overview") +
                                                  " is larger than the " + std::to_string(c.Limit) +
                                                  " bytes allowed. (closed)";
        if (outcome != expected) {
          ADD_FAILURE() << Describe(d) << ": " << outcome;
          return;
        }
        // The outcome string shows only that the client kept in step, so the content is looked at
        // separately, and only where the answer fits.
        if (c.Fits && c.Article && msg.Subject() != "big") ADD_FAILURE() << Describe(d) << ": " << msg.Subject();
        if (c.Fits && !c.Article && lines.Count() != 2) ADD_FAILURE() << Describe(d) << ": " << lines.Text();
      }
    }
  }
}

// A server that sends one answer without end: the call ends at its bound, the connection
// closed, instead of taking memory until the process fails.
TEST(VrNNTPBounds, AnAnswerWithoutEndEndsAtItsBound) {
  TVrNNTP defaults(nullptr);
  // 64 << 20 is 67108864 bytes, and both bounds have it without being set.
  EXPECT_EQ(defaults.MaxArticleSize(), 64 << 20);
  EXPECT_EQ(defaults.MaxOverviewSize(), 64 << 20);
  constexpr int64_t kLimit = 1 << 20;
  // Far more than the bound, but not without end: a client that ignores its bound fails the
  // test instead of the machine.
  constexpr size_t kServerSends = 32u << 20;
  for (bool article : {true, false}) {
    SCOPED_TRACE(article ? "an article" : "an overview");
    TScriptedPeer peer;
    peer.SendLine("200 news ready").ReadLine().SendLine("200 reader").ReadLine();
    peer.SendLine(article ? "220 1 <e@x> article" : "224 overview follows");
    if (article) peer.Send("Subject: endless\r\n\r\n");
    peer.Do([article](int AFd) {
      // An article line is 1002 bytes long and an overview line much shorter, so the bound is met
      // once through few long lines and once through very many short ones.
      const std::string line = article ? std::string(1000, 'x') + "\r\n" : "1\ts\tf\t\t<m>\t\t1\t1\r\n";
      std::string chunk;
      while (chunk.size() < 64 * 1024) chunk += line;
      // Until the client closes (a failed write) or the server has sent its most.
      for (size_t sent = 0; sent < kServerSends && WriteAll(AFd, chunk); sent += chunk.size()) {
      }
    });
    peer.Start();
    TVrNNTP client(nullptr);
    client.SetHost("127.0.0.1");
    client.SetPort(peer.Port());
    // 1 MB, a thirty-second part of what the server is ready to send.
    client.SetMaxArticleSize(kLimit);
    client.SetMaxOverviewSize(kLimit);
    client.Connect();
    TVrMessage msg(nullptr);
    TStringList lines;
    try {
      if (article) client.GetArticle(1, "", msg);
      else client.SendXOVER("1-", lines);
      ADD_FAILURE() << "no exception";
    } catch (const EVrNNTPAnswerTooLarge& e) {
      EXPECT_EQ(e.Message(), std::string(article ? "The article" : "The overview") + " is larger than the " +
                                 std::to_string(kLimit) + " bytes allowed.");
    } catch (const EVrException& e) {
      // A different library error, such as a lost connection, would also end the call; it must not
      // pass for the bound.
      ADD_FAILURE() << e.Message();
    }
    EXPECT_FALSE(client.IsConnected());
    // What the client holds stays near its bound: the reader may have taken in what one
    // receive brought beyond it.
    size_t held = 0;
    // Lines and text parts are added up together; in each round one of the two is empty or nearly
    // so, because only one kind of answer was asked for.
    for (int i = 0; i < lines.Count(); ++i) held += lines.Get(i).size();
    for (int i = 0; i < msg.Parts().Count(); ++i)
      if (auto* text = dynamic_cast<TVrText*>(msg.Parts()[i])) held += text->Body().Text().size();
    // The receive buffer allows for the one read that may overshoot, and 1024 bytes more leave
    // room beside it.
    EXPECT_LE(held, static_cast<size_t>(kLimit + client.RecvBufferSize() + 1024));
    EXPECT_TRUE(peer.WaitDone()) << peer.Failure();
    EXPECT_EQ(peer.Lines(), (std::vector<std::string>{"MODE READER", article ? "ARTICLE 1" : "XOVER 1-"}));
  }
}

} // namespace
