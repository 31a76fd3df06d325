/*
 * Drives the whois window with real mouse clicks against a scripted server on loopback. The
 * fixture creates, shows and raises a new window for each test. A test writes the peer's script,
 * starts the peer, then fills in the fields and clicks Check. The click returns only when the
 * query is over, although the window's events are handled meanwhile, so the results can be checked
 * on the next line. What the peer received is read after WaitDone, when its script has ended.
 */
#include "programs/whois-window/frmMain.h"

#include <QTimer>
#include <QtTest/QTest>
#include <poll.h>

#include <string>
#include <vector>

#include "programs/common/VrApplication.h"
#include "tests/programs/support/VrProgramTest.h"
#include "tests/support/VrTestPeer.h"

namespace vorn {
namespace {

const std::string kAnswer =
    "% Scripted whois for tests\r\nDomain Name: EXAMPLE.COM\r\nRegistrar: Vorn Test Registrar\r\n\r\n>>> end <<<\r\n";

// The text box gives its lines back with LF alone, so both sides of a comparison go through here:
// "a\r\n" becomes "a\n". The loop's condition does the search, and it ends when no CR is left.
std::string WithoutCR(std::string AText) {
  for (size_t at; (at = AText.find('\r')) != std::string::npos;) AText.erase(at, 1);
  return AText;
}

class WhoisWindowTest : public test::TVrFormTest {
protected:
  void SetUp() override {
    test::TVrFormTest::SetUp();
    Form = VrCreateForm<TfrmMain>();
    Form->show();
    RaiseWindow(Form.get());
  }
  // The window goes before the base class takes down what it set up, the reverse of SetUp.
  void TearDown() override {
    Form.reset();
    test::TVrFormTest::TearDown();
  }
  // Points the window at the peer, with blanks around both texts.
  void Ask(const test::TScriptedPeer& APeer, const std::string& ADomain = "  example.com  ") {
    // Replaces the default port 43 by the one the peer listens on.
    Form->VrWhois->SetPort(APeer.Port());
    Form->cboWhoisHosts->setEditText(" 127.0.0.1\t");
    Form->edtDomainToCheck->setText(VrToQ(ADomain));
    QTest::mouseClick(Form->btnCheck, Qt::LeftButton);
  }
  std::string Results() const { return VrFromQ(Form->mmoResults->toPlainText()); }

  TVrFormPtr<TfrmMain> Form;
};

TEST_F(WhoisWindowTest, WindowAsDesigned) {
  EXPECT_EQ(Form->Caption(), "Whois GUI Vorn Demo for Windows");
  EXPECT_EQ(Form->size(), QSize(354, 308));
  EXPECT_EQ(Form->minimumSize(), Form->maximumSize()); // a fixed border
  // The "&" in a caption marks the shortcut key and is part of the text property. That property is
  // read by name because labels and buttons share no class with a text() of its own.
  const std::pair<QWidget*, const char*> captions[] = {{Form->Label1, "Whois Host:"},
                                                       {Form->Label2, "Domain to check:"},
                                                       {Form->btnCheck, "&Check"},
                                                       {Form->Label3, "Results"},
                                                       {Form->btnExit, "E&xit"}};
  for (const auto& [control, caption] : captions) {
    SCOPED_TRACE(VrFromQ(control->objectName()));
    // Looking the control up by its object name must lead back to the very same control, so no two
    // of them can have swapped names.
    EXPECT_EQ(Form->findChild<QWidget*>(control->objectName()), control);
    EXPECT_EQ(control->property("text").toString(), caption);
  }
  for (QWidget* control : std::vector<QWidget*>{Form->cboWhoisHosts, Form->edtDomainToCheck, Form->mmoResults})
    EXPECT_EQ(Form->findChild<QWidget*>(control->objectName()), control);
  EXPECT_EQ(Form->cboWhoisHosts->count(), 3);
  EXPECT_EQ(Form->cboWhoisHosts->currentIndex(), 0);
  EXPECT_TRUE(Form->cboWhoisHosts->isEditable());
  EXPECT_FALSE(Form->edtDomainToCheck->text().isEmpty());
  // The component starts with the first entry of the list, the one the box shows.
  EXPECT_EQ(Form->VrWhois->Host(), VrFromQ(Form->cboWhoisHosts->itemText(0)));
  EXPECT_EQ(Form->VrWhois->RecvBufferSize(), 8192);
  EXPECT_EQ(Form->VrWhois->Port(), 43);
  EXPECT_EQ(Form->WhoisTimeOut, 30000);
  EXPECT_EQ(Form->WhoisDeadline, 120000);
}

TEST_F(WhoisWindowTest, ShowsTheAnswerAndAsksAgain) {
  // Text left from before must be replaced by the answer, not added to.
  Form->mmoResults->setPlainText("earlier");
  test::TScriptedPeer peer;
  peer.ReadLine().Send(kAnswer).Close();
  peer.Start();
  Ask(peer);
  EXPECT_EQ(WithoutCR(Results()), WithoutCR(kAnswer));
  ASSERT_TRUE(peer.WaitDone()) << peer.Failure();
  // The blanks around the server's name and the domain are not part of them.
  EXPECT_EQ(peer.Received(), "example.com\r\n");
  EXPECT_EQ(Form->VrWhois->Host(), "127.0.0.1");
  EXPECT_FALSE(Form->VrWhois->IsConnected());
  EXPECT_TRUE(Form->btnCheck->isEnabled());

  // A second peer has a port of its own, so the window has to make a new connection. Its answer
  // has no CR and is compared as it is.
  test::TScriptedPeer second;
  second.ReadLine().Send("Domain Name: VORN.TEST\n").Close();
  second.Start();
  Ask(second, "vorn.test");
  EXPECT_EQ(Results(), "Domain Name: VORN.TEST\n");
  ASSERT_TRUE(second.WaitDone()) << second.Failure();
  EXPECT_EQ(second.Lines(), std::vector<std::string>{"vorn.test"});
}

TEST_F(WhoisWindowTest, AsksAServerByItsIPv6Address) {
  // The address is accepted bare and in brackets. Ask is not used here because it always enters
  // 127.0.0.1.
  for (const char* server : {"::1", "[::1]"}) {
    SCOPED_TRACE(server);
    test::TScriptedPeer peer(true);
    peer.ReadLine().Send(kAnswer).Close();
    peer.Start();
    Form->VrWhois->SetPort(peer.Port());
    Form->cboWhoisHosts->setEditText(server);
    Form->edtDomainToCheck->setText("example.com");
    QTest::mouseClick(Form->btnCheck, Qt::LeftButton);
    EXPECT_EQ(WithoutCR(Results()), WithoutCR(kAnswer));
    ASSERT_TRUE(peer.WaitDone()) << peer.Failure();
    EXPECT_EQ(peer.Received(), "example.com\r\n");
  }
}

TEST_F(WhoisWindowTest, TheWindowGoesOnWhileTheServerIsSlow) {
  test::TScriptedPeer peer;
  // The peer reads the request, then holds its answer back until Resume is called.
  peer.ReadLine().Pause().Send(kAnswer).Close();
  peer.Start();
  // Runs on the window's thread, which it could not while the query held that thread: the
  // server answers only once this has run.
  bool ranDuringTheQuery = false;
  bool checkWasDisabled = false;
  // Queued before the click and due at once, it runs as soon as events are handled, which is
  // during the query. WaitPaused makes sure that the request has arrived before the button's state
  // is read.
  QTimer::singleShot(0, Form.get(), [&] {
    ranDuringTheQuery = peer.WaitPaused();
    checkWasDisabled = !Form->btnCheck->isEnabled();
    Form->mmoResults->setPlainText("typed meanwhile");
    peer.Resume();
  });
  Ask(peer);
  EXPECT_TRUE(ranDuringTheQuery);
  EXPECT_TRUE(checkWasDisabled);
  // The answer alone is left, so the text put in during the query was replaced as well.
  EXPECT_EQ(WithoutCR(Results()), WithoutCR(kAnswer));
  EXPECT_TRUE(Form->btnCheck->isEnabled());
  ASSERT_TRUE(peer.WaitDone()) << peer.Failure();
}

TEST_F(WhoisWindowTest, AFailureIsShownInAMessageBoxAndNothingElse) {
  struct Case {
    const char* Name;
    // Empty for the name that cannot be resolved: no connection is made, so that peer is never
    // started.
    std::function<void(test::TScriptedPeer&)> Script;
    std::string Host;
    std::string Message;
  };
  const Case cases[] = {
      {"a server name that cannot be resolved", nullptr, "no-such-host.invalid", "Socket Error # 11001\r\n"},
      {"a server that never answers", [](test::TScriptedPeer& APeer) { APeer.ReadLine().ReadUntilClose(); },
       "127.0.0.1", "Socket Error # 10060\r\nConnection timed out."},
      {"a server that sends a little now and then for ever",
       [](test::TScriptedPeer& APeer) {
         // Sends a byte about every 20 ms, poll without descriptors serving as the pause. The loop
         // ends when a write fails, which happens once the window has closed the connection.
         APeer.ReadLine().Do([](int AFd) {
           // Never silent for the idle time-out, so only the deadline ends the query.
           while (test::WriteAll(AFd, "w")) ::poll(nullptr, 0, 20);
         });
       },
       "127.0.0.1", "Socket Error # 10060\r\nConnection timed out."},
      {"an answer too long", [](test::TScriptedPeer& APeer) { APeer.ReadLine().Send(std::string(5000, 'w')).Close(); },
       "127.0.0.1", "The whois answer is longer than 4096 bytes."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    test::TScriptedPeer peer;
    if (c.Script) {
      c.Script(peer);
      peer.Start();
    }
    // Shortened so that each case ends quickly. A silent server runs into the 300 ms first; one
    // that sends every 20 ms never does and is stopped by the 1000 ms deadline.
    Form->WhoisTimeOut = 300;
    Form->WhoisDeadline = 1000;
    // The last case sends 5000 bytes, more than this limit.
    Form->VrWhois->SetMaxAnswerSize(4096);
    Form->VrWhois->SetPort(peer.Port());
    Form->mmoResults->setPlainText("earlier");
    Form->cboWhoisHosts->setEditText(VrToQ(c.Host));
    QTest::mouseClick(Form->btnCheck, Qt::LeftButton);
    EXPECT_EQ(TakeMessageTexts(), std::vector<std::string>{c.Message});
    // The earlier text is gone and no part of an unfinished answer is shown, not even what the
    // slow sender had delivered.
    EXPECT_EQ(Results(), "");
    EXPECT_FALSE(Form->VrWhois->IsConnected());
    EXPECT_TRUE(Form->btnCheck->isEnabled());
  }
}

} // namespace
} // namespace vorn
