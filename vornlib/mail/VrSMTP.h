#pragma once
// The SMTP client: greets a server with EHLO (HELO when EHLO is refused), learns the
// login mechanisms it offers, logs in with AUTH LOGIN when asked to, and runs one mail
// transaction per Send. AUTH LOGIN goes over the plain connection: user name and password
// are only Base64, readable by anyone on the path.

#include <cstdint>
#include <memory>
#include <string>

#include "vornlib/mail/VrMessageClient.h"

namespace vorn {

/// An envelope address that would change the SMTP command it stands in (a control byte,
/// "<" or ">"); nothing of the transaction was sent.
VR_DECLARE_EXCEPTION(EVrSMTPInvalidAddress, EVrMessageException);

enum class TAuthenticationType : uint8_t { atNone, atLogin };

/// One SMTP connection: Connect, any number of Send, Disconnect. Used by one thread.
class TVrSMTP : public TVrMessageClient {
public:
  explicit TVrSMTP(TComponent* AOwner = nullptr);
  ~TVrSMTP() override;

  /// From another TVrSMTP: AuthenticationType, Host, MailAgent, Password, Port, UserId.
  void Assign(const TPersistent* ASource) override;

  /// Connects and completes the greeting (220, EHLO or HELO); on a failure the connection
  /// is closed before the exception leaves.
  void Connect() override;
  /// "Quit" (its reply not read) when still connected, then closes.
  void Disconnect() override;
  /// Whether the server announced the mechanism of AType (only atLogin is known).
  virtual bool IsAuthAvailable(TAuthenticationType AType) const;
  /// Logs in when AuthenticationType is atLogin (true), else false; either way no second
  /// login is tried in this connection.
  virtual bool Authenticate();
  /// One transaction: Rset, the login if needed and not yet done, Mail from, one RCPT per
  /// recipient, copy and blind-copy recipient, Data, the message, ".". Envelope addresses,
  /// the count of text parts and the attachment files are checked before anything is sent.
  /// A refused command raises EVrProtocolReplyError and leaves the connection open; any
  /// failure after the server accepted Data closes it without QUIT (which would be data),
  /// so that the server drops the partial message.
  virtual void Send(TVrMessage& AMsg);

  TAuthenticationType AuthenticationType() const { return FAuthenticationType; }
  void SetAuthenticationType(TAuthenticationType AValue) { FAuthenticationType = AValue; }
  /// The "X-Mailer" value added to each message sent; empty: none.
  const std::string& MailAgent() const { return FMailAgent; }
  void SetMailAgent(const std::string& AValue) { FMailAgent = AValue; }
  const std::string& Password() const { return FPassword; }
  void SetPassword(const std::string& AValue) { FPassword = AValue; }
  const std::string& UserId() const { return FUserId; }
  void SetUserId(const std::string& AValue) { FUserId = AValue; }
  /// How long the server may stay silent while a reply is awaited, in milliseconds;
  /// 0 or less (WaitForever, the default) waits as long as the connection does. When it passes, the
  /// connection is closed and EVrSocketError "Connection timed out." is raised.
  int ReplyTimeOut() const { return FReplyTimeOut; }
  void SetReplyTimeOut(int AValue) { FReplyTimeOut = AValue; }

  /// The mechanisms of the EHLO reply, upper case, each once, in order.
  const TStringList& AuthSchemes() const { return *FAuthSchemes; }
  bool DidAuthenticate() const { return FDidAuthenticate; }

  /// Raises EVrSMTPInvalidAddress when AAddress cannot stand between "<" and ">".
  static void CheckEnvelopeAddress(const std::string& AAddress);

  /// Every reply, awaited within ReplyTimeOut when one is set.
  int16_t ReceiveReply(const TVrReplyCodes& AAllowed = {}) override;

protected:
  void CompleteHeader(TVrHeaderList& AHeader) const override;

private:
  void Greet();
  void ReadAuthSchemes();

  std::unique_ptr<TStringList> FAuthSchemes;
  TAuthenticationType FAuthenticationType = TAuthenticationType::atNone;
  std::string FMailAgent;
  std::string FPassword;
  std::string FUserId;
  int FReplyTimeOut = WaitForever;
  bool FDidAuthenticate = false;
};

} // namespace vorn
