#pragma once
// The HTTP/1.1 server component: every accepted connection carries one request (or, with
// KeepAlive, a series of them), read by the request parser into a request object and
// answered through a response object that the application fills on the peer's thread.

#include <cstdint>
#include <ctime>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>

#include "vornlib/core/VrException.h"
#include "vornlib/core/VrMimeTable.h"
#include "vornlib/http/VrHTTPCookie.h"
#include "vornlib/http/VrHTTPRequest.h"
#include "vornlib/http/VrHTTPRequestParser.h"
#include "vornlib/http/VrHTTPResponse.h"
#include "vornlib/http/VrHTTPSession.h"
#include "vornlib/server/VrTCPServer.h"

namespace vorn {

VR_DECLARE_EXCEPTION(EVrHTTPCannotSwitchSessionStateWhenActive, EVrHTTPServerError);

/// GET, POST and HEAD requests; on the peer thread.
using TVrHTTPGetEvent =
    std::function<void(TVrPeerThread* AThread, TVrHTTPRequestInfo& RequestInfo, TVrHTTPResponseInfo& ResponseInfo)>;
/// Other methods (their headers unread); on the peer thread. A handler that writes nothing
/// leaves the server to answer 501; the connection closes after either.
using TVrHTTPOtherEvent = std::function<void(TVrPeerThread* Thread, const std::string& asCommand,
                                             const std::string& asData, const std::string& asVersion)>;
/// The HTTP server component (default port 80).
///
/// Threads: the request events run on the peer threads, several at once. Set properties and
/// handlers while the server is inactive. Every request is bounded: its line
/// (MaxRequestLineLength, else 414), its header block (MaxHeaderSize and MaxHeaderLines, else
/// 431), its body (MaxContentLength, else 413) and the time it may take to arrive
/// (RequestTimeOut, after which the connection is closed), so a slow or endless client holds
/// its own thread only, never memory without bound. A request whose framing is ambiguous
/// (see TVrHTTPRequestParser) gets 400 and the connection closes, so that nothing of it is
/// read as a request of its own.
///
/// The session cookie (VRHTTPSESSIONID) is HttpOnly and SameSite=Lax, and Secure when the
/// request came over TLS.
class TVrHTTPServer : public TVrTCPServer {
public:
  /// SendTimeOut is 60000 here (not the TCP server's 0): a client that stops reading an
  /// answer loses its connection after a minute rather than holding its thread for ever.
  explicit TVrHTTPServer(TComponent* AOwner);
  /// Deactivates and waits for every peer thread before the handlers and tables go.
  ~TVrHTTPServer() override;

  bool ParseParams() const { return FLimits.ParseParams; }
  void SetParseParams(bool AValue) { FLimits.ParseParams = AValue; }
  const std::string& ServerSoftware() const { return FServerSoftware; }
  void SetServerSoftware(const std::string& AValue) { FServerSoftware = AValue; }
  bool SessionState() const { return FSessionState; }
  /// Raises EVrHTTPCannotSwitchSessionStateWhenActive while the server is active.
  void SetSessionState(bool AValue);
  bool AutoStartSession() const { return FAutoStartSession; }
  void SetAutoStartSession(bool AValue) { FAutoStartSession = AValue; }
  int32_t SessionTimeOut() const { return FSessionTimeOut; }
  void SetSessionTimeOut(int32_t AValue) { FSessionTimeOut = AValue; }

  /// The longest request line, in bytes (default 8192); 0 means no limit.
  int32_t MaxRequestLineLength() const { return FLimits.MaxRequestLineLength; }
  void SetMaxRequestLineLength(int32_t AValue) { FLimits.MaxRequestLineLength = AValue; }
  /// The largest header block, in bytes (default 65536); 0 means no limit.
  int32_t MaxHeaderSize() const { return FLimits.MaxHeaderSize; }
  void SetMaxHeaderSize(int32_t AValue) { FLimits.MaxHeaderSize = AValue; }
  /// The most header lines (default 100); 0 means no limit.
  int32_t MaxHeaderLines() const { return FLimits.MaxHeaderLines; }
  void SetMaxHeaderLines(int32_t AValue) { FLimits.MaxHeaderLines = AValue; }
  /// The largest request body, in bytes (default 1 MiB); 0 means no limit.
  int64_t MaxContentLength() const { return FLimits.MaxContentLength; }
  void SetMaxContentLength(int64_t AValue) { FLimits.MaxContentLength = AValue; }
  /// How long a request may take to arrive, line and headers and body, in ms (default
  /// 60000); 0 or less means no limit. With KeepAlive and no KeepAliveTimeOut it is also how
  /// long an open connection may wait for its next request.
  int32_t RequestTimeOut() const { return FLimits.TimeOut; }
  void SetRequestTimeOut(int32_t AValue) { FLimits.TimeOut = AValue; }
  /// Persistent connections (default off: one request per connection). On, a request that
  /// does not ask to close gets "Connection: keep-alive" and the next request is read from
  /// the same connection.
  bool KeepAlive() const { return FKeepAlive; }
  void SetKeepAlive(bool AValue) { FKeepAlive = AValue; }
  /// How long a kept connection may wait idle for its next request, in ms (default 15000);
  /// it is closed then. 0 or less: the wait is bounded by RequestTimeOut only.
  int32_t KeepAliveTimeOut() const { return FKeepAliveTimeOut; }
  void SetKeepAliveTimeOut(int32_t AValue) { FKeepAliveTimeOut = AValue; }
  /// The most requests one connection carries (default 1000): the answer to the last says
  /// "Connection: close". 0 or less: no limit.
  int32_t MaxKeepAliveRequests() const { return FMaxKeepAliveRequests; }
  void SetMaxKeepAliveRequests(int32_t AValue) { FMaxKeepAliveRequests = AValue; }
  /// The most connections served at once before idle kept ones give way (default 0: no
  /// limit). When a connection arrives with this many open, the kept connections that have
  /// waited longest for their next request are closed, so that idle clients cannot hold
  /// every thread while new ones wait; connections busy with a request are never closed.
  int32_t MaxConnections() const { return FMaxConnections; }
  void SetMaxConnections(int32_t AValue) { FMaxConnections = AValue; }
  /// The kept connections waiting for their next request now (counted only with
  /// MaxConnections set).
  size_t IdleConnectionCount();

  /// Activation copies SessionTimeOut and the session events to the session list and, with
  /// sessions on (a SessionTimeOut above 0; else SessionState is switched off), starts the
  /// cleaner; deactivation ends the peers, then stops the cleaner and ends every session.
  void SetActive(bool AValue) override;
  /// Starts a session for the request (none when SessionState is off): its cookie
  /// "VRHTTPSESSIONID" goes in the response, and both objects hold it.
  TVrHTTPSession* CreateSession(TVrHTTPResponseInfo& AResponseInfo, TVrHTTPRequestInfo& ARequestInfo);
  /// Ends the session named ASessionID (from any address); false when there is none.
  bool EndSession(const std::string& ASessionID);
  TVrHTTPSessionList& SessionList() { return *FSessionList; }

  /// The content types ServeFile uses. Serialised: safe from every peer thread.
  std::string GetMIMEType(const std::string& AFileName);

  /// The bounds of a request, from the properties above.
  const TVrHTTPRequestLimits& RequestLimits() const { return FLimits; }
  /// Reads the header lines from AThread's connection into ARequestInfo's Headers up to and
  /// with the blank line that ends them, within RequestLimits counted from now. Raises
  /// EVrHTTPRequestRejected (with the status to answer) when the block exceeds its bounds,
  /// is ambiguous or does not come in time. ServeRequest reads with its own parser.
  virtual void ReadRequestHeaders(TVrPeerThread* AThread, TVrHTTPRequestInfo& ARequestInfo);
  /// Sends the file AFileName as the response's content: the ContentType (when empty) from
  /// the MIME table, the ContentLength from the opened file, Last-Modified, an ETag (from
  /// the size and modification time) and Accept-Ranges, the header, then exactly that many
  /// bytes (nothing for HEAD). With the response's Request, its conditions and range are
  /// answered (see PlanFileAnswer): 304 without a body, 412, a single range with 206 and
  /// Content-Range, 416 past the end. Opens the file once; returns the bytes sent. Raises
  /// EFOpenError when it cannot be opened (nothing sent then).
  virtual int64_t ServeFile(TVrPeerThread* AThread, TVrHTTPResponseInfo& AResponseInfo, const std::string& AFileName);
  /// ServeFile for a file opened already: AFile (not closed, its position not used) of
  /// ASize bytes, typed by the name AFileName when the response's ContentType is empty.
  int64_t ServeOpenFile(TVrHTTPResponseInfo& AResponseInfo, int AFile, int64_t ASize, const std::string& AFileName);

  /// The request cycle on the peer thread; always returns true.
  bool FireExecute(TVrPeerThread* AThread) override;
  /// Reads one request from AConnection (TVrHTTPRequestParser), answers it (through the
  /// handlers) and returns whether the connection stays open for another: only when the
  /// answer said keep-alive, which it does only with a length or in chunks (an answer of
  /// unknown length to an HTTP/1.1 client). False also when the peer
  /// left or took too long before a request came. AThread is handed to the handlers as it
  /// is. Throws what the connection throws when the peer fails half-way.
  bool ServeRequest(TVrPeerThread* AThread, TVrTCPConnection& AConnection);
  /// ServeRequest for the request AIndex (from 1) of its connection: the answer to the one
  /// MaxKeepAliveRequests allows last says "Connection: close".
  bool ServeRequest(TVrPeerThread* AThread, TVrTCPConnection& AConnection, int32_t AIndex);

  TVrHTTPGetEvent OnCommandGet;
  TVrHTTPOtherEvent OnCommandOther;
  TOnSessionStartEvent OnSessionStart;
  TOnSessionEndEvent OnSessionEnd;

private:
  // The session of the request's cookie, or a new one with AutoStartSession; set in both.
  void FindRequestSession(TVrHTTPRequestInfo& ARequestInfo, TVrHTTPResponseInfo& AResponseInfo);
  void StopSessions();
  // Answers AStatus with the server's page, Date and Server, and the close.
  void AnswerRejected(TVrTCPConnection& AConnection, int32_t AStatus, bool AHeadOnly);
  // ServeOpenFile with the file's modification time (none: sent without validators).
  int64_t ServeFileFrom(TVrHTTPResponseInfo& AResponseInfo, int AFile, int64_t ASize, const struct timespec* AMTime,
                        const std::string& AFileName);
  // Waits up to KeepAliveTimeOut for the next request on a kept connection, listed as idle
  // meanwhile; false when none came (or the connection was closed to make room).
  bool AwaitNextRequest(TVrTCPConnection& AConnection);
  // With MaxConnections open, closes the kept connections idle longest until there is room.
  void MakeRoom();

  struct TIdleConnection {
    TVrTCPConnection* Connection;
    // Closed to make room; its thread is on its way out.
    bool Closed = false;
  };

  std::string FServerSoftware;
  bool FSessionState = false;
  bool FAutoStartSession = false;
  int32_t FSessionTimeOut = 0;
  TVrHTTPRequestLimits FLimits; // the request bounds and ParseParams
  bool FKeepAlive = false;
  int32_t FKeepAliveTimeOut = 15000;
  int32_t FMaxKeepAliveRequests = 1000;
  int32_t FMaxConnections = 0;
  // The kept connections waiting for a request, the longest waiting first; a connection is
  // closed from another thread only while it is listed, under the lock.
  std::mutex FIdleLock;
  std::list<TIdleConnection> FIdle;
  std::mutex FMimeLock;
  std::unique_ptr<TVrMimeTable> FMimeTable;
  std::unique_ptr<TVrHTTPSessionList> FSessionList;
  std::unique_ptr<TVrHTTPSessionCleanerThread> FSessionCleaner;
};

} // namespace vorn
