#include "tests/support/VrTestDaemon.h"

#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>

#include "tests/support/VrTestPeer.h"

namespace vorn::test {

namespace {

std::string Tail(const std::string& AFile, size_t AMax = 2000) {
  std::ifstream in(AFile);
  std::ostringstream text;
  text << in.rdbuf();
  std::string s = text.str();
  return s.size() > AMax ? s.substr(s.size() - AMax) : s;
}

} // namespace

TTestDaemon::TTestDaemon(const std::string& AProgram, TArgsForPort AArgs, int ATimeoutMs, bool AIPv6) : FIPv6(AIPv6) {
  if (FindProgram(AProgram).empty()) {
    FMissing = true;
    FFailure = AProgram + " is not installed (scripts/install-deps.sh installs it)";
    return;
  }
  // A free port can be taken by someone else before the daemon binds it: try a few.
  for (int attempt = 0; attempt < 3 && !FReady; ++attempt) {
    FPort = FreePort();
    FReady = StartOn(AProgram, AArgs(FDir, FPort), ATimeoutMs);
  }
}

bool TTestDaemon::StartOn(const std::string& AProgram, const std::vector<std::string>& AArgs, int ATimeoutMs) {
  const std::string output = FDir / (AProgram + ".out");
  if (!FProcess.Start(AArgs, output)) {
    FFailure = FProcess.Failure();
    return false;
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ATimeoutMs);
  while (std::chrono::steady_clock::now() < deadline && FProcess.Running()) {
    const int fd = FIPv6 ? ConnectLoopback6(FPort) : ConnectLoopback(FPort);
    if (fd >= 0) {
      close(fd);
      return true;
    }
    // Not listening yet: look again shortly (the wait as a whole is bounded above).
    poll(nullptr, 0, 10);
  }
  FProcess.Stop();
  FFailure = AProgram + " did not listen on port " + std::to_string(FPort) + ": " + Tail(output);
  return false;
}

TTestEchoPeer::TTestEchoPeer(bool AIPv6)
    : TTestDaemon(
          "socat",
          [AIPv6](const TTempDir&, int APort) -> std::vector<std::string> {
            if (AIPv6)
              return {"socat", "TCP6-LISTEN:" + std::to_string(APort) + ",bind=[::1],reuseaddr,fork", "EXEC:cat"};
            return {"socat", "TCP-LISTEN:" + std::to_string(APort) + ",bind=127.0.0.1,reuseaddr,fork", "EXEC:cat"};
          },
          10000, AIPv6) {}

TTestMicrosocks::TTestMicrosocks(const std::string& AUser, const std::string& APassword, bool AIPv6)
    : TTestDaemon(
          "microsocks",
          [AUser, APassword, AIPv6](const TTempDir&, int APort) {
            std::vector<std::string> args{"microsocks", "-i", AIPv6 ? "::1" : "127.0.0.1", "-p", std::to_string(APort)};
            if (!AUser.empty()) args.insert(args.end(), {"-u", AUser, "-P", APassword});
            return args;
          },
          10000, AIPv6) {}

TTestDanted::TTestDanted()
    : TTestDaemon("danted", [](const TTempDir& ADir, int APort) -> std::vector<std::string> {
        std::ofstream conf(ADir / "danted.conf", std::ios::trunc);
        conf << "logoutput: stderr\n"
             << "internal: 127.0.0.1 port = " << APort << "\n"
             << "external: 127.0.0.1\n"
             << "clientmethod: none\n"
             << "socksmethod: none\n";
        // No user switches, not even as root: a process that changes its user forgets the
        // signal that would end it with the test process (and its own port is no privileged one).
        conf << "client pass { from: 127.0.0.0/8 to: 0.0.0.0/0 }\n"
             << "socks pass { from: 127.0.0.0/8 to: 0.0.0.0/0 }\n";
        conf.close();
        return {"danted", "-f", ADir / "danted.conf", "-p", ADir / "danted.pid"};
      }) {}

} // namespace vorn::test
