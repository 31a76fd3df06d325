#include "programs/async-mailer/formMain.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QVBoxLayout>

#include <utility>

#include "programs/async-mailer/SMTPThread.h"
#include "programs/common/VrDialogs.h"
#include "vornlib/rtl/VrStrUtils.h"

using namespace vorn;

TformMain::TformMain(std::string ASettingsFile) : FSettingsFile(std::move(ASettingsFile)) {
  setObjectName("formMain");
  SetCaption("Vorn Threaded SMTP Client");
  resize(460, 500);

  Panel1 = VrNewControl<QWidget>(this, "Panel1");
  editFrom = VrNewControl<QLineEdit>(Panel1, "editFrom");
  Label1 = VrNewLabel(Panel1, "Label1", "From:", editFrom);
  editTo = VrNewControl<QLineEdit>(Panel1, "editTo");
  Label2 = VrNewLabel(Panel1, "Label2", "To:", editTo);
  editSubject = VrNewControl<QLineEdit>(Panel1, "editSubject", "Threaded Mail Test");
  Label3 = VrNewLabel(Panel1, "Label3", "Subject:", editSubject);
  editSMTPServer = VrNewControl<QLineEdit>(Panel1, "editSMTPServer");
  Label4 = VrNewLabel(Panel1, "Label4", "SMTP Server:", editSMTPServer);
  cboTLS = VrNewControl<QComboBox>(Panel1, "cboTLS");
  cboTLS->addItems({"None", "STARTTLS", "TLS"});
  Label5 = VrNewLabel(Panel1, "Label5", "Security:", cboTLS);
  editUserName = VrNewControl<QLineEdit>(Panel1, "editUserName");
  Label6 = VrNewLabel(Panel1, "Label6", "User name:", editUserName);
  editPassword = VrNewControl<QLineEdit>(Panel1, "editPassword");
  editPassword->setEchoMode(QLineEdit::Password);
  Label7 = VrNewLabel(Panel1, "Label7", "Password:", editPassword);
  butnSendMail = VrNewControl<QPushButton>(Panel1, "butnSendMail", "Send Mail");
  memoMsg = VrNewControl<QPlainTextEdit>(this, "memoMsg");
  memoMsg->setPlainText("<Type the message you want to send here>");
  lboxStatus = VrNewControl<QListWidget>(this, "lboxStatus");
  lboxStatus->setFixedHeight(110);

  auto* fields = new QGridLayout(Panel1);
  const std::pair<QLabel*, QLineEdit*> rows[] = {
      {Label1, editFrom}, {Label2, editTo}, {Label3, editSubject}, {Label4, editSMTPServer}};
  int row = 0;
  for (const auto& [label, edit] : rows) {
    fields->addWidget(label, row, 0);
    fields->addWidget(edit, row++, 1);
  }
  const std::pair<QLabel*, QWidget*> login[] = {{Label5, cboTLS}, {Label6, editUserName}, {Label7, editPassword}};
  for (const auto& [label, control] : login) {
    fields->addWidget(label, row, 0);
    fields->addWidget(control, row++, 1);
  }
  fields->addWidget(butnSendMail, 3, 2);
  fields->setColumnStretch(1, 1);
  auto* outer = new QVBoxLayout(this);
  outer->addWidget(Panel1);
  outer->addWidget(memoMsg, 1);
  outer->addWidget(lboxStatus);

  VrConnect(butnSendMail, &QPushButton::clicked, this, &TformMain::butnSendMailClick);
  OnCreate = [this] { LoadSettings(); };
  OnCloseQuery = [this](bool& ACanClose) { FormCloseQuery(ACanClose); };
  OnDestroy = [this] { FormDestroy(); };
}

// Usually finds nothing to do when OnDestroy has already run; it covers a form destroyed without
// that event.
TformMain::~TformMain() { FormDestroy(); }

void TformMain::butnSendMailClick() {
  butnSendMail->setEnabled(false);
  try {
    // The worker of the last send has ended (its end gave the button back): free it.
    if (FWorker) {
      FWorker->WaitFor();
      FWorker.reset();
    }
    FWorker = std::make_unique<TSMTPThread>();
    FWorker->OnConnected = [this] {
      ShowConnected();
      if (FWorker->ConnectionEncrypted)
        AddStatus(FWorker->UseTLS == TVrUseTLS::utStartTLS ? "Encrypted with STARTTLS" : "Encrypted with TLS");
    };
    FWorker->OnMailAccepted = [this](const std::string& AServerReply) {
      AddStatus("Mail accepted ok.");
      AddStatus("Server said " + AServerReply);
    };
    FWorker->OnDisconnected = [this] { ShowDisconnected(); };
    FWorker->OnTerminate = [this](TObject* ASender) { VrGuard([&] { ThreadTerminated(ASender); }); };
    FWorker->FromAddress = Trim(VrFromQ(editFrom->text()));
    std::string text;
    const QStringList lines = memoMsg->toPlainText().split('\n');
    for (qsizetype i = 0; i < lines.size(); ++i) text += (i == 0 ? "" : "\r\n") + VrFromQ(lines[i]);
    FWorker->MessageText = text;
    FWorker->ToAddress = Trim(VrFromQ(editTo->text()));
    FWorker->ServerHost = Trim(VrFromQ(editSMTPServer->text()));
    FWorker->SubjectText = Trim(VrFromQ(editSubject->text()));
    FWorker->ServerPort = SMTPPort;
    FWorker->ReplyTimeOut = SMTPReplyTimeOut;
    FWorker->UseTLS = static_cast<TVrUseTLS>(cboTLS->currentIndex());
    FWorker->RootCertFile = RootCertFile;
    FWorker->UserName = Trim(VrFromQ(editUserName->text()));
    FWorker->Password = VrFromQ(editPassword->text());
    FWorker->Start();
  } catch (...) {
    FWorker.reset();
    butnSendMail->setEnabled(true);
    throw;
  }
}

void TformMain::AddStatus(const std::string& AText) {
  lboxStatus->addItem(VrToQ(AText));
  // Selecting the new last row also scrolls the list to it, so the latest status stays in view.
  lboxStatus->setCurrentRow(lboxStatus->count() - 1);
}

void TformMain::ShowConnected() { AddStatus("Connected"); }

void TformMain::ShowDisconnected() { AddStatus("Disconnected"); }

// An empty FailureMessage counts as success. The worker is still inside its own OnTerminate here,
// so it is not freed; the next click or FormDestroy does that.
void TformMain::ThreadTerminated(TObject* Sender) {
  if (!FClosing) {
    const std::string failure = static_cast<TSMTPThread*>(Sender)->FailureMessage();
    if (failure.empty()) ShowMessage("Message sent!");
    else ShowMessage("An error occurred while sending message. " + failure);
  }
  butnSendMail->setEnabled(true);
}

TMailerSettings TformMain::CurrentSettings() const {
  TMailerSettings settings;
  settings.Host = Trim(VrFromQ(editSMTPServer->text()));
  settings.Port = SMTPPort;
  settings.UseTLS = static_cast<TVrUseTLS>(cboTLS->currentIndex());
  settings.UserName = Trim(VrFromQ(editUserName->text()));
  settings.Password = VrFromQ(editPassword->text());
  settings.RootCertFile = RootCertFile;
  return settings;
}

void TformMain::ApplySettings(const TMailerSettings& ASettings) {
  editSMTPServer->setText(VrToQ(ASettings.Host));
  SMTPPort = ASettings.Port;
  cboTLS->setCurrentIndex(static_cast<int>(ASettings.UseTLS));
  editUserName->setText(VrToQ(ASettings.UserName));
  editPassword->setText(VrToQ(ASettings.Password));
  RootCertFile = ASettings.RootCertFile;
}

void TformMain::LoadSettings() {
  if (FSettingsFile.empty()) return;
  TMailerSettings settings = CurrentSettings();
  try {
    LoadMailerSettings(FSettingsFile, FSecrets, settings);
  } catch (...) {
    // The others were read: they apply, and the user learns what must be set again.
    ApplySettings(settings);
    throw;
  }
  ApplySettings(settings);
}

void TformMain::StoreSettings() {
  if (!FSettingsFile.empty()) StoreMailerSettings(FSettingsFile, FSecrets, CurrentSettings());
}

void TformMain::FormCloseQuery(bool& ACanClose) {
  ACanClose = true;
  // Closing is always allowed: a settings file that cannot be written is reported only.
  VrGuard([this] { StoreSettings(); });
  if (!FWorker || FWorker->Finished()) return;
  FClosing = true;
  FWorker->Abort();
}

void TformMain::FormDestroy() {
  if (!FWorker) return;
  FClosing = true;
  FWorker->Abort();
  // Served meanwhile: the worker's status lines and its end, which this form still takes.
  FWorker->WaitFor();
  FWorker.reset();
}
