#include "vornlib/server/VrTCPServer.h"

#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <exception>
#include <new>

#include "vornlib/core/VrException.h"
#include "vornlib/core/VrGlobal.h"
#include "vornlib/core/VrResourceStrings.h"
#include "vornlib/core/VrThreadMgrDefault.h"
#include "vornlib/server/VrServerResourceStrings.h"

namespace vorn {

namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

// Peer threads are many and their handlers shallow: a stack that is roomy for a protocol
// handler yet costs only the pages it touches. Sanitizers multiply stack use.
constexpr size_t kPeerStackSize = 256u * 1024;

// The listener's pause after an accept that failed for want of resources: the first, and the
// longest the doubling reaches.
constexpr int32_t kFirstBackOffMs = 10;
constexpr int32_t kLastBackOffMs = 1000;

// The most clients accepted from one listening socket per wake-up of the listener.
constexpr int kAcceptsPerWake = 64;

// Accept failures that are this process's or system's shortage, not the client's.
bool IsResourceShortage(int AError) { return AError == Vr_WSAEMFILE || AError == Vr_WSAENOBUFS; }

// AcceptPeer's error for a client that was taken from the backlog and closed again, since no
// thread could be started for it: no socket error number.
constexpr int kNoThread = -1;

// The steps in which deactivation waits for the peers to leave.
constexpr int32_t kPeerWaitStepMs = 250;
// How long the destructor waits for unlisted peer threads to be freed.
constexpr int64_t kPeerThreadsFreedWaitMs = 10000;

// A lock object over a TThreadList's own lock, for waiting on a condition under it.
struct TThreadListLock {
  TThreadList<TVrPeerThread>& List;
  void lock() { List.LockList(); }
  void unlock() { List.UnlockList(); }
};

} // namespace

// --- TVrTCPServerConnection ---

TVrTCPServerConnection::TVrTCPServerConnection(TVrTCPServer* AServer) : TVrTCPConnection(nullptr), FServer(AServer) {}

TVrTCPServerConnection::~TVrTCPServerConnection() {
  // Out of every owner tree since the accept, so freeing it here touches no list that
  // another thread walks.
  FAcceptedIntercept.reset(); // the free notification clears this connection's Intercept
}

// --- TVrPeerThread ---

TVrPeerThread::TVrPeerThread(bool ACreateSuspended) : TVrThread(ACreateSuspended) { SetStackSize(PeerStackSize()); }

TVrPeerThread::~TVrPeerThread() {
  // Only a thread that never served still holds its connection (the server frees it as the
  // peer leaves).
  FConnection.reset();
  LeaveTally();
}

void TVrPeerThread::LeaveTally() {
  if (!FTally) return;
  std::lock_guard<std::mutex> g(FTally->Lock);
  --FTally->Count;
  FTally->Changed.notify_all();
  // FTally itself is released with this thread; the server keeps its own reference.
}

size_t TVrPeerThread::PeerStackSize() { return kSanitized ? TThread::DefaultStackSize() : kPeerStackSize; }

void TVrPeerThread::BeforeRun() { FServer->FireConnect(this); }

void TVrPeerThread::Run() {
  try {
    if (!FServer->FireExecute(this)) throw EVrNoExecuteSpecified(RSNoExecuteSpecified);
  } catch (const EVrSocketError& e) {
    // A broken connection ends the peer quietly; a reset, an abort or a send that timed out
    // (a peer that reads nothing) closes it first.
    if (e.LastError() == Vr_WSAECONNABORTED || e.LastError() == Vr_WSAECONNRESET || e.LastError() == Vr_WSAETIMEDOUT)
      FConnection->Disconnect();
  } catch (const EVrClosedSocket&) {
  }
  if (!FConnection->IsConnected()) Stop();
}

void TVrPeerThread::AfterRun() { FServer->ReleasePeer(this); }

void TVrPeerThread::RoundEnded() {
  // The very end of serving a peer, after the failure path (OnFailure) too: only now does
  // the thread leave the server, so that nothing it runs for that peer outlives the
  // server's wait for it.
  LeaveServer();
}

bool TVrPeerThread::ContinuesAfterFailure() const { return StopBehavior() == TVrStopBehavior::sbPause; }

void TVrPeerThread::DoTerminate() {
  try {
    TVrThread::DoTerminate();
  } catch (...) {
    LeaveServer();
    throw;
  }
  LeaveServer();
}

void TVrPeerThread::LeaveServer() {
  // Once per connection: a pooled thread that ends later has no server to leave.
  if (TVrTCPServer* server = FServer) server->PeerLeft(this);
}

// --- TVrListenerThread ---

TVrListenerThread::TVrListenerThread(TVrTCPServer* AServer) : TVrThread(true), FServer(AServer) {}

TVrListenerThread::~TVrListenerThread() = default;

void TVrListenerThread::Run() {
  // Each listening socket is held for the cycle: a close from the deactivating thread
  // shuts it down, which wakes the wait, but its descriptor number cannot be given to
  // another socket before the cycle ends.
  TVrSocketHandles& bindings = FServer->Bindings();
  std::vector<TVrSocketHandle::TUse> held;
  FListenSockets.clear();
  for (int i = 0; i < bindings.Count(); ++i) {
    TVrSocketHandle::TUse use = bindings.Items(i)->Use();
    if (!use) continue;
    FListenSockets.push_back(use.Handle());
    held.push_back(std::move(use));
  }
  if (held.empty()) {
    Terminate(); // nothing left to accept on
    return;
  }
  const int n = GlobalStack()->SockSelect(&FListenSockets, nullptr, nullptr, SelectTimeout());
  if (n <= 0 || Terminated()) return;
  int shortage = 0;
  // Under load a wake-up finds many clients waiting: taking them all saves a wait each.
  for (TVrSocket socket : FListenSockets) {
    for (int i = 0; i < kAcceptsPerWake; ++i) {
      if (Terminated()) return;
      if (!FServer->AcceptPeer(socket, *this, shortage)) break;
      FBackOffMs = 0; // an episode of failed accepts ends with the first that succeeds
    }
    if (shortage != 0) break;
  }
  if (shortage == 0) return;
  // The client is still in the backlog (or, when it got no thread, the next ones are) and the
  // sockets are ready at once: without a pause the listener would spin while the shortage
  // lasts.
  if (FBackOffMs == 0) FServer->ReportAcceptPaused(shortage);
  FBackOffMs = FBackOffMs == 0 ? kFirstBackOffMs : std::min(FBackOffMs * 2, kLastBackOffMs);
  held.clear();
  Pause(FBackOffMs);
}

void TVrListenerThread::Pause(int32_t AMs) {
  std::unique_lock<std::mutex> l(FPauseLock);
  FPauseWake.wait_for(l, std::chrono::milliseconds(AMs), [this] { return Terminated(); });
}

void TVrListenerThread::WakeFromPause() {
  // Under the lock, so that the wake cannot fall between the listener's look at Terminated
  // and its wait.
  { std::lock_guard<std::mutex> g(FPauseLock); }
  FPauseWake.notify_all();
}

void TVrListenerThread::AfterRun() {
  TVrSocketHandles& bindings = FServer->Bindings();
  for (int i = bindings.Count() - 1; i >= 0; --i) bindings.Items(i)->CloseSocketHandle(false);
}

// --- TVrTCPServer ---

TVrTCPServer::TVrTCPServer(TComponent* AOwner)
    : TVrComponent(AOwner),
      FBindings(std::make_unique<TVrSocketHandles>(this)),
      FThreadClass(VrPeerThreadClassOf<TVrPeerThread>()) {}

TVrTCPServer::~TVrTCPServer() {
  try {
    DeactivateAndWait();
  } catch (...) {
    // A handler's failure during the last deactivation has no one left to go to.
  }
  // Every peer has left; the managers go now, while this server can still hear of it (their
  // owner tree tells it), not while its members are being taken apart.
  FThreadMgr.store(nullptr);
  FOwnedThreadMgr.reset();
  std::vector<std::unique_ptr<TVrThreadMgr>> retired;
  retired.swap(FRetiredThreadMgrs);
}

void TVrTCPServer::SetActive(bool AValue) {
  if (IsDesigning() || IsLoading()) {
    FActive.store(AValue);
    return;
  }
  if (AValue == FActive.load()) return;
  if (AValue) {
    Activate();
    FActive.store(true);
  } else {
    // Everything is shut even when a handler fails on the way; the failure then follows.
    std::exception_ptr failure = Deactivate();
    FActive.store(false);
    if (failure) std::rethrow_exception(failure);
  }
}

void TVrTCPServer::Activate() {
  if (FBindings->Count() == 0) FBindings->Add();
  try {
    for (int i = 0; i < FBindings->Count(); ++i) {
      TVrSocketHandle* binding = FBindings->Items(i);
      // The family follows the binding's IP: "" listens on both.
      binding->AllocateSocketForIP(Vr_SOCK_STREAM, 0);
      const int32_t reuse = 1;
      binding->SetOption(Vr_SOL_SOCKET, Vr_SO_REUSEADDR, &reuse, sizeof(reuse));
      binding->Bind();
      // The system's largest backlog: a short queue drops connections under load.
      binding->Listen(SOMAXCONN);
      // The listener accepts until no client waits, which a blocking accept cannot tell.
      binding->SetNonBlocking(true);
    }
    if (ThreadMgr() == nullptr) {
      FOwnedThreadMgr = std::make_unique<TVrThreadMgrDefault>(this);
      FThreadMgr.store(FOwnedThreadMgr.get());
    }
    TVrThreadClass threadClass;
    if (FThreadClass)
      threadClass = [peerClass = FThreadClass](bool ASuspended) -> std::unique_ptr<TVrThread> {
        return peerClass(ASuspended);
      };
    ThreadMgr()->SetThreadClass(std::move(threadClass));
    FListener = std::make_unique<TVrListenerThread>(this);
    FListener->SetSelectTimeout(FAcceptWaitTime);
    FListener->Start();
  } catch (...) {
    // Nothing stays half open: the bindings are closed again (keeping their addresses).
    FListener.reset();
    CloseBindings();
    if (FOwnedThreadMgr) {
      FThreadMgr.store(nullptr);
      FOwnedThreadMgr.reset();
    }
    throw;
  }
}

std::exception_ptr TVrTCPServer::Deactivate() {
  // The listener first, and to its end, before the peers: so that no peer is accepted
  // after EndAllPeers has walked the list, and the manager it acquires from stays alive.
  if (FListener) {
    FListener->Stop();
    FListener->WakeFromPause();
  }
  CloseBindings(); // wakes the listener's wait at once
  {
    // And its handshake with a client that says nothing.
    std::lock_guard<std::mutex> g(FAcceptingLock);
    if (FAccepting != nullptr) FAccepting->SocketHandle()->CloseSocketHandle(true);
  }
  if (FListener) {
    FListener->WaitFor();
    FListener.reset();
  }
  FSpareConnection.reset();
  std::exception_ptr failure;
  try {
    EndAllPeers();
  } catch (...) {
    failure = std::current_exception();
  }
  // Threads kept for the next connections would wait for ever: nothing comes any more.
  if (TVrThreadMgr* mgr = ThreadMgr()) mgr->EndIdleThreads();
  if (FOwnedThreadMgr) {
    FThreadMgr.store(nullptr);
    // Peers that outlived the wait still give themselves back to it.
    FRetiredThreadMgrs.push_back(std::move(FOwnedThreadMgr));
  }
  FreeRetiredThreadMgrs();
  return failure;
}

void TVrTCPServer::CloseBindings() {
  for (int i = 0; i < FBindings->Count(); ++i) FBindings->Items(i)->CloseSocketHandle(false);
}

bool TVrTCPServer::AcceptPeer(TVrSocket AListening, TVrListenerThread& AListener, int& AError) {
  std::unique_ptr<TVrTCPServerConnection> connection = FSpareConnection
                                                           ? std::move(FSpareConnection)
                                                           : std::make_unique<TVrTCPServerConnection>(this);
  try {
    if (!connection->SocketHandle()->AcceptWaiting(AListening)) {
      FSpareConnection = std::move(connection);
      return false;
    }
  } catch (const EVrSocketError& e) {
    // Neither a client that left before it was accepted nor a deactivation shutting the
    // socket down under the listener's feet ends the listener.
    if (AListener.Terminated() || e.LastError() == Vr_WSAECONNABORTED || e.LastError() == Vr_WSAECONNRESET) return true;
    if (IsResourceShortage(e.LastError())) {
      AError = e.LastError();
      return false;
    }
    throw;
  }
  if (const int32_t sendTimeOut = SendTimeOut(); sendTimeOut > 0) {
    // The connection bounds each send of an answer as a whole; the socket's own time-out
    // still bounds each call of an intercept that writes to the socket itself.
    connection->SetSendTimeOut(sendTimeOut);
    const uint32_t ms = static_cast<uint32_t>(sendTimeOut);
    try {
      connection->SocketHandle()->SetOption(Vr_SOL_SOCKET, Vr_SO_SNDTIMEO, &ms, sizeof(ms));
    } catch (const EVrSocketError&) {
      return true; // a socket that cannot be bounded is not served: only this client is dropped
    }
  }
  if (TVrServerIntercept* serverIntercept = Intercept()) {
    {
      // Checked under the lock that deactivation takes after stopping the listener: either
      // it finds this connection to close, or the listener sees it stopped and drops it.
      std::lock_guard<std::mutex> g(FAcceptingLock);
      if (AListener.Terminated()) return true;
      FAccepting = connection.get();
    }
    bool made = false;
    try {
      TVrConnectionIntercept* intercept = serverIntercept->AcceptIntercept(connection->SocketHandle());
      // The connection owns it from now on. Left in an owner tree (the server intercept's,
      // say), it would be unlinked from that tree by the peer thread that frees it, while
      // the main thread may walk the same tree (a form being destroyed, any component of
      // it being freed).
      if (TComponent* owner = intercept != nullptr ? intercept->Owner() : nullptr) owner->RemoveComponent(intercept);
      connection->FAcceptedIntercept.reset(intercept);
      connection->SetIntercept(intercept);
      connection->SetInterceptEnabled(true);
      made = true;
    } catch (...) {
    }
    {
      std::lock_guard<std::mutex> g(FAcceptingLock);
      FAccepting = nullptr;
    }
    if (!made) return true; // only this client is dropped (its connection and intercept go with it)
  }
  TVrThreadMgr* mgr = ThreadMgr();
  if (mgr == nullptr) return true; // the manager was freed under a running server: drop the client
  TVrThread* thread;
  try {
    thread = mgr->AcquireThread();
  } catch (const std::bad_alloc&) {
    // Out of memory for the thread object: as for a thread that cannot start, this client is
    // closed (with its connection) and the listener pauses.
    FThreadShortage = LoadResString(RSThreadStartFailed);
    AError = kNoThread;
    return false;
  }
  auto* peer = dynamic_cast<TVrPeerThread*>(thread);
  if (peer == nullptr) {
    mgr->ReturnThread(thread);
    throw EVrThreadClassNotSpecified(RSThreadClassNotSpecified);
  }
  peer->FServer = this;
  peer->FThreadMgr = mgr;
  peer->FConnection = std::move(connection);
  {
    std::lock_guard<std::mutex> g(FTally->Lock);
    ++FTally->Count;
  }
  peer->FTally = FTally;
  FThreads.Add(peer);
  try {
    peer->Start();
  } catch (const std::exception& e) {
    // No thread could be made (the system ran out): this client is closed, and the listener
    // pauses as when it runs out of descriptors, leaving the next clients in the backlog
    // until threads are free again.
    FThreadShortage = e.what();
    std::unique_ptr<TVrTCPServerConnection> dropped = TakeConnection(peer);
    FThreads.Remove(peer);
    dropped.reset();
    mgr->ReturnThread(peer);
    AError = kNoThread;
    return false;
  }
  return true;
}

void TVrTCPServer::ReportAcceptPaused(int AError) {
  try {
    if (AError == kNoThread) {
      ReportStatus(TVrStatus::stStatusText, {Format(LoadResString(RSTCPServerNoThread), {FThreadShortage})});
      return;
    }
    const TVrResourceString& cause = AError == Vr_WSAEMFILE ? RSStackEMFILE : RSStackENOBUFS;
    ReportStatus(TVrStatus::stStatusText, {Format(LoadResString(RSTCPServerAcceptPaused), {LoadResString(cause)})});
  } catch (...) {
  }
}

std::unique_ptr<TVrTCPServerConnection> TVrTCPServer::TakeConnection(TVrPeerThread* AThread) {
  // Under the Threads lock, so that EndAllPeers never closes a connection being freed.
  FThreads.LockList();
  std::unique_ptr<TVrTCPServerConnection> connection = std::move(AThread->FConnection);
  FThreads.UnlockList();
  return connection;
}

void TVrTCPServer::ReleasePeer(TVrPeerThread* AThread) {
  std::exception_ptr failure;
  try {
    FireDisconnect(AThread);
  } catch (...) {
    failure = std::current_exception();
  }
  TakeConnection(AThread).reset(); // its socket, if still open, closes without events
  if (failure) std::rethrow_exception(failure);
}

void TVrTCPServer::PeerLeft(TVrPeerThread* AThread) {
  TakeConnection(AThread).reset(); // held still only when the body never ran
  // Given back once its handlers are done (a pooling manager may hand it out as soon as it
  // pauses), and while it is listed: once none is, the server may free the manager.
  try {
    if (AThread->FThreadMgr != nullptr) AThread->FThreadMgr->ReturnThread(AThread);
  } catch (...) {
    // Nothing is left to report it to; the thread ends or waits as the manager left it.
  }
  // A thread that frees itself stays counted until it is freed; one that its manager frees
  // is done with the server here.
  if (!AThread->FreeOnTerminate()) {
    AThread->LeaveTally();
    AThread->FTally.reset();
  }
  bool wakeMain;
  {
    std::vector<TVrPeerThread*>& list = FThreads.LockList();
    list.erase(std::remove(list.begin(), list.end(), AThread), list.end());
    AThread->FServer = nullptr; // under the lock, for those who look at listed threads
    wakeMain = FMainThreadWaits;
    FPeerLeft.notify_all();
    FThreads.UnlockList(); // the thread's last touch of the server
  }
  if (wakeMain) TThread::Queue([] {}); // ends the main thread's wait in CheckSynchronize
}

std::exception_ptr TVrTCPServer::CloseAllPeerConnections() {
  std::exception_ptr failure;
  std::vector<TVrPeerThread*>& list = FThreads.LockList();
  for (TVrPeerThread* peer : list) {
    if (peer->FConnection == nullptr) continue; // leaving already
    try {
      peer->FConnection->CloseConnection();
    } catch (...) {
      if (!failure) failure = std::current_exception(); // a handler of the close raised
    }
  }
  FThreads.UnlockList();
  return failure;
}

void TVrTCPServer::EndAllPeers() {
  std::exception_ptr failure = CloseAllPeerConnections();
  const int32_t steps = std::max<int32_t>(TerminateWaitTime(), 0) / kPeerWaitStepMs;
  const auto start = std::chrono::steady_clock::now();
  const int64_t budget = static_cast<int64_t>(steps) * kPeerWaitStepMs;
  if (WaitForPeers(budget)) {
    // Gone from the list, the threads only have their own end to run: let them finish it
    // in the same time, so that a deactivated server has ended every peer thread.
    const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    WaitForPeerThreadsFreed(std::max<int64_t>(budget - spent.count(), 0));
  }
  if (failure) std::rethrow_exception(failure);
}

void TVrTCPServer::WaitForPeerThreadsFreed(int64_t ATimeoutMs) {
  // The peer that waits (a handler deactivating its server) is still counted itself.
  size_t self = 0;
  {
    std::vector<TVrPeerThread*>& list = FThreads.LockList();
    for (TVrPeerThread* t : list) self += IsCurrentThread(t);
    FThreads.UnlockList();
  }
  std::unique_lock<std::mutex> l(FTally->Lock);
  FTally->Changed.wait_for(l, std::chrono::milliseconds(ATimeoutMs), [&] { return FTally->Count <= self; });
}

bool TVrTCPServer::WaitForPeers(int64_t ATimeoutMs) {
  using TClock = std::chrono::steady_clock;
  const auto deadline = TClock::now() + std::chrono::milliseconds(std::max<int64_t>(ATimeoutMs, 0));
  const bool unlimited = ATimeoutMs < 0;
  TThreadListLock lock{FThreads};
  std::unique_lock<TThreadListLock> held(lock);
  // A handler may deactivate its own server: the peer that waits does not wait for itself.
  auto none = [this] {
    std::vector<TVrPeerThread*>& list = FThreads.LockList(); // the lock is recursive
    const bool onlyMe = std::all_of(list.begin(), list.end(), [](TVrPeerThread* t) { return IsCurrentThread(t); });
    FThreads.UnlockList();
    return onlyMe;
  };
  if (CurrentThreadID() != MainThreadID()) {
    if (unlimited) FPeerLeft.wait(held, none);
    else FPeerLeft.wait_until(held, deadline, none);
    return none();
  }
  // On the main thread, peers may be waiting in Synchronize (an OnDisconnect handler
  // reaching a window): serve the queue while waiting, or they could never leave.
  FMainThreadWaits = true;
  std::exception_ptr queuedFailure;
  while (!none()) {
    int waitMs = -1;
    if (!unlimited) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - TClock::now()).count();
      if (left <= 0) break;
      waitMs = static_cast<int>(std::min<int64_t>(left, 1 << 30));
    }
    held.unlock();
    try {
      CheckSynchronize(waitMs);
    } catch (...) {
      if (!queuedFailure) queuedFailure = std::current_exception();
    }
    held.lock();
  }
  FMainThreadWaits = false;
  const bool left = none();
  held.unlock();
  // A queued method's failure belongs to the program's own loop: hand it back there.
  if (queuedFailure) TThread::Queue([queuedFailure] { std::rethrow_exception(queuedFailure); });
  return left;
}

void TVrTCPServer::DeactivateAndWait() {
  std::exception_ptr failure;
  try {
    SetActive(false);
  } catch (...) {
    failure = std::current_exception();
  }
  // Peers that outlived the deactivation's wait: their connections are closed, so they
  // leave as soon as their handlers return.
  std::exception_ptr closeFailure = CloseAllPeerConnections();
  if (!failure) failure = closeFailure;
  WaitForPeers(-1);
  // And those the peers that outlived the deactivation gave back since.
  if (TVrThreadMgr* mgr = ThreadMgr()) mgr->EndIdleThreads();
  // Nothing of the server is used any more; the bound only keeps a process that ends
  // while its thread reaper is gone from hanging here.
  WaitForPeerThreadsFreed(kPeerThreadsFreedWaitMs);
  FreeRetiredThreadMgrs();
  if (failure) std::rethrow_exception(failure);
}

void TVrTCPServer::FreeRetiredThreadMgrs() {
  if (FRetiredThreadMgrs.empty() || PeerCount() != 0) return;
  std::vector<std::unique_ptr<TVrThreadMgr>> retired;
  retired.swap(FRetiredThreadMgrs);
  retired.clear();
}

void TVrTCPServer::SetBindings(const TVrSocketHandles& ABindings) {
  FBindings->Assign(&ABindings);
  FBindings->SetDefaultPort(ABindings.DefaultPort());
}

void TVrTCPServer::SetThreadMgr(TVrThreadMgr* AValue) {
  TVrThreadMgr* previous = FThreadMgr.load();
  if (previous == AValue) return;
  if (previous != nullptr && FOwnedThreadMgr.get() == previous) {
    // The server's own manager may still have peers out; it is freed once they are gone.
    FRetiredThreadMgrs.push_back(std::move(FOwnedThreadMgr));
  }
  FThreadMgr.store(AValue);
  if (AValue != nullptr) FreeNotification(AValue);
}

void TVrTCPServer::SetIntercept(TVrServerIntercept* AValue) {
  FIntercept.store(AValue);
  if (AValue != nullptr) FreeNotification(AValue);
}

void TVrTCPServer::FireConnect(TVrPeerThread* AThread) {
  if (OnConnect) OnConnect(AThread);
}

void TVrTCPServer::FireDisconnect(TVrPeerThread* AThread) {
  if (OnDisconnect) OnDisconnect(AThread);
}

bool TVrTCPServer::FireExecute(TVrPeerThread* AThread) {
  if (!OnExecute) return false;
  OnExecute(AThread);
  return true;
}

void TVrTCPServer::Loaded() {
  TVrComponent::Loaded();
  // A server saved active starts listening now that its form has been read.
  if (FActive.load()) {
    FActive.store(false);
    SetActive(true);
  }
}

void TVrTCPServer::Notification(TComponent* AComponent, TOperation AOperation) {
  TVrComponent::Notification(AComponent, AOperation);
  if (AOperation != TOperation::opRemove) return;
  if (AComponent == FThreadMgr.load()) FThreadMgr.store(nullptr);
  if (AComponent == FIntercept.load()) FIntercept.store(nullptr);
  // A manager of the server's own that is being freed by someone else (or by its owner
  // tree) is let go of, not freed a second time.
  if (FOwnedThreadMgr.get() == AComponent) (void)FOwnedThreadMgr.release();
  for (auto it = FRetiredThreadMgrs.begin(); it != FRetiredThreadMgrs.end();) {
    if (it->get() == AComponent) {
      (void)it->release();
      it = FRetiredThreadMgrs.erase(it);
    } else {
      ++it;
    }
  }
}

} // namespace vorn
