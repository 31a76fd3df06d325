#pragma once
// The SMTP client: greets a server with EHLO (HELO when EHLO is refused), learns the
// extensions it offers, starts TLS when asked to (STARTTLS, or TLS from the first byte),
// logs in with AUTH LOGIN or PLAIN, and runs one mail transaction per Send, pipelined where
// the server offers it. Without TLS a login's user name and password are only Base64,
// readable by anyone on the path.

#include <cstdint>
#include <memory>
#include <string>

#include "vornlib/mail/VrMessageClient.h"

namespace vorn {

/// An envelope address that would change the SMTP command it stands in (a control byte,
/// "<" or ">"); nothing of the transaction was sent.
VR_DECLARE_EXCEPTION(EVrSMTPInvalidAddress, EVrMessageException);
/// UseTLS asks for STARTTLS and the server does not offer it (or refused EHLO): the
/// connection is closed, nothing else was sent.
VR_DECLARE_EXCEPTION(EVrSMTPTLSNotOffered, EVrMessageException);
/// A login would send its credentials in clear while AllowClearTextLogin is off.
VR_DECLARE_EXCEPTION(EVrSMTPLoginNeedsTLS, EVrMessageException);
/// The message is larger than the SIZE the server announced; nothing of it was sent.
VR_DECLARE_EXCEPTION(EVrSMTPMessageTooLarge, EVrMessageException);

/// How Send logs in: not at all, AUTH LOGIN, AUTH PLAIN (RFC 4616), or the better of the two
/// the server offers (PLAIN, else LOGIN).
enum class TAuthenticationType : uint8_t { atNone, atLogin, atPlain, atAuto };

/// One SMTP connection: Connect, any number of Send, Disconnect. Used by one thread.
class TVrSMTP : public TVrMessageClient {
public:
  explicit TVrSMTP(TComponent* AOwner = nullptr);
  ~TVrSMTP() override;

  /// From another TVrSMTP: AuthenticationType, Host, MailAgent, Password, Port, UserId,
  /// UseExtensions, UseTLS and AllowClearTextLogin.
  void Assign(const TPersistent* ASource) override;

  /// Connects and completes the greeting (220, EHLO or HELO), with UseTLS utStartTLS also
  /// STARTTLS, the handshake and EHLO again (the extensions read afresh); on a failure the
  /// connection is closed before the exception leaves. A server that does not offer STARTTLS
  /// raises EVrSMTPTLSNotOffered, one that refuses it its reply, a failed handshake the TLS
  /// layer's error: never a fall back to clear text.
  void Connect() override;
  /// "Quit" (its reply not read) when still connected, then closes.
  void Disconnect() override;
  /// After Connect with UseTLS utNoTLS: STARTTLS when the server offers it, the handshake
  /// and EHLO again (the extensions read afresh), as mail servers do between themselves
  /// (opportunistic TLS, RFC 3207 section 4). True when the connection is now encrypted;
  /// false, the connection still open in clear, when TLS is already on, STARTTLS is not
  /// offered, or the server answers it with an error (454: "go on in clear"). A failed
  /// handshake closes the connection and raises the TLS layer's error. The certificate is
  /// checked as TLS() is set: between mail servers usually with SetVerifyCertificate(false).
  bool StartTLSIfOffered();
  /// Whether the server announced the mechanism of AType (atAuto: PLAIN or LOGIN).
  virtual bool IsAuthAvailable(TAuthenticationType AType) const;
  /// Logs in when AuthenticationType is not atNone (true), else false; either way no second
  /// login is tried in this connection. Raises EVrSMTPLoginNeedsTLS, sending nothing, when
  /// the connection has no TLS and AllowClearTextLogin is off.
  virtual bool Authenticate();
  /// One transaction: Rset, the login if needed and not yet done, Mail from, one RCPT per
  /// recipient, copy and blind-copy recipient, Data, the message, ".". Envelope addresses,
  /// the count of text parts, the attachment files and the server's SIZE limit are checked
  /// before anything is sent. With UseExtensions, where the server offers PIPELINING, Rset
  /// (only when the connection's last transaction did not end with the server's 250, and not
  /// when a login comes between), Mail from, the RCPTs and Data go in one write and their
  /// replies are read in order; the first refused one is raised as without pipelining, and a
  /// Data the server accepted all the same is ended by closing the connection. A message with
  /// 8-bit text is then announced BODY=8BITMIME where the server offers it.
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

  /// Whether Send uses the extensions the server offers: PIPELINING, SIZE (a message larger
  /// than the server takes fails with EVrSMTPMessageTooLarge before the transaction) and
  /// 8BITMIME. Default false: the commands go one by one, as to a server offering none.
  bool UseExtensions() const { return FUseExtensions; }
  void SetUseExtensions(bool AValue) { FUseExtensions = AValue; }
  /// The mechanisms of the EHLO reply, upper case, each once, in order.
  const TStringList& AuthSchemes() const { return *FAuthSchemes; }
  /// The extensions of the last EHLO reply, one line each as the server wrote it after the
  /// code ("PIPELINING", "SIZE 33554432", "AUTH PLAIN LOGIN"); empty after HELO.
  const TStringList& Capabilities() const { return *FCapabilities; }
  /// Whether the last EHLO offered the extension AKeyword (without regard to case).
  bool HasCapability(const std::string& AKeyword) const;
  /// The parameters of the extension AKeyword ("33554432" for SIZE), "" when it has none or
  /// was not offered.
  std::string CapabilityParams(const std::string& AKeyword) const;
  /// The SIZE the server announced, in bytes; 0 when it announced none (or no limit).
  int64_t MaxMessageSize() const;
  /// The size the message would have on the wire, about: what SIZE is checked against.
  int64_t EstimateMessageSize(const TVrMessage& AMsg, const TVrOpenedAttachments& AFiles) const;
  bool DidAuthenticate() const { return FDidAuthenticate; }

  /// Raises EVrSMTPInvalidAddress when AAddress cannot stand between "<" and ">".
  static void CheckEnvelopeAddress(const std::string& AAddress);

  /// Every reply, awaited within ReplyTimeOut when one is set.
  int16_t ReceiveReply(const TVrReplyCodes& AAllowed = {}) override;

protected:
  void CompleteHeader(TVrHeaderList& AHeader) const override;

private:
  void Greet();
  // EHLO (HELO when refused); true when EHLO was accepted and the extensions were read.
  bool Hello();
  void ReadAuthSchemes();
  void SendAuth(const std::string& AMechanism);
  // MAIL FROM, every RCPT and DATA (with RSET first when AReset), pipelined or one by one;
  // returns when DATA was answered 354, else raises the first refusal.
  void SendEnvelope(const TVrMessage& AMsg, bool AReset, const std::string& AMailParams);
  bool Pipelined() const;

  std::unique_ptr<TStringList> FAuthSchemes;
  std::unique_ptr<TStringList> FCapabilities;
  TAuthenticationType FAuthenticationType = TAuthenticationType::atNone;
  std::string FMailAgent;
  std::string FPassword;
  std::string FUserId;
  int FReplyTimeOut = WaitForever;
  bool FDidAuthenticate = false;
  bool FUseExtensions = false;
  bool FLastTransactionDone = false; // this connection's last Send ended with the server's 250
};

} // namespace vorn
