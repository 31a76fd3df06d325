// news-browser's main window against a real INN on loopback (plain, with login, over TLS
// verified against the fixture's CA), and against scripted servers for what INN will not do
// on demand: a server that falls silent while the window is closed or Stop is pressed, one
// that never greets, and a port whose connects are never answered.

#include "programs/news-browser/Mainform.h"

#include <QTimer>
#include <QtTest/QTest>

#include <dirent.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "programs/common/VrProgramResourceStrings.h"
#include "programs/news-browser/Setup.h"
#include "tests/programs/support/VrProgramTest.h"
#include "tests/support/VrTempDir.h"
#include "tests/support/VrTestInn.h"
#include "tests/support/VrTestPeer.h"
#include "tests/support/VrTestProcess.h"
#include "vornlib/core/VrResourceStrings.h"
#include "vornlib/mail/VrHeaderCoder.h"
#include "vornlib/rtl/VrFileUtils.h"
#include "vornlib/rtl/VrFormat.h"
#include "vornlib/rtl/VrStrUtils.h"

namespace vorn {
namespace {

using test::TTestInn;

std::vector<std::string> Column(QTreeWidget* AList, int AColumn) {
  std::vector<std::string> texts;
  for (int i = 0; i < AList->topLevelItemCount(); ++i) texts.push_back(VrFromQ(AList->topLevelItem(i)->text(AColumn)));
  return texts;
}

QTreeWidgetItem* FindRow(QTreeWidget* AList, const std::string& ACaption) {
  const QList<QTreeWidgetItem*> found = AList->findItems(VrToQ(ACaption), Qt::MatchExactly);
  return found.isEmpty() ? nullptr : found.front();
}

// Selects the row and clicks it as the user does.
void ClickRow(QTreeWidget* AList, QTreeWidgetItem* AItem) {
  AList->setCurrentItem(AItem);
  emit AList->itemClicked(AItem, 0);
}

// A port of 127.0.0.1 whose listener never accepts and whose queue is full: a connect to it
// is neither answered nor refused, as one to a host that drops every packet, until the
// system gives up after about two minutes.
class TUnansweredPort {
public:
  TUnansweredPort() {
    FListener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = test::Loopback(0);
    socklen_t length = sizeof address;
    if (FListener < 0 || bind(FListener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(FListener, 0) != 0 || getsockname(FListener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
      return;
    FPort = ntohs(address.sin_port);
    // A queue of none still holds a connection or so: connects fill it until one stays
    // unanswered.
    for (int i = 0; i < 8 && !FFull; ++i) {
      const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
      if (fd < 0) return;
      FFillers.push_back(fd);
      const sockaddr_in target = test::Loopback(FPort);
      if (connect(fd, reinterpret_cast<const sockaddr*>(&target), sizeof target) == 0) continue;
      pollfd p{fd, POLLOUT, 0};
      FFull = poll(&p, 1, 200) == 0;
    }
  }
  ~TUnansweredPort() {
    for (int fd : FFillers) close(fd);
    if (FListener >= 0) close(FListener);
  }
  TUnansweredPort(const TUnansweredPort&) = delete;
  TUnansweredPort& operator=(const TUnansweredPort&) = delete;
  int Port() const { return FPort; }
  bool Full() const { return FFull; }

private:
  int FListener = -1;
  int FPort = 0;
  bool FFull = false;
  std::vector<int> FFillers;
};

// Whether a thread of this process sleeps in connect() now.
bool AThreadIsConnecting() {
  DIR* tasks = opendir("/proc/self/task");
  if (tasks == nullptr) return false;
  bool found = false;
  while (dirent* entry = readdir(tasks)) {
    if (entry->d_name[0] == '.') continue;
    if (test::WaitInSyscall(std::atoi(entry->d_name), {SYS_connect}, 0)) {
      found = true;
      break;
    }
  }
  closedir(tasks);
  return found;
}

TEST(NewsGroupColumns, CountAndPostingTexts) {
  struct {
    uint64_t High, Low;
    const char* Text;
  } counts[] = {{15, 10, "5"}, {7, 7, "None"}, {0, 1, "None"}, {3000000000ull, 1, "2999999999"}};
  for (const auto& c : counts) EXPECT_EQ(NewsGroupArticleCountText(c.High, c.Low), c.Text) << c.High << "-" << c.Low;
  struct {
    const char* Status;
    const char* Text;
  } postings[] = {{"y", "Permitted"}, {"Y", "Permitted"}, {"n", "Read-Only"},  {"M", "Moderated"},
                  {"x", ""},          {"", ""},           {"yes", "Permitted"}};
  for (const auto& p : postings) EXPECT_EQ(NewsGroupPostingText(p.Status), p.Text) << p.Status;
}

class MainformTest : public test::TVrFormTest {
protected:
  void SetUp() override {
    TVrFormTest::SetUp();
    setenv("XDG_CONFIG_HOME", Config.Path().c_str(), 1);
    // The settings' secrets go to the key file in the test's folder, whatever bus runs here.
    if (const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS")) FBus = bus;
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
    Form = VrCreateForm<TfrmMain>(SettingsFile, Config / "certs");
  }
  void TearDown() override {
    Form.reset();
    unsetenv("XDG_CONFIG_HOME");
    if (!FBus.empty()) setenv("DBUS_SESSION_BUS_ADDRESS", FBus.c_str(), 1);
    TVrFormTest::TearDown();
  }
  static TTestInn& Inn() { return TTestInn::Shared(); }
  // Points the window at a port of the fixture.
  void UseServer(int APort, bool ATLS = false, const std::string& AUser = "", const std::string& APassword = "") {
    TNewsSettings settings = Form->CurrentSettings();
    settings.Host = "127.0.0.1";
    settings.Port = APort;
    settings.UseSSL = ATLS;
    settings.Root = ATLS ? Inn().CAFile() : "";
    settings.UserID = AUser;
    settings.Password = APassword;
    Form->ApplySettings(settings);
  }
  void Connect() { Form->actConnected->trigger(); }

  test::TTempDir Config;
  std::string SettingsFile = Config / "news-browser/news-browser.ini";
  TVrFormPtr<TfrmMain> Form;

private:
  std::string FBus;
};

#define NEED_INN() \
  if (!Inn().Ready()) VR_MISSING_PEER(Inn().Failure())

TEST_F(MainformTest, TheWindowAsItOpens) {
  TfrmMain& form = *Form;
  EXPECT_EQ(form.Caption(), "News Reader");
  EXPECT_EQ(form.objectName(), "frmMain");
  EXPECT_EQ(form.lvNewsGroups->headerItem()->text(0), "Name");
  EXPECT_EQ(form.lvNewsGroups->headerItem()->text(1), "Article(s)");
  EXPECT_EQ(form.lvNewsGroups->headerItem()->text(2), "Posting");
  EXPECT_EQ(form.lvArticles->headerItem()->text(0), "Subject");
  EXPECT_TRUE(form.lvArticles->isColumnHidden(TfrmMain::acMessageId));
  EXPECT_TRUE(form.lvMessageParts->isHidden());
  EXPECT_FALSE(form.actStop->isEnabled());
  EXPECT_EQ(form.VrNNTP1->RecvBufferSize(), 1024);
  EXPECT_EQ(form.VrNNTP1->Port(), 119);
  EXPECT_EQ(form.CurrentSettings().Root, Config / "certs/CAcert.pem");
  EXPECT_EQ(form.actConnected->text(), "&Connected");
  EXPECT_EQ(form.actOptions->text(), "&Options...");
}

TEST_F(MainformTest, TheGroupListShowsCountsAndPostingTexts) {
  NEED_INN();
  UseServer(Inn().Port());
  Connect();
  ASSERT_TRUE(Form->VrNNTP1->IsConnected()) << Form->StatusText();
  EXPECT_TRUE(Form->actConnected->isChecked());
  struct {
    const char* Group;
    std::string Articles;
    const char* Posting;
  } rows[] = {
      {"local.test", std::to_string(TTestInn::Articles().size() - 1), "Permitted"},
      {"local.empty", "None", "Permitted"},
      {"local.readonly", "None", "Read-Only"},
      {"local.moderated", "None", "Moderated"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.Group);
    QTreeWidgetItem* item = FindRow(Form->lvNewsGroups, row.Group);
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(VrFromQ(item->text(TfrmMain::gcArticles)), row.Articles);
    EXPECT_EQ(VrFromQ(item->text(TfrmMain::gcPosting)), row.Posting);
  }
  // The toggle disconnects and empties the lists.
  Connect();
  EXPECT_FALSE(Form->VrNNTP1->IsConnected());
  EXPECT_FALSE(Form->actConnected->isChecked());
  EXPECT_EQ(Form->lvNewsGroups->topLevelItemCount(), 0);
}

TEST_F(MainformTest, AGroupShowsItsOverviewAndAnArticleItsTextAndParts) {
  NEED_INN();
  UseServer(Inn().Port());
  Connect();
  QTreeWidgetItem* group = FindRow(Form->lvNewsGroups, TTestInn::kGroup);
  ASSERT_NE(group, nullptr) << Form->StatusText();
  // Loading a group connects first when the window is not connected.
  Form->VrNNTP1->Disconnect();
  ClickRow(Form->lvNewsGroups, group);
  ASSERT_TRUE(Form->VrNNTP1->IsConnected()) << Form->StatusText();
  const auto& articles = TTestInn::Articles();
  ASSERT_EQ(Form->lvArticles->topLevelItemCount(), static_cast<int>(articles.size())) << Form->StatusText();
  for (size_t i = 0; i < articles.size(); ++i) {
    SCOPED_TRACE(articles[i].MessageId);
    QTreeWidgetItem* row = Form->lvArticles->topLevelItem(static_cast<int>(i));
    EXPECT_EQ(VrFromQ(row->text(TfrmMain::acSubject)), DecodeHeaderText(articles[i].Subject));
    EXPECT_EQ(VrFromQ(row->text(TfrmMain::acFrom)), articles[i].From);
    EXPECT_FALSE(row->text(TfrmMain::acDate).isEmpty());
    EXPECT_EQ(VrFromQ(row->text(TfrmMain::acMessageId)), articles[i].MessageId);
    EXPECT_EQ(row->data(TfrmMain::acSubject, Qt::UserRole).toULongLong(), i + 1);
  }
  EXPECT_EQ(Form->lvArticles->topLevelItem(1)->text(TfrmMain::acSubject), QString::fromUtf8("Café crème"));

  for (size_t i = 0; i < articles.size(); ++i) {
    SCOPED_TRACE(articles[i].MessageId);
    ClickRow(Form->lvArticles, Form->lvArticles->topLevelItem(static_cast<int>(i)));
    const std::string shown = VrFromQ(Form->redtArticle->toPlainText());
    EXPECT_NE(shown.find("Message-ID: " + articles[i].MessageId), std::string::npos) << shown;
    std::string text = StringReplace(articles[i].Text, "\r\n", "\n");
    if (!text.empty() && text.back() == '\n') text.pop_back();
    if (articles[i].Attachment.empty()) {
      // The whole text follows the headers and one empty line.
      EXPECT_EQ(shown.substr(shown.find("\n\n")), "\n\n" + text) << shown;
      EXPECT_TRUE(Form->lvMessageParts->isHidden());
      continue;
    }
    ASSERT_FALSE(Form->lvMessageParts->isHidden());
    // One item per part: the (empty) preamble, the text, the attachment.
    EXPECT_EQ(Column(Form->lvMessageParts, 0),
              (std::vector<std::string>{"Original View", "Text Part", "Text Part", articles[i].Attachment}));
    // The text part alone, the attachment shows nothing new, the original view the headers.
    ClickRow(Form->lvMessageParts, Form->lvMessageParts->topLevelItem(2));
    EXPECT_EQ(VrFromQ(Form->redtArticle->toPlainText()), text);
    ClickRow(Form->lvMessageParts, Form->lvMessageParts->topLevelItem(3));
    EXPECT_EQ(VrFromQ(Form->redtArticle->toPlainText()), text);
    ClickRow(Form->lvMessageParts, Form->lvMessageParts->topLevelItem(0));
    EXPECT_EQ(VrFromQ(Form->redtArticle->toPlainText()).find(text), std::string::npos);
  }
  EXPECT_EQ(Form->StatusText(), "Ready");
  // The README's picture of the window, when asked for (VORN_SCREENSHOT_DIR=docs/screenshots).
  if (const char* shots = std::getenv("VORN_SCREENSHOT_DIR")) {
    ClickRow(Form->lvArticles, Form->lvArticles->topLevelItem(2));
    ClickRow(Form->lvMessageParts, Form->lvMessageParts->topLevelItem(2));
    Form->show();
    test::ProcessUntil([] { return false; }, 300);
    EXPECT_TRUE(Form->grab().save(VrToQ(std::string(shots) + "/news-browser.png"), "PNG"));
  }

  // An empty group lists nothing and keeps the connection.
  ClickRow(Form->lvNewsGroups, FindRow(Form->lvNewsGroups, TTestInn::kEmptyGroup));
  EXPECT_EQ(Form->lvArticles->topLevelItemCount(), 0);
  EXPECT_TRUE(Form->VrNNTP1->IsConnected()) << Form->StatusText();
}

TEST_F(MainformTest, LoginAndTLSVerifiedAgainstTheServersCA) {
  NEED_INN();
  struct {
    const char* Name;
    int Port;
    bool TLS;
  } doors[] = {{"plain with login", Inn().AuthPort(), false}, {"TLS with login", Inn().TlsPort(), true}};
  // The default client certificate and key are set but not there: TLS connects without
  // them instead of failing to load them.
  ASSERT_FALSE(Form->CurrentSettings().Certificate.empty());
  ASSERT_FALSE(FileExists(Form->CurrentSettings().Certificate));
  for (const auto& door : doors) {
    SCOPED_TRACE(door.Name);
    UseServer(door.Port, door.TLS, TTestInn::kUser, TTestInn::kPassword);
    Connect();
    ASSERT_TRUE(Form->VrNNTP1->IsConnected()) << Form->StatusText();
    ASSERT_NE(FindRow(Form->lvNewsGroups, TTestInn::kGroup), nullptr);
    ClickRow(Form->lvNewsGroups, FindRow(Form->lvNewsGroups, TTestInn::kGroup));
    EXPECT_EQ(Form->lvArticles->topLevelItemCount(), static_cast<int>(TTestInn::Articles().size()))
        << Form->StatusText();
    Connect();
    EXPECT_FALSE(Form->VrNNTP1->IsConnected());
  }
}

TEST_F(MainformTest, FailuresOfConnectOrLoginShowTheirTextInTheStatusBar) {
  NEED_INN();
  test::TRefusingPort refusing;
  struct {
    const char* Name;
    std::function<void()> Set;
    std::string Expected;
  } cases[] = {
      {"a wrong password", [&] { UseServer(Inn().AuthPort(), false, TTestInn::kUser, "wrong"); }, "481 "},
      {"a server certificate of another CA",
       [&] {
         UseServer(Inn().TlsPort(), true, TTestInn::kUser, TTestInn::kPassword);
         // Checked against the system's roots, which do not hold the fixture's CA.
         TNewsSettings settings = Form->CurrentSettings();
         settings.Root = "";
         Form->ApplySettings(settings);
       },
       "certificate"},
      {"a refused connection", [&] { UseServer(refusing.Port()); }, "refused"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    c.Set();
    Connect();
    EXPECT_FALSE(Form->VrNNTP1->IsConnected());
    EXPECT_FALSE(Form->actConnected->isChecked());
    EXPECT_NE(Form->StatusText().find(c.Expected), std::string::npos) << Form->StatusText();
    // The same through the connect thread of a click on a group.
    new QTreeWidgetItem(Form->lvNewsGroups, {TTestInn::kGroup});
    ClickRow(Form->lvNewsGroups, FindRow(Form->lvNewsGroups, TTestInn::kGroup));
    EXPECT_FALSE(Form->VrNNTP1->IsConnected());
    EXPECT_NE(Form->StatusText().find(c.Expected), std::string::npos) << Form->StatusText();
    Form->lvNewsGroups->clear();
  }
  // No message box for any of them (the fixture fails a test that leaves one).
}

TEST_F(MainformTest, TheSettingsDialogIsFilledAndCopiedBackAndTheFileKeepsNoClearPassword) {
  UseServer(21563, true, "bob", "pa55-word");
  Form->OnRunSetupDialog = [](TfrmNewsSetup& ADialog) {
    // As filled: the TLS port of the server's own stays.
    EXPECT_EQ(ADialog.spnedtPort->value(), 21563);
    EXPECT_TRUE(ADialog.chkUseSSL->isChecked());
    EXPECT_EQ(ADialog.edtPassword->text(), "pa55-word");
    ADialog.edtServer->setText("localhost");
    return mrOk;
  };
  Form->actOptions->trigger();
  EXPECT_EQ(Form->VrNNTP1->Host(), "localhost");
  EXPECT_EQ(Form->VrNNTP1->Port(), 21563);
  EXPECT_TRUE(Form->VrNNTP1->InterceptEnabled());

  // Cancelled, nothing changes.
  Form->OnRunSetupDialog = [](TfrmNewsSetup& ADialog) {
    ADialog.edtServer->setText("elsewhere");
    ADialog.chkUseSSL->click();
    return mrCancel;
  };
  Form->actOptions->trigger();
  EXPECT_EQ(Form->VrNNTP1->Host(), "localhost");
  EXPECT_EQ(Form->VrNNTP1->Port(), 21563);

  EXPECT_TRUE(Form->close());
  const std::string text = ReadFileBytes(SettingsFile);
  EXPECT_EQ(text.find("pa55-word"), std::string::npos) << text;
  EXPECT_NE(text.find("Port=21563"), std::string::npos) << text;
  // The next start reads them back.
  TVrFormPtr<TfrmMain> next = VrCreateForm<TfrmMain>(SettingsFile, Config / "certs");
  EXPECT_EQ(next->VrNNTP1->Password(), "pa55-word");
  EXPECT_EQ(next->VrNNTP1->Port(), 21563);
  EXPECT_EQ(next->VrNNTP1->UserName(), "bob");
}

TEST_F(MainformTest, TheDialogsTLSChoiceGoesToTheClientAndThroughTheSettingsFile) {
  UseServer(8119);
  Form->OnRunSetupDialog = [](TfrmNewsSetup& ADialog) {
    EXPECT_EQ(ADialog.TLSChoice(), TfrmNewsSetup::tcNone);
    ADialog.cmbTLS->setCurrentIndex(TfrmNewsSetup::tcStartTLS);
    emit ADialog.cmbTLS->activated(TfrmNewsSetup::tcStartTLS);
    return mrOk;
  };
  Form->actOptions->trigger();
  EXPECT_EQ(Form->VrNNTP1->Port(), 119);
  EXPECT_FALSE(Form->VrNNTP1->InterceptEnabled());
  EXPECT_TRUE(Form->CurrentSettings().StartTLS);
  EXPECT_FALSE(Form->CurrentSettings().UseSSL);
  EXPECT_TRUE(Form->close());
  const std::string text = ReadFileBytes(SettingsFile);
  EXPECT_NE(text.find("TLS_Mode=starttls"), std::string::npos) << text;
  EXPECT_NE(text.find("Use_SSL=0"), std::string::npos) << text;

  TVrFormPtr<TfrmMain> next = VrCreateForm<TfrmMain>(SettingsFile, Config / "certs");
  EXPECT_TRUE(next->CurrentSettings().StartTLS);
  next->OnRunSetupDialog = [](TfrmNewsSetup& ADialog) {
    EXPECT_EQ(ADialog.TLSChoice(), TfrmNewsSetup::tcStartTLS);
    EXPECT_EQ(ADialog.spnedtPort->value(), 119);
    return mrCancel;
  };
  next->actOptions->trigger();
}

// STARTTLS against INN's door that takes the login only over TLS, verified against the
// fixture's CA; then TLS from the first byte and plain again in the same window, and a
// STARTTLS server of a CA the window does not know.
TEST_F(MainformTest, ReadsAGroupOverSTARTTLSAndSwitchesBetweenTheModes) {
  NEED_INN();
  struct {
    const char* Name;
    int Port;
    bool UseSSL;
    bool StartTLS;
    bool KnownCA;
    const char* User;
    bool Works;
  } steps[] = {
      {"STARTTLS with login", Inn().StartTlsPort(), false, true, true, TTestInn::kUser, true},
      {"then TLS from the first byte", Inn().TlsPort(), true, false, true, TTestInn::kUser, true},
      {"then plain", Inn().Port(), false, false, false, "", true},
      {"then STARTTLS again", Inn().Port(), false, true, true, "", true},
      {"STARTTLS to a server of an unknown CA", Inn().StartTlsPort(), false, true, false, TTestInn::kUser, false},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.Name);
    TNewsSettings settings = Form->CurrentSettings();
    settings.Host = "127.0.0.1";
    settings.Port = step.Port;
    settings.UseSSL = step.UseSSL;
    settings.StartTLS = step.StartTLS;
    settings.Root = step.KnownCA ? Inn().CAFile() : "";
    settings.UserID = step.User;
    settings.Password = TTestInn::kPassword;
    Form->ApplySettings(settings);
    // A connect that speaks plain to a TLS door waits for a greeting that never comes: Stop
    // ends it, so that the fault fails the test instead of hanging it.
    QTimer watchdog;
    watchdog.setSingleShot(true);
    QObject::connect(&watchdog, &QTimer::timeout, [this] { Form->actStop->trigger(); });
    watchdog.start(20000);
    Connect();
    watchdog.stop();
    if (!step.Works) {
      EXPECT_FALSE(Form->VrNNTP1->IsConnected());
      EXPECT_NE(Form->StatusText().find("certificate"), std::string::npos) << Form->StatusText();
      continue;
    }
    ASSERT_TRUE(Form->VrNNTP1->IsConnected()) << Form->StatusText();
    EXPECT_EQ(Form->VrNNTP1->TLSActive(), step.UseSSL || step.StartTLS);
    ASSERT_NE(FindRow(Form->lvNewsGroups, TTestInn::kGroup), nullptr);
    ClickRow(Form->lvNewsGroups, FindRow(Form->lvNewsGroups, TTestInn::kGroup));
    EXPECT_EQ(Form->lvArticles->topLevelItemCount(), static_cast<int>(TTestInn::Articles().size()))
        << Form->StatusText();
    EXPECT_EQ(Form->CurrentSettings().UseSSL, step.UseSSL);
    EXPECT_EQ(Form->CurrentSettings().StartTLS, step.StartTLS);
    Connect();
    EXPECT_FALSE(Form->VrNNTP1->IsConnected());
  }
}

TEST_F(MainformTest, AnArticleThatIsOneFileShowsNoTextAndHTMLShowsAsItStands) {
  test::TScriptedPeer peer;
  peer.SendLine("200 scripted news server").ReadLine().SendLine("200 reader").ReadLine();
  // An article whose own Content-Type names a file: its first part is an attachment.
  peer.Send(
          "220 1 <file.1@vorn.test> article\r\nMessage-ID: <file.1@vorn.test>\r\nSubject: a file\r\n"
          "MIME-Version: 1.0\r\nContent-Type: application/octet-stream; name=\"data.bin\"\r\n"
          "Content-Transfer-Encoding: base64\r\n\r\nAAECAwQF\r\n.\r\n")
      .ReadLine();
  peer.Send(
      "220 2 <html.2@vorn.test> article\r\nMessage-ID: <html.2@vorn.test>\r\nSubject: markup\r\n"
      "Content-Type: text/html\r\n\r\n<html><body><h1>Big</h1><img src=\"http://192.0.2.1/x.png\"></body></html>\r\n"
      ".\r\n");
  peer.Start();
  UseServer(peer.Port());
  Form->VrNNTP1->Connect();
  for (uint64_t number : {1, 2}) {
    auto* item = new QTreeWidgetItem(Form->lvArticles, {"article"});
    item->setData(TfrmMain::acSubject, Qt::UserRole, QVariant::fromValue<qulonglong>(number));
  }
  ClickRow(Form->lvArticles, Form->lvArticles->topLevelItem(0));
  ASSERT_EQ(Form->VrMessage1->Parts().Count(), 1);
  ASSERT_NE(dynamic_cast<TVrAttachment*>(Form->VrMessage1->Parts()[0]), nullptr);
  const std::string shown = VrFromQ(Form->redtArticle->toPlainText());
  EXPECT_NE(shown.find("Subject: a file"), std::string::npos) << shown;
  EXPECT_EQ(shown.find("AAEC"), std::string::npos) << shown;
  EXPECT_TRUE(Form->lvMessageParts->isHidden());

  ClickRow(Form->lvArticles, Form->lvArticles->topLevelItem(1));
  // The markup is text, shown character for character, never rendered.
  EXPECT_NE(VrFromQ(Form->redtArticle->toPlainText()).find("<html><body><h1>Big</h1><img"), std::string::npos)
      << VrFromQ(Form->redtArticle->toPlainText());
  EXPECT_TRUE(peer.WaitDone());
}

// A text longer than the view shows: its first lines up to the bound, then a note of how much
// is not shown, whether it is the article's body or a MIME part chosen in the list.
TEST_F(MainformTest, ALongTextShowsItsFirstMegabytesAndANoteOfTheRest) {
  // Numbered lines of 100 bytes, a megabyte past the bound.
  constexpr size_t kLine = 100;
  std::string body;
  for (int n = 0; body.size() < TfrmMain::kMaxShownText + (1 << 20); ++n) {
    char number[32];
    std::snprintf(number, sizeof number, "line %08d ", n);
    body += number + std::string(kLine - 2 - std::strlen(number), 'x') + "\r\n";
  }
  const size_t shownLines = TfrmMain::kMaxShownText / kLine;
  const auto numbered = [](size_t ALine) {
    char number[32];
    std::snprintf(number, sizeof number, "line %08zu ", ALine);
    return std::string(number);
  };
  // Of the part, the line end before the boundary belongs to the boundary.
  const auto note = [&](size_t ATextSize) {
    return Format(LoadResString(RSNewsTextNotShown), {static_cast<int64_t>(ATextSize - shownLines * kLine)});
  };
  test::TScriptedPeer peer;
  peer.SendLine("200 scripted news server").ReadLine().SendLine("200 reader").ReadLine();
  peer.Send("220 1 <long.1@vorn.test> article\r\nMessage-ID: <long.1@vorn.test>\r\nSubject: long\r\n\r\n" + body +
            ".\r\n")
      .ReadLine();
  peer.Send(
      "220 2 <long.2@vorn.test> article\r\nMessage-ID: <long.2@vorn.test>\r\nSubject: long part\r\n"
      "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"b\"\r\n\r\n--b\r\n"
      "Content-Type: text/plain\r\n\r\n" +
      body +
      "--b\r\nContent-Type: application/octet-stream; name=\"a.bin\"\r\nContent-Transfer-Encoding: base64\r\n\r\n"
      "AAEC\r\n--b--\r\n.\r\n");
  peer.Start();
  UseServer(peer.Port());
  Form->VrNNTP1->Connect();
  for (uint64_t number : {1, 2}) {
    auto* item = new QTreeWidgetItem(Form->lvArticles, {"long"});
    item->setData(TfrmMain::acSubject, Qt::UserRole, QVariant::fromValue<qulonglong>(number));
  }
  for (int row : {0, 1}) {
    SCOPED_TRACE(row == 0 ? "the article's body" : "a text part");
    ClickRow(Form->lvArticles, Form->lvArticles->topLevelItem(row));
    // The text part alone, chosen in the list of parts.
    if (row == 1) ClickRow(Form->lvMessageParts, Form->lvMessageParts->topLevelItem(2));
    const std::string shown = VrFromQ(Form->redtArticle->toPlainText());
    EXPECT_LT(shown.size(), TfrmMain::kMaxShownText + 1024);
    EXPECT_NE(shown.find(numbered(0)), std::string::npos);
    // The last line within the bound, whole; none after it.
    EXPECT_NE(shown.find(numbered(shownLines - 1) + std::string(kLine - 2 - numbered(0).size(), 'x') + "\n"),
              std::string::npos);
    EXPECT_EQ(shown.find(numbered(shownLines)), std::string::npos);
    EXPECT_TRUE(shown.ends_with("\n" + note(row == 0 ? body.size() : body.size() - 2)))
        << shown.substr(shown.size() - 200);
  }
  EXPECT_TRUE(peer.WaitDone()) << peer.Failure();
}

// A news server that greets and lists a group, then falls silent in the middle of the list
// until the test lets it go on.
class SilentServerTest : public MainformTest {
protected:
  void StartListingServer() {
    Peer.SendLine("200 scripted news server").ReadLine().SendLine("200 reader").ReadLine();
    Peer.SendLine("215 list follows").SendLine("local.one 5 1 y").Pause().SendLine(".");
    Peer.Start();
    UseServer(Peer.Port());
  }
  // Runs AAction from the event loop once the server has fallen silent (the window is then
  // blocked in its call, the anti-freeze handling events).
  void WhenSilent(
      std::function<void()> AAction, std::function<bool()> AAlsoWhen = [] { return true; }) {
    auto* timer = new QTimer(Form.get());
    QObject::connect(timer, &QTimer::timeout, timer, [this, timer, AAction, AAlsoWhen] {
      if (!Peer.WaitPaused(0) || !AAlsoWhen()) return;
      timer->stop();
      AAction();
      timer->deleteLater();
    });
    timer->start(5);
  }
  test::TScriptedPeer Peer;
};

TEST_F(SilentServerTest, StopEndsATransferWithStopping) {
  StartListingServer();
  // Once the window waits inside the list (Stop is enabled while a transfer runs).
  WhenSilent([this] { Form->actStop->trigger(); }, [this] { return Form->actStop->isEnabled(); });
  Connect();
  EXPECT_EQ(Form->StatusText(), "Stopping...");
  EXPECT_FALSE(Form->VrNNTP1->IsConnected());
  EXPECT_FALSE(Form->Busy());
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
  // The window takes the next operation.
  UseServer(test::TRefusingPort().Port());
  Connect();
  EXPECT_NE(Form->StatusText(), "Stopping...");
}

TEST_F(SilentServerTest, ClosingTheWindowDuringAFetchEndsTheFetchFirst) {
  StartListingServer();
  WhenSilent([this] { EXPECT_TRUE(Form->close()); });
  Connect();
  EXPECT_FALSE(Form->VrNNTP1->IsConnected());
  EXPECT_FALSE(Form->Busy());
  EXPECT_TRUE(FileExists(SettingsFile));
  Form.reset();
}

TEST_F(SilentServerTest, ClosingTheWindowDuringAnArticleShowsNoMessageBox) {
  Peer.SendLine("200 scripted news server").ReadLine().SendLine("200 reader").ReadLine();
  Peer.Send("220 1 <slow.1@vorn.test> article\r\nSubject: slow\r\n").Pause();
  Peer.Start();
  UseServer(Peer.Port());
  Form->VrNNTP1->Connect();
  auto* item = new QTreeWidgetItem(Form->lvArticles, {"slow"});
  item->setData(TfrmMain::acSubject, Qt::UserRole, QVariant::fromValue<qulonglong>(1));
  WhenSilent([this] { EXPECT_TRUE(Form->close()); });
  ClickRow(Form->lvArticles, item);
  EXPECT_FALSE(Form->VrNNTP1->IsConnected());
  EXPECT_FALSE(Form->Busy());
  // The fixture fails the test for any message box left.
  Form.reset();
}

// The connect runs beside the window, whichever action needs it: while a connect hangs or a
// server never greets, the window's event loop runs, Stop is there from the start and ends
// the operation at once, and the window takes the next one.
TEST_F(MainformTest, StopEndsAConnectThatHangsAndAServerThatNeverGreets) {
  TUnansweredPort unanswered;
  ASSERT_TRUE(unanswered.Full()) << "the listener's queue did not fill";
  // Long enough for any loaded machine, far below the system's own connect time-out.
  constexpr auto kDeadline = std::chrono::seconds(20);
  struct {
    const char* Name;
    bool Hangs; // the connect hangs; else the server accepts and never greets
    bool ByGroup;
  } cases[] = {{"a connect that hangs, Connected", true, false},
               {"a connect that hangs, a click on a group", true, true},
               {"a server that never greets, Connected", false, false},
               {"a server that never greets, a click on a group", false, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    auto mute = std::make_unique<test::TScriptedPeer>();
    mute->Pause();
    mute->Start();
    UseServer(c.Hangs ? unanswered.Port() : mute->Port());
    Form->lvNewsGroups->clear();
    new QTreeWidgetItem(Form->lvNewsGroups, {"local.one"});
    const auto start = [&] {
      if (c.ByGroup) ClickRow(Form->lvNewsGroups, FindRow(Form->lvNewsGroups, "local.one"));
      else Connect();
    };

    // From the window's event loop, once the connect hangs or the server holds its greeting.
    int turns = 0;
    bool stopped = false;
    const auto begun = std::chrono::steady_clock::now();
    auto* timer = new QTimer(Form.get());
    QObject::connect(timer, &QTimer::timeout, timer, [&, timer] {
      ++turns;
      const bool waiting = c.Hangs ? AThreadIsConnecting() : mute->WaitPaused(0);
      if (waiting && Form->actStop->isEnabled()) {
        stopped = true;
        Form->actStop->trigger();
      } else if (std::chrono::steady_clock::now() - begun < kDeadline) {
        return;
      } else {
        // Stop never came within reach: the operation is ended so that the test goes on.
        Form->VrNNTP1->CloseConnection();
      }
      timer->stop();
      timer->deleteLater();
    });
    timer->start(5);
    start();
    EXPECT_LT(std::chrono::steady_clock::now() - begun, kDeadline);
    EXPECT_TRUE(stopped) << "Stop was not there while the operation waited";
    EXPECT_GT(turns, 0);
    EXPECT_EQ(Form->StatusText(), "Stopping...");
    EXPECT_FALSE(Form->VrNNTP1->IsConnected());
    EXPECT_FALSE(Form->Busy());
    EXPECT_FALSE(Form->actStop->isEnabled());
    EXPECT_FALSE(Form->actConnected->isChecked());
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    // The window takes the next operation.
    test::TRefusingPort refusing;
    UseServer(refusing.Port());
    start();
    EXPECT_NE(Form->StatusText().find("refused"), std::string::npos) << Form->StatusText();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
}

TEST_F(SilentServerTest, ClosingTheWindowWhileTheConnectThreadWaitsForTheGreeting) {
  Peer.Pause().SendLine("200 too late");
  Peer.Start();
  UseServer(Peer.Port());
  new QTreeWidgetItem(Form->lvNewsGroups, {"local.one"});
  WhenSilent([this] { EXPECT_TRUE(Form->close()); });
  ClickRow(Form->lvNewsGroups, FindRow(Form->lvNewsGroups, "local.one"));
  EXPECT_FALSE(Form->VrNNTP1->IsConnected());
  EXPECT_FALSE(Form->Busy());
  // Nothing was asked of the server after the close.
  Peer.Resume();
  EXPECT_EQ(Form->lvArticles->topLevelItemCount(), 0);
  Form.reset();
}

} // namespace
} // namespace vorn
