#pragma once
// The async-mailer window: each press of "Send Mail" hands the typed mail to a worker thread,
// which sends it while the window goes on; the worker's progress appears as lines of the
// status list, and a box tells whether the mail went out.

#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QWidget>

#include <memory>
#include <string>

#include "programs/common/VrForms.h"
#include "vornlib/rtl/VrClasses.h"

class TSMTPThread;

class TformMain : public vorn::TVrForm {
public:
  TformMain();
  /// Ends a worker still running (see FormDestroy).
  ~TformMain() override;

  QWidget* Panel1;
  QLabel* Label1;
  QLabel* Label2;
  QLabel* Label3;
  QLabel* Label4;
  QLineEdit* editFrom;
  QLineEdit* editTo;
  QLineEdit* editSubject;
  QLineEdit* editSMTPServer;
  QPushButton* butnSendMail;
  QPlainTextEdit* memoMsg;
  QListWidget* lboxStatus;

  /// The port of the SMTP server.
  int SMTPPort = 25;
  /// How long the server may stay silent while the worker awaits a reply, in milliseconds:
  /// ten minutes, the longest a conforming server may take (after the data's end). The send
  /// then fails with "Connection timed out." and the button comes back.
  static constexpr int kSMTPReplyTimeOut = 10 * 60 * 1000;
  int SMTPReplyTimeOut = kSMTPReplyTimeOut;

  /// Disables the button and starts a worker with the typed values.
  void butnSendMailClick();
  /// Appends AText to the status list and selects it.
  void AddStatus(const std::string& AText);
  void ShowConnected();
  void ShowDisconnected();
  /// The worker has ended (on the main thread): the box that tells how, then the button
  /// enabled again. No box once the window is closing.
  void ThreadTerminated(vorn::TObject* Sender);
  /// A send in progress ends when the window closes: its connection is closed. Closing is
  /// always allowed.
  void FormCloseQuery(bool& ACanClose);
  /// Closes a running worker's connection, waits for it to end (its synchronised calls
  /// still run meanwhile) and frees it.
  void FormDestroy();

  /// The current worker (running or ended), null before the first send.
  TSMTPThread* Worker() const { return FWorker.get(); }

private:
  std::unique_ptr<TSMTPThread> FWorker;
  bool FClosing = false;
};
