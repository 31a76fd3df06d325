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
#include "vornlib/rtl/VrStreams.h"
#include "vornlib/rtl/VrSysUtils.h"

namespace vorn {
namespace {

void WriteFile(const std::string& AFileName, const std::string& AContent) {
  std::ofstream(AFileName, std::ios::binary) << AContent;
}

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
    FCommandLine = Application()->CommandLine();
    TVrCommandLine line = FCommandLine;
    line.Port = 0;
    Application()->SetCommandLine(line);
    ForceDirectories(Published / "docs/inner");
    WriteFile(Published / "About.txt", "About\r\n");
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
    EXPECT_GE(lines.size(), 3u);
    if (lines.size() < 3) return {};
    EXPECT_EQ(lines[0], "iVorn Gopher Server\tVorn Gopher Server\t127.0.0.1\t" + std::to_string(Port));
    EXPECT_EQ(lines[1], "8Telnet : Example\tAnonymous\t127.0.0.1\t23");
    EXPECT_EQ(lines.back(), ".");
    std::vector<std::string> entries(lines.begin() + 2, lines.end() - 1);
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
  EXPECT_EQ(server.Bindings().Items(0)->IP(), "0.0.0.0");
  EXPECT_FALSE(server.TruncateUserFriendlyName());
  EXPECT_EQ(server.TruncateLength(), 0);
  EXPECT_EQ(server.AdminEmail().front(), '<');
  EXPECT_EQ(Form().RootFolder(), Root);
}

TEST_F(GopherDaemonTest, TheEmptyRequestListsTheRootWithoutAParent) {
  EXPECT_EQ(Entries(""), (std::vector<std::string>{Entry('0', "About.txt", Root + "/About.txt"),
                                                   Entry('1', "docs", Root + "/docs")}));
  ASSERT_TRUE(WaitLogged(1));
  EXPECT_EQ(LogLines(), std::vector<std::string>{"Request: "});
}

TEST_F(GopherDaemonTest, AFolderListsItsParentAndItsEntriesTypedByExtension) {
  const std::string docs = Root + "/docs";
  const char* const names[] = {"README.TXT", "song.mp3", "page.shtml", "noext", "x.p",   "a.uue",
                               "g.gif",      "pic.JPEG", "clip.mov",   "dot.",  "b.bin", ".hidden"};
  for (const char* name : names) WriteFile(docs + "/" + name, "x");
  ASSERT_EQ(mkfifo((docs + "/pipe.txt").c_str(), 0600), 0) << "not a file nor a folder: not listed";
  for (const char* name : {"tab\tname", "line\r\n.\r\n0fake\tx\th\t1"}) WriteFile(docs + "/" + name, "x");
  std::vector<std::string> expected = {
      Entry('1', "..", Root),           Entry('0', "README.TXT", docs + "/README.TXT"),
      Entry('<', "song.mp3", docs + "/song.mp3"), Entry('h', "page.shtml", docs + "/page.shtml"),
      Entry('9', "noext", docs + "/noext"),       Entry(':', "x.p", docs + "/x.p"),
      Entry('6', "a.uue", docs + "/a.uue"),       Entry('g', "g.gif", docs + "/g.gif"),
      Entry(':', "pic.JPEG", docs + "/pic.JPEG"), Entry(';', "clip.mov", docs + "/clip.mov"),
      Entry('9', "dot.", docs + "/dot."),         Entry('9', "b.bin", docs + "/b.bin"),
      Entry('9', ".hidden", docs + "/.hidden"),   Entry('1', "inner", docs + "/inner")};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(Entries(docs), expected);
  EXPECT_EQ(Entries(docs + "/"), expected) << "a trailing slash names the same folder";
  EXPECT_EQ(Entries("docs"), expected) << "a relative path is taken from the root";
  EXPECT_EQ(Ask(docs + "/pipe.txt"), ".\r\n");
}

TEST_F(GopherDaemonTest, TextFilesAreDotTerminatedWithEveryLeadingDotDoubled) {
  WriteFile(Root + "/dots.txt", ".\r\nfirst\r\n.\r\n.\r\n..two\r\n.x\nlf\n.\nlast");
  EXPECT_EQ(Ask(Root + "/dots.txt"), "..\r\nfirst\r\n..\r\n..\r\n...two\r\n..x\nlf\n..\nlast\r\n.\r\n");
  // A dot line cut by the boundary of a 4096-byte block.
  const std::string head(4095, 'a');
  WriteFile(Root + "/cut.TXT", head + "\n.\r\nend\r\n");
  EXPECT_EQ(Ask(Root + "/cut.TXT"), head + "\n..\r\nend\r\n.\r\n");
  WriteFile(Root + "/empty.txt", "");
  EXPECT_EQ(Ask(Root + "/empty.txt"), ".\r\n");
}

TEST_F(GopherDaemonTest, BinaryFilesAreSentAsTheyAre) {
  std::string exact(8192, '\0');
  for (size_t i = 0; i < exact.size(); ++i) exact[i] = static_cast<char>(i * 7);
  WriteFile(Root + "/exact.bin", exact);
  EXPECT_EQ(Ask(Root + "/exact.bin"), exact);
  const std::string odd = exact.substr(0, 5000) + "\r\n.\r\n";
  WriteFile(Root + "/odd", odd);
  EXPECT_EQ(Ask(Root + "/odd"), odd);
}

TEST_F(GopherDaemonTest, WhatIsNotPublishedDoesNotExist) {
  test::TTempDir outside;
  WriteFile(outside / "secret.txt", "secret\r\n");
  ASSERT_EQ(symlink((outside / "secret.txt").c_str(), (Root + "/leak.txt").c_str()), 0);
  ASSERT_EQ(symlink(outside.Path().c_str(), (Root + "/docs/away").c_str()), 0);
  ASSERT_EQ(symlink((Root + "/About.txt").c_str(), (Root + "/docs/about-link.txt").c_str()), 0);
  for (const std::string& request :
       {std::string("/nothing/here"), Root + "/missing.txt", outside / "secret.txt", Root + "/../" +
        ExtractFileName(outside.Path()) + "/secret.txt", Root + "/leak.txt", Root + "/docs/away",
        Root + "/docs/away/secret.txt", std::string("../") + ExtractFileName(outside.Path()), std::string("/etc"),
        std::string("/"), Root + "/..", Root + "/docs/../.."}) {
    SCOPED_TRACE(request);
    EXPECT_EQ(Ask(request), ".\r\n");
  }
  // A link that stays inside is served; links that lead out are not listed.
  EXPECT_EQ(Ask(Root + "/docs/about-link.txt"), "About\r\n.\r\n");
  EXPECT_EQ(Ask(Root + "/docs/inner/../../About.txt"), "About\r\n.\r\n");
  EXPECT_EQ(Entries(Root + "/docs"), (std::vector<std::string>{Entry('0', "about-link.txt", Root + "/docs/about-link.txt"),
                                                                Entry('1', "..", Root),
                                                                Entry('1', "inner", Root + "/docs/inner")}));
  const std::vector<std::string> top = Entries("");
  EXPECT_TRUE(std::none_of(top.begin(), top.end(), [](const std::string& e) { return e.find("leak") != e.npos; }));
}

TEST_F(GopherDaemonTest, TheInformationSelector) {
  const std::vector<std::string> lines = SplitLines(Ask("Vorn Gopher Server"));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(std::count(lines[0].begin(), lines[0].end(), '\n'), 1) << "two sentences on two lines";
  EXPECT_NE(lines[0].find("1.0"), std::string::npos);
  EXPECT_EQ(lines[1], ".");
}

TEST_F(GopherDaemonTest, NoReplyClosesAtOnceAndStillLogs) {
  Form().chkNoReply->setChecked(true);
  EXPECT_EQ(Ask(""), "");
  EXPECT_EQ(Ask(Root + "/About.txt"), "");
  ASSERT_TRUE(WaitLogged(2));
  EXPECT_EQ(LogLines(), (std::vector<std::string>{"Request: ", "Request: " + Root + "/About.txt"}));
  Form().chkNoReply->setChecked(false);
  EXPECT_EQ(Ask(Root + "/About.txt"), "About\r\n.\r\n");
}

TEST_F(GopherDaemonTest, GopherPlusRequests) {
  const std::string about = Root + "/About.txt";
  EXPECT_EQ(Ask(about + "\t"), "--1\r\nError: No Plus extra data\r\n\r\n.\r\n");
  EXPECT_EQ(Ask(about + "\t\tanything"), "+-2\r\nAbout\r\n.\r\n");
  EXPECT_EQ(Ask(about + "\t?"), "") << "unknown commands get no reply";
  ASSERT_TRUE(WaitLogged(4));
  const std::string logged = "Request: " + about;
  EXPECT_EQ(LogLines(), (std::vector<std::string>{logged + "\t", logged + "\t\tanything", logged, logged + "\t?"}));

  // Data: the header says how the item ends.
  const std::string notAvailable = "--1\r\n1 Item is not available.\r\n.\r\n";
  EXPECT_EQ(Ask(about + "\t+"), "+-1\r\nAbout\r\n.\r\n");
  EXPECT_EQ(Ask(about + "\t+text/plain"), "+-1\r\nAbout\r\n.\r\n");
  WriteFile(Root + "/docs/data.bin", std::string("\0.\r\n", 4));
  EXPECT_EQ(Ask(Root + "/docs/data.bin\t+"), "+-2\r\n" + std::string("\0.\r\n", 4));
  EXPECT_EQ(Ask("docs\t+").rfind("+-1\r\niVorn Gopher Server\t", 0), 0u);
  EXPECT_EQ(Ask(Root + "/missing\t+"), notAvailable);
  Form().chkNoReply->setChecked(true);
  EXPECT_EQ(Ask(about + "\t+"), "");
  EXPECT_EQ(Ask(about + "\t!"), "");
  Form().chkNoReply->setChecked(false);
}

TEST_F(GopherDaemonTest, GopherPlusAttributes) {
  const std::string about = Root + "/About.txt";
  const std::string reply = Ask(about + "\t!");
  ASSERT_EQ(reply.rfind("+-1\r\n", 0), 0u) << reply;
  ASSERT_TRUE(reply.ends_with("\r\n.\r\n")) << reply;
  // What the Gopher client makes of the blocks.
  TVrGopherMenuItem item;
  item.GopherBlock().SetText(reply.substr(5, reply.size() - 5 - 3));
  EXPECT_EQ(item.GopherBlock().Get(0), "+INFO: " + Entry('0', "About.txt", about) + "\t+");
  item.ParseGopherBlock();
  ASSERT_EQ(item.Views().Count(), 1);
  EXPECT_EQ(item.Views().Get(0), "text/plain: <1k>");
  EXPECT_EQ(item.Admin().Address(), "gopher-admin@localhost");
  EXPECT_NE(item.GopherBlock().GetHeader(" Mod-Date").find('<'), std::string::npos);

  // Only the blocks named, in the order named.
  EXPECT_EQ(Ask(about + "\t!+VIEWS++nothing"), "+-1\r\n+VIEWS:\r\n text/plain: <1k>\r\n.\r\n");
  EXPECT_EQ(Ask(about + "\t!+views+INFO"),
            "+-1\r\n+VIEWS:\r\n text/plain: <1k>\r\n+INFO: " + Entry('0', "About.txt", about) + "\t+\r\n.\r\n");
  // A folder's attributes are those of every entry of its menu, in the folder's order.
  const std::string up = "+INFO: " + Entry('1', "..", Root) + "\t+\r\n";
  const std::string inner = "+INFO: " + Entry('1', "inner", Root + "/docs/inner") + "\t+\r\n";
  const std::string folder = Ask("docs\t$+INFO");
  EXPECT_TRUE(folder == "+-1\r\n" + up + inner + ".\r\n" || folder == "+-1\r\n" + inner + up + ".\r\n") << folder;
  const std::string notAvailable = "--1\r\n1 Item is not available.\r\n.\r\n";
  EXPECT_EQ(Ask(about + "\t$"), notAvailable) << "a file has no entries";
  EXPECT_EQ(Ask("/etc\t!"), notAvailable);
}

TEST_F(GopherDaemonTest, TheGopherClientInGopherPlusForm) {
  std::string bytes(5000, '\0');
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 31);
  WriteFile(Root + "/docs/data.bin", bytes);
  WriteFile(Root + "/dots.txt", ".\r\n..two\r\n");
  TVrGopher gopher(nullptr);
  gopher.SetHost("127.0.0.1");
  gopher.SetPort(Form().ListeningPort());
  const std::unique_ptr<TVrGopherMenu> menu = gopher.GetMenu(Root + "/docs", true, "application/gopher-menu");
  ASSERT_EQ(menu->Count(), 5);
  TMemoryStream text;
  gopher.GetTextFile(Root + "/dots.txt", text, true, "text/plain: <1k>");
  EXPECT_EQ(text.DataString(), ".\r\n..two\r\n");
  TMemoryStream binary;
  gopher.GetTextFile(Root + "/docs/data.bin", binary, true, "application/octet-stream");
  EXPECT_EQ(binary.DataString(), bytes);
  try {
    gopher.GetMenu(Root + "/missing", true, "");
    ADD_FAILURE() << "no error raised";
  } catch (const EVrProtocolReplyError& e) {
    EXPECT_EQ(e.ReplyErrorCode(), 1);
    EXPECT_EQ(e.Message(), "Item is not available.");
  }
}

TEST_F(GopherDaemonTest, ActiveSwitchesTheServer) {
  Form();
  const int port = Port;
  Form().chkActive->setChecked(false);
  EXPECT_FALSE(Form().VrGopherServer1->Active());
  EXPECT_LT(test::ConnectLoopback(port), 0);
  Form().chkActive->setChecked(true);
  EXPECT_TRUE(Form().VrGopherServer1->Active());
  Port = Form().ListeningPort();
  EXPECT_EQ(Ask(Root + "/About.txt"), "About\r\n.\r\n");
}

TEST_F(GopherDaemonTest, ARootThatIsNoFolderIsRefused) {
  EXPECT_THROW(VrCreateForm<TfrmMain>(TGopherDaemonSettings{Published / "About.txt", ""}), Exception);
  EXPECT_THROW(VrCreateForm<TfrmMain>(TGopherDaemonSettings{Published / "missing", ""}), Exception);
}

TEST(GopherDaemonFiles, ItemTypesAndDotStuffing) {
  const std::pair<const char*, char> types[] = {
      {"a.txt", '0'},  {"A.TXT", '0'}, {"a.uue", '6'}, {"a.gif", 'g'}, {"a.png", ':'}, {"a.tif", ':'},
      {"a.wav", '<'},  {"a.au", '<'},  {"a.mpeg", ';'}, {"a.qt", ';'}, {"a.htm", 'h'}, {"a.p", ':'},
      {"a", '9'},      {"a.", '9'},    {"a.zip", '9'}, {"dir.txt/b", '9'}};
  for (const auto& [name, type] : types) {
    SCOPED_TRACE(name);
    EXPECT_EQ(GopherItemTypeOfFile(name), type);
  }
  bool atLineStart = true;
  EXPECT_EQ(DotStuffBlock(".a\r\n", atLineStart), "..a\r\n");
  EXPECT_TRUE(atLineStart);
  EXPECT_EQ(DotStuffBlock("x.\r", atLineStart), "x.\r");
  EXPECT_FALSE(atLineStart);
  EXPECT_EQ(DotStuffBlock("\n.", atLineStart), "\n..");
  EXPECT_FALSE(atLineStart);
}

} // namespace
} // namespace vorn
