#include "programs/news-browser/Setup.h"

#include <QApplication>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QPalette>
#include <QVBoxLayout>

using namespace vorn;

namespace {

// Makes one reusable dialog for picking a single existing file. It belongs to AParent, and
// Qt::Dialog makes it a window of its own instead of a widget drawn inside the form.
QFileDialog* NewOpenDialog(QWidget* AParent, const char* AName, const char* ATitle) {
  QFileDialog* dialog = VrNewControl<QFileDialog>(AParent, AName);
  dialog->setWindowTitle(QString::fromUtf8(ATitle));
  dialog->setFileMode(QFileDialog::ExistingFile);
  dialog->setAcceptMode(QFileDialog::AcceptOpen);
  // The same dialog on every desktop (and one a test can drive).
  dialog->setOption(QFileDialog::DontUseNativeDialog);
  dialog->setNameFilters({"PEM files (*.pem *.crt *.key)", "All files (*)"});
  dialog->setWindowFlag(Qt::Dialog);
  return dialog;
}

} // namespace

TfrmNewsSetup::TfrmNewsSetup() {
  setObjectName("frmNewsSetup");
  SetCaption("Dialog");

  edtServer = VrNewControl<QLineEdit>(this, "edtServer");
  lblServer = VrNewLabel(this, "lblServer", "&Server:", edtServer);
  spnedtPort = VrNewControl<QSpinBox>(this, "spnedtPort");
  spnedtPort->setRange(0, 65535);
  spnedtPort->setValue(kPlainPort);
  lblPort = VrNewLabel(this, "lblPort", "Po&rt:", spnedtPort);

  grpAuthentication = VrNewControl<QGroupBox>(this, "grpAuthentication", "&Authentication");
  edtUserID = VrNewControl<QLineEdit>(grpAuthentication, "edtUserID");
  Label2 = VrNewLabel(grpAuthentication, "Label2", "&User ID:", edtUserID);
  edtPassword = VrNewControl<QLineEdit>(grpAuthentication, "edtPassword");
  edtPassword->setEchoMode(QLineEdit::Password);
  lblPassword = VrNewLabel(grpAuthentication, "lblPassword", "&Password:", edtPassword);
  cmbTLS = VrNewControl<QComboBox>(grpAuthentication, "cmbTLS");
  cmbTLS->addItems({"None", "STARTTLS", "TLS from the first byte"});
  lblTLS = VrNewLabel(grpAuthentication, "lblTLS", "&Encryption:", cmbTLS);
  chkUseSSL = VrNewControl<QCheckBox>(grpAuthentication, "chkUseSSL", "This server requires SS&L");
  edtCert = VrNewControl<QLineEdit>(grpAuthentication, "edtCert");
  lblCertificate = VrNewLabel(grpAuthentication, "lblCertificate", "&Certificate:", edtCert);
  bbtnCertFile = VrNewControl<QPushButton>(grpAuthentication, "bbtnCertFile", "...");
  edtKey = VrNewControl<QLineEdit>(grpAuthentication, "edtKey");
  lblKeyFile = VrNewLabel(grpAuthentication, "lblKeyFile", "Key:", edtKey);
  bbtnKey = VrNewControl<QPushButton>(grpAuthentication, "bbtnKey", "...");
  edtRoot = VrNewControl<QLineEdit>(grpAuthentication, "edtRoot");
  lblRootFile = VrNewLabel(grpAuthentication, "lblRootFile", "Ro&ot:", edtRoot);
  bbtnRoot = VrNewControl<QPushButton>(grpAuthentication, "bbtnRoot", "...");
  for (QPushButton* browse : {bbtnCertFile, bbtnKey, bbtnRoot}) browse->setFixedWidth(32);

  OKBtn = VrNewControl<QPushButton>(this, "OKBtn", "OK");
  OKBtn->setDefault(true);
  SetDefaultButton(OKBtn);
  CancelBtn = VrNewControl<QPushButton>(this, "CancelBtn", "Cancel");
  SetCancelButton(CancelBtn);

  odlgCert = NewOpenDialog(this, "odlgCert", "SSL Certificate File");
  odlgKey = NewOpenDialog(this, "odlgKey", "SSL Key File");
  odlgRoot = NewOpenDialog(this, "odlgRoot", "SSL Root FIle");

  auto* server = new QGridLayout;
  server->addWidget(lblServer, 0, 0);
  server->addWidget(edtServer, 0, 1);
  server->addWidget(lblPort, 0, 2);
  server->addWidget(spnedtPort, 0, 3);
  server->setColumnStretch(1, 1);

  auto* account = new QGridLayout(grpAuthentication);
  account->addWidget(Label2, 0, 0);
  account->addWidget(edtUserID, 0, 1, 1, 2);
  account->addWidget(lblPassword, 1, 0);
  account->addWidget(edtPassword, 1, 1, 1, 2);
  account->addWidget(lblTLS, 2, 0);
  account->addWidget(cmbTLS, 2, 1, 1, 2);
  account->addWidget(chkUseSSL, 3, 0, 1, 3);
  account->addWidget(lblCertificate, 4, 0);
  account->addWidget(edtCert, 4, 1);
  account->addWidget(bbtnCertFile, 4, 2);
  account->addWidget(lblKeyFile, 5, 0);
  account->addWidget(edtKey, 5, 1);
  account->addWidget(bbtnKey, 5, 2);
  account->addWidget(lblRootFile, 6, 0);
  account->addWidget(edtRoot, 6, 1);
  account->addWidget(bbtnRoot, 6, 2);
  account->setColumnStretch(1, 1);

  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(OKBtn);
  buttons->addWidget(CancelBtn);

  auto* layout = new QVBoxLayout(this);
  layout->addLayout(server);
  layout->addWidget(grpAuthentication);
  layout->addLayout(buttons);
  resize(420, 330);

  // clicked comes from the user only (the mouse or the space key), never from setChecked:
  // filling the dialog does not run the port rule.
  VrConnect(chkUseSSL, &QCheckBox::clicked, this, &TfrmNewsSetup::chkUseSSLClick);
  VrConnect(chkUseSSL, &QCheckBox::toggled, this, &TfrmNewsSetup::FollowCheckBox);
  // activated, like clicked, comes from the user only.
  VrConnect(cmbTLS, &QComboBox::activated, this, &TfrmNewsSetup::cmbTLSChange);
  VrConnect(bbtnCertFile, &QPushButton::clicked, this, &TfrmNewsSetup::bbtnCertFileClick);
  VrConnect(bbtnKey, &QPushButton::clicked, this, &TfrmNewsSetup::bbtnKeyClick);
  VrConnect(bbtnRoot, &QPushButton::clicked, this, &TfrmNewsSetup::bbtnRootClick);
  VrConnect(OKBtn, &QPushButton::clicked, this, [this] { SetModalResult(mrOk); });
  VrConnect(CancelBtn, &QPushButton::clicked, this, [this] { SetModalResult(mrCancel); });
  OnCreate = [this] { FormCreate(); };
}

void TfrmNewsSetup::FormCreate() { UpdateSSLControls(); }

void TfrmNewsSetup::chkUseSSLClick() { UpdateSSLControls(); }

void TfrmNewsSetup::FollowCheckBox() {
  if (chkUseSSL->isChecked()) cmbTLS->setCurrentIndex(tcTLS);
  else if (TLSChoice() == tcTLS) cmbTLS->setCurrentIndex(tcNone);
  ShowSSLState();
}

void TfrmNewsSetup::ShowSSLState() {
  // The files serve STARTTLS as well.
  const bool on = TLSChoice() != tcNone;
  for (QWidget* control : std::initializer_list<QWidget*>{lblCertificate, edtCert, bbtnCertFile, lblKeyFile, edtKey,
                                                          bbtnKey, lblRootFile, edtRoot, bbtnRoot})
    control->setEnabled(on);
  const QPalette standard = QApplication::palette();
  const QColor colour = on ? standard.color(QPalette::Base) : standard.color(QPalette::Button);
  for (QLineEdit* edit : {edtCert, edtKey, edtRoot}) {
    QPalette palette = edit->palette();
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
      palette.setColor(group, QPalette::Base, colour);
    edit->setPalette(palette);
  }
}

// The port rule: whatever port stands in the box is replaced, even one typed by hand. Code that
// fills the dialog with saved settings should therefore use SetUseSSL.
void TfrmNewsSetup::UpdateSSLControls() {
  ShowSSLState();
  spnedtPort->setValue(chkUseSSL->isChecked() ? kSSLPort : kPlainPort);
}

void TfrmNewsSetup::SetUseSSL(bool AValue) {
  chkUseSSL->setChecked(AValue);
  // setChecked emits toggled only when the state changes, so this call covers the case where the
  // box already had AValue.
  ShowSSLState();
}

void TfrmNewsSetup::SetTLSChoice(TTLSChoice AValue) {
  cmbTLS->setCurrentIndex(AValue);
  // The check box follows without a toggle when it already shows the choice.
  chkUseSSL->setChecked(AValue == tcTLS);
  ShowSSLState();
}

void TfrmNewsSetup::cmbTLSChange() {
  const TTLSChoice choice = TLSChoice();
  chkUseSSL->setChecked(choice == tcTLS);
  cmbTLS->setCurrentIndex(choice);
  ShowSSLState();
  spnedtPort->setValue(choice == tcTLS ? kSSLPort : kPlainPort);
}

// Starts at the file the edit names and waits in exec until the user is done. Cancelling leaves
// the edit as it was, and the check for an empty list guards the front() below.
void TfrmNewsSetup::Browse(QFileDialog* ADialog, QLineEdit* AEdit) {
  ADialog->selectFile(AEdit->text());
  if (ADialog->exec() == QDialog::Accepted && !ADialog->selectedFiles().isEmpty())
    AEdit->setText(ADialog->selectedFiles().front());
}

// The path is only copied into the edit; the file is not opened or checked here.
void TfrmNewsSetup::bbtnCertFileClick() { Browse(odlgCert, edtCert); }
void TfrmNewsSetup::bbtnKeyClick() { Browse(odlgKey, edtKey); }
void TfrmNewsSetup::bbtnRootClick() { Browse(odlgRoot, edtRoot); }
