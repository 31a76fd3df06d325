#pragma once
// The multi-threaded TCP server: it listens on its bindings, accepts on a listener thread
// and serves every accepted connection on a peer thread of its own, calling OnConnect,
// OnExecute (again and again while the peer stays) and OnDisconnect there. Protocol
// servers derive from it and replace the execute step (FireExecute).

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "vornlib/core/VrComponent.h"
#include "vornlib/core/VrIntercept.h"
#include "vornlib/core/VrSocketHandle.h"
#include "vornlib/core/VrStack.h"
#include "vornlib/core/VrTCPConnection.h"
#include "vornlib/core/VrThread.h"
#include "vornlib/core/VrThreadMgr.h"
#include "vornlib/rtl/VrThreads.h"

namespace vorn {

class TVrTCPServer;
class TVrPeerThread;

/// The count of a server's peer threads that still exist (listed, or unlisted and waiting
/// to be freed by themselves). Shared by the server and its peer threads, so that the
/// server can wait until its self-freeing threads are gone without touching them.
struct TVrPeerTally {
  std::mutex Lock;
  std::condition_variable Changed;
  size_t Count = 0;
};

/// A handler run on a peer thread; AThread.Connection() is the peer.
using TVrServerThreadEvent = std::function<void(TVrPeerThread* AThread)>;
/// The class of a server's peer threads: makes a new TVrPeerThread subclass, suspended or not.
using TVrPeerThreadClass = std::function<std::unique_ptr<TVrPeerThread>(bool ACreateSuspended)>;

/// The peer thread class of T, for TVrTCPServer::SetThreadClass.
template <class T>
TVrPeerThreadClass VrPeerThreadClassOf() {
  return [](bool ACreateSuspended) -> std::unique_ptr<TVrPeerThread> { return std::make_unique<T>(ACreateSuspended); };
}

/// The connection of one accepted peer. Made by the listener thread, then driven and freed
/// by the peer's thread; the server may close it from the thread that deactivates it.
///
/// It is not in its server's owner tree (components are not safe to add and remove from
/// several threads at once, and a server adds and frees connections on many); Server()
/// names the server all the same.
class TVrTCPServerConnection : public TVrTCPConnection {
public:
  explicit TVrTCPServerConnection(TVrTCPServer* AServer);
  /// Closes an open socket without events and frees the intercept made for this
  /// connection by the server's intercept (which the server took out of its owner tree
  /// when it accepted the connection).
  ~TVrTCPServerConnection() override;

  TVrTCPServer* Server() const { return FServer; }

private:
  friend class TVrTCPServer;
  TVrTCPServer* FServer;
  std::unique_ptr<TVrConnectionIntercept> FAcceptedIntercept; // made by AcceptIntercept for this connection
};

/// The thread that serves one peer: BeforeRun fires OnConnect, each Run cycle one execute
/// step, AfterRun OnDisconnect and frees the connection. At the very end of that round
/// (after OnFailure) the thread gives itself back to its manager and leaves the server's
/// Threads, whether it then ends or, handed out by a pooling manager (one that makes it
/// pause when stopped), waits for its next connection; a failure then ends only the round.
/// Made by the server's thread manager from the server's ThreadClass.
///
/// Its stack is PeerStackSize() bytes (a deliberate size: peer threads are many); a
/// subclass that needs more sets its own in its constructor.
class TVrPeerThread : public TVrThread {
public:
  explicit TVrPeerThread(bool ACreateSuspended = true);
  ~TVrPeerThread() override;

  /// The peer; owned by the thread while it serves, none after AfterRun.
  TVrTCPServerConnection* Connection() const { return FConnection.get(); }
  /// The server whose peer this thread serves; none before it was handed a connection and
  /// once it has left the server after serving it.
  TVrTCPServer* Server() const { return FServer; }

  /// The stack size given to new peer threads, in bytes: 256 KiB, or the runtime layer's
  /// default in sanitizer builds (which need far more).
  static size_t PeerStackSize();

protected:
  void BeforeRun() override;
  void Run() override;
  void AfterRun() override;
  /// Leaves the server: the round's last touch of it.
  void RoundEnded() override;
  /// A thread that pauses between connections outlives the failure of one.
  bool ContinuesAfterFailure() const override;
  /// Leaves the server when the round could not (a failure handler that raised).
  void DoTerminate() override;

private:
  friend class TVrTCPServer;
  void LeaveServer();
  std::unique_ptr<TVrTCPServerConnection> FConnection; // guarded by the server's Threads lock
  TVrTCPServer* FServer = nullptr;
  TVrThreadMgr* FThreadMgr = nullptr;   // the manager it came from, to give it back to
  std::shared_ptr<TVrPeerTally> FTally; // counted in from the hand-over until freed
  void LeaveTally();
};

/// The thread that waits on all of a server's listening sockets and accepts.
///
/// An accept that fails for want of resources of this process or system (descriptors,
/// buffers, memory) is no fault of the client: the listener pauses, 10 ms at first and
/// twice as long after each further failure up to 1 s, and accepts again. A client for
/// which no thread can be started is closed, and the listener pauses in the same way. The
/// server reports the start of such an episode once (OnStatus); a client served ends it.
class TVrListenerThread : public TVrThread {
public:
  /// Created suspended; the server starts it.
  explicit TVrListenerThread(TVrTCPServer* AServer);
  ~TVrListenerThread() override;

  /// The longest wait of one cycle, in milliseconds.
  int32_t SelectTimeout() const { return FSelectTimeout.load(); }
  void SetSelectTimeout(int32_t AValue) { FSelectTimeout.store(AValue); }
  TVrTCPServer* Server() const { return FServer; }
  /// The raw sockets of the last wait (those found ready, after it). Listener thread only.
  const TVrSocketList& ListenSockets() const { return FListenSockets; }
  /// Ends a pause after a failed accept at once (deactivation calls it after Stop).
  void WakeFromPause();

protected:
  /// One wait on every listening socket, then on each that is ready the accept of every
  /// waiting client (up to a bound, so that one busy socket cannot starve the others).
  void Run() override;
  /// Closes the listening sockets still open, last binding first, keeping their addresses.
  void AfterRun() override;

private:
  // Waits AMs, or less when the thread is terminated meanwhile.
  void Pause(int32_t AMs);

  std::atomic<int32_t> FSelectTimeout{1000};
  TVrSocketList FListenSockets;
  TVrTCPServer* FServer;
  // The pause after the last failed accept of an episode; 0 while accepts succeed.
  int32_t FBackOffMs = 0;
  std::mutex FPauseLock;
  std::condition_variable FPauseWake;
};

/// The multi-threaded TCP server component.
///
/// Threads: Active, the bindings and the properties are set by one thread (usually the
/// main thread) while the server is inactive, except Active itself. The listener thread
/// accepts; each peer runs OnConnect, OnExecute and OnDisconnect (and protocol events) on
/// its own thread, so handlers that touch windows hand that work to the main thread
/// (TThread::Synchronize or TThread::Queue).
///
/// Lifetime: deactivation stops the listener (waking it at once), closes every peer
/// connection and waits up to TerminateWaitTime for the peers to leave. Peers that have not
/// left by then go on until their handlers return; they keep the server, its lists and the
/// thread manager they came from alive, because the server frees none of these while a
/// peer remains: the destructor waits, without limit, until every peer thread has left
/// (their sockets are shut down, so every socket call they make returns at once; on the
/// main thread the Synchronize queue is served meanwhile). A derived server whose execute
/// step uses its own members calls DeactivateAndWait first in its own destructor.
///
/// A handler may deactivate its own server (its peer does not wait for itself); the server
/// must not be destroyed from one of its own peer threads.
class TVrTCPServer : public TVrComponent {
public:
  explicit TVrTCPServer(TComponent* AOwner);
  /// Deactivates, ends the peers and waits until every peer thread has left.
  ~TVrTCPServer() override;

  /// Listening. Writing true opens every binding (one on any address and DefaultPort when
  /// there is none), listens with the system's largest backlog and starts the listener;
  /// throws EVrCouldNotBindSocket or EVrSocketError (and leaves the server inactive, with
  /// every binding closed again) when a binding cannot be opened. Writing false stops the
  /// listener, closes the listening sockets (keeping their configured addresses), ends the
  /// peers (EndAllPeers) and lets go of a thread manager the server made (freed as soon as
  /// no peer it handed out remains). Blocks. While the component is loading or designed,
  /// only the flag is stored (Loaded activates a server saved active).
  bool Active() const { return FActive.load(); }
  virtual void SetActive(bool AValue);

  /// Closes the connection of every peer (from the calling thread, whose OnStatus and
  /// OnDisconnected handlers fire there), then waits up to TerminateWaitTime (in whole
  /// steps of 250 ms) for the peer threads to leave. Returns early once they have. Raises
  /// the first failure of a close handler after the wait.
  void EndAllPeers();
  /// Deactivates (when active), ends all peers and waits without limit until every peer
  /// thread has left the server.
  void DeactivateAndWait();

  /// The longest wait of the listener per cycle, in ms (default 1000); taken at activation.
  int32_t AcceptWaitTime() const { return FAcceptWaitTime; }
  void SetAcceptWaitTime(int32_t AValue) { FAcceptWaitTime = AValue; }
  /// How long one send to a peer may take, in ms (default 0: no limit); taken for each
  /// connection as it is accepted (its SendTimeOut). One write, stream or file send of the
  /// connection that has not gone out by then, however the peer's reading splits it, fails
  /// with a time-out (EVrSocketError, "Connection timed out.") and the peer is closed, so that
  /// a client that never reads cannot hold its thread for ever.
  int32_t SendTimeOut() const { return FSendTimeOut.load(); }
  void SetSendTimeOut(int32_t AValue) { FSendTimeOut.store(AValue); }
  /// How long deactivation waits for the peers to leave, in ms (default 5000).
  int32_t TerminateWaitTime() const { return FTerminateWaitTime.load(); }
  void SetTerminateWaitTime(int32_t AValue) { FTerminateWaitTime.store(AValue); }

  /// The listening sockets, owned. Change them only while inactive. A binding's IP ""
  /// (the default) listens on both families, IPv6 and IPv4, on one socket; "0.0.0.0" on
  /// IPv4 alone and "::" on IPv6 alone. Peers are shown by their own family's address (an
  /// IPv4 client as "127.0.0.1", not as its mapped IPv6 form).
  TVrSocketHandles& Bindings() { return *FBindings; }
  /// Copies the configuration of ABindings (addresses, ports, DefaultPort). Only while
  /// inactive.
  void SetBindings(const TVrSocketHandles& ABindings);
  int32_t DefaultPort() const { return FBindings->DefaultPort(); }
  void SetDefaultPort(int32_t AValue) { FBindings->SetDefaultPort(AValue); }

  /// The source of peer threads (not owned unless OwnsThreadMgr); none = a default manager
  /// is made at activation. It must outlive the peer threads it hands out.
  TVrThreadMgr* ThreadMgr() const { return FThreadMgr.load(); }
  void SetThreadMgr(TVrThreadMgr* AValue);
  /// The thread manager was made by the server at activation.
  bool OwnsThreadMgr() const { return FOwnedThreadMgr != nullptr; }
  /// The class of the peer threads (default TVrPeerThread); taken at activation.
  const TVrPeerThreadClass& ThreadClass() const { return FThreadClass; }
  void SetThreadClass(TVrPeerThreadClass AValue) { FThreadClass = std::move(AValue); }
  /// Makes a connection intercept for each accepted socket (not owned).
  TVrServerIntercept* Intercept() const { return FIntercept.load(); }
  void SetIntercept(TVrServerIntercept* AValue);

  /// The running listener, none while inactive.
  TVrListenerThread* Listener() const { return FListener.get(); }
  /// The peer threads serving now. Hold its lock (LockList) while walking it; a peer's
  /// Connection() may be none once it is leaving.
  TThreadList<TVrPeerThread>& Threads() { return FThreads; }
  /// The number of peer threads serving now.
  size_t PeerCount() { return FThreads.Count(); }

  /// Fires OnConnect; on the peer thread.
  virtual void FireConnect(TVrPeerThread* AThread);
  /// Fires OnDisconnect; on the peer thread.
  virtual void FireDisconnect(TVrPeerThread* AThread);
  /// One execute step for the peer: fires OnExecute and returns whether one is assigned.
  /// Protocol servers override it with their protocol. On the peer thread.
  virtual bool FireExecute(TVrPeerThread* AThread);

  TVrServerThreadEvent OnConnect;
  TVrServerThreadEvent OnExecute;
  TVrServerThreadEvent OnDisconnect;

protected:
  void Loaded() override;
  void Notification(TComponent* AComponent, TOperation AOperation) override;

private:
  friend class TVrListenerThread;
  friend class TVrPeerThread;
  friend class TVrTCPServerConnection;

  void Activate();
  // Shuts everything down; returns a handler's failure met on the way.
  std::exception_ptr Deactivate();
  void CloseBindings();
  // The listener's accept of one waiting connection on AListening (which the listener holds
  // and which does not block); throws what ends the listener. True when a connection was
  // taken from the backlog (served, or dropped); false when none waits, the accept failed
  // for want of resources (AError then holds the socket error, which pauses the listener),
  // or no thread could be started for the client, which is closed (AError is then negative
  // and FThreadShortage says why; the listener pauses too).
  bool AcceptPeer(TVrSocket AListening, TVrListenerThread& AListener, int& AError);
  // Reports the start of an accept pause through OnStatus; a handler's failure is dropped,
  // since it must not end the listener.
  void ReportAcceptPaused(int AError);
  // Takes the connection from a peer under the Threads lock.
  std::unique_ptr<TVrTCPServerConnection> TakeConnection(TVrPeerThread* AThread);
  // A peer's AfterRun: OnDisconnect, its connection freed.
  void ReleasePeer(TVrPeerThread* AThread);
  // The end of a peer's round: the thread given back to its manager, then unlisted, its
  // last touch of the server.
  void PeerLeft(TVrPeerThread* AThread);
  // Closes every listed peer's connection; returns a close handler's failure.
  std::exception_ptr CloseAllPeerConnections();
  // Waits until no peer is listed or ATimeoutMs passed (negative: no limit); true when none is.
  bool WaitForPeers(int64_t ATimeoutMs);
  // Frees the retired managers once no peer is left.
  void FreeRetiredThreadMgrs();
  // Waits until every peer thread that frees itself has been freed (so joined), up to
  // ATimeoutMs; only once no peer is listed.
  void WaitForPeerThreadsFreed(int64_t ATimeoutMs);

  std::atomic<int32_t> FTerminateWaitTime{5000};
  std::atomic<int32_t> FSendTimeOut{0};
  int32_t FAcceptWaitTime = 1000;
  std::atomic<bool> FActive{false};
  // The manager the server made at activation (then also ThreadMgr), none otherwise.
  std::unique_ptr<TVrThreadMgr> FOwnedThreadMgr;
  std::atomic<TVrThreadMgr*> FThreadMgr{nullptr};
  std::atomic<TVrServerIntercept*> FIntercept{nullptr};
  std::unique_ptr<TVrSocketHandles> FBindings;
  std::unique_ptr<TVrListenerThread> FListener;
  TVrPeerThreadClass FThreadClass;
  TThreadList<TVrPeerThread> FThreads;
  // Signalled (under the Threads lock) whenever a peer leaves the list.
  std::condition_variable_any FPeerLeft;
  // The deactivating thread is the main thread and serves the Synchronize queue while it
  // waits; a leaving peer then wakes it through that queue. Guarded by the Threads lock.
  bool FMainThreadWaits = false;
  // Managers the server made whose peers outlived a deactivation; freed once none is left.
  std::vector<std::unique_ptr<TVrThreadMgr>> FRetiredThreadMgrs;
  std::shared_ptr<TVrPeerTally> FTally = std::make_shared<TVrPeerTally>();
  // The connection whose intercept the listener is making (a handshake, which waits on the
  // client): deactivation closes its socket, so that a silent client cannot hold it up.
  std::mutex FAcceptingLock;
  TVrTCPServerConnection* FAccepting = nullptr;
  // A connection made for an accept that found no client waiting, kept for the next one.
  // Listener thread only (and the deactivating thread once the listener has ended).
  std::unique_ptr<TVrTCPServerConnection> FSpareConnection;
  // Why the last client could not get a thread. Listener thread only.
  std::string FThreadShortage;
};

} // namespace vorn
