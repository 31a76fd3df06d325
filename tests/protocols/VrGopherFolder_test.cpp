/*
 * Runs a real server on a loopback port over a folder made afresh for each fixture test, and
 * compares the bytes a client gets with the exact reply expected. Each request goes out on its own
 * connection, crosses the server's two handlers into the folder object, and is read back until the
 * server closes. Menus are compared as sorted lines, since the file system lists names in no fixed
 * order. Files and links are mostly written after the server has started, so a reply has to
 * reflect what is on disk at that moment. The last two tests need no connection: they call the
 * static helpers and the constructor directly.
 */
#include "vornlib/protocols/VrGopherFolder.h"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/VrTempDir.h"
#include "tests/support/VrTestPeer.h"
#include "vornlib/protocols/VrGopher.h"
#include "vornlib/rtl/VrFileUtils.h"
#include "vornlib/rtl/VrStreams.h"

namespace vorn {
namespace {

// Binary mode keeps CR and LF bytes as given, and the temporary stream is closed by the end of the
// statement, so the content is on disk before the next request. An existing file is replaced.
void WriteFile(const std::string& AFileName, const std::string& AContent) {
  std::ofstream(AFileName, std::ios::binary) << AContent;
}

// Cuts only at CRLF, so a bare LF stays inside its line. A final CRLF adds no empty line, while
// text after the last CRLF counts as one: "a\r\nb" and "a\r\nb\r\n" both give "a" and "b".
std::vector<std::string> SplitLines(const std::string& AText) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < AText.size()) {
    size_t end = AText.find("\r\n", start);
    if (end == std::string::npos) end = AText.size();
    lines.push_back(AText.substr(start, end - start));
    // When no CRLF was left, end is the text's size, so start lands past it and the loop stops.
    start = end + 2;
  }
  return lines;
}

// A Gopher server on a free loopback port answering from a published folder of the test's
// own, wired the way gopher-daemon wires it (without its log).
class GopherFolderTest : public ::testing::Test {
protected:
  // The order matters: the folder object needs the server, the handlers need the folder object,
  // and the port is known only once the server is active.
  void SetUp() override {
    ForceDirectories(Published / "docs/inner");
    WriteFile(Published / "About.txt", "About\r\n");
    // Root is the path with all symbolic links resolved, so a search for it in replies also works
    // where the temporary directory is itself reached through a link. realpath allocates the
    // buffer, which is freed here.
    char* real = realpath(Published.Path().c_str(), nullptr);
    Root = real;
    free(real);
    Server = std::make_unique<TVrGopherServer>(nullptr);
    TVrSocketHandle* binding = Server->Bindings().Add();
    binding->SetIP("127.0.0.1");
    // Port 0 lets the system choose a free port; the chosen one is read back after activation.
    binding->SetPort(0);
    Server->SetAdminEmail("<gopher-admin@localhost>");
    Server->SetTruncateUserFriendlyName(false);
    Server->SetTruncateLength(0);
    // Takes the server by reference, which is why the server is created first and declared before
    // it.
    Folder = std::make_unique<TVrGopherFolder>(*Server, Published.Path());
    Folder->SetMenuHost("127.0.0.1");
    Folder->ContentTypeOf = [](const std::string& AName) {
      return AName.ends_with(".bin") ? "application/x-test" : "application/octet-stream";
    };
    Server->OnRequest = [this](TVrPeerThread* AThread, const std::string& ARequest) {
      Folder->SendItem(*AThread->Connection(), ARequest);
    };
    // Three cases by what follows the first tab: nothing gives the error reply; data without a
    // command, such as "\tanything", gives an until-close header and then the plain item; data
    // with a command gets a full Gopher+ reply.
    Server->OnPlusRequest = [this](TVrPeerThread* AThread, const std::string& ARequest, const std::string& APlusData) {
      TVrTCPConnection& connection = *AThread->Connection();
      if (APlusData.empty()) Folder->SendNoPlusData(connection);
      else if (TVrGopherFolder::PlusCommand(APlusData).empty()) {
        Folder->SendUntilCloseHeader(connection);
        Folder->SendItem(connection, ARequest);
      } else Folder->SendPlusReply(connection, ARequest, APlusData);
    };
    Server->SetActive(true);
    Port = Server->Bindings().Items(0)->Port();
  }
  // The handlers use Folder through this fixture, so the server is stopped before any member is
  // destroyed.
  void TearDown() override { Server->SetActive(false); }

  // One request on a new connection: all the server sent until it closed.
  std::string Ask(const std::string& ARequest) {
    // The request is given without its line end, which is added here. A failed connect is reported
    // and yields an empty reply, so nothing is written to a bad descriptor.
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
    // Needs at least three lines: two fixed ones and the final ".". The early return keeps the
    // iterator arithmetic below in range; exactly three lines give an empty list.
    std::vector<std::string> lines = SplitLines(Ask(ARequest));
    EXPECT_GE(lines.size(), 3u);
    if (lines.size() < 3) return {};
    EXPECT_EQ(lines[0], "iVorn Gopher Server\tVorn Gopher Server\t127.0.0.1\t" + std::to_string(Port));
    EXPECT_EQ(lines[1], "8Telnet : Example\tAnonymous\t127.0.0.1\t23");
    EXPECT_EQ(lines.back(), ".");
    std::vector<std::string> entries(lines.begin() + 2, lines.end() - 1);
    // Sorted by bytes, so expected lists must be in the same order: the type character counts
    // first, then the name.
    std::sort(entries.begin(), entries.end());
    return entries;
  }
  // Builds an expected menu line without its CRLF. It uses Port, so it is meaningful only after
  // SetUp.
  std::string Entry(char AType, const std::string& AName, const std::string& ASelector) {
    return std::string(1, AType) + AName + "\t" + ASelector + "\t127.0.0.1\t" + std::to_string(Port);
  }

  // Members are destroyed in reverse order, so Folder goes before the Server it refers to, and
  // both go before Published.
  test::TTempDir Published;
  std::string Root;
  std::unique_ptr<TVrGopherServer> Server;
  std::unique_ptr<TVrGopherFolder> Folder;
  int Port = 0;
};

// Only the top level is expected: "docs" appears, but its subfolder does not, and there is no ".."
// line.
TEST_F(GopherFolderTest, TheEmptyRequestListsTheRootWithoutAParent) {
  const std::vector<std::string> expected = {Entry('0', "About.txt", "/About.txt"), Entry('1', "docs", "/docs")};
  EXPECT_EQ(Entries(""), expected);
  EXPECT_EQ(Entries("/"), expected) << "\"/\" is the root too";
}

// Covers upper-case extensions, no extension, a name ending in a dot and a name that starts with
// one. The last three cases all come out as type 9.
TEST_F(GopherFolderTest, AFolderListsItsParentAndItsEntriesTypedByExtension) {
  const std::string docs = Root + "/docs";
  const char* const names[] = {"README.TXT", "song.mp3", "page.shtml", "noext", "x.p",   "a.uue",
                               "g.gif",      "pic.JPEG", "clip.mov",   "dot.",  "b.bin", ".hidden"};
  for (const char* name : names) WriteFile(docs + "/" + name, "x");
  ASSERT_EQ(mkfifo((docs + "/pipe.txt").c_str(), 0600), 0) << "not a file nor a folder: not listed";
  // A tab or line break in a name would break up the menu: the second name would end the listing
  // early and add an entry of its own. Neither is in the expected list.
  for (const char* name : {"tab\tname", "line\r\n.\r\n0fake\tx\th\t1"}) WriteFile(docs + "/" + name, "x");
  std::vector<std::string> expected = {Entry('1', "..", "/"),
                                       Entry('0', "README.TXT", "/docs/README.TXT"),
                                       Entry('<', "song.mp3", "/docs/song.mp3"),
                                       Entry('h', "page.shtml", "/docs/page.shtml"),
                                       Entry('9', "noext", "/docs/noext"),
                                       Entry(':', "x.p", "/docs/x.p"),
                                       Entry('6', "a.uue", "/docs/a.uue"),
                                       Entry('g', "g.gif", "/docs/g.gif"),
                                       Entry(':', "pic.JPEG", "/docs/pic.JPEG"),
                                       Entry(';', "clip.mov", "/docs/clip.mov"),
                                       Entry('9', "dot.", "/docs/dot."),
                                       Entry('9', "b.bin", "/docs/b.bin"),
                                       Entry('9', ".hidden", "/docs/.hidden"),
                                       Entry('1', "inner", "/docs/inner")};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(Entries("/docs"), expected);
  EXPECT_EQ(Entries("/docs/"), expected) << "a trailing slash names the same folder";
  EXPECT_EQ(Entries("docs"), expected) << "a path without its leading slash is taken from the root too";
  // Asking for the pipe by name gives the same lone "." as a missing file; opening it for reading
  // could block, as nobody writes to it.
  EXPECT_EQ(Ask("/docs/pipe.txt"), ".\r\n");
  const std::vector<std::string> inner = Entries("/docs/inner");
  // A folder without entries still lists its parent, here one level up and not the root.
  EXPECT_EQ(inner, std::vector<std::string>{Entry('1', "..", "/docs")});
}

TEST_F(GopherFolderTest, SelectorsNeverNameThisMachinesPaths) {
  WriteFile(Root + "/docs/inner/deep.txt", "deep\r\n");
  // The link's target is an absolute path, so a reply that showed the target instead of the link's
  // own name would contain Root.
  ASSERT_EQ(symlink((Root + "/docs/inner/deep.txt").c_str(), (Root + "/docs/deep-link.txt").c_str()), 0);
  std::string everything;
  // Gathers menus and attribute replies alike, so one search covers both forms.
  for (const char* request : {"", "/docs", "/docs/inner", "/docs\t$", "/docs/inner/deep.txt\t!"})
    everything += Ask(request);
  EXPECT_EQ(everything.find(Root), std::string::npos) << everything;
  EXPECT_NE(everything.find(Entry('0', "deep-link.txt", "/docs/deep-link.txt")), std::string::npos)
      << "a link is listed by its own path";
  // What a menu lists is what its selector fetches.
  EXPECT_EQ(Ask("/docs/inner/deep.txt"), "deep\r\n.\r\n");
  EXPECT_EQ(Ask("/docs/deep-link.txt"), "deep\r\n.\r\n");
  EXPECT_EQ(Ask(Root + "/docs/inner/deep.txt"), ".\r\n") << "the root's path on this machine is no selector";
}

// A line starts at the beginning of the file and after every LF, with or without a CR before it.
// "..two" gains one dot, not two, and an unfinished last line gets a CRLF so that the closing "."
// stands alone.
TEST_F(GopherFolderTest, TextFilesAreDotTerminatedWithEveryLeadingDotDoubled) {
  WriteFile(Root + "/dots.txt", ".\r\nfirst\r\n.\r\n.\r\n..two\r\n.x\nlf\n.\nlast");
  EXPECT_EQ(Ask("/dots.txt"), "..\r\nfirst\r\n..\r\n..\r\n...two\r\n..x\nlf\n..\nlast\r\n.\r\n");
  // A dot line cut by the boundary of a 4096-byte block.
  const std::string head(4095, 'a');
  WriteFile(Root + "/cut.TXT", head + "\n.\r\nend\r\n");
  EXPECT_EQ(Ask("/cut.TXT"), head + "\n..\r\nend\r\n.\r\n");
  WriteFile(Root + "/empty.txt", "");
  // No CRLF is put before the "." here, as there is no unfinished line to end.
  EXPECT_EQ(Ask("/empty.txt"), ".\r\n");
}

TEST_F(GopherFolderTest, BinaryFilesAreSentAsTheyAre) {
  // Two full blocks of 4096 bytes. Since 7 is odd, i * 7 runs through all 256 byte values, dots
  // and line ends included.
  std::string exact(8192, '\0');
  for (size_t i = 0; i < exact.size(); ++i) exact[i] = static_cast<char>(i * 7);
  WriteFile(Root + "/exact.bin", exact);
  EXPECT_EQ(Ask("/exact.bin"), exact);
  // 5005 bytes do not fill a whole number of blocks, and the tail looks like the end of a text
  // reply; it must arrive unchanged, with nothing added.
  const std::string odd = exact.substr(0, 5000) + "\r\n.\r\n";
  WriteFile(Root + "/odd", odd);
  EXPECT_EQ(Ask("/odd"), odd);
}

TEST_F(GopherFolderTest, TheRequestedNameDecidesTypeAndTransferOfALink) {
  const std::string text = ".dot\r\nline\r\n";
  WriteFile(Root + "/docs/notes.txt", text);
  WriteFile(Root + "/docs/data.bin", ".raw\r\n");
  // Relative targets are resolved from the link's own folder. Each link carries the extension of
  // the other transfer kind, so following the target's name would give the wrong type both times.
  ASSERT_EQ(symlink("notes.txt", (Root + "/docs/alias.bin").c_str()), 0);
  ASSERT_EQ(symlink("data.bin", (Root + "/docs/alias.txt").c_str()), 0);
  const std::vector<std::string> entries = Entries("/docs");
  for (const std::string& entry :
       {Entry('9', "alias.bin", "/docs/alias.bin"), Entry('0', "alias.txt", "/docs/alias.txt")})
    EXPECT_NE(std::find(entries.begin(), entries.end(), entry), entries.end()) << entry;
  // Listed as binary, sent as binary: the bytes as they are, no "." line.
  EXPECT_EQ(Ask("/docs/alias.bin"), text);
  EXPECT_EQ(Ask("/docs/alias.bin\t+"), "+-2\r\n" + text);
  // Listed as text, sent as text.
  EXPECT_EQ(Ask("/docs/alias.txt"), "..raw\r\n.\r\n");
  EXPECT_EQ(Ask("/docs/alias.bin\t!+INFO"),
            "+-1\r\n+INFO: " + Entry('9', "alias.bin", "/docs/alias.bin") + "\t+\r\n.\r\n");
}

// Whatever the reason for a refusal, the client gets the same lone "." line, so a reply does not
// tell a missing file from one outside the folder.
TEST_F(GopherFolderTest, WhatIsNotPublishedDoesNotExist) {
  test::TTempDir outside;
  WriteFile(outside / "secret.txt", "secret\r\n");
  ASSERT_EQ(symlink((outside / "secret.txt").c_str(), (Root + "/leak.txt").c_str()), 0);
  ASSERT_EQ(symlink(outside.Path().c_str(), (Root + "/docs/away").c_str()), 0);
  ASSERT_EQ(symlink((Root + "/About.txt").c_str(), (Root + "/docs/about-link.txt").c_str()), 0);
  // Mixes missing names, absolute paths, climbing with "..", links that lead out, and a file used
  // as if it were a folder. The last one has an explicit length of 17 to keep its NUL byte: 6
  // characters before it and 10 after.
  for (const std::string& request :
       {std::string("/nothing/here"), std::string("/missing.txt"), outside / "secret.txt",
        "/../" + ExtractFileName(outside.Path()) + "/secret.txt", std::string("/leak.txt"), std::string("/docs/away"),
        std::string("/docs/away/secret.txt"), std::string("../") + ExtractFileName(outside.Path()), std::string("/etc"),
        std::string("/.."), std::string("/docs/../.."), std::string("/About.txt/"), std::string("/About.txt/.."),
        std::string("/docs/\0/About.txt", 17)}) {
    SCOPED_TRACE(request);
    EXPECT_EQ(Ask(request), ".\r\n");
  }
  // A link that stays inside is served; links that lead out are not listed.
  EXPECT_EQ(Ask("/docs/about-link.txt"), "About\r\n.\r\n");
  // ".." is allowed as long as the path stays inside: two steps up from /docs/inner reach the
  // root, where About.txt is found.
  EXPECT_EQ(Ask("/docs/inner/../../About.txt"), "About\r\n.\r\n");
  // This list is written by hand in byte order: '0' before '1', and then '.' before 'i'. The link
  // "away" is missing because it leads out.
  EXPECT_EQ(Entries("/docs"), (std::vector<std::string>{Entry('0', "about-link.txt", "/docs/about-link.txt"),
                                                        Entry('1', "..", "/"), Entry('1', "inner", "/docs/inner")}));
  const std::vector<std::string> top = Entries("");
  EXPECT_TRUE(std::none_of(top.begin(), top.end(), [](const std::string& e) { return e.find("leak") != e.npos; }));
}

TEST_F(GopherFolderTest, TheInformationSelector) {
  // Two lines are expected from SplitLines, the text and the "."; the line break counted inside
  // the first is therefore an LF without a CR.
  const std::vector<std::string> lines = SplitLines(Ask("Vorn Gopher Server"));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(std::count(lines[0].begin(), lines[0].end(), '\n'), 1) << "two sentences on two lines";
  EXPECT_NE(lines[0].find("1.0"), std::string::npos);
  EXPECT_EQ(lines[1], ".");
}

// The reply header tells the client where the item ends: +-1 at the "." line, +-2 when the
// connection closes, and --1 marks an error.
TEST_F(GopherFolderTest, GopherPlusData) {
  const std::string notAvailable = "--1\r\n1 Item is not available.\r\n.\r\n";
  EXPECT_EQ(Ask("/About.txt\t"), "--1\r\nError: No Plus extra data\r\n\r\n.\r\n");
  // Data without a command counts as a plain request behind a +-2 header, so the text still
  // carries its "." line.
  EXPECT_EQ(Ask("/About.txt\t\tanything"), "+-2\r\nAbout\r\n.\r\n");
  EXPECT_EQ(Ask("/About.txt\t?"), "") << "unknown commands get no reply";
  // Data: the header says how the item ends.
  EXPECT_EQ(Ask("/About.txt\t+"), "+-1\r\nAbout\r\n.\r\n");
  EXPECT_EQ(Ask("/About.txt\t+text/plain"), "+-1\r\nAbout\r\n.\r\n");
  WriteFile(Root + "/docs/data.bin", std::string("\0.\r\n", 4));
  EXPECT_EQ(Ask("/docs/data.bin\t+"), "+-2\r\n" + std::string("\0.\r\n", 4));
  // rfind with position 0 tests for a prefix, so only the start of the menu is compared.
  EXPECT_EQ(Ask("docs\t+").rfind("+-1\r\niVorn Gopher Server\t", 0), 0u);
  EXPECT_EQ(Ask("/missing\t+"), notAvailable);
}

TEST_F(GopherFolderTest, GopherPlusAttributes) {
  const std::string reply = Ask("/About.txt\t!");
  ASSERT_EQ(reply.rfind("+-1\r\n", 0), 0u) << reply;
  ASSERT_TRUE(reply.ends_with("\r\n.\r\n")) << reply;
  // What the Gopher client makes of the blocks.
  TVrGopherMenuItem item;
  // Strips the 5 bytes of "+-1\r\n" in front and the 3 bytes of ".\r\n" at the end; what remains
  // is the attribute blocks.
  item.GopherBlock().SetText(reply.substr(5, reply.size() - 5 - 3));
  EXPECT_EQ(item.GopherBlock().Get(0), "+INFO: " + Entry('0', "About.txt", "/About.txt") + "\t+");
  // Views and the administrator's address are read after this call, which fills them from the
  // block text.
  item.ParseGopherBlock();
  ASSERT_EQ(item.Views().Count(), 1);
  EXPECT_EQ(item.Views().Get(0), "text/plain: <1k>");
  EXPECT_EQ(item.Admin().Address(), "gopher-admin@localhost");
  EXPECT_NE(item.GopherBlock().GetHeader(" Mod-Date").find('<'), std::string::npos);

  // Only the blocks named, in the order named.
  EXPECT_EQ(Ask("/About.txt\t!+VIEWS++nothing"), "+-1\r\n+VIEWS:\r\n text/plain: <1k>\r\n.\r\n");
  // Names match whatever their case, and the reply follows the order asked for.
  EXPECT_EQ(Ask("/About.txt\t!+views+INFO"),
            "+-1\r\n+VIEWS:\r\n text/plain: <1k>\r\n+INFO: " + Entry('0', "About.txt", "/About.txt") + "\t+\r\n.\r\n");
  // Sizes are rounded up to whole kilobytes: the 7 bytes of About.txt show as 1k, these 1500 as
  // 2k.
  WriteFile(Root + "/docs/data.bin", std::string(1500, 'b'));
  EXPECT_EQ(Ask("/docs/data.bin\t!+VIEWS"), "+-1\r\n+VIEWS:\r\n application/x-test: <2k>\r\n.\r\n");
  // A folder's attributes are those of every entry of its menu, in the folder's order.
  const std::string up = "+INFO: " + Entry('1', "..", "/") + "\t+\r\n";
  const std::string inner = "+INFO: " + Entry('1', "inner", "/docs/inner") + "\t+\r\n";
  const std::string data = "+INFO: " + Entry('9', "data.bin", "/docs/data.bin") + "\t+\r\n";
  const std::string folder = Ask("docs\t$+INFO");
  std::vector<std::string> blocks = SplitLines(folder);
  std::sort(blocks.begin(), blocks.end());
  EXPECT_EQ(blocks, (std::vector<std::string>{"+-1", "+INFO: " + Entry('1', "..", "/") + "\t+",
                                              "+INFO: " + Entry('1', "inner", "/docs/inner") + "\t+",
                                              "+INFO: " + Entry('9', "data.bin", "/docs/data.bin") + "\t+", "."}))
      << folder;
  // SplitLines gives the same lines with or without the final CRLF, so the total length is checked
  // too: 5 bytes of header, the three blocks and 3 bytes of ending.
  EXPECT_EQ(folder.size(), 5 + up.size() + inner.size() + data.size() + 3);
  const std::string notAvailable = "--1\r\n1 Item is not available.\r\n.\r\n";
  EXPECT_EQ(Ask("/About.txt\t$"), notAvailable) << "a file has no entries";
  EXPECT_EQ(Ask("/etc\t!"), notAvailable);
}

TEST_F(GopherFolderTest, TheGopherClientInGopherPlusForm) {
  std::string bytes(5000, '\0');
  // 31 is odd, so every byte value occurs, among them any a text transfer would alter.
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 31);
  WriteFile(Root + "/docs/data.bin", bytes);
  WriteFile(Root + "/dots.txt", ".\r\n..two\r\n");
  TVrGopher gopher(nullptr);
  gopher.SetHost("127.0.0.1");
  gopher.SetPort(Port);
  const std::unique_ptr<TVrGopherMenu> menu = gopher.GetMenu("/docs", true, "application/gopher-menu");
  // The two fixed lines count as items: with "..", "data.bin" and "inner" that makes 5.
  ASSERT_EQ(menu->Count(), 5);
  TMemoryStream text;
  gopher.GetTextFile("/dots.txt", text, true, "text/plain: <1k>");
  // The doubled dots are undone by the client, so the text equals the file on disk.
  EXPECT_EQ(text.DataString(), ".\r\n..two\r\n");
  TMemoryStream binary;
  gopher.GetTextFile("/docs/data.bin", binary, true, "application/octet-stream");
  EXPECT_EQ(binary.DataString(), bytes);
  // EXPECT_THROW would check only the type; the code and the message are needed as well. They come
  // from the error line "1 Item is not available.", split at its space.
  try {
    gopher.GetMenu("/missing", true, "");
    ADD_FAILURE() << "no error raised";
  } catch (const EVrProtocolReplyError& e) {
    EXPECT_EQ(e.ReplyErrorCode(), 1);
    EXPECT_EQ(e.Message(), "Item is not available.");
  }
}

TEST(GopherFolderFiles, ItemTypesAndDotStuffing) {
  // Only the last part of a path counts: "dir.txt/b" has no extension and is typed 9.
  const std::pair<const char*, char> types[] = {{"a.txt", '0'},  {"A.TXT", '0'}, {"a.uue", '6'}, {"a.gif", 'g'},
                                                {"a.png", ':'},  {"a.tif", ':'}, {"a.wav", '<'}, {"a.au", '<'},
                                                {"a.mpeg", ';'}, {"a.qt", ';'},  {"a.htm", 'h'}, {"a.p", ':'},
                                                {"a", '9'},      {"a.", '9'},    {"a.zip", '9'}, {"dir.txt/b", '9'}};
  for (const auto& [name, type] : types) {
    SCOPED_TRACE(name);
    EXPECT_EQ(TVrGopherFolder::ItemTypeOfFile(name), type);
  }
  // The flag is passed in and updated by each call. ".a\r\n" leaves it true; "x.\r" leaves it
  // false, as a CR alone ends no line; the LF opening "\n." then starts a line, so that dot is
  // doubled.
  bool atLineStart = true;
  EXPECT_EQ(TVrGopherFolder::DotStuffBlock(".a\r\n", atLineStart), "..a\r\n");
  EXPECT_TRUE(atLineStart);
  EXPECT_EQ(TVrGopherFolder::DotStuffBlock("x.\r", atLineStart), "x.\r");
  EXPECT_FALSE(atLineStart);
  EXPECT_EQ(TVrGopherFolder::DotStuffBlock("\n.", atLineStart), "\n..");
  EXPECT_FALSE(atLineStart);
}

TEST(GopherFolderRoot, ARootThatIsNoFolderIsRefused) {
  test::TTempDir dir;
  std::ofstream(dir / "file") << "x";
  TVrGopherServer server(nullptr);
  for (const std::string& root : {dir / "file", dir / "missing", std::string()}) {
    SCOPED_TRACE(root);
    try {
      // The constructor itself refuses the path, so no object exists afterwards and the server
      // needs neither a binding nor a start.
      TVrGopherFolder folder(server, root);
      ADD_FAILURE() << "published";
    } catch (const EVrPublishedFolderError& e) {
      EXPECT_EQ(e.Message(), "The folder to publish, \"" + root + "\", does not exist.");
    }
  }
}

} // namespace
} // namespace vorn
