#pragma once
// The HTTP/1.1 server component: every accepted connection carries one request (or, with
// KeepAlive, a series of them), parsed into a request object and answered through a response
// object that the application fills on the peer's thread.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "vornlib/core/VrException.h"
#include "vornlib/core/VrMimeTable.h"
#include "vornlib/mail/VrHeaderList.h"
#include "vornlib/rtl/VrClasses.h"
#include "vornlib/rtl/VrStreams.h"
#include "vornlib/rtl/VrStrings.h"
#include "vornlib/rtl/VrThreads.h"
#include "vornlib/server/VrTCPServer.h"

namespace vorn {

class TVrHTTPSession;

VR_DECLARE_EXCEPTION(EVrHTTPServerError, EVrException);
VR_DECLARE_EXCEPTION(EVrHTTPHeaderAlreadyWritten, EVrHTTPServerError);
VR_DECLARE_EXCEPTION(EVrHTTPErrorParsingCommand, EVrHTTPServerError);
VR_DECLARE_EXCEPTION(EVrHTTPUnsupportedAuthorisationScheme, EVrHTTPServerError);
VR_DECLARE_EXCEPTION(EVrHTTPCannotSwitchSessionStateWhenActive, EVrHTTPServerError);
/// A header name or value, or a cookie text, holds CR, LF or NUL: written, it would split
/// the response.
VR_DECLARE_EXCEPTION(EVrHTTPInvalidHeaderText, EVrHTTPServerError);

/// The reason phrase of a status code ("Unknown Response Code" for codes not in the table).
std::string HTTPStatusText(int32_t ACode);
/// AText with &, <, >, " and ' written as character references.
std::string HTMLEscape(std::string_view AText);

/// One cookie: received in a "Cookie" header, or to be sent in a "Set-Cookie" header.
class TVrCookie : public TCollectionItem {
public:
  explicit TVrCookie(TCollection* ACollection);
  void Assign(const TPersistent* ASource) override;

  const std::string& Name() const { return FName; }
  void SetName(const std::string& AValue) { FName = AValue; }
  const std::string& Value() const { return FValue; }
  void SetValue(const std::string& AValue) { FValue = AValue; }
  const std::string& Domain() const { return FDomain; }
  void SetDomain(const std::string& AValue) { FDomain = AValue; }
  const std::string& Path() const { return FPath; }
  void SetPath(const std::string& AValue) { FPath = AValue; }
  const std::string& Comment() const { return FComment; }
  void SetComment(const std::string& AValue) { FComment = AValue; }
  bool Secure() const { return FSecure; }
  void SetSecure(bool AValue) { FSecure = AValue; }
  /// Seconds; -1 (the default) sends no Max-Age attribute.
  int32_t MaxAge() const { return FMaxAge; }
  void SetMaxAge(int32_t AValue) { FMaxAge = AValue; }
  /// The value of a "Set-Cookie" header for this cookie. Nothing is quoted; the response
  /// refuses a text holding CR, LF or NUL when it writes it.
  std::string CookieText() const;

private:
  bool FSecure = false;
  std::string FComment;
  std::string FDomain;
  std::string FName;
  std::string FPath;
  std::string FValue;
  int32_t FMaxAge = -1;
};

/// An ordered list of cookies.
class TVrCookieCollection : public TCollection {
public:
  TVrCookieCollection();
  TVrCookie* Add() { return static_cast<TVrCookie*>(TCollection::Add()); }
  TVrCookie* Items(int AIndex) const { return static_cast<TVrCookie*>(TCollection::Items(AIndex)); }
  /// Adds the cookies of one "Cookie" header value ("$Path" and "$Domain" attributes go to
  /// the cookie before them).
  void AddFromHeader(const std::string& AValue);
  /// The index of the first cookie at or after AFirstIndex named AName (without regard to
  /// case), or -1.
  virtual int IndexOfCookie(const std::string& AName, int AFirstIndex = 0) const;
};

class TVrHTTPSessionList;

using TOnSessionStartEvent = std::function<void(TVrHTTPSession* Sender)>;
using TOnSessionEndEvent = std::function<void(TVrHTTPSession* Sender)>;

/// One visitor's state between requests: an identifier (sent in a cookie), the client
/// address it was made for, the time of its last use and the application's variables.
///
/// Lifetime: shared. A session ends (OnSessionEnd once, out of its list) when it goes stale,
/// is ended or its server stops; a request that still holds it keeps the object valid until
/// that request is done. Threads: the application brackets every use of Variables with
/// Lock and Unlock; the server never takes that lock.
class TVrHTTPSession : public TObject {
public:
  /// A session of AOwner (which fires its OnSessionStart) for AAddress.
  TVrHTTPSession(TVrHTTPSessionList* AOwner, const std::string& ASessionID, const std::string& ARemoteAddress);
  ~TVrHTTPSession() override;

  TVrHTTPSessionList* Owner() const { return FOwner.load(); }
  const std::string& SessionID() const { return FSessionID; }
  const std::string& RemoteAddress() const { return FRemoteAddress; }
  /// The wall-clock moment of creation or of the last lookup (for showing).
  TDateTime LastAccess() const;
  /// Idle longer than the list's time-out (measured on the steady clock).
  virtual bool IsStale() const;
  /// Fires the owner's OnSessionEnd, once in the session's life; a failing handler is
  /// ignored.
  virtual void DoSessionEnd();
  TStringList& Variables() { return *FVariables; }
  /// Sets AName=AValue in Variables unless that would go beyond the list's
  /// MaxVariables; false then. Takes the session's lock.
  bool SetVariable(const std::string& AName, const std::string& AValue);
  void Lock() { FSessionLock.Enter(); }
  void Unlock() { FSessionLock.Leave(); }

private:
  friend class TVrHTTPSessionList;
  void Touch();

  std::atomic<TVrHTTPSessionList*> FOwner;
  std::string FSessionID;
  std::string FRemoteAddress;
  mutable std::mutex FAccessLock;
  TDateTime FLastAccess = 0;
  std::chrono::steady_clock::time_point FLastUse;
  std::unique_ptr<TStringList> FVariables;
  TCriticalSection FSessionLock;
  std::atomic<bool> FEnded{false};
};

/// The live sessions of a server, found by identifier.
class TVrHTTPSessionList : public TObject {
public:
  TVrHTTPSessionList();
  /// Ends every session (Clear).
  ~TVrHTTPSessionList() override;

  /// Idle time after which a session ends, in ms.
  int32_t Timeout() const { return FTimeout.load(); }
  void SetTimeout(int32_t AValue) { FTimeout.store(AValue); }
  /// The most sessions at once (default 10000); making one more ends the least recently
  /// used. 0 means no limit.
  int32_t MaxSessions() const { return FMaxSessions.load(); }
  void SetMaxSessions(int32_t AValue) { FMaxSessions.store(AValue); }
  /// The most variables SetVariable lets a session hold (default 100); 0 means no limit.
  int32_t MaxVariables() const { return FMaxVariables.load(); }
  void SetMaxVariables(int32_t AValue) { FMaxVariables.store(AValue); }
  size_t Count();

  /// A new session for AAddress named AID (which must not be in the list), after its
  /// OnSessionStart; the list holds it.
  std::shared_ptr<TVrHTTPSession> CreateSession(const std::string& ARemoteAddress, const std::string& ASessionID);
  /// The session named AID (without regard to case) made for AAddress (any when empty),
  /// touched; none when there is none or it was stale (it is ended then).
  std::shared_ptr<TVrHTTPSession> GetSession(const std::string& ASessionID, const std::string& ARemoteAddress);
  /// Ends the stale sessions, or all with APurgeAll.
  void PurgeStaleSessions(bool APurgeAll = false);
  /// Ends ASession (when it is still in the list).
  void RemoveSession(TVrHTTPSession* ASession);
  /// Ends every session.
  virtual void Clear();
  /// A fresh identifier: 15 characters drawn uniformly from a-z, A-Z and 1-9 by the
  /// system's cryptographic generator, not naming a session of the list.
  std::string NewSessionID();

  TOnSessionEndEvent OnSessionEnd;
  TOnSessionStartEvent OnSessionStart;

private:
  friend class TVrHTTPSession;
  // Ends the sessions taken out of the list, outside its lock.
  static void EndAll(std::vector<std::shared_ptr<TVrHTTPSession>>& AEnded);

  std::mutex FLock;
  std::map<std::string, std::shared_ptr<TVrHTTPSession>> FSessions; // by lower-case identifier
  std::atomic<int32_t> FTimeout{0};
  std::atomic<int32_t> FMaxSessions{10000};
  std::atomic<int32_t> FMaxVariables{100};
};

/// Ends a session list's stale sessions about once a second, and all of them when it stops.
class TVrHTTPSessionCleanerThread : public TVrThread {
public:
  explicit TVrHTTPSessionCleanerThread(TVrHTTPSessionList* ASessionList);
  /// Wakes the thread's wait at once as well.
  void TerminateAndWaitFor() override;

protected:
  void Run() override;
  void AfterRun() override;

private:
  TVrHTTPSessionList* FSessionList;
  TEvent FWake;
};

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
  std::unique_ptr<TVrHeaderList> FHeaders;
  std::unique_ptr<TStringList> FParams;
  std::unique_ptr<TVrCookieCollection> FCookies;
};

/// The answer to one request, written to the peer's connection. Belongs to the server's
/// request cycle: a handler must not keep it, nor its ContentStream, which it frees.
class TVrHTTPResponseInfo : public TObject {
public:
  /// AConnection is where the response goes (not owned).
  explicit TVrHTTPResponseInfo(TVrTCPConnection* AConnection);
  ~TVrHTTPResponseInfo() override;

  TVrHTTPSession* Session() const { return FSession.get(); }
  void SetSession(std::shared_ptr<TVrHTTPSession> AValue) { FSession = std::move(AValue); }
  const std::string& ServerSoftware() const { return FServerSoftware; }
  void SetServerSoftware(const std::string& AValue) { FServerSoftware = AValue; }
  /// Not empty: the response becomes a Basic authentication challenge (401).
  const std::string& Realm() const { return FRealm; }
  void SetRealm(const std::string& AValue) { FRealm = AValue; }
  const std::string& StatusText() const { return FStatusText; }
  void SetStatusText(const std::string& AValue) { FStatusText = AValue; }
  const std::string& ContentType() const { return FContentType; }
  void SetContentType(const std::string& AValue) { FContentType = AValue; }
  TVrTCPConnection* Connection() const { return FConnection; }
  bool HeaderWritten() const { return FHeaderWritten; }
  int32_t StatusCode() const { return FStatusCode; }
  /// Stores the code and sets StatusText from the status table.
  void SetStatusCode(int32_t AValue);
  /// -1: computed from the content when the header is written.
  int64_t ContentLength() const { return FContentLength; }
  void SetContentLength(int64_t AValue) { FContentLength = AValue; }
  TVrCookieCollection& Cookies() { return *FCookies; }
  /// Response header lines (name ": " value), not folded.
  TVrHeaderList& Headers() { return *FHeaders; }
  /// The content to send; owned (a new stream frees the one before).
  TStream* ContentStream() const { return FContentStream.get(); }
  void SetContentStream(std::unique_ptr<TStream> AValue) { FContentStream = std::move(AValue); }
  const std::string& ContentText() const { return FContentText; }
  void SetContentText(const std::string& AValue) { FContentText = AValue; }

  /// The response to a HEAD request: WriteContent sends nothing.
  bool HeadOnly() const { return FHeadOnly; }
  void SetHeadOnly(bool AValue) { FHeadOnly = AValue; }
  /// Whether the "Connection" header says the connection stays open for another request
  /// ("keep-alive") or closes ("close", the default).
  bool KeepAlive() const { return FKeepAlive; }
  void SetKeepAlive(bool AValue) { FKeepAlive = AValue; }

  /// Sends the status line and the header block in one write. Raises
  /// EVrHTTPHeaderAlreadyWritten the second time and EVrHTTPInvalidHeaderText when a header
  /// or cookie holds CR, LF or NUL (nothing is sent then).
  void WriteHeader();
  /// Sends ContentText, else ContentStream, else a small page naming the status; nothing
  /// for a HEAD request.
  void WriteContent();

private:
  std::shared_ptr<TVrHTTPSession> FSession;
  std::string FServerSoftware;
  std::string FRealm;
  std::string FStatusText;
  std::string FContentType;
  TVrTCPConnection* FConnection;
  bool FHeaderWritten = false;
  bool FHeadOnly = false;
  bool FKeepAlive = false;
  int32_t FStatusCode = 200;
  int64_t FContentLength = -1;
  std::unique_ptr<TVrCookieCollection> FCookies;
  std::unique_ptr<TVrHeaderList> FHeaders;
  std::unique_ptr<TStream> FContentStream;
  std::string FContentText;
};

/// GET, POST and HEAD requests; on the peer thread.
using TVrHTTPGetEvent =
    std::function<void(TVrPeerThread* AThread, TVrHTTPRequestInfo& RequestInfo, TVrHTTPResponseInfo& ResponseInfo)>;
/// Other methods; on the peer thread. A handler that writes nothing leaves the server to
/// answer 501.
using TVrHTTPOtherEvent = std::function<void(TVrPeerThread* Thread, const std::string& asCommand,
                                             const std::string& asData, const std::string& asVersion)>;
/// The HTTP server component (default port 80).
///
/// Threads: the request events run on the peer threads, several at once. Set properties and
/// handlers while the server is inactive. Every request is bounded: its line
/// (MaxRequestLineLength, else 414), its header block (MaxHeaderSize and MaxHeaderLines, else
/// 431), its body (MaxContentLength, else 413) and the time it may take to arrive
/// (RequestTimeOut, after which the connection is closed), so a slow or endless client holds
/// its own thread only, never memory without bound.
class TVrHTTPServer : public TVrTCPServer {
public:
  explicit TVrHTTPServer(TComponent* AOwner);
  /// Deactivates and waits for every peer thread before the handlers and tables go.
  ~TVrHTTPServer() override;

  bool ParseParams() const { return FParseParams; }
  void SetParseParams(bool AValue) { FParseParams = AValue; }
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
  int32_t MaxRequestLineLength() const { return FMaxRequestLineLength; }
  void SetMaxRequestLineLength(int32_t AValue) { FMaxRequestLineLength = AValue; }
  /// The largest header block, in bytes (default 65536); 0 means no limit.
  int32_t MaxHeaderSize() const { return FMaxHeaderSize; }
  void SetMaxHeaderSize(int32_t AValue) { FMaxHeaderSize = AValue; }
  /// The most header lines (default 100); 0 means no limit.
  int32_t MaxHeaderLines() const { return FMaxHeaderLines; }
  void SetMaxHeaderLines(int32_t AValue) { FMaxHeaderLines = AValue; }
  /// The largest request body, in bytes (default 1 MiB); 0 means no limit.
  int64_t MaxContentLength() const { return FMaxContentLength; }
  void SetMaxContentLength(int64_t AValue) { FMaxContentLength = AValue; }
  /// How long a request may take to arrive, line and headers and body, in ms (default
  /// 60000); 0 or less means no limit. With KeepAlive it is also how long an open
  /// connection may wait for its next request.
  int32_t RequestTimeOut() const { return FRequestTimeOut; }
  void SetRequestTimeOut(int32_t AValue) { FRequestTimeOut = AValue; }
  /// Persistent connections (default off: one request per connection). On, a request that
  /// does not ask to close gets "Connection: keep-alive" and the next request is read from
  /// the same connection.
  bool KeepAlive() const { return FKeepAlive; }
  void SetKeepAlive(bool AValue) { FKeepAlive = AValue; }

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

  /// Reads the header lines into ARequestInfo's Headers up to and with the blank line that
  /// ends them. Raises EVrHTTPRequestTooLarge (with the status to answer) when the block
  /// exceeds its bounds or does not come within the request's time.
  virtual void ReadRequestHeaders(TVrPeerThread* AThread, TVrHTTPRequestInfo& ARequestInfo);
  /// Sends the file AFileName as the response's content: the ContentType (when empty) from
  /// the MIME table, the ContentLength from the opened file, the header, then exactly that
  /// many bytes (nothing for HEAD). Opens the file once; returns the bytes sent. Raises
  /// EFOpenError when it cannot be opened (nothing sent then).
  virtual int64_t ServeFile(TVrPeerThread* AThread, TVrHTTPResponseInfo& AResponseInfo, const std::string& AFileName);
  /// ServeFile for a file opened already: AFile (not closed, its position not used) of
  /// ASize bytes, typed by the name AFileName when the response's ContentType is empty.
  int64_t ServeOpenFile(TVrHTTPResponseInfo& AResponseInfo, int AFile, int64_t ASize, const std::string& AFileName);

  /// The request cycle on the peer thread; always returns true.
  bool FireExecute(TVrPeerThread* AThread) override;
  /// Reads one request from AConnection, answers it (through the handlers) and returns
  /// whether the connection stays open for another. False also when the peer left or took
  /// too long before a request came. AThread is handed to the handlers as it is. Throws what
  /// the connection throws when the peer fails half-way.
  bool ServeRequest(TVrPeerThread* AThread, TVrTCPConnection& AConnection);

  TVrHTTPGetEvent OnCommandGet;
  TVrHTTPOtherEvent OnCommandOther;
  TOnSessionStartEvent OnSessionStart;
  TOnSessionEndEvent OnSessionEnd;

private:
  // The session of the request's cookie, or a new one with AutoStartSession; set in both.
  void FindRequestSession(TVrHTTPRequestInfo& ARequestInfo, TVrHTTPResponseInfo& AResponseInfo);
  void StopSessions();

  bool FParseParams = true;
  std::string FServerSoftware;
  bool FSessionState = false;
  bool FAutoStartSession = false;
  int32_t FSessionTimeOut = 0;
  int32_t FMaxRequestLineLength = 8192;
  int32_t FMaxHeaderSize = 65536;
  int32_t FMaxHeaderLines = 100;
  int64_t FMaxContentLength = 1 << 20;
  int32_t FRequestTimeOut = 60000;
  bool FKeepAlive = false;
  std::mutex FMimeLock;
  std::unique_ptr<TVrMimeTable> FMimeTable;
  std::unique_ptr<TVrHTTPSessionList> FSessionList;
  std::unique_ptr<TVrHTTPSessionCleanerThread> FSessionCleaner;
};

} // namespace vorn
