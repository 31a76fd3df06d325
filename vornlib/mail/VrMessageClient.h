#pragma once
// The TCP client mail protocol clients derive from, and the message writer: the text of a
// TVrMessage as it goes on the wire after a protocol's data command — the header block, the
// blank line and a plain or MIME multipart body (quoted-printable text parts, Base64
// attachments). Everything written passes one filter that sends CR LF lines only and puts
// a "." before every line that begins with one, so no entry of a list, no encoder output
// and no soft line break can end the data early or put a bare CR or LF on the wire.

#include <memory>
#include <string>
#include <vector>

#include "vornlib/core/VrTCPClient.h"
#include "vornlib/mail/VrMessage.h"
#include "vornlib/mail/VrMessageReader.h"
#include "vornlib/rtl/VrStreams.h"

namespace vorn {

/// An attachment file that failed to read while its data was being sent: the message is
/// not whole, and the text names the file and the error.
VR_DECLARE_EXCEPTION(EVrMessageAttachmentReadError, EVrMessageException);

/// The attachment files of a message, opened for reading before a transaction begins, so
/// that a file that cannot be read fails before any command of the transaction.
struct TVrOpenedAttachments {
  std::vector<std::unique_ptr<TFileStream>> Files; // in the order of the attachment parts
};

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
  /// Lines a protocol adds at the end of the header block ("X-Mailer"), into AHeader.
  virtual void CompleteHeader(TVrHeaderList& AHeader) const;

private:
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
