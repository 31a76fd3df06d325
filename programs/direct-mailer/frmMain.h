#pragma once
// The direct-mailer window: delivers one plain-text mail without a relay of its own. It asks
// the DNS server typed into edtDNS for the mail exchangers of the recipient's domain and
// offers the mail to each in turn, lowest preference first, until one accepts it. The window
// keeps handling its events meanwhile (an anti-freeze on the form), with its controls
// disabled until the send has ended.
//
// Each exchanger that offers STARTTLS gets the mail over TLS, as mail servers deliver to each
// other (opportunistic TLS, RFC 3207 section 4 and RFC 7435): the certificate is not checked,
// since an exchanger's certificate can rarely be checked against the name in an MX record,
// so the encryption guards against those who only listen, not against one who answers in the
// exchanger's place. One that does not offer it gets the mail in clear; the status bar tells
// which of the two each connection was.

#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStatusBar>

#include <memory>
#include <string>

#include "programs/common/VrAntiFreeze.h"
#include "programs/common/VrForms.h"
#include "vornlib/dns/VrDNSResolver.h"
#include "vornlib/mail/VrMessage.h"
#include "vornlib/mail/VrSMTP.h"
#include "vornlib/rtl/VrClasses.h"

class TfrmMain : public vorn::TVrForm {
public:
  TfrmMain();

  QLabel* Label1;
  QLabel* Label2;
  QLineEdit* edtDNS;
  QLabel* Label4;
  QLabel* Label8;
  QLineEdit* edtTimeOut;
  QLabel* Label3;
  QLineEdit* edtSender;
  QLabel* Label5;
  QLineEdit* edtRecipient;
  QLabel* Label6;
  QLineEdit* edtSubject;
  QLabel* Label7;
  QPlainTextEdit* mmoMessageText;
  QPushButton* btnSendMail;
  QPushButton* btnExit;
  QStatusBar* sbMain;
  /// Owned by the form (its Root()). The SMTP client's Port (25) is the port of every
  /// exchanger; SendViaHost sets only its Host. Its TLS checks no certificate (see above).
  vorn::TVrMessage* VrMessage;
  vorn::TVrDNSResolver* VrDNSResolver;
  vorn::TVrSMTP* VrSMTP;
  vorn::TVrAntiFreeze* VrAntiFreeze;

  /// How long an exchanger may stay silent while a reply is awaited, in milliseconds: ten
  /// minutes, the longest a conforming server may take (after the data's end). The attempt
  /// then fails with "Connection timed out." and the next exchanger is tried.
  static constexpr int kSMTPReplyTimeOut = 10 * 60 * 1000;

  /// The exchangers of the last lookup, host names only, in the order they are tried; null
  /// before the first send and after a send that failed.
  std::unique_ptr<vorn::TStringList> MXHosts;

  /// Validates, looks the exchangers up and sends, with the controls disabled meanwhile; they
  /// come back whatever happens (a time-out that is not a number raises, and is shown).
  void btnSendMailClick();
  /// Ends the application.
  void btnExitClick();

  /// The status bar's text, then the pending events handled.
  void ShowStatus(const std::string& AText);
  void DisableControls();
  void EnableControls();
  /// False, after a box that lists what is missing, when the DNS server, the sender or the
  /// recipient is blank.
  bool ValidateInput();
  /// Fills MXHosts with the MX records of the recipient's domain (all of the recipient
  /// without "@"): by numeric preference, equal ones in the order of the answer, each host
  /// once (its lowest preference counts), records of other types left out. False after a
  /// box when the server gives none or the query fails. A time-out that is not a number of
  /// milliseconds, or a negative one, raises (EConvertError, EVrException).
  bool LookupMailExchangers();
  /// Looks the exchangers up and offers the message to each until one accepts it.
  void SendMail();
  /// One attempt at AHost: connect, STARTTLS when offered, send, disconnect. False, after a
  /// box with the error, when any of them fails (a failed TLS handshake too).
  bool SendViaHost(const std::string& AHost);
  /// The status line that tells how the connection to AHost went: encrypted or in clear,
  /// and why in clear.
  std::string SecurityStatus(const std::string& AHost, bool AEncrypted) const;
  /// AText with a "0" in front when it is shorter than two characters.
  static std::string PadPreference(const std::string& AText);

  /// Ends a send in progress when the window closes: the open connection is closed, no
  /// further exchanger is tried. Closing is always allowed.
  void FormCloseQuery(bool& ACanClose);

private:
  // The message as the controls give it, built afresh for every attempt: each exchanger gets
  // the same text, whatever the writer did to it for the one before.
  void AssignMessage();

  bool FSending = false;
  bool FClosing = false;
};
