/*
 * Runs the gopher daemon's window inside the test process: requests go to it as raw bytes over
 * loopback, and the replies, the log list and the control states are compared with what is
 * expected. A test gets a temporary folder to publish and a form listening on a free port, so the
 * port is known only once the form exists, and the expected menu lines are built from it. Menus
 * are split into lines and sorted before the comparison. Log lines may reach the list later than
 * the reply reaches the client, so tests wait for their number before reading them.
 */
#include "programs/gopher-daemon/MainForm.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "tests/programs/support/VrProgramTest.h"
#include "tests/support/VrTempDir.h"
#include "tests/support/VrTestPeer.h"
#include "vornlib/core/VrException.h"
#include "vornlib/protocols/VrGopher.h"
#include "vornlib/rtl/VrFileUtils.h"
#include "vornlib/rtl/VrStreams.h"
#include "vornlib/rtl/VrSysExceptions.h"

namespace vorn {
namespace {

// The temporary stream is closed at the end of the statement, so the content is in the file before
// the next request asks for it.
void WriteFile(const std::string& AFileName, const std::string& AContent) {
  std::ofstream(AFileName, std::ios::binary) << AContent;
}

// Splits at CR LF and drops the pairs: "a\r\nb\r\n" gives "a" and "b" with no empty last item.
// Text left without a CR LF at the end is kept as a line of its own.
std::vector<std::string> SplitLines(const std::string& AText) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < AText.size()) {
    size_t end = AText.find("\r\n", start);
    if (end == std::string::npos) end = AText.size();
    lines.push_back(AText.substr(start, end - start));
    start = end + 2;
  }
  return lines;
}

// The form over a published folder of the test's own, listening on a free port.
class GopherDaemonTest : public test::TVrFormTest {
protected:
  void SetUp() override {
    test::TVrFormTest::SetUp();
    // The command line belongs to the application, which outlives the form, so it is kept here and
    // put back in TearDown. Port 0 asks the system for a free port and has to be set before the
    // form is created.
    FCommandLine = Application()->CommandLine();
    TVrCommandLine line = FCommandLine;
    line.Port = 0;
    Application()->SetCommandLine(line);
    ForceDirectories(Published / "docs/inner");
    WriteFile(Published / "About.txt", "About\r\n");
    // The form reports its root with symbolic links resolved, so the path to compare with is
    // resolved too. realpath allocates the result, which the caller frees.
    char* real = realpath(Published.Path().c_str(), nullptr);
    Root = real;
    free(real);
    Form();
  }
  void TearDown() override {
    FForm.reset();
    Application()->SetCommandLine(FCommandLine);
    test::TVrFormTest::TearDown();
  }
  // Creates the form on the first call and notes its port then. Later calls leave Port alone, so a
  // test that restarts the server has to read the port again.
  TfrmMain& Form() {
    if (!FForm) {
      FForm = VrCreateForm<TfrmMain>(TGopherDaemonSettings{Published.Path(), "127.0.0.1"});
      Port = FForm->ListeningPort();
    }
    return *FForm;
  }
  // One request on a new connection: all the server sent until it closed.
  std::string Ask(const std::string& ARequest) {
    Form();
    const int fd = test::ConnectLoopback(Port);
    EXPECT_GE(fd, 0);
    if (fd < 0) return {};
    EXPECT_TRUE(test::WriteAll(fd, ARequest + "\r\n"));
    std::string reply = test::ReadUntilClose(fd);
    close(fd);
    return reply;
  }
  // The menu lines of a directory between the two fixed lines and the "." line.
  std::vector<std::string> Entries(const std::string& ARequest) {
    std::vector<std::string> lines = SplitLines(Ask(ARequest));
    // A menu has at least the two fixed lines and the "." line. With fewer, the range from begin()
    // + 2 to end() - 1 would be invalid, hence the early return after the failed expectation.
    EXPECT_GE(lines.size(), 3u);
    if (lines.size() < 3) return {};
    EXPECT_EQ(lines[0], "iVorn Gopher Server\tVorn Gopher Server\t127.0.0.1\t" + std::to_string(Port));
    EXPECT_EQ(lines[1], "8Telnet : Example\tAnonymous\t127.0.0.1\t23");
    EXPECT_EQ(lines.back(), ".");
    std::vector<std::string> entries(lines.begin() + 2, lines.end() - 1);
    // A folder gives its entries in no fixed order. Sorted, they group by their type character
    // first: '0', then '1', then '9'.
    std::sort(entries.begin(), entries.end());
    return entries;
  }
  std::string Entry(char AType, const std::string& AName, const std::string& ASelector) {
    return std::string(1, AType) + AName + "\t" + ASelector + "\t127.0.0.1\t" + std::to_string(Port);
  }
  std::vector<std::string> LogLines() {
    std::vector<std::string> lines;
    for (int i = 0; i < Form().lstMon->count(); ++i) lines.push_back(VrFromQ(Form().lstMon->item(i)->text()));
    return lines;
  }
  // Handles events until the list holds at least ACount lines. A surplus line is not noticed here
  // but by the comparison with LogLines that follows.
  bool WaitLogged(size_t ACount) {
    return test::ProcessUntil([&] { return static_cast<size_t>(Form().lstMon->count()) >= ACount; });
  }

  test::TTempDir Published;
  std::string Root;
  int Port = 0;
  TVrFormPtr<TfrmMain> FForm;

private:
  TVrCommandLine FCommandLine;
};

TEST_F(GopherDaemonTest, TheFormAsDesigned) {
  EXPECT_EQ(Form().Caption(), "Gopher Server");
  EXPECT_EQ(Form().width(), 402);
  EXPECT_EQ(Form().height(), 334);
  EXPECT_EQ(Form().chkNoReply->text(), "Send &No Reply");
  EXPECT_FALSE(Form().chkNoReply->isChecked());
  EXPECT_EQ(Form().chkActive->text(), "&Active");
  EXPECT_TRUE(Form().chkActive->isChecked());
  EXPECT_EQ(Form().findChild<QListWidget*>("lstMon"), Form().lstMon);
  TVrGopherServer& server = *Form().VrGopherServer1;
  EXPECT_TRUE(server.Active());
  EXPECT_GT(Port, 0);
  ASSERT_EQ(server.Bindings().Count(), 1);
  // The host given in the settings is the one the menu entries name; it does not narrow the
  // address the server listens on.
  EXPECT_EQ(server.Bindings().Items(0)->IP(), "0.0.0.0");
  EXPECT_FALSE(server.TruncateUserFriendlyName());
  EXPECT_EQ(server.TruncateLength(), 0);
  EXPECT_EQ(server.AdminEmail().front(), '<');
  EXPECT_EQ(Form().RootFolder(), Root);
}

TEST_F(GopherDaemonTest, TheEmptyRequestListsTheRootWithoutAParent) {
  EXPECT_EQ(Entries(""),
            (std::vector<std::string>{Entry('0', "About.txt", "/About.txt"), Entry('1', "docs", "/docs")}));
  ASSERT_TRUE(WaitLogged(1));
  EXPECT_EQ(LogLines(), std::vector<std::string>{"Request: "});
}

TEST_F(GopherDaemonTest, NoReplyClosesAtOnceAndStillLogs) {
  Form().chkNoReply->setChecked(true);
  EXPECT_EQ(Ask(""), "");
  EXPECT_EQ(Ask("/About.txt"), "");
  ASSERT_TRUE(WaitLogged(2));
  EXPECT_EQ(LogLines(), (std::vector<std::string>{"Request: ", "Request: /About.txt"}));
  // The box is looked at for each request, so clearing it brings replies back without a restart.
  Form().chkNoReply->setChecked(false);
  EXPECT_EQ(Ask("/About.txt"), "About\r\n.\r\n");
}

TEST_F(GopherDaemonTest, GopherPlusRequests) {
  const std::string about = "/About.txt";
  EXPECT_EQ(Ask(about + "\t"), "--1\r\nError: No Plus extra data\r\n\r\n.\r\n");
  EXPECT_EQ(Ask(about + "\t\tanything"), "+-2\r\nAbout\r\n.\r\n");
  EXPECT_EQ(Ask(about + "\t?"), "") << "unknown commands get no reply";
  // Three requests make four log lines: the one with two tabs is logged as it came and then again
  // as the plain selector it is served as.
  ASSERT_TRUE(WaitLogged(4));
  const std::string logged = "Request: " + about;
  EXPECT_EQ(LogLines(), (std::vector<std::string>{logged + "\t", logged + "\t\tanything", logged, logged + "\t?"}));

  // Data: the header says how the item ends.
  const std::string notAvailable = "--1\r\n1 Item is not available.\r\n.\r\n";
  EXPECT_EQ(Ask(about + "\t+"), "+-1\r\nAbout\r\n.\r\n");
  EXPECT_EQ(Ask(about + "\t+text/plain"), "+-1\r\nAbout\r\n.\r\n");
  // The length is given because the content starts with a NUL, at which a plain literal would end.
  // As binary data it is announced with -2, ended by the close of the connection, while text and
  // menus get -1, ended by the "." line.
  WriteFile(Root + "/docs/data.bin", std::string("\0.\r\n", 4));
  EXPECT_EQ(Ask("/docs/data.bin\t+"), "+-2\r\n" + std::string("\0.\r\n", 4));
  EXPECT_EQ(Ask("docs\t+").rfind("+-1\r\niVorn Gopher Server\t", 0), 0u);
  EXPECT_EQ(Ask("/missing\t+"), notAvailable);
  Form().chkNoReply->setChecked(true);
  EXPECT_EQ(Ask(about + "\t+"), "");
  EXPECT_EQ(Ask(about + "\t!"), "");
  Form().chkNoReply->setChecked(false);
}

TEST_F(GopherDaemonTest, ActiveSwitchesTheServer) {
  Form();
  const int port = Port;
  Form().chkActive->setChecked(false);
  EXPECT_FALSE(Form().VrGopherServer1->Active());
  EXPECT_LT(test::ConnectLoopback(port), 0);
  Form().chkActive->setChecked(true);
  EXPECT_TRUE(Form().VrGopherServer1->Active());
  // With port 0 the restarted server may be given another port than before.
  Port = Form().ListeningPort();
  EXPECT_EQ(Ask("/About.txt"), "About\r\n.\r\n");
}

// One path exists but is a file, the other does not exist, so a mere check for existence would not
// be enough.
TEST_F(GopherDaemonTest, ARootThatIsNoFolderIsRefused) {
  EXPECT_THROW(VrCreateForm<TfrmMain>(TGopherDaemonSettings{Published / "About.txt", ""}), Exception);
  EXPECT_THROW(VrCreateForm<TfrmMain>(TGopherDaemonSettings{Published / "missing", ""}), Exception);
}

// The published folder's answers themselves are tested with the library
// (tests/protocols/VrGopherFolder_test.cpp); here, that the form hands requests to it.
TEST_F(GopherDaemonTest, TheFormServesFoldersFilesAndTheirAttributes) {
  WriteFile(Root + "/docs/notes.txt", ".dot\r\n");
  WriteFile(Root + "/docs/data.bin", std::string(1500, 'b'));
  EXPECT_EQ(Entries("/docs"),
            (std::vector<std::string>{Entry('0', "notes.txt", "/docs/notes.txt"), Entry('1', "..", "/"),
                                      Entry('1', "inner", "/docs/inner"), Entry('9', "data.bin", "/docs/data.bin")}));
  // In text a leading dot is doubled so that the line cannot be taken for the end of the reply.
  // Binary data goes out unchanged and without an end line.
  EXPECT_EQ(Ask("/docs/notes.txt"), "..dot\r\n.\r\n");
  EXPECT_EQ(Ask("/docs/data.bin"), std::string(1500, 'b'));
  // The views name the content type the form's MIME table gives.
  TVrMimeTable mime;
  // The size is not cut down: 1500 bytes, between one and two k, show as 2k.
  EXPECT_EQ(Ask("/docs/data.bin\t!+VIEWS"), "+-1\r\n+VIEWS:\r\n " + mime.GetMIMEType("data.bin") + ": <2k>\r\n.\r\n");
  EXPECT_EQ(Ask("Vorn Gopher Server").rfind("Vorn Gopher Server version 1.0", 0), 0u);
}

} // namespace
} // namespace vorn
