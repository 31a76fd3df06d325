#include "vornlib/http/VrHTTPServer.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <optional>

#include "vornlib/core/VrGlobal.h"
#include "vornlib/http/VrHTTPResourceStrings.h"
#include "vornlib/mail/VrCoder3To4.h"
#include "vornlib/rtl/VrFormat.h"
#include "vornlib/rtl/VrStrUtils.h"
#include "vornlib/rtl/VrSysExceptions.h"

namespace vorn {

namespace {

constexpr int32_t kHTTPPort = 80;
constexpr const char* kDefaultServerSoftware = "Vorn/8.0.22";
// Files up to this size are sent with their header in one write.
constexpr int64_t kCoalescedFileSize = 64 * 1024;
constexpr const char* kSessionCookie = "VRHTTPSESSIONID";
constexpr size_t kSessionIDLength = 15;
constexpr std::string_view kSessionIDAlphabet = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ123456789";

struct TStatusEntry {
  int32_t Code;
  const TVrResourceString* Text;
};

constexpr TStatusEntry kStatusTable[] = {
    {200, &RSHTTPOK},
    {201, &RSHTTPCreated},
    {202, &RSHTTPAccepted},
    {203, &RSHTTPNonAuthoritativeInformation},
    {204, &RSHTTPNoContent},
    {205, &RSHTTPResetContent},
    {206, &RSHTTPPartialContent},
    {301, &RSHTTPMovedPermanently},
    {302, &RSHTTPMovedTemporarily},
    {303, &RSHTTPSeeOther},
    {304, &RSHTTPNotModified},
    {305, &RSHTTPUseProxy},
    {400, &RSHTTPBadRequest},
    {401, &RSHTTPUnauthorized},
    {403, &RSHTTPForbidden},
    {404, &RSHTTPNotFound},
    {405, &RSHTTPMethodeNotallowed},
    {406, &RSHTTPNotAcceptable},
    {407, &RSHTTPProxyAuthenticationRequired},
    {408, &RSHTTPRequestTimeout},
    {409, &RSHTTPConflict},
    {410, &RSHTTPGone},
    {411, &RSHTTPLengthRequired},
    {412, &RSHTTPPreconditionFailed},
    {413, &RSHTTPRequestEntityToLong},
    {414, &RSHTTPRequestURITooLong},
    {415, &RSHTTPUnsupportedMediaType},
    {431, &RSHTTPRequestHeaderFieldsTooLarge},
    {500, &RSHTTPInternalServerError},
    {501, &RSHTTPNotImplemented},
    {502, &RSHTTPBadGateway},
    {503, &RSHTTPServiceUnavailable},
    {504, &RSHTTPGatewayTimeout},
    {505, &RSHTTPHTTPVersionNotSupported},
};

// A request the server answers itself with AStatus (and then closes), or, with 0, one it
// closes without an answer (it did not arrive in time, or the peer left half-way).
class TRequestRejected {
public:
  explicit TRequestRejected(int32_t AStatus) : FStatus(AStatus) {}
  int32_t Status() const { return FStatus; }

private:
  int32_t FStatus;
};

bool HoldsLineBreakOrNul(std::string_view AText) {
  return AText.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

// The "Date" header's value for now, in the fixed GMT form; made once a second.
std::string HTTPDateNow() {
  thread_local time_t cachedSecond = 0;
  thread_local std::string cached;
  const time_t now = std::time(nullptr);
  if (now != cachedSecond || cached.empty()) {
    struct tm parts;
    gmtime_r(&now, &parts);
    char text[40];
    const size_t n = std::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S GMT", &parts);
    cached.assign(text, n);
    cachedSecond = now;
  }
  return cached;
}

// Reads one request from a connection within the request's bounds. Everything is read into
// the connection's input buffer, which never holds more than the bound being read to allows.
class TRequestReader {
public:
  using TClock = std::chrono::steady_clock;

  TRequestReader(TVrTCPConnection& AConnection, int32_t ATimeOut)
      : FConnection(AConnection),
        FTimeOut(ATimeOut),
        FDeadline(TClock::now() + std::chrono::milliseconds(std::max(ATimeOut, 0))) {}

  // The next line (LF or CR LF ends it) of at most ALimit bytes (0: no limit); none when the
  // peer closed before a byte of it came. Raises TRequestRejected(ATooLongStatus) for a
  // longer line and TRequestRejected(0) when time runs out or the peer leaves mid-line.
  std::optional<std::string> Line(size_t ALimit, int32_t ATooLongStatus) {
    size_t searched = 0;
    for (;;) {
      const TVrBuffer& input = FConnection.PendingInput();
      const size_t lf = input.Find("\n", searched);
      const size_t length = lf == TVrBuffer::npos                      ? input.Size()
                            : lf > 0 && input.Memory()[lf - 1] == '\r' ? lf - 1
                                                                       : lf;
      // Without its LF yet, a line may still end in the CR the limit does not count.
      if (ALimit > 0 && length > ALimit + (lf == TVrBuffer::npos ? 1 : 0)) throw TRequestRejected(ATooLongStatus);
      if (lf != TVrBuffer::npos) {
        std::string line(input.Memory(), length);
        FConnection.DiscardInput(static_cast<int>(lf + 1));
        return line;
      }
      searched = input.Size();
      if (!Receive()) {
        if (FConnection.InputSize() == 0 && FConnection.PeerClosed()) return std::nullopt;
        throw TRequestRejected(0);
      }
    }
  }

  // Exactly ACount bytes.
  std::string Bytes(int64_t ACount) {
    while (FConnection.InputSize() < ACount)
      if (!Receive()) throw TRequestRejected(0);
    return FConnection.TakeInput(static_cast<int>(ACount));
  }

private:
  // One receive within the time left; false at the deadline or the close.
  bool Receive() {
    int wait = WaitForever;
    if (FTimeOut > 0) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(FDeadline - TClock::now()).count();
      if (left <= 0) return false;
      wait = static_cast<int>(left);
    }
    if (!FConnection.IsConnected()) return false;
    return FConnection.ReceiveFromSocket(false, wait, nullptr, true) > 0;
  }

  TVrTCPConnection& FConnection;
  int32_t FTimeOut;
  TClock::time_point FDeadline;
};

// The reader of the request being served on this thread, for ReadRequestHeaders.
thread_local TRequestReader* tReader = nullptr;

// A Basic credential's decoded text; none when it is not valid Base64.
std::optional<std::string> DecodeBase64(const std::string& AText) {
  try {
    TVrBase64Decoder decoder(nullptr);
    decoder.Reset();
    std::string out, all;
    auto take = [&] {
      while (!out.empty()) {
        if (out.starts_with("0;")) all.append(out, 2, std::string::npos);
        decoder.TakeOutput(out);
      }
    };
    decoder.CodeString(AText, out);
    take();
    decoder.Complete(out);
    take();
    return all;
  } catch (const EVrException&) {
    return std::nullopt;
  }
}

} // namespace

std::string HTTPStatusText(int32_t ACode) {
  for (const TStatusEntry& entry : kStatusTable)
    if (entry.Code == ACode) return LoadResString(*entry.Text);
  return LoadResString(RSHTTPUnknownResponseCode);
}

std::string HTMLEscape(std::string_view AText) {
  std::string out;
  out.reserve(AText.size());
  for (char c : AText) {
    switch (c) {
    case '&':
      out += "&amp;";
      break;
    case '<':
      out += "&lt;";
      break;
    case '>':
      out += "&gt;";
      break;
    case '"':
      out += "&quot;";
      break;
    case '\'':
      out += "&#39;";
      break;
    default:
      out += c;
    }
  }
  return out;
}

// --- cookies ---

TVrCookie::TVrCookie(TCollection* ACollection) : TCollectionItem(ACollection) {}

void TVrCookie::Assign(const TPersistent* ASource) {
  if (const auto* other = dynamic_cast<const TVrCookie*>(ASource)) {
    FSecure = other->FSecure;
    FComment = other->FComment;
    FDomain = other->FDomain;
    FName = other->FName;
    FPath = other->FPath;
    FValue = other->FValue;
    FMaxAge = other->FMaxAge;
    return;
  }
  TCollectionItem::Assign(ASource);
}

std::string TVrCookie::CookieText() const {
  std::string text;
  auto add = [&](std::string_view AName, std::string_view AValue) {
    if (!text.empty()) text += "; ";
    text.append(AName);
    text += '=';
    text.append(AValue);
  };
  add(FName, FValue);
  if (!FDomain.empty()) add("Domain", FDomain);
  add("Version", "\"1\"");
  if (!FPath.empty()) add("Path", FPath);
  if (FMaxAge >= 0) add("Max-Age", IntToStr(FMaxAge));
  if (!FComment.empty()) add("Comment", FComment);
  if (FSecure) text += "; Secure";
  return text;
}

TVrCookieCollection::TVrCookieCollection() : TCollection([](TCollection* c) { return new TVrCookie(c); }) {}

void TVrCookieCollection::AddFromHeader(const std::string& AValue) {
  // Walked as a zero-terminated text: a NUL ends the header.
  const std::string_view value(AValue.c_str());
  TVrCookie* last = nullptr;
  size_t p = 0;
  while (p < value.size()) {
    const size_t eq = value.find('=', p);
    if (eq == std::string_view::npos) break;
    const std::string name = Trim(value.substr(p, eq - p));
    p = eq + 1;
    std::string item;
    if (p < value.size() && value[p] == '"') {
      // A quoted string; a doubled quote inside stands for one.
      ++p;
      while (p < value.size()) {
        if (value[p] == '"') {
          if (p + 1 < value.size() && value[p + 1] == '"') {
            item += '"';
            p += 2;
            continue;
          }
          ++p;
          break;
        }
        item += value[p++];
      }
    } else {
      const size_t semi = value.find(';', p);
      const size_t end = semi == std::string_view::npos ? value.size() : semi;
      item.assign(value.substr(p, end - p));
      p = semi == std::string_view::npos ? p : semi;
    }
    if (!name.empty() && name[0] == '$' && last != nullptr) {
      if (SameText(name, "$PATH")) last->SetPath(item);
      else if (SameText(name, "$DOMAIN")) last->SetDomain(item);
    } else {
      last = Add();
      last->SetName(name);
      last->SetValue(item);
    }
    const size_t semi = value.find(';', p);
    if (semi == std::string_view::npos) break;
    p = semi + 1;
  }
}

int TVrCookieCollection::IndexOfCookie(const std::string& AName, int AFirstIndex) const {
  for (int i = std::max(AFirstIndex, 0); i < Count(); ++i)
    if (SameText(Items(i)->Name(), AName)) return i;
  return -1;
}

// --- sessions ---

TVrHTTPSession::TVrHTTPSession(TVrHTTPSessionList* AOwner, const std::string& ASessionID,
                               const std::string& ARemoteAddress)
    : FOwner(AOwner),
      FSessionID(ASessionID),
      FRemoteAddress(ARemoteAddress),
      FVariables(std::make_unique<TStringList>()) {
  Touch();
  if (AOwner != nullptr && AOwner->OnSessionStart) AOwner->OnSessionStart(this);
}

TVrHTTPSession::~TVrHTTPSession() {
  DoSessionEnd();
  if (TVrHTTPSessionList* owner = FOwner.exchange(nullptr)) owner->RemoveSession(this);
}

TDateTime TVrHTTPSession::LastAccess() const {
  std::lock_guard<std::mutex> lock(FAccessLock);
  return FLastAccess;
}

void TVrHTTPSession::Touch() {
  std::lock_guard<std::mutex> lock(FAccessLock);
  FLastAccess = Now();
  FLastUse = std::chrono::steady_clock::now();
}

bool TVrHTTPSession::IsStale() const {
  TVrHTTPSessionList* owner = FOwner.load();
  const int64_t timeout = owner != nullptr ? owner->Timeout() : 0;
  std::lock_guard<std::mutex> lock(FAccessLock);
  return std::chrono::steady_clock::now() - FLastUse > std::chrono::milliseconds(timeout);
}

void TVrHTTPSession::DoSessionEnd() {
  if (FEnded.exchange(true)) return;
  TVrHTTPSessionList* owner = FOwner.load();
  if (owner == nullptr || !owner->OnSessionEnd) return;
  try {
    owner->OnSessionEnd(this);
  } catch (...) {
    // A handler's failure must not stop the session from ending, nor reach the thread that
    // happened to end it (the cleaner, another request's lookup).
  }
}

bool TVrHTTPSession::SetVariable(const std::string& AName, const std::string& AValue) {
  TVrHTTPSessionList* owner = FOwner.load();
  const int32_t limit = owner != nullptr ? owner->MaxVariables() : 0;
  std::lock_guard<TCriticalSection> lock(FSessionLock);
  if (FVariables->IndexOfName(AName) < 0 && limit > 0 && FVariables->Count() >= limit) return false;
  FVariables->SetValue(AName, AValue);
  return true;
}

TVrHTTPSessionList::TVrHTTPSessionList() = default;

TVrHTTPSessionList::~TVrHTTPSessionList() { Clear(); }

size_t TVrHTTPSessionList::Count() {
  std::lock_guard<std::mutex> lock(FLock);
  return FSessions.size();
}

void TVrHTTPSessionList::EndAll(std::vector<std::shared_ptr<TVrHTTPSession>>& AEnded) {
  for (std::shared_ptr<TVrHTTPSession>& session : AEnded) {
    session->DoSessionEnd();
    session->FOwner.store(nullptr);
  }
  AEnded.clear();
}

std::string TVrHTTPSessionList::NewSessionID() {
  for (;;) {
    std::string id;
    id.reserve(kSessionIDLength);
    unsigned char random[64];
    while (id.size() < kSessionIDLength) {
      ssize_t n;
      while ((n = ::getrandom(random, sizeof random, 0)) < 0 && errno == EINTR) {
      }
      if (n <= 0) throw EVrHTTPServerError(RSHTTPNoRandomSource);
      // Rejection keeps every character equally likely: 244 is the largest multiple of 61.
      for (ssize_t i = 0; i < n && id.size() < kSessionIDLength; ++i)
        if (random[i] < 244) id += kSessionIDAlphabet[random[i] % kSessionIDAlphabet.size()];
    }
    std::lock_guard<std::mutex> lock(FLock);
    if (FSessions.find(LowerCase(id)) == FSessions.end()) return id;
  }
}

std::shared_ptr<TVrHTTPSession> TVrHTTPSessionList::CreateSession(const std::string& ARemoteAddress,
                                                                  const std::string& ASessionID) {
  auto session = std::make_shared<TVrHTTPSession>(this, ASessionID, ARemoteAddress);
  std::vector<std::shared_ptr<TVrHTTPSession>> ended;
  {
    std::lock_guard<std::mutex> lock(FLock);
    const int32_t limit = FMaxSessions.load();
    if (limit > 0 && FSessions.size() >= static_cast<size_t>(limit)) {
      // Full: the stale go first, else the least recently used.
      for (auto it = FSessions.begin(); it != FSessions.end();) {
        if (it->second->IsStale()) {
          ended.push_back(it->second);
          it = FSessions.erase(it);
        } else {
          ++it;
        }
      }
      if (FSessions.size() >= static_cast<size_t>(limit)) {
        auto oldest = FSessions.begin();
        for (auto it = FSessions.begin(); it != FSessions.end(); ++it)
          if (it->second->FLastUse < oldest->second->FLastUse) oldest = it;
        ended.push_back(oldest->second);
        FSessions.erase(oldest);
      }
    }
    FSessions[LowerCase(ASessionID)] = session;
  }
  EndAll(ended);
  return session;
}

std::shared_ptr<TVrHTTPSession> TVrHTTPSessionList::GetSession(const std::string& ASessionID,
                                                               const std::string& ARemoteAddress) {
  std::vector<std::shared_ptr<TVrHTTPSession>> ended;
  std::shared_ptr<TVrHTTPSession> found;
  {
    std::lock_guard<std::mutex> lock(FLock);
    auto it = FSessions.find(LowerCase(ASessionID));
    if (it != FSessions.end()) {
      if (it->second->IsStale()) {
        ended.push_back(it->second);
        FSessions.erase(it);
      } else if (ARemoteAddress.empty() || SameText(it->second->RemoteAddress(), ARemoteAddress)) {
        found = it->second;
        found->Touch();
      }
    }
  }
  EndAll(ended);
  return found;
}

void TVrHTTPSessionList::PurgeStaleSessions(bool APurgeAll) {
  std::vector<std::shared_ptr<TVrHTTPSession>> ended;
  {
    std::lock_guard<std::mutex> lock(FLock);
    for (auto it = FSessions.begin(); it != FSessions.end();) {
      if (APurgeAll || it->second->IsStale()) {
        ended.push_back(it->second);
        it = FSessions.erase(it);
      } else {
        ++it;
      }
    }
  }
  EndAll(ended);
}

void TVrHTTPSessionList::RemoveSession(TVrHTTPSession* ASession) {
  if (ASession == nullptr) return;
  std::vector<std::shared_ptr<TVrHTTPSession>> ended;
  {
    std::lock_guard<std::mutex> lock(FLock);
    auto it = FSessions.find(LowerCase(ASession->SessionID()));
    if (it != FSessions.end() && it->second.get() == ASession) {
      ended.push_back(it->second);
      FSessions.erase(it);
    }
  }
  EndAll(ended);
}

void TVrHTTPSessionList::Clear() { PurgeStaleSessions(true); }

TVrHTTPSessionCleanerThread::TVrHTTPSessionCleanerThread(TVrHTTPSessionList* ASessionList)
    : TVrThread(true), FSessionList(ASessionList), FWake(true, false) {
  SetPriority(TThreadPriority::tpIdle);
}

void TVrHTTPSessionCleanerThread::TerminateAndWaitFor() {
  FWake.SetEvent();
  TVrThread::TerminateAndWaitFor();
}

void TVrHTTPSessionCleanerThread::Run() {
  // An interruptible second: stopping never waits for it to pass.
  FWake.WaitFor(1000);
  FSessionList->PurgeStaleSessions(Terminated());
}

void TVrHTTPSessionCleanerThread::AfterRun() {
  FSessionList->PurgeStaleSessions(true);
  TVrThread::AfterRun();
}

// --- request ---

TVrHTTPRequestInfo::TVrHTTPRequestInfo()
    : FHeaders(std::make_unique<TVrHeaderList>()),
      FParams(std::make_unique<TStringList>()),
      FCookies(std::make_unique<TVrCookieCollection>()) {}

TVrHTTPRequestInfo::~TVrHTTPRequestInfo() = default;

void TVrHTTPRequestInfo::DecodeParams(const std::string& AText) {
  FParams->BeginUpdate();
  try {
    FParams->Clear();
    // Walked as a zero-terminated text, as the parameters always were.
    const std::string_view text(AText.c_str());
    if (!text.empty()) {
      size_t start = 0;
      for (;;) {
        size_t end = text.find_first_of("&\r\n", start);
        if (end == std::string_view::npos) end = text.size();
        const std::string_view item = text.substr(start, end - start);
        const size_t eq = item.find('=');
        if (eq == std::string_view::npos) FParams->Add(UrlDecode(item));
        else FParams->Add(UrlDecode(item.substr(0, eq)) + "=" + UrlDecode(item.substr(eq + 1)));
        if (end == text.size()) break;
        // The CR LF between body and query is one separator.
        if (text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n') ++end;
        start = end + 1;
      }
    }
  } catch (...) {
    FParams->EndUpdate();
    throw;
  }
  FParams->EndUpdate();
}

// --- response ---

TVrHTTPResponseInfo::TVrHTTPResponseInfo(TVrTCPConnection* AConnection)
    : FServerSoftware(kDefaultServerSoftware),
      FContentType("text/html"),
      FConnection(AConnection),
      FCookies(std::make_unique<TVrCookieCollection>()),
      FHeaders(std::make_unique<TVrHeaderList>()) {
  FHeaders->SetFoldLongLines(false);
  SetStatusCode(200);
}

TVrHTTPResponseInfo::~TVrHTTPResponseInfo() = default;

void TVrHTTPResponseInfo::SetStatusCode(int32_t AValue) {
  FStatusCode = AValue;
  FStatusText = HTTPStatusText(AValue);
}

void TVrHTTPResponseInfo::WriteHeader() {
  if (FHeaderWritten) throw EVrHTTPHeaderAlreadyWritten(RSHTTPHeaderAlreadyWritten);
  FHeaders->SetHeader("Server", FServerSoftware);
  FHeaders->SetHeader("Content-Type", FContentType);
  if (FContentLength == -1) {
    if (!FContentText.empty()) FContentLength = static_cast<int64_t>(FContentText.size());
    else if (FContentStream) FContentLength = FContentStream->Size();
  }
  if (FContentLength >= 0) FHeaders->SetHeader("Content-Length", IntToStr(FContentLength));
  if (!FRealm.empty()) {
    SetStatusCode(401);
    FHeaders->SetHeader("WWW-Authenticate", "Basic realm=\"" + FRealm + "\"");
  }
  // The connection's end is announced, so that clients need not find it out by failing.
  FHeaders->SetHeader("Connection", FKeepAlive ? "keep-alive" : "close");
  if (FHeaders->FindHeader("Date") < 0) FHeaders->SetHeader("Date", HTTPDateNow());

  std::string block = "HTTP/1.1 " + IntToStr(FStatusCode) + " " + FStatusText + "\r\n";
  if (HoldsLineBreakOrNul(FStatusText)) throw EVrHTTPInvalidHeaderText(RSHTTPInvalidHeaderText);
  for (int i = 0; i < FCookies->Count(); ++i) {
    const std::string text = FCookies->Items(i)->CookieText();
    if (HoldsLineBreakOrNul(text)) throw EVrHTTPInvalidHeaderText(RSHTTPInvalidHeaderText);
    block += "Set-Cookie: " + text + "\r\n";
  }
  for (int i = 0; i < FHeaders->Count(); ++i) {
    const std::string& line = FHeaders->Strings(i);
    if (HoldsLineBreakOrNul(line)) throw EVrHTTPInvalidHeaderText(RSHTTPInvalidHeaderText);
    block += line;
    block += "\r\n";
  }
  block += "\r\n";
  FHeaderWritten = true;
  FConnection->SendText(block);
}

void TVrHTTPResponseInfo::WriteContent() {
  if (FHeadOnly) {
    FContentText.clear();
    return;
  }
  if (!FContentText.empty()) {
    FConnection->SendText(FContentText);
    FContentText.clear();
  } else if (FContentStream) {
    FConnection->SendStream(*FContentStream, true, false);
  } else {
    FConnection->SendLine("<HTML><BODY><B>" + IntToStr(FStatusCode) + " " + HTMLEscape(FStatusText) +
                          "</B></BODY></HTML>");
  }
}

// --- server ---

TVrHTTPServer::TVrHTTPServer(TComponent* AOwner)
    : TVrTCPServer(AOwner),
      FMimeTable(std::make_unique<TVrMimeTable>(true)),
      FSessionList(std::make_unique<TVrHTTPSessionList>()) {
  SetDefaultPort(kHTTPPort);
}

TVrHTTPServer::~TVrHTTPServer() {
  try {
    DeactivateAndWait();
  } catch (...) {
    // A close handler's failure has no one to go to during destruction.
  }
  // The cleaner and the sessions go before the list and the handlers they use.
  StopSessions();
}

void TVrHTTPServer::SetActive(bool AValue) {
  if (IsDesigning() || IsLoading() || AValue == Active()) {
    TVrTCPServer::SetActive(AValue);
    return;
  }
  if (AValue) {
    if (FSessionTimeOut <= 0) FSessionState = false;
    else FSessionList->SetTimeout(FSessionTimeOut);
    FSessionList->OnSessionStart = OnSessionStart;
    FSessionList->OnSessionEnd = OnSessionEnd;
    if (FSessionState) {
      FSessionCleaner = std::make_unique<TVrHTTPSessionCleanerThread>(FSessionList.get());
      FSessionCleaner->Start();
    }
    try {
      TVrTCPServer::SetActive(true);
    } catch (...) {
      StopSessions();
      throw;
    }
    return;
  }
  // The peers end first, so that none makes a session after the list is cleared.
  std::exception_ptr failure;
  try {
    TVrTCPServer::SetActive(false);
  } catch (...) {
    failure = std::current_exception();
  }
  StopSessions();
  if (failure) std::rethrow_exception(failure);
}

void TVrHTTPServer::StopSessions() {
  if (FSessionCleaner) {
    FSessionCleaner->SetPriority(TThreadPriority::tpNormal);
    FSessionCleaner->TerminateAndWaitFor();
    FSessionCleaner.reset();
  }
  FSessionList->Clear();
}

TVrHTTPSession* TVrHTTPServer::CreateSession(TVrHTTPResponseInfo& AResponseInfo, TVrHTTPRequestInfo& ARequestInfo) {
  if (!FSessionState) return nullptr;
  const std::string id = FSessionList->NewSessionID();
  std::shared_ptr<TVrHTTPSession> session = FSessionList->CreateSession(ARequestInfo.RemoteAddress(), id);
  TVrCookie* cookie = AResponseInfo.Cookies().Add();
  cookie->SetName(kSessionCookie);
  cookie->SetValue(id);
  cookie->SetPath("/");
  cookie->SetMaxAge(FSessionTimeOut / 1000);
  ARequestInfo.SetSession(session);
  AResponseInfo.SetSession(session);
  return session.get();
}

bool TVrHTTPServer::EndSession(const std::string& ASessionID) {
  std::shared_ptr<TVrHTTPSession> session = FSessionList->GetSession(ASessionID, "");
  if (!session) return false;
  FSessionList->RemoveSession(session.get());
  return true;
}

void TVrHTTPServer::FindRequestSession(TVrHTTPRequestInfo& ARequestInfo, TVrHTTPResponseInfo& AResponseInfo) {
  std::shared_ptr<TVrHTTPSession> session;
  if (FSessionState) {
    TVrCookieCollection& cookies = ARequestInfo.Cookies();
    for (int i = cookies.IndexOfCookie(kSessionCookie); !session && i >= 0;
         i = cookies.IndexOfCookie(kSessionCookie, i + 1))
      session = FSessionList->GetSession(cookies.Items(i)->Value(), ARequestInfo.RemoteAddress());
    if (!session && FAutoStartSession) {
      CreateSession(AResponseInfo, ARequestInfo);
      return;
    }
  }
  ARequestInfo.SetSession(session);
  AResponseInfo.SetSession(session);
}

void TVrHTTPServer::SetSessionState(bool AValue) {
  if (AValue != FSessionState && Active())
    throw EVrHTTPCannotSwitchSessionStateWhenActive(RSHTTPCannotSwitchSessionStateWhenActive);
  FSessionState = AValue;
}

std::string TVrHTTPServer::GetMIMEType(const std::string& AFileName) {
  std::lock_guard<std::mutex> lock(FMimeLock);
  return FMimeTable->GetMIMEType(AFileName);
}

void TVrHTTPServer::ReadRequestHeaders(TVrPeerThread* AThread, TVrHTTPRequestInfo& ARequestInfo) {
  ARequestInfo.SetParamText("");
  TVrHeaderList& headers = ARequestInfo.Headers();
  headers.Clear();
  std::optional<TRequestReader> own;
  TRequestReader* reader = tReader;
  if (reader == nullptr) reader = &own.emplace(*AThread->Connection(), RequestTimeOut());
  const size_t sizeLimit = FMaxHeaderSize > 0 ? static_cast<size_t>(FMaxHeaderSize) : 0;
  size_t total = 0;
  for (;;) {
    // A line may be at most what is left of the block.
    const size_t left = sizeLimit > 0 ? (total < sizeLimit ? sizeLimit - total : 1) : 0;
    std::optional<std::string> line = reader->Line(left, 431);
    if (!line) throw TRequestRejected(0);
    total += line->size() + 2;
    if (sizeLimit > 0 && total > sizeLimit + 2) throw TRequestRejected(431);
    const bool last = Trim(*line).empty();
    headers.Add(*line);
    if (last) return;
    if (FMaxHeaderLines > 0 && headers.Count() > FMaxHeaderLines) throw TRequestRejected(431);
  }
}

int64_t TVrHTTPServer::ServeFile(TVrPeerThread* /*AThread*/, TVrHTTPResponseInfo& AResponseInfo,
                                 const std::string& AFileName) {
  // One open, and the size of what was opened: a file replaced meanwhile cannot make the
  // body disagree with its length.
  TFileStream file(AFileName, fmOpenRead | fmShareDenyNone);
  struct stat st;
  if (::fstat(file.Handle(), &st) != 0 || !S_ISREG(st.st_mode))
    throw EFOpenError(Format(LoadResString(RSHTTPCannotOpenFile), {AFileName}));
  return ServeOpenFile(AResponseInfo, file.Handle(), st.st_size, AFileName);
}

int64_t TVrHTTPServer::ServeOpenFile(TVrHTTPResponseInfo& AResponseInfo, int AFile, int64_t ASize,
                                     const std::string& AFileName) {
  if (AResponseInfo.ContentType().empty()) AResponseInfo.SetContentType(GetMIMEType(AFileName));
  AResponseInfo.SetContentLength(ASize);
  TVrTCPConnection& connection = *AResponseInfo.Connection();
  if (AResponseInfo.HeadOnly() || ASize > kCoalescedFileSize) {
    AResponseInfo.WriteHeader();
    if (AResponseInfo.HeadOnly()) return 0;
    return connection.SendFileRange(AFile, ASize);
  }
  // A small file leaves with its header in one segment rather than waiting behind it.
  std::string body(static_cast<size_t>(ASize), '\0');
  int64_t read = 0;
  while (read < ASize) {
    const ssize_t n = ::pread(AFile, body.data() + read, static_cast<size_t>(ASize - read), static_cast<off_t>(read));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    read += n;
  }
  body.resize(static_cast<size_t>(read));
  connection.BeginBufferedWrites();
  try {
    AResponseInfo.WriteHeader();
    connection.SendText(body);
  } catch (...) {
    connection.DropPendingWrites();
    connection.EndBufferedWrites();
    throw;
  }
  connection.EndBufferedWrites();
  return read;
}

bool TVrHTTPServer::ServeRequest(TVrPeerThread* AThread, TVrTCPConnection& AConnection) {
  TRequestReader reader(AConnection, RequestTimeOut());
  std::unique_ptr<TVrHTTPRequestInfo> request;
  std::unique_ptr<TVrHTTPResponseInfo> response;
  try {
    // Blank lines before a request are allowed (some clients end a body with CR LF).
    std::optional<std::string> line;
    do {
      line = reader.Line(FMaxRequestLineLength > 0 ? static_cast<size_t>(FMaxRequestLineLength) : 0, 414);
      if (!line) return false;
    } while (line->empty());

    const int lastSpace = FindLast(" ", *line);
    if (lastSpace == 0) throw TRequestRejected(400);
    const std::string version = line->substr(static_cast<size_t>(lastSpace));
    std::string rest = line->substr(0, static_cast<size_t>(lastSpace - 1));
    const std::string command = UpperCase(Fetch(rest, " "));
    const std::string target = rest;
    if (command.empty()) throw TRequestRejected(400);

    if ((command != "GET" && command != "POST" && command != "HEAD") || !OnCommandGet) {
      if (!OnCommandOther) throw TRequestRejected(501);
      OnCommandOther(AThread, command, target, version);
      return false;
    }

    request = std::make_unique<TVrHTTPRequestInfo>();
    request->SetRemoteAddress(AConnection.SocketHandle()->PeerIP());
    request->SetCommand(command);
    tReader = &reader;
    try {
      ReadRequestHeaders(AThread, *request);
    } catch (...) {
      tReader = nullptr;
      throw;
    }
    tReader = nullptr;
    TVrHeaderList& headers = request->Headers();

    // The body: by Content-Length only. No length means no body (a client does not close its
    // side to end one); a coded body is not taken.
    if (!headers.GetHeader("Transfer-Encoding").empty()) throw TRequestRejected(411);
    std::string body;
    const std::string lengthText = Trim(headers.GetHeader("Content-Length"));
    if (headers.FindHeader("Content-Length") >= 0) {
      int64_t length = -1;
      const bool digits = !lengthText.empty() && lengthText.find_first_not_of("0123456789") == std::string::npos;
      if (!digits || !TryStrToInt64(lengthText, length) || length < 0) throw TRequestRejected(400);
      if (FMaxContentLength > 0 && length > FMaxContentLength) throw TRequestRejected(413);
      if (length > INT32_MAX) throw TRequestRejected(413);
      body = reader.Bytes(length);
    }
    std::string path = target;
    std::string query;
    const size_t mark = path.find('?');
    if (mark != std::string::npos) {
      query = path.substr(mark + 1);
      path.erase(mark);
    }
    std::string paramText = body;
    if (!query.empty()) paramText = paramText.empty() ? query : paramText + "\r\n" + query;
    request->SetParamText(paramText);
    if (FParseParams) request->DecodeParams(paramText);

    {
      TStringList values;
      headers.CollectValues("cookie", &values);
      for (int i = 0; i < values.Count(); ++i) request->Cookies().AddFromHeader(values.Strings(i));
    }

    request->SetHost(headers.GetHeader("host"));
    request->SetVersion(version);
    if (path == "*") {
      request->SetDocument("*");
    } else {
      std::string protocol, host, urlPath, document, port, bookmark;
      ParseUrl(path, protocol, host, urlPath, document, port, bookmark);
      request->SetDocument(urlPath + document);
      if (!host.empty() && request->Host().empty()) request->SetHost(host);
    }

    // Credentials: Basic fills the user and password; any other scheme counts as none, so the
    // application answers with its challenge.
    const std::string authorization = headers.GetHeader("Authorization");
    request->SetHasCredentials(!authorization.empty());
    if (!authorization.empty()) {
      std::string rest2 = authorization;
      const std::string scheme = Fetch(rest2, " ");
      if (SameText(scheme, "Basic")) {
        if (std::optional<std::string> decoded = DecodeBase64(Trim(rest2))) {
          std::string credentials = *decoded;
          request->SetAuthUsername(Fetch(credentials, ":"));
          request->SetAuthPassword(credentials);
        }
      }
    }

    response = std::make_unique<TVrHTTPResponseInfo>(&AConnection);
    response->SetHeadOnly(command == "HEAD");
    const std::string connectionHeader = headers.GetHeader("Connection");
    bool keepAlive = FKeepAlive && !SameText(Trim(connectionHeader), "close") &&
                     (version != "HTTP/1.0" || SameText(Trim(connectionHeader), "keep-alive"));
    response->SetKeepAlive(keepAlive);
    if (!Trim(FServerSoftware).empty()) response->SetServerSoftware(FServerSoftware);
    FindRequestSession(*request, *response);

    try {
      OnCommandGet(AThread, *request, *response);
      if (!response->HeaderWritten()) {
        // The header and a text content leave in one write.
        AConnection.BeginBufferedWrites();
        try {
          response->WriteHeader();
          if (!response->ContentText().empty()) response->WriteContent();
        } catch (...) {
          AConnection.DropPendingWrites();
          AConnection.EndBufferedWrites();
          throw;
        }
        AConnection.EndBufferedWrites();
      }
    } catch (const Exception& e) {
      // What failed stays on this side: the client learns only that something did.
      ReportStatus(TVrStatus::stStatusText, {std::string(e.what())});
      if (response->HeaderWritten()) return false;
      const bool headOnly = response->HeadOnly();
      response = std::make_unique<TVrHTTPResponseInfo>(&AConnection);
      response->SetHeadOnly(headOnly);
      response->SetStatusCode(500);
      response->SetContentText("<HTML><BODY><B>500 " + HTMLEscape(response->StatusText()) + "</B></BODY></HTML>");
      response->WriteHeader();
      keepAlive = false;
    }
    if (!response->ContentText().empty() || response->ContentStream() != nullptr) response->WriteContent();
    return keepAlive && response->KeepAlive();
  } catch (const TRequestRejected& rejected) {
    tReader = nullptr;
    if (rejected.Status() == 0 || !AConnection.IsConnected() || (response && response->HeaderWritten())) return false;
    TVrHTTPResponseInfo answer(&AConnection);
    answer.SetStatusCode(rejected.Status());
    if (request && request->Command() == "HEAD") answer.SetHeadOnly(true);
    answer.SetContentText("<HTML><BODY><B>" + IntToStr(answer.StatusCode()) + " " + HTMLEscape(answer.StatusText()) +
                          "</B></BODY></HTML>");
    answer.WriteHeader();
    answer.WriteContent();
    return false;
  }
}

bool TVrHTTPServer::FireExecute(TVrPeerThread* AThread) {
  TVrTCPServerConnection& connection = *AThread->Connection();
  try {
    if (FKeepAlive) {
      // Answers on a persistent connection go out at once, not held back for the next one.
      const int32_t on = 1;
      connection.SocketHandle()->SetOption(Vr_IPPROTO_TCP, Vr_TCP_NODELAY, &on, sizeof on);
    }
    while (connection.IsConnected() && ServeRequest(AThread, connection)) {
    }
  } catch (...) {
    // A failed read or write ends this peer only.
  }
  try {
    if (connection.IsConnected()) connection.Disconnect();
  } catch (...) {
    // The connection is closed as far as it can be.
  }
  return true;
}

} // namespace vorn
