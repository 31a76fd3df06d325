#pragma once
// One HTTP request as the server hands it to the application: the request line's parts, the
// headers, parameters, cookies and Basic credentials, and the session it belongs to.

#include <memory>
#include <string>

#include "vornlib/http/VrHTTPCookie.h"
#include "vornlib/http/VrHTTPSession.h"
#include "vornlib/mail/VrHeaderList.h"
#include "vornlib/rtl/VrClasses.h"
#include "vornlib/rtl/VrStrings.h"

namespace vorn {

/// One request as parsed by the server. Belongs to the server's request cycle: a handler
/// must not keep it.
class TVrHTTPRequestInfo : public TObject {
public:
  TVrHTTPRequestInfo();
  ~TVrHTTPRequestInfo() override;

  TVrHTTPSession* Session() const { return FSession.get(); }
  /// The request holds the session it is given until it is freed.
  void SetSession(std::shared_ptr<TVrHTTPSession> AValue) { FSession = std::move(AValue); }
  const std::string& RemoteAddress() const { return FRemoteAddress; }
  void SetRemoteAddress(const std::string& AValue) { FRemoteAddress = AValue; }
  /// The request came over TLS (the connection's intercept encrypts it).
  bool Secure() const { return FSecure; }
  void SetSecure(bool AValue) { FSecure = AValue; }
  const std::string& Host() const { return FHost; }
  void SetHost(const std::string& AValue) { FHost = AValue; }
  /// The path and document of the target ("/dir/page.htm"), or "*".
  const std::string& Document() const { return FDocument; }
  void SetDocument(const std::string& AValue) { FDocument = AValue; }
  /// The method, upper-cased.
  const std::string& Command() const { return FCommand; }
  void SetCommand(const std::string& AValue) { FCommand = AValue; }
  const std::string& Version() const { return FVersion; }
  void SetVersion(const std::string& AValue) { FVersion = AValue; }
  const std::string& AuthUsername() const { return FAuthUsername; }
  void SetAuthUsername(const std::string& AValue) { FAuthUsername = AValue; }
  const std::string& AuthPassword() const { return FAuthPassword; }
  void SetAuthPassword(const std::string& AValue) { FAuthPassword = AValue; }
  /// The request body, then (after CR LF when both are there) the query.
  const std::string& ParamText() const { return FParamText; }
  void SetParamText(const std::string& AValue) { FParamText = AValue; }
  /// An "Authorization" header with a value was sent (of any scheme: only Basic fills the
  /// user name and password).
  bool HasCredentials() const { return FHasCredentials; }
  void SetHasCredentials(bool AValue) { FHasCredentials = AValue; }
  /// Every header line as received, the blank line that ends them last.
  TVrHeaderList& Headers() { return *FHeaders; }
  const TVrHeaderList& Headers() const { return *FHeaders; }
  /// One entry per parameter, name "=" value, decoded (when the server's ParseParams).
  TStringList& Params() { return *FParams; }
  TVrCookieCollection& Cookies() { return *FCookies; }

  /// Splits AText into Params: items end at "&" and at the CR LF that joins body and query;
  /// each item's name and value are decoded apart, so an escaped "=" or "&" stays data.
  void DecodeParams(const std::string& AText);

private:
  std::shared_ptr<TVrHTTPSession> FSession;
  std::string FRemoteAddress;
  std::string FHost;
  std::string FDocument;
  std::string FCommand;
  std::string FVersion;
  std::string FAuthUsername;
  std::string FAuthPassword;
  std::string FParamText;
  bool FHasCredentials = false;
  bool FSecure = false;
  std::unique_ptr<TVrHeaderList> FHeaders;
  std::unique_ptr<TStringList> FParams;
  std::unique_ptr<TVrCookieCollection> FCookies;
};

} // namespace vorn
