#pragma once
// Loopback fixtures shared by the socket tests: a listener on a system-chosen port, raw
// connected pairs, and a scripted peer that plays a queue of steps on its own thread and
// records what it received. Everything here uses plain POSIX sockets, never the library,
// so that a fault in the library cannot hide behind the same fault in its test peer.
// Every wait is bounded (10 s by default): a broken test fails, it never hangs.

#include <netinet/in.h>

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <initializer_list>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace vorn::test {

constexpr int kPeerTimeoutMs = 10000;

/// A port on 127.0.0.1 that was free a moment ago: a random one below the system's ephemeral
/// range that could be bound for TCP and UDP. Only for peers that must be told their port
/// before they listen; otherwise use TTestListener.
int FreePort();

/// The address 127.0.0.1:APort.
sockaddr_in Loopback(int APort);

/// A raw stream socket connected to 127.0.0.1:APort; -1 on failure. The caller closes it.
int ConnectLoopback(int APort);

/// The address [::1]:APort.
sockaddr_in6 Loopback6(int APort);

/// A raw stream socket connected to [::1]:APort; -1 on failure. The caller closes it.
int ConnectLoopback6(int APort);

/// Writes every byte of AData (without SIGPIPE); false when the socket fails first.
bool WriteAll(int AFd, std::string_view AData);

/// Reads until the other side closes, an error, or ATimeoutMs without data.
std::string ReadUntilClose(int AFd, int ATimeoutMs = kPeerTimeoutMs);

/// A peer that drip-feeds: sends ALine, then again each time AEveryMs pass, until the other
/// side closes or a send fails (at most ATimeoutMs in all); what the other side sends is read
/// and dropped. Returns the count of lines sent. The pause between lines is the peer's pace,
/// not a wait for the test: the call returns as soon as the other side closes.
int DripLines(int AFd, std::string_view ALine, int AEveryMs, int ATimeoutMs = kPeerTimeoutMs);

/// Closes AFd so that the peer sees a reset (RST) rather than an orderly close.
void CloseWithReset(int AFd);

/// The calling thread's kernel thread id, for WaitInSyscall.
int CurrentTid();

/// Waits until thread ATid of this process sleeps inside one of the system calls ASyscalls
/// (numbers from <sys/syscall.h>), so that a test can act on a thread that is really
/// blocked rather than about to block. False when that was not seen within ATimeoutMs.
bool WaitInSyscall(int ATid, std::initializer_list<long> ASyscalls, int ATimeoutMs = kPeerTimeoutMs);

/// A listening socket on 127.0.0.1 (or ::1 alone, with AIPv6) with a port the system
/// chose. Closed by the destructor.
class TTestListener {
public:
  explicit TTestListener(bool AIPv6 = false);
  ~TTestListener();
  TTestListener(const TTestListener&) = delete;
  TTestListener& operator=(const TTestListener&) = delete;

  int Port() const { return FPort; }
  int Fd() const { return FFd; }
  /// Waits up to ATimeoutMs for one connection; the accepted socket (the caller closes it)
  /// or -1 on time-out.
  int Accept(int ATimeoutMs = kPeerTimeoutMs);

private:
  int FFd = -1;
  int FPort = 0;
};

/// A port of 127.0.0.1 on which nothing listens, held while the object lives: its socket is
/// bound (without address reuse) but does not listen, so a connect to it is refused, and no
/// other test running meanwhile can take the port and answer in its place.
class TRefusingPort {
public:
  TRefusingPort();
  ~TRefusingPort();
  TRefusingPort(const TRefusingPort&) = delete;
  TRefusingPort& operator=(const TRefusingPort&) = delete;

  int Port() const { return FPort; }

private:
  int FFd = -1;
  int FPort = 0;
};

/// Two connected loopback sockets; both are closed by the destructor unless taken.
class TLoopbackPair {
public:
  TLoopbackPair();
  ~TLoopbackPair();
  TLoopbackPair(const TLoopbackPair&) = delete;
  TLoopbackPair& operator=(const TLoopbackPair&) = delete;

  int Client() const { return FClient; }
  int Server() const { return FServer; }
  /// Hands a side over to the caller, who closes it from then on.
  int TakeClient();
  int TakeServer();

private:
  int FClient = -1;
  int FServer = -1;
};

/// A peer that plays a script. The steps are queued first; Start accepts one connection on
/// the peer's own listener (or StartConnect connects to a port) and runs the steps in order
/// on the peer's thread. A step that fails (time-out, closed socket) stops the script and
/// leaves its reason in Failure(). The destructor wakes the thread and joins it.
///
///   TScriptedPeer peer;
///   peer.SendLine("220 ready").ReadLine().SendLine("250 ok").Close();
///   peer.Start();
///   ... connect the client under test to peer.Port() ...
///   ASSERT_TRUE(peer.WaitDone());
///   EXPECT_EQ(peer.Lines(), std::vector<std::string>{"HELO x"});
class TScriptedPeer {
public:
  /// With AIPv6 the peer's listener is on ::1 alone.
  explicit TScriptedPeer(bool AIPv6 = false);
  ~TScriptedPeer();
  TScriptedPeer(const TScriptedPeer&) = delete;
  TScriptedPeer& operator=(const TScriptedPeer&) = delete;

  /// The port of the peer's own listener (accept mode).
  int Port() const { return FListener.Port(); }

  // --- steps ---
  TScriptedPeer& Send(std::string ABytes);
  /// ALine followed by CR LF.
  TScriptedPeer& SendLine(std::string_view ALine);
  /// Reads one line ending in LF; stores it in Lines() without LF or CR LF.
  TScriptedPeer& ReadLine();
  /// Reads exactly ACount bytes (kept in Received()).
  TScriptedPeer& ReadBytes(size_t ACount);
  /// Reads until the other side closes.
  TScriptedPeer& ReadUntilClose();
  /// Sends FIN and keeps reading possible.
  TScriptedPeer& ShutdownWrite();
  /// Closes the connection in order (FIN).
  TScriptedPeer& Close();
  /// Closes the connection with a reset (RST).
  TScriptedPeer& Reset();
  /// Waits until the test calls Resume (a gate between what the test does and the script).
  TScriptedPeer& Pause();
  /// Runs AStep with the connected socket on the peer's thread; an exception fails the script.
  TScriptedPeer& Do(std::function<void(int AFd)> AStep);

  // --- running ---
  /// Accepts one connection on Port() and plays the script.
  void Start();
  /// Connects to 127.0.0.1:APort and plays the script.
  void StartConnect(int APort);
  /// Opens the gate of the next (or current) Pause step.
  void Resume();
  /// Waits until the thread has reached a Pause step (true) or ATimeoutMs passed.
  bool WaitPaused(int ATimeoutMs = kPeerTimeoutMs);
  /// Waits for the script's end; true when every step ran without failure.
  bool WaitDone(int ATimeoutMs = kPeerTimeoutMs);
  /// Waits until at least ACount bytes have been received (by any reading step).
  bool WaitReceived(size_t ACount, int ATimeoutMs = kPeerTimeoutMs);

  // --- results (safe to read at any time) ---
  std::string Received() const;
  std::vector<std::string> Lines() const;
  std::string Failure() const;
  bool Done() const;

private:
  struct TStep {
    enum class TKind { Send, ReadLine, ReadBytes, ReadUntilClose, ShutdownWrite, Close, Reset, Pause, Do };
    TKind Kind;
    std::string Bytes;
    size_t Count = 0;
    std::function<void(int)> Action;
  };
  TScriptedPeer& Queue(TStep AStep);
  void Run(int AConnectPort);
  void Play(int AFd);
  // Receives more bytes into FPending; false on close, failure or time-out.
  bool Fill(int AFd);
  void Fail(const std::string& AWhy);
  void AddReceived(const char* AData, size_t ACount);

  TTestListener FListener;
  std::vector<TStep> FSteps;
  std::string FPending; // read from the socket, not yet consumed by a step
  int FWakeRead = -1;   // a pipe that the destructor writes to end every wait
  int FWakeWrite = -1;
  std::thread FThread;

  mutable std::mutex FLock;
  std::condition_variable FChanged;
  std::string FReceived;
  std::vector<std::string> FLines;
  std::string FFailure;
  bool FDone = false;
  bool FPaused = false;
  int FResumes = 0;
  bool FStopping = false;
};

} // namespace vorn::test
