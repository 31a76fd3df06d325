#pragma once
// Real TCP peers that no one here wrote, as child processes listening on 127.0.0.1: an
// Echo server (socat running cat), SOCKS 5 servers with and without a user name and
// password (microsocks) and a SOCKS 4 and 5 server (danted, configured here). Each is
// started on a free port, counts as ready once it accepts a connection, and is stopped by
// its destructor. Every wait is bounded.

#include <functional>
#include <string>
#include <vector>

#include "tests/support/VrTempDir.h"
#include "tests/support/VrTestProcess.h"

namespace vorn::test {

/// One daemon listening on a port of 127.0.0.1 that it was told on its command line.
class TTestDaemon {
public:
  /// The command line for a port; it may write files (configuration) into ADir first.
  using TArgsForPort = std::function<std::vector<std::string>(const TTempDir& ADir, int APort)>;

  /// Starts AArgs(Dir(), port) on a free port (trying another port when the first was taken in the
  /// meantime) and waits up to ATimeoutMs until the port accepts (on ::1 with AIPv6, else on
  /// 127.0.0.1). Never throws: check Ready(), and Missing() for a program that is not installed.
  TTestDaemon(const std::string& AProgram, TArgsForPort AArgs, int ATimeoutMs = 10000, bool AIPv6 = false);
  ~TTestDaemon() = default;
  TTestDaemon(const TTestDaemon&) = delete;
  TTestDaemon& operator=(const TTestDaemon&) = delete;

  bool Ready() const { return FReady; }
  /// The program is not installed (so the test cannot run here at all).
  bool Missing() const { return FMissing; }
  /// Why the daemon is not ready, with the end of what it wrote.
  const std::string& Failure() const { return FFailure; }
  int Port() const { return FPort; }
  /// The folder for the daemon's files (configuration, output), removed afterwards.
  const TTempDir& Dir() const { return FDir; }
  void Stop() { FProcess.Stop(); }

private:
  bool StartOn(const std::string& AProgram, const std::vector<std::string>& AArgs, int ATimeoutMs);

  bool FIPv6 = false;

  TTempDir FDir;
  TTestProcess FProcess;
  int FPort = 0;
  bool FReady = false;
  bool FMissing = false;
  std::string FFailure;
};

/// An Echo server: every connection gets its own cat. On ::1 alone with AIPv6.
class TTestEchoPeer : public TTestDaemon {
public:
  explicit TTestEchoPeer(bool AIPv6 = false);
};

/// A SOCKS 5 server; with a user name it accepts only that user name and password. On ::1
/// with AIPv6 (it then reaches IPv6 destinations).
class TTestMicrosocks : public TTestDaemon {
public:
  explicit TTestMicrosocks(const std::string& AUser = "", const std::string& APassword = "", bool AIPv6 = false);
};

/// A SOCKS 4 and 5 server without authentication that lets 127.0.0.0/8 reach anywhere
/// (it does not serve SOCKS 4A).
class TTestDanted : public TTestDaemon {
public:
  TTestDanted();
};

} // namespace vorn::test
