#pragma once
// The answer to one HTTP request: status, headers, cookies and content, written to the
// peer's connection; and the reason phrases of the status codes.

#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <string_view>

#include "vornlib/core/VrTCPConnection.h"
#include "vornlib/http/VrHTTPChunked.h"
#include "vornlib/http/VrHTTPCookie.h"
#include "vornlib/http/VrHTTPRequest.h"
#include "vornlib/http/VrHTTPSession.h"
#include "vornlib/mail/VrHeaderList.h"
#include "vornlib/rtl/VrClasses.h"
#include "vornlib/rtl/VrStreams.h"

namespace vorn {

VR_DECLARE_EXCEPTION(EVrHTTPHeaderAlreadyWritten, EVrHTTPServerError);
/// A header name or value, or a cookie text, holds CR, LF or NUL: written, it would split
/// the response.
VR_DECLARE_EXCEPTION(EVrHTTPInvalidHeaderText, EVrHTTPServerError);

/// The reason phrase of a status code ("Unknown Response Code" for codes not in the table).
std::string HTTPStatusText(int32_t ACode);

/// The answer to one request, written to the peer's connection. Belongs to the server's
/// request cycle: a handler must not keep it, nor its ContentStream, which it frees.
class TVrHTTPResponseInfo : public TObject {
public:
  /// AConnection is where the response goes (not owned).
  explicit TVrHTTPResponseInfo(TVrTCPConnection* AConnection);
  ~TVrHTTPResponseInfo() override;

  /// The request this answers (not owned; set by the server for its cycle, none for a
  /// response made apart): what ServeFile reads the conditional and range headers from.
  const TVrHTTPRequestInfo* Request() const { return FRequest; }
  void SetRequest(const TVrHTTPRequestInfo* AValue) { FRequest = AValue; }
  TVrHTTPSession* Session() const { return FSession.get(); }
  void SetSession(std::shared_ptr<TVrHTTPSession> AValue) { FSession = std::move(AValue); }
  const std::string& ServerSoftware() const { return FServerSoftware; }
  void SetServerSoftware(const std::string& AValue) { FServerSoftware = AValue; }
  /// Not empty: the response becomes a Basic authentication challenge (401).
  const std::string& Realm() const { return FRealm; }
  void SetRealm(const std::string& AValue) { FRealm = AValue; }
  const std::string& StatusText() const { return FStatusText; }
  void SetStatusText(const std::string& AValue) { FStatusText = AValue; }
  const std::string& ContentType() const { return FContentType; }
  void SetContentType(const std::string& AValue) { FContentType = AValue; }
  TVrTCPConnection* Connection() const { return FConnection; }
  bool HeaderWritten() const { return FHeaderWritten; }
  int32_t StatusCode() const { return FStatusCode; }
  /// Stores the code and sets StatusText from the status table.
  void SetStatusCode(int32_t AValue);
  /// -1: computed from the content when the header is written.
  int64_t ContentLength() const { return FContentLength; }
  void SetContentLength(int64_t AValue) { FContentLength = AValue; }
  TVrCookieCollection& Cookies() { return *FCookies; }
  /// Response header lines (name ": " value), not folded.
  TVrHeaderList& Headers() { return *FHeaders; }
  /// The content to send; owned (a new stream frees the one before).
  TStream* ContentStream() const { return FContentStream.get(); }
  void SetContentStream(std::unique_ptr<TStream> AValue) { FContentStream = std::move(AValue); }
  const std::string& ContentText() const { return FContentText; }
  void SetContentText(const std::string& AValue) { FContentText = AValue; }
  /// Sets the status and a small page naming it, with AMessage (escaped) below when given.
  void SetErrorPage(int32_t AStatus, const std::string& AMessage = "");

  /// The response to a HEAD request: WriteContent sends nothing.
  bool HeadOnly() const { return FHeadOnly; }
  void SetHeadOnly(bool AValue) { FHeadOnly = AValue; }
  /// Whether the "Connection" header says the connection stays open for another request
  /// ("keep-alive") or closes ("close", the default). A header written without a length
  /// (none set, no content to measure) cannot keep the connection unless it goes chunked
  /// (see SendBody): it says "close" then, and KeepAlive turns false. An answer whose status
  /// has no body (1xx, 204, 304) needs no length.
  bool KeepAlive() const { return FKeepAlive; }
  void SetKeepAlive(bool AValue) { FKeepAlive = AValue; }

  /// The client reads the chunked coding (it spoke HTTP/1.1): an answer of unknown length
  /// may go out chunked on a kept connection. Set by the server; default false.
  bool ChunkedAllowed() const { return FChunkedAllowed; }
  void SetChunkedAllowed(bool AValue) { FChunkedAllowed = AValue; }
  /// Whether the header went out with "Transfer-Encoding: chunked".
  bool Chunked() const { return FChunkWriter != nullptr; }

  /// Sends the status line and the header block in one write. Raises
  /// EVrHTTPHeaderAlreadyWritten the second time and EVrHTTPInvalidHeaderText when a header
  /// or cookie holds CR, LF or NUL (nothing is sent then). A caller that then writes to the
  /// connection itself frames nothing: without a length the header says "close".
  void WriteHeader();
  /// WriteHeader, except that an unknown length (no ContentLength, no text, a content stream
  /// without a size) goes out chunked when KeepAlive is on, ChunkedAllowed and the status has
  /// a body. The server writes its answers' headers with it.
  void WriteFramedHeader();
  /// Sends ContentText, else ContentStream, else a small page naming the status; nothing
  /// for a HEAD request. After a chunked header, it sends them as chunks and ends the body.
  void WriteContent();
  /// For an answer written as it is made: the first call sends the header (with
  /// WriteFramedHeader) when it has not gone, then each call sends ABytes, as a chunk when
  /// chunked. Nothing is sent of the body for a HEAD request.
  void SendBody(std::string_view ABytes);
  /// Ends a chunked body (the server calls it after the handler); nothing otherwise or the
  /// second time.
  void FinishBody();
  /// Sends the open file AFile (not closed, its position not used) of ASize bytes as the
  /// answer, ContentType as set: with AMTime, Last-Modified, ETag and Accept-Ranges, and the
  /// request's conditions and range answered (304, 412, 206, 416); then the header and
  /// exactly the bytes promised (none for HEAD), a file that became shorter ending the
  /// connection. Returns the bytes of the file sent.
  int64_t SendFile(int AFile, int64_t ASize, const struct timespec* AMTime);

private:
  const TVrHTTPRequestInfo* FRequest = nullptr;
  std::shared_ptr<TVrHTTPSession> FSession;
  std::string FServerSoftware;
  std::string FRealm;
  std::string FStatusText;
  std::string FContentType;
  TVrTCPConnection* FConnection;
  bool FHeaderWritten = false;
  bool FHeadOnly = false;
  bool FKeepAlive = false;
  int32_t FStatusCode = 200;
  int64_t FContentLength = -1;
  std::unique_ptr<TVrCookieCollection> FCookies;
  std::unique_ptr<TVrHeaderList> FHeaders;
  std::unique_ptr<TStream> FContentStream;
  std::string FContentText;
  bool FChunkedAllowed = false;
  std::unique_ptr<TVrHTTPChunkedWriter> FChunkWriter;

  // WriteHeader, choosing the chunked coding for an unknown length when AMayChunk allows.
  void WriteHeaderBlock(bool AMayChunk);
};

} // namespace vorn
