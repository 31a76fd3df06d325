/*
 * Drives the mailer window as a user would, by filling its fields and clicking the send button,
 * against servers and scripted peers on the local machine. A click starts a worker thread, and the
 * tests keep handling the window's events until that worker has finished, because its status lines
 * reach the list through the main thread. Then they compare the status list, the message texts and
 * what the server received. One fixture opens the window without a settings file, the other writes
 * an INI file first and keeps the configuration folder inside a temporary directory. Taking the
 * message texts also empties them, so a test that loops takes them in each pass.
 */
#include "programs/async-mailer/formMain.h"

#include <QtTest/QTest>

#include <cstdlib>
#include <string>
#include <vector>

#include "programs/async-mailer/SMTPThread.h"
#include "tests/programs/support/VrMailExchangers.h"
#include "tests/programs/support/VrProgramTest.h"
#include "tests/support/VrTempDir.h"
#include "tests/support/VrTestCertificates.h"
#include "tests/support/VrTestPeer.h"
#include "tests/support/VrTestSmtpd.h"
#include "vornlib/rtl/VrFileUtils.h"
#include "vornlib/rtl/VrIniFiles.h"

namespace vorn {
namespace {

using test::ProcessUntil;
using test::TExchangerKind;

class AsyncMailerTest : public test::TVrFormTest {
protected:
  void SetUp() override {
    test::TVrFormTest::SetUp();
    Form = VrCreateForm<TformMain>();
    Form->show();
  }
  void TearDown() override {
    // The window goes before the base fixture is torn down, the reverse of SetUp. A test may have
    // freed it already, and then this does nothing.
    Form.reset();
    test::TVrFormTest::TearDown();
  }
  // Presses "Send Mail" for a mail to the server on 127.0.0.1:APort, with blanks around the
  // typed values.
  void Send(int APort, const char* ATo = "\tbob@vorn.test ") {
    Form->editFrom->setText(" alice@vorn.test ");
    Form->editTo->setText(ATo);
    Form->editSMTPServer->setText(" 127.0.0.1 ");
    // The middle line is a single dot, which ends the data in SMTP. The sender has to double it on
    // the wire, or the mail would stop after "First line".
    Form->memoMsg->setPlainText("First line\n.\nLast line");
    // The window has no field for the port, so the test server's port is set on the form in place
    // of the default 25.
    Form->SMTPPort = APort;
    QTest::mouseClick(Form->butnSendMail, Qt::LeftButton);
  }
  // Waits until the worker has ended and given the button back.
  bool WaitForTheButton() {
    // Call this only after a click on the button: Worker() is null before the first send, and the
    // button is enabled then, so the second half would use a null pointer. The button alone is not
    // enough, as the thread may still be ending when it comes back.
    return ProcessUntil([&] { return Form->butnSendMail->isEnabled() && Form->Worker()->Finished(); });
  }
  std::vector<std::string> StatusLines() const {
    std::vector<std::string> lines;
    for (int i = 0; i < Form->lboxStatus->count(); ++i) lines.push_back(VrFromQ(Form->lboxStatus->item(i)->text()));
    return lines;
  }

  TVrFormPtr<TformMain> Form;
};

TEST_F(AsyncMailerTest, WindowAsDesigned) {
  EXPECT_EQ(Form->Caption(), "Vorn Threaded SMTP Client");
  EXPECT_EQ(Form->objectName(), "formMain");
  EXPECT_EQ(Form->Label1->text(), "From:");
  EXPECT_EQ(Form->Label2->text(), "To:");
  EXPECT_EQ(Form->Label3->text(), "Subject:");
  EXPECT_EQ(Form->Label4->text(), "SMTP Server:");
  EXPECT_EQ(Form->editFrom->text(), "");
  EXPECT_EQ(Form->editTo->text(), "");
  EXPECT_EQ(Form->editSubject->text(), "Threaded Mail Test");
  EXPECT_EQ(Form->editSMTPServer->text(), "");
  EXPECT_EQ(Form->butnSendMail->text(), "Send Mail");
  EXPECT_EQ(Form->memoMsg->toPlainText(), "<Type the message you want to send here>");
  EXPECT_EQ(Form->lboxStatus->count(), 0);
  EXPECT_EQ(Form->SMTPPort, 25);
  EXPECT_EQ(Form->SMTPReplyTimeOut, TformMain::kSMTPReplyTimeOut);
  EXPECT_EQ(Form->Worker(), nullptr);
  EXPECT_EQ(Form->Label5->text(), "Security:");
  EXPECT_EQ(Form->Label6->text(), "User name:");
  EXPECT_EQ(Form->Label7->text(), "Password:");
  ASSERT_EQ(Form->cboTLS->count(), 3);
  // The order of the entries matters beyond their look: the settings tests expect the word
  // starttls to select index 1, implicit index 2, and an unknown word to leave index 0.
  EXPECT_EQ(Form->cboTLS->itemText(0), "None");
  EXPECT_EQ(Form->cboTLS->itemText(1), "STARTTLS");
  EXPECT_EQ(Form->cboTLS->itemText(2), "TLS");
  EXPECT_EQ(Form->cboTLS->currentIndex(), 0);
  EXPECT_EQ(Form->editUserName->text(), "");
  EXPECT_EQ(Form->editPassword->text(), "");
  EXPECT_EQ(Form->editPassword->echoMode(), QLineEdit::Password);
  EXPECT_EQ(Form->RootCertFile, "");
  EXPECT_EQ(Form->SettingsFile(), "");
}

TEST_F(AsyncMailerTest, EachSendShowsItsFourLinesAndGivesTheButtonBack) {
  test::TTestMailExchangers server({{"127.0.0.1", TExchangerKind::Accepts}});
  if (!server.Ready()) VR_MISSING_PEER(server.Failure());
  // The second pass uses the same window again, so it shows that a finished worker does not stand
  // in the way of a new send.
  for (int send = 1; send <= 2; ++send) {
    SCOPED_TRACE(send);
    Send(server.Port());
    // The click itself must disable the button. In the second pass the first worker has already
    // finished, so with the button still enabled WaitForTheButton would return at once and the
    // checks would read the old result.
    EXPECT_FALSE(Form->butnSendMail->isEnabled());
    ASSERT_TRUE(WaitForTheButton());
    // The server numbers its mails, so the first pass expects "queued as 001" and the second
    // "queued as 002".
    const std::string reply = "250 2.0.0 Ok: queued as 00" + std::to_string(send) + " at 127.0.0.1";
    const std::vector<std::string> lines{"Connected", "Mail accepted ok.", "Server said " + reply, "Disconnected"};
    const std::vector<std::string> shown = StatusLines();
    // A send adds to the list without clearing it: 4 lines after the first pass, 8 after the
    // second. The count is asserted because the next check steps back four entries from the end,
    // which a shorter list does not have.
    ASSERT_EQ(shown.size(), 4u * send);
    EXPECT_EQ(std::vector<std::string>(shown.end() - 4, shown.end()), lines);
    EXPECT_EQ(Form->lboxStatus->currentRow(), Form->lboxStatus->count() - 1);
    EXPECT_EQ(TakeMessageTexts(), std::vector<std::string>{"Message sent!"});
  }
  const auto mails = server.Mails("127.0.0.1");
  ASSERT_EQ(mails.size(), 2u);
  EXPECT_NE(mails[0].find("Subject: Threaded Mail Test\r\n"), std::string::npos) << mails[0];
  // The blank line that ends the headers comes first, then the body with its line ends as CRLF and
  // the dot line as a single dot again.
  EXPECT_NE(mails[0].find("\r\n\r\nFirst line\r\n.\r\nLast line"), std::string::npos) << mails[0];
  const auto envelopes = server.Envelopes("127.0.0.1");
  // Send typed the addresses with a tab and blanks around them. The envelope must hold them
  // without.
  EXPECT_NE(envelopes[0].find(R"("mail_from": "alice@vorn.test", "rcpt_tos": ["bob@vorn.test"])"), std::string::npos)
      << envelopes[0];
}

TEST_F(AsyncMailerTest, SendsToAServerGivenByItsIPv6Address) {
  test::TTestMailExchangers server({{"::1", TExchangerKind::Accepts}});
  if (!server.Ready()) VR_MISSING_PEER(server.Failure());
  Form->editFrom->setText("alice@vorn.test");
  Form->editTo->setText("bob@vorn.test");
  // The brackets and the blanks are part of the typed text, while the server is bound to plain
  // ::1, so the program has to take both off before it connects.
  Form->editSMTPServer->setText(" [::1] ");
  Form->memoMsg->setPlainText("Over IPv6");
  Form->SMTPPort = server.Port();
  QTest::mouseClick(Form->butnSendMail, Qt::LeftButton);
  ASSERT_TRUE(WaitForTheButton());
  const std::vector<std::string> shown = StatusLines();
  // The failure text shows the last status line, which often says how far the send got. The empty
  // case is handled apart because back() needs an element.
  ASSERT_EQ(shown.size(), 4u) << (shown.empty() ? "" : shown.back());
  EXPECT_EQ(shown.front(), "Connected");
  EXPECT_EQ(shown.back(), "Disconnected");
  EXPECT_EQ(TakeMessageTexts(), std::vector<std::string>{"Message sent!"});
  const auto mails = server.Mails("::1");
  ASSERT_EQ(mails.size(), 1u);
  EXPECT_NE(mails[0].find("Over IPv6"), std::string::npos) << mails[0];
}

TEST_F(AsyncMailerTest, AFailedSendIsShownAndTheButtonComesBack) {
  test::TTestMailExchangers refusing({{"127.0.0.1", TExchangerKind::RefusesRecipients}});
  if (!refusing.Ready()) VR_MISSING_PEER(refusing.Failure());
  test::TTestMailExchangers silent({{"127.0.0.1", TExchangerKind::Silent}});
  if (!silent.Ready()) VR_MISSING_PEER(silent.Failure());
  test::TRefusingPort unreachable;
  // Lines tells how far each send gets. The refused recipient comes after the greeting, so
  // "Connected" is shown. The silent server takes the connection but never greets, and still no
  // line appears: the event waits for the greeting, not just for the socket. No case ends with
  // "Disconnected".
  const struct {
    const char* Name;
    int Port;
    std::vector<std::string> Lines;
    const char* Failure;
  } cases[] = {
      {"a refused recipient", refusing.Port(), {"Connected"}, "<bob@vorn.test>: Relaying denied at 127.0.0.1"},
      {"an unreachable server", unreachable.Port(), {}, "Connection refused."},
      {"a server that never greets", silent.Port(), {}, "Connection timed out."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    // Lines of the previous case would otherwise stay in the list and spoil the exact comparison
    // below.
    Form->lboxStatus->clear();
    // A short limit lets the silent server's case end quickly. It is set for all three cases,
    // though the other two fail without waiting for it.
    Form->SMTPReplyTimeOut = 200;
    Send(c.Port);
    ASSERT_TRUE(WaitForTheButton());
    EXPECT_EQ(StatusLines(), c.Lines);
    const auto texts = TakeMessageTexts();
    ASSERT_EQ(texts.size(), 1u);
    const std::string prefix = "An error occurred while sending message. ";
    EXPECT_EQ(texts[0].substr(0, prefix.size()), prefix);
    EXPECT_NE(texts[0].find(c.Failure), std::string::npos) << texts[0];
  }
}

// The comma in the typed text does not split it into two recipients. The whole text goes out in
// one RCPT command, and judging it is left to the server.
TEST_F(AsyncMailerTest, TheToTextIsOneRecipientAsTyped) {
  test::TScriptedPeer peer;
  peer.SendLine("220 peer").ReadLine().SendLine("250 peer"); // EHLO
  // These answer the three commands after EHLO in turn: the reset, the sender, and the recipient,
  // which gets the 550. The peer then reads whatever else comes until the client closes.
  for (const char* reply : {"250 reset", "250 sender", "550 5.1.3 Bad recipient address syntax"})
    peer.ReadLine().SendLine(reply);
  peer.ReadUntilClose();
  peer.Start();
  Send(peer.Port(), "bob@vorn.test, carol@vorn.test");
  ASSERT_TRUE(WaitForTheButton());
  ASSERT_TRUE(peer.WaitDone()) << peer.Failure();
  const auto lines = peer.Lines();
  ASSERT_GE(lines.size(), 4u);
  // Index 3 is the fourth command: EHLO is 0, the reset 1, the sender 2. A change in the commands
  // sent before the recipient moves this index and the script above.
  EXPECT_EQ(lines[3], "RCPT to:<bob@vorn.test, carol@vorn.test>");
  EXPECT_EQ(StatusLines(), std::vector<std::string>{"Connected"});
  const auto texts = TakeMessageTexts();
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_NE(texts[0].find("Bad recipient address syntax"), std::string::npos) << texts[0];
}

TEST_F(AsyncMailerTest, ClosingTheWindowDuringASendEndsTheWorkerFirst) {
  enum class TPhase { Connecting, Sending };
  const struct {
    const char* Name;
    TPhase Phase;
    bool CloseFirst; // closed by the user, or freed at once (as when the application ends)
  } cases[] = {
      {"closed while waiting for the greeting", TPhase::Connecting, true},
      {"freed while waiting for the greeting", TPhase::Connecting, false},
      {"closed while waiting for the reply to the data", TPhase::Sending, true},
      {"freed while waiting for the reply to the data", TPhase::Sending, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    // The first case uses the window from SetUp. Each case frees its window at the end, so the
    // later ones make their own.
    if (!Form) Form = VrCreateForm<TformMain>();
    test::TScriptedPeer peer;
    if (c.Phase == TPhase::Sending) {
      peer.SendLine("220 peer").ReadLine().SendLine("250 peer"); // EHLO
      // The replies lead the worker through reset, sender, recipient and DATA. After the 354 the
      // peer takes no further step, so the worker sends the message and waits for a reply that
      // does not come.
      for (const char* reply : {"250 reset", "250 sender", "250 recipient", "354 go ahead"})
        peer.ReadLine().SendLine(reply);
    }
    // In the Connecting phase this is the first step of the script, so not even the greeting is
    // sent. The pause also gives the test a point to wait for.
    peer.Pause().ReadUntilClose();
    peer.Start();
    Form->SMTPReplyTimeOut = TformMain::kSMTPReplyTimeOut; // only the close may end the wait
    Send(peer.Port());
    // The worker's status lines need the window's events handled on the way.
    ASSERT_TRUE(ProcessUntil([&] { return peer.WaitPaused(5); }));
    // The peer can reach its pause before the main thread has handled the worker's "Connected"
    // event. Waiting for that one line makes the starting point the same in each run.
    if (c.Phase == TPhase::Sending) {
      ASSERT_TRUE(ProcessUntil([&] { return StatusLines().size() == 1; }));
    }
    if (c.CloseFirst) Form->close();
    // This has to return while the peer is still paused. No reply can help the worker out of its
    // wait, so freeing the window must end it.
    Form.reset();
    // The peer goes on only after the window is gone. It then reads until the connection closes,
    // so WaitDone also shows that the worker's socket was closed.
    peer.Resume();
    EXPECT_TRUE(peer.WaitDone()) << peer.Failure();
    // The user closed the window: nothing more to tell.
    EXPECT_EQ(TakeMessageTexts(), std::vector<std::string>{});
  }
}

// The window with a settings file of its own, as the program runs: the server, the TLS choice
// and the login come from the file, the password in it only protected.
class AsyncMailerSettingsTest : public test::TVrFormTest {
protected:
  void SetUp() override {
    TVrFormTest::SetUp();
    ASSERT_EQ(test::TestCertificates().Failure, "");
    // Set before Open creates the window, so that what the program keeps in the configuration
    // folder lands in the temporary directory.
    setenv("XDG_CONFIG_HOME", Config.Path().c_str(), 1);
    // The password goes to the key file in the test's folder, whatever bus runs here.
    if (const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS")) FBus = bus;
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
  }
  void TearDown() override {
    // The window goes first, while the environment still points to the test's folder: a closing
    // window writes its settings back, the password included.
    Form.reset();
    unsetenv("XDG_CONFIG_HOME");
    if (!FBus.empty()) setenv("DBUS_SESSION_BUS_ADDRESS", FBus.c_str(), 1);
    TVrFormTest::TearDown();
  }
  // The file as a user writes it by hand (the password in clear), then the window reading it.
  void Open(int APort, const char* ATLS, const char* AUser, const std::string& ARoot) {
    // The temporary directory starts without the async-mailer folder, which has to exist before
    // the INI file can be written.
    ForceDirectories(ExtractFileDir(SettingsFile));
    TIniFile ini(SettingsFile);
    ini.WriteString("SMTP", "Host_Name", "127.0.0.1");
    ini.WriteInteger("SMTP", "Port", APort);
    ini.WriteString("SMTP", "TLS", ATLS);
    ini.WriteString("SMTP", "User_Name", AUser);
    // The password is written even when AUser is empty, so a send without a login is due to the
    // missing user name and not to a missing password.
    ini.WriteString("SMTP", "Password", "secret");
    ini.WriteString("SMTP", "Root_Cert_File", ARoot);
    // The INI object is still alive here, so its values must have reached the disk by now for the
    // window to read them.
    Form = VrCreateForm<TformMain>(SettingsFile);
    Form->show();
    Form->SMTPReplyTimeOut = 30000;
  }
  // Types only the two addresses. Server, port, TLS choice and login stay as the settings file
  // gave them, which is what these tests check.
  bool SendAndWait() {
    Form->editFrom->setText("alice@vorn.test");
    Form->editTo->setText("bob@vorn.test");
    QTest::mouseClick(Form->butnSendMail, Qt::LeftButton);
    return ProcessUntil([&] { return Form->butnSendMail->isEnabled() && Form->Worker()->Finished(); }, 30000);
  }
  std::vector<std::string> StatusLines() const {
    std::vector<std::string> lines;
    for (int i = 0; i < Form->lboxStatus->count(); ++i) lines.push_back(VrFromQ(Form->lboxStatus->item(i)->text()));
    return lines;
  }

  test::TTempDir Config;
  // Built from Config, so it must stay declared after it: members are initialised in the order of
  // their declaration.
  std::string SettingsFile = Config / "async-mailer/async-mailer.ini";
  TVrFormPtr<TformMain> Form;

private:
  // The bus address found before the test. Empty means that there was none, and TearDown then sets
  // nothing.
  std::string FBus;
};

bool Contains(const std::string& AText, const std::string& APart) { return AText.find(APart) != std::string::npos; }

// STARTTLS and TLS from the first byte with the test CA: the mail goes encrypted, the login only
// with a user name and only over TLS; the status tells that the connection was encrypted.
TEST_F(AsyncMailerSettingsTest, SendsOverStartTLSAndTLSAndLogsInOnlyWithAUserName) {
  // Mode starts the server, TLS is the word written to the settings file, and Index is the entry
  // that word must select in the window.
  const struct {
    const char* Name;
    const char* Mode;
    const char* TLS;
    int Index;
    const char* User;
    const char* Encrypted;
    const char* Login; // the login the server saw, "" for none
  } cases[] = {
      {"STARTTLS with a login", "starttls", "starttls", 1, "bob", "Encrypted with STARTTLS",
       "\"mechanism\": \"PLAIN\""},
      {"STARTTLS without", "starttls", "starttls", 1, "", "Encrypted with STARTTLS", ""},
      {"TLS from the first byte", "implicit", "implicit", 2, "bob", "Encrypted with TLS", "\"mechanism\": \"PLAIN\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    test::TTestTLSSmtpd smtpd({"--mode", c.Mode});
    ASSERT_TRUE(smtpd.Ready()) << smtpd.Failure();
    Open(smtpd.Port(), c.TLS, c.User, test::TestCertificates().Path("ca.pem"));
    EXPECT_EQ(Form->editSMTPServer->text(), "127.0.0.1");
    EXPECT_EQ(Form->SMTPPort, smtpd.Port());
    EXPECT_EQ(Form->cboTLS->currentIndex(), c.Index);
    EXPECT_EQ(Form->editPassword->text(), "secret");
    // Read once, the password is in the file only protected.
    EXPECT_FALSE(Contains(ReadFileBytes(SettingsFile), "secret"));
    ASSERT_TRUE(SendAndWait());
    EXPECT_EQ(TakeMessageTexts(), std::vector<std::string>{"Message sent!"});
    // An encrypted send shows five lines instead of four: the extra one comes right after
    // "Connected" and names the kind of TLS.
    EXPECT_EQ(StatusLines(), (std::vector<std::string>{"Connected", c.Encrypted, "Mail accepted ok.",
                                                       "Server said 250 2.0.0 Ok: queued as 001", "Disconnected"}));
    const std::string envelope = smtpd.Stored(1, "json");
    EXPECT_TRUE(Contains(envelope, "\"tls\": \"TLSv1.3\"")) << envelope;
    // An empty Login starts with the terminating zero, so *c.Login is false and the server must
    // report a mail without authentication.
    EXPECT_TRUE(Contains(envelope, *c.Login ? "\"authenticated\": true" : "\"authenticated\": false")) << envelope;
    if (*c.Login) {
      EXPECT_TRUE(Contains(envelope, std::string(c.Login) + ", \"ok\": true, \"tls\": \"TLSv1.3\"")) << envelope;
    }
    EXPECT_TRUE(Contains(smtpd.Stored(1, "eml"), "Subject: Threaded Mail Test")) << smtpd.Stored(1, "eml");
    // The window closes before the next pass writes the same file, otherwise its own settings
    // could overwrite the new ones.
    Form->close();
    Form.reset();
  }
}

// A server that hides STARTTLS (as a man in the middle would), a certificate of another CA, or
// no root file (the system's roots, which do not hold the test CA): the send fails, the
// password is not sent, and nothing is delivered.
TEST_F(AsyncMailerSettingsTest, RefusesADowngradeAndACertificateItCannotCheck) {
  const struct {
    const char* Name;
    std::vector<std::string> Options;
    const char* Root;
    const char* Failure;
  } cases[] = {
      {"STARTTLS stripped",
       {"--mode", "starttls", "--strip-starttls"},
       "ca.pem",
       "The SMTP server does not offer STARTTLS"},
      {"another CA", {"--mode", "starttls"}, "other.pem", "Error connecting with SSL."},
      {"the system's roots", {"--mode", "starttls"}, nullptr, "Error connecting with SSL."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    test::TTestTLSSmtpd smtpd(c.Options);
    ASSERT_TRUE(smtpd.Ready()) << smtpd.Failure();
    // A null Root becomes an empty Root_Cert_File. The user name is given in all three cases, so a
    // login would be tried if the connection got that far.
    Open(smtpd.Port(), "starttls", "bob", c.Root ? test::TestCertificates().Path(c.Root) : "");
    ASSERT_TRUE(SendAndWait());
    // Not even "Connected" is shown: with TLS asked for, these failures come before that event.
    EXPECT_EQ(StatusLines(), std::vector<std::string>{});
    const auto texts = TakeMessageTexts();
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_TRUE(Contains(texts[0], std::string("An error occurred while sending message. ") + c.Failure)) << texts[0];
    EXPECT_FALSE(Contains(smtpd.Log(), "auth {")) << smtpd.Log();
    EXPECT_EQ(smtpd.Count(), 0);
    Form.reset();
  }
}

// What the window holds when it closes is written back, the password protected; a TLS word
// that names no choice is shown when the window opens, and the other settings apply.
TEST_F(AsyncMailerSettingsTest, TheWindowKeepsItsSettingsAndShowsABadTLSWord) {
  // Nothing is sent in this test, so no server has to listen on port 2525 and the certificate path
  // is only carried through.
  Open(2525, "bogus", "bob", "/opt/ca.pem");
  EXPECT_EQ(TakeMessageTexts(),
            std::vector<std::string>{"The TLS choice \"bogus\" is not one of none, starttls and implicit."});
  EXPECT_EQ(Form->editSMTPServer->text(), "127.0.0.1");
  EXPECT_EQ(Form->SMTPPort, 2525);
  EXPECT_EQ(Form->editUserName->text(), "bob");
  EXPECT_EQ(Form->RootCertFile, "/opt/ca.pem");
  // The unknown word leaves the first entry, "None", selected.
  EXPECT_EQ(Form->cboTLS->currentIndex(), 0);
  Form->cboTLS->setCurrentIndex(2);
  Form->editUserName->setText("carol");
  Form->editPassword->setText("hunter22");
  Form->close();
  Form.reset();
  const std::string text = ReadFileBytes(SettingsFile);
  EXPECT_FALSE(Contains(text, "hunter22")) << text;
  TIniFile ini(SettingsFile);
  // The file holds the settings word and not the entry's label: index 2 reads "TLS" in the window
  // and "implicit" here.
  EXPECT_EQ(ini.ReadString("SMTP", "TLS", ""), "implicit");
  EXPECT_EQ(ini.ReadString("SMTP", "User_Name", ""), "carol");
  Form = VrCreateForm<TformMain>(SettingsFile);
  EXPECT_EQ(Form->cboTLS->currentIndex(), 2);
  // The password was not readable in the file, yet a new window gets it back, so its protected
  // form can be undone with what the test's folder holds.
  EXPECT_EQ(Form->editPassword->text(), "hunter22");
}

} // namespace
} // namespace vorn
