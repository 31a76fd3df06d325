#pragma once
// The HTTP/1.1 client: a blocking component with its own connection, kept alive between
// requests to the same scheme, host and port, https through the TLS layer, redirects, Basic
// authentication and a cookie jar. Every read from the server is bounded (see
// VrHTTPResponseParser.h); every wait ends by ReadTimeOut or the overall TimeOut.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "vornlib/core/VrException.h"
#include "vornlib/core/VrTCPClient.h"
#include "vornlib/http/VrHTTPCookie.h"
#include "vornlib/http/VrHTTPResponseParser.h"
#include "vornlib/mail/VrHeaderList.h"
#include "vornlib/rtl/VrClasses.h"
#include "vornlib/rtl/VrStreams.h"
#include "vornlib/rtl/VrStrings.h"

namespace vorn {

class TVrConnectionInterceptOpenSSL;

/// A request that cannot be sent as asked: a URL that is not http or https, or CR, LF or
/// NUL in its method, URL or a header. Nothing was sent.
VR_DECLARE_EXCEPTION(EVrHTTPClientError, EVrException);
/// The connect did not finish within ConnectTimeOut.
VR_DECLARE_EXCEPTION(EVrHTTPConnectTimedOut, EVrHTTPClientError);
/// More redirects than MaxRedirects, or one from https to http that was not allowed.
VR_DECLARE_EXCEPTION(EVrHTTPRedirectError, EVrHTTPClientError);

/// The parts of an http or https URL.
struct TVrHTTPURL {
  std::string Protocol; // "http" or "https", lower case
  std::string Host;     // lower case
  int32_t Port = 0;
  std::string Target;   // path and query, at least "/"
  std::string Username; // from user:password@, percent-decoded
  std::string Password;
  /// Splits AURL; throws EVrHTTPClientError when it is not an http or https URL.
  static TVrHTTPURL Parse(const std::string& AURL);
  /// "scheme://host[:port]" with the default port left out.
  std::string Origin() const;
  std::string Text() const { return Origin() + Target; }
  /// ALocation (absolute, scheme-relative, absolute path or relative) against this URL.
  std::string Resolve(const std::string& ALocation) const;
};

/// The cookies kept across requests: set by responses, sent to the hosts and paths they
/// match (Secure ones over https only). Bounded: a cookie's name and value at most 4096
/// bytes, at most MaxCookies kept (the oldest go first).
class TVrCookieJar : public TObject {
public:
  struct TItem {
    std::string Name;
    std::string Value;
    std::string Domain; // lower case, without a leading dot
    bool HostOnly = true;
    std::string Path;
    bool Secure = false;
    std::chrono::steady_clock::time_point Expires = std::chrono::steady_clock::time_point::max();
  };
  /// Takes the cookies a response to AURL set; those whose Domain does not cover the host
  /// are dropped, as is a cookie whose Max-Age has passed (and the one it replaces).
  void Store(const TVrHTTPURL& AURL, const TVrCookieCollection& ACookies);
  /// The value of a Cookie header for a request to AURL ("" when none matches).
  std::string CookieHeader(const TVrHTTPURL& AURL) const;
  void Clear() { FItems.clear(); }
  const std::vector<TItem>& Items() const { return FItems; }
  int MaxCookies() const { return FMaxCookies; }
  void SetMaxCookies(int AValue) { FMaxCookies = AValue; }

private:
  std::vector<TItem> FItems;
  int FMaxCookies = 300;
};

/// What the next request sends besides its method, URL and body.
class TVrHTTPClientRequest : public TObject {
public:
  TVrHTTPClientRequest();
  ~TVrHTTPClientRequest() override;
  /// Default "*/*".
  const std::string& Accept() const { return FAccept; }
  void SetAccept(const std::string& AValue) { FAccept = AValue; }
  /// Default "Vorn/1.0".
  const std::string& UserAgent() const { return FUserAgent; }
  void SetUserAgent(const std::string& AValue) { FUserAgent = AValue; }
  /// The body's type; Post with form fields uses application/x-www-form-urlencoded when empty.
  const std::string& ContentType() const { return FContentType; }
  void SetContentType(const std::string& AValue) { FContentType = AValue; }
  /// Basic authentication, sent when Username is not empty (a URL's user:password@ wins).
  const std::string& Username() const { return FUsername; }
  void SetUsername(const std::string& AValue) { FUsername = AValue; }
  const std::string& Password() const { return FPassword; }
  void SetPassword(const std::string& AValue) { FPassword = AValue; }
  /// Further header lines ("Name: value"), sent as they are after the library's own.
  TVrHeaderList& CustomHeaders() { return *FCustomHeaders; }
  const TVrHeaderList& CustomHeaders() const { return *FCustomHeaders; }

private:
  std::string FAccept = "*/*";
  std::string FUserAgent = "Vorn/1.0";
  std::string FContentType;
  std::string FUsername;
  std::string FPassword;
  std::unique_ptr<TVrHeaderList> FCustomHeaders;
};

/// OnRedirect: the next URL (which the handler may change) and the status that sent it;
/// clearing VAllow ends the request with the redirect response as its answer.
using TVrHTTPRedirectEvent = std::function<void(TObject* Sender, std::string& VDest, int AResponseCode, bool& VAllow)>;

/// An HTTP/1.1 client on its own connection.
///
/// Every request blocks the calling thread until the response is read whole, or fails with
/// an exception: EVrHTTPClientError (and its kinds) for a request that cannot be made,
/// EVrHTTPResponseError for a response that cannot be taken, EVrSocketError and the TLS
/// layer's errors from the transport. After a failure the connection is closed; the
/// component stays usable. A status of 4xx or 5xx is no failure: ResponseCode tells it.
///
/// Threads: one thread at a time uses the component, and its events run on that thread.
class TVrHTTP : public TVrTCPClient {
public:
  explicit TVrHTTP(TComponent* AOwner);
  /// Closes a kept connection without events.
  ~TVrHTTP() override;

  /// The body as a string.
  std::string Get(const std::string& AURL);
  /// The body written to AResponse at its position.
  void Get(const std::string& AURL, TStream& AResponse);
  void Head(const std::string& AURL);
  /// The fields ("name=value" lines) sent form-encoded.
  std::string Post(const std::string& AURL, const TStrings& AFields);
  /// ABody from its position to its end.
  std::string Post(const std::string& AURL, TStream& ABody);
  void Post(const std::string& AURL, TStream& ABody, TStream& AResponse);
  std::string Put(const std::string& AURL, TStream& ABody);
  std::string Delete(const std::string& AURL);
  /// Any method; ABody (none: no body) from its position, the response's body to AResponse
  /// (none: dropped).
  void DoRequest(const std::string& AMethod, const std::string& AURL, TStream* ABody, TStream* AResponse);

  /// The TLS intercept https uses, made on first use; owned by the component. Its
  /// SSLOptions (a root certificate file, say) and VerifyCertificate/HostName apply.
  TVrConnectionInterceptOpenSSL& TLS();

  TVrHTTPClientRequest& Request() { return *FRequest; }
  TVrHTTPClientResponse& Response() { return *FResponse; }
  const TVrHTTPClientResponse& Response() const { return *FResponse; }
  int ResponseCode() const { return FResponse->ResponseCode(); }
  const std::string& ResponseText() const { return FResponse->ResponseText(); }
  /// The URL of the last request made, after redirects.
  const std::string& URL() const { return FURL; }
  TVrCookieJar& CookieJar() { return *FCookieJar; }

  /// The largest body taken, in bytes (default 64 MiB); a larger one fails with
  /// EVrHTTPResponseError TooLarge.
  int64_t MaxResponseSize() const { return FMaxResponseSize; }
  void SetMaxResponseSize(int64_t AValue) { FMaxResponseSize = AValue; }
  /// The bounds of the status line and header block.
  TVrHTTPResponseLimits& HeaderLimits() { return FLimits; }
  /// Follow redirects (default true), at most MaxRedirects (default 10) per request.
  bool HandleRedirects() const { return FHandleRedirects; }
  void SetHandleRedirects(bool AValue) { FHandleRedirects = AValue; }
  int MaxRedirects() const { return FMaxRedirects; }
  void SetMaxRedirects(int AValue) { FMaxRedirects = AValue; }
  /// Whether a redirect from https to http is followed (default false: refused).
  bool AllowInsecureRedirect() const { return FAllowInsecureRedirect; }
  void SetAllowInsecureRedirect(bool AValue) { FAllowInsecureRedirect = AValue; }
  /// Keep the connection for the next request to the same origin (default true).
  bool KeepAlive() const { return FKeepAlive; }
  void SetKeepAlive(bool AValue) { FKeepAlive = AValue; }
  /// Keep and send cookies (default true).
  bool UseCookies() const { return FUseCookies; }
  void SetUseCookies(bool AValue) { FUseCookies = AValue; }
  /// The longest wait for any one read or send, in ms (default 60000; 0 or less: none).
  int32_t ReadTimeOut() const { return FReadTimeOut; }
  void SetReadTimeOut(int32_t AValue) { FReadTimeOut = AValue; }
  /// The longest a whole request may take, redirects included, in ms (default 0: no limit).
  int32_t TimeOut() const { return FTimeOut; }
  void SetTimeOut(int32_t AValue) { FTimeOut = AValue; }

  /// An HTTP proxy: every request goes to ProxyHost:ProxyPort, http ones with the whole URL
  /// as their target, https ones through a tunnel the proxy opens (CONNECT), inside which
  /// TLS checks the origin server as without a proxy. "" (the default): none. SocksInfo
  /// routes the connection through a SOCKS proxy instead, for http and https alike.
  const std::string& ProxyHost() const { return FProxyHost; }
  void SetProxyHost(const std::string& AValue) { FProxyHost = AValue; }
  int32_t ProxyPort() const { return FProxyPort; }
  void SetProxyPort(int32_t AValue) { FProxyPort = AValue; }
  /// Basic credentials for the proxy, sent when ProxyUsername is not empty.
  const std::string& ProxyUsername() const { return FProxyUsername; }
  void SetProxyUsername(const std::string& AValue) { FProxyUsername = AValue; }
  const std::string& ProxyPassword() const { return FProxyPassword; }
  void SetProxyPassword(const std::string& AValue) { FProxyPassword = AValue; }

  /// Fired before a redirect is followed.
  TVrHTTPRedirectEvent OnRedirect;

  /// Caps every wait at ReadTimeOut and the time left of TimeOut, so that every read of the
  /// connection (the chunked reader's, a SOCKS dialogue's) is bounded: a wait that ends
  /// there without data throws EVrHTTPResponseError ReadTimedOut or DeadlinePassed.
  int ReceiveFromSocket(bool ARaiseIfDisconnected, int ATimeout, TVrBuffer* ABuffer, bool AUseInputBuffer) override;

  /// The request text (request line and header block) DoRequest would send: for tests.
  std::string BuildRequestHead(const std::string& AMethod, const TVrHTTPURL& AURL, int64_t ABodyLength,
                               bool ASameOrigin) const;

private:
  // One exchange on a (reused or new) connection: returns false when a reused connection
  // turned out closed before anything came back and the request may be sent again.
  bool Exchange(const std::string& AMethod, const TVrHTTPURL& AURL, TStream* ABody, int64_t ABodyStart,
                TStream* AResponse, bool AReused, bool ASameOrigin);
  void OpenConnection(const TVrHTTPURL& AURL);
  // Asks the proxy for a tunnel to AURL's host and port; throws when it refuses.
  void OpenTunnel(const TVrHTTPURL& AURL);
  bool ViaProxy() const { return !FProxyHost.empty(); }
  // The origin with the proxy it goes through: what a kept connection is kept for.
  std::string RouteOf(const TVrHTTPURL& AURL) const;
  std::string ProxyAuthorization() const;
  void DropConnection() noexcept;
  // Whether the open connection can carry a request to AURL.
  bool CanReuse(const TVrHTTPURL& AURL);
  std::chrono::steady_clock::time_point Deadline() const;

  std::unique_ptr<TVrHTTPClientRequest> FRequest;
  std::unique_ptr<TVrHTTPClientResponse> FResponse;
  std::unique_ptr<TVrCookieJar> FCookieJar;
  TVrConnectionInterceptOpenSSL* FTLS = nullptr; // owned through the component tree
  TVrHTTPResponseLimits FLimits;
  std::string FURL;
  // The route (RouteOf) of the open connection ("" when none is kept).
  std::string FConnectedOrigin;
  int64_t FMaxResponseSize = int64_t{64} << 20;
  int FMaxRedirects = 10;
  bool FHandleRedirects = true;
  bool FAllowInsecureRedirect = false;
  bool FKeepAlive = true;
  bool FUseCookies = true;
  int32_t FReadTimeOut = 60000;
  int32_t FTimeOut = 0;
  std::chrono::steady_clock::time_point FDeadline = std::chrono::steady_clock::time_point::max();
  // Credentials of the request's first URL, dropped once a redirect leaves its host.
  std::string FAuthUser;
  std::string FAuthPassword;
  std::string FProxyHost;
  int32_t FProxyPort = 8080;
  std::string FProxyUsername;
  std::string FProxyPassword;
  // The body of a redirect being followed, written out only when OnRedirect refuses it.
  std::string FRedirectBody;
};

} // namespace vorn
