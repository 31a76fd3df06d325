#pragma once
// The async-mailer window: each press of "Send Mail" hands the typed mail to a worker thread,
// which sends it while the window goes on; the worker's progress appears as lines of the
// status list, and a box tells whether the mail went out. The server, its port, the TLS
// choice and the login are kept in the settings file (see MailerSettings.h).

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QWidget>

#include <memory>
#include <string>

#include "programs/async-mailer/MailerSettings.h"
#include "programs/common/VrForms.h"
#include "programs/common/VrSecretStore.h"
#include "vornlib/rtl/VrClasses.h"

class TSMTPThread;

class TformMain : public vorn::TVrForm {
public:
  /// ASettingsFile: the settings file, read when the window is made and written when it
  /// closes; empty: none (the window starts as designed and keeps nothing).
  explicit TformMain(std::string ASettingsFile = std::string());
  /// Ends a worker still running (see FormDestroy).
  ~TformMain() override;

  QWidget* Panel1;
  QLabel* Label1;
  QLabel* Label2;
  QLabel* Label3;
  QLabel* Label4;
  QLabel* Label5;
  QLabel* Label6;
  QLabel* Label7;
  QLineEdit* editFrom;
  QLineEdit* editTo;
  QLineEdit* editSubject;
  QLineEdit* editSMTPServer;
  /// None, STARTTLS, TLS (from the first byte): the items in the order of TVrUseTLS.
  QComboBox* cboTLS;
  /// A login is made only when a user name is typed.
  QLineEdit* editUserName;
  QLineEdit* editPassword;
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
  /// The roots the server's certificate is checked against; empty: the system's.
  std::string RootCertFile;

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

  /// The settings as the window holds them, and the other way round.
  TMailerSettings CurrentSettings() const;
  void ApplySettings(const TMailerSettings& ASettings);
  const std::string& SettingsFile() const { return FSettingsFile; }
  vorn::TVrSecretStore& Secrets() { return FSecrets; }
  /// Reads the settings file (when there is one); what could be read applies even when a
  /// setting then fails (raised).
  void LoadSettings();
  void StoreSettings();

private:
  std::unique_ptr<TSMTPThread> FWorker;
  bool FClosing = false;
  std::string FSettingsFile;
  vorn::TVrSecretStore FSecrets{"async-mailer"};
};
