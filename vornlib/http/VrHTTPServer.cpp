/*
 * Answers HTTP requests on peer threads, one or a series per connection, and ties them to
 * cookie-named sessions. FireExecute makes room when the connection limit is passed, then
 * alternates ServeRequest, which parses, runs a handler and writes the answer, with
 * AwaitNextRequest, which waits for more. A refusal travels as EVrHTTPRequestRejected to the end
 * of ServeRequest and becomes an error page there. Peer threads share the session list, the MIME
 * table and the list of idle connections; the last two have a mutex here. Activation prepares the
 * sessions before the peers, and deactivation ends them in the opposite order.
 */
#include "vornlib/http/VrHTTPServer.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <exception>

#include "vornlib/core/VrGlobal.h"
#include "vornlib/http/VrHTTPFileAnswer.h"
#include "vornlib/http/VrHTTPResourceStrings.h"
#include "vornlib/mail/VrCoder3To4.h"
#include "vornlib/rtl/VrFormat.h"
#include "vornlib/rtl/VrStrUtils.h"
#include "vornlib/rtl/VrSysExceptions.h"
#include "vornlib/tls/VrSSLIntercept.h"

namespace vorn {

namespace {

constexpr int32_t kHTTPPort = 80;
// CreateSession writes this name and FindRequestSession looks it up, so both must use the same
// constant.
constexpr const char* kSessionCookie = "VRHTTPSESSIONID";
// How long a send may make no progress before the peer is closed, in ms.
constexpr int32_t kSendTimeOut = 60000;

} // namespace

// --- server ---

TVrHTTPServer::TVrHTTPServer(TComponent* AOwner)
    : TVrTCPServer(AOwner),
      FMimeTable(std::make_unique<TVrMimeTable>(true)),
      FSessionList(std::make_unique<TVrHTTPSessionList>()) {
  SetDefaultPort(kHTTPPort);
  SetSendTimeOut(kSendTimeOut);
}

// The peers are ended here and not left to the base destructor, because they call handlers and use
// tables that are members of this class and would be gone by then. An exception leaving a
// destructor would end the program, hence the catch-all.
TVrHTTPServer::~TVrHTTPServer() {
  try {
    DeactivateAndWait();
  } catch (...) {
    // A close handler's failure has no one to go to during destruction.
  }
  // The cleaner and the sessions go before the list and the handlers they use.
  StopSessions();
}

// While designing or loading, or when the value does not change, only the base class acts and the
// sessions are untouched. Otherwise the session list and its cleaner are ready before the first
// peer can run.
void TVrHTTPServer::SetActive(bool AValue) {
  if (IsDesigning() || IsLoading() || AValue == Active()) {
    TVrTCPServer::SetActive(AValue);
    return;
  }
  if (AValue) {
    // The switch-off is lasting: raising SessionTimeOut later does not bring sessions back until
    // SessionState is set again.
    if (FSessionTimeOut <= 0) FSessionState = false;
    else FSessionList->SetTimeout(FSessionTimeOut);
    FSessionList->OnSessionStart = OnSessionStart;
    FSessionList->OnSessionEnd = OnSessionEnd;
    if (FSessionState) {
      FSessionCleaner = std::make_unique<TVrHTTPSessionCleanerThread>(FSessionList.get());
      FSessionCleaner->Start();
    }
    // When the base class fails to start, the cleaner is already running, so it is stopped before
    // the failure goes on to the caller.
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
  // Runs even when ending the peers failed, so the cleaner does not outlive the deactivation; the
  // failure kept above is raised only afterwards.
  StopSessions();
  if (failure) std::rethrow_exception(failure);
}

// May be called repeatedly and without a cleaner: a failed activation, a deactivation and the
// destructor all come here. The cleaner holds a plain pointer to the session list, so it has to be
// finished before the list is cleared.
void TVrHTTPServer::StopSessions() {
  if (FSessionCleaner) {
    FSessionCleaner->SetPriority(TThreadPriority::tpNormal);
    FSessionCleaner->TerminateAndWaitFor();
    FSessionCleaner.reset();
  }
  FSessionList->Clear();
}

// The pointer returned is not owned by the caller: the request and response objects share
// ownership of the session, so it stays valid at least as long as either still holds it. Null when
// sessions are off.
TVrHTTPSession* TVrHTTPServer::CreateSession(TVrHTTPResponseInfo& AResponseInfo, TVrHTTPRequestInfo& ARequestInfo) {
  if (!FSessionState) return nullptr;
  const std::string id = FSessionList->NewSessionID();
  std::shared_ptr<TVrHTTPSession> session = FSessionList->CreateSession(ARequestInfo.RemoteAddress(), id);
  TVrCookie* cookie = AResponseInfo.Cookies().Add();
  cookie->SetName(kSessionCookie);
  cookie->SetValue(id);
  cookie->SetPath("/");
  // SessionTimeOut is in milliseconds and Max-Age in seconds: 1800000 gives 1800.
  cookie->SetMaxAge(FSessionTimeOut / 1000);
  // Kept from the page's scripts and from other sites' requests, and over TLS from plain
  // connections too.
  cookie->SetHttpOnly(true);
  cookie->SetSameSite("Lax");
  cookie->SetSecure(ARequestInfo.Secure());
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

// A request may carry several cookies of the session's name, so each is tried in turn until one
// names a session the list accepts for this remote address. With none, a new session is started if
// AutoStartSession is on; otherwise both objects get a null session, which handlers must expect.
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
  // Setting the value it already has is allowed while active; only a real change raises.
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
  TVrHTTPRequestParser parser(*AThread->Connection(), RequestLimits());
  parser.ReadHeaders(ARequestInfo.Headers());
}

int64_t TVrHTTPServer::ServeFile(TVrPeerThread* /*AThread*/, TVrHTTPResponseInfo& AResponseInfo,
                                 const std::string& AFileName) {
  // One open, and the size of what was opened: a file replaced meanwhile cannot make the
  // body disagree with its length.
  TFileStream file(AFileName, fmOpenRead | fmShareDenyNone);
  struct stat st;
  // Checked on the open handle, not on the name, so the test and the size apply to the very file
  // that is sent. Anything but a regular file, such as a directory, is refused before a byte of
  // the answer leaves.
  if (::fstat(file.Handle(), &st) != 0 || !S_ISREG(st.st_mode))
    throw EFOpenError(Format(LoadResString(RSHTTPCannotOpenFile), {AFileName}));
  return ServeFileFrom(AResponseInfo, file.Handle(), st.st_size, &st.st_mtim, AFileName);
}

int64_t TVrHTTPServer::ServeOpenFile(TVrHTTPResponseInfo& AResponseInfo, int AFile, int64_t ASize,
                                     const std::string& AFileName) {
  struct stat st;
  // The size comes from the caller and only the modification time from the file; if that cannot be
  // read, the file is still sent, with a null time.
  return ServeFileFrom(AResponseInfo, AFile, ASize, ::fstat(AFile, &st) == 0 ? &st.st_mtim : nullptr, AFileName);
}

int64_t TVrHTTPServer::ServeFileFrom(TVrHTTPResponseInfo& AResponseInfo, int AFile, int64_t ASize,
                                     const struct timespec* AMTime, const std::string& AFileName) {
  if (AResponseInfo.ContentType().empty()) AResponseInfo.SetContentType(GetMIMEType(AFileName));
  return AResponseInfo.SendFile(AFile, ASize, AMTime);
}

// Builds a response of its own, so nothing a handler had set on the request's response gets into
// the error page.
void TVrHTTPServer::AnswerRejected(TVrTCPConnection& AConnection, int32_t AStatus, bool AHeadOnly) {
  TVrHTTPResponseInfo answer(&AConnection);
  if (!Trim(FServerSoftware).empty()) answer.SetServerSoftware(FServerSoftware);
  answer.SetHeadOnly(AHeadOnly);
  answer.SetErrorPage(AStatus);
  answer.WriteHeader();
  answer.WriteContent();
}

size_t TVrHTTPServer::IdleConnectionCount() {
  std::lock_guard<std::mutex> lock(FIdleLock);
  return FIdle.size();
}

// True means the caller should try to read another request, not that a whole one has arrived. With
// a connection limit set, the connection is listed in FIdle just for the duration of the wait,
// which is when MakeRoom may close it.
bool TVrHTTPServer::AwaitNextRequest(TVrTCPConnection& AConnection) {
  if (AConnection.InputSize() > 0) return true; // pipelined: it is here already
  if (FKeepAliveTimeOut <= 0) return true;      // the request's own time-out bounds the wait
  if (FMaxConnections <= 0) {
    // Nothing will need to close it for room: no list to keep.
    return AConnection.ReceiveFromSocket(false, FKeepAliveTimeOut, nullptr, true) > 0 && AConnection.IsConnected();
  }
  std::list<TIdleConnection>::iterator entry;
  {
    std::lock_guard<std::mutex> lock(FIdleLock);
    // A list iterator stays valid while other threads add and remove their own entries, so this
    // thread can later erase exactly its own.
    entry = FIdle.insert(FIdle.end(), {&AConnection, false});
  }
  int received = 0;
  try {
    received = AConnection.ReceiveFromSocket(false, FKeepAliveTimeOut, nullptr, true);
  } catch (...) {
    // The entry must go on this path too: it points to a connection that ends with its thread, and
    // MakeRoom would otherwise use it afterwards.
    std::lock_guard<std::mutex> lock(FIdleLock);
    FIdle.erase(entry);
    throw;
  }
  std::lock_guard<std::mutex> lock(FIdleLock);
  FIdle.erase(entry);
  // MakeRoom may have closed the connection just as data came, so received bytes alone are not
  // enough.
  return received > 0 && AConnection.IsConnected();
}

// Closes idle connections from the front of the list, the longest waiting first. With a limit of
// 10, 12 peers and one idle entry already marked closed, open starts at 11, one more is closed and
// the loop stops at 10. If too few are idle the limit stays exceeded, since busy connections are
// not listed.
void TVrHTTPServer::MakeRoom() {
  if (FMaxConnections <= 0) return;
  int closed = 0;
  {
    std::lock_guard<std::mutex> lock(FIdleLock);
    // The arriving connection is counted already; those closed before are on their way out.
    size_t open = PeerCount();
    for (const TIdleConnection& idle : FIdle)
      if (idle.Closed && open > 0) --open;
    for (TIdleConnection& idle : FIdle) {
      if (open <= static_cast<size_t>(FMaxConnections)) break;
      if (idle.Closed) continue;
      // Its own thread, woken by the close, takes the entry out.
      idle.Closed = true;
      idle.Connection->CloseConnection();
      --open;
      ++closed;
    }
  }
  // Reported after the lock is released, so a status handler that asks for IdleConnectionCount
  // does not block on FIdleLock.
  for (int i = 0; i < closed; ++i) ReportStatus(TVrStatus::stStatusText, {LoadResString(RSHTTPIdleConnectionClosed)});
}

bool TVrHTTPServer::ServeRequest(TVrPeerThread* AThread, TVrTCPConnection& AConnection) {
  return ServeRequest(AThread, AConnection, 1);
}

// The outer try turns a rejection from any stage into an error page; the inner one turns a
// handler's failure into a 500. Request and response are declared before both because the outer
// catch still needs them, and either may be null there.
bool TVrHTTPServer::ServeRequest(TVrPeerThread* AThread, TVrTCPConnection& AConnection, int32_t AIndex) {
  TVrHTTPRequestParser parser(AConnection, RequestLimits());
  std::unique_ptr<TVrHTTPRequestInfo> request;
  std::unique_ptr<TVrHTTPResponseInfo> response;
  try {
    if (!parser.ReadRequestLine()) return false;
    const std::string& command = parser.Command();

    // GET, POST and HEAD also come here when OnCommandGet is not set. This branch ends the
    // connection in every case: the headers are unread, and the next round would take them for a
    // request line.
    if ((command != "GET" && command != "POST" && command != "HEAD") || !OnCommandGet) {
      if (!OnCommandOther) throw EVrHTTPRequestRejected(501);
      // Whether the handler wrote anything, seen through the connection's write work.
      bool wrote = false;
      TWorkEvent chained = AConnection.OnWork;
      // The hook refers to locals of this block, so the former handler must be put back on the
      // normal path and on the exception path alike. It still passes every event on to that
      // handler.
      AConnection.OnWork = [&wrote, &chained](TObject* ASender, TWorkMode AMode, int64_t ACount) {
        if (AMode == TWorkMode::workWrite && ACount > 0) wrote = true;
        if (chained) chained(ASender, AMode, ACount);
      };
      try {
        TVrWorkSpan span(AConnection, TWorkMode::workWrite, 0);
        OnCommandOther(AThread, command, parser.Target(), parser.Version());
      } catch (...) {
        AConnection.OnWork = chained;
        throw;
      }
      AConnection.OnWork = chained;
      if (!wrote) throw EVrHTTPRequestRejected(501);
      return false;
    }

    request = std::make_unique<TVrHTTPRequestInfo>();
    request->SetRemoteAddress(AConnection.SocketHandle()->PeerIP());
    request->SetCommand(command);
    request->SetSecure(AConnection.InterceptEnabled() &&
                       dynamic_cast<TVrSSLConnectionIntercept*>(AConnection.Intercept()) != nullptr);
    request->SetParamText("");
    // The headers come first because they say how the body is framed. Both are read before the
    // handler runs, so a request refused here never reaches it.
    parser.ReadHeaders(request->Headers());
    parser.ReadContent(*request);
    TVrHeaderList& headers = request->Headers();
    const std::string& version = parser.Version();

    response = std::make_unique<TVrHTTPResponseInfo>(&AConnection);
    response->SetRequest(request.get());
    response->SetHeadOnly(command == "HEAD");
    const std::string connectionHeader = headers.GetHeader("Connection");
    // HTTP/1.1 persists unless the client says close, HTTP/1.0 only if it says keep-alive. With a
    // limit of 1000, request 999 may still be followed by another and request 1000 may not.
    bool keepAlive = FKeepAlive && !SameText(Trim(connectionHeader), "close") &&
                     (version != "HTTP/1.0" || SameText(Trim(connectionHeader), "keep-alive")) &&
                     (FMaxKeepAliveRequests <= 0 || AIndex < FMaxKeepAliveRequests);
    response->SetKeepAlive(keepAlive);
    response->SetChunkedAllowed(version.starts_with("HTTP/1.") && version != "HTTP/1.0");
    if (!Trim(FServerSoftware).empty()) response->SetServerSoftware(FServerSoftware);
    FindRequestSession(*request, *response);

    try {
      OnCommandGet(AThread, *request, *response);
      if (!response->HeaderWritten()) {
        // Nothing set is an empty answer, said so, that the next one on the connection is
        // not taken for its content.
        const int32_t status = response->StatusCode();
        // Statuses 1xx, 204 and 304 are left out because HTTP gives them no body, so they need no
        // length to mark its end.
        if (response->KeepAlive() && response->ContentLength() < 0 && response->ContentText().empty() &&
            response->ContentStream() == nullptr && status >= 200 && status != 204 && status != 304)
          response->SetContentLength(0);
        // The header and a text content leave in one write.
        AConnection.BeginBufferedWrites();
        try {
          response->WriteFramedHeader();
          if (!response->ContentText().empty()) response->WriteContent();
        } catch (...) {
          // Dropped before buffering ends, so that a half-built answer is not sent and the 500
          // page can take its place.
          AConnection.DropPendingWrites();
          AConnection.EndBufferedWrites();
          throw;
        }
        AConnection.EndBufferedWrites();
      }
    } catch (const EVrHTTPRequestRejected&) {
      // Passed on to the outer catch, so a handler can refuse a request with a status of its own
      // instead of getting the 500 below.
      throw;
    } catch (const Exception& e) {
      // What failed stays on this side: the client learns only that something did.
      ReportStatus(TVrStatus::stStatusText, {std::string(e.what())});
      // Once a header is out, a second one would be read as part of the body; closing is the only
      // way left to show the failure.
      if (response->HeaderWritten()) return false;
      const bool headOnly = response->HeadOnly();
      // Starts afresh, so headers, cookies or content set before the failure do not go out with
      // the error page.
      response = std::make_unique<TVrHTTPResponseInfo>(&AConnection);
      response->SetHeadOnly(headOnly);
      if (!Trim(FServerSoftware).empty()) response->SetServerSoftware(FServerSoftware);
      response->SetErrorPage(500);
      response->WriteHeader();
      keepAlive = false;
    }
    if (!response->ContentText().empty() || response->ContentStream() != nullptr) response->WriteContent();
    else response->FinishBody();
    // The handler may have changed the response's own flag, so both must agree before the
    // connection is kept.
    return keepAlive && response->KeepAlive();
  } catch (const EVrHTTPRequestRejected& rejected) {
    // Status 0 means close without an answer. Nor is a page sent once the peer is gone or a header
    // has been written.
    if (rejected.Status() == 0 || !AConnection.IsConnected() || (response && response->HeaderWritten())) return false;
    AnswerRejected(AConnection, rejected.Status(), request && request->Command() == "HEAD");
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
    MakeRoom();
    // The order matters: a false from ServeRequest ends the loop before any wait, and the index
    // counts from 1 as the keep-alive limit expects.
    for (int32_t index = 1; connection.IsConnected() && ServeRequest(AThread, connection, index); ++index)
      if (!AwaitNextRequest(connection)) break;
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
