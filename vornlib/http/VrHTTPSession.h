#pragma once
// Sessions of the HTTP server: one visitor's state between requests, the list that finds a
// session by the identifier its cookie carries, and the thread that ends idle sessions.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "vornlib/core/VrException.h"
#include "vornlib/core/VrThread.h"
#include "vornlib/rtl/VrClasses.h"
#include "vornlib/rtl/VrDateTime.h"
#include "vornlib/rtl/VrStrings.h"
#include "vornlib/rtl/VrThreads.h"

namespace vorn {

VR_DECLARE_EXCEPTION(EVrHTTPServerError, EVrException);

class TVrHTTPSession;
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
  /// Sets AName=AValue in Variables unless that would go beyond the list's MaxVariables or
  /// MaxSessionBytes; false then (and Variables stays as it was), so that the application
  /// can answer with an error page (RSHTTPSessionFull) rather than grow the session. Takes
  /// the session's lock.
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
  // The list's bookkeeping, under its lock: the session's place in its use order, and
  // whether it was ever looked up after the request that made it.
  std::list<TVrHTTPSession*>::iterator FUsePlace;
  bool FReturned = false;
};

/// The live sessions of a server, found by identifier.
///
/// Making a session when the list is full ends one at once, without a walk over the list: a
/// session nobody came back for (made by one request, never looked up since) goes before
/// one in use, each kind the least recently used first. Stale sessions are left to the
/// cleaner, or to the lookup that finds them.
class TVrHTTPSessionList : public TObject {
public:
  TVrHTTPSessionList();
  /// Ends every session (Clear).
  ~TVrHTTPSessionList() override;

  /// Idle time after which a session ends, in ms.
  int32_t Timeout() const { return FTimeout.load(); }
  void SetTimeout(int32_t AValue) { FTimeout.store(AValue); }
  /// The most sessions at once (default 10000); making one more ends one (see above). 0
  /// means no limit.
  int32_t MaxSessions() const { return FMaxSessions.load(); }
  void SetMaxSessions(int32_t AValue) { FMaxSessions.store(AValue); }
  /// The most variables SetVariable lets a session hold (default 100); 0 means no limit.
  int32_t MaxVariables() const { return FMaxVariables.load(); }
  void SetMaxVariables(int32_t AValue) { FMaxVariables.store(AValue); }
  /// The most bytes of names and values SetVariable lets a session's variables hold
  /// (default 64 KiB); 0 means no limit. With MaxSessions it bounds what the sessions of
  /// a server can hold.
  int64_t MaxSessionBytes() const { return FMaxSessionBytes.load(); }
  void SetMaxSessionBytes(int64_t AValue) { FMaxSessionBytes.store(AValue); }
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
  using TSessions = std::map<std::string, std::shared_ptr<TVrHTTPSession>>;
  // Ends the sessions taken out of the list, outside its lock.
  static void EndAll(std::vector<std::shared_ptr<TVrHTTPSession>>& AEnded);
  // Takes the session at AIt out of the map and its use order, into AEnded. Under FLock.
  void Take(TSessions::iterator AIt, std::vector<std::shared_ptr<TVrHTTPSession>>& AEnded);

  std::mutex FLock;
  TSessions FSessions; // by lower-case identifier
  // Use orders, least recently used first: sessions never looked up again, and the rest.
  std::list<TVrHTTPSession*> FUnreturned;
  std::list<TVrHTTPSession*> FReturned;
  std::atomic<int32_t> FTimeout{0};
  std::atomic<int32_t> FMaxSessions{10000};
  std::atomic<int32_t> FMaxVariables{100};
  std::atomic<int64_t> FMaxSessionBytes{64 * 1024};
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

} // namespace vorn
