#pragma once
// The worker of async-mailer: sends one mail with a message and an SMTP client of its own,
// and reports its progress through events that run on the main thread.

#include <functional>
#include <mutex>
#include <string>

#include "vornlib/core/VrThread.h"
#include "vornlib/mail/VrSMTP.h"

/// One send per thread: Run connects, sends, disconnects and ends the thread. A failure
/// ends it too, with the exception's message as FailureMessage.
class TSMTPThread : public vorn::TVrThread {
public:
  TSMTPThread();

  // Written by the main thread before Start, read by the thread afterwards.
  std::string FromAddress;
  std::string MessageText;
  std::string ToAddress;
  std::string ServerHost;
  std::string SubjectText;
  int ServerPort = 25;
  /// The client's ReplyTimeOut, in milliseconds.
  int ReplyTimeOut = vorn::WaitForever;
  /// None, STARTTLS (refused, never fallen back from, when the server does not offer it) or
  /// TLS from the first byte; the server's certificate is checked against RootCertFile
  /// (empty: the system's roots) for the host typed.
  vorn::TVrUseTLS UseTLS = vorn::TVrUseTLS::utNoTLS;
  std::string RootCertFile;
  /// With a user name the worker logs in (PLAIN or LOGIN, as the server offers).
  std::string UserName;
  std::string Password;
  /// Whether the connection was encrypted; written by the thread before OnConnected.
  bool ConnectionEncrypted = false;
  /// The server's reply to the end of the data; written by the thread before OnMailAccepted.
  std::string ServerReply;

  // The progress of the send. Assigned before Start; each runs on the main thread through
  // Synchronize, so the worker waits while it runs. An event left empty is skipped.
  /// Connected to the server.
  std::function<void()> OnConnected;
  /// The server took the mail; AServerReply is its reply to the end of the data.
  std::function<void(const std::string& AServerReply)> OnMailAccepted;
  /// Disconnected after the mail went out.
  std::function<void()> OnDisconnected;

  /// Ends the send from the main thread: the connection is closed (at once, or as soon as
  /// the thread makes it), and the thread ends with that failure. Wait for it afterwards.
  void Abort();

protected:
  void Run() override;

private:
  // Runs AEvent (unless empty) on the main thread and waits for it.
  void Report(const std::function<void()>& AEvent);

  std::mutex FClientLock; // guards FClient between the thread and Abort
  vorn::TVrSMTP* FClient = nullptr;
};
