#pragma once
// The Common Gateway Interface from the program's side (RFC 3875): the request a web server
// hands a CGI program (its meta-variables, the query, the body on standard input, and the
// form fields of both), page producers that fill HTML templates through a tag handler, a web
// module whose actions serve requests, and the response written back (header lines, a blank
// line, the page). Everything reads from given variables and streams, so that a request can
// be served, and tested, without a web server; TVrCGIApplication::Run takes the process's own.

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

/// The tag handler of a page producer: ATagString is the tag's name, ATagParams its
/// name=value parameters (quotes removed); AReplaceText, empty when called, is what the tag
/// becomes.
using THTMLTagEvent = std::function<void(TObject* Sender, const std::string& ATagString, TStrings& ATagParams,
                                         std::string& AReplaceText)>;

/// Fills an HTML template: every tag "<#NAME>" (or "<#NAME param=value ...>") becomes what
/// OnHTMLTag makes of it, nothing without a handler. The replacement is not searched for
/// tags again, and is put in as it is: the handler escapes what it inserts. A "<#" that does
/// not start a tag stays as it is.
class TVrPageProducer : public TComponent {
public:
  explicit TVrPageProducer(TComponent* AOwner = nullptr);
  ~TVrPageProducer() override;

  /// The template, one line per line (joined with CR LF).
  TStringList& HTMLDoc() const { return *FHTMLDoc; }
  void SetHTMLDoc(const TStrings& AValue) { FHTMLDoc->Assign(&AValue); }
  /// HTMLDoc with its tags replaced.
  std::string Content();
  /// ATemplate with its tags replaced.
  std::string ContentFromString(std::string_view ATemplate);

  THTMLTagEvent OnHTMLTag;

private:
  std::unique_ptr<TStringList> FHTMLDoc;
};

class TVrWebModule;

/// The handler of a web action: sets the response; AHandled (true when called) false lets
/// the next matching action serve the request.
using TVrWebActionEvent =
    std::function<void(TObject* Sender, TVrCGIRequest& ARequest, TVrCGIResponse& AResponse, bool& AHandled)>;

/// One action of a web module: serves the requests whose PATH_INFO is its PathInfo, or, when
/// Default, every request that no other action served.
class TVrWebActionItem : public TCollectionItem {
public:
  explicit TVrWebActionItem(TCollection* ACollection);

  const std::string& Name() const { return FName; }
  void SetName(const std::string& AValue) { FName = AValue; }
  const std::string& PathInfo() const { return FPathInfo; }
  void SetPathInfo(const std::string& AValue) { FPathInfo = AValue; }
  bool Default() const { return FDefault; }
  void SetDefault(bool AValue) { FDefault = AValue; }

  TVrWebActionEvent OnAction;

private:
  std::string FName;
  std::string FPathInfo;
  bool FDefault = false;
};

/// The actions of a web module, in order.
class TVrWebActionItems : public TCollection {
public:
  TVrWebActionItems();
  TVrWebActionItem* Add() { return static_cast<TVrWebActionItem*>(TCollection::Add()); }
  TVrWebActionItem* Items(int AIndex) const { return static_cast<TVrWebActionItem*>(TCollection::Items(AIndex)); }
};

/// The root of a web application's components (page producers, clients) and its actions.
/// A CGI process creates one per request.
class TVrWebModule : public TComponent {
public:
  explicit TVrWebModule(TComponent* AOwner = nullptr);
  ~TVrWebModule() override;

  TVrWebActionItems& Actions() { return *FActions; }
  /// Calls the actions whose PathInfo equals the request's until one handles it, then the
  /// Default action. False when none did: the response is then a 404 page.
  virtual bool DispatchRequest(TVrCGIRequest& ARequest, TVrCGIResponse& AResponse);

private:
  std::unique_ptr<TVrWebActionItems> FActions;
};

/// Serves the one request of a CGI process with a web module made for it.
class TVrCGIApplication : public TObject {
public:
  using TWebModuleFactory = std::function<std::unique_ptr<TVrWebModule>()>;

  /// The module class made for the request.
  template <class T>
  void CreateForm() {
    FFactory = [] { return std::make_unique<T>(nullptr); };
  }
  void SetWebModuleFactory(TWebModuleFactory AFactory) { FFactory = std::move(AFactory); }

  /// Makes the module, dispatches the request of AEnvironment and AInput to it and writes the
  /// response to AOutput. An exception that escapes the module becomes a 500 page that
  /// names it (escaped).
  void HandleRequest(const TStrings& AEnvironment, TStream* AInput, TStream& AOutput);
  /// HandleRequest over this process's environment, standard input and standard output.
  /// Returns the exit code: 0 once a response was written, 1 when it could not be.
  int Run();

private:
  TWebModuleFactory FFactory;
};

} // namespace vorn
