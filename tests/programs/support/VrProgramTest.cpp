#include "tests/programs/support/VrProgramTest.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/support/VrTestProcess.h"

namespace vorn::test {

bool ProcessUntil(const std::function<bool()>& ACondition, int ATimeoutMs) {
  // Once the condition holds, the events already there are handled too: what another
  // thread handed to the window before it made the condition true (a status posted before
  // the bytes that were waited for) is then shown, as the user would see it.
  const auto met = [] {
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    return true;
  };
  if (ACondition()) return met();
  // A ticking timer bounds each wait for events, so a condition set by another thread
  // without posting anything is seen within a few milliseconds.
  QTimer tick;
  tick.start(5);
  QElapsedTimer clock;
  clock.start();
  while (clock.elapsed() < ATimeoutMs) {
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    if (ACondition()) return met();
  }
  return ACondition() && met();
}

// --- TShownMessages ---

TShownMessages& TShownMessages::Get() {
  static TShownMessages shown;
  return shown;
}

std::vector<TVrDialogMessage> TShownMessages::Take() {
  std::vector<TVrDialogMessage> result;
  result.swap(FMessages);
  return result;
}

size_t TShownMessages::Count() const { return FMessages.size(); }

bool TShownMessages::WaitFor(size_t ACount, int ATimeoutMs) {
  return ProcessUntil([&] { return FMessages.size() >= ACount; }, ATimeoutMs);
}

void TShownMessages::SetAnswer(TModalResult AAnswer) { FAnswer = AAnswer; }

TModalResult TShownMessages::Record(const TVrDialogMessage& AMessage) {
  // The sink runs on the main thread only, so no lock is needed.
  FMessages.push_back(AMessage);
  return FAnswer != mrNone ? FAnswer : DefaultButtonResult(AMessage.Buttons);
}

// --- TVrFormTest ---

void TVrFormTest::SetUp() {
  TShownMessages::Get().Take();
  TShownMessages::Get().SetAnswer(mrNone);
}

void TVrFormTest::TearDown() {
  for (const TVrDialogMessage& m : TShownMessages::Get().Take())
    ADD_FAILURE() << "a message box was shown and not checked: \"" << m.Text << "\"";
}

std::vector<std::string> TVrFormTest::TakeMessageTexts() {
  std::vector<std::string> texts;
  for (const TVrDialogMessage& m : TakeMessages()) texts.push_back(m.Text);
  return texts;
}

// --- TProgramProcess ---

TProgramProcess::TProgramProcess(const std::string& AExecutable, const std::vector<std::string>& AArgs) {
  int out[2], err[2];
  if (pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  if (pipe2(err, O_CLOEXEC) != 0) {
    close(out[0]);
    close(out[1]);
    throw std::runtime_error("pipe failed");
  }
  std::vector<std::string> args{AExecutable};
  args.insert(args.end(), AArgs.begin(), AArgs.end());
  std::string failure;
  // Should this test process crash or be killed on its time-out, the program ends with it.
  FPid = SpawnChild(args, out[1], err[1], SIGKILL, failure);
  close(out[1]);
  close(err[1]);
  FOut = out[0];
  FErr = err[0];
  if (FPid < 0) {
    close(FOut);
    close(FErr);
    FOut = FErr = -1;
    throw std::runtime_error("cannot start " + AExecutable + ": " + failure);
  }
}

TProgramProcess::~TProgramProcess() {
  if (FPid > 0 && !FExited) {
    if (Terminate(kQtWaitMs) < 0) {
      kill(FPid, SIGKILL);
      WaitExit(kQtWaitMs);
    }
  }
  if (FOut >= 0) close(FOut);
  if (FErr >= 0) close(FErr);
}

bool TProgramProcess::ReadSome(int ATimeoutMs) {
  pollfd fds[2] = {{FOut, POLLIN, 0}, {FErr, POLLIN, 0}};
  if (FOut < 0 && FErr < 0) return false;
  int n = poll(fds, 2, ATimeoutMs);
  if (n <= 0) return true;
  char buffer[4096];
  for (int i = 0; i < 2; ++i) {
    if (fds[i].fd < 0 || (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
    ssize_t got = read(fds[i].fd, buffer, sizeof buffer);
    if (got <= 0) {
      close(fds[i].fd);
      (i == 0 ? FOut : FErr) = -1;
      continue;
    }
    if (i == 1) {
      FErrors.append(buffer, static_cast<size_t>(got));
      continue;
    }
    FPartial.append(buffer, static_cast<size_t>(got));
    size_t nl;
    while ((nl = FPartial.find('\n')) != std::string::npos) {
      FLines.push_back(FPartial.substr(0, nl));
      FPartial.erase(0, nl + 1);
    }
  }
  return true;
}

bool TProgramProcess::WaitForLine(const std::string& AText, int ATimeoutMs) {
  return WaitForLines(AText, 1, ATimeoutMs);
}

bool TProgramProcess::WaitForLines(const std::string& AText, size_t ACount, int ATimeoutMs) {
  QElapsedTimer clock;
  clock.start();
  size_t seen = 0;
  size_t found = 0;
  while (true) {
    for (; seen < FLines.size(); ++seen)
      if (FLines[seen].find(AText) != std::string::npos && ++found >= ACount) return true;
    int left = ATimeoutMs - static_cast<int>(clock.elapsed());
    if (left <= 0 || (FOut < 0 && FErr < 0)) return false;
    if (!ReadSome(left)) return false;
  }
}

int TProgramProcess::WaitForListeningPort(int ATimeoutMs) {
  const std::string listening = "Listening on port ";
  if (!WaitForLine(listening, ATimeoutMs)) return 0;
  for (const std::string& line : FLines)
    if (line.rfind(listening, 0) == 0) return std::atoi(line.c_str() + listening.size());
  return 0;
}

int TProgramProcess::WaitExit(int ATimeoutMs) {
  if (FExited) return FExitCode;
  QElapsedTimer clock;
  clock.start();
  while (true) {
    int status = 0;
    if (waitpid(FPid, &status, WNOHANG) == FPid) {
      // Whatever the child wrote before it ended.
      while (ReadSome(100) && (FOut >= 0 || FErr >= 0) && clock.elapsed() < ATimeoutMs) {
      }
      FExited = true;
      FExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      return FExitCode;
    }
    int left = ATimeoutMs - static_cast<int>(clock.elapsed());
    if (left <= 0) return -1;
    // Drains the pipes meanwhile, so that a chatty child never blocks on a full pipe.
    if (FOut >= 0 || FErr >= 0) ReadSome(std::min(left, 20));
    else poll(nullptr, 0, std::min(left, 10));
  }
}

int TProgramProcess::Terminate(int ATimeoutMs) {
  if (FExited) return FExitCode;
  kill(FPid, SIGTERM);
  return WaitExit(ATimeoutMs);
}

} // namespace vorn::test
