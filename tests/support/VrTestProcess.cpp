#include "tests/support/VrTestProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

extern char** environ;

namespace vorn::test {

namespace {

using TClock = std::chrono::steady_clock;

int RemainingMs(TClock::time_point ADeadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(ADeadline - TClock::now()).count();
  return left < 0 ? 0 : static_cast<int>(left);
}

// Waits until APid exits or ATimeoutMs passes; true when it was reaped. Uses a process file
// descriptor so that the wait is a poll with a deadline, not a sleep loop.
bool WaitExit(pid_t APid, int ATimeoutMs, int* AStatus) {
  int status = 0;
  pid_t done = waitpid(APid, &status, WNOHANG);
  if (done == 0) {
    int pidfd = static_cast<int>(syscall(SYS_pidfd_open, APid, 0));
    if (pidfd >= 0) {
      pollfd p{pidfd, POLLIN, 0};
      TClock::time_point deadline = TClock::now() + std::chrono::milliseconds(ATimeoutMs);
      int r;
      do {
        r = poll(&p, 1, RemainingMs(deadline));
      } while (r < 0 && errno == EINTR);
      close(pidfd);
      if (r <= 0) {
        return false;
      }
    }
    // Readable pidfd (or no pidfd support): the child has exited or we block until it does.
    do {
      done = waitpid(APid, &status, 0);
    } while (done < 0 && errno == EINTR);
  }
  if (AStatus != nullptr) {
    *AStatus = status;
  }
  return done == APid || (done < 0 && errno == ECHILD);
}

// posix_spawn with stdout on AOutFd (or /dev/null) and stderr on AErrFd (or /dev/null).
pid_t Spawn(const std::vector<std::string>& AArgs, int AOutFd, int AErrFd, std::string& AFailure) {
  if (AArgs.empty()) {
    AFailure = "no program";
    return -1;
  }
  std::string path = FindProgram(AArgs[0]);
  if (path.empty()) {
    AFailure = AArgs[0] + " is not installed";
    return -1;
  }
  std::vector<char*> argv;
  for (const std::string& a : AArgs) {
    argv.push_back(const_cast<char*>(a.c_str()));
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
  pid_t pid = -1;
  int rc = posix_spawn(&pid, path.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    AFailure = "cannot start " + path + ": " + std::strerror(rc);
    return -1;
  }
  return pid;
}

} // namespace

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
  FPid = Spawn(AArgs, out, out, FFailure);
  if (out >= 0) {
    close(out);
  }
  return FPid > 0;
}

bool TTestProcess::Running() {
  if (FPid <= 0) {
    return false;
  }
  int status = 0;
  if (waitpid(FPid, &status, WNOHANG) == FPid) {
    FPid = -1;
    return false;
  }
  return true;
}

void TTestProcess::Stop(int AStopTimeoutMs) {
  if (FPid <= 0) {
    return;
  }
  kill(FPid, SIGTERM);
  if (!WaitExit(FPid, AStopTimeoutMs, nullptr)) {
    kill(FPid, SIGKILL);
    WaitExit(FPid, AStopTimeoutMs, nullptr);
  }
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
  pid_t pid = Spawn(AArgs, fds[1], -1, failure);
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
        kill(pid, SIGKILL);
        break;
      }
      ssize_t n = read(fds[0], buffer, sizeof buffer);
      if (n <= 0) {
        break;
      }
      output.append(buffer, static_cast<size_t>(n));
    }
    int status = 0;
    if (WaitExit(pid, RemainingMs(deadline) + 1000, &status) && WIFEXITED(status) && AExitCode != nullptr) {
      *AExitCode = WEXITSTATUS(status);
    }
  }
  close(fds[0]);
  return output;
}

} // namespace vorn::test
