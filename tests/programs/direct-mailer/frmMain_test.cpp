#include "programs/direct-mailer/frmMain.h"

#include <QTimer>
#include <QtTest/QTest>

#include <string>
#include <vector>

#include "tests/programs/support/VrDnsFormTest.h"
#include "tests/programs/support/VrMailExchangers.h"
#include "tests/support/VrTestCertificates.h"
#include "tests/support/VrTestUdp.h"

namespace vorn {
namespace {

using test::TExchangerKind;

const char* const kSent = "Mail successfully sent and available for pickup by recipient !";
const char* const kNotSent = "Could not send mail to remote server - please try again later.";

class DirectMailerTest : public test::TVrDnsFormTest<TfrmMain> {
protected:
  // The base class is set up before the form is created. The window is really shown, because
  // ClosingTheWindowEndsASendThatWaits later takes an invisible window as the proof that it was
  // closed.
  void SetUp() override {
    TVrDnsFormTest::SetUp();
    FForm = VrCreateForm<TfrmMain>();
    FForm->show();
  }
  TfrmMain& Form() { return *FForm; }
  // The window filled in for a mail to ARecipient, asking the test's nsd; the exchangers
  // are reached on APort.
  void Fill(const std::string& ARecipient, int APort = 25) {
    // The edit holds just the address, so the port has to be put on the resolver itself, in place
    // of the designed 53. Each call sets it again, so a test that wants another DNS port must
    // change it after Fill.
    Form().edtDNS->setText("127.0.0.1");
    Form().VrDNSResolver->SetPort(Server().Port());
    Form().edtTimeOut->setText("3000");
    // The default of 25 serves the tests that end before any exchanger is contacted; those that
    // deliver pass the port of their own exchangers.
    Form().VrSMTP->SetPort(APort);
    Form().edtSender->setText("alice@vorn.test");
    Form().edtRecipient->setText(VrToQ(ARecipient));
    Form().edtSubject->setText("Direct delivery");
    // The middle line is a lone dot, which in SMTP ends the message. The sender has to double it
    // on the wire, or the mail would be cut after "First line"; the delivery test checks that it
    // arrives as one dot with "Last line" behind it.
    Form().mmoMessageText->setPlainText("First line\n.\nLast line");
  }
  // Copies the names in list order. A missing list and an empty one both give an empty vector, so
  // tests that care about the difference look at MXHosts directly.
  std::vector<std::string> Hosts() {
    std::vector<std::string> hosts;
    if (Form().MXHosts)
      for (int i = 0; i < Form().MXHosts->Count(); ++i) hosts.push_back(Form().MXHosts->Get(i));
    return hosts;
  }
  // Every control the send disables is enabled again, and the status bar is empty.
  void ExpectUsableAgain() {
    for (QWidget* control :
         std::initializer_list<QWidget*>{Form().edtDNS, Form().edtSender, Form().edtRecipient, Form().edtSubject,
                                         Form().mmoMessageText, Form().btnExit, Form().btnSendMail})
      EXPECT_TRUE(control->isEnabled()) << VrFromQ(control->objectName());
    EXPECT_EQ(Form().sbMain->currentMessage(), "");
  }
};

TEST_F(DirectMailerTest, WindowAsDesigned) {
  EXPECT_EQ(Form().Caption(), "VORN - SMTP Relay Demo");
  EXPECT_EQ(Form().objectName(), "frmMain");
  EXPECT_EQ(Form().Label1->text(),
            "Demonstrates sending mail directly to a users mailbox on a remote mailserver - this "
            "negates the need for a local SMTP server");
  EXPECT_TRUE(Form().Label1->wordWrap());
  EXPECT_EQ(Form().Label2->text(), "DNS server IP address:");
  EXPECT_EQ(Form().Label4->text(), "Required !");
  EXPECT_EQ(Form().Label8->text(), "DNS server timeout:");
  EXPECT_EQ(Form().edtTimeOut->text(), "6000");
  EXPECT_EQ(Form().Label3->text(), "Sender email address:");
  EXPECT_EQ(Form().Label5->text(), "Recipient email address:");
  EXPECT_EQ(Form().Label6->text(), "Subject of mail:");
  EXPECT_EQ(Form().Label7->text(), "Message text:");
  EXPECT_EQ(Form().btnSendMail->text(), "Send mail !");
  EXPECT_EQ(Form().btnExit->text(), "E&xit");
  for (QLineEdit* edit : {Form().edtDNS, Form().edtSender, Form().edtRecipient, Form().edtSubject})
    EXPECT_EQ(edit->text(), "");
  EXPECT_EQ(Form().mmoMessageText->toPlainText(), "");
  EXPECT_EQ(Form().VrDNSResolver->Port(), 53);
  EXPECT_EQ(Form().VrSMTP->Port(), 25);
  EXPECT_EQ(Form().VrSMTP->ReplyTimeOut(), TfrmMain::kSMTPReplyTimeOut);
  EXPECT_EQ(Form().VrSMTP->UseTLS(), TVrUseTLS::utNoTLS);
  EXPECT_FALSE(Form().VrSMTP->TLS().VerifyCertificate());
  EXPECT_FALSE(Form().MXHosts);

  const std::pair<const char*, const char*> padded[] = {{"", "0"}, {"5", "05"}, {"10", "10"}, {"100", "100"}};
  for (const auto& [text, expected] : padded) EXPECT_EQ(TfrmMain::PadPreference(text), expected) << text;
}

TEST_F(DirectMailerTest, BlankFieldsAreListedAndNothingIsSent) {
  // A field with nothing but a space or a tab counts as blank. The box lists the blank fields in
  // the order DNS server, sender, recipient, whichever of them are missing, after one common
  // heading.
  const struct {
    const char* DNS;
    const char* Sender;
    const char* Recipient;
    const char* Box;
  } cases[] = {
      {"", " ", "\t",
       "Cannot proceed due to the following errors:\r\n\r\nDNS server not filled in\r\nSender email not "
       "filled in\r\nRecipient not filled in"},
      {"127.0.0.1", "", "bob@order.mail.test",
       "Cannot proceed due to the following errors:\r\n\r\nSender email not "
       "filled in"},
      {" ", "alice@vorn.test", "",
       "Cannot proceed due to the following errors:\r\n\r\nDNS server not filled "
       "in\r\nRecipient not filled in"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Box);
    Form().edtDNS->setText(c.DNS);
    Form().edtSender->setText(c.Sender);
    Form().edtRecipient->setText(c.Recipient);
    Form().btnSendMail->click();
    // Taking the boxes also has to empty the collection: each round expects exactly one, and boxes
    // left from the round before would make it two.
    const auto boxes = TakeMessages();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].Text, c.Box);
    EXPECT_EQ(boxes[0].Kind, TMsgDlgType::mtInformation);
    EXPECT_EQ(boxes[0].Buttons, mbOK);
    // No list of exchangers exists, so the send stopped at the field check, ahead of the lookup.
    // That is why this test does without NeedServer().
    EXPECT_FALSE(Form().MXHosts);
    ExpectUsableAgain();
  }
}

TEST_F(DirectMailerTest, ExchangersComeByNumericPreferenceEachOnce) {
  if (!NeedServer()) return;
  const struct {
    const char* Recipient;
    std::vector<std::string> Hosts;
  } cases[] = {
      // As text "100" would come before "20", and as host names 127.0.0.100 before 127.0.0.20.
      {"bob@order.mail.test", {"127.0.0.5", "127.0.0.10", "127.0.0.20", "127.0.0.100"}},
      // Equal preferences in the order of the answer; 127.0.0.12 once, at its preference 10.
      {"bob@ties.mail.test", {"127.0.0.13", "127.0.0.12", "127.0.0.11"}},
      // Without "@" the whole text is the domain.
      {"ties.mail.test", {"127.0.0.13", "127.0.0.12", "127.0.0.11"}},
      // The CNAME in the answer names no exchanger.
      {"bob@alias.mail.test", {"127.0.0.13", "127.0.0.12", "127.0.0.11"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Recipient);
    Fill(c.Recipient);
    // The lookup is called directly, with no send behind it, and leaves its result in MXHosts. The
    // rounds share one form, so each lookup must start a new list: after the first two rounds an
    // appended one would hold 4 + 3 = 7 names.
    EXPECT_TRUE(Form().LookupMailExchangers());
    EXPECT_EQ(Hosts(), c.Hosts);
    EXPECT_EQ(TakeMessageTexts(), std::vector<std::string>{});
  }
}

TEST_F(DirectMailerTest, DeliversThroughTheExchangersInPreferenceOrder) {
  if (!NeedServer()) return;
  // The four hosts of order.mail.test, in preference order, each with its own behaviour. The first
  // refuses in its greeting, the second refuses the recipient, the third takes the mail, and the
  // fourth would take it too but must not be asked.
  test::TTestMailExchangers exchangers({{"127.0.0.5", TExchangerKind::Greets554},
                                        {"127.0.0.10", TExchangerKind::RefusesRecipients},
                                        {"127.0.0.20", TExchangerKind::Accepts},
                                        {"127.0.0.100", TExchangerKind::Accepts}});
  if (!exchangers.Ready()) VR_MISSING_PEER(exchangers.Failure());
  Fill("bob@order.mail.test", exchangers.Port());
  Form().btnSendMail->click();

  const auto boxes = TakeMessages();
  // One box for each of the two failed attempts and one for the success. A refusal therefore does
  // not end the send; it moves on to the next exchanger.
  ASSERT_EQ(boxes.size(), 3u);
  EXPECT_NE(boxes[0].Text.find("554 5.3.2 127.0.0.5 takes no mail"), std::string::npos) << boxes[0].Text;
  EXPECT_NE(boxes[1].Text.find("<bob@order.mail.test>: Relaying denied at 127.0.0.10"), std::string::npos)
      << boxes[1].Text;
  EXPECT_EQ(boxes[2].Text, kSent);
  EXPECT_EQ(boxes[2].Kind, TMsgDlgType::mtInformation);

  const auto mails = exchangers.Mails("127.0.0.20");
  ASSERT_EQ(mails.size(), 1u);
  EXPECT_NE(mails[0].find("Subject: Direct delivery\r\n"), std::string::npos) << mails[0];
  // The empty line divides headers from body, and the lone dot is back to a single one after the
  // transfer.
  EXPECT_NE(mails[0].find("\r\n\r\nFirst line\r\n.\r\nLast line"), std::string::npos) << mails[0];
  const auto envelopes = exchangers.Envelopes("127.0.0.20");
  ASSERT_EQ(envelopes.size(), 1u);
  // Sender and recipient are matched in one fragment, which also shows that the envelope has this
  // one recipient and no other.
  EXPECT_NE(envelopes[0].find(R"("mail_from": "alice@vorn.test", "rcpt_tos": ["bob@order.mail.test"])"),
            std::string::npos)
      << envelopes[0];
  // The fourth exchanger got nothing: the first success ends the loop, otherwise the recipient
  // would receive the mail twice.
  EXPECT_TRUE(exchangers.Mails("127.0.0.100").empty());
  // The list outlives a successful send. After a failed lookup, or when no exchanger took the
  // mail, the tests below find MXHosts null instead.
  EXPECT_EQ(Hosts(), (std::vector<std::string>{"127.0.0.5", "127.0.0.10", "127.0.0.20", "127.0.0.100"}));
  EXPECT_EQ(Form().Caption(), "");
  ExpectUsableAgain();
}

TEST_F(DirectMailerTest, AFailedLookupShowsItsBoxAndSendsNothing) {
  if (!NeedServer()) return;
  test::TTestUdpSocket deaf; // a DNS server that never answers
  const struct {
    const char* Name;
    const char* Recipient;
    int DnsPort; // 0: the test's nsd
    // The beginning of the expected text. The second case goes on with the details of the
    // resolver's error, so the comparison below cuts the box to this length.
    std::string Box;
  } cases[] = {
      {"a domain without exchangers", "bob@nomx.mail.test", 0, "There is no response from the DNS server !"},
      {"a server that never answers", "bob@order.mail.test", deaf.Port(), "Error resolving domain: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    Fill(c.Recipient);
    Form().edtTimeOut->setText("200");
    // Must follow Fill, which points the resolver back at the test's nsd. The time-out of 200 set
    // above likewise replaces Fill's 3000, so the wait for the deaf server stays short.
    if (c.DnsPort != 0) Form().VrDNSResolver->SetPort(c.DnsPort);
    Form().btnSendMail->click();
    const auto boxes = TakeMessages();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].Text.substr(0, c.Box.size()), c.Box) << boxes[0].Text;
    EXPECT_EQ(boxes[0].Kind, TMsgDlgType::mtInformation);
    EXPECT_FALSE(Form().MXHosts);
    ExpectUsableAgain();
  }
}

TEST_F(DirectMailerTest, ABadTimeOutIsShownAndTheControlsComeBack) {
  // Two different failures: "6 s" cannot be converted to a number at all, while "-1" converts and
  // is then rejected as a time-out. Both are raised as exceptions after the click, and the
  // controls must be enabled again on that path too.
  const struct {
    const char* TimeOut;
    const char* Message;
  } cases[] = {{"6 s", "'6 s' is not a valid integer value"},
               {"-1", "Invalid Receive TimeOut -1: enter 0 or more msec"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.TimeOut);
    Fill("bob@order.mail.test");
    Form().edtTimeOut->setText(c.TimeOut);
    Form().btnSendMail->click();
    const auto boxes = TakeMessages();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_TRUE(boxes[0].IsException);
    EXPECT_NE(boxes[0].Text.find(c.Message), std::string::npos) << boxes[0].Text;
    EXPECT_FALSE(Form().MXHosts);
    ExpectUsableAgain();
  }
}

TEST_F(DirectMailerTest, ASilentExchangerTimesOutAndTheWindowComesBack) {
  if (!NeedServer()) return;
  test::TTestMailExchangers exchangers({{"127.0.0.30", TExchangerKind::Silent}});
  if (!exchangers.Ready()) VR_MISSING_PEER(exchangers.Failure());
  Fill("bob@silent.mail.test", exchangers.Port());
  // Replaces the designed kSMTPReplyTimeOut, so the missing greeting is noticed after 200 ms.
  Form().VrSMTP->SetReplyTimeOut(200);
  Form().btnSendMail->click();
  const auto texts = TakeMessageTexts();
  // First the error of the one exchanger, then the closing message, which comes because no further
  // exchanger is left to try.
  ASSERT_EQ(texts.size(), 2u);
  EXPECT_NE(texts[0].find("Connection timed out."), std::string::npos) << texts[0];
  EXPECT_EQ(texts[1], kNotSent);
  EXPECT_FALSE(Form().MXHosts);
  ExpectUsableAgain();
}

TEST_F(DirectMailerTest, ClosingTheWindowEndsASendThatWaits) {
  if (!NeedServer()) return;
  test::TTestMailExchangers exchangers({{"127.0.0.30", TExchangerKind::Silent}});
  if (!exchangers.Ready()) VR_MISSING_PEER(exchangers.Failure());
  Fill("bob@silent.mail.test", exchangers.Port());
  // The window is closed once, as soon as the send is about to connect or waits for the
  // greeting (the anti-freeze runs the timer).
  QTimer closer;
  QObject::connect(&closer, &QTimer::timeout, FForm.get(), [this, &closer] {
    if (Form().sbMain->currentMessage() != "Attempting connect") return;
    // Stopped before the close, so that a further tick cannot close the window a second time while
    // the send is still winding up.
    closer.stop();
    Form().close();
  });
  closer.start(20);
  // Returns when the send has ended. The timer fires inside this call, and the second stop covers
  // a run in which the awaited status text never appeared; the window would then still be visible
  // and the next check fails.
  Form().btnSendMail->click();
  closer.stop();
  EXPECT_FALSE(Form().isVisible());
  // Nothing to tell: the user closed the window.
  EXPECT_EQ(TakeMessageTexts(), std::vector<std::string>{});
  ExpectUsableAgain();
}

// Each exchanger that offers STARTTLS gets the mail over TLS, whatever its certificate (the
// test CA is no root here); one that does not, or refuses it, in clear. The status bar tells
// which for each connection, and only for those that were made.
TEST_F(DirectMailerTest, StartsTLSWhereOfferedAndTellsWhichConnectionWasEncrypted) {
  if (!NeedServer()) return;
  ASSERT_EQ(test::TestCertificates().Failure, "");
  const struct {
    const char* Name;
    std::vector<test::TExchanger> Exchangers;
    const char* Taker;
    const char* Tls;
    std::vector<std::string> Security;
  } cases[] = {
      {"one in clear refuses, the next offers STARTTLS",
       {{"127.0.0.5", TExchangerKind::Greets554},
        {"127.0.0.10", TExchangerKind::RefusesRecipients},
        {"127.0.0.20", TExchangerKind::StartTLS}},
       "127.0.0.20",
       "\"tls\": \"TLSv1.3\"",
       {"Sending to 127.0.0.10 in clear (no STARTTLS offered)",
        "Sending to 127.0.0.20 encrypted (STARTTLS, certificate not checked)"}},
      {"STARTTLS refused",
       {{"127.0.0.5", TExchangerKind::StartTLS454}},
       "127.0.0.5",
       "\"tls\": null",
       {"Sending to 127.0.0.5 in clear (STARTTLS refused)"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    test::TTestMailExchangers exchangers(c.Exchangers);
    if (!exchangers.Ready()) VR_MISSING_PEER(exchangers.Failure());
    Fill("bob@order.mail.test", exchangers.Port());
    std::vector<std::string> security;
    const auto connection = QObject::connect(Form().sbMain, &QStatusBar::messageChanged, [&](const QString& AText) {
      if (AText.startsWith("Sending to ")) security.push_back(VrFromQ(AText));
    });
    Form().btnSendMail->click();
    QObject::disconnect(connection);
    const auto texts = TakeMessageTexts();
    ASSERT_FALSE(texts.empty());
    EXPECT_EQ(texts.back(), kSent);
    EXPECT_EQ(security, c.Security);
    const auto envelopes = exchangers.Envelopes(c.Taker);
    ASSERT_EQ(envelopes.size(), 1u);
    EXPECT_NE(envelopes[0].find(c.Tls), std::string::npos) << envelopes[0];
    EXPECT_NE(exchangers.Mails(c.Taker)[0].find("\r\n\r\nFirst line\r\n.\r\nLast line"), std::string::npos);
    ExpectUsableAgain();
  }
}

} // namespace
} // namespace vorn
