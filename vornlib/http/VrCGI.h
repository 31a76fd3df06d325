#pragma once
// The Common Gateway Interface from the program's side (RFC 3875): the request a web server
// hands a CGI program (its meta-variables, the query, the body on standard input, and the
// form fields of both) and the response written back (header lines, a blank line, the page).
// Page producers (VrPageProducer), web modules with their actions (VrWebModule) and the
// application that serves a process's one request (VrCGIApplication) build on them.
// Everything reads from given variables and streams, so that a request can be served, and
// tested, without a web server; TVrCGIApplication::Run takes the process's own.

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "vornlib/core/VrException.h"
#include "vornlib/rtl/VrClasses.h"
#include "vornlib/rtl/VrStreams.h"
#include "vornlib/rtl/VrStrings.h"

namespace vorn {

VR_DECLARE_EXCEPTION(EVrCGIError, EVrException);
/// CONTENT_LENGTH is not a decimal count of bytes; nothing of the body was read.
VR_DECLARE_EXCEPTION(EVrCGIInvalidContentLength, EVrCGIError);
/// CONTENT_LENGTH is above MaxContentLength; nothing of the body was read.
VR_DECLARE_EXCEPTION(EVrCGIContentTooLarge, EVrCGIError);
/// The input ended before CONTENT_LENGTH bytes came.
VR_DECLARE_EXCEPTION(EVrCGIContentIncomplete, EVrCGIError);

/// Adds the fields of an application/x-www-form-urlencoded text to AFields as name=value
/// lines, in order. The text is split at "&" first and each name and value is decoded apart
/// afterwards ("+" a blank, "%hh" a byte, as UrlDecode does), so that an escaped "&" or "="
/// stays data. Empty items are skipped; an item without "=" is a name with an empty value.
void DecodeFormFields(std::string_view AText, TStrings& AFields);

/// One CGI request: the meta-variables the server set, and the body it passes on the input.
/// The body is read once, on the first call that needs it, to exactly CONTENT_LENGTH bytes
/// and never more than MaxContentLength; nothing reads past it. Used by one thread.
class TVrCGIRequest : public TObject {
public:
  /// The body size allowed unless SetMaxContentLength says otherwise: 1 MiB.
  static constexpr int64_t DefaultMaxContentLength = int64_t{1} << 20;

  /// AEnvironment holds the meta-variables as NAME=VALUE lines (copied; names are compared
  /// with their case). AInput is where the body comes from (not owned; none: no body).
  TVrCGIRequest(const TStrings& AEnvironment, TStream* AInput);
  ~TVrCGIRequest() override;
  TVrCGIRequest(const TVrCGIRequest&) = delete;
  TVrCGIRequest& operator=(const TVrCGIRequest&) = delete;

  /// The environment of this process as NAME=VALUE lines.
  static void ReadProcessEnvironment(TStrings& AList);

  /// A meta-variable's value; "" when it is not set.
  std::string Variable(const std::string& AName) const;
  bool HasVariable(const std::string& AName) const;
  const TStrings& Environment() const { return *FEnvironment; }

  /// REQUEST_METHOD, upper-cased.
  std::string Method() const;
  std::string QueryString() const { return Variable("QUERY_STRING"); }
  std::string ContentType() const { return Variable("CONTENT_TYPE"); }
  /// The "Host" header as the client sent it (HTTP_HOST).
  std::string Host() const { return Variable("HTTP_HOST"); }
  std::string ScriptName() const { return Variable("SCRIPT_NAME"); }
  std::string PathInfo() const { return Variable("PATH_INFO"); }
  std::string ServerName() const { return Variable("SERVER_NAME"); }
  std::string ServerPort() const { return Variable("SERVER_PORT"); }
  /// The host (and port) to name in links back to this server: HTTP_HOST when it names this
  /// server (SERVER_NAME, or SERVER_NAME ":" SERVER_PORT, without regard to case), otherwise
  /// SERVER_NAME with ":" SERVER_PORT unless the port is 80 (an IPv6 address in brackets). A
  /// client's Host header thus cannot point the links elsewhere. HTTP_HOST when the server
  /// sets no SERVER_NAME.
  std::string ServerAuthority() const;

  /// The body's size from CONTENT_LENGTH: -1 when it is not set or empty (no body, RFC 3875
  /// 4.1.2). Raises EVrCGIInvalidContentLength for anything but decimal digits.
  int64_t ContentLength() const;
  int64_t MaxContentLength() const { return FMaxContentLength; }
  void SetMaxContentLength(int64_t AValue) { FMaxContentLength = AValue; }
  /// The body, read on the first call: "" without CONTENT_LENGTH. Raises EVrCGIError (and
  /// again on every later call) when CONTENT_LENGTH is invalid or above MaxContentLength,
  /// or the input ends early.
  const std::string& Content();

  /// The fields of QUERY_STRING (DecodeFormFields), decoded on the first call. Names compare
  /// without regard to case (Values, IndexOfName).
  TStrings& QueryFields();
  /// The fields of the body when it is form data (CONTENT_TYPE empty or
  /// application/x-www-form-urlencoded); empty for any other type. Reads the body (Content)
  /// on the first call and raises what that raises.
  TStrings& ContentFields();

private:
  void ReadContent();

  std::unique_ptr<TStringList> FEnvironment;
  TStream* FInput;
  int64_t FMaxContentLength = DefaultMaxContentLength;
  std::string FContent;
  bool FContentRead = false;
  std::exception_ptr FContentFailure;
  std::unique_ptr<TStringList> FQueryFields;
  std::unique_ptr<TStringList> FContentFields;
};

/// What a CGI program answers: a status, a content type, extra header lines and the page.
class TVrCGIResponse : public TObject {
public:
  TVrCGIResponse();
  ~TVrCGIResponse() override;

  /// 200 by default; any other code is sent in a "Status" header with its reason phrase.
  int32_t StatusCode() const { return FStatusCode; }
  void SetStatusCode(int32_t AValue) { FStatusCode = AValue; }
  /// "text/html; charset=UTF-8" by default, so that a browser posts its forms in UTF-8.
  const std::string& ContentType() const { return FContentType; }
  void SetContentType(const std::string& AValue) { FContentType = AValue; }
  const std::string& Content() const { return FContent; }
  void SetContent(const std::string& AValue) { FContent = AValue; }
  /// Further header lines, "Name: value", sent after Content-Type.
  TStrings& CustomHeaders() { return *FCustomHeaders; }
  bool Sent() const { return FSent; }

  /// Writes "Status" (unless 200), "Content-Type", "Content-Length", the custom headers, a
  /// blank line and the content to AOutput, once. A header text holding CR, LF or NUL would
  /// split the header: EVrHTTPInvalidHeaderText, and nothing is written.
  void SendResponse(TStream& AOutput);

private:
  int32_t FStatusCode = 200;
  std::string FContentType = "text/html; charset=UTF-8";
  std::string FContent;
  std::unique_ptr<TStringList> FCustomHeaders;
  bool FSent = false;
};

} // namespace vorn
