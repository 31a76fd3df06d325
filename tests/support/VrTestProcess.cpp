#include "tests/support/VrTestProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <string.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string_view>

extern char** environ;

namespace vorn::test {

namespace {

using TClock = std::chrono::steady_clock;

int RemainingMs(TClock::time_point ADeadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(ADeadline - TClock::now()).count();
  return left < 0 ? 0 : static_cast<int>(left);
}

// Waits until APid has exited or ATimeoutMs passes; true when it has. The child is not
// reaped: while it is a zombie, neither its pid nor its process group id can go to another
// process, so its group can still be signalled safely. A process file descriptor makes the
// wait a poll with a deadline.
bool WaitExited(pid_t APid, int ATimeoutMs) {
  const TClock::time_point deadline = TClock::now() + std::chrono::milliseconds(ATimeoutMs);
  const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, APid, 0));
  if (pidfd >= 0) {
    pollfd p{pidfd, POLLIN, 0};
    int r;
    do {
      r = poll(&p, 1, RemainingMs(deadline));
    } while (r < 0 && errno == EINTR);
    close(pidfd);
    return r > 0;
  }
  // No process file descriptors: look again in short slices until the deadline.
  while (true) {
    siginfo_t info{};
    if (waitid(P_PID, static_cast<id_t>(APid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
      return errno == ECHILD;
    }
    if (info.si_pid == APid) {
      return true;
    }
    if (RemainingMs(deadline) == 0) {
      return false;
    }
    poll(nullptr, 0, 10);
  }
}

// Reaps APid once it has exited, waiting up to ATimeoutMs; true when it was reaped.
bool WaitExit(pid_t APid, int ATimeoutMs, int* AStatus) {
  if (!WaitExited(APid, ATimeoutMs)) {
    return false;
  }
  int status = 0;
  pid_t done;
  do {
    done = waitpid(APid, &status, 0);
  } while (done < 0 && errno == EINTR);
  if (AStatus != nullptr) {
    *AStatus = status;
  }
  return done == APid || (done < 0 && errno == ECHILD);
}

// Ends the process group that APid leads: ASignal, then SIGKILL for the group when the leader
// has not exited within ATimeoutMs. Once the leader has exited (and before it is reaped), what
// is left of its group gets SIGKILL too.
void StopGroup(pid_t APid, int ASignal, int ATimeoutMs, int* AStatus = nullptr) {
  kill(-APid, ASignal);
  if (!WaitExited(APid, ATimeoutMs)) {
    kill(-APid, SIGKILL);
    WaitExited(APid, ATimeoutMs);
  }
  kill(-APid, SIGKILL);
  WaitExit(APid, 0, AStatus);
}

} // namespace

bool PeersRequired() {
  const char* value = std::getenv("VORN_REQUIRE_PEERS");
  return value && std::string_view(value) == "1";
}

std::string FindProgram(const std::string& AName) {
  if (AName.find('/') != std::string::npos) {
    return access(AName.c_str(), X_OK) == 0 ? AName : std::string();
  }
  const char* env = getenv("PATH");
  std::string dirs = std::string(env ? env : "/usr/bin:/bin") + ":/usr/sbin:/sbin";
  size_t start = 0;
  while (start <= dirs.size()) {
    size_t colon = dirs.find(':', start);
    std::string dir = dirs.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
    if (!dir.empty()) {
      std::string candidate = dir + "/" + AName;
      if (access(candidate.c_str(), X_OK) == 0) {
        return candidate;
      }
    }
    if (colon == std::string::npos) {
      break;
    }
    start = colon + 1;
  }
  return std::string();
}

pid_t SpawnChild(const std::vector<std::string>& AArgs, int AOutFd, int AErrFd, int ADeathSignal,
                 std::string& AFailure) {
  if (AArgs.empty()) {
    AFailure = "no program";
    return -1;
  }
  const std::string path = FindProgram(AArgs[0]);
  if (path.empty()) {
    AFailure = AArgs[0] + " is not installed";
    return -1;
  }
  std::vector<std::string> args;
  // setpriv (util-linux, always there) asks the system for the signal and then executes the
  // program in its own place, so that the pid stays the program's. Should the starting thread
  // end in the moment between the spawn and that request, the child is not told.
  static const std::string setpriv = FindProgram("setpriv");
  const char* signalName = ADeathSignal > 0 ? sigabbrev_np(ADeathSignal) : nullptr;
  if (!setpriv.empty() && signalName != nullptr) {
    args = {setpriv, "--pdeathsig", signalName, "--"};
  }
  args.push_back(path);
  args.insert(args.end(), AArgs.begin() + 1, AArgs.end());
  std::vector<char*> argv;
  for (std::string& a : args) {
    argv.push_back(a.data());
  }
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (AOutFd >= 0) {
    posix_spawn_file_actions_adddup2(&actions, AOutFd, 1);
  } else {
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  }
  if (AErrFd >= 0) {
    posix_spawn_file_actions_adddup2(&actions, AErrFd, 2);
  } else {
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  }
  // A group of its own, with the signals the test may have blocked or ignored back to normal.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  posix_spawnattr_setpgroup(&attr, 0);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  sigset_t defaults;
  sigemptyset(&defaults);
  for (int signal : {SIGPIPE, SIGTERM, SIGINT, SIGHUP}) {
    sigaddset(&defaults, signal);
  }
  posix_spawnattr_setsigdefault(&attr, &defaults);
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, argv[0], &actions, &attr, argv.data(), environ);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    AFailure = "cannot start " + path + ": " + std::strerror(rc);
    return -1;
  }
  return pid;
}

bool TTestProcess::Start(const std::vector<std::string>& AArgs, const std::string& AOutputFile) {
  Stop();
  FFailure.clear();
  int out = -1;
  if (!AOutputFile.empty()) {
    out = open(AOutputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (out < 0) {
      FFailure = "cannot create " + AOutputFile;
      return false;
    }
  }
  // A daemon told with SIGTERM takes its own helpers down.
  FPid = SpawnChild(AArgs, out, out, SIGTERM, FFailure);
  if (out >= 0) {
    close(out);
  }
  return FPid > 0;
}

bool TTestProcess::Running() {
  if (FPid <= 0) {
    return false;
  }
  siginfo_t info{};
  // Not reaped here: Stop still ends what is left of the group.
  return waitid(P_PID, static_cast<id_t>(FPid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid != FPid;
}

void TTestProcess::Stop(int AStopTimeoutMs) {
  if (FPid <= 0) {
    return;
  }
  StopGroup(FPid, SIGTERM, AStopTimeoutMs);
  FPid = -1;
}

std::string RunForOutput(const std::vector<std::string>& AArgs, int* AExitCode, int ATimeoutMs) {
  if (AExitCode != nullptr) {
    *AExitCode = -1;
  }
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) {
    return std::string();
  }
  std::string failure;
  pid_t pid = SpawnChild(AArgs, fds[1], -1, SIGKILL, failure);
  close(fds[1]);
  std::string output;
  if (pid > 0) {
    TClock::time_point deadline = TClock::now() + std::chrono::milliseconds(ATimeoutMs);
    char buffer[4096];
    for (;;) {
      pollfd p{fds[0], POLLIN, 0};
      int r = poll(&p, 1, RemainingMs(deadline));
      if (r < 0 && errno == EINTR) {
        continue;
      }
      if (r <= 0) {
        break;
      }
      ssize_t n = read(fds[0], buffer, sizeof buffer);
      if (n <= 0) {
        break;
      }
      output.append(buffer, static_cast<size_t>(n));
    }
    // The command and whatever it started: the end of the output is normally its end.
    int status = 0;
    if (!WaitExited(pid, RemainingMs(deadline))) {
      kill(-pid, SIGKILL);
    }
    StopGroup(pid, SIGKILL, 1000, &status);
    if (WIFEXITED(status) && AExitCode != nullptr) {
      *AExitCode = WEXITSTATUS(status);
    }
  }
  close(fds[0]);
  return output;
}

} // namespace vorn::test
