#pragma once
// Fixtures for driving the programs' real forms under Qt's offscreen platform: every message
// box is recorded instead of shown, waits pump Qt's events with a deadline, and a program
// can be run as a child process with its standard output read line by line.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <sys/types.h>
#include <vector>

#include "programs/common/VrApplication.h"
#include "programs/common/VrDialogs.h"

namespace vorn::test {

constexpr int kQtWaitMs = 10000;

/// Pumps Qt's events (and with them the Synchronize queue) until ACondition holds or
/// ATimeoutMs passes; returns ACondition's last value. Once it holds, the events already
/// there are handled once more.
bool ProcessUntil(const std::function<bool()>& ACondition, int ATimeoutMs = kQtWaitMs);

/// The message boxes shown since the last Take, in order. The test main installs the
/// recording sink; the boxes answer Answer() (mrNone: each box's default button).
class TShownMessages {
public:
  static TShownMessages& Get();
  std::vector<TVrDialogMessage> Take();
  size_t Count() const;
  /// Waits (pumping events) until at least ACount boxes were shown.
  bool WaitFor(size_t ACount, int ATimeoutMs = kQtWaitMs);
  void SetAnswer(TModalResult AAnswer);
  TModalResult Record(const TVrDialogMessage& AMessage);

private:
  std::vector<TVrDialogMessage> FMessages;
  TModalResult FAnswer = mrNone;
};

/// Base fixture of form tests: starts with no recorded boxes, and fails a test that leaves a
/// box it did not Take (so that an unexpected error shown to the user does not go unseen).
class TVrFormTest : public ::testing::Test {
protected:
  void SetUp() override;
  void TearDown() override;
  std::vector<TVrDialogMessage> TakeMessages() { return TShownMessages::Get().Take(); }
  /// The texts of the boxes shown since the last take.
  std::vector<std::string> TakeMessageTexts();
};

/// A program run as a child process (SpawnChild) with its standard output and error piped.
/// The destructor ends it (SIGTERM, then SIGKILL after a bounded wait); the system kills it
/// when the thread that started it ends first, also when the test process crashes.
class TProgramProcess {
public:
  TProgramProcess(const std::string& AExecutable, const std::vector<std::string>& AArgs);
  ~TProgramProcess();
  TProgramProcess(const TProgramProcess&) = delete;
  TProgramProcess& operator=(const TProgramProcess&) = delete;

  pid_t Pid() const { return FPid; }
  /// Waits for a line of standard output that contains AText; true when one came.
  bool WaitForLine(const std::string& AText, int ATimeoutMs = kQtWaitMs);
  /// Waits until ACount lines of standard output (counted from the start) contain AText.
  bool WaitForLines(const std::string& AText, size_t ACount, int ATimeoutMs = kQtWaitMs);
  /// Waits for the line "Listening on port N" that a headless server program writes once it
  /// listens, and returns N; 0 when no such line came.
  int WaitForListeningPort(int ATimeoutMs = kQtWaitMs);
  /// The standard output lines read so far.
  const std::vector<std::string>& Lines() const { return FLines; }
  std::string Errors() const { return FErrors; }
  /// Waits for the exit and returns the exit code (128 + signal for a signal), -1 on time-out.
  int WaitExit(int ATimeoutMs = kQtWaitMs);
  /// Sends SIGTERM and waits for the exit.
  int Terminate(int ATimeoutMs = kQtWaitMs);

private:
  // Reads what is available within ATimeoutMs; false when both pipes are closed.
  bool ReadSome(int ATimeoutMs);
  pid_t FPid = -1;
  int FOut = -1;
  int FErr = -1;
  std::string FPartial;
  std::string FErrors;
  std::vector<std::string> FLines;
  int FExitCode = -1;
  bool FExited = false;
};

} // namespace vorn::test
