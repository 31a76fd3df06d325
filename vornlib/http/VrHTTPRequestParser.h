#pragma once
// Reads one HTTP request from a connection (a socket's or the memory transport's) within its
// bounds: the request line, the header lines, the body by its Content-Length, and from them
// the request object's parameters, cookies, host, document and Basic credentials.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "vornlib/core/VrTCPConnection.h"
#include "vornlib/http/VrHTTPRequest.h"
#include "vornlib/http/VrHTTPSession.h"
#include "vornlib/mail/VrHeaderList.h"

namespace vorn {

VR_DECLARE_EXCEPTION(EVrHTTPErrorParsingCommand, EVrHTTPServerError);
VR_DECLARE_EXCEPTION(EVrHTTPUnsupportedAuthorisationScheme, EVrHTTPServerError);

/// A request the parser will not take. Status is what to answer before closing (400, 411,
/// 413, 414, 417, 431), or 0 when nothing can be answered: the request did not arrive in its time,
/// or the peer left half-way.
class EVrHTTPRequestRejected : public EVrHTTPServerError {
public:
  explicit EVrHTTPRequestRejected(int32_t AStatus);
  int32_t Status() const { return FStatus; }

private:
  int32_t FStatus;
};

/// The bounds of one request (the server's properties of the same names); 0 means no limit.
struct TVrHTTPRequestLimits {
  int32_t MaxRequestLineLength = 8192;
  int32_t MaxHeaderSize = 65536;
  int32_t MaxHeaderLines = 100;
  int64_t MaxContentLength = 1 << 20;
  /// For the whole request, line and headers and body, in ms; 0 or less: no limit.
  int32_t TimeOut = 60000;
  /// Decode the parameters into the request's Params.
  bool ParseParams = true;
};

/// Reads one request from a connection, in order: ReadRequestLine, then (for a request that
/// is taken further) ReadHeaders and ReadContent, or all of them with ReadRequest. Everything
/// is read into the connection's input buffer, which never holds more than the bound being
/// read to allows, and every wait ends at the request's deadline (counted from construction).
/// What follows the request stays in the buffer for the next one.
///
/// A request whose framing two readers could see apart is refused (400) rather than guessed
/// at: differing Content-Length headers, blanks between a header's name and its colon, a CR
/// that does not end a line.
class TVrHTTPRequestParser {
public:
  TVrHTTPRequestParser(TVrTCPConnection& AConnection, const TVrHTTPRequestLimits& ALimits);

  /// Reads the request line (blank lines before it are skipped: some clients end a body with
  /// CR LF) into Command (upper-cased), Target and Version. False when the peer closed before
  /// a request began. Raises EVrHTTPRequestRejected (400, 414, or 0).
  bool ReadRequestLine();
  const std::string& Command() const { return FCommand; }
  const std::string& Target() const { return FTarget; }
  const std::string& Version() const { return FVersion; }

  /// Reads the header lines into AHeaders (cleared first) up to and with the blank line that
  /// ends them. Raises EVrHTTPRequestRejected (400, 431, or 0).
  void ReadHeaders(TVrHeaderList& AHeaders);
  /// Reads the body that ARequest's Headers announce (by Content-Length, or in the chunked
  /// coding with MaxContentLength checked before each chunk) and fills ARequest's ParamText
  /// (and Params), Cookies, Host, Version, Document, HasCredentials and the Basic user and
  /// password. To "Expect: 100-continue" it sends "HTTP/1.1 100 Continue" before it reads a
  /// body (none when the body is refused unread). Raises EVrHTTPRequestRejected: 400 (a
  /// malformed chunk; both Content-Length and Transfer-Encoding), 411 (a coding other than
  /// chunked), 413, 417 (another expectation), 431 (chunked trailers too large), or 0.
  void ReadContent(TVrHTTPRequestInfo& ARequest);
  /// ReadRequestLine, then ARequest's Command, ReadHeaders into its Headers and ReadContent.
  bool ReadRequest(TVrHTTPRequestInfo& ARequest);

  /// A Basic credential's decoded text ("user:password"); none when it is not valid Base64.
  static std::optional<std::string> DecodeBasic(const std::string& AText);

private:
  using TClock = std::chrono::steady_clock;

  // The next line (LF or CR LF ends it) of at most ALimit bytes (0: no limit); none when the
  // peer closed before a byte of it came.
  std::optional<std::string> Line(size_t ALimit, int32_t ATooLongStatus);
  // Exactly ACount bytes.
  std::string Bytes(int64_t ACount);
  // One receive within the time left; false at the deadline or the close.
  bool Receive();

  TVrTCPConnection& FConnection;
  TVrHTTPRequestLimits FLimits;
  TClock::time_point FDeadline;
  std::string FCommand;
  std::string FTarget;
  std::string FVersion;
};

} // namespace vorn
