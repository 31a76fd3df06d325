/*
 * Opens, fills, drains and closes raw loopback sockets, and runs a queued script of such
 * operations on a thread of its own. The bounded reads and accepts rest on one poll helper that
 * takes a deadline and, for the scripted peer, a wake pipe. The script's steps are queued before
 * the thread starts; then Run obtains a connection, Play walks the steps, and Fill moves incoming
 * bytes into a private buffer and into the shared record. That record and the pause, done and stop
 * state are guarded by one mutex, with one condition variable announcing changes to the waiting
 * test.
 */
#include "tests/support/VrTestPeer.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <random>
#include <stdexcept>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace vorn::test {

namespace {

using TClock = std::chrono::steady_clock;

// Reads back the port the kernel chose after a bind to port 0; 0 means the query failed.
int LocalPort(int AFd) {
  sockaddr_storage a{};
  socklen_t len = sizeof a;
  if (getsockname(AFd, reinterpret_cast<sockaddr*>(&a), &len) != 0) return 0;
  // The port stands at the same place in both families' addresses.
  return ntohs(reinterpret_cast<const sockaddr_in&>(a).sin_port);
}

// Clamped at 0 because poll takes a negative time-out as "wait for ever". Fractions are cut off,
// so 0.9 ms left counts as 0.
int RemainingMs(TClock::time_point ADeadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(ADeadline - TClock::now()).count();
  return left < 0 ? 0 : static_cast<int>(left);
}

// Waits for AEvents on AFd (or the wake pipe) until ADeadline: 1 ready, 0 time-out, -1 woken.
int WaitFd(int AFd, short AEvents, int AWakeFd, TClock::time_point ADeadline) {
  // An interrupted poll starts over with the time left to the same deadline, so signals cannot
  // stretch the wait.
  for (;;) {
    pollfd fds[2] = {{AFd, AEvents, 0}, {AWakeFd, POLLIN, 0}};
    int r = poll(fds, AWakeFd >= 0 ? 2 : 1, RemainingMs(ADeadline));
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return -1;
    // The wake pipe is looked at first, so a stop wins over data that arrived together with it.
    // Nobody reads the wake byte: the pipe stays readable and later waits end at once too.
    if (AWakeFd >= 0 && fds[1].revents != 0) return -1;
    // Any event counts, also a hang-up or error that was not asked for; the recv or accept that
    // follows then reports it without blocking.
    if (fds[0].revents != 0) return 1;
    if (r == 0) return 0;
  }
}

} // namespace

sockaddr_in Loopback(int APort) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(APort));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

namespace {

// Whether APort of 127.0.0.1 can be bound now, for TCP and for UDP (some peers take both).
bool Bindable(int APort) {
  // Each probe socket is closed before the next is tried, so the port is free again when this
  // returns.
  for (int type : {SOCK_STREAM, SOCK_DGRAM}) {
    const int fd = socket(AF_INET, type | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    const sockaddr_in a = Loopback(APort);
    const bool ok = bind(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0;
    close(fd);
    if (!ok) return false;
  }
  return true;
}

// The first port of the range the system hands out for port 0 and outgoing connections.
int EphemeralLow() {
  int low = 32768, high = 60999;
  if (FILE* f = std::fopen("/proc/sys/net/ipv4/ip_local_port_range", "r")) {
    // A failed parse may already have overwritten low, so the default is put back. high is read
    // only to check that the line has both numbers.
    if (std::fscanf(f, "%d %d", &low, &high) != 2) low = 32768;
    std::fclose(f);
  }
  return low;
}

} // namespace

int FreePort() {
  // A port the system gave out for port 0 goes back to its ephemeral pool on release, where
  // any outgoing connection on the machine may take it before the peer binds it. A random
  // port below that range is only ever taken by an explicit bind.
  static std::mutex lock;
  // The generator is shared by all callers and is not thread-safe, hence the lock around each
  // draw.
  static std::mt19937 random{std::random_device{}()};
  const int low = EphemeralLow();
  // With the usual low of 32768 the draw covers 10000 to 32767. When the range starts at 10000 or
  // lower, there is nothing to draw from and the system chooses below.
  if (low > 10000) {
    std::uniform_int_distribution<int> pick(10000, low - 1);
    for (int attempt = 0; attempt < 1000; ++attempt) {
      int port;
      {
        std::lock_guard<std::mutex> guard(lock);
        port = pick(random);
      }
      if (Bindable(port)) return port;
    }
  }
  // Fallback: the listener is closed on return, so this port does come from the ephemeral pool.
  TTestListener l;
  return l.Port();
}

int ConnectLoopback(int APort) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in a = Loopback(APort);
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

sockaddr_in6 Loopback6(int APort) {
  sockaddr_in6 a{};
  a.sin6_family = AF_INET6;
  a.sin6_port = htons(static_cast<uint16_t>(APort));
  // This constant is already in network byte order, so unlike the IPv4 address it needs no
  // conversion.
  a.sin6_addr = in6addr_loopback;
  return a;
}

int ConnectLoopback6(int APort) {
  int fd = socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in6 a = Loopback6(APort);
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

bool WriteAll(int AFd, std::string_view AData) {
  while (!AData.empty()) {
    // send may take only part of the data; the rest goes out in the next round. Empty data
    // succeeds without touching the socket.
    ssize_t n = send(AFd, AData.data(), AData.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    AData.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

std::string ReadUntilClose(int AFd, int ATimeoutMs) {
  std::string out;
  char buf[65536];
  for (;;) {
    // The deadline is renewed for every read, so the time-out limits silence and not the whole
    // transfer. The caller gets what arrived in any case and cannot tell a close from a time-out.
    if (WaitFd(AFd, POLLIN, -1, TClock::now() + std::chrono::milliseconds(ATimeoutMs)) != 1) break;
    ssize_t n = recv(AFd, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

int DripLines(int AFd, std::string_view ALine, int AEveryMs, int ATimeoutMs) {
  const auto end = TClock::now() + std::chrono::milliseconds(ATimeoutMs);
  int sent = 0;
  // With a line every 100 ms and a limit of 250 ms, lines go out at about 0, 100 and 200 ms; the
  // last pause is cut at 250 and the result is 3.
  while (TClock::now() < end && WriteAll(AFd, ALine)) {
    ++sent;
    // What the other side sends meanwhile is read and dropped; its close ends the drip.
    const auto next = std::min(end, TClock::now() + std::chrono::milliseconds(AEveryMs));
    // next stays fixed while incoming data is drained, so a talkative other side does not shift
    // the pace.
    while (WaitFd(AFd, POLLIN, -1, next) == 1) {
      char buf[4096];
      const ssize_t n = recv(AFd, buf, sizeof buf, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return sent;
    }
  }
  return sent;
}

void CloseWithReset(int AFd) {
  // Lingering switched on with a time of zero makes close drop unsent data and send RST instead of
  // FIN.
  linger l{1, 0};
  setsockopt(AFd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
  close(AFd);
}

int CurrentTid() { return static_cast<int>(syscall(SYS_gettid)); }

bool WaitInSyscall(int ATid, std::initializer_list<long> ASyscalls, int ATimeoutMs) {
  const auto deadline = TClock::now() + std::chrono::milliseconds(ATimeoutMs);
  const std::string path = "/proc/self/task/" + std::to_string(ATid) + "/syscall";
  // The state is sampled about once a millisecond, and at least once even with a time-out of 0. A
  // file that cannot be opened counts as "not seen yet".
  do {
    // The file starts with the number of the call the thread is in, or "running".
    if (FILE* f = fopen(path.c_str(), "r")) {
      long number = -1;
      const bool inCall = fscanf(f, "%ld", &number) == 1;
      fclose(f);
      if (inCall)
        for (long s : ASyscalls)
          if (s == number) return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  } while (TClock::now() < deadline);
  return false;
}

// --- TTestListener ---

TTestListener::TTestListener(bool AIPv6) {
  FFd = socket(AIPv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (FFd < 0) throw std::runtime_error("test listener: socket failed");
  sockaddr_in a = Loopback(0);
  sockaddr_in6 a6 = Loopback6(0);
  const bool bound = AIPv6 ? bind(FFd, reinterpret_cast<sockaddr*>(&a6), sizeof a6) == 0
                           : bind(FFd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  if (!bound || listen(FFd, 64) != 0) {
    // A constructor that throws gets no destructor call, so the socket must be closed here.
    close(FFd);
    throw std::runtime_error("test listener: bind/listen failed");
  }
  FPort = LocalPort(FFd);
}

TTestListener::~TTestListener() {
  if (FFd >= 0) close(FFd);
}

TRefusingPort::TRefusingPort() {
  FFd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (FFd < 0) throw std::runtime_error("refusing port: socket failed");
  sockaddr_in a = Loopback(0);
  if (bind(FFd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(FFd);
    throw std::runtime_error("refusing port: bind failed");
  }
  FPort = LocalPort(FFd);
}

TRefusingPort::~TRefusingPort() {
  if (FFd >= 0) close(FFd);
}

int TTestListener::Accept(int ATimeoutMs) {
  if (WaitFd(FFd, POLLIN, -1, TClock::now() + std::chrono::milliseconds(ATimeoutMs)) != 1) return -1;
  return accept4(FFd, nullptr, nullptr, SOCK_CLOEXEC);
}

// --- TLoopbackPair ---

TLoopbackPair::TLoopbackPair() {
  // One thread can play both sides because the kernel completes the connect through the listen
  // backlog, before Accept is called. The listener closes at the end of the constructor without
  // affecting the accepted connection.
  TTestListener l;
  FClient = ConnectLoopback(l.Port());
  FServer = l.Accept();
  if (FClient < 0 || FServer < 0) throw std::runtime_error("loopback pair: connect failed");
}

TLoopbackPair::~TLoopbackPair() {
  if (FClient >= 0) close(FClient);
  if (FServer >= 0) close(FServer);
}

int TLoopbackPair::TakeClient() {
  // The -1 left behind tells the destructor that this side now belongs to the caller.
  int fd = FClient;
  FClient = -1;
  return fd;
}

int TLoopbackPair::TakeServer() {
  int fd = FServer;
  FServer = -1;
  return fd;
}

// --- TScriptedPeer ---

TScriptedPeer::TScriptedPeer(bool AIPv6) : FListener(AIPv6) {
  int p[2];
  if (pipe2(p, O_CLOEXEC) != 0) throw std::runtime_error("scripted peer: pipe failed");
  FWakeRead = p[0];
  FWakeWrite = p[1];
}

TScriptedPeer::~TScriptedPeer() {
  {
    // The thread may be blocked in a Pause or in a poll, so both are woken: the flag with the
    // notification ends the first, the pipe byte the second. Setting the flag under the lock keeps
    // it from slipping in between the Pause's check and its sleep.
    std::lock_guard<std::mutex> g(FLock);
    FStopping = true;
  }
  FChanged.notify_all();
  char c = 1;
  (void)!write(FWakeWrite, &c, 1);
  if (FThread.joinable()) FThread.join();
  // The pipe may only be closed after the join, since the thread polls it until then.
  close(FWakeRead);
  close(FWakeWrite);
}

// FSteps has no lock: queue every step before Start or StartConnect, as the thread walks the
// vector from then on.
TScriptedPeer& TScriptedPeer::Queue(TStep AStep) {
  FSteps.push_back(std::move(AStep));
  return *this;
}

TScriptedPeer& TScriptedPeer::Send(std::string ABytes) { return Queue({TStep::TKind::Send, std::move(ABytes), 0, {}}); }
TScriptedPeer& TScriptedPeer::SendLine(std::string_view ALine) { return Send(std::string(ALine) + "\r\n"); }
TScriptedPeer& TScriptedPeer::ReadLine() { return Queue({TStep::TKind::ReadLine, {}, 0, {}}); }
TScriptedPeer& TScriptedPeer::ReadBytes(size_t ACount) { return Queue({TStep::TKind::ReadBytes, {}, ACount, {}}); }
TScriptedPeer& TScriptedPeer::ReadUntilClose() { return Queue({TStep::TKind::ReadUntilClose, {}, 0, {}}); }
TScriptedPeer& TScriptedPeer::ShutdownWrite() { return Queue({TStep::TKind::ShutdownWrite, {}, 0, {}}); }
TScriptedPeer& TScriptedPeer::Close() { return Queue({TStep::TKind::Close, {}, 0, {}}); }
TScriptedPeer& TScriptedPeer::Reset() { return Queue({TStep::TKind::Reset, {}, 0, {}}); }
TScriptedPeer& TScriptedPeer::Pause() { return Queue({TStep::TKind::Pause, {}, 0, {}}); }
TScriptedPeer& TScriptedPeer::Do(std::function<void(int)> AStep) {
  return Queue({TStep::TKind::Do, {}, 0, std::move(AStep)});
}

void TScriptedPeer::Start() {
  // A port of -1 selects accept mode in Run. Start a peer only once: assigning over a thread that
  // is still joinable terminates the process.
  FThread = std::thread([this] { Run(-1); });
}
void TScriptedPeer::StartConnect(int APort) {
  FThread = std::thread([this, APort] { Run(APort); });
}

void TScriptedPeer::Resume() {
  {
    std::lock_guard<std::mutex> g(FLock);
    // A count, not a flag, so a Resume that comes before the script reaches its Pause is not lost.
    ++FResumes;
  }
  FChanged.notify_all();
}

bool TScriptedPeer::WaitPaused(int ATimeoutMs) {
  std::unique_lock<std::mutex> g(FLock);
  // The end of the script also ends this wait, so a script that failed before its Pause gives
  // false at once instead of after the whole time-out.
  return FChanged.wait_for(g, std::chrono::milliseconds(ATimeoutMs), [this] { return FPaused || FDone; }) && FPaused;
}

bool TScriptedPeer::WaitDone(int ATimeoutMs) {
  std::unique_lock<std::mutex> g(FLock);
  return FChanged.wait_for(g, std::chrono::milliseconds(ATimeoutMs), [this] { return FDone; }) && FFailure.empty();
}

bool TScriptedPeer::WaitReceived(size_t ACount, int ATimeoutMs) {
  std::unique_lock<std::mutex> g(FLock);
  // ACount is a total since the start, including bytes that steps have already consumed.
  return FChanged.wait_for(g, std::chrono::milliseconds(ATimeoutMs), [&] { return FReceived.size() >= ACount; });
}

std::string TScriptedPeer::Received() const {
  std::lock_guard<std::mutex> g(FLock);
  return FReceived;
}

std::vector<std::string> TScriptedPeer::Lines() const {
  std::lock_guard<std::mutex> g(FLock);
  return FLines;
}

std::string TScriptedPeer::Failure() const {
  std::lock_guard<std::mutex> g(FLock);
  return FFailure;
}

bool TScriptedPeer::Done() const {
  std::lock_guard<std::mutex> g(FLock);
  return FDone;
}

void TScriptedPeer::Fail(const std::string& AWhy) {
  std::lock_guard<std::mutex> g(FLock);
  // The first reason wins: after Fill has noted a time-out, the "closed before a line end" added
  // by ReadLine is dropped. FLock must not be held by the caller, as it is not recursive.
  if (FFailure.empty()) FFailure = AWhy;
}

void TScriptedPeer::AddReceived(const char* AData, size_t ACount) {
  {
    std::lock_guard<std::mutex> g(FLock);
    FReceived.append(AData, ACount);
  }
  FChanged.notify_all();
}

bool TScriptedPeer::Fill(int AFd) {
  auto deadline = TClock::now() + std::chrono::milliseconds(kPeerTimeoutMs);
  for (;;) {
    int w = WaitFd(AFd, POLLIN, FWakeRead, deadline);
    if (w != 1) {
      Fail(w == 0 ? "timed out waiting for data" : "stopped");
      return false;
    }
    char buf[65536];
    ssize_t n = recv(AFd, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    // A close or receive error is not recorded as a failure here, because only the calling step
    // knows whether it was expected.
    if (n <= 0) return false;
    // FPending belongs to the peer's thread alone and needs no lock; the copy for the test goes
    // through AddReceived.
    FPending.append(buf, static_cast<size_t>(n));
    AddReceived(buf, static_cast<size_t>(n));
    return true;
  }
}

void TScriptedPeer::Run(int AConnectPort) {
  int fd = -1;
  if (AConnectPort >= 0) {
    fd = ConnectLoopback(AConnectPort);
    if (fd < 0) Fail("connect failed");
  } else {
    if (WaitFd(FListener.Fd(), POLLIN, FWakeRead, TClock::now() + std::chrono::milliseconds(kPeerTimeoutMs)) == 1)
      fd = accept4(FListener.Fd(), nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) Fail("no connection accepted");
  }
  if (fd >= 0) Play(fd);
  {
    // Done is announced after Play has returned, and Play closes the connection on each of its
    // paths. Clearing FPaused keeps WaitPaused from reporting a gate of a finished script.
    std::lock_guard<std::mutex> g(FLock);
    FDone = true;
    FPaused = false;
  }
  FChanged.notify_all();
}

void TScriptedPeer::Play(int AFd) {
  // Counts the Pause steps reached so far, to be compared with the number of Resume calls.
  int gates = 0;
  for (TStep& step : FSteps) {
    switch (step.Kind) {
    case TStep::TKind::Send:
      if (!WriteAll(AFd, step.Bytes)) {
        Fail("send failed");
        close(AFd);
        return;
      }
      break;
    case TStep::TKind::ReadLine: {
      size_t lf;
      // One receive may bring several lines. From "HELO x\r\nQUIT\r\n" lf is 7: 8 bytes are taken
      // out, the stored line is "HELO x", and "QUIT\r\n" waits for the next reading step.
      while ((lf = FPending.find('\n')) == std::string::npos)
        if (!Fill(AFd)) {
          Fail("closed before a line end");
          close(AFd);
          return;
        }
      std::string line = FPending.substr(0, lf);
      FPending.erase(0, lf + 1);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      // The bytes were announced before the line is stored, so WaitReceived can return before
      // Lines() shows it; after WaitDone it is there.
      std::lock_guard<std::mutex> g(FLock);
      FLines.push_back(std::move(line));
      break;
    }
    case TStep::TKind::ReadBytes:
      // Bytes left over from earlier steps count first: with 3 pending and a Count of 5, only 2
      // more are needed, and any surplus stays pending.
      while (FPending.size() < step.Count)
        if (!Fill(AFd)) {
          Fail("closed before the byte count");
          close(AFd);
          return;
        }
      FPending.erase(0, step.Count);
      break;
    case TStep::TKind::ReadUntilClose:
      // A plain close ends this loop without a failure, unlike in the two reading steps above.
      while (Fill(AFd)) {
      }
      FPending.clear();
      break;
    case TStep::TKind::ShutdownWrite:
      shutdown(AFd, SHUT_WR);
      break;
    case TStep::TKind::Close:
      close(AFd);
      AFd = -1;
      break;
    case TStep::TKind::Reset:
      CloseWithReset(AFd);
      AFd = -1;
      break;
    case TStep::TKind::Pause: {
      ++gates;
      std::unique_lock<std::mutex> g(FLock);
      FPaused = true;
      FChanged.notify_all();
      // The first Pause passes once FResumes is at least 1, the second at 2, so two early Resume
      // calls open both gates.
      FChanged.wait(g, [&] { return FResumes >= gates || FStopping; });
      FPaused = false;
      if (FStopping) {
        // Written directly because FLock is held here and Fail would lock it again.
        if (FFailure.empty()) FFailure = "stopped";
        g.unlock();
        if (AFd >= 0) close(AFd);
        return;
      }
      break;
    }
    case TStep::TKind::Do:
      try {
        // The step only borrows the socket: Play goes on using it and closes it at the end.
        // Exceptions must derive from std::exception to be caught here; any other would leave the
        // thread and terminate the process.
        step.Action(AFd);
      } catch (const std::exception& e) {
        Fail(std::string("step failed: ") + e.what());
        if (AFd >= 0) close(AFd);
        return;
      }
      break;
    }
    // The breaks above leave only the switch, so this one ends the script after Close or Reset.
    if (AFd < 0) break; // nothing can follow a close
  }
  // A script that runs out of steps still closes its connection, so a final Close step is
  // optional.
  if (AFd >= 0) close(AFd);
}

} // namespace vorn::test
