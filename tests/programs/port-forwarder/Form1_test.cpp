#include "programs/port-forwarder/Form1.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <poll.h>
#include <random>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

#include "programs/common/VrApplication.h"
#include "tests/programs/support/VrProgramTest.h"
#include "tests/support/VrTempDir.h"
#include "tests/support/VrTestNginx.h"
#include "tests/support/VrTestPeer.h"
#include "tests/support/VrTestProcess.h"

namespace vorn {
namespace {

class PortForwarderTest : public test::TVrFormTest {
protected:
  void SetUp() override {
    test::TVrFormTest::SetUp();
    FSavedLine = Application()->CommandLine();
    TVrCommandLine line = FSavedLine;
    line.Port = 0;
    // Must come before a test creates the form, which is already listening when VrCreateForm
    // returns.
    Application()->SetCommandLine(line);
  }
  void TearDown() override {
    // As a member the form would otherwise live until the fixture's destructor, past the restored
    // command line and the base class's TearDown.
    Form.reset();
    Application()->SetCommandLine(FSavedLine);
    test::TVrFormTest::TearDown();
  }
  TVrFormPtr<TForm1> Form;

private:
  TVrCommandLine FSavedLine;
};

TEST_F(PortForwarderTest, ListensOnLoopbackOnlyAndNamesTheMappedHost) {
  Form = VrCreateForm<TForm1>();
  EXPECT_TRUE(Form->VrMappedPortTCP1->Active()); // before any of the form's events
  EXPECT_GT(Form->ListeningPort(), 0);
  EXPECT_EQ(Form->Caption(), "Proxy Demo");
  EXPECT_EQ(Form->size(), QSize(354, 264));
  ASSERT_EQ(Form->VrMappedPortTCP1->Bindings().Count(), 1);
  EXPECT_EQ(Form->VrMappedPortTCP1->Bindings().Items(0)->IP(), "127.0.0.1");
  EXPECT_EQ(Form->VrMappedPortTCP1->MappedHost(), "example.com");
  EXPECT_EQ(Form->VrMappedPortTCP1->MappedPort(), 80);
  const std::string memo = VrFromQ(Form->Memo1->toPlainText());
  EXPECT_NE(memo.find("mapped port component"), std::string::npos) << memo;
  EXPECT_NE(memo.find("http://127.0.0.1:"), std::string::npos) << memo;
  EXPECT_NE(memo.find("example.com on port 80 (the web port)"), std::string::npos) << memo;
}

TEST_F(PortForwarderTest, ABoundIPv6AddressIsListenedOnAndShownInBrackets) {
  TPortForwarderSettings settings;
  settings.BindIP = "::1";
  Form = VrCreateForm<TForm1>(settings);
  ASSERT_GT(Form->ListeningPort(), 0);
  const std::string memo = VrFromQ(Form->Memo1->toPlainText());
  EXPECT_NE(memo.find("open http://[::1]:"), std::string::npos) << memo;
  const int v6 = test::ConnectLoopback6(Form->ListeningPort());
  EXPECT_GE(v6, 0);
  if (v6 >= 0) ::close(v6);
  // ::1 alone: IPv4's loopback is not listened on.
  EXPECT_LT(test::ConnectLoopback(Form->ListeningPort()), 0);
}

TEST_F(PortForwarderTest, ARelayIdleForTenMinutesOrTheTimeGivenEnds) {
  Form = VrCreateForm<TForm1>();
  EXPECT_EQ(Form->VrMappedPortTCP1->IdleTimeOut(), 600000);
  Form.reset();
  TPortForwarderSettings settings;
  settings.IdleTimeOutSeconds = 3;
  Form = VrCreateForm<TForm1>(settings);
  EXPECT_EQ(Form->VrMappedPortTCP1->IdleTimeOut(), 3000);
}

TEST(PortForwarderIdleTest, IdleTimeOutEndsASilentRelayAndABadOneIsAUsageError) {
  test::TTestListener mapped; // its backlog takes the relay's connection; nothing is ever sent
  test::TProgramProcess forwarder(VORN_PROGRAM_FILE,
                                  {"--headless", "--port", "0", "--mapped-host", "127.0.0.1", "--mapped-port",
                                   std::to_string(mapped.Port()), "--idle-timeout", "1"});
  const int port = forwarder.WaitForListeningPort();
  ASSERT_GT(port, 0) << forwarder.Errors();
  const int fd = test::ConnectLoopback(port);
  ASSERT_GE(fd, 0);
  // The relay ends by itself: the end of the stream comes without this side closing.
  pollfd p{fd, POLLIN, 0};
  ASSERT_EQ(poll(&p, 1, test::kPeerTimeoutMs), 1);
  char c;
  EXPECT_EQ(recv(fd, &c, 1, 0), 0);
  close(fd);
  EXPECT_EQ(forwarder.Terminate(), 0) << forwarder.Errors();

  test::TProgramProcess bad(VORN_PROGRAM_FILE, {"--headless", "--port", "0", "--idle-timeout", "soon"});
  EXPECT_EQ(bad.WaitExit(), 2);
  EXPECT_NE(bad.Errors().find("--idle-timeout SECONDS"), std::string::npos) << bad.Errors();
}

// --- the program itself, headless, between nginx and curl or nc ---

class PortForwarderProgramTest : public ::testing::Test {
protected:
  void SetUp() override {
    // A fatal failure here skips the test body but not TearDown, which is why TearDown checks
    // FForwarder for null.
    ASSERT_TRUE(FNginx.Ready()) << FNginx.Failure();
    for (const char* tool : {"curl", "nc"}) ASSERT_FALSE(test::FindProgram(tool).empty()) << tool;
    FNginx.Publish("index.html", "<html><body>Hello through the relay</body></html>\n");
    FForwarder = std::make_unique<test::TProgramProcess>(
        VORN_PROGRAM_FILE, std::vector<std::string>{"--headless", "--port", "0", "--mapped-host", "127.0.0.1",
                                                    "--mapped-port", std::to_string(FNginx.Port())});
    FPort = FForwarder->WaitForListeningPort();
    ASSERT_GT(FPort, 0) << FForwarder->Errors();
  }
  void TearDown() override {
    if (FForwarder) {
      // Each test thus also checks that the forwarder ends with exit code 0 after relaying.
      EXPECT_EQ(FForwarder->Terminate(), 0) << FForwarder->Errors();
    }
  }
  std::string Url(const std::string& APath) const { return "http://127.0.0.1:" + std::to_string(FPort) + APath; }

  // Declared before FForwarder, so destroyed after it: the relay goes before the server behind it.
  test::TTestNginx FNginx;
  std::unique_ptr<test::TProgramProcess> FForwarder;
  int FPort = 0;
};

TEST_F(PortForwarderProgramTest, CurlAndAHalfClosingNcGetNginxsFullAnswers) {
  const std::string page = "<html><body>Hello through the relay</body></html>\n";
  // Two requests on one persistent connection, and one of a client that closes.
  EXPECT_EQ(test::RunForOutput({"curl", "-s", "--http1.1", Url("/index.html"), Url("/index.html")}), page + page);
  EXPECT_EQ(test::RunForOutput({"curl", "-s", "-H", "Connection: close", Url("/index.html")}), page);
  int exitCode = -1;
  // Without -f curl exits with 0 for an HTTP error status too, so the exit code tells that the
  // exchange completed.
  test::RunForOutput({"curl", "-s", "-o", "/dev/null", "-w", "%{http_code}", Url("/missing")}, &exitCode);
  EXPECT_EQ(exitCode, 0);
  // nc ends its sending side right after the request; the answer still comes whole.
  const std::string viaNc = test::RunForOutput(
      {"sh", "-c", "printf 'GET /index.html HTTP/1.0\\r\\n\\r\\n' | nc -N -w 10 127.0.0.1 " + std::to_string(FPort)});
  EXPECT_EQ(viaNc.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << viaNc;
  EXPECT_GE(viaNc.size(), page.size());
  // The headers come first and vary, so the page is compared with the tail of the answer.
  EXPECT_EQ(viaNc.substr(viaNc.size() - page.size()), page) << viaNc;
}

TEST_F(PortForwarderProgramTest, ALargeFileArrivesByteExact) {
  // Large enough to pass through the relay's buffers many times over, small enough to stay
  // quick in the sanitizer builds.
  std::string content(24 << 20, '\0');
  // The fixed seed gives the same bytes in every run, so a failure can be repeated.
  std::mt19937 random(24);
  for (char& b : content) b = static_cast<char>(random());
  FNginx.Publish("large.bin", content);
  test::TTempDir dir;
  int exitCode = -1;
  test::RunForOutput({"curl", "-s", "-o", dir / "large.bin", Url("/large.bin")}, &exitCode, 60000);
  EXPECT_EQ(exitCode, 0);
  std::ifstream in(dir / "large.bin", std::ios::binary);
  // The extra parentheses keep this from being parsed as a function declaration.
  const std::string got((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(got.size(), content.size());
  // EXPECT_TRUE rather than EXPECT_EQ, so a mismatch does not print 24 MiB twice.
  EXPECT_TRUE(got == content);
}

} // namespace
} // namespace vorn
