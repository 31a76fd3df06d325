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
#include "vornlib/tls/VrSSLIntercept.h"

// OpenSSL's own types, named without its headers.
struct ssl_st;
struct ssl_ctx_st;
struct x509_st;

namespace vorn {

VR_DECLARE_EXCEPTION(EVrOpenSSLError, EVrException);
VR_DECLARE_EXCEPTION(EVrOpenSSLLoadError, EVrOpenSSLError);
VR_DECLARE_EXCEPTION(EVrOSSLCouldNotLoadSSLLibrary, EVrOpenSSLLoadError);
VR_DECLARE_EXCEPTION(EVrOSSLModeNotSet, EVrOpenSSLError);
VR_DECLARE_EXCEPTION(EVrOSSLGetMethodError, EVrOpenSSLError);
VR_DECLARE_EXCEPTION(EVrOSSLCreatingContextError, EVrOpenSSLError);
VR_DECLARE_EXCEPTION(EVrOSSLLoadingRootCertError, EVrOpenSSLLoadError);
VR_DECLARE_EXCEPTION(EVrOSSLLoadingCertError, EVrOpenSSLLoadError);
VR_DECLARE_EXCEPTION(EVrOSSLLoadingKeyError, EVrOpenSSLLoadError);
VR_DECLARE_EXCEPTION(EVrOSSLSettingCipherError, EVrOpenSSLError);
VR_DECLARE_EXCEPTION(EVrOSSLDataBindingError, EVrOpenSSLError);
VR_DECLARE_EXCEPTION(EVrOSSLAcceptError, EVrOpenSSLError);
VR_DECLARE_EXCEPTION(EVrOSSLConnectError, EVrOpenSSLError);

/// The protocol family. SSL 2 and SSL 3 are gone from OpenSSL and raise
/// EVrOSSLGetMethodError; sslvSSLv23 and sslvTLSv1 both mean the version-flexible method
/// with TLS 1.2 as the oldest version accepted.
enum class TVrSSLVersion : uint8_t { sslvSSLv2, sslvSSLv23, sslvSSLv3, sslvTLSv1 };
enum class TVrSSLMode : uint8_t { sslmUnassigned, sslmClient, sslmServer, sslmBoth };
/// The verify flags, one bit each, as OpenSSL numbers them (peer 1, fail without a peer
/// certificate 2, client once 4).
using TVrSSLVerifyModeSet = uint8_t;
inline constexpr TVrSSLVerifyModeSet sslvrfPeer = 1;
inline constexpr TVrSSLVerifyModeSet sslvrfFailIfNoPeerCert = 2;
inline constexpr TVrSSLVerifyModeSet sslvrfClientOnce = 4;

/// Makes OpenSSL ready (it is linked in: this only initialises it); true when it is.
bool LoadOpenSSL();
/// Nothing to release for a linked library; kept for callers that pair it with LoadOpenSSL.
void UnloadOpenSSL();

class TVrX509;

using TCallbackEvent = std::function<void(const std::string& Msg)>;
/// Fills Password with the pass phrase of the key file. Runs on the thread that builds the
/// context (the first to need it).
using TPasswordEvent = std::function<void(std::string& Password)>;
/// Whether to accept the peer's certificate (asked for each one of its chain that OpenSSL
/// checked; its own verdict must be positive too).
using TVerifyPeerEvent = std::function<bool(TVrX509& Certificate)>;

/// The settings of a context: files in PEM form, protocol and verification.
class TVrSSLOptions : public TPersistent {
public:
  const std::string& RootCertFile() const { return FRootCertFile; }
  void SetRootCertFile(const std::string& AValue) { FRootCertFile = AValue; }
  const std::string& CertFile() const { return FCertFile; }
  void SetCertFile(const std::string& AValue) { FCertFile = AValue; }
  const std::string& KeyFile() const { return FKeyFile; }
  void SetKeyFile(const std::string& AValue) { FKeyFile = AValue; }
  TVrSSLVersion Method() const { return FMethod; }
  void SetMethod(TVrSSLVersion AValue) { FMethod = AValue; }
  /// Kept; the intercepts fix the mode themselves.
  TVrSSLMode Mode() const { return FMode; }
  void SetMode(TVrSSLMode AValue) { FMode = AValue; }
  int32_t VerifyDepth() const { return FVerifyDepth; }
  void SetVerifyDepth(int32_t AValue) { FVerifyDepth = AValue; }
  TVrSSLVerifyModeSet VerifyMode() const { return FVerifyMode; }
  void SetVerifyMode(TVrSSLVerifyModeSet AValue) { FVerifyMode = AValue; }
  void Assign(const TPersistent* ASource) override;

private:
  std::string FRootCertFile;
  std::string FCertFile;
  std::string FKeyFile;
  TVrSSLVersion FMethod = TVrSSLVersion::sslvSSLv2;
  TVrSSLMode FMode = TVrSSLMode::sslmUnassigned;
  int32_t FVerifyDepth = 0;
  TVrSSLVerifyModeSet FVerifyMode = 0;
};

/// What a context asks of the intercept that made it.
class TVrSSLContextParent {
public:
  virtual ~TVrSSLContextParent() = default;
  virtual void DoStatusInfo(const std::string& AMsg) = 0;
  virtual void DoGetPassword(std::string& APassword) = 0;
  virtual bool DoVerifyPeer(TVrX509& ACertificate) = 0;
};

/// One OpenSSL context (SSL_CTX), shared by every connection of a server.
class TVrSSLContext : public TObject {
public:
  /// Initialises OpenSSL on first use; raises EVrOSSLCouldNotLoadSSLLibrary when it cannot.
  explicit TVrSSLContext(TVrSSLContextParent* AParent);
  ~TVrSSLContext() override;
  TVrSSLContext(const TVrSSLContext&) = delete;
  TVrSSLContext& operator=(const TVrSSLContext&) = delete;

  TVrSSLVersion Method() const { return FMethod; }
  void SetMethod(TVrSSLVersion AValue) { FMethod = AValue; }
  TVrSSLMode Mode() const { return FMode; }
  /// Builds the OpenSSL context for AMode from the settings (files, callbacks, verification);
  /// raises the load error of what could not be read, leaving no OpenSSL context behind.
  void SetMode(TVrSSLMode AMode);
  std::string RootCertFile;
  std::string CertFile;
  std::string KeyFile;
  int32_t VerifyDepth = 0;
  TVrSSLVerifyModeSet VerifyMode() const { return FVerifyMode; }
  /// Stores the set; with an OpenSSL context, verification uses it from now on.
  void SetVerifyMode(TVrSSLVerifyModeSet AValue);
  bool StatusInfoOn = false;
  bool VerifyOn = false;
  /// Client side: the system's trusted roots when RootCertFile is empty.
  bool UseDefaultRoots = false;
  ssl_ctx_st* Handle() const { return FHandle; }
  TVrSSLContextParent* Parent() const { return FParent; }

private:
  void Release();

  TVrSSLVersion FMethod = TVrSSLVersion::sslvSSLv23;
  TVrSSLMode FMode = TVrSSLMode::sslmUnassigned;
  TVrSSLVerifyModeSet FVerifyMode = 0;
  ssl_ctx_st* FHandle = nullptr;
  TVrSSLContextParent* FParent;
};

/// One TLS session (SSL) over one socket. Driven by one thread at a time.
class TVrSSLSocket : public TObject {
public:
  explicit TVrSSLSocket(TVrSSLContextParent* AParent);
  /// Frees the session without a close_notify (Close sends one when the end is orderly).
  ~TVrSSLSocket() override;
  TVrSSLSocket(const TVrSSLSocket&) = delete;
  TVrSSLSocket& operator=(const TVrSSLSocket&) = delete;

  /// Makes the session for ASocket, to accept (server) or to connect (client) at the first
  /// transfer. Raises EVrOSSLDataBindingError when it cannot.
  void Prepare(int ASocket, TVrSSLContext& AContext, bool AServer);
  /// Sends close_notify once (without waiting for the peer's), unless the session failed or
  /// never completed its handshake.
  void Close();

  ssl_st* Handle() const { return FHandle; }
  TVrSSLContextParent* Parent() const { return FParent; }
  bool HandshakeDone() const { return FHandshakeDone; }
  bool Failed() const { return FFailed; }

private:
  friend class TVrConnectionInterceptOpenSSL;
  TVrSSLContextParent* FParent;
  ssl_st* FHandle = nullptr;
  bool FServer = false;
  bool FHandshakeDone = false;
  bool FFailed = false;
  bool FClosed = false;
};

/// One certificate, for OnVerifyPeer; the handle is not owned.
class TVrX509 : public TObject {
public:
  explicit TVrX509(x509_st* AHandle) : FHandle(AHandle) {}
  x509_st* Handle() const { return FHandle; }
  /// The subject and issuer names in OpenSSL's one-line form.
  std::string SubjectName() const;
  std::string IssuerName() const;

private:
  x509_st* FHandle;
};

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

  /// Client side: builds the context and prepares the session on the socket; the handshake
  /// follows at the first transfer. Raises the context's load errors.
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

  std::unique_ptr<TVrSSLOptions> FSSLOptions;
  TVrSSLOptions* FPeerOfOptions = nullptr;
  TVrServerInterceptOpenSSL* FPeerOf = nullptr;
  TVrSSLContext* FContext = nullptr;
  std::unique_ptr<TVrSSLContext> FOwnContext;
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
