#include "vornlib/http/VrHTTPClient.h"

#include <algorithm>
#include <climits>

#include "vornlib/core/VrGlobal.h"
#include "vornlib/core/VrStack.h"
#include "vornlib/core/VrURI.h"
#include "vornlib/http/VrHTTPResourceStrings.h"
#include "vornlib/mail/VrCoder3To4.h"
#include "vornlib/tls/VrSSLOpenSSL.h"

namespace vorn {

namespace {

using TClock = std::chrono::steady_clock;

std::string Lower(std::string AText) {
  std::transform(AText.begin(), AText.end(), AText.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return AText;
}

bool HoldsBreak(std::string_view AText) { return AText.find_first_of(std::string_view("\r\n\0", 3)) != AText.npos; }

// CR, LF or NUL would let the text end the request line or a header early: the rest would
// be read by the server as a request or header of its own.
void CheckText(std::string_view AText, const char* AWhat) {
  if (HoldsBreak(AText)) throw EVrHTTPClientError(RSHTTPClientInvalidRequestText, {AWhat});
}

bool IsToken(std::string_view AText) {
  return !AText.empty() && std::all_of(AText.begin(), AText.end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return u > 0x20 && u < 0x7f && std::string_view("\"(),/:;<=>?@[\\]{}").find(c) == std::string_view::npos;
  });
}

int HexValue(char AChar) {
  if (AChar >= '0' && AChar <= '9') return AChar - '0';
  if (AChar >= 'a' && AChar <= 'f') return AChar - 'a' + 10;
  if (AChar >= 'A' && AChar <= 'F') return AChar - 'A' + 10;
  return -1;
}

std::string PercentDecode(std::string_view AText) {
  std::string out;
  for (size_t i = 0; i < AText.size(); ++i) {
    if (AText[i] == '%' && i + 2 < AText.size() && HexValue(AText[i + 1]) >= 0 && HexValue(AText[i + 2]) >= 0) {
      out += static_cast<char>(HexValue(AText[i + 1]) * 16 + HexValue(AText[i + 2]));
      i += 2;
    } else {
      out += AText[i];
    }
  }
  return out;
}

std::string FormEncode(std::string_view AText) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (char c : AText) {
    const auto u = static_cast<unsigned char>(c);
    if (std::isalnum(u) || c == '-' || c == '_' || c == '.' || c == '*') {
      out += c;
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += hex[u >> 4];
      out += hex[u & 15];
    }
  }
  return out;
}

bool IsRedirect(int ACode) { return ACode == 301 || ACode == 302 || ACode == 303 || ACode == 307 || ACode == 308; }

bool IsIdempotent(std::string_view AMethod) {
  return AMethod == "GET" || AMethod == "HEAD" || AMethod == "PUT" || AMethod == "DELETE" || AMethod == "OPTIONS" ||
         AMethod == "TRACE";
}

// Whether AHost is ADomain or a name below it (never an address below a "domain").
bool DomainMatches(const std::string& AHost, const std::string& ADomain) {
  if (AHost == ADomain) return true;
  if (AHost.size() <= ADomain.size() || ADomain.empty()) return false;
  if (AHost.compare(AHost.size() - ADomain.size(), ADomain.size(), ADomain) != 0) return false;
  if (AHost[AHost.size() - ADomain.size() - 1] != '.') return false;
  return TVrStack::AddressFamily(AHost) == 0;
}

bool PathMatches(const std::string& ATarget, const std::string& APath) {
  const std::string path = ATarget.substr(0, ATarget.find('?'));
  if (path.compare(0, APath.size(), APath) != 0) return false;
  return path.size() == APath.size() || APath.back() == '/' || path[APath.size()] == '/';
}

std::string DefaultCookiePath(const std::string& ATarget) {
  const std::string path = ATarget.substr(0, ATarget.find('?'));
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos || slash == 0) return "/";
  return path.substr(0, slash);
}

// A stream that appends what it is given to a string.
class TStringSink : public TStream {
public:
  explicit TStringSink(std::string& ATarget) : FTarget(ATarget) {}
  int64_t Read(void*, int64_t) override { return 0; }
  int64_t Write(const void* ABuffer, int64_t ACount) override {
    FTarget.append(static_cast<const char*>(ABuffer), static_cast<size_t>(ACount));
    return ACount;
  }
  int64_t Seek(int64_t, TSeekOrigin) override { return static_cast<int64_t>(FTarget.size()); }

private:
  std::string& FTarget;
};

} // namespace

// --- URLs ---

TVrHTTPURL TVrHTTPURL::Parse(const std::string& AURL) {
  CheckText(AURL, "URL");
  TVrHTTPURL url;
  const size_t scheme = AURL.find("://");
  if (scheme == std::string::npos) throw EVrHTTPClientError(RSHTTPClientInvalidURL, {AURL});
  url.Protocol = Lower(AURL.substr(0, scheme));
  if (url.Protocol != "http" && url.Protocol != "https") throw EVrHTTPClientError(RSHTTPClientInvalidURL, {AURL});
  // The user information goes before the splitter sees the host: its ":" would be taken
  // for the port's.
  std::string rest = AURL.substr(scheme + 3);
  const size_t authorityEnd = rest.find_first_of("/?#");
  const size_t at = rest.substr(0, authorityEnd).rfind('@');
  if (at != std::string::npos) {
    const std::string user = rest.substr(0, at);
    const size_t colon = user.find(':');
    url.Username = PercentDecode(user.substr(0, colon));
    if (colon != std::string::npos) url.Password = PercentDecode(user.substr(colon + 1));
    rest.erase(0, at + 1);
  }
  // A query without a path ("host?q") still belongs to the root.
  const size_t hostEnd = rest.find_first_of("/?#");
  if (hostEnd != std::string::npos && rest[hostEnd] != '/') rest.insert(hostEnd, "/");
  std::string protocol, host, path, document, port, fragment;
  TVrURI::SplitURI(url.Protocol + "://" + rest, protocol, host, path, document, port, fragment);
  url.Host = Lower(host);
  // A name or dotted address, or an IPv6 address (the splitter has taken its brackets off).
  if (url.Host.empty() ||
      (!TVrStack::IsIPv6Address(url.Host) && !std::all_of(url.Host.begin(), url.Host.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '_';
      })))
    throw EVrHTTPClientError(RSHTTPClientInvalidURL, {AURL});
  url.Port = url.Protocol == "https" ? 443 : 80;
  if (!port.empty()) {
    if (port.size() > 5 || !std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; }))
      throw EVrHTTPClientError(RSHTTPClientInvalidURL, {AURL});
    url.Port = std::stoi(port);
    if (url.Port < 1 || url.Port > 65535) throw EVrHTTPClientError(RSHTTPClientInvalidURL, {AURL});
  }
  url.Target = path + document;
  // A space would end the request target early.
  std::string target;
  for (char c : url.Target) target += c == ' ' ? std::string("%20") : std::string(1, c);
  url.Target = target;
  return url;
}

std::string TVrHTTPURL::Origin() const {
  const bool defaultPort = (Protocol == "https" && Port == 443) || (Protocol == "http" && Port == 80);
  // An IPv6 host stands in brackets in a URL, as in the Host and CONNECT lines.
  return Protocol + "://" + TVrStack::UrlHost(Host) + (defaultPort ? "" : ":" + std::to_string(Port));
}

namespace {

// The path of ATarget with its "." and ".." segments taken out; the query is kept.
std::string RemoveDotSegments(const std::string& ATarget) {
  const size_t query = ATarget.find('?');
  const std::string path = ATarget.substr(0, query);
  std::vector<std::string> segments;
  size_t from = 1;
  while (from <= path.size()) {
    size_t slash = path.find('/', from);
    if (slash == std::string::npos) slash = path.size();
    const std::string segment = path.substr(from, slash - from);
    const bool last = slash == path.size();
    if (segment == "..") {
      if (!segments.empty()) segments.pop_back();
      if (last) segments.emplace_back();
    } else if (segment == ".") {
      if (last) segments.emplace_back();
    } else {
      segments.push_back(segment);
    }
    from = slash + 1;
  }
  std::string out;
  for (const std::string& segment : segments) out += "/" + segment;
  if (out.empty()) out = "/";
  return query == std::string::npos ? out : out + ATarget.substr(query);
}

} // namespace

std::string TVrHTTPURL::Resolve(const std::string& ALocation) const {
  const size_t scheme = ALocation.find("://");
  if (scheme != std::string::npos && ALocation.find_first_of("/?#") > scheme) return ALocation;
  if (ALocation.rfind("//", 0) == 0) return Protocol + ":" + ALocation;
  if (!ALocation.empty() && ALocation.front() == '/') return Origin() + RemoveDotSegments(ALocation);
  const std::string path = Target.substr(0, Target.find('?'));
  if (!ALocation.empty() && ALocation.front() == '?') return Origin() + path + ALocation;
  return Origin() + RemoveDotSegments(path.substr(0, path.rfind('/') + 1) + ALocation);
}

// --- cookies ---

void TVrCookieJar::Store(const TVrHTTPURL& AURL, const TVrCookieCollection& ACookies) {
  for (int i = 0; i < ACookies.Count(); ++i) {
    const TVrCookie& cookie = *ACookies.Items(i);
    if (cookie.Name().size() + cookie.Value().size() > 4096) continue;
    TItem item;
    item.Name = cookie.Name();
    item.Value = cookie.Value();
    if (cookie.Domain().empty()) {
      item.Domain = AURL.Host;
    } else {
      // A server may set cookies for itself and the domains above it, never for another.
      if (!DomainMatches(AURL.Host, cookie.Domain())) continue;
      item.Domain = cookie.Domain();
      item.HostOnly = false;
    }
    item.Path = !cookie.Path().empty() && cookie.Path().front() == '/' ? cookie.Path() : DefaultCookiePath(AURL.Target);
    item.Secure = cookie.Secure();
    if (item.Secure && AURL.Protocol != "https") continue;
    if (cookie.MaxAge() >= 0) item.Expires = TClock::now() + std::chrono::seconds(cookie.MaxAge());
    FItems.erase(std::remove_if(FItems.begin(), FItems.end(),
                                [&](const TItem& AOld) {
                                  return AOld.Name == item.Name && AOld.Domain == item.Domain && AOld.Path == item.Path;
                                }),
                 FItems.end());
    if (cookie.MaxAge() == 0) continue;
    FItems.push_back(std::move(item));
    if (FMaxCookies > 0 && static_cast<int>(FItems.size()) > FMaxCookies) FItems.erase(FItems.begin());
  }
}

std::string TVrCookieJar::CookieHeader(const TVrHTTPURL& AURL) const {
  std::string header;
  const auto now = TClock::now();
  // Longer paths first; among equal ones, the older cookie first.
  std::vector<const TItem*> ordered;
  for (const TItem& item : FItems) ordered.push_back(&item);
  std::stable_sort(ordered.begin(), ordered.end(),
                   [](const TItem* A, const TItem* B) { return A->Path.size() > B->Path.size(); });
  for (const TItem* entry : ordered) {
    const TItem& item = *entry;
    if (item.Expires <= now) continue;
    if (item.HostOnly ? AURL.Host != item.Domain : !DomainMatches(AURL.Host, item.Domain)) continue;
    if (!PathMatches(AURL.Target, item.Path)) continue;
    if (item.Secure && AURL.Protocol != "https") continue;
    if (!header.empty()) header += "; ";
    header += item.Name + "=" + item.Value;
  }
  return header;
}

// --- the request ---

TVrHTTPClientRequest::TVrHTTPClientRequest() : FCustomHeaders(std::make_unique<TVrHeaderList>()) {
  // A fold is a line break inside the request: never made here.
  FCustomHeaders->SetFoldLongLines(false);
}

TVrHTTPClientRequest::~TVrHTTPClientRequest() = default;

// --- the client ---

TVrHTTP::TVrHTTP(TComponent* AOwner)
    : TVrTCPClient(AOwner),
      FRequest(std::make_unique<TVrHTTPClientRequest>()),
      FResponse(std::make_unique<TVrHTTPClientResponse>()),
      FCookieJar(std::make_unique<TVrCookieJar>()) {
  SetConnectTimeOut(30000);
  // A request often follows a write of our own at once (a resumed TLS handshake's Finished,
  // a header before its body): with Nagle's algorithm it would wait for the server's delayed
  // acknowledgement, some 40 ms, as curl avoids by the same setting.
  SetUseNagle(false);
}

TVrHTTP::~TVrHTTP() = default;

TVrConnectionInterceptOpenSSL& TVrHTTP::TLS() {
  if (FTLS == nullptr) {
    FTLS = new TVrConnectionInterceptOpenSSL(this);
    FTLS->SSLOptions().SetMethod(TVrSSLVersion::sslvTLSv1);
    FTLS->SSLOptions().SetMode(TVrSSLMode::sslmClient);
  }
  return *FTLS;
}

TClock::time_point TVrHTTP::Deadline() const { return FDeadline; }

int TVrHTTP::ReceiveFromSocket(bool ARaiseIfDisconnected, int ATimeout, TVrBuffer* ABuffer, bool AUseInputBuffer) {
  int wait = ATimeout;
  bool deadline = false;
  if (FReadTimeOut > 0 && (wait == WaitForever || wait > FReadTimeOut)) wait = FReadTimeOut;
  if (FDeadline != TClock::time_point::max()) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(FDeadline - TClock::now()).count();
    const int capped = static_cast<int>(std::clamp<int64_t>(left, 0, INT32_MAX));
    if (wait == WaitForever || wait > capped) {
      wait = capped;
      deadline = true;
    }
  }
  const int n = TVrTCPClient::ReceiveFromSocket(ARaiseIfDisconnected, wait, ABuffer, AUseInputBuffer);
  // A wait cut short here ends the read: a caller that waits for ever (a SOCKS dialogue, a
  // counted read) would otherwise ask again without end.
  if (n == 0 && wait != ATimeout && !PeerClosed() && IsConnected()) {
    if (deadline) throw EVrHTTPResponseError(TVrHTTPResponseFault::DeadlinePassed, FTimeOut);
    throw EVrHTTPResponseError(TVrHTTPResponseFault::ReadTimedOut, FReadTimeOut);
  }
  return n;
}

void TVrHTTP::DropConnection() noexcept {
  FConnectedOrigin.clear();
  DisconnectQuietly();
}

bool TVrHTTP::CanReuse(const TVrHTTPURL& AURL) {
  if (FConnectedOrigin.empty()) return false;
  if (FConnectedOrigin != RouteOf(AURL) || !IsConnected()) {
    DropConnection();
    return false;
  }
  // Bytes (or the close) waiting before a request was sent are no answer to it: a server
  // that sent more than its body said, or one that closed the idle connection.
  if (InputSize() > 0 || SocketHandle()->WaitReadable(0)) {
    DropConnection();
    return false;
  }
  return true;
}

void TVrHTTP::OpenConnection(const TVrHTTPURL& AURL) {
  DropConnection();
  SetHost(ViaProxy() ? FProxyHost : AURL.Host);
  SetPort(ViaProxy() ? FProxyPort : AURL.Port);
  // TLS starts once the route (a SOCKS dialogue, a proxy's tunnel) is open: the proxy
  // speaks in clear.
  if (InterceptEnabled()) SetInterceptEnabled(false);
  const auto started = TClock::now();
  int32_t connectTimeOut = ConnectTimeOut();
  if (FDeadline != TClock::time_point::max()) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(FDeadline - started).count();
    if (left <= 0) throw EVrHTTPResponseError(TVrHTTPResponseFault::DeadlinePassed, FTimeOut);
    if (connectTimeOut <= 0 || left < connectTimeOut) connectTimeOut = static_cast<int32_t>(left);
  }
  const int32_t saved = ConnectTimeOut();
  SetConnectTimeOut(connectTimeOut);
  try {
    Connect();
  } catch (const EVrSocketError& e) {
    SetConnectTimeOut(saved);
    DropConnection();
    if (e.LastError() == Vr_WSAETIMEDOUT && connectTimeOut > 0)
      throw EVrHTTPConnectTimedOut(RSHTTPClientConnectTimedOut, {Host(), connectTimeOut});
    throw;
  } catch (...) {
    SetConnectTimeOut(saved);
    DropConnection();
    throw;
  }
  SetConnectTimeOut(saved);
  try {
    // A server that stops reading the request holds a send no longer than a read.
    if (FReadTimeOut > 0) {
      const auto ms = static_cast<uint32_t>(FReadTimeOut);
      SocketHandle()->SetOption(Vr_SOL_SOCKET, Vr_SO_SNDTIMEO, &ms, sizeof ms);
    }
    if (AURL.Protocol != "https") return;
    if (ViaProxy()) OpenTunnel(AURL);
    TVrConnectionInterceptOpenSSL& tls = TLS();
    tls.SetTransferTimeOut(FReadTimeOut);
    SetIntercept(&tls);
    SetInterceptEnabled(true);
    // The name the certificate must carry and SNI names: the origin's, not the proxy's.
    tls.SetPeerHostName(AURL.Host);
    tls.AttachSocket(SocketHandle());
  } catch (...) {
    DropConnection();
    throw;
  }
}

std::string TVrHTTP::RouteOf(const TVrHTTPURL& AURL) const {
  std::string route = AURL.Origin();
  if (ViaProxy()) route += " via " + FProxyHost + ":" + std::to_string(FProxyPort);
  const TSocksInfo& socks = SocksInfo();
  if (socks.Version() != TSocksVersion::svNoSocks)
    route += " socks " + std::to_string(static_cast<int>(socks.Version())) + " " + socks.Host() + ":" +
             std::to_string(socks.Port());
  return route;
}

std::string TVrHTTP::ProxyAuthorization() const {
  if (FProxyUsername.empty()) return {};
  CheckText(FProxyUsername, "proxy user name");
  CheckText(FProxyPassword, "proxy password");
  return "Basic " + EncodeStringBase64(FProxyUsername + ":" + FProxyPassword);
}

void TVrHTTP::OpenTunnel(const TVrHTTPURL& AURL) {
  const std::string authority = TVrStack::HostPortText(AURL.Host, AURL.Port);
  std::string request = "CONNECT " + authority + " HTTP/1.1\r\nHost: " + authority + "\r\n";
  const std::string credentials = ProxyAuthorization();
  if (!credentials.empty()) request += "Proxy-Authorization: " + credentials + "\r\n";
  request += "\r\n";
  SendBytes(request.data(), static_cast<int>(request.size()), true);
  TVrHTTPClientResponse answer;
  TVrHTTPResponseParser parser(*this, FLimits, FReadTimeOut, FDeadline);
  parser.ReadHead(answer);
  if (answer.ResponseCode() < 200 || answer.ResponseCode() > 299) {
    // The refusal is the answer the caller sees.
    FResponse->Clear();
    FResponse->SetStatusLine(answer.Version() + " " + std::to_string(answer.ResponseCode()) + " " +
                             answer.ResponseText());
    throw EVrHTTPClientError(RSHTTPClientProxyRefused, {answer.ResponseCode(), answer.ResponseText()});
  }
  // Bytes after the proxy's answer and before the handshake cannot be the origin's.
  if (InputSize() > 0) throw EVrHTTPResponseError(TVrHTTPResponseFault::Malformed);
}

std::string TVrHTTP::BuildRequestHead(const std::string& AMethod, const TVrHTTPURL& AURL, int64_t ABodyLength,
                                      bool ASameOrigin) const {
  if (!IsToken(AMethod)) throw EVrHTTPClientError(RSHTTPClientInvalidRequestText, {"method"});
  CheckText(AURL.Target, "URL");
  // Through an HTTP proxy an http request names the whole URL; an https one goes through
  // the tunnel as it would go to the origin.
  const bool absolute = ViaProxy() && AURL.Protocol == "http";
  std::string head = AMethod + " " + (absolute ? AURL.Text() : AURL.Target) + " HTTP/1.1\r\n";
  const bool defaultPort = (AURL.Protocol == "https" && AURL.Port == 443) ||
                           (AURL.Protocol == "http" && AURL.Port == 80);
  head += "Host: " + TVrStack::UrlHost(AURL.Host) + (defaultPort ? "" : ":" + std::to_string(AURL.Port)) + "\r\n";
  const TVrHeaderList& custom = FRequest->CustomHeaders();
  auto own = [&](const char* AName, const std::string& AValue) {
    if (AValue.empty() || custom.FindHeader(AName) >= 0) return;
    CheckText(AValue, AName);
    head += std::string(AName) + ": " + AValue + "\r\n";
  };
  own("User-Agent", FRequest->UserAgent());
  own("Accept", FRequest->Accept());
  if (ASameOrigin && !FAuthUser.empty()) {
    CheckText(FAuthUser, "user name");
    CheckText(FAuthPassword, "password");
    own("Authorization", "Basic " + EncodeStringBase64(FAuthUser + ":" + FAuthPassword));
  }
  if (absolute) own("Proxy-Authorization", ProxyAuthorization());
  if (FUseCookies) {
    const std::string cookies = FCookieJar->CookieHeader(AURL);
    if (!cookies.empty()) head += "Cookie: " + cookies + "\r\n";
  }
  if (!FKeepAlive) own("Connection", "close");
  if (ABodyLength >= 0) {
    own("Content-Type", FRequest->ContentType());
    if (custom.FindHeader("Content-Length") < 0) head += "Content-Length: " + std::to_string(ABodyLength) + "\r\n";
  }
  for (int i = 0; i < custom.Count(); ++i) {
    const std::string line = custom[i];
    const std::string name = custom.NameAt(i);
    const size_t colon = line.find(':');
    if (colon == std::string::npos || !IsToken(std::string_view(line).substr(0, colon)))
      throw EVrHTTPClientError(RSHTTPClientInvalidRequestText, {"header name"});
    CheckText(line, "header value");
    // Credentials and cookies the caller set go to the first host only.
    if (!ASameOrigin && (name == "AUTHORIZATION" || name == "COOKIE" || name == "PROXY-AUTHORIZATION")) continue;
    head += line + "\r\n";
  }
  head += "\r\n";
  return head;
}

bool TVrHTTP::Exchange(const std::string& AMethod, const TVrHTTPURL& AURL, TStream* ABody, int64_t ABodyStart,
                       TStream* AResponse, bool AReused, bool ASameOrigin) {
  int64_t bodyLength = -1;
  if (ABody != nullptr) {
    ABody->SetPosition(ABodyStart);
    bodyLength = std::max<int64_t>(ABody->Size() - ABodyStart, 0);
  } else if (AMethod == "POST" || AMethod == "PUT") {
    bodyLength = 0;
  }
  const std::string head = BuildRequestHead(AMethod, AURL, bodyLength, ASameOrigin);
  try {
    TVrWorkSpan span(*this, TWorkMode::workWrite, static_cast<int64_t>(head.size()) + std::max<int64_t>(bodyLength, 0));
    if (ABody != nullptr && bodyLength > 0 && bodyLength <= 65536) {
      // A small body leaves in the head's segment.
      std::string whole = head;
      whole.resize(head.size() + static_cast<size_t>(bodyLength));
      const int64_t got = ABody->Read(whole.data() + head.size(), bodyLength);
      whole.resize(head.size() + static_cast<size_t>(std::max<int64_t>(got, 0)));
      SendBytes(whole.data(), static_cast<int>(whole.size()), true);
    } else {
      SendBytes(head.data(), static_cast<int>(head.size()), true);
      if (ABody != nullptr && bodyLength > 0) SendStream(*ABody, false);
    }
  } catch (const EVrSocketError&) {
    DropConnection();
    if (AReused) return false;
    throw;
  } catch (const EVrConnClosedGracefully&) {
    DropConnection();
    if (AReused) return false;
    throw;
  }

  TVrHTTPResponseLimits limits = FLimits;
  limits.MaxContentLength = FMaxResponseSize;
  TVrHTTPResponseParser parser(*this, limits, FReadTimeOut, FDeadline);
  try {
    parser.ReadHead(*FResponse);
  } catch (const EVrHTTPResponseError& e) {
    const bool retry = AReused && parser.ClosedBeforeResponse();
    DropConnection();
    if (retry) return false;
    if (e.Fault() == TVrHTTPResponseFault::DeadlinePassed)
      throw EVrHTTPResponseError(TVrHTTPResponseFault::DeadlinePassed, FTimeOut);
    throw;
  } catch (const EVrSocketError&) {
    // A reset in place of an answer on a connection the server had given up.
    const bool retry = AReused && parser.HeadBytes() == 0 && InputSize() == 0;
    DropConnection();
    if (retry) return false;
    throw;
  } catch (...) {
    DropConnection();
    throw;
  }
  if (FUseCookies) FCookieJar->Store(AURL, FResponse->Cookies());

  const bool follow = FHandleRedirects && IsRedirect(FResponse->ResponseCode()) && !FResponse->Location().empty();
  try {
    const int64_t announced = FResponse->ContentLength();
    TVrWorkSpan span(
        *this, TWorkMode::workRead,
        TVrHTTPResponseParser::Framing(*FResponse, AMethod) == TVrHTTPBodyFraming::ContentLength ? announced : 0);
    TVrHTTPResponseParser::TBodySink sink;
    FRedirectBody.clear();
    // A redirect's body is kept aside: it is the answer only when the redirect is refused.
    if (follow) {
      sink = [this](const char* AData, size_t ACount) { FRedirectBody.append(AData, ACount); };
    } else if (AResponse != nullptr) {
      sink = [AResponse](const char* AData, size_t ACount) { AResponse->Write(AData, static_cast<int64_t>(ACount)); };
    }
    parser.ReadBody(*FResponse, AMethod, sink);
  } catch (const EVrHTTPResponseError& e) {
    DropConnection();
    if (e.Fault() == TVrHTTPResponseFault::DeadlinePassed)
      throw EVrHTTPResponseError(TVrHTTPResponseFault::DeadlinePassed, FTimeOut);
    throw;
  } catch (...) {
    DropConnection();
    throw;
  }
  if (!FKeepAlive || !FResponse->KeepAlive() || InputSize() > 0) {
    // Bytes after the body are not the answer to anything asked: the framing is lost.
    DropConnection();
  } else {
    FConnectedOrigin = RouteOf(AURL);
  }
  return true;
}

void TVrHTTP::DoRequest(const std::string& AMethod, const std::string& AURL, TStream* ABody, TStream* AResponse) {
  if (!IsToken(AMethod)) throw EVrHTTPClientError(RSHTTPClientInvalidRequestText, {"method"});
  TVrHTTPURL url = TVrHTTPURL::Parse(AURL);
  FDeadline = FTimeOut > 0 ? TClock::now() + std::chrono::milliseconds(FTimeOut) : TClock::time_point::max();
  FAuthUser = url.Username.empty() ? FRequest->Username() : url.Username;
  FAuthPassword = url.Username.empty() ? FRequest->Password() : url.Password;
  // Checked before anything is sent, for the first URL and the headers.
  (void)BuildRequestHead(AMethod, url, ABody != nullptr ? 0 : -1, true);
  const std::string firstHost = url.Host;
  const int32_t firstPort = url.Port;
  std::string method = AMethod;
  TStream* body = ABody;
  const int64_t bodyStart = ABody != nullptr ? ABody->Position() : 0;
  for (int redirects = 0;; ++redirects) {
    const bool sameOrigin = url.Host == firstHost && url.Port == firstPort;
    const bool reused = CanReuse(url);
    if (!reused) OpenConnection(url);
    if (!Exchange(method, url, body, bodyStart, AResponse, reused, sameOrigin)) {
      // Sent on a connection the server had closed meanwhile: once more on a new one when
      // sending it twice does no harm.
      if (!IsIdempotent(method)) throw EVrHTTPResponseError(TVrHTTPResponseFault::Incomplete);
      OpenConnection(url);
      Exchange(method, url, body, bodyStart, AResponse, false, sameOrigin);
    }
    FURL = url.Text();
    const int code = FResponse->ResponseCode();
    if (!FHandleRedirects || !IsRedirect(code) || FResponse->Location().empty()) return;
    if (redirects >= FMaxRedirects) {
      DropConnection();
      throw EVrHTTPRedirectError(RSHTTPClientTooManyRedirects, {FMaxRedirects});
    }
    std::string dest = url.Resolve(FResponse->Location());
    bool allow = true;
    if (OnRedirect) OnRedirect(this, dest, code, allow);
    if (!allow) {
      if (AResponse != nullptr && !FRedirectBody.empty())
        AResponse->Write(FRedirectBody.data(), static_cast<int64_t>(FRedirectBody.size()));
      return;
    }
    TVrHTTPURL next = TVrHTTPURL::Parse(dest);
    if (url.Protocol == "https" && next.Protocol == "http" && !FAllowInsecureRedirect)
      throw EVrHTTPRedirectError(RSHTTPClientInsecureRedirect, {dest});
    // 303 asks for a GET; 301 and 302 turn a POST into one, as user agents have always
    // done; 307 and 308 repeat the request as it was.
    if ((code == 303 && method != "HEAD") || ((code == 301 || code == 302) && method == "POST")) {
      method = "GET";
      body = nullptr;
    }
    url = next;
  }
}

std::string TVrHTTP::Get(const std::string& AURL) {
  std::string result;
  TStringSink sink(result);
  DoRequest("GET", AURL, nullptr, &sink);
  return result;
}

void TVrHTTP::Get(const std::string& AURL, TStream& AResponse) { DoRequest("GET", AURL, nullptr, &AResponse); }

void TVrHTTP::Head(const std::string& AURL) { DoRequest("HEAD", AURL, nullptr, nullptr); }

std::string TVrHTTP::Post(const std::string& AURL, const TStrings& AFields) {
  std::string form;
  for (int i = 0; i < AFields.Count(); ++i) {
    const std::string line = AFields[i];
    const size_t eq = line.find('=');
    if (!form.empty()) form += '&';
    form += FormEncode(line.substr(0, eq));
    if (eq != std::string::npos) form += "=" + FormEncode(line.substr(eq + 1));
  }
  TStringStream body(form);
  const std::string saved = FRequest->ContentType();
  if (saved.empty()) FRequest->SetContentType("application/x-www-form-urlencoded");
  std::string result;
  TStringSink sink(result);
  try {
    DoRequest("POST", AURL, &body, &sink);
  } catch (...) {
    FRequest->SetContentType(saved);
    throw;
  }
  FRequest->SetContentType(saved);
  return result;
}

std::string TVrHTTP::Post(const std::string& AURL, TStream& ABody) {
  std::string result;
  TStringSink sink(result);
  DoRequest("POST", AURL, &ABody, &sink);
  return result;
}

void TVrHTTP::Post(const std::string& AURL, TStream& ABody, TStream& AResponse) {
  DoRequest("POST", AURL, &ABody, &AResponse);
}

std::string TVrHTTP::Put(const std::string& AURL, TStream& ABody) {
  std::string result;
  TStringSink sink(result);
  DoRequest("PUT", AURL, &ABody, &sink);
  return result;
}

std::string TVrHTTP::Delete(const std::string& AURL) {
  std::string result;
  TStringSink sink(result);
  DoRequest("DELETE", AURL, nullptr, &sink);
  return result;
}

} // namespace vorn
