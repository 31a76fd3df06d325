#include "programs/echo-daemon/Form1.h"

#include <QtTest/QTest>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <future>
#include <memory>
#include <poll.h>
#include <signal.h>
#include <string>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

#include "programs/common/VrApplication.h"
#include "tests/programs/support/VrProgramTest.h"
#include "tests/support/VrTestPeer.h"
#include "tests/support/VrTestProcess.h"

namespace vorn {
namespace {

using test::ProcessUntil;

const char* const kServing = "[ Serving client ]";
const char* const kWaiting = "[ idle - waiting next client ]";

// A raw client socket, closed with the object.
class TClient {
public:
  explicit TClient(int APort) : FFd(test::ConnectLoopback(APort)) {}
  ~TClient() { Close(); }
  TClient(const TClient&) = delete;
  TClient& operator=(const TClient&) = delete;
  bool Connected() const { return FFd >= 0; }
  void Close() {
    if (FFd >= 0) close(FFd);
    FFd = -1;
  }
  bool Send(const std::string& AData) { return test::WriteAll(FFd, AData); }
  // Collects what arrives until ACount bytes came, while the window's events go on.
  std::string Receive(size_t ACount) {
    std::string got;
    ProcessUntil([&] {
      char buffer[4096];
      ssize_t n;
      while (got.size() < ACount && (n = recv(FFd, buffer, sizeof buffer, MSG_DONTWAIT)) > 0)
        got.append(buffer, static_cast<size_t>(n));
      return got.size() >= ACount;
    });
    return got;
  }
  bool Echoes(const std::string& AData) { return Send(AData) && Receive(AData.size()) == AData; }
  // The server has closed this connection: after what it still sent, the end of the stream
  // (or a reset, when it left unread bytes behind) comes, without this side closing. The
  // wait is bounded; the form still exists meanwhile, so it is no later close that is seen.
  bool ClosedByServer() {
    char buffer[4096];
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(test::kQtWaitMs);
    while (true) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                              std::chrono::steady_clock::now());
      pollfd p{FFd, POLLIN, 0};
      if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) != 1) return false;
      ssize_t n = recv(FFd, buffer, sizeof buffer, MSG_DONTWAIT);
      if (n <= 0) return n == 0 || errno == ECONNRESET;
    }
  }

private:
  int FFd;
};

class EchoDaemonTest : public test::TVrFormTest {
protected:
  void SetUp() override {
    test::TVrFormTest::SetUp();
    FSavedLine = Application()->CommandLine();
  }
  void TearDown() override {
    Form.reset();
    Application()->SetCommandLine(FSavedLine);
    test::TVrFormTest::TearDown();
  }
  // The form as the program makes it, listening on APort (0: a port the system picks).
  void Create(int APort = 0) {
    TVrCommandLine line = FSavedLine;
    line.Port = APort;
    Application()->SetCommandLine(line);
    Form = VrCreateForm<TForm1>();
    // Every caption the status label is given, in order.
    auto mirrored = std::move(Form->lblStatus->OnCaptionChange);
    Form->lblStatus->OnCaptionChange = [this, mirrored](const std::string& ACaption) {
      if (mirrored) mirrored(ACaption);
      Captions.push_back(ACaption);
    };
  }
  bool CaptionsReach(size_t ACount) {
    return ProcessUntil([&] { return Captions.size() >= ACount; });
  }

  TVrFormPtr<TForm1> Form;
  std::vector<std::string> Captions;

private:
  TVrCommandLine FSavedLine;
};

TEST_F(EchoDaemonTest, ListensOnceTheFormExistsAndEchoesEveryByte) {
  Create();
  EXPECT_TRUE(Form->VrECHOServer1->Active()); // before any of the form's events
  ASSERT_NE(Form->ListeningPort(), 0);
  EXPECT_EQ(Form->VrECHOServer1->Bindings().Count(), 1);
  EXPECT_EQ(Form->Caption(), "Echo Server Demo");
  EXPECT_EQ(Form->size(), QSize(309, 133));
  EXPECT_EQ(Form->Label1->text(), "Server Status:");
  EXPECT_EQ(Form->lblStatus->Caption(), "[ idle ]");
  EXPECT_EQ(Form->btnExit->text(), "E&xit");

  int port = Form->ListeningPort();
  Form->show();
  RaiseWindow(Form.get());
  ASSERT_TRUE(ProcessUntil([&] { return Form->isActiveWindow(); }));
  // Activating the form again changes nothing: the server listens already.
  Form->FormActivate();
  EXPECT_EQ(Form->ListeningPort(), port);

  std::string everyByte;
  for (int b = 0; b < 256; ++b) everyByte.push_back(static_cast<char>(b));
  TClient client(port);
  ASSERT_TRUE(client.Connected());
  EXPECT_TRUE(client.Echoes(everyByte));
  EXPECT_TRUE(client.Echoes(std::string(100000, '\0') + "end"));
  EXPECT_EQ(Form->lblStatus->Caption(), kServing);
}

TEST_F(EchoDaemonTest, StatusTellsOfTheLastClientToComeOrGo) {
  Create();
  TClient first(Form->ListeningPort());
  ASSERT_TRUE(first.Echoes("one"));
  ASSERT_TRUE(CaptionsReach(1));
  TClient second(Form->ListeningPort());
  ASSERT_TRUE(second.Echoes("two"));
  ASSERT_TRUE(CaptionsReach(2));
  EXPECT_EQ(Captions, (std::vector<std::string>{kServing, kServing}));

  first.Close();
  ASSERT_TRUE(CaptionsReach(3));
  EXPECT_EQ(Form->lblStatus->Caption(), kWaiting);
  // The other client is still served all the same.
  EXPECT_TRUE(second.Echoes("still here"));
  // The first peer's thread leaves the server's list just after its OnDisconnect.
  EXPECT_TRUE(ProcessUntil([&] { return Form->VrECHOServer1->PeerCount() == 1; }));

  second.Close();
  ASSERT_TRUE(CaptionsReach(4));
  EXPECT_EQ(Captions, (std::vector<std::string>{kServing, kServing, kWaiting, kWaiting}));
}

TEST_F(EchoDaemonTest, ExitClosesTheClientsFirstWhileTheirStatusWaitsForTheWindow) {
  Create();
  TClient served(Form->ListeningPort());
  ASSERT_TRUE(served.Echoes("served"));

  // The next peer thread hands its connect to the window, which shows nothing until Exit is
  // clicked, and does not wait for it: it goes on serving and waits in its read.
  std::promise<int> waitingTid;
  std::future<int> tid = waitingTid.get_future();
  auto connect = Form->VrECHOServer1->OnConnect;
  Form->VrECHOServer1->OnConnect = [&waitingTid, connect](TVrPeerThread* AThread) {
    waitingTid.set_value(test::CurrentTid());
    connect(AThread);
  };
  TClient waiting(Form->ListeningPort());
  ASSERT_TRUE(waiting.Send("unanswered"));
  ASSERT_EQ(tid.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  ASSERT_TRUE(test::WaitInSyscall(tid.get(), {SYS_recvfrom, SYS_poll, SYS_ppoll}));
  EXPECT_EQ(Form->lblStatus->Caption(), kServing); // the first client's, shown while it was served

  QTest::mouseClick(Form->btnExit, Qt::LeftButton);
  // Both connections were closed by the click.
  EXPECT_TRUE(served.ClosedByServer());
  EXPECT_TRUE(waiting.ClosedByServer());
  EXPECT_FALSE(Form->VrECHOServer1->Active());
  EXPECT_EQ(Form->VrECHOServer1->PeerCount(), 0u);
  EXPECT_EQ(Form->lblStatus->Caption(), kWaiting);
  EXPECT_TRUE(Application()->Terminated());
  EXPECT_EQ(Application()->ExitCode(), 0);
}

TEST_F(EchoDaemonTest, APortInUseShowsTheMessageAndEndsWithAFailure) {
  test::TTestListener taken;
  Create(taken.Port());
  EXPECT_FALSE(Form->VrECHOServer1->Active());
  Form->show();
  RaiseWindow(Form.get());
  ASSERT_TRUE(test::TShownMessages::Get().WaitFor(1));
  EXPECT_EQ(TakeMessageTexts(), (std::vector<std::string>{TForm1::kBindFailedText}));
  EXPECT_TRUE(Application()->Terminated());
  EXPECT_EQ(Application()->ExitCode(), 1);
}

TEST_F(EchoDaemonTest, AClientIdleForTenMinutesOrTheTimeGivenIsClosed) {
  Create();
  EXPECT_EQ(Form->VrECHOServer1->IdleTimeOut(), 600000);
  Form.reset();
  TVrCommandLine line = Application()->CommandLine();
  line.Port = 0;
  Application()->SetCommandLine(line);
  Form = VrCreateForm<TForm1>(2);
  EXPECT_EQ(Form->VrECHOServer1->IdleTimeOut(), 2000);
  int seconds = -1;
  EXPECT_TRUE(TForm1::ReadSeconds("0", seconds));
  EXPECT_EQ(seconds, 0);
  for (const char* bad : {"", "-1", "1.5", "soon", "2147484", "99999999"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(TForm1::ReadSeconds(bad, seconds));
  }
}

// --- the program itself, headless, with clients no one here wrote ---

TEST(EchoDaemonProgramTest, HeadlessServesSocatAndNcAndReportsOnStandardOutput) {
  ASSERT_FALSE(test::FindProgram("socat").empty());
  ASSERT_FALSE(test::FindProgram("nc").empty());
  test::TProgramProcess daemon(VORN_PROGRAM_FILE, {"--headless", "--port", "0"});
  int port = daemon.WaitForListeningPort();
  ASSERT_GT(port, 0) << daemon.Errors();

  // Each client sends, closes its sending side and prints what came back until the server
  // closed the connection.
  auto viaSocat = [port](const std::string& AFormat) {
    return test::RunForOutput(
        {"sh", "-c", "printf '" + AFormat + "' | socat -t 5 - TCP:127.0.0.1:" + std::to_string(port)});
  };
  EXPECT_EQ(viaSocat("hello\\r\\nworld"), "hello\r\nworld");
  ASSERT_TRUE(daemon.WaitForLines(kWaiting, 1)) << daemon.Errors();
  EXPECT_EQ(viaSocat("a\\000b\\377c"), std::string("a\0b\377c", 5));
  ASSERT_TRUE(daemon.WaitForLines(kWaiting, 2)) << daemon.Errors();
  EXPECT_EQ(test::RunForOutput({"sh", "-c", "printf 'via nc' | nc -N -w 5 127.0.0.1 " + std::to_string(port)}),
            "via nc");
  ASSERT_TRUE(daemon.WaitForLines(kWaiting, 3)) << daemon.Errors();

  EXPECT_EQ(daemon.Terminate(), 0) << daemon.Errors();
  EXPECT_EQ(daemon.Lines(), (std::vector<std::string>{"Listening on port " + std::to_string(port), "[ idle ]", kServing,
                                                      kWaiting, kServing, kWaiting, kServing, kWaiting}));
}

// SIGTERM and SIGINT end the headless program in order while clients are being served:
// the server is deactivated, closing every client's connection, and the exit code is 0.
TEST(EchoDaemonProgramTest, SignalsEndTheHeadlessProgramClosingItsClients) {
  for (int signal : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(strsignal(signal));
    test::TProgramProcess daemon(VORN_PROGRAM_FILE, {"--headless", "--port", "0"});
    const int port = daemon.WaitForListeningPort();
    ASSERT_GT(port, 0) << daemon.Errors();
    std::vector<std::unique_ptr<TClient>> clients;
    for (int i = 0; i < 20; ++i) {
      clients.push_back(std::make_unique<TClient>(port));
      ASSERT_TRUE(clients.back()->Echoes("client " + std::to_string(i)));
    }
    ASSERT_TRUE(daemon.WaitForLine(kServing)) << daemon.Errors();
    kill(daemon.Pid(), signal);
    EXPECT_EQ(daemon.WaitExit(), 0) << daemon.Errors();
    for (auto& client : clients) EXPECT_TRUE(client->ClosedByServer());
    EXPECT_EQ(daemon.Errors().find("Echo Server Demo:"), std::string::npos) << daemon.Errors(); // no failure shown
  }
}

TEST(EchoDaemonProgramTest, IdleTimeOutClosesASilentClientAndABadOneIsAUsageError) {
  test::TProgramProcess daemon(VORN_PROGRAM_FILE, {"--headless", "--port", "0", "--idle-timeout", "1"});
  const int port = daemon.WaitForListeningPort();
  ASSERT_GT(port, 0) << daemon.Errors();
  TClient silent(port);
  ASSERT_TRUE(silent.Echoes("once"));
  EXPECT_TRUE(silent.ClosedByServer());
  EXPECT_EQ(daemon.Terminate(), 0) << daemon.Errors();

  test::TProgramProcess bad(VORN_PROGRAM_FILE, {"--headless", "--port", "0", "--idle-timeout", "soon"});
  EXPECT_EQ(bad.WaitExit(), 2);
  EXPECT_NE(bad.Errors().find("--idle-timeout needs a number of seconds"), std::string::npos) << bad.Errors();
  EXPECT_TRUE(bad.Lines().empty());
}

TEST(EchoDaemonProgramTest, APortInUseEndsHeadlessWithTheMessageAndExitCode1) {
  test::TTestListener taken;
  test::TProgramProcess daemon(VORN_PROGRAM_FILE, {"--headless", "--port", std::to_string(taken.Port())});
  EXPECT_EQ(daemon.WaitExit(), 1);
  EXPECT_NE(daemon.Errors().find(std::string("Echo Server Demo: ") + TForm1::kBindFailedText + "\n"), std::string::npos)
      << daemon.Errors();
  EXPECT_TRUE(daemon.Lines().empty());
}

} // namespace
} // namespace vorn
