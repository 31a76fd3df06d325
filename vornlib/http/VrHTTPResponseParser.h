#pragma once
// The client's side of HTTP/1.1 framing: a server's response read from a connection within
// bounds (status line, header block, body by Content-Length, chunks or the close), and the
// response as an object. Plain code over a connection (a socket's or the memory transport's)
// so that tests and fuzzers reach it without a server.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "vornlib/core/VrException.h"
#include "vornlib/core/VrTCPConnection.h"
#include "vornlib/http/VrHTTPCookie.h"
#include "vornlib/mail/VrHeaderList.h"
#include "vornlib/rtl/VrClasses.h"

namespace vorn {

/// What went wrong with a response.
enum class TVrHTTPResponseFault {
  /// The status line, a header line or the body's framing does not follow HTTP/1.1.
  Malformed,
  /// The status line or header block passed its bounds.
  HeaderTooLarge,
  /// The body is larger than MaxContentLength (known before a byte of it is read when
  /// announced).
  TooLarge,
  /// The server closed before the response was whole.
  Incomplete,
  /// Nothing came for ReadTimeOut.
  ReadTimedOut,
  /// The overall deadline passed.
  DeadlinePassed,
};

/// A response that cannot be taken. The connection's framing cannot be trusted afterwards:
/// the caller closes it.
class EVrHTTPResponseError : public EVrException {
public:
  EVrHTTPResponseError(TVrHTTPResponseFault AFault, int64_t ALimit = 0);
  TVrHTTPResponseFault Fault() const { return FFault; }

private:
  TVrHTTPResponseFault FFault;
};

/// The bounds of one response; 0 means no limit for the body only.
struct TVrHTTPResponseLimits {
  /// The status line and each header line, in bytes without the line end.
  int32_t MaxLineLength = 8192;
  /// The header block with its line ends (each interim 1xx block counts on its own).
  int32_t MaxHeaderSize = 64 * 1024;
  int32_t MaxHeaderLines = 100;
  /// Interim (1xx) responses skipped before the final one.
  int32_t MaxInterimResponses = 20;
  /// The body, in bytes after the chunked coding is removed.
  int64_t MaxContentLength = int64_t{64} << 20;
};

/// How a response's body is delimited.
enum class TVrHTTPBodyFraming { None, ContentLength, Chunked, UntilClose };

/// A server's response: status, headers, the cookies it set, and what its framing says.
/// A plain value owned by whoever creates it.
class TVrHTTPClientResponse : public TObject {
public:
  TVrHTTPClientResponse();
  ~TVrHTTPClientResponse() override;
  /// Forgets everything, for the next response.
  void Clear();

  /// "HTTP/1.1" as the status line gave it.
  const std::string& Version() const { return FVersion; }
  /// 1 for HTTP/1.1 and later minor versions, 0 for HTTP/1.0.
  int MinorVersion() const { return FMinorVersion; }
  int ResponseCode() const { return FResponseCode; }
  /// The reason phrase (may be empty).
  const std::string& ResponseText() const { return FResponseText; }
  /// The header lines as received ("Name: value"), obsolete folds joined with a space.
  TVrHeaderList& RawHeaders() { return *FRawHeaders; }
  const TVrHeaderList& RawHeaders() const { return *FRawHeaders; }
  /// The cookies of the Set-Cookie headers, with their attributes as sent.
  TVrCookieCollection& Cookies() { return *FCookies; }
  const TVrCookieCollection& Cookies() const { return *FCookies; }
  /// The announced Content-Length, -1 when there is none.
  int64_t ContentLength() const { return FContentLength; }
  /// Whether the server lets the connection carry another request.
  bool KeepAlive() const { return FKeepAlive; }
  /// The body's bytes, as read (after chunked coding).
  int64_t BodyLength() const { return FBodyLength; }
  /// The Location header ("" when none).
  std::string Location() const { return FRawHeaders->GetHeader("Location"); }
  std::string ContentType() const { return FRawHeaders->GetHeader("Content-Type"); }

  /// Sets the status from a status line; false when it is not one.
  bool SetStatusLine(std::string_view ALine);

private:
  friend class TVrHTTPResponseParser;
  std::string FVersion;
  int FMinorVersion = 1;
  int FResponseCode = 0;
  std::string FResponseText;
  std::unique_ptr<TVrHeaderList> FRawHeaders;
  std::unique_ptr<TVrCookieCollection> FCookies;
  int64_t FContentLength = -1;
  bool FKeepAlive = true;
  bool FChunked = false;
  bool FOtherCoding = false;
  int64_t FBodyLength = 0;
};

/// The cookie of one Set-Cookie header value into ACookie: name, value and the attributes
/// Domain, Path, Secure, HttpOnly, SameSite and Max-Age (Expires is not read: such a cookie
/// lives for the session). False when the text holds no name=value pair.
bool ParseSetCookie(std::string_view AText, TVrCookie& ACookie);

/// Reads responses from a connection. Every wait lasts at most AReadTimeOut ms (0 or less:
/// no limit) and ends at ADeadline; the input buffer never holds more than a line's bound or
/// a receive. What follows a response stays buffered.
class TVrHTTPResponseParser {
public:
  using TClock = std::chrono::steady_clock;
  /// Called with each piece of the body as it is read.
  using TBodySink = std::function<void(const char* AData, size_t ACount)>;

  /// AConnection is not owned.
  TVrHTTPResponseParser(TVrTCPConnection& AConnection, const TVrHTTPResponseLimits& ALimits, int AReadTimeOut = 0,
                        TClock::time_point ADeadline = TClock::time_point::max());

  /// The status line and headers of the final response into AResponse, skipping interim
  /// (1xx) ones, 101 excepted. Throws EVrHTTPResponseError.
  void ReadHead(TVrHTTPClientResponse& AResponse);
  /// How the body of AResponse to a request of AMethod is framed.
  static TVrHTTPBodyFraming Framing(const TVrHTTPClientResponse& AResponse, std::string_view AMethod);
  /// The body, piece by piece to ASink (none: dropped). Sets AResponse.BodyLength, and
  /// clears KeepAlive when the body ended with the close.
  void ReadBody(TVrHTTPClientResponse& AResponse, std::string_view AMethod, const TBodySink& ASink);

  /// The bytes the last ReadHead took from the connection (interim answers included).
  int64_t HeadBytes() const { return FHeadBytes; }
  /// Whether the last ReadHead ended at the close before a byte of the response arrived:
  /// what a reused connection the server had closed meanwhile shows.
  bool ClosedBeforeResponse() const { return FClosedBeforeResponse; }

private:
  // One receive within ReadTimeOut and the time left; throws when none came.
  bool Receive(bool ARaiseAtClose);
  // The next line of at most ALimit bytes without its CR LF (or bare LF).
  std::string Line(size_t ALimit);
  void ReadOneHead(TVrHTTPClientResponse& AResponse);
  void InterpretHeaders(TVrHTTPClientResponse& AResponse);

  TVrTCPConnection& FConnection;
  TVrHTTPResponseLimits FLimits;
  int FReadTimeOut;
  TClock::time_point FDeadline;
  int64_t FHeadBytes = 0;
  bool FClosedBeforeResponse = false;
};

} // namespace vorn
