#pragma once
// The worker of async-mailer: sends one mail with a message and an SMTP client of its own,
// and reports its progress to the window through synchronised calls.

#include <mutex>
#include <string>

#include "vornlib/core/VrThread.h"
#include "vornlib/mail/VrSMTP.h"

class TformMain;

/// One send per thread: Run connects, sends, disconnects and ends the thread. A failure
/// ends it too, with the exception's message as FailureMessage.
class TSMTPThread : public vorn::TVrThread {
public:
  /// AForm receives the status lines (on the main thread); it outlives the thread.
  explicit TSMTPThread(TformMain* AForm);

  // Written by the main thread before Start, read by the thread afterwards.
  std::string FromAddress;
  std::string MessageText;
  std::string ToAddress;
  std::string ServerHost;
  std::string SubjectText;
  int ServerPort = 25;
  /// The client's ReplyTimeOut, in milliseconds.
  int ReplyTimeOut = vorn::WaitForever;
  /// The server's reply to the end of the data; written by the thread before ShowMailAccepted.
  std::string ServerReply;

  /// Runs in the main thread through Synchronize.
  void ShowMailAccepted();
  /// Ends the send from the main thread: the connection is closed (at once, or as soon as
  /// the thread makes it), and the thread ends with that failure. Wait for it afterwards.
  void Abort();

protected:
  void Run() override;

private:
  TformMain* FForm;
  std::mutex FClientLock; // guards FClient between the thread and Abort
  vorn::TVrSMTP* FClient = nullptr;
};
