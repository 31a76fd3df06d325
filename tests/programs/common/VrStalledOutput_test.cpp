// Headless servers whose standard output is a pipe that nobody reads: they keep serving,
// SIGTERM ends them within two seconds, and once the pipe is read again it says how many
// log lines it missed.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "programs/common/VrConsole.h"
#include "tests/support/VrTempDir.h"
#include "tests/support/VrTestPeer.h"
#include "tests/support/VrTestProcess.h"

namespace vorn {
namespace {

constexpr const char* kListening = "Listening on port ";

// A headless server whose standard output is a one-page pipe that the test reads only when
// it says so; standard error goes to /dev/null.
class TStalledServer {
public:
  TStalledServer(const std::string& AExecutable, std::vector<std::string> AArgs) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return;
    FOut = fds[0];
    fcntl(fds[1], F_SETPIPE_SZ, 4096);
    AArgs.insert(AArgs.begin(), {AExecutable, "--headless", "--port", "0"});
    std::string failure;
    FPid = test::SpawnChild(AArgs, fds[1], -1, SIGKILL, failure);
    close(fds[1]);
    EXPECT_GT(FPid, 0) << failure;
  }
  ~TStalledServer() {
    if (FPid > 0 && !FReaped) {
      kill(FPid, SIGKILL);
      waitpid(FPid, nullptr, 0);
    }
    if (FOut >= 0) close(FOut);
  }
  // Reads standard output until a line starts with APrefix (or ATimeoutMs passes without a
  // byte); the lines read so far stay in Lines.
  bool ReadUntil(const std::string& APrefix, int ATimeoutMs = 20000) {
    char buffer[4096];
    for (;;) {
      for (; FSeen < Lines.size(); ++FSeen)
        if (Lines[FSeen].rfind(APrefix, 0) == 0) {
          ++FSeen;
          return true;
        }
      pollfd p{FOut, POLLIN, 0};
      if (poll(&p, 1, ATimeoutMs) <= 0) return false;
      const ssize_t got = read(FOut, buffer, sizeof buffer);
      if (got <= 0) return false;
      FPartial.append(buffer, static_cast<size_t>(got));
      for (size_t nl; (nl = FPartial.find('\n')) != std::string::npos; FPartial.erase(0, nl + 1))
        Lines.push_back(FPartial.substr(0, nl));
    }
  }
  int Port() {
    if (!ReadUntil(kListening)) return 0;
    return std::stoi(Lines[FSeen - 1].substr(std::string(kListening).size()));
  }
  // Sends SIGTERM and waits up to ATimeoutMs for the exit: its exit code, -1 on time-out.
  int Terminate(int ATimeoutMs) {
    const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, FPid, 0));
    if (pidfd < 0) return -1;
    kill(FPid, SIGTERM);
    pollfd p{pidfd, POLLIN, 0};
    const bool ended = poll(&p, 1, ATimeoutMs) > 0;
    close(pidfd);
    if (!ended) return -1;
    int status = 0;
    waitpid(FPid, &status, 0);
    FReaped = true;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

  std::vector<std::string> Lines;

private:
  pid_t FPid = -1;
  int FOut = -1;
  bool FReaped = false;
  size_t FSeen = 0;
  std::string FPartial;
};

// Runs ACount requests from AThreads threads, until one fails; how many succeeded.
template <class F>
int Flood(int AThreads, int ACount, F&& ARequest) {
  std::atomic<int> good{0};
  std::atomic<bool> failed{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < AThreads; ++t)
    threads.emplace_back([&, t] {
      for (int i = t; i < ACount && !failed; i += AThreads) {
        if (ARequest()) ++good;
        else failed = true;
      }
    });
  for (std::thread& t : threads) t.join();
  return good.load();
}

bool Echoes(int APort) {
  const int fd = test::ConnectLoopback(APort);
  if (fd < 0) return false;
  const bool sent = test::WriteAll(fd, "ping\n");
  shutdown(fd, SHUT_WR);
  const std::string back = sent ? test::ReadUntilClose(fd) : std::string();
  close(fd);
  return back == "ping\n";
}

std::string Ask(int APort, const std::string& ASelector) {
  const int fd = test::ConnectLoopback(APort);
  if (fd < 0) return "(no connection)";
  test::WriteAll(fd, ASelector + "\r\n");
  std::string reply = test::ReadUntilClose(fd);
  close(fd);
  return reply;
}

using TClock = std::chrono::steady_clock;

#ifdef VORN_ECHO_DAEMON_FILE
// echo-daemon writes its status line on the main thread: with the pipe full it must neither
// stop it from serving nor from hearing SIGTERM.
TEST(VrStalledOutput, AnEchoDaemonThatNobodyReadsKeepsServingAndEndsOnSigterm) {
  TStalledServer daemon(VORN_ECHO_DAEMON_FILE, {});
  const int port = daemon.Port();
  ASSERT_GT(port, 0);
  constexpr int kClients = 3000;
  EXPECT_EQ(Flood(4, kClients, [&] { return Echoes(port); }), kClients);
  EXPECT_TRUE(Echoes(port));
  const auto start = TClock::now();
  EXPECT_EQ(daemon.Terminate(2000), 0);
  EXPECT_LT(TClock::now() - start, std::chrono::seconds(2));
}
#endif

#ifdef VORN_GOPHER_DAEMON_FILE
// gopher-daemon logs a line per request from the peer thread: more than its writer keeps
// are dropped, counted, and the count goes out before the next line once the pipe is read;
// stalled, it still ends on SIGTERM.
TEST(VrStalledOutput, AGopherDaemonCountsTheLogLinesItCouldNotWrite) {
  test::TTempDir root;
  std::ofstream(root / "About.txt") << "About\r\n";
  TStalledServer daemon(VORN_GOPHER_DAEMON_FILE, {"--root", root.Path(), "--host", "127.0.0.1"});
  const int port = daemon.Port();
  ASSERT_GT(port, 0);
  // More than the writer keeps waiting and the pipe holds together.
  constexpr int kRequests = static_cast<int>(TVrLineWriter::kMaxWaitingLines) + 2000;
  EXPECT_EQ(Flood(6, kRequests, [&] { return Ask(port, "/x") == ".\r\n"; }), kRequests);
  EXPECT_EQ(Ask(port, "/About.txt"), "About\r\n.\r\n");

  // Every request (the flood and the one for About.txt) is a line written or one counted in
  // a note, once the pipe is read again.
  uint64_t written = 0, counted = 0;
  const auto tally = [&] {
    written = counted = 0;
    for (const std::string& line : daemon.Lines) {
      if (line.rfind("Request: ", 0) == 0) ++written;
      if (line.rfind("\u2026 ", 0) != 0) continue;
      std::string digits;
      for (char c : line) digits += std::isdigit(static_cast<unsigned char>(c)) ? std::string(1, c) : "";
      EXPECT_EQ(line, VrNotShownText(std::stoull(digits)));
      counted += std::stoull(digits);
    }
    return written + counted;
  };
  while (tally() < static_cast<uint64_t>(kRequests + 1)) ASSERT_TRUE(daemon.ReadUntil("\u2026 "));
  EXPECT_EQ(written + counted, static_cast<uint64_t>(kRequests + 1));
  EXPECT_GT(counted, 0u);
  // The last drop was said before the line that follows it.
  EXPECT_EQ(daemon.Lines.back().rfind("\u2026 ", 0), 0u);
  EXPECT_EQ(Ask(port, "/after"), ".\r\n");
  ASSERT_TRUE(daemon.ReadUntil("Request: /after"));
  // Stalled again, with peers logging: SIGTERM waits neither for them nor for the pipe.
  EXPECT_EQ(Flood(6, 2000, [&] { return Ask(port, "/x") == ".\r\n"; }), 2000);
  const auto start = TClock::now();
  EXPECT_EQ(daemon.Terminate(2000), 0);
  EXPECT_LT(TClock::now() - start, std::chrono::seconds(2));
}
#endif

} // namespace
} // namespace vorn
