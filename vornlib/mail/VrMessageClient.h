#pragma once
// The TCP client mail protocol clients derive from, and the message writer: the text of a
// TVrMessage as it goes on the wire after a protocol's data command — the header block, the
// blank line and a plain or MIME multipart body (quoted-printable text parts, Base64
// attachments). Everything written passes one filter that sends CR LF lines only and puts
// a "." before every line that begins with one, so no entry of a list, no encoder output
// and no soft line break can end the data early or put a bare CR or LF on the wire.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "vornlib/core/VrTCPClient.h"
#include "vornlib/mail/VrMessage.h"
#include "vornlib/mail/VrMessageReader.h"
#include "vornlib/rtl/VrStreams.h"
#include "vornlib/tls/VrSSLOpenSSL.h"

namespace vorn {

/// An attachment file that failed to read while its data was being sent: the message is
/// not whole, and the text names the file and the error.
VR_DECLARE_EXCEPTION(EVrMessageAttachmentReadError, EVrMessageException);

/// The attachment files of a message, opened for reading before a transaction begins, so
/// that a file that cannot be read fails before any command of the transaction.
struct TVrOpenedAttachments {
  std::vector<std::unique_ptr<TFileStream>> Files; // in the order of the attachment parts
};

/// How a mail or news client protects its connection: not at all (the default, as servers
/// on the old ports spoke), TLS started after the server's go-ahead (STARTTLS, on 587 or 119),
/// or TLS from the first byte (465, 563).
enum class TVrUseTLS : uint8_t { utNoTLS, utStartTLS, utImplicitTLS };

/// A TCP client that writes messages. The writer keeps no state between messages and never
/// changes the message it writes: writing the same object twice gives the same bytes (the
/// Date aside when it is taken from the clock).
class TVrMessageClient : public TVrTCPClient {
public:
  /// The fixed boundaries; one that a raw body line would match gets a random suffix.
  static constexpr const char* MainBoundary = "=_NextPart_2rfkvornsadvnqw3nerasdf";
  static constexpr const char* RelatedBoundary = "=_NextPart_2relrfksadvnqvornw3nerasdf";
  static constexpr const char* AlternativeBoundary = "=_NextPart_2altrfkvornsadvnqw3nerasdf";

  explicit TVrMessageClient(TComponent* AOwner);
  ~TVrMessageClient() override;

  /// A connection made after StartTLS starts plain again (TLS is started per connection):
  /// the Intercept the caller had set, and whether it was enabled, apply as before. With UseTLS utImplicitTLS the
  /// handshake follows at once, before the server's greeting is read.
  void Connect() override;
  /// Which TLS the protocol speaks (default utNoTLS). utStartTLS is the protocol's own
  /// business (its go-ahead command); a server that does not offer it fails the connect,
  /// never falling back to clear text.
  TVrUseTLS UseTLS() const { return FUseTLS; }
  void SetUseTLS(TVrUseTLS AValue) { FUseTLS = AValue; }
  /// Whether a login may send its credentials over a connection without TLS (default true,
  /// as before TLS came in; false refuses such a login before anything is sent). With a
  /// UseTLS other than utNoTLS the connection is always encrypted before a login.
  bool AllowClearTextLogin() const { return FAllowClearTextLogin; }
  void SetAllowClearTextLogin(bool AValue) { FAllowClearTextLogin = AValue; }
  /// The client's own TLS intercept (made on first use, owned by the client): its options
  /// (roots, client certificate, time-outs) for StartTLS. The server's certificate is checked
  /// against the system's roots, or RootCertFile when set, and against HostName, which
  /// defaults to the host connected to.
  TVrConnectionInterceptOpenSSL& TLS();
  /// Starts TLS on the open connection now, with the TLS intercept: the handshake is made
  /// before it returns, and every later byte goes encrypted. For a protocol's STARTTLS after
  /// the server's go-ahead, or implicit TLS right after connecting. Bytes the server sent
  /// before the handshake are dropped unread, so that nothing injected in clear is taken for
  /// an answer over TLS. Raises EVrOSSLConnectError (and the context's load errors) with the
  /// connection closed when the handshake fails.
  void StartTLS();
  /// Whether the open connection speaks TLS (StartTLS, or an Intercept doing TLS).
  bool TLSActive() const;

  /// Raises EVrTextInvalidCount for exactly one text part, and opens every attachment file
  /// (EFOpenError when one cannot be opened). Sends nothing.
  TVrOpenedAttachments PrepareMessage(const TVrMessage& AMsg) const;
  /// The whole message: header block, blank line, body. The caller has sent the protocol's
  /// data command and sends the final "." line afterwards.
  virtual void WriteMessage(const TVrMessage& AMsg);
  /// The same with the attachment files PrepareMessage opened; AEndLine (the protocol's end
  /// mark, ".\r\n") follows the data unfiltered in the same write, so that it does not
  /// wait for the acknowledgement of the data on its own.
  void WriteMessage(const TVrMessage& AMsg, TVrOpenedAttachments& AFiles, std::string_view AEndLine = {});

  /// The value of the message's "Content-Type" as this writer sends it (the multipart type
  /// for the parts, with the charset parameter), computed afresh for every message.
  std::string MessageContentType(const TVrMessage& AMsg) const;
  /// Reads the body of a message, up to the line ".", into AMsg (see ReadBody in
  /// VrMessageReader: the parts replaced, attachments in temporary files their parts own,
  /// at most MaxParts parts).
  virtual void ReadBody(TVrMessage& AMsg);
  /// The most parts ReadBody makes of one message (default 10,000; 0 or less: no bound);
  /// a message with more raises EVrMessageTooManyParts once it has been read to its end.
  int MaxParts() const { return FMaxParts; }
  void SetMaxParts(int AValue) { FMaxParts = AValue; }
  /// Reads header lines up to ADelimiter (empty: the first empty line) or the line "." into
  /// AMsg and applies them to its properties; the lines are appended, so the caller clears
  /// the message first. False when the header ended at "." (there is no body to read).
  virtual bool ReadHeader(TVrMessage& AMsg, const std::string& ADelimiter);
  /// ReadHeader up to the first empty line, then ReadBody unless the header ended at ".".
  virtual void ReadMessage(TVrMessage& AMsg);

  /// The parameter AParameter ("name", "filename") naming an attachment: the file name
  /// without folder and with control bytes replaced by "_", quoted with quote and backslash
  /// escaped; a name with 8-bit bytes as an extended parameter (AParameter*=UTF-8''...).
  static std::string AttachmentParameter(const std::string& AParameter, const std::string& AFileName);

protected:
  void Notification(TComponent* AComponent, TOperation AOperation) override;
  /// Lines a protocol adds at the end of the header block ("X-Mailer"), into AHeader.
  virtual void CompleteHeader(TVrHeaderList& AHeader) const;

private:
  TVrConnectionInterceptOpenSSL* FTLS = nullptr; // owned as a component of this client
  bool FTLSStarted = false;
  // The caller's intercept and its state before StartTLS replaced them, given back at the
  // next Connect.
  TVrConnectionIntercept* FCallerIntercept = nullptr;
  bool FCallerInterceptEnabled = false;
  TVrUseTLS FUseTLS = TVrUseTLS::utNoTLS;
  bool FAllowClearTextLogin = true;
  struct TLayout;
  TLayout Plan(const TVrMessage& AMsg) const;
  void WriteHeaderBlock(const TVrMessage& AMsg, const TLayout& ALayout);
  void WriteBody(const TVrMessage& AMsg, const TLayout& ALayout, TVrOpenedAttachments& AFiles);
  void WriteTextPart(const TVrText& APart, bool AJis);
  // True when the data ended with the CR LF that belongs to the next boundary.
  bool WriteAttachment(const TVrAttachment& APart, TFileStream& AFile);
  void WriteRawBody(const TStrings& ABody, bool AJis);
  void WriteQuotedPrintableBody(const TStrings& ABody, bool AJis);

  // The data filter: every byte written between the data command and "." passes here.
  void Out(std::string_view AText);
  void OutLine(std::string_view AText = {});
  // Ends an unfinished line, then sends what is collected.
  void FlushOut();

  int FMaxParts = DefaultMaxParts;
  std::string FOut;
  bool FAtLineStart = true;
  bool FPendingCR = false;
};

} // namespace vorn
