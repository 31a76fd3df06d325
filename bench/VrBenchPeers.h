#pragma once
// What the benchmarks that talk to real peers share: finding a program, a free port of
// 127.0.0.1, a loopback client's blocking sends and receives, a command's output, and a wrk run.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <string>

#include "vornlib/server/VrTCPServer.h"

namespace vorn::bench {

/// The full path of AName in the usual program folders; "" when there is none.
inline std::string Which(const std::string& AName) {
  for (const char* dir : {"/usr/bin/", "/usr/sbin/", "/usr/local/bin/", "/sbin/"}) {
    const std::string path = std::string(dir) + AName;
    if (access(path.c_str(), X_OK) == 0) return path;
  }
  return {};
}

/// A port of 127.0.0.1 that was free a moment ago (bound by a server of ours and let go).
inline int FreePort() {
  TVrTCPServer probe(nullptr);
  TVrSocketHandle* b = probe.Bindings().Add();
  b->SetIP("127.0.0.1");
  b->SetPort(0);
  probe.SetActive(true);
  const int port = b->Port();
  probe.SetActive(false);
  return port;
}

/// A blocking socket connected to 127.0.0.1:APort; -1 on failure.
inline int ConnectLoopback(int APort) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(APort));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return fd;
  if (fd >= 0) close(fd);
  return -1;
}

/// Sends all ACount bytes; false when the socket fails first.
inline bool SendAll(int AFd, const char* AData, size_t ACount) {
  while (ACount > 0) {
    ssize_t n = send(AFd, AData, ACount, MSG_NOSIGNAL);
    if (n <= 0) return false;
    AData += n;
    ACount -= static_cast<size_t>(n);
  }
  return true;
}

/// Receives exactly ACount bytes; false when the socket ends or fails first.
inline bool ReceiveAll(int AFd, char* AData, size_t ACount) {
  while (ACount > 0) {
    ssize_t n = recv(AFd, AData, ACount, 0);
    if (n <= 0) return false;
    AData += n;
    ACount -= static_cast<size_t>(n);
  }
  return true;
}

/// What the shell command ACommand writes to standard output.
inline std::string CommandOutput(const std::string& ACommand) {
  FILE* p = popen(ACommand.c_str(), "r");
  if (p == nullptr) return {};
  std::string out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}

/// A fresh folder /tmp/APrefix-XXXXXX (0755) holding 1k.bin and 1m.bin (0644), the files the
/// file-serving benchmarks publish; a server running as another user can read them.
inline std::string MakePublishedFiles(const std::string& APrefix) {
  std::string pattern = "/tmp/" + APrefix + "-XXXXXX";
  const std::string dir = mkdtemp(pattern.data());
  chmod(dir.c_str(), 0755);
  std::ofstream(dir + "/1k.bin") << std::string(1024, 'k');
  std::ofstream(dir + "/1m.bin") << std::string(1 << 20, 'm');
  chmod((dir + "/1k.bin").c_str(), 0644);
  chmod((dir + "/1m.bin").c_str(), 0644);
  return dir;
}

/// One wrk run with AArguments (its options and the URL): the requests per second, or -1 when
/// wrk gave no figure; a line about socket errors or non-2xx answers goes to AErrors.
/// AEnvironment ("NAME=value ...", or empty) is set for wrk alone.
inline double WrkRequestsPerSecond(const std::string& AArguments, std::string& AErrors,
                                   const std::string& AEnvironment = "") {
  const std::string out = CommandOutput((AEnvironment.empty() ? "" : "env " + AEnvironment + " ") + "wrk " +
                                        AArguments + " 2>&1");
  std::smatch m;
  if (std::regex_search(out, m, std::regex("(Socket errors:[^\n]*|Non-2xx[^\n]*)"))) AErrors = m[1];
  if (!std::regex_search(out, m, std::regex("Requests/sec:\\s+([0-9.]+)"))) return -1;
  return std::stod(m[1]);
}

/// Whether an HTTP server on 127.0.0.1:APort answers APath with 200 (asked with curl).
inline bool HttpAnswers(int APort, const std::string& APath) {
  return CommandOutput("curl -s -o /dev/null -w '%{http_code}' http://127.0.0.1:" + std::to_string(APort) + APath) ==
         "200";
}

} // namespace vorn::bench
