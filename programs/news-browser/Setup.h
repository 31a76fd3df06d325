#pragma once
// news-browser's settings dialog: the server and port, the account, and whether the server
// wants TLS, with the client certificate, key and root certificate files to use then.

#include <QCheckBox>
#include <QFileDialog>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>

#include "programs/common/VrForms.h"

class TfrmNewsSetup : public vorn::TVrForm {
public:
  TfrmNewsSetup();

  /// The ports the check box switches between.
  static constexpr int kPlainPort = 119;
  static constexpr int kSSLPort = 563;

  QLabel* lblServer;
  QLineEdit* edtServer;
  QLabel* lblPort;
  QSpinBox* spnedtPort;
  QGroupBox* grpAuthentication;
  QLabel* Label2;
  QLineEdit* edtUserID;
  QLabel* lblPassword;
  QLineEdit* edtPassword;
  QCheckBox* chkUseSSL;
  QLabel* lblCertificate;
  QLineEdit* edtCert;
  QPushButton* bbtnCertFile;
  QLabel* lblKeyFile;
  QLineEdit* edtKey;
  QPushButton* bbtnKey;
  QLabel* lblRootFile;
  QLineEdit* edtRoot;
  QPushButton* bbtnRoot;
  QPushButton* OKBtn;
  QPushButton* CancelBtn;
  QFileDialog* odlgCert;
  QFileDialog* odlgKey;
  QFileDialog* odlgRoot;

  void FormCreate();
  /// A click of the user's on the check box: the TLS controls follow it and the port becomes
  /// 563 or 119, whatever was typed before.
  void chkUseSSLClick();
  /// The TLS controls open exactly while the check box is checked, and the port follows it.
  void UpdateSSLControls();
  /// Sets the check box as filling the dialog does: the TLS controls follow, the port filled
  /// in stays (a server's own TLS port, say 21563, is kept).
  void SetUseSSL(bool AValue);
  void bbtnCertFileClick();
  void bbtnKeyClick();
  void bbtnRootClick();

private:
  // The controls' state of the check box, without the port.
  void ShowSSLState();
  void Browse(QFileDialog* ADialog, QLineEdit* AEdit);
};
