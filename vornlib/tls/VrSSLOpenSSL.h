#pragma once
// TLS over OpenSSL for connections: a server intercept that gives every accepted connection
// its own TLS session from one shared context, and a connection intercept that is either
// such a peer or, on its own, the client side of a connection.
//
// The handshake runs on the thread that owns the connection, at its first receive or send,
// within HandshakeTimeOut: a server's listener only creates the TLS object, so a client that
// never speaks delays no one but itself. The TLS object is freed by that owning thread; a
// close from another thread only shuts the socket down.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "vornlib/core/VrException.h"
#include "vornlib/rtl/VrClasses.h"
#include "vornlib/tls/VrSSLContext.h"
#include "vornlib/tls/VrSSLIntercept.h"
#include "vornlib/tls/VrSSLSocket.h"

// OpenSSL's own type, named without its headers.
struct ssl_session_st;

namespace vorn {

class TVrServerInterceptOpenSSL;

/// The TLS intercept of one connection: a peer made by a server intercept (sharing its
/// context and options), or the client side of a connection on its own.
///
/// Threads: the connection's thread drives it; the handshake happens on that thread at the
/// first receive or send. A close from another thread only shuts the socket down; the TLS
/// session is freed by the driving thread (at its close, or with the intercept).
class TVrConnectionInterceptOpenSSL : public TVrSSLConnectionIntercept, public TVrSSLContextParent {
public:
  explicit TVrConnectionInterceptOpenSSL(TComponent* AOwner);
  ~TVrConnectionInterceptOpenSSL() override;

  /// The options; a peer's are its server intercept's.
  TVrSSLOptions& SSLOptions() { return FPeerOf != nullptr ? *FPeerOfOptions : *FSSLOptions; }
  TVrSSLContext* Context() const { return FContext; }
  TVrSSLSocket* SSLSocket() const { return FSSLSocket.get(); }
  bool IsPeer() const { return FPeerOf != nullptr; }
  /// How long the handshake may take, in ms (default 15000); 0 or less waits without limit.
  int32_t HandshakeTimeOut() const { return FHandshakeTimeOut; }
  void SetHandshakeTimeOut(int32_t AValue) { FHandshakeTimeOut = AValue; }
  /// How long a record begun may take to arrive, and a send may make no progress, in ms
  /// (default 60000); 0 or less waits without limit.
  int32_t TransferTimeOut() const { return FTransferTimeOut; }
  void SetTransferTimeOut(int32_t AValue) { FTransferTimeOut = AValue; }
  /// Client side: the name the server's certificate must carry and that is sent as SNI;
  /// empty uses the host name the client connected to (PeerHostName), or its address when it
  /// connected by address.
  const std::string& HostName() const { return FHostName; }
  void SetHostName(const std::string& AValue) { FHostName = AValue; }
  /// Client side: whether the server's certificate and name are checked (default true).
  /// Turning it off accepts any server: only for tests and hosts known otherwise.
  bool VerifyCertificate() const { return FVerifyCertificate; }
  void SetVerifyCertificate(bool AValue) { FVerifyCertificate = AValue; }

  /// Client side: builds the context (or keeps the one built before while the options and
  /// their files are unchanged) and prepares the session on the socket, resuming the last
  /// session with the same server and name; the handshake is made now. Raises the context's
  /// load errors.
  void AttachSocket(TVrSocketHandle* ASocketHandle) override;
  /// Frees the session when called by the driving thread; from another thread it is left to
  /// that thread.
  void DetachSocket() override;
  int InterceptReceive(void* ABuffer, int ACount) override;
  int InterceptSend(const void* ABuffer, int ACount) override;
  /// Decrypted bytes wait in the session.
  bool HasBufferedInput() override;
  /// By the driving thread: close_notify, then the socket's close. By another: the socket is
  /// shut down (waking the driving thread), the session left to its thread.
  void CloseTransport(TVrSocketHandle& ASocket) override;

  void DoStatusInfo(const std::string& AMsg) override;
  void DoGetPassword(std::string& APassword) override;
  bool DoVerifyPeer(TVrX509& ACertificate) override;

  TCallbackEvent OnStatusInfo;
  TPasswordEvent OnGetPassword;
  TVerifyPeerEvent OnVerifyPeer;

private:
  friend class TVrServerInterceptOpenSSL;
  // Runs the handshake (once) on this thread; false with LastSocketError set when it failed.
  bool EnsureHandshake();
  bool OnDrivingThread() const;
  void FreeSession();
  // What the client context is built from: the options, the files' identities and dates.
  std::string ClientContextKey();

  std::unique_ptr<TVrSSLOptions> FSSLOptions;
  TVrSSLOptions* FPeerOfOptions = nullptr;
  TVrServerInterceptOpenSSL* FPeerOf = nullptr;
  TVrSSLContext* FContext = nullptr;
  std::unique_ptr<TVrSSLContext> FOwnContext;
  std::string FOwnContextKey;
  // Client side: the last session, kept to be resumed with the same server, name and context.
  ssl_session_st* FResumeSession = nullptr;
  std::string FResumeKey;
  std::string FSessionKey;
  std::unique_ptr<TVrSSLSocket> FSSLSocket;
  std::mutex FSessionLock; // guards FSSLSocket's lifetime against a close from another thread
  std::atomic<std::thread::id> FDriver{};
  int32_t FHandshakeTimeOut = 15000;
  int32_t FTransferTimeOut = 60000;
  std::string FHostName;
  bool FVerifyCertificate = true;
};

/// The TLS intercept of a server: one context for all its connections, built at
/// InitIntercept (or the first accepted connection), and a peer connection intercept for
/// each accepted socket.
class TVrServerInterceptOpenSSL : public TVrSSLServerIntercept, public TVrSSLContextParent {
public:
  explicit TVrServerInterceptOpenSSL(TComponent* AOwner);
  ~TVrServerInterceptOpenSSL() override;

  TVrSSLOptions& SSLOptions() { return *FSSLOptions; }
  TVrSSLContext* Context() const { return FContext.get(); }
  bool Initialized() const { return FInitialized.load(); }
  /// Given to every peer made from now on.
  int32_t HandshakeTimeOut() const { return FHandshakeTimeOut; }
  void SetHandshakeTimeOut(int32_t AValue) { FHandshakeTimeOut = AValue; }
  int32_t TransferTimeOut() const { return FTransferTimeOut; }
  void SetTransferTimeOut(int32_t AValue) { FTransferTimeOut = AValue; }

  /// Builds the server context (a context built before is freed first). Raises the load
  /// errors, e.g. "Could not load key, check password." for a wrong pass phrase; call it at
  /// activation so that such a failure shows at once.
  void InitIntercept() override;
  /// A new peer for ASocketHandle, sharing the context (built first when needed); only the
  /// TLS object is made here, the handshake runs on the peer's thread.
  TVrConnectionIntercept* AcceptIntercept(TVrSocketHandle* ASocketHandle) override;

  void DoStatusInfo(const std::string& AMsg) override;
  void DoGetPassword(std::string& APassword) override;
  bool DoVerifyPeer(TVrX509& ACertificate) override;

  /// Handshake steps and failures of every peer, on the peers' threads.
  TCallbackEvent OnStatusInfo;
  TPasswordEvent OnGetPassword;
  TVerifyPeerEvent OnVerifyPeer;

private:
  std::unique_ptr<TVrSSLOptions> FSSLOptions;
  std::unique_ptr<TVrSSLContext> FContext;
  std::atomic<bool> FInitialized{false};
  std::mutex FInitLock;
  int32_t FHandshakeTimeOut = 15000;
  int32_t FTransferTimeOut = 60000;
};

} // namespace vorn
