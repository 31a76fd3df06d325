#include "vornlib/mail/VrSMTP.h"

#include "vornlib/core/VrIdleWatch.h"
#include "vornlib/mail/VrCoder3To4.h"
#include "vornlib/mail/VrMailResourceStrings.h"
#include "vornlib/rtl/VrStrUtils.h"

namespace vorn {

namespace {

// A reply line holds at most 512 bytes by RFC 5321; a server sending far more is not
// answering, and a bound keeps it from filling memory.
constexpr int kMaxReplyLineLength = 64 * 1024;
constexpr int kMaxReplyLines = 1000;

} // namespace

TVrSMTP::TVrSMTP(TComponent* AOwner) : TVrMessageClient(AOwner), FAuthSchemes(std::make_unique<TStringList>()) {
  SetPort(25);
  SetMaxLineLength(kMaxReplyLineLength);
  SetMaxReplyLines(kMaxReplyLines);
}

TVrSMTP::~TVrSMTP() = default;

void TVrSMTP::Assign(const TPersistent* ASource) {
  const auto* other = dynamic_cast<const TVrSMTP*>(ASource);
  if (other == nullptr) {
    TVrMessageClient::Assign(ASource);
    return;
  }
  FAuthenticationType = other->FAuthenticationType;
  SetHost(other->Host());
  FMailAgent = other->FMailAgent;
  FPassword = other->FPassword;
  SetPort(other->Port());
  FUserId = other->FUserId;
}

int16_t TVrSMTP::ReceiveReply(const TVrReplyCodes& AAllowed) {
  if (FReplyTimeOut <= 0) return TVrMessageClient::ReceiveReply(AAllowed);
  int16_t code = 0;
  VrCallWithIdleTimeOut(*this, FReplyTimeOut, [&] { code = TVrMessageClient::ReceiveReply(AAllowed); });
  return code;
}

void TVrSMTP::Connect() {
  TVrMessageClient::Connect();
  try {
    Greet();
  } catch (...) {
    Disconnect();
    throw;
  }
}

void TVrSMTP::Greet() {
  ReceiveReply({220});
  FAuthSchemes->Clear();
  if (SendCommand("ehlo " + LocalHostName(), -1) == 250) ReadAuthSchemes();
  else SendCommand("Helo " + LocalHostName(), 250);
}

void TVrSMTP::ReadAuthSchemes() {
  for (int i = 1; i < ReplyLines().Count(); ++i) {
    const std::string upper = UpperCase(ReplyLines().Get(i));
    if (upper.find("AUTH") != 4 || upper.size() < 9 || (upper[8] != ' ' && upper[8] != '=')) continue;
    std::string rest = upper.substr(9);
    for (char& c : rest)
      if (c == '=') c = ' ';
    while (!rest.empty()) {
      const size_t space = rest.find(' ');
      const std::string word = rest.substr(0, space);
      rest = space == std::string::npos ? std::string() : rest.substr(space + 1);
      if (!word.empty() && FAuthSchemes->IndexOf(word) < 0) FAuthSchemes->Add(word);
    }
  }
}

void TVrSMTP::Disconnect() {
  try {
    if (IsConnected()) SendLine("Quit");
  } catch (...) {
    FDidAuthenticate = false;
    TVrMessageClient::Disconnect();
    throw;
  }
  FDidAuthenticate = false;
  TVrMessageClient::Disconnect();
}

bool TVrSMTP::IsAuthAvailable(TAuthenticationType AType) const {
  if (AType != TAuthenticationType::atLogin) return false;
  for (int i = 0; i < FAuthSchemes->Count(); ++i)
    if (UpperCase(FAuthSchemes->Get(i)) == "LOGIN") return true;
  return false;
}

bool TVrSMTP::Authenticate() {
  FDidAuthenticate = true;
  if (FAuthenticationType != TAuthenticationType::atLogin) return false;
  SendCommand("auth LOGIN", 334);
  SendCommand(EncodeStringBase64(FUserId), 334);
  SendCommand(EncodeStringBase64(FPassword), 235);
  return true;
}

void TVrSMTP::CheckEnvelopeAddress(const std::string& AAddress) {
  for (char ch : AAddress) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c == 0x7F || c == '<' || c == '>') throw EVrSMTPInvalidAddress(RSSMTPInvalidAddress);
  }
}

void TVrSMTP::CompleteHeader(TVrHeaderList& AHeader) const { AHeader.SetHeader("X-Mailer", FMailAgent); }

void TVrSMTP::Send(TVrMessage& AMsg) {
  // Everything that can fail on our side fails here, before the transaction begins.
  CheckEnvelopeAddress(AMsg.From().Address());
  for (const TVrEMailAddressList* list : {&AMsg.Recipients(), &AMsg.CCList(), &AMsg.BccList()})
    for (int i = 0; i < list->Count(); ++i) CheckEnvelopeAddress(list->Items(i)->Address());
  TVrOpenedAttachments files = PrepareMessage(AMsg);

  SendCommand("Rset", -1);
  if (FAuthenticationType != TAuthenticationType::atNone && IsAuthAvailable(FAuthenticationType) && !FDidAuthenticate)
    Authenticate();
  SendCommand("Mail from:<" + AMsg.From().Address() + ">", 250);
  for (const TVrEMailAddressList* list : {&AMsg.Recipients(), &AMsg.CCList(), &AMsg.BccList()})
    for (int i = 0; i < list->Count(); ++i) SendCommand("RCPT to:<" + list->Items(i)->Address() + ">", 250);
  SendCommand("Data", 354);
  int16_t code = 0;
  try {
    WriteMessage(AMsg, files, ".\r\n");
    code = ReceiveReply();
  } catch (...) {
    // Inside the data every line is message text, a QUIT or RSET too: only closing tells
    // the server to drop what it has received.
    CloseConnection();
    throw;
  }
  CheckReply(code, {250});
}

} // namespace vorn
