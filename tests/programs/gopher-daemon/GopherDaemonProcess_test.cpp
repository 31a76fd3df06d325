// gopher-daemon run as a program, headless, asked by curl (a Gopher client no one here
// wrote) and by raw loopback clients.

#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/programs/support/VrProgramTest.h"
#include "tests/support/VrTempDir.h"
#include "tests/support/VrTestPeer.h"
#include "tests/support/VrTestProcess.h"
#include "vornlib/rtl/VrFileUtils.h"

namespace vorn {
namespace {

// Start waits for this prefix and then cuts it off to get the port number.
constexpr const char* kListening = "Listening on port ";

void WriteFile(const std::string& AFileName, const std::string& AContent) {
  // Binary mode, because the tests compare replies with these contents byte for byte.
  std::ofstream(AFileName, std::ios::binary) << AContent;
}

std::string RealPath(const std::string& APath) {
  // Null when the path does not resolve. The result is then empty, which callers can test for, and
  // free accepts the null.
  char* real = realpath(APath.c_str(), nullptr);
  std::string result = real != nullptr ? real : "";
  free(real);
  return result;
}

// One request on a raw connection: all the server sent until it closed.
std::string Ask(int APort, const std::string& ARequest) {
  // ARequest is the bare selector, as the CR LF is added here; an empty one asks for the top menu.
  // The text returned without a connection resembles no reply, so a comparison fails visibly.
  const int fd = test::ConnectLoopback(APort);
  if (fd < 0) return "(no connection)";
  test::WriteAll(fd, ARequest + "\r\n");
  std::string reply = test::ReadUntilClose(fd);
  close(fd);
  return reply;
}

class GopherDaemonProcessTest : public ::testing::Test {
protected:
  // Only prepares the folder. The tests start the program themselves, because they need different
  // arguments, and Port is valid only after that.
  void SetUp() override {
    // The daemon is given the path as created but reports the resolved one, so expectations about
    // its output need the resolved form.
    Root = RealPath(Published.Path());
    ForceDirectories(Root + "/docs");
    WriteFile(Root + "/About.txt", "About this folder\r\nSecond line\r\n");
    // 12305 bytes, so the file is not a whole number of 4096-byte pieces and ends in a short one.
    std::string binary(3 * 4096 + 17, '\0');
    // Gives bytes of all values, zero included. The shifted term keeps the pattern from repeating
    // every 256 bytes: byte 0 is 0, byte 256 is 32.
    for (size_t i = 0; i < binary.size(); ++i) binary[i] = static_cast<char>((i * 131) ^ (i >> 3));
    Binary = binary;
    WriteFile(Root + "/docs/data.bin", Binary);
  }
  // Starts the program on a free port; false when it did not say where it listens.
  bool Start(std::vector<std::string> AArgs) {
    // Put in front, so the caller's own options follow them.
    AArgs.insert(AArgs.begin(), {"--headless", "--port", "0"});
    Daemon = std::make_unique<test::TProgramProcess>(VORN_PROGRAM_FILE, AArgs);
    // Reports the daemon's error output here, since the caller sees only false.
    if (!Daemon->WaitForLine(kListening)) {
      ADD_FAILURE() << "gopher-daemon did not start: " << Daemon->Errors();
      return false;
    }
    for (const std::string& line : Daemon->Lines())
      if (line.rfind(kListening, 0) == 0) Port = std::stoi(line.substr(std::string(kListening).size()));
    // Port keeps its initial 0 if no line held a number, and that counts as not started.
    return Port > 0;
  }
  // The host given here is the one Entry writes into its expected lines; the two have to agree.
  bool StartOverRoot() { return Start({"--root", Published.Path(), "--host", "127.0.0.1"}); }
  // The selectors name paths below the root, never the root's place on this machine.
  void ExpectNoMachinePath(const std::string& AReply) { EXPECT_EQ(AReply.find(Root), std::string::npos) << AReply; }
  std::string Curl(const std::string& APath, const std::string& AHost = "127.0.0.1") {
    // Starts at a value other than 0, so success has to be reported by the run itself. The limit
    // of 10 seconds makes a hanging server a failure and not a stuck test. An IPv6 host is passed
    // in brackets, as URLs require.
    int exitCode = -1;
    std::string output = test::RunForOutput(
        {"curl", "-s", "--max-time", "10", "gopher://" + AHost + ":" + std::to_string(Port) + APath}, &exitCode);
    EXPECT_EQ(exitCode, 0) << "curl " << APath;
    return output;
  }
  std::string Entry(char AType, const std::string& AName, const std::string& ASelector) {
    // Builds a menu line as the daemon sends it: type and name run together, then selector, host
    // and port behind tabs. With port 7070, type 1, name docs and selector /docs it starts with
    // "1docs" and ends with 7070 and CR LF.
    return std::string(1, AType) + AName + "\t" + ASelector + "\t127.0.0.1\t" + std::to_string(Port) + "\r\n";
  }

  // Declared before Daemon and therefore destroyed after it, so the folder outlives the program
  // that serves it.
  test::TTempDir Published;
  std::string Root;
  std::string Binary;
  std::unique_ptr<test::TProgramProcess> Daemon;
  int Port = 0;
};

TEST_F(GopherDaemonProcessTest, CurlFetchesMenusTextAndBinaryFiles) {
  ASSERT_FALSE(test::FindProgram("curl").empty()) << "curl is installed by scripts/install-deps.sh";
  ASSERT_TRUE(StartOverRoot());
  // These two lines head each menu. The second is written out because its port is 23, while Entry
  // always puts in the daemon's.
  const std::string fixed = Entry('i', "Vorn Gopher Server", "Vorn Gopher Server") +
                            "8Telnet : Example\tAnonymous\t127.0.0.1\t23\r\n";
  const std::string top = Curl("/");
  EXPECT_EQ(top.rfind(fixed, 0), 0u) << top;
  ExpectNoMachinePath(top);
  EXPECT_NE(top.find(Entry('0', "About.txt", "/About.txt")), std::string::npos) << top;
  EXPECT_NE(top.find(Entry('1', "docs", "/docs")), std::string::npos) << top;
  // The sum leaves room for nothing else: the fixed lines, the two entries and 3 bytes for the
  // closing dot with CR LF.
  EXPECT_EQ(top.size(),
            fixed.size() + Entry('0', "About.txt", "/About.txt").size() + Entry('1', "docs", "/docs").size() + 3);
  // The entries come in the order the folder gives them.
  const std::string docs = Curl("/1/docs");
  const std::string parent = Entry('1', "..", "/"), data = Entry('9', "data.bin", "/docs/data.bin");
  EXPECT_TRUE(docs == fixed + parent + data + ".\r\n" || docs == fixed + data + parent + ".\r\n") << docs;
  // curl hands the text over with its terminating line.
  EXPECT_EQ(Curl("/0/About.txt"), "About this folder\r\nSecond line\r\n.\r\n");
  // Equal to the file to the last byte, so a binary gets no closing dot; the end of the connection
  // marks its end.
  EXPECT_EQ(Curl("/9/docs/data.bin"), Binary);
  EXPECT_TRUE(Daemon->WaitForLine("Request: /docs/data.bin"));
}

TEST_F(GopherDaemonProcessTest, ServesIPv6ClientsAsWellAsIPv4Ones) {
  ASSERT_FALSE(test::FindProgram("curl").empty()) << "curl is installed by scripts/install-deps.sh";
  ASSERT_TRUE(StartOverRoot());
  // The same process and port answer both families, with identical replies.
  EXPECT_EQ(Curl("/0/About.txt", "[::1]"), "About this folder\r\nSecond line\r\n.\r\n");
  EXPECT_EQ(Curl("/0/About.txt"), "About this folder\r\nSecond line\r\n.\r\n");
}

TEST_F(GopherDaemonProcessTest, LogsEveryRequestOnStandardOutput) {
  ASSERT_TRUE(StartOverRoot());
  EXPECT_TRUE(Daemon->WaitForLine("Publishing " + Root));
  Ask(Port, "");
  EXPECT_TRUE(Daemon->WaitForLine("Request: "));
  Ask(Port, "/nowhere");
  EXPECT_TRUE(Daemon->WaitForLine("Request: /nowhere"));
  // A tab is logged as it came, unlike the control characters below.
  Ask(Port, "/About.txt\t");
  EXPECT_TRUE(Daemon->WaitForLine("Request: /About.txt\t"));
  // What a peer sends does not reach the terminal as control characters.
  Ask(Port, "/x\x1b]2;owned\x07\b\\\xc2\x9b");
  // Control bytes appear as a backslash, x and two hex digits, and a backslash itself is doubled,
  // so the two cannot be confused. The last two bytes are the UTF-8 form of a control character
  // and are escaped one by one.
  EXPECT_TRUE(Daemon->WaitForLine("Request: /x\\x1b]2;owned\\x07\\x08\\\\\\xc2\\x9b"));
  EXPECT_EQ(Daemon->Terminate(), 0);
}

TEST_F(GopherDaemonProcessTest, ServesManyClientsAtOnce) {
  ASSERT_TRUE(StartOverRoot());
  // Every client connects first and asks later, in reverse order: a server that served one
  // client after the other would wait for the first forever.
  constexpr int kClients = 24;
  std::vector<int> clients;
  for (int i = 0; i < kClients; ++i) {
    clients.push_back(test::ConnectLoopback(Port));
    ASSERT_GE(clients.back(), 0);
  }
  // The client that connected last is answered while 23 earlier ones are still open and silent.
  for (int i = kClients - 1; i >= 0; --i) {
    ASSERT_TRUE(test::WriteAll(clients[i], "/About.txt\r\n"));
    EXPECT_EQ(test::ReadUntilClose(clients[i]), "About this folder\r\nSecond line\r\n.\r\n");
    close(clients[i]);
  }
}

// A flood of requests: headless, every one is logged (none dropped) while the peers never
// wait for the log, and SIGTERM ends the program in order while the flood goes on.
TEST_F(GopherDaemonProcessTest, ALogFloodIsWrittenWholeAndSigtermEndsItInOrder) {
  ASSERT_TRUE(StartOverRoot());
  constexpr int kThreads = 4, kEach = 250;
  const std::string selector = "/" + std::string(99, 'x'); // not published: an empty menu
  // A negative ACount means run until AStop is set. Without AStop each reply must be the empty
  // menu; with it, wrong replies are accepted, because the daemon goes away in the middle.
  auto flood = [&](int ACount, std::atomic<bool>* AStop) {
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
      threads.emplace_back([&] {
        for (int i = 0; (ACount < 0 || i < ACount) && !(AStop != nullptr && AStop->load()); ++i)
          if (Ask(Port, selector) != ".\r\n" && AStop == nullptr) ADD_FAILURE() << "request " << i;
      });
    for (std::thread& t : threads) t.join();
  };
  flood(kEach, nullptr);
  // All 4 * 250 = 1000 requests have been answered by now, but the log may lag behind, so the test
  // waits for the full count.
  ASSERT_TRUE(Daemon->WaitForLines("Request: " + selector, kThreads * kEach)) << Daemon->Lines().size();

  std::atomic<bool> stop{false};
  std::thread more([&] { flood(-1, &stop); });
  // 100 lines beyond the first 1000 prove that the second flood is under way before the signal is
  // sent.
  ASSERT_TRUE(Daemon->WaitForLines("Request: " + selector, kThreads * kEach + 100));
  kill(Daemon->Pid(), SIGTERM);
  const int exitCode = Daemon->WaitExit();
  // Set only after the daemon has exited, so the requests keep coming throughout its shutdown.
  stop = true;
  more.join();
  EXPECT_EQ(exitCode, 0) << Daemon->Errors();
}

TEST_F(GopherDaemonProcessTest, PublishesTheBundledSampleFolderByDefault) {
  ASSERT_TRUE(Start({"--host", "127.0.0.1"}));
  // Without --root the program publishes the folder gopher-root that lies beside it.
  const std::string bundled = RealPath(ExtractFilePath(VORN_PROGRAM_FILE) + "gopher-root");
  ASSERT_FALSE(bundled.empty());
  const std::string top = Ask(Port, "");
  EXPECT_NE(top.find(Entry('0', "About.txt", "/About.txt")), std::string::npos) << top;
  EXPECT_NE(top.find(Entry('1', "Documents", "/Documents")), std::string::npos) << top;
  // The absolute path of an existing file outside the published folder yields only the closing
  // dot, the same as an unknown selector.
  EXPECT_EQ(Ask(Port, Root + "/About.txt"), ".\r\n") << "another folder is not published";
}

TEST_F(GopherDaemonProcessTest, OptionsTakeTheirValueAfterAnEqualsSignToo) {
  ASSERT_TRUE(Start({"--root=" + Published.Path(), "--host=127.0.0.1"}));
  EXPECT_TRUE(Daemon->WaitForLine("Publishing " + Root));
  EXPECT_EQ(Ask(Port, "/About.txt"), "About this folder\r\nSecond line\r\n.\r\n");
  EXPECT_NE(Ask(Port, "").find(Entry('1', "docs", "/docs")), std::string::npos);
}

TEST_F(GopherDaemonProcessTest, BadCommandLines) {
  test::TProgramProcess unknown(VORN_PROGRAM_FILE, {"--headless", "--bogus"});
  // Exit code 2 stands for a command line that cannot be used, 1 (below) for a well-formed one
  // whose folder does not exist.
  EXPECT_EQ(unknown.WaitExit(), 2);
  // An option at the end without its value, and an argument that belongs to no option.
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{"--headless", "--root"}, {"--headless", "--port", "0", "left-over"}}) {
    test::TProgramProcess bad(VORN_PROGRAM_FILE, args);
    EXPECT_EQ(bad.WaitExit(), 2) << args.back();
  }
  test::TProgramProcess missing(VORN_PROGRAM_FILE, {"--headless", "--port", "0", "--root", Published / "missing"});
  EXPECT_EQ(missing.WaitExit(), 1);
  EXPECT_NE(missing.Errors().find("does not exist"), std::string::npos) << missing.Errors();
}

} // namespace
} // namespace vorn
