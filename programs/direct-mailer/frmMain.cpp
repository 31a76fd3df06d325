#include "programs/direct-mailer/frmMain.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QPalette>
#include <QVBoxLayout>

#include <vector>

#include "programs/common/VrApplication.h"
#include "programs/common/VrProgramResourceStrings.h"
#include "vornlib/core/VrException.h"
#include "vornlib/rtl/VrStrUtils.h"

using namespace vorn;

namespace {

// Changes only the text colour; the rest of the label's palette is copied and set back as it was.
void SetGrey(QLabel* ALabel) {
  QPalette palette = ALabel->palette();
  palette.setColor(QPalette::WindowText, Qt::gray);
  ALabel->setPalette(palette);
}

void ShowInformation(const std::string& AText) { MessageDlg(AText, TMsgDlgType::mtInformation, mbOK); }

} // namespace

TfrmMain::TfrmMain() {
  setObjectName("frmMain");
  SetCaption("VORN - SMTP Relay Demo");
  resize(420, 470);

  Label1 = VrNewLabel(this, "Label1",
                      "Demonstrates sending mail directly to a users mailbox on a remote mailserver - this negates the "
                      "need for a local SMTP server");
  Label1->setWordWrap(true);
  SetGrey(Label1);
  edtDNS = VrNewControl<QLineEdit>(this, "edtDNS");
  Label2 = VrNewLabel(this, "Label2", "DNS server IP address:", edtDNS);
  Label4 = VrNewLabel(this, "Label4", "Required !");
  SetGrey(Label4);
  edtTimeOut = VrNewControl<QLineEdit>(this, "edtTimeOut", "6000");
  Label8 = VrNewLabel(this, "Label8", "DNS server timeout:", edtTimeOut);
  edtSender = VrNewControl<QLineEdit>(this, "edtSender");
  Label3 = VrNewLabel(this, "Label3", "Sender email address:", edtSender);
  edtRecipient = VrNewControl<QLineEdit>(this, "edtRecipient");
  Label5 = VrNewLabel(this, "Label5", "Recipient email address:", edtRecipient);
  edtSubject = VrNewControl<QLineEdit>(this, "edtSubject");
  Label6 = VrNewLabel(this, "Label6", "Subject of mail:", edtSubject);
  mmoMessageText = VrNewControl<QPlainTextEdit>(this, "mmoMessageText");
  Label7 = VrNewLabel(this, "Label7", "Message text:", mmoMessageText);
  btnSendMail = VrNewControl<QPushButton>(this, "btnSendMail", "Send mail !");
  btnExit = VrNewControl<QPushButton>(this, "btnExit", "E&xit");
  sbMain = VrNewControl<QStatusBar>(this, "sbMain");
  sbMain->setSizeGripEnabled(false);

  VrMessage = new TVrMessage(Root());
  VrMessage->SetName("VrMessage");
  VrDNSResolver = new TVrDNSResolver(Root());
  VrDNSResolver->SetName("VrDNSResolver");
  VrDNSResolver->SetPort(53);
  VrDNSResolver->SetReceiveTimeout(60);
  VrSMTP = new TVrSMTP(Root());
  VrSMTP->SetName("VrSMTP");
  // A server that accepts and then says nothing must not hold the send for ever.
  VrSMTP->SetReplyTimeOut(kSMTPReplyTimeOut);
  // Opportunistic TLS between mail servers (RFC 7435): an exchanger's certificate rarely
  // carries the name of its MX record or a root we know, and a check that fails would only
  // send the mail in clear instead (or not at all). Unchecked, TLS still keeps the mail from
  // those who only listen.
  VrSMTP->TLS().SetVerifyCertificate(false);
  VrAntiFreeze = new TVrAntiFreeze(Root());
  VrAntiFreeze->SetName("VrAntiFreeze");

  auto* fields = new QGridLayout;
  fields->addWidget(Label2, 0, 0);
  fields->addWidget(edtDNS, 0, 1);
  fields->addWidget(Label4, 0, 2);
  fields->addWidget(Label8, 1, 0);
  fields->addWidget(edtTimeOut, 1, 1);
  fields->addWidget(Label3, 2, 0);
  fields->addWidget(edtSender, 2, 1, 1, 2);
  fields->addWidget(Label5, 3, 0);
  fields->addWidget(edtRecipient, 3, 1, 1, 2);
  fields->addWidget(Label6, 4, 0);
  fields->addWidget(edtSubject, 4, 1, 1, 2);
  fields->setColumnStretch(1, 1);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(btnSendMail);
  buttons->addWidget(btnExit);
  auto* body = new QVBoxLayout;
  body->addWidget(Label1);
  body->addLayout(fields);
  body->addWidget(Label7);
  body->addWidget(mmoMessageText, 1);
  body->addLayout(buttons);
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  body->setContentsMargins(8, 8, 8, 4);
  outer->addLayout(body, 1);
  outer->addWidget(sbMain);

  VrConnect(btnSendMail, &QPushButton::clicked, this, &TfrmMain::btnSendMailClick);
  VrConnect(btnExit, &QPushButton::clicked, this, &TfrmMain::btnExitClick);
  OnCloseQuery = [this](bool& ACanClose) { FormCloseQuery(ACanClose); };
}

void TfrmMain::btnSendMailClick() {
  // ShowStatus below handles pending events while the button is still enabled, so a second click
  // can come in before the first has finished. FSending, set before that call, turns it away.
  if (FSending) return;
  FSending = true;
  // Cleared before any events are handled, so that a close from then on counts for this send and
  // one left from an earlier send does not.
  FClosing = false;
  ShowStatus("");
  DisableControls();
  // FSending goes first: a close handled by the ShowStatus at the end is then an ordinary one,
  // with no send to cut short.
  auto finish = [this] {
    FSending = false;
    EnableControls();
    ShowStatus("");
  };
  try {
    if (ValidateInput()) SendMail();
  } catch (...) {
    // Whatever ends the send, the window must be usable again; the failure is still shown.
    MXHosts.reset();
    finish();
    throw;
  }
  finish();
}

void TfrmMain::btnExitClick() {
  // Without an application object there is nothing to terminate, so the window is just closed.
  if (Application() != nullptr) Application()->Terminate();
  else close();
}

void TfrmMain::ShowStatus(const std::string& AText) {
  sbMain->showMessage(VrToQ(AText));
  if (Application() != nullptr) Application()->ProcessMessages();
}

void TfrmMain::DisableControls() {
  for (QWidget* control : std::initializer_list<QWidget*>{edtDNS, edtSender, edtRecipient, edtSubject, mmoMessageText,
                                                          btnExit, btnSendMail})
    control->setEnabled(false);
}

void TfrmMain::EnableControls() {
  // Must name the same controls as DisableControls; one left out here would stay disabled after a
  // send.
  for (QWidget* control : std::initializer_list<QWidget*>{edtDNS, edtSender, edtRecipient, edtSubject, mmoMessageText,
                                                          btnExit, btnSendMail})
    control->setEnabled(true);
}

bool TfrmMain::ValidateInput() {
  std::string errors;
  // Each entry begins with its own line break, so the box shows one per line, with an empty line
  // under the heading.
  if (Trim(VrFromQ(edtDNS->text())).empty()) errors += "\r\nDNS server not filled in";
  if (Trim(VrFromQ(edtSender->text())).empty()) errors += "\r\nSender email not filled in";
  if (Trim(VrFromQ(edtRecipient->text())).empty()) errors += "\r\nRecipient not filled in";
  if (errors.empty()) return true;
  ShowInformation("Cannot proceed due to the following errors:\r\n" + errors);
  return false;
}

// 5 gives "05" and "10" stays as it is. The zero does not affect the order, as
// LookupMailExchangers compares the preferences as numbers.
std::string TfrmMain::PadPreference(const std::string& AText) { return AText.size() < 2 ? "0" + AText : AText; }

bool TfrmMain::LookupMailExchangers() {
  if (!MXHosts) MXHosts = std::make_unique<TStringList>();
  MXHosts->Clear();
  ShowStatus("Setting up DNS query parameters");
  VrDNSResolver->SetHost(VrFromQ(edtDNS->text()));
  const int timeOut = StrToInt(VrFromQ(edtTimeOut->text()));
  // Below 0 the resolver would wait without limit for a server that may never answer.
  if (timeOut < 0) throw EVrException(RSDNSQueryNegativeTimeOut, {timeOut});
  VrDNSResolver->SetReceiveTimeout(timeOut);
  const std::string recipient = VrFromQ(edtRecipient->text());
  const size_t at = recipient.find('@');
  const std::string domain = at == std::string::npos ? recipient : recipient.substr(at + 1);
  std::vector<TVrMailExchanger> exchangers;
  try {
    ShowStatus("Resolving DNS");
    exchangers = VrDNSResolver->ResolveMailExchangers(domain);
  } catch (...) {
    ShowStatus("Error resolving domain");
    ShowInformation("Error resolving domain: " + VrExceptionMessage(std::current_exception()));
    return false;
  }
  if (exchangers.empty()) {
    ShowStatus("No response from DNS server");
    ShowInformation("There is no response from the DNS server !");
    return false;
  }
  for (const TVrMailExchanger& exchanger : exchangers) MXHosts->Add(exchanger.Host);
  return true;
}

void TfrmMain::AssignMessage() {
  const std::string sender = VrFromQ(edtSender->text());
  VrMessage->From().SetText(sender);
  VrMessage->Sender().SetText(sender);
  VrMessage->Recipients().SetEMailAddresses(VrFromQ(edtRecipient->text()));
  VrMessage->SetSubject(VrFromQ(edtSubject->text()));
  TStringList body;
  const QString text = mmoMessageText->toPlainText();
  // Splitting an empty text would give one empty line; the test leaves the body without lines
  // instead. Empty lines inside a text are kept: "a\n\nb" gives three lines.
  if (!text.isEmpty())
    for (const QString& line : text.split('\n')) body.Add(VrFromQ(line));
  VrMessage->SetBody(body);
}

void TfrmMain::SendMail() {
  if (!LookupMailExchangers()) {
    MXHosts.reset();
    return;
  }
  ShowStatus("Assigning mail message properties");
  // FClosing is read before each attempt: with hosts a and b, a close while a is being tried means
  // that b is not tried.
  for (int i = 0; i < MXHosts->Count() && !FClosing; ++i) {
    AssignMessage();
    ShowStatus("Attempting to send mail");
    if (SendViaHost(MXHosts->Get(i))) {
      ShowInformation("Mail successfully sent and available for pickup by recipient !");
      // A success keeps the list of hosts; the paths that fail drop it.
      return;
    }
  }
  // Silent when the window is closing; otherwise each host has been tried and has failed.
  if (!FClosing) ShowInformation("Could not send mail to remote server - please try again later.");
  MXHosts.reset();
}

bool TfrmMain::SendViaHost(const std::string& AHost) {
  SetCaption("Trying to sendmail via: " + AHost);
  ShowStatus("Trying to sendmail via: " + AHost);
  VrSMTP->SetHost(AHost);
  try {
    ShowStatus("Attempting connect");
    // The window may have closed while the status was shown: there is nothing to close yet.
    if (FClosing) {
      SetCaption("");
      return false;
    }
    VrSMTP->Connect();
    const bool encrypted = VrSMTP->StartTLSIfOffered();
    ShowStatus("Successful connect ... sending message");
    ShowStatus(SecurityStatus(AHost, encrypted));
    VrSMTP->Send(*VrMessage);
    ShowStatus("Attempting disconnect");
    VrSMTP->Disconnect();
  } catch (...) {
    const std::string message = VrExceptionMessage(std::current_exception());
    try {
      if (VrSMTP->IsConnected()) VrSMTP->Disconnect();
    } catch (...) {
      // The failure that ended the attempt is the one to show.
    }
    ShowStatus("Error sending message");
    // A send cut short by the window closing is no news to anyone.
    if (!FClosing) ShowMessage(message);
    SetCaption("");
    return false;
  }
  ShowStatus("Successful disconnect");
  SetCaption("");
  return true;
}

std::string TfrmMain::SecurityStatus(const std::string& AHost, bool AEncrypted) const {
  if (AEncrypted) return "Sending to " + AHost + " encrypted (STARTTLS, certificate not checked)";
  // Refused, STARTTLS is still among the extensions it offered.
  if (VrSMTP->HasCapability("STARTTLS")) return "Sending to " + AHost + " in clear (STARTTLS refused)";
  return "Sending to " + AHost + " in clear (no STARTTLS offered)";
}

void TfrmMain::FormCloseQuery(bool& ACanClose) {
  ACanClose = true;
  if (!FSending) return;
  // Set before the connection is closed. When the close makes the send fail, SendViaHost must
  // already see FClosing to hold back its error box, and SendMail must see it to stop the loop.
  FClosing = true;
  VrSMTP->CloseConnection();
}
