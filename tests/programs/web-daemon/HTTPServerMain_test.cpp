/*
 * Drives the web daemon's main window in-process, through its widgets, and checks the caption, the
 * edits, the server's active state and the last log line. Each test gets a fresh form over its own
 * temporary root folder. Log lines are awaited with ProcessUntil, which pumps Qt's events, while
 * widget and server state is checked directly after each click.
 */
#include "programs/web-daemon/HTTPServerMain.h"

#include <QTest>

#include <memory>
#include <string>

#include "tests/programs/support/VrProgramTest.h"
#include "tests/support/VrTempDir.h"

namespace vorn {
namespace {

// The window itself, driven under the offscreen platform.
class WebDaemonFormTest : public test::TVrFormTest {
protected:
  void SetUp() override {
    test::TVrFormTest::SetUp();
    // The command line belongs to the application object, which outlives each test, so the
    // original is kept here for TearDown to put back.
    FCommandLine = Application()->CommandLine();
    TVrCommandLine line = FCommandLine;
    line.Port = 0;
    Application()->SetCommandLine(line);
    TWebDaemonSettings settings;
    settings.RootFolder = Site.Path();
    settings.SettingsFile = Site / "settings.ini";
    settings.Port = 80;
    Form = VrCreateForm<TTfmHTTPServerMain>(settings);
  }
  void TearDown() override {
    // The form goes first, so it never sees the restored command line.
    Form.reset();
    Application()->SetCommandLine(FCommandLine);
    test::TVrFormTest::TearDown();
  }
  std::string LastLog() {
    // An empty list has no last item: item(-1) would return null, hence the early empty string.
    return Form->lbLog->count() == 0 ? "" : VrFromQ(Form->lbLog->item(Form->lbLog->count() - 1)->text());
  }

  test::TTempDir Site;
  TVrCommandLine FCommandLine;
  TVrFormPtr<TTfmHTTPServerMain> Form;
};

TEST_F(WebDaemonFormTest, ThePortTakesDigitsAndFollowsTheSSLBox) {
  EXPECT_EQ(Form->Caption(), "HTTP Server demo : Inactive");
  Form->edPort->setText("8a0b8");
  // Only the letters drop out: 8, 0 and 8 remain.
  EXPECT_EQ(VrFromQ(Form->edPort->text()), "808");
  QTest::mouseClick(Form->cbSSL, Qt::LeftButton);
  EXPECT_EQ(VrFromQ(Form->edPort->text()), "443");
  QTest::mouseClick(Form->cbSSL, Qt::LeftButton);
  EXPECT_EQ(VrFromQ(Form->edPort->text()), "80");
  EXPECT_FALSE(Form->HTTPServer->Active());
}

TEST_F(WebDaemonFormTest, ActivatingLocksTheSettingsAndAMissingRootIsLogged) {
  Form->cbActive->click();
  ASSERT_TRUE(Form->HTTPServer->Active());
  EXPECT_EQ(Form->Caption(), "HTTP Server demo : Active");
  EXPECT_FALSE(Form->edRoot->isEnabled());
  EXPECT_TRUE(test::ProcessUntil([&] { return LastLog().rfind("Listening for HTTP connections on ", 0) == 0; }));
  Form->cbActive->click();
  EXPECT_FALSE(Form->HTTPServer->Active());
  EXPECT_TRUE(Form->edRoot->isEnabled());

  // The root can be changed here because stopping the server has enabled its edit again.
  Form->edRoot->setText(VrToQ(Site / "gone"));
  Form->cbActive->click();
  EXPECT_FALSE(Form->HTTPServer->Active());
  EXPECT_FALSE(Form->cbActive->isChecked());
  EXPECT_TRUE(test::ProcessUntil([&] { return LastLog() == "Web root folder (" + Site / "gone" + ") not found."; }));
}

// A failed start names what went wrong in words: the exception's text, not its class's
// mangled name.
TEST_F(WebDaemonFormTest, AFailedStartLogsTheExceptionsTextOnly) {
  QTest::mouseClick(Form->cbSSL, Qt::LeftButton); // the fixture's certificate folder has no files
  Form->cbActive->click();
  EXPECT_FALSE(Form->HTTPServer->Active());
  EXPECT_FALSE(Form->cbActive->isChecked());
  const std::string prefix = "Exception in Activate. Error is:'";
  ASSERT_TRUE(test::ProcessUntil([&] { return LastLog().rfind(prefix, 0) == 0; })) << LastLog();
  const std::string line = LastLog();
  // The closing quote and full stop take two characters, so a strictly greater size proves at
  // least one character of exception text.
  EXPECT_GT(line.size(), prefix.size() + 2) << line;
  EXPECT_EQ(line.substr(line.size() - 2), "'.");
  EXPECT_EQ(line.find("vorn"), std::string::npos) << line;
}

} // namespace
} // namespace vorn
