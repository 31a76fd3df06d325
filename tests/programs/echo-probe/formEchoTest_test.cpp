/*
 * Drives the echo probe's window with typed keys and mouse clicks, against a real daemon process,
 * a port that refuses or a scripted peer that stays silent, and checks what the window then shows.
 * The fixture makes a new form for each test, and the port has to be set on its connection before
 * a test connects. Window state is read into one value and compared as a whole, with a built
 * expectation or with a snapshot taken before the action. The window is checked straight after an
 * input, with no wait, so the form must finish its socket work inside the event handler; waits are
 * for the peer's side.
 */
#include "programs/echo-probe/formEchoTest.h"

#include <QtTest/QTest>

#include <memory>
#include <string>
#include <vector>

#include "programs/common/VrApplication.h"
#include "tests/programs/support/VrProgramTest.h"
#include "tests/support/VrTestPeer.h"

namespace vorn {
namespace {

const char* const kServing = "[ Serving client ]";
const char* const kWaiting = "[ idle - waiting next client ]";

// What the window shows, in one comparable piece.
struct TShown {
  bool SendTextEnabled;
  // Read from the palette's Disabled group even while the edit is enabled, so it tells which
  // colour the form has set, not what is being painted.
  bool SendTextWhite;
  bool ConnectEnabled;
  bool SendEnabled;
  bool DisconnectEnabled;
  std::string Time;
  std::string Received;
  // Compares every field, so a new one counts at once; the brace lists in Shown, Disconnected and
  // Connected are positional and must follow the same order.
  bool operator==(const TShown&) const = default;
};
std::ostream& operator<<(std::ostream& AOut, const TShown& AShown) {
  return AOut << "{text " << AShown.SendTextEnabled << (AShown.SendTextWhite ? " white" : " silver") << ", connect "
              << AShown.ConnectEnabled << ", send " << AShown.SendEnabled << ", disconnect " << AShown.DisconnectEnabled
              << ", time \"" << AShown.Time << "\", received \"" << AShown.Received << "\"}";
}

class EchoProbeTest : public test::TVrFormTest {
protected:
  void SetUp() override {
    test::TVrFormTest::SetUp();
    Form = VrCreateForm<TformEchoTest>();
    Form->show();
    RaiseWindow(Form.get());
  }
  void TearDown() override {
    // The form goes first, while the daemon still runs, because a test may end with its connection
    // open.
    Form.reset();
    // The daemon ends in order (a sanitizer's report would change its exit code).
    if (Daemon) {
      EXPECT_EQ(Daemon->Terminate(), 0) << Daemon->Errors();
    }
    test::TVrFormTest::TearDown();
  }

  // A real echo-daemon, headless on a port the system picks; the probe is pointed at it.
  void StartDaemon() {
    Daemon = std::make_unique<test::TProgramProcess>(VORN_ECHO_DAEMON_FILE,
                                                     std::vector<std::string>{"--headless", "--port", "0"});
    int port = Daemon->WaitForListeningPort();
    // A failed ASSERT leaves only this helper: the calling test goes on, with the port not set.
    ASSERT_GT(port, 0) << Daemon->Errors();
    Form->VrEcoTestConnection->SetPort(port);
  }

  TShown Shown() const {
    return {Form->edtSendText->isEnabled(),
            Form->edtSendText->palette().color(QPalette::Disabled, QPalette::Base) == QColor(Qt::white),
            Form->btnConnect->isEnabled(),
            Form->btnSend->isEnabled(),
            Form->btnDisconnect->isEnabled(),
            VrFromQ(Form->lablTime->text()),
            VrFromQ(Form->lablReceived->text())};
  }
  // Send stays enabled without a connection. The time and text of the last echo outlive a
  // disconnect, so a test that has echoed passes them in.
  static TShown Disconnected(std::string ATime = "", std::string AReceived = "") {
    return {false, false, true, true, false, std::move(ATime), std::move(AReceived)};
  }
  static TShown Connected(std::string ATime = "", std::string AReceived = "") {
    return {true, true, false, true, true, std::move(ATime), std::move(AReceived)};
  }

  // Types AText into the text edit (in place of what is there) and presses Enter.
  void EchoByEnter(const std::string& AText) {
    // Key clicks add to the text already there, so without this a second call would send both
    // texts joined.
    Form->edtSendText->clear();
    QTest::keyClicks(Form->edtSendText, VrToQ(AText));
    QTest::keyClick(Form->edtSendText, Qt::Key_Return);
  }
  // The echo time shown, which must be a small number of milliseconds.
  void ExpectSmallTime() {
    bool number = false;
    unsigned ms = Form->lablTime->text().toUInt(&number);
    // A text that is no number converts to 0, which would pass the limit below; only this flag
    // catches it.
    EXPECT_TRUE(number) << VrFromQ(Form->lablTime->text());
    EXPECT_LT(ms, 5000u);
  }

  TVrFormPtr<TformEchoTest> Form;
  std::unique_ptr<test::TProgramProcess> Daemon;
};

TEST_F(EchoProbeTest, WindowAsDesigned) {
  EXPECT_EQ(Form->Caption(), "Echo Test");
  EXPECT_EQ(Form->size(), QSize(389, 211));
  const std::pair<QWidget*, const char*> captions[] = {
      {Form->lblEchoServer, "Echo Server:"}, {Form->btnConnect, "&Connect"},
      {Form->lblTextToEcho, "Send &Text:"},  {Form->btnSend, "&Send"},
      {Form->lblTotalTime, "Echo Time:"},    {Form->lblReceivedText, "Received Text:"},
      {Form->btnDisconnect, "&Disconnect"}};
  for (const auto& [control, caption] : captions) {
    SCOPED_TRACE(VrFromQ(control->objectName()));
    EXPECT_EQ(Form->findChild<QWidget*>(control->objectName()), control);
    // Labels and buttons share no text() in QWidget, so the caption is read as a Qt property, with
    // the & of its shortcut still in it.
    EXPECT_EQ(control->property("text").toString(), caption);
  }
  EXPECT_EQ(Form->lblTextToEcho->buddy(), Form->edtSendText);
  EXPECT_EQ(Form->edtEchoServer->text(), "");
  EXPECT_EQ(Shown(), Disconnected());
  // TShown only tells white from not white; the exact grey is checked here.
  EXPECT_EQ(Form->edtSendText->palette().color(QPalette::Disabled, QPalette::Base), QColor(0xC0, 0xC0, 0xC0));
  // The result labels keep their size whatever they show.
  QSize received = Form->lablReceived->size();
  // 300 characters are far wider than the window's 389 pixels, so a label that fits itself to its
  // text would grow.
  Form->lablReceived->setText(QString(300, 'x'));
  EXPECT_EQ(Form->lablReceived->size(), received);
  Form->lablReceived->clear();
  EXPECT_EQ(Form->VrEcoTestConnection->Port(), TformEchoTest::kDesignedPort);
  EXPECT_EQ(Form->VrEcoTestConnection->RecvBufferSize(), 1024);
}

TEST_F(EchoProbeTest, PortOptionReplacesTheDesignedPort) {
  TVrCommandLine saved = Application()->CommandLine();
  TVrCommandLine line = saved;
  line.Port = 7007;
  Application()->SetCommandLine(line);
  auto form = VrCreateForm<TformEchoTest>();
  // Put back before the check, so the form must have taken the port while it was being created,
  // and a failure can't leave 7007 behind for later tests.
  Application()->SetCommandLine(saved);
  EXPECT_EQ(form->VrEcoTestConnection->Port(), 7007);
}

TEST_F(EchoProbeTest, TalksToEchoDaemon) {
  StartDaemon();
  // The host follows the edit; Enter there connects.
  QTest::keyClicks(Form->edtEchoServer, "127.0.0.1");
  EXPECT_EQ(Form->VrEcoTestConnection->Host(), "127.0.0.1");
  QTest::keyClick(Form->edtEchoServer, Qt::Key_Return);
  EXPECT_EQ(Shown(), Connected());
  EXPECT_EQ(Form->edtEchoServer->text(), "127.0.0.1"); // the Enter was not typed
  ASSERT_TRUE(Daemon->WaitForLine(kServing)) << Daemon->Errors();

  // Enter in the text edit sends; the answer and its time are shown.
  EchoByEnter("hello, echo");
  EXPECT_EQ(Form->lablReceived->text(), "hello, echo");
  ExpectSmallTime();
  EXPECT_EQ(Form->edtSendText->text(), "hello, echo");
  Form->edtSendText->setText("second");
  QTest::mouseClick(Form->btnSend, Qt::LeftButton);
  EXPECT_EQ(Form->lablReceived->text(), "second");
  ExpectSmallTime();

  // The measured time differs from run to run, so the value shown is kept and expected again after
  // the disconnect and the reconnect.
  std::string time = VrFromQ(Form->lablTime->text());
  QTest::mouseClick(Form->btnDisconnect, Qt::LeftButton);
  EXPECT_EQ(Shown(), Disconnected(time, "second"));
  EXPECT_FALSE(Form->VrEcoTestConnection->IsConnected());
  ASSERT_TRUE(Daemon->WaitForLine(kWaiting)) << Daemon->Errors();

  // Connected again, then the window is closed: it disconnects first.
  QTest::mouseClick(Form->btnConnect, Qt::LeftButton);
  EXPECT_EQ(Shown(), Connected(time, "second"));
  // The first session has already printed this line once, so the second one is proved only by a
  // count of two.
  ASSERT_TRUE(Daemon->WaitForLines(kServing, 2)) << Daemon->Errors();
  EXPECT_TRUE(Form->close());
  EXPECT_FALSE(Form->VrEcoTestConnection->IsConnected());
  ASSERT_TRUE(Daemon->WaitForLines(kWaiting, 2)) << Daemon->Errors();
}

TEST_F(EchoProbeTest, TalksToEchoDaemonOverIPv6) {
  // The daemon listens on both families by default; the probe reaches it by an IPv6
  // address, with or without brackets.
  StartDaemon();
  for (const char* host : {"::1", "[::1]"}) {
    SCOPED_TRACE(host);
    Form->edtEchoServer->clear();
    QTest::keyClicks(Form->edtEchoServer, host);
    QTest::keyClick(Form->edtEchoServer, Qt::Key_Return);
    // Only one field is compared: on the second pass the labels still hold the first pass's
    // result, so a plain Connected() would not match.
    EXPECT_EQ(Shown().ConnectEnabled, false);
    // Both spellings must end at the same peer address, so the brackets are not part of the host
    // that is connected to.
    EXPECT_EQ(Form->VrEcoTestConnection->SocketHandle()->PeerIP(), "::1");
    EchoByEnter("over IPv6");
    EXPECT_EQ(Form->lablReceived->text(), "over IPv6");
    QTest::mouseClick(Form->btnDisconnect, Qt::LeftButton);
    EXPECT_FALSE(Form->VrEcoTestConnection->IsConnected());
  }
}

TEST_F(EchoProbeTest, AnEmptyTextDoesNotBlockTheWindow) {
  StartDaemon();
  Form->edtEchoServer->setText("127.0.0.1");
  QTest::mouseClick(Form->btnConnect, Qt::LeftButton);
  ASSERT_EQ(Shown(), Connected());
  EchoByEnter("");
  // Nothing was sent, so nothing came back: an empty answer, at once.
  EXPECT_EQ(Shown(), Connected("0", ""));
  // A second echo shows that the empty one left no reply outstanding that would put later answers
  // out of step.
  EchoByEnter("after the empty one");
  EXPECT_EQ(Form->lablReceived->text(), "after the empty one");
}

TEST_F(EchoProbeTest, ARefusedConnectLeavesTheWindowAsItWas) {
  test::TRefusingPort refusing;
  Form->VrEcoTestConnection->SetPort(refusing.Port());
  Form->lablReceived->setText("earlier");
  QTest::keyClicks(Form->edtEchoServer, "127.0.0.1");
  // Taken after the host is typed and before either attempt; Enter and the button must both leave
  // it unchanged.
  TShown before = Shown();
  QTest::keyClick(Form->edtEchoServer, Qt::Key_Return);
  QTest::mouseClick(Form->btnConnect, Qt::LeftButton);
  EXPECT_EQ(Shown(), before);
  EXPECT_EQ(Form->edtEchoServer->text(), "127.0.0.1");
  EXPECT_FALSE(Form->VrEcoTestConnection->IsConnected());
  // A refused connect is silent: no message is shown, unlike the time-out and the early send
  // tested below.
  EXPECT_EQ(test::TShownMessages::Get().Count(), 0u);
}

TEST_F(EchoProbeTest, AServerThatNeverAnswersHoldsTheWindowOnlyUntilTheTimeOut) {
  test::TScriptedPeer silent;
  // Five bytes are exactly the "hello" sent below; with a longer count the script would still be
  // reading when the connection closes.
  silent.ReadBytes(5).ReadUntilClose(); // takes the text, answers nothing, waits for the close
  silent.Start();
  Form->EchoTimeOut = 300;
  Form->VrEcoTestConnection->SetPort(silent.Port());
  Form->edtEchoServer->setText("127.0.0.1");
  QTest::mouseClick(Form->btnConnect, Qt::LeftButton);
  Form->lablReceived->setText("earlier");
  // Taken while connected, and expected again after the time-out although the connection is closed
  // by then: the failed echo changes neither the controls nor the labels.
  const TShown before = Shown();
  EchoByEnter("hello");
  EXPECT_EQ(TakeMessageTexts(), std::vector<std::string>{"Socket Error # 10060\r\nConnection timed out."});
  EXPECT_EQ(Shown(), before);
  EXPECT_FALSE(Form->VrEcoTestConnection->IsConnected());
  // The script ends only once it sees the close, so this confirms the disconnect from the peer's
  // side too.
  EXPECT_TRUE(silent.WaitDone()) << silent.Failure();
}

TEST_F(EchoProbeTest, SendBeforeConnectingShowsTheConnectionsError) {
  Form->lablReceived->setText("earlier");
  Form->edtSendText->setText("too early"); // the edit is closed, but may hold a text
  TShown before = Shown();
  // The click gets through because Send is enabled while disconnected; the error then comes from
  // the connection, as an exception shown under the application's title.
  QTest::mouseClick(Form->btnSend, Qt::LeftButton);
  std::vector<TVrDialogMessage> shown = TakeMessages();
  // Stops the test here if the count is wrong, since shown[0] is read next.
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_TRUE(shown[0].IsException);
  EXPECT_EQ(shown[0].Text, "Connection Closed Gracefully.");
  EXPECT_EQ(shown[0].Caption, Application()->Title());
  EXPECT_EQ(Shown(), before);
}

} // namespace
} // namespace vorn
