#include "programs/dns-query/ResolverForm.h"

#include <QtTest/QTest>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/programs/support/VrDnsFormTest.h"
#include "tests/support/VrTestUdp.h"
#include "vornlib/rtl/VrIniFiles.h"

namespace vorn {
namespace {

using test::MemoLines;

// There is no form until Form() is called. After FForm.reset() the same call makes a new one,
// which reads the settings the old one has just saved.
class ResolverFormTest : public test::TVrDnsFormTest<TResolverForm> {
protected:
  TResolverForm& Form() {
    if (!FForm) FForm = VrCreateForm<TResolverForm>();
    return *FForm;
  }
  // Points the form at the test server (the form's resolver asks port 53).
  void UseServer(int APort) {
    Form().EdDNS->setText("127.0.0.1");
    Form().VrDNSResolver->SetPort(APort);
  }
  void Resolve(const char* AType, const char* AName) {
    // The list is searched by exact text, because "A" is also part of other entries such as "AXFR"
    // and "MAILA". Changing the current row is what makes the form take over the query type, so it
    // has to happen before the click.
    Form().QueryTypeListBox->setCurrentRow(
        Form().QueryTypeListBox->row(Form().QueryTypeListBox->findItems(AType, Qt::MatchExactly).value(0)));
    Form().Edit1->setText(AName);
    Form().ConnectBtn->click();
  }
};

TEST_F(ResolverFormTest, OpensWithTheSavedSettingsAndSavesThemOnClosing) {
  TResolverForm& form = Form();
  EXPECT_EQ(form.Caption(), "Resolver Test ");
  EXPECT_EQ(form.objectName(), "ResolverForm");
  EXPECT_EQ(form.EdDNS->text(), "");
  EXPECT_EQ(form.EdTimeOut->text(), "30000");
  EXPECT_EQ(form.VrDNSResolver->ReceiveTimeout(), 30000);
  EXPECT_EQ(form.VrDNSResolver->Port(), 53);
  EXPECT_EQ(form.QueryType, 1);
  EXPECT_EQ(form.QueryTypeListBox->count(), 22); // the twenty of old, then AAAA and SRV
  EXPECT_TRUE(form.VrDNSResolver->UseEDNS());
  EXPECT_TRUE(form.VrDNSResolver->UseResolvConf());
  EXPECT_EQ(form.QueryTypeListBox->currentRow(), 0);
  EXPECT_EQ(form.SelectedQueryLabel->text(), "Selected Query Type is A");
  EXPECT_EQ(form.DNSLabel->text(), "Enter Domain Name");
  EXPECT_EQ(form.StatusBar->currentMessage(), "Current Domain Name Server is :  ");
  EXPECT_EQ(form.ConnectBtn->text(), "Resolve DNS");
  EXPECT_TRUE(form.WarningMemo->toPlainText().contains("NOT ALL SERVERS IMPLEMENT ALL COMMANDS!"));

  form.EdDNS->setText("192.0.2.53");
  form.EdTimeOut->setText("1500");
  FForm.reset();
  const std::string file = FConfig.Path() + "/vorn-program-tests/Resolve.ini";
  EXPECT_EQ(TResolverForm::SettingsFileName(), file);
  TIniFile ini(file);
  EXPECT_EQ(ini.ReadString("Resolver", "DNS", "?"), "192.0.2.53");
  EXPECT_EQ(ini.ReadInteger("Resolver", "TimeOut", 0), 1500);

  // The next window opens with them.
  EXPECT_EQ(Form().EdDNS->text(), "192.0.2.53");
  EXPECT_EQ(Form().EdTimeOut->text(), "1500");
}

TEST_F(ResolverFormTest, TheListPicksTheTypeAndThePrompt) {
  struct Case {
    const char* Item;
    int Type;
    const char* Label;
    const char* Prompt;
  };
  const Case cases[] = {
      {"NS", 2, "Selected Query Type is NS", "Enter Domain Name"},
      {"Name", 5, "Selected Query Type is NAME", "Enter Domain Name"},
      {"PTR", 12, "Selected Query Type is PTR", "Enter IP Address"},
      {"TXT", 16, "Selected Query Type is TXT", "Enter Domain Name"},
      {"AXFR", 252, "Selected Query Type is AXFR", "Enter Domain Name"},
      {"MAILA", 254, "Selected Query Type is MAILA", "Enter Domain Name"},
      {"Star", 255, "Selected Query Type is *", "Enter Domain Name"},
      {"AAAA", 28, "Selected Query Type is AAAA", "Enter Domain Name"},
      {"SRV", 33, "Selected Query Type is SRV", "Enter Domain Name"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Item);
    QListWidgetItem* item = Form().QueryTypeListBox->findItems(c.Item, Qt::MatchExactly).value(0);
    ASSERT_NE(item, nullptr);
    QTest::mouseClick(Form().QueryTypeListBox->viewport(), Qt::LeftButton, {},
                      Form().QueryTypeListBox->visualItemRect(item).center());
    EXPECT_EQ(Form().QueryType, c.Type);
    EXPECT_EQ(Form().SelectedQueryLabel->text(), c.Label);
    EXPECT_EQ(Form().DNSLabel->text(), c.Prompt);
  }
}

TEST_F(ResolverFormTest, TheTimeOutTakesDigitsAndMinusOnly) {
  Form().EdTimeOut->clear();
  // The letters are dropped one by one as they are typed: of "4a0-x0" the "a" and the "x" are lost
  // and "40-0" stays. Backspace must get through the same filter, or the text could not be
  // corrected.
  QTest::keyClicks(Form().EdTimeOut, "4a0-x0");
  EXPECT_EQ(Form().EdTimeOut->text(), "40-0");
  QTest::keyClick(Form().EdTimeOut, Qt::Key_Backspace);
  EXPECT_EQ(Form().EdTimeOut->text(), "40-");
  // Such a text cannot be saved: closing shows the conversion error, the server is kept.
  Form().EdDNS->setText("192.0.2.1");
  FForm.reset();
  EXPECT_EQ(TakeMessageTexts(), std::vector<std::string>{"'40-' is not a valid integer value"});
  TIniFile ini(TResolverForm::SettingsFileName());
  EXPECT_EQ(ini.ReadString("Resolver", "DNS", ""), "192.0.2.1");
  // The server is written before the time-out is converted, so the failed conversion costs the
  // time-out entry and nothing else.
  EXPECT_FALSE(ini.ValueExists("Resolver", "TimeOut"));
}

TEST_F(ResolverFormTest, ShowsEverySectionOfTheReply) {
  if (!NeedServer()) return;
  UseServer(Server().Port());
  Resolve("A", "www.vorn.test");
  // The pattern of the memo: a heading and an empty line, then for each record its name, its type,
  // its data and an empty line. One more empty line separates a section from the next heading.
  const std::vector<std::string> expected = {
      "Answer List",
      "",
      "Resource name is :  www.vorn.test",
      "Type is :  A  Class is :  IN",
      "IP Address is :  127.0.0.10",
      "",
      "Resource name is :  www.vorn.test",
      "Type is :  A  Class is :  IN",
      "IP Address is :  127.0.0.11",
      "",
      "",
      "Authority List",
      "",
      "Resource name is :  vorn.test",
      "Type is :  NS  Class is :  IN",
      "Domain name is :  ns1.vorn.test",
      "",
      "",
      "Additional Response List",
      "",
      "Resource name is :  ns1.vorn.test",
      "Type is :  A  Class is :  IN",
      "IP Address is :  127.0.0.1",
      "",
  };
  EXPECT_EQ(MemoLines(Form().Memo), expected);
  EXPECT_EQ(Form().StatusBar->currentMessage(), "Current Domain Name Server is :  127.0.0.1");
  EXPECT_FALSE(Form().Busy);

  Resolve("SOA", "vorn.test");
  std::vector<std::string> lines = MemoLines(Form().Memo);
  // Guards the range of nine lines taken below: heading, empty line, the six lines of the SOA
  // record and its closing empty line. What follows in the memo is left unchecked.
  ASSERT_GE(lines.size(), 9u);
  EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 9),
            (std::vector<std::string>{
                "Answer List", "", "Resource name is :  vorn.test", "Type is :  SOA  Class is :  IN",
                "Primary Data Src :  ns1.vorn.test", "Responsible Mailbox :  hostmaster.vorn.test",
                "Serial : 2024010101  Refresh : 7200  Retry : 3600", "Expire :  1209600  Minimum : 300", ""}));

  Resolve("MX", "vorn.test");
  lines = MemoLines(Form().Memo);
  ASSERT_GE(lines.size(), 5u);
  // Index 4 is the first data line of the first answer, after the heading, the empty line, the
  // name and the type. The memo is filled anew by each query, so the index holds in every round.
  EXPECT_EQ(lines[4], "MX Priority :  10  MX Server :  mail.vorn.test");

  // An address asked with PTR goes out as its in-addr.arpa name.
  Resolve("PTR", "127.0.0.10");
  lines = MemoLines(Form().Memo);
  ASSERT_GE(lines.size(), 5u);
  EXPECT_EQ(lines[2], "Resource name is :  10.0.0.127.in-addr.arpa");
  EXPECT_EQ(lines[4], "Domain name is :  www.vorn.test");

  // A reply with one answer and nothing else: two empty lines for the absent sections.
  Resolve("Star", "vorn.test");
  lines = MemoLines(Form().Memo);
  // 2 lines of heading, 6 of the SOA record, 1 empty line closing it and 2 for the absent sections
  // make 11. The last three are therefore empty.
  ASSERT_EQ(lines.size(), 11u);
  EXPECT_EQ(lines[0], "Answer List");
  EXPECT_EQ(lines[3], "Type is :  SOA  Class is :  IN");
  EXPECT_EQ(std::vector<std::string>(lines.end() - 3, lines.end()), (std::vector<std::string>{"", "", ""}));
  EXPECT_TRUE(TakeMessages().empty());
}

TEST_F(ResolverFormTest, ShowsAaaaSrvAndUnknownRecordsAndNeverTheOptRecord) {
  if (!NeedServer()) return;
  UseServer(Server().Port());
  EXPECT_EQ(Form().QueryTypeListBox->item(20)->text(), "AAAA");
  EXPECT_EQ(Form().QueryTypeListBox->item(21)->text(), "SRV");
  Resolve("AAAA", "v6.vorn.test");
  std::vector<std::string> lines = MemoLines(Form().Memo);
  ASSERT_GE(lines.size(), 9u);
  EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 9),
            (std::vector<std::string>{"Answer List", "", "Resource name is :  v6.vorn.test",
                                      "Type is :  AAAA  Class is :  IN", "IP Address is :  ::1", "",
                                      "Resource name is :  v6.vorn.test", "Type is :  AAAA  Class is :  IN",
                                      "IP Address is :  2001:db8::53"}));
  // The server's OPT record came (EDNS is on) and is not shown.
  EXPECT_TRUE(Form().VrDNSResolver->ReplyEdns().Present);
  for (const std::string& line : lines) EXPECT_EQ(line.find("OPT"), std::string::npos) << line;

  Resolve("SRV", "_smtp._tcp.vorn.test");
  lines = MemoLines(Form().Memo);
  ASSERT_GE(lines.size(), 5u);
  EXPECT_EQ(lines[3], "Type is :  SRV  Class is :  IN");
  EXPECT_EQ(lines[4], "SRV Priority :  10  Weight :  60  Port :  2525  Target :  srvhost.vorn.test");

  // An answer too large for a datagram without EDNS comes whole: asked without it, the
  // truncated reply is asked again over TCP.
  for (bool edns : {true, false}) {
    SCOPED_TRACE(edns ? "with EDNS" : "without EDNS");
    Form().VrDNSResolver->SetUseEDNS(edns);
    Resolve("A", "many.vorn.test");
    lines = MemoLines(Form().Memo);
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& ALine) { return ALine == "Resource name is :  many.vorn.test"; }),
              60);
    EXPECT_EQ(Form().VrDNSResolver->ReplyOverTCP(), !edns);
  }
  Form().VrDNSResolver->SetUseEDNS(true);

  // A reply that only its OPT record would put into the additional section has none.
  Resolve("Star", "vorn.test");
  lines = MemoLines(Form().Memo);
  ASSERT_EQ(lines.size(), 11u);
  EXPECT_EQ(std::vector<std::string>(lines.end() - 3, lines.end()), (std::vector<std::string>{"", "", ""}));

  // A type the window has no row for, asked through the resolver: its data in the generic form.
  Form().VrDNSResolver->Query("unknown.vorn.test", 65280);
  Form().ShowResults();
  lines = MemoLines(Form().Memo);
  ASSERT_GE(lines.size(), 5u);
  EXPECT_EQ(lines[3], "Type is :  65280  Class is :  IN");
  EXPECT_EQ(lines[4], "Data is :  \\# 3 ABCDEF");
  EXPECT_TRUE(TakeMessages().empty());
}

TEST_F(ResolverFormTest, FailuresGoToTheExceptionDisplayAndLeaveTheMemoEmpty) {
  if (!NeedServer()) return;
  test::TTestUdpSocket silent; // bound and never read: nothing answers
  struct Case {
    const char* What;
    int Port; // 0: the test server
    const char* TimeOut;
    const char* Type;
    const char* Name;
    const char* Message;
  };
  // The cases fail at different stages: a time-out text that cannot be converted, a value that is
  // refused, a wait that runs out, an error code in the reply. A wait that runs out is reported as
  // a packet that is too small, not as a time-out.
  const Case cases[] = {
      {"no reply within the time-out", silent.Port(), "300", "A", "www.vorn.test",
       "Received Packet is too small. Less than 4 bytes 28"},
      {"a name that does not exist", 0, "5000", "A", "nx.vorn.test", "DNS Server Reports Query Name Error"},
      {"an obsolete type", 0, "300", "MD", "vorn.test", "Received Packet is too small. Less than 4 bytes 28"},
      {"a time-out that is not a number", 0, "-", "A", "www.vorn.test", "'-' is not a valid integer value"},
      // Below 0 the resolver would wait without limit on a server that never answers.
      {"a negative time-out", silent.Port(), "-2", "A", "www.vorn.test",
       "Invalid Receive TimeOut -2: enter 0 or more msec"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    UseServer(c.Port != 0 ? c.Port : Server().Port());
    Form().EdTimeOut->setText(c.TimeOut);
    // Old text is put in first, so that the empty memo afterwards proves it was cleared, even when
    // the query fails before anything is sent.
    Form().Memo->setPlainText("old");
    Resolve(c.Type, c.Name);
    EXPECT_EQ(TakeMessageTexts(), std::vector<std::string>{c.Message});
    EXPECT_EQ(Form().Memo->toPlainText(), "");
    EXPECT_FALSE(Form().Busy);
  }
  Form().EdTimeOut->setText("5000"); // so that closing can save it
}

TEST_F(ResolverFormTest, AnEmptyNameAsksTheSampleAndABusyFormIgnoresClicks) {
  if (!NeedServer()) return;
  UseServer(Server().Port());
  Form().EdTimeOut->setText("5000");
  Resolve("MX", "");
  // The test server does not serve the sample domain and refuses.
  EXPECT_EQ(TakeMessageTexts(), std::vector<std::string>{"DNS Server Reports Query Refused Error"});
  // In a DNS packet each label follows its length, 7 for "example" and 3 for "com", and a zero
  // byte ends the name. The literal is split because "e" and "c" are hex digits and would be read
  // as part of the escape before them. The length is given explicitly because the string contains
  // zero bytes.
  EXPECT_NE(Form().VrDNSResolver->QueryPacket().find(std::string("\x07"
                                                                 "example\x03"
                                                                 "com\x00\x00\x0F",
                                                                 14)),
            std::string::npos);

  Form().Memo->setPlainText("kept");
  // Stands for a query that is still running. The click must then return without clearing the memo
  // or asking the server, so "kept" survives.
  Form().Busy = true;
  Resolve("A", "www.vorn.test");
  EXPECT_EQ(Form().Memo->toPlainText(), "kept");
  // No query ran that could reset the flag, so the test does it.
  Form().Busy = false;
}

} // namespace
} // namespace vorn
