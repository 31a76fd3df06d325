#pragma once
// Real peers as child processes: start one with its arguments (no shell), stop it by its
// process id, and run a short command for its output. Every wait is bounded.
//
// No child outlives the test process: each runs in a process group of its own, which
// stopping it ends as a whole (a daemon's forked helpers too), and the system sends it a
// signal when the thread that started it ends, also when the test process crashes or is
// killed on its time-out. Start a child from a thread that lives as long as the child should.

#include <sys/types.h>

#include <string>
#include <vector>

namespace vorn::test {

/// A running child process, stopped with its process group (SIGTERM, then SIGKILL after
/// AStopTimeoutMs) and reaped by Stop or the destructor. Its standard output and error go to
/// AOutputFile when one is given, else to /dev/null. Should the test process end first, the
/// child gets SIGTERM (so that a daemon takes its own helpers down).
class TTestProcess {
public:
  TTestProcess() = default;
  ~TTestProcess() { Stop(); }
  TTestProcess(const TTestProcess&) = delete;
  TTestProcess& operator=(const TTestProcess&) = delete;

  /// Starts AArgs[0] (looked up in PATH, then /usr/sbin and /sbin) with the rest as its
  /// arguments. False with the reason in Failure() when it cannot be started.
  bool Start(const std::vector<std::string>& AArgs, const std::string& AOutputFile = "");
  /// True while the child has not exited.
  bool Running();
  void Stop(int AStopTimeoutMs = 5000);
  pid_t Pid() const { return FPid; }
  const std::string& Failure() const { return FFailure; }

private:
  pid_t FPid = -1;
  std::string FFailure;
};

/// The full path of a program in PATH, /usr/sbin or /sbin; "" when there is none.
std::string FindProgram(const std::string& AName);

/// True when the environment sets VORN_REQUIRE_PEERS=1 (CI does): a real peer that is not
/// installed or does not start then fails its test instead of skipping it.
bool PeersRequired();

/// Starts AArgs[0] (found as by FindProgram) with the rest as its arguments, standard input
/// from /dev/null, standard output on AOutFd and error on AErrFd (-1: /dev/null), as the
/// leader of a new process group (its id is the child's pid). The child gets ADeathSignal
/// when the calling thread ends. Returns the pid, or -1 with the reason in AFailure.
pid_t SpawnChild(const std::vector<std::string>& AArgs, int AOutFd, int AErrFd, int ADeathSignal,
                 std::string& AFailure);

/// Runs AArgs to its end (killed after ATimeoutMs) and returns what it wrote to standard
/// output. AExitCode receives its exit status (-1 when it did not end normally).
std::string RunForOutput(const std::vector<std::string>& AArgs, int* AExitCode = nullptr, int ATimeoutMs = 10000);

} // namespace vorn::test

/// Ends the running test (or its SetUp) for want of a real peer, with AReason: skipped, or
/// failed when PeersRequired(). One return statement (gtest's own form of GTEST_SKIP and
/// GTEST_FAIL), so it needs no braces inside an if.
#define VR_MISSING_PEER(AReason)                                                      \
  return ::testing::internal::AssertHelper(                                           \
             ::vorn::test::PeersRequired() ? ::testing::TestPartResult::kFatalFailure \
                                           : ::testing::TestPartResult::kSkip,        \
             __FILE__, __LINE__, "") = ::testing::Message()                           \
                                       << (::vorn::test::PeersRequired() ? "a real peer is missing: " : "") << AReason
