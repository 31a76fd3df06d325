#pragma once
// news-browser's settings dialog: the server and port, the account, and whether the server
// wants TLS (none, STARTTLS on the plain port, or TLS from the first byte), with the client
// certificate, key and root certificate files to use then.

#include <QCheckBox>
#include <QComboBox>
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
  /// The items of cmbTLS, in their order. The check box is checked exactly for tcTLS.
  enum TTLSChoice { tcNone, tcStartTLS, tcTLS };

  QLabel* lblServer;
  QLineEdit* edtServer;
  QLabel* lblPort;
  QSpinBox* spnedtPort;
  QGroupBox* grpAuthentication;
  QLabel* Label2;
  QLineEdit* edtUserID;
  QLabel* lblPassword;
  QLineEdit* edtPassword;
  QLabel* lblTLS;
  /// "None", "STARTTLS", "TLS from the first byte".
  QComboBox* cmbTLS;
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
  /// The TLS controls open exactly while a TLS is chosen (the check box, or STARTTLS), and the
  /// port follows the check box.
  void UpdateSSLControls();
  /// Sets the check box as filling the dialog does: the choice and the TLS controls follow
  /// (unchecked leaves STARTTLS chosen), the port filled in stays (a server's own TLS port,
  /// say 21563, is kept).
  void SetUseSSL(bool AValue);
  /// The choice of cmbTLS.
  TTLSChoice TLSChoice() const { return static_cast<TTLSChoice>(cmbTLS->currentIndex()); }
  /// Sets the choice as filling the dialog does: the check box and the TLS controls follow,
  /// the port stays.
  void SetTLSChoice(TTLSChoice AValue);
  /// A choice of the user's in cmbTLS: the check box and the TLS controls follow, and the
  /// port becomes 563 for TLS from the first byte, else 119.
  void cmbTLSChange();
  void bbtnCertFileClick();
  void bbtnKeyClick();
  void bbtnRootClick();

private:
  // The controls' state of the choice, without the port.
  void ShowSSLState();
  // The choice follows the check box: checked is TLS from the first byte, unchecked leaves
  // STARTTLS as it is.
  void FollowCheckBox();
  void Browse(QFileDialog* ADialog, QLineEdit* AEdit);
};
