#include "vornlib/mail/VrSMTP.h"

#include <charconv>
#include <exception>

#include "vornlib/core/VrIdleWatch.h"
#include "vornlib/mail/VrCoder3To4.h"
#include "vornlib/mail/VrMailResourceStrings.h"
#include "vornlib/rtl/VrFormat.h"
#include "vornlib/rtl/VrStrUtils.h"

namespace vorn {

namespace {

// A reply line holds at most 512 bytes by RFC 5321; a server sending far more is not
// answering, and a bound keeps it from filling memory.
constexpr int kMaxReplyLineLength = 64 * 1024;
constexpr int kMaxReplyLines = 1000;

// The keyword of an EHLO extension line: up to the first blank (or the "=" of the old
// "AUTH=LOGIN" form), upper case.
std::string CapabilityKeyword(const std::string& ALine) {
  const size_t end = ALine.find_first_of(" =");
  return UpperCase(ALine.substr(0, end));
}

bool Has8BitBytes(const TStrings& ALines) {
  for (int i = 0; i < ALines.Count(); ++i)
    for (char c : ALines.Get(i))
      if (static_cast<unsigned char>(c) >= 0x80) return true;
  return false;
}

bool Is8BitEncoding(const std::string& AValue) {
  const std::string v = LowerCase(Trim(AValue));
  return v == "8bit" || v == "binary";
}

// Bytes of ALines as quoted-printable or raw lines: every 8-bit byte may become "=XX", every
// line gains its CR LF and a soft break per 76 characters.
int64_t EstimateLines(const TStrings& ALines) {
  int64_t size = 0;
  for (int i = 0; i < ALines.Count(); ++i) {
    const std::string& line = ALines.Get(i);
    int64_t n = static_cast<int64_t>(line.size()) + 2;
    for (char c : line)
      if (static_cast<unsigned char>(c) >= 0x80) n += 2;
    size += n + n / 76 * 3;
  }
  return size;
}

} // namespace

TVrSMTP::TVrSMTP(TComponent* AOwner)
    : TVrMessageClient(AOwner),
      FAuthSchemes(std::make_unique<TStringList>()),
      FCapabilities(std::make_unique<TStringList>()) {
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
  FUseExtensions = other->FUseExtensions;
  SetUseTLS(other->UseTLS());
  SetAllowClearTextLogin(other->AllowClearTextLogin());
}

int16_t TVrSMTP::ReceiveReply(const TVrReplyCodes& AAllowed) {
  if (FReplyTimeOut <= 0) return TVrMessageClient::ReceiveReply(AAllowed);
  int16_t code = 0;
  VrCallWithIdleTimeOut(*this, FReplyTimeOut, [&] { code = TVrMessageClient::ReceiveReply(AAllowed); });
  return code;
}

void TVrSMTP::Connect() {
  FLastTransactionDone = false;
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
  const bool extended = Hello();
  if (UseTLS() != TVrUseTLS::utStartTLS) return;
  if (!extended || !HasCapability("STARTTLS")) throw EVrSMTPTLSNotOffered(RSSMTPTLSNotOffered);
  SendCommand("STARTTLS", 220);
  StartTLS();
  // What the server offered in clear may have been changed on the way: only what it offers
  // over TLS counts.
  Hello();
}

bool TVrSMTP::StartTLSIfOffered() {
  if (TLSActive() || !HasCapability("STARTTLS")) return false;
  // A refusal leaves the session as it was before the command (RFC 3207).
  if (SendCommand("STARTTLS", -1) != 220) return false;
  StartTLS();
  try {
    Hello();
  } catch (...) {
    Disconnect();
    throw;
  }
  return true;
}

bool TVrSMTP::Hello() {
  FAuthSchemes->Clear();
  FCapabilities->Clear();
  if (SendCommand("ehlo " + LocalHostName(), -1) != 250) {
    SendCommand("Helo " + LocalHostName(), 250);
    return false;
  }
  for (int i = 1; i < ReplyLines().Count(); ++i) {
    const std::string& line = ReplyLines().Get(i);
    if (line.size() > 4) FCapabilities->Add(line.substr(4));
  }
  ReadAuthSchemes();
  return true;
}

bool TVrSMTP::HasCapability(const std::string& AKeyword) const {
  const std::string keyword = UpperCase(AKeyword);
  for (int i = 0; i < FCapabilities->Count(); ++i)
    if (CapabilityKeyword(FCapabilities->Get(i)) == keyword) return true;
  return false;
}

std::string TVrSMTP::CapabilityParams(const std::string& AKeyword) const {
  const std::string keyword = UpperCase(AKeyword);
  for (int i = 0; i < FCapabilities->Count(); ++i) {
    const std::string& line = FCapabilities->Get(i);
    if (CapabilityKeyword(line) != keyword) continue;
    const size_t start = line.find_first_of(" =");
    return start == std::string::npos ? std::string() : Trim(line.substr(start + 1));
  }
  return {};
}

int64_t TVrSMTP::MaxMessageSize() const {
  const std::string value = CapabilityParams("SIZE");
  int64_t size = 0;
  const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), size);
  return error == std::errc() && end == value.data() + value.size() && size > 0 ? size : 0;
}

int64_t TVrSMTP::EstimateMessageSize(const TVrMessage& AMsg, const TVrOpenedAttachments& AFiles) const {
  // The header block: its lines as set, and room for what the writer adds.
  int64_t size = 1024 + EstimateLines(AMsg.ExtraHeaders());
  size += EstimateLines(AMsg.Body());
  for (int i = 0; i < AMsg.Parts().Count(); ++i)
    if (auto* text = dynamic_cast<const TVrText*>(AMsg.Parts()[i])) size += 256 + EstimateLines(text->Body());
  for (const auto& file : AFiles.Files) {
    if (!file) continue;
    // Base64: four bytes for three, and CR LF per 76 of them.
    const int64_t encoded = (file->Size() + 2) / 3 * 4;
    size += 256 + encoded + encoded / 76 * 2;
  }
  return size;
}

void TVrSMTP::ReadAuthSchemes() {
  for (int i = 1; i < ReplyLines().Count(); ++i) {
    const std::string upper = UpperCase(ReplyLines().Get(i));
    // In "250-AUTH LOGIN" the code and separator fill positions 0 to 3, AUTH starts at 4, and
    // position 8 must be a space or "=". The size test comes first so that upper[8] exists.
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
  switch (AType) {
  case TAuthenticationType::atLogin:
    return FAuthSchemes->IndexOf("LOGIN") >= 0;
  case TAuthenticationType::atPlain:
    return FAuthSchemes->IndexOf("PLAIN") >= 0;
  case TAuthenticationType::atAuto:
    return FAuthSchemes->IndexOf("PLAIN") >= 0 || FAuthSchemes->IndexOf("LOGIN") >= 0;
  case TAuthenticationType::atNone:
    break;
  }
  return false;
}

bool TVrSMTP::Authenticate() {
  if (FAuthenticationType == TAuthenticationType::atNone) {
    FDidAuthenticate = true;
    return false;
  }
  if (!AllowClearTextLogin() && !TLSActive()) throw EVrSMTPLoginNeedsTLS(RSSMTPLoginNeedsTLS);
  FDidAuthenticate = true;
  const bool plain = FAuthenticationType == TAuthenticationType::atPlain ||
                     (FAuthenticationType == TAuthenticationType::atAuto &&
                      IsAuthAvailable(TAuthenticationType::atPlain));
  SendAuth(plain ? "PLAIN" : "LOGIN");
  return true;
}

void TVrSMTP::SendAuth(const std::string& AMechanism) {
  if (AMechanism == "PLAIN") {
    // RFC 4616: no authorisation identity, then the user and the password, NUL-separated,
    // sent as the initial response.
    std::string response;
    response.push_back('\0');
    response += FUserId;
    response.push_back('\0');
    response += FPassword;
    SendCommand("auth PLAIN " + EncodeStringBase64(response), 235);
    return;
  }
  SendCommand("auth LOGIN", 334);
  SendCommand(EncodeStringBase64(FUserId), 334);
  SendCommand(EncodeStringBase64(FPassword), 235);
}

void TVrSMTP::CheckEnvelopeAddress(const std::string& AAddress) {
  for (char ch : AAddress) {
    const auto c = static_cast<unsigned char>(ch);
    // A CR or LF would end the command early and start another. The unsigned cast keeps bytes from
    // 0x80 up out of the "< 0x20" test where char is signed. An empty address passes and gives
    // "<>".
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
  if (const int64_t limit = FUseExtensions ? MaxMessageSize() : 0; limit > 0) {
    const int64_t size = EstimateMessageSize(AMsg, files);
    if (size > limit) throw EVrSMTPMessageTooLarge(Format(LoadResString(RSSMTPMessageTooLarge), {size, limit}));
  }
  std::string params;
  if (FUseExtensions && HasCapability("8BITMIME")) {
    bool eightBit = Is8BitEncoding(AMsg.ContentTransferEncoding()) && Has8BitBytes(AMsg.Body());
    for (int i = 0; i < AMsg.Parts().Count() && !eightBit; ++i)
      if (auto* text = dynamic_cast<const TVrText*>(AMsg.Parts()[i]))
        eightBit = Is8BitEncoding(text->ContentTransfer()) && Has8BitBytes(text->Body());
    if (eightBit) params = " BODY=8BITMIME";
  }

  const bool login = FAuthenticationType != TAuthenticationType::atNone && IsAuthAvailable(FAuthenticationType) &&
                     !FDidAuthenticate;
  const bool pipelined = Pipelined();
  const bool lastDone = FLastTransactionDone;
  FLastTransactionDone = false;
  if (login || !pipelined) {
    SendCommand("Rset", -1);
    if (login) Authenticate();
    SendEnvelope(AMsg, false, params);
  } else {
    // A transaction that ended with the server's 250 leaves nothing to reset: the Rset goes
    // only after one that did not.
    SendEnvelope(AMsg, !lastDone, params);
  }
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
  FLastTransactionDone = true;
}

bool TVrSMTP::Pipelined() const { return FUseExtensions && HasCapability("PIPELINING"); }

void TVrSMTP::SendEnvelope(const TVrMessage& AMsg, bool AReset, const std::string& AMailParams) {
  const std::string mail = "Mail from:<" + AMsg.From().Address() + ">" + AMailParams;
  std::vector<std::string> recipients;
  for (const TVrEMailAddressList* list : {&AMsg.Recipients(), &AMsg.CCList(), &AMsg.BccList()})
    for (int i = 0; i < list->Count(); ++i) recipients.push_back("RCPT to:<" + list->Items(i)->Address() + ">");
  if (!Pipelined()) {
    SendCommand(mail, 250);
    for (const std::string& rcpt : recipients) SendCommand(rcpt, 250);
    SendCommand("Data", 354);
    return;
  }
  // RFC 2920: the group goes in one write; the replies come in the order of the commands.
  std::string group;
  if (AReset) group += "Rset\r\n";
  group += mail + "\r\n";
  for (const std::string& rcpt : recipients) group += rcpt + "\r\n";
  group += "Data\r\n";
  SendText(group);
  // A server that answers each command of the group in a write of its own, with Nagle's
  // algorithm on, holds every answer after the first until we acknowledge the one before;
  // waiting to carry that acknowledgement on our next data would cost a delayed-ACK timer
  // (about 40 ms) per answer. So each answer is acknowledged at once.
  auto receive = [this] {
    const int32_t on = 1;
    try {
      SocketHandle()->SetOption(Vr_IPPROTO_TCP, Vr_TCP_QUICKACK, &on, sizeof on);
    } catch (const EVrException&) {
      // Only slower without it (a transport that is not TCP).
    }
    return ReceiveReply();
  };
  if (AReset) receive();
  std::exception_ptr refused;
  auto expect = [&](int16_t ACode) {
    const int16_t code = receive();
    if (refused) return code;
    try {
      CheckReply(code, {ACode});
    } catch (const EVrProtocolReplyError&) {
      refused = std::current_exception();
    }
    return code;
  };
  expect(250);
  for (size_t i = 0; i < recipients.size(); ++i) expect(250);
  const int16_t data = receive();
  if (refused) {
    // A refusal stops the transaction as it does without pipelining; a Data accepted all
    // the same can only be ended by closing, since every line now would be message text.
    if (data == 354) CloseConnection();
    std::rethrow_exception(refused);
  }
  CheckReply(data, {354});
}

} // namespace vorn
