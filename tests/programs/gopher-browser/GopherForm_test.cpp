/*
 * Drives the Gopher browser's window against a real daemon process and against scripted or
 * refusing peers on loopback. The fixture fills a temporary folder, starts the daemon on a port
 * the system picks, reads that port from its output and then creates the form; a test has to put
 * the port on the form's client before a Go can reach the daemon. Menus are compared as rows of
 * six texts, failures through the message texts collected after a click, and text files through a
 * timer that reads and closes the modal viewer. The display names of item types are checked
 * without the fixture.
 */
#include "programs/gopher-browser/GopherForm.h"

#include <QApplication>
#include <QTimer>
#include <QtTest/QTest>

#include <stdlib.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "programs/gopher-browser/TextViewForm.h"
#include "tests/programs/support/VrProgramTest.h"
#include "tests/support/VrTempDir.h"
#include "tests/support/VrTestPeer.h"
#include "vornlib/rtl/VrFileUtils.h"

namespace vorn {
namespace {

// Serves twice: its arrival tells that the daemon is up, and cutting it off leaves the port, so
// "Listening on port 40123" gives 40123.
constexpr const char* kListening = "Listening on port ";

void WriteFile(const std::string& AFileName, const std::string& AContent) {
  // Binary mode keeps CR LF and lone LF as given. The temporary stream is closed at the end of the
  // statement, so the file is complete when the function returns.
  std::ofstream(AFileName, std::ios::binary) << AContent;
}

// One row of lvGopherMenu: the caption and the five sub-items.
std::vector<std::string> Row(const QTreeWidgetItem* AItem) {
  // The columns are title, type name, type character, host, selector and port, so index 1 of the
  // result is the type name and index 4 the selector. AItem must not be null.
  std::vector<std::string> row;
  for (int column = 0; column < 6; ++column) row.push_back(VrFromQ(AItem->text(column)));
  return row;
}

// gopher-daemon, run as a program over a folder of the test's own, and the browser's window.
class GopherBrowserTest : public test::TVrFormTest {
protected:
  void SetUp() override {
    test::TVrFormTest::SetUp();
    // Given a null buffer, realpath allocates the result itself, hence the free once Root holds a
    // copy.
    char* real = realpath(Published.Path().c_str(), nullptr);
    Root = real;
    free(real);
    // Has to come before the files below it are written, because an ofstream does not create
    // missing folders.
    ForceDirectories(Root + "/docs");
    // The second line starts with a dot, the character that also marks the end of a Gopher text,
    // so the viewer test can tell whether such a line survives the transfer.
    WriteFile(Root + "/About.txt", "About this folder\r\n.starts with a dot\r\nlast\r\n");
    WriteFile(Root + "/docs/Inner.txt", "Inner text\n");
    WriteFile(Root + "/docs/data.bin", "\x01\x02");
    // Port 0 lets the system choose a free port, so runs side by side do not collide. The value of
    // --host is what the menu rows carry as their server, and so where a double-click connects.
    Daemon = std::make_unique<test::TProgramProcess>(
        VORN_GOPHER_DAEMON_FILE,
        std::vector<std::string>{"--headless", "--port", "0", "--root", Root, "--host", "127.0.0.1"});
    // Connecting before this line appears could be refused. A failure here ends SetUp, and the
    // test body is then skipped.
    ASSERT_TRUE(Daemon->WaitForLine(kListening)) << Daemon->Errors();
    // A match at position 0 means the line starts with the prefix; the remainder is the number.
    for (const std::string& line : Daemon->Lines())
      if (line.rfind(kListening, 0) == 0) DaemonPort = std::stoi(line.substr(std::string(kListening).size()));
    Form = VrCreateForm<TfrmGopher>();
    Form->show();
  }
  void TearDown() override {
    // The window goes before the base class takes down what it set up.
    Form.reset();
    test::TVrFormTest::TearDown();
  }
  // Go on the daemon: the typed server with the daemon's port.
  void GoToDaemon(const std::string& ASelector) {
    // The form has edits for server and selector but none for the port, so the port goes straight
    // to the client. The server edit is left alone: a test may type another address first. The
    // click returns when the fetch is over, so callers can check the list at once.
    Form->vrDemoGopher->SetPort(DaemonPort);
    Form->edtSelector->setText(VrToQ(ASelector));
    Form->Button1->click();
  }
  std::vector<std::string> Titles() {
    // Keeps the display order, so comparing the titles from before and after a fetch shows whether
    // the list was touched.
    std::vector<std::string> titles;
    for (int i = 0; i < Form->lvGopherMenu->topLevelItemCount(); ++i)
      titles.push_back(VrFromQ(Form->lvGopherMenu->topLevelItem(i)->text(0)));
    return titles;
  }
  QTreeWidgetItem* FindRow(const std::string& ATitle) {
    // Compares the whole title in column 0; the first match wins, and null means no such row.
    const QList<QTreeWidgetItem*> found = Form->lvGopherMenu->findItems(VrToQ(ATitle), Qt::MatchExactly, 0);
    return found.isEmpty() ? nullptr : found.front();
  }
  // Double-clicks the row with the mouse, as the user does.
  void DoubleClick(const std::string& ATitle) {
    // A missing row ends only this helper, and the calling test goes on with its next line.
    QTreeWidgetItem* row = FindRow(ATitle);
    ASSERT_NE(row, nullptr) << ATitle;
    QTreeWidget* list = Form->lvGopherMenu;
    // A row outside the visible part would have its rectangle outside the viewport, and the click
    // would miss it.
    list->scrollToItem(row);
    const QPoint at = list->visualItemRect(row).center();
    // The item rectangle is in viewport coordinates, so the events go to the viewport and not to
    // the tree widget. The single click comes first, as with a real mouse, and selects the row
    // that the form's handler works on.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, at);
    QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, at);
  }
  // Runs AOpen, which is to show the text viewer modally; returns the viewer's caption and
  // text and closes it with "Ok".
  std::pair<std::string, std::string> ViewerAfter(const std::function<void()>& AOpen) {
    // Stays as it is when AOpen returns without a viewer having shown, so a caption check fails
    // with a readable value.
    std::pair<std::string, std::string> seen{"(no viewer)", ""};
    // AOpen blocks while the modal viewer is up, so the closing has to come from a timer that
    // fires inside the viewer's own event loop. Capturing by reference works because poll and seen
    // outlive that loop.
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
      for (QWidget* window : QApplication::topLevelWidgets()) {
        auto* viewer = dynamic_cast<TfrmTextView*>(window);
        if (viewer == nullptr || !viewer->isVisible()) continue;
        // Stopped before the click, so no further tick comes while the viewer is closing.
        poll.stop();
        // Read while the viewer is still open, since the click on the next line ends the modal
        // call.
        seen = {viewer->Caption(), VrFromQ(viewer->mmoTextFile->toPlainText())};
        viewer->btnOk->click();
        return;
      }
    });
    // Must run before AOpen: nothing placed after that call happens until the viewer is closed.
    poll.start(5);
    AOpen();
    return seen;
  }

  // Members are destroyed in reverse order, so the daemon goes before the folder it serves. Moving
  // Published below Daemon would turn that round.
  test::TTempDir Published;
  std::string Root;
  std::unique_ptr<test::TProgramProcess> Daemon;
  int DaemonPort = 0;
  TVrFormPtr<TfrmGopher> Form;
};

TEST_F(GopherBrowserTest, TheFormsAsDesigned) {
  EXPECT_EQ(Form->Caption(), "Gopher Demo");
  EXPECT_EQ(Form->width(), 494);
  EXPECT_EQ(Form->height(), 342);
  EXPECT_EQ(Form->Panel1->height(), 73);
  EXPECT_EQ(Form->lblGopherServer->text(), "&Gopher Server:");
  EXPECT_EQ(Form->lblGopherServer->buddy(), Form->edtGopherServer);
  EXPECT_EQ(Form->lblSelector->text(), "&Selector:");
  EXPECT_EQ(Form->lblSelector->buddy(), Form->edtSelector);
  EXPECT_EQ(Form->edtGopherServer->text(), "127.0.0.1");
  EXPECT_TRUE(Form->edtSelector->text().isEmpty());
  EXPECT_EQ(Form->Button1->text(), "Go");
  EXPECT_TRUE(Form->Button1->isDefault());
  QTreeWidget* list = Form->lvGopherMenu;
  EXPECT_EQ(list->headerItem()->text(0), "Title");
  EXPECT_EQ(list->headerItem()->text(1), "Type");
  EXPECT_EQ(list->columnWidth(0), 250);
  EXPECT_EQ(list->columnWidth(1), 150);
  // The hidden columns 2 to 5 hold the type character, host, selector and port: what a
  // double-click needs but the user need not see.
  for (int column = 2; column < 6; ++column) EXPECT_TRUE(list->isColumnHidden(column));
  EXPECT_EQ(list->editTriggers(), QAbstractItemView::NoEditTriggers);
  EXPECT_EQ(list->selectionBehavior(), QAbstractItemView::SelectRows);
  EXPECT_EQ(Form->vrDemoGopher->RecvBufferSize(), 1024);
  // SetUp does not touch the client's port, so this is still the design value, the standard Gopher
  // port.
  EXPECT_EQ(Form->vrDemoGopher->Port(), 70);

  TVrFormPtr<TfrmTextView> viewer = VrCreateForm<TfrmTextView>();
  EXPECT_EQ(viewer->Caption(), "Text View");
  EXPECT_EQ(viewer->width(), 435);
  EXPECT_EQ(viewer->height(), 336);
  EXPECT_TRUE(viewer->mmoTextFile->isReadOnly());
  EXPECT_EQ(viewer->mmoTextFile->lineWrapMode(), QPlainTextEdit::NoWrap);
  EXPECT_EQ(viewer->mmoTextFile->focusPolicy(), Qt::NoFocus);
  EXPECT_EQ(viewer->btnOk->text(), "Ok");
  EXPECT_TRUE(viewer->btnOk->isDefault());
}

TEST_F(GopherBrowserTest, GoWithAnEmptySelectorListsTheTopMenu) {
  // Only the port is set, not the selector: the edit is still empty from the design, and the key
  // press below takes the place of GoToDaemon's click.
  Form->vrDemoGopher->SetPort(DaemonPort);
  // Enter in the selector edit presses Go.
  QTest::keyClick(Form->edtSelector, Qt::Key_Return);
  // Two fixed rows of the daemon plus About.txt and docs. The rows are then looked up by title, so
  // the order in which the folder is read does not matter.
  ASSERT_EQ(Form->lvGopherMenu->topLevelItemCount(), 4);
  const std::string port = std::to_string(DaemonPort);
  EXPECT_EQ(Row(FindRow("Vorn Gopher Server")), (std::vector<std::string>{"Vorn Gopher Server", "Information", "i",
                                                                          "127.0.0.1", "Vorn Gopher Server", port}));
  EXPECT_EQ(Row(FindRow("Telnet : Example")),
            (std::vector<std::string>{"Telnet : Example", "Telnet Session", "8", "127.0.0.1", "Anonymous", "23"}));
  EXPECT_EQ(Row(FindRow("About.txt")),
            (std::vector<std::string>{"About.txt", "Text File", "0", "127.0.0.1", "/About.txt", port}));
  EXPECT_EQ(Row(FindRow("docs")), (std::vector<std::string>{"docs", "Gopher Menu", "1", "127.0.0.1", "/docs", port}));
  EXPECT_TRUE(Daemon->WaitForLine("Request: "));
}

TEST_F(GopherBrowserTest, DoubleClickOpensFoldersAndTextFiles) {
  GoToDaemon("");
  DoubleClick("docs");
  EXPECT_EQ(Form->edtSelector->text(), "/docs");
  EXPECT_EQ(Form->edtGopherServer->text(), "127.0.0.1");
  ASSERT_NE(FindRow("Inner.txt"), nullptr);
  EXPECT_EQ(Row(FindRow("data.bin"))[1], "Binary File");
  // The parent entry carries the full selector of the folder above, which for /docs is the root.
  EXPECT_EQ(Row(FindRow(".."))[4], "/");

  const auto [caption, text] = ViewerAfter([&] { DoubleClick("Inner.txt"); });
  EXPECT_EQ(caption, "Text View");
  // The file ends with a line feed, yet the viewer shows no empty line after the text.
  EXPECT_EQ(text, "Inner text");
  EXPECT_EQ(Form->edtSelector->text(), "/docs") << "the list stays the folder's";

  // Back to the top menu, since About.txt is listed only there.
  DoubleClick("..");
  const auto about = ViewerAfter([&] { DoubleClick("About.txt"); });
  // CR LF arrives as one line feed, the last line end is gone, and the leading dot is neither
  // doubled nor taken for the end of the text.
  EXPECT_EQ(about.second, "About this folder\n.starts with a dot\nlast");
  EXPECT_TRUE(Daemon->WaitForLine("Request: /About.txt"));
}

TEST_F(GopherBrowserTest, BrowsesTheDaemonOverIPv6) {
  // The daemon listens on both families: typed as an IPv6 address, it lists its menu too.
  Form->edtGopherServer->setText("::1");
  // Sets port and selector only, so the address typed above is the one connected to.
  GoToDaemon("");
  EXPECT_EQ(Form->vrDemoGopher->Host(), "::1");
  ASSERT_NE(FindRow("About.txt"), nullptr);
  EXPECT_EQ(Row(FindRow("docs"))[4], "/docs");
}

TEST_F(GopherBrowserTest, OtherTypesOnlyTakeTheirServer) {
  GoToDaemon("/docs");
  const std::vector<std::string> before = Titles();
  // Type 9 is neither a menu nor a text file, so nothing is fetched into the list.
  DoubleClick("data.bin");
  EXPECT_EQ(Titles(), before);
  // The Telnet row is found in /docs as well, but the count of 4 below is that of the top menu.
  DoubleClick("..");
  DoubleClick("Telnet : Example");
  EXPECT_EQ(Form->vrDemoGopher->Host(), "127.0.0.1");
  // The row's host and port have been taken over although nothing was opened: the port went from
  // the daemon's to 23.
  EXPECT_EQ(Form->vrDemoGopher->Port(), 23);
  EXPECT_EQ(Titles().size(), 4u) << "the top menu stays";
  // Without a selected row a double-click opens nothing.
  Form->lvGopherMenu->clearSelection();
  // Called directly, because a double-click with the mouse would select the row under it first.
  Form->lvGopherMenuDblClick();
  EXPECT_EQ(Form->vrDemoGopher->Port(), 23);
}

TEST_F(GopherBrowserTest, UnknownTypesAndItemsOnAnotherServer) {
  // A menu served by a scripted server, whose one menu item lives on the daemon.
  test::TScriptedPeer other;
  other.ReadLine()
      .Send(
          "XStrange thing\t/x\t127.0.0.1\t1\r\n"
          "1Daemon docs\t/docs\tlocalhost\t" +
          std::to_string(DaemonPort) + "\r\n.\r\n")
      .Close();
  other.Start();
  Form->vrDemoGopher->SetPort(other.Port());
  Form->Button1->click();
  ASSERT_TRUE(other.WaitDone());
  // The text is fixed and does not contain the type character: X gives the same words here as x
  // does in the DisplayNames test.
  EXPECT_EQ(Row(FindRow("Strange thing"))[1], " Type + item->ItemType + not regnized");
  DoubleClick("Daemon docs");
  EXPECT_EQ(Form->edtGopherServer->text(), "localhost") << "the server edit shows the item's server";
  // The double-click replaced the scripted server's port with the one in the row.
  EXPECT_EQ(Form->vrDemoGopher->Port(), DaemonPort);
  ASSERT_NE(FindRow("Inner.txt"), nullptr);
  // A Go with the typed server uses the port of the item last opened.
  Form->edtGopherServer->setText("127.0.0.1");
  Form->edtSelector->setText("");
  QTest::keyClick(Form->edtGopherServer, Qt::Key_Return);
  EXPECT_EQ(Form->vrDemoGopher->Host(), "127.0.0.1");
  EXPECT_NE(FindRow("About.txt"), nullptr);
}

TEST_F(GopherBrowserTest, AFailedMenuKeepsTheListAndTheEdits) {
  GoToDaemon("");
  const std::vector<std::string> before = Titles();
  test::TRefusingPort refusing;
  // Switched only after a good menu has loaded, so there is a list that the failure could have
  // spoiled.
  Form->vrDemoGopher->SetPort(refusing.Port());
  Form->edtSelector->setText("/elsewhere");
  Form->Button1->click();
  const std::vector<std::string> shown = TakeMessageTexts();
  // One failed Go gives exactly one message.
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_NE(shown[0].find("Connection refused"), std::string::npos) << shown[0];
  EXPECT_EQ(Titles(), before);
  EXPECT_EQ(Form->edtSelector->text(), "/elsewhere");

  // A text file that fails shows what came before the failure: here, nothing.
  const auto viewer = ViewerAfter([&] { Form->ShowTextFile("/doc.txt"); });
  EXPECT_EQ(viewer.first, "Text View");
  EXPECT_EQ(viewer.second, "");
}

TEST_F(GopherBrowserTest, ASilentServerHoldsTheWindowOnlyUntilTheTimeOut) {
  GoToDaemon("");
  const std::vector<std::string> before = Titles();
  // Shortened after the first menu, which is still fetched under the form's own limit.
  Form->FetchIdleTimeOut = 1000;
  // Half a menu, then nothing: the server waits for the client to go.
  test::TScriptedPeer silent;
  // One item and no closing dot. The peer then waits for the connection to close, so WaitDone
  // succeeds only if the browser hangs up by itself.
  silent.ReadLine().Send("0Half\t/h\t127.0.0.1\t70\r\n").ReadUntilClose();
  silent.Start();
  Form->vrDemoGopher->SetPort(silent.Port());
  Form->Button1->click();
  EXPECT_TRUE(silent.WaitDone()) << silent.Failure();
  const std::vector<std::string> shown = TakeMessageTexts();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_NE(shown[0].find("Connection timed out."), std::string::npos) << shown[0];
  // The item Half did arrive, but an incomplete menu is not put into the list.
  EXPECT_EQ(Titles(), before);

  // A text file shows what came before the silence.
  test::TScriptedPeer slow;
  slow.ReadLine().Send("first line\r\n").ReadUntilClose();
  slow.Start();
  Form->vrDemoGopher->SetPort(slow.Port());
  const auto viewer = ViewerAfter([&] { Form->ShowTextFile("/slow.txt"); });
  EXPECT_TRUE(slow.WaitDone()) << slow.Failure();
  // Text is treated differently from a menu: the part already received is kept and shown.
  EXPECT_EQ(viewer.second, "first line");
}

TEST_F(GopherBrowserTest, ADripFeedingServerHoldsTheWindowOnlyUntilTheDeadline) {
  GoToDaemon("");
  const std::vector<std::string> before = Titles();
  // The limits are in milliseconds, so this is three minutes.
  EXPECT_EQ(Form->FetchDeadline, 180000) << "a few minutes by design";
  // Each line comes well within the idle time-out, and the menu never ends.
  Form->FetchIdleTimeOut = 60000;
  // With the idle limit at 60000 and the deadline at 500, only the deadline can end this fetch.
  Form->FetchDeadline = 500;
  test::TScriptedPeer drip;
  drip.Do([](int AFd) { test::DripLines(AFd, "0Drop\t/drop\t127.0.0.1\t70\r\n", 50); });
  drip.Start();
  Form->vrDemoGopher->SetPort(drip.Port());
  Form->Button1->click();
  EXPECT_TRUE(drip.WaitDone()) << drip.Failure();
  const std::vector<std::string> shown = TakeMessageTexts();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_NE(shown[0].find("Connection timed out."), std::string::npos) << shown[0];
  EXPECT_EQ(Titles(), before);
}

TEST(GopherBrowserTypes, DisplayNames) {
  const std::pair<char, const char*> names[] = {{'0', "Text File"},
                                                {'1', "Gopher Menu"},
                                                {'2', "Phone Book"},
                                                {'3', "Error"},
                                                {'4', "BinHex file"},
                                                {'5', "DOS Binary"},
                                                {'6', "UUEncoded File"},
                                                {'7', "Gopher Search"},
                                                {'8', "Telnet Session"},
                                                {'9', "Binary File"},
                                                {'+', "Redundant File "},
                                                {'T', "TN3270 session "},
                                                {'g', "GIF File"},
                                                {':', "Image"},
                                                {'I', "Image"},
                                                {';', "Movie"},
                                                {'<', "Sound"},
                                                {'M', "Mime encoded file"},
                                                {'h', "World-Wide-Web link"},
                                                {'i', "Information"},
                                                {'x', " Type + item->ItemType + not regnized"}};
  for (const auto& [type, name] : names) EXPECT_EQ(GopherItemTypeName(type), name) << type;
}

} // namespace
} // namespace vorn
