#include "vornlib/tls/VrSSLOpenSSL.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>

#include "vornlib/core/VrResourceStrings.h"
#include "vornlib/core/VrSocketHandle.h"
#include "vornlib/core/VrStackLinux.h"
#include "vornlib/rtl/VrFormat.h"
#include "vornlib/tls/VrTLSResourceStrings.h"

namespace vorn {

namespace {

using TClock = std::chrono::steady_clock;

// The table's text, followed by OpenSSL's reason when there is one.
std::string WithReason(const TVrResourceString& AEntry, const std::string& AReason) {
  std::string text = LoadResString(AEntry);
  if (!AReason.empty()) text += " " + AReason;
  return text;
}

// Milliseconds left until ADeadline (at least 0), or -1 (no limit) when there is none.
int MillisecondsLeft(bool ALimited, TClock::time_point ADeadline) {
  if (!ALimited) return -1;
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(ADeadline - TClock::now()).count();
  return static_cast<int>(std::clamp<int64_t>(left, 0, INT_MAX));
}

// Waits until AFd is ready for AEvents or ATimeoutMs passed (-1: no limit); false on the time-out.
bool WaitFor(int AFd, short AEvents, int ATimeoutMs) {
  pollfd p{AFd, AEvents, 0};
  for (;;) {
    const int n = ::poll(&p, 1, ATimeoutMs);
    if (n > 0) return true;
    if (n == 0) return false;
    if (errno != EINTR) return true; // the call that follows reports the failure
  }
}

} // namespace

// --- connection intercept ---

TVrConnectionInterceptOpenSSL::TVrConnectionInterceptOpenSSL(TComponent* AOwner)
    : TVrSSLConnectionIntercept(AOwner), FSSLOptions(std::make_unique<TVrSSLOptions>()) {
  FSSLOptions->SetMethod(TVrSSLVersion::sslvSSLv23);
}

TVrConnectionInterceptOpenSSL::~TVrConnectionInterceptOpenSSL() {
  FreeSession();
  if (FResumeSession != nullptr) SSL_SESSION_free(FResumeSession);
}

bool TVrConnectionInterceptOpenSSL::OnDrivingThread() const {
  return FDriver.load(std::memory_order_acquire) == std::this_thread::get_id();
}

void TVrConnectionInterceptOpenSSL::FreeSession() {
  if (FPeerOf == nullptr && FSSLSocket != nullptr && FSSLSocket->FHandshakeDone && !FSSLSocket->FFailed) {
    // TLS 1.3 gives its tickets after the handshake: the session is taken at the end.
    SSL_SESSION* session = SSL_get1_session(FSSLSocket->Handle());
    if (session != nullptr && SSL_SESSION_is_resumable(session) == 1) {
      if (FResumeSession != nullptr) SSL_SESSION_free(FResumeSession);
      FResumeSession = session;
      FResumeKey = FSessionKey;
    } else if (session != nullptr) {
      SSL_SESSION_free(session);
    }
  }
  FSSLSocket.reset();
}

std::string TVrConnectionInterceptOpenSSL::ClientContextKey() {
  const TVrSSLOptions& options = SSLOptions();
  std::string key;
  for (const std::string* file : {&options.RootCertFile(), &options.CertFile(), &options.KeyFile()}) {
    key += *file;
    struct stat status {};
    if (!file->empty() && ::stat(file->c_str(), &status) == 0)
      for (const auto part : {static_cast<int64_t>(status.st_dev), static_cast<int64_t>(status.st_ino),
                              static_cast<int64_t>(status.st_size), static_cast<int64_t>(status.st_mtim.tv_sec),
                              static_cast<int64_t>(status.st_mtim.tv_nsec)})
        key += "|" + std::to_string(part);
    key += '\n';
  }
  for (const int part : {static_cast<int>(options.Method()), static_cast<int>(options.MaxVersion()),
                         static_cast<int>(FVerifyCertificate), static_cast<int>(static_cast<bool>(OnStatusInfo))})
    key += std::to_string(part) + " ";
  return key;
}

void TVrConnectionInterceptOpenSSL::AttachSocket(TVrSocketHandle* ASocketHandle) {
  TVrConnectionIntercept::AttachSocket(ASocketHandle);
  if (ASocketHandle == nullptr) return;
  FDriver.store(std::this_thread::get_id(), std::memory_order_release);
  // The handshake ends with a write of ours that the protocol's first request follows at
  // once: with Nagle's algorithm that request would wait for the server's delayed
  // acknowledgement (some 40 ms).
  const int32_t noDelay = 1;
  try {
    ASocketHandle->SetOption(Vr_IPPROTO_TCP, Vr_TCP_NODELAY, &noDelay, sizeof noDelay);
  } catch (const EVrException&) {
    // Only slower without it (a transport that is not TCP).
  }
  try {
    FreeSession();
    // Building a context reads its files and, for the system's roots, a whole store: it is
    // kept for the next connection while nothing it was built from changed.
    const std::string contextKey = ClientContextKey();
    if (FOwnContext == nullptr || contextKey != FOwnContextKey) {
      FContext = nullptr;
      FOwnContext.reset();
      FOwnContextKey.clear();
      const TVrSSLOptions& options = SSLOptions();
      auto built = std::make_unique<TVrSSLContext>(this);
      built->RootCertFile = options.RootCertFile();
      built->CertFile = options.CertFile();
      built->KeyFile = options.KeyFile();
      built->MaxVersion = options.MaxVersion();
      built->StatusInfoOn = static_cast<bool>(OnStatusInfo);
      built->SetMethod(options.Method());
      // The server is checked unless that was switched off explicitly.
      built->UseDefaultRoots = FVerifyCertificate;
      built->VerifyOn = true;
      built->SetVerifyMode(FVerifyCertificate ? sslvrfPeer : 0);
      built->SetMode(TVrSSLMode::sslmClient);
      FOwnContext = std::move(built);
      FOwnContextKey = contextKey;
    }
    FContext = FOwnContext.get();
    TVrSSLContext& context = *FOwnContext;

    FSSLSocket = std::make_unique<TVrSSLSocket>(this);
    TVrSocketHandle::TUse use = ASocketHandle->Use();
    FSSLSocket->Prepare(use.Handle(), context, false);
    // Unset, the name is the one connected to (checked and sent as SNI), as other clients
    // do; the address only when the caller connected by address.
    std::string host = FHostName;
    if (host.empty()) host = PeerHostName();
    if (host.empty()) host = ASocketHandle->PeerIP();
    SSL* ssl = FSSLSocket->Handle();
    // An address, of either family, is checked against the certificate's addresses and
    // never sent as SNI; an IPv6 one without the brackets it may have come with.
    const bool isAddress = TVrStack::AddressFamily(host) != 0;
    if (isAddress) host = TVrStack::Unbracketed(host);
    if (!isAddress && !host.empty()) SSL_set_tlsext_host_name(ssl, host.c_str());
    if (FVerifyCertificate && !host.empty()) {
      if (isAddress) X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), host.c_str());
      else SSL_set1_host(ssl, host.c_str());
    }
    // A session is resumed only with the server, name and context that made it: a resumption
    // skips the certificate's check, which that session passed.
    FSessionKey = contextKey + "\n" + host + "\n" + ASocketHandle->PeerIP() + ":" +
                  std::to_string(ASocketHandle->PeerPort());
    if (FResumeSession != nullptr && FResumeKey == FSessionKey) SSL_set_session(ssl, FResumeSession);
    // The client speaks first: the handshake is made now, within its time.
    EnsureHandshake();
  } catch (...) {
    // The connection is not usable without its session: it is closed, so that the next
    // connect starts afresh (and without a session to resume).
    FreeSession();
    if (FResumeSession != nullptr) SSL_SESSION_free(FResumeSession);
    FResumeSession = nullptr;
    ASocketHandle->CloseSocketHandle(true);
    TVrConnectionIntercept::DetachSocket();
    throw;
  }
}

void TVrConnectionInterceptOpenSSL::DetachSocket() {
  if (OnDrivingThread()) FreeSession();
  TVrConnectionIntercept::DetachSocket();
}

bool TVrConnectionInterceptOpenSSL::EnsureHandshake() {
  TVrSSLSocket* session = FSSLSocket.get();
  if (session == nullptr) throw EVrOSSLDataBindingError(RSOSSLDataBindingError);
  if (session->FHandshakeDone) return true;
  FDriver.store(std::this_thread::get_id(), std::memory_order_release);
  TVrSocketHandle* handle = AttachedSocket();
  TVrSocketHandle::TUse use;
  if (handle != nullptr) use = handle->Use();
  const int fd = use.Handle();
  const TVrResourceString& failure = session->FServer ? RSOSSLAcceptError : RSOSSLConnectError;
  auto fail = [&](const std::string& AReason) {
    session->FFailed = true;
    const std::string text = WithReason(failure, AReason);
    try {
      if (session->Parent() != nullptr) session->Parent()->DoStatusInfo(text);
    } catch (...) {
    }
    ERR_clear_error();
    if (session->FServer) throw EVrOSSLAcceptError(text);
    throw EVrOSSLConnectError(text);
  };
  if (fd == Vr_INVALID_SOCKET) fail(LoadResString(RSConnectionClosedGracefully));

  // Non-blocking from now on: every wait of the session is a poll with its own deadline.
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0 && (flags & O_NONBLOCK) == 0) ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  const bool limited = FHandshakeTimeOut > 0;
  const TClock::time_point deadline = TClock::now() + std::chrono::milliseconds(std::max(FHandshakeTimeOut, 0));
  for (;;) {
    ERR_clear_error();
    const int result = SSL_do_handshake(session->Handle());
    if (result == 1) break;
    const int error = SSL_get_error(session->Handle(), result);
    if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) {
      if (!WaitFor(fd, error == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT, MillisecondsLeft(limited, deadline)))
        fail(LoadResString(RSStackETIMEDOUT));
      continue;
    }
    std::string reason = LastOpenSSLReason();
    if (reason.empty() && error == SSL_ERROR_SYSCALL) reason = LoadResString(RSConnectionClosedGracefully);
    fail(reason);
  }
  session->FHandshakeDone = true;
  return true;
}

int TVrConnectionInterceptOpenSSL::InterceptReceive(void* ABuffer, int ACount) {
  TVrSocketHandle* handle = AttachedSocket();
  if (handle == nullptr || FSSLSocket == nullptr) return 0; // closed from elsewhere
  EnsureHandshake();
  TVrSocketHandle::TUse use = handle->Use();
  const int fd = use.Handle();
  if (fd == Vr_INVALID_SOCKET) return 0;
  SSL* ssl = FSSLSocket->Handle();
  const bool limited = FTransferTimeOut > 0;
  const TClock::time_point deadline = TClock::now() + std::chrono::milliseconds(std::max(FTransferTimeOut, 0));
  for (;;) {
    ERR_clear_error();
    const int n = SSL_read(ssl, ABuffer, ACount);
    if (n > 0) return n;
    const int error = SSL_get_error(ssl, n);
    switch (error) {
    case SSL_ERROR_WANT_READ:
    case SSL_ERROR_WANT_WRITE:
      // A record begun has the rest of the transfer time to arrive.
      if (!WaitFor(fd, error == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT, MillisecondsLeft(limited, deadline))) {
        TVrStackLinux::SetLastSocketError(Vr_WSAETIMEDOUT);
        return -1;
      }
      continue;
    case SSL_ERROR_ZERO_RETURN:
      return 0; // the peer's close_notify
    case SSL_ERROR_SYSCALL:
      if (errno != 0 && errno != EPIPE) {
        FSSLSocket->FFailed = true;
        TVrStackLinux::SetLastSocketError(TVrStackLinux::ErrnoToSocketError(errno, fd));
        return -1;
      }
      FSSLSocket->FFailed = true;
      return 0;
    default:
      // A protocol failure, or the peer's end without close_notify: the stream ends here.
      FSSLSocket->FFailed = true;
      ERR_clear_error();
      return 0;
    }
  }
}

int TVrConnectionInterceptOpenSSL::InterceptSend(const void* ABuffer, int ACount) {
  TVrSocketHandle* handle = AttachedSocket();
  if (handle == nullptr || FSSLSocket == nullptr) {
    TVrStackLinux::SetLastSocketError(Vr_WSAESHUTDOWN);
    return -1;
  }
  EnsureHandshake();
  TVrSocketHandle::TUse use = handle->Use();
  const int fd = use.Handle();
  if (fd == Vr_INVALID_SOCKET) {
    TVrStackLinux::SetLastSocketError(Vr_WSAESHUTDOWN);
    return -1;
  }
  SSL* ssl = FSSLSocket->Handle();
  const bool limited = FTransferTimeOut > 0;
  const TClock::time_point deadline = TClock::now() + std::chrono::milliseconds(std::max(FTransferTimeOut, 0));
  for (;;) {
    ERR_clear_error();
    const int n = SSL_write(ssl, ABuffer, ACount);
    if (n > 0) return n;
    const int error = SSL_get_error(ssl, n);
    if (error == SSL_ERROR_WANT_WRITE || error == SSL_ERROR_WANT_READ) {
      // A peer that takes nothing for the whole transfer time is given up.
      if (!WaitFor(fd, error == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT, MillisecondsLeft(limited, deadline))) {
        TVrStackLinux::SetLastSocketError(Vr_WSAETIMEDOUT);
        return -1;
      }
      continue;
    }
    FSSLSocket->FFailed = true;
    const int code = error == SSL_ERROR_SYSCALL && errno != 0 ? TVrStackLinux::ErrnoToSocketError(errno, fd)
                                                              : Vr_WSAECONNRESET;
    ERR_clear_error();
    TVrStackLinux::SetLastSocketError(code);
    return -1;
  }
}

bool TVrConnectionInterceptOpenSSL::HasBufferedInput() {
  // Before its handshake the session has its own wait, with its own deadline.
  if (FSSLSocket == nullptr) return false;
  if (!FSSLSocket->FHandshakeDone) return true;
  // With read-ahead, records read but not yet opened wait in the session too.
  return SSL_has_pending(FSSLSocket->Handle()) == 1;
}

void TVrConnectionInterceptOpenSSL::CloseTransport(TVrSocketHandle& ASocket) {
  if (OnDrivingThread() && FSSLSocket != nullptr) {
    try {
      TVrSocketHandle::TUse use = ASocket.Use();
      if (use.Handle() != Vr_INVALID_SOCKET) FSSLSocket->Close();
    } catch (...) {
      // The close goes on without its notice.
    }
  }
  // From another thread the socket is only shut down here (its descriptor stays while the
  // driving thread is inside a call), which wakes that thread; the session stays its own.
  TVrConnectionIntercept::CloseTransport(ASocket);
}

void TVrConnectionInterceptOpenSSL::DoStatusInfo(const std::string& AMsg) {
  if (OnStatusInfo) OnStatusInfo(AMsg);
}

void TVrConnectionInterceptOpenSSL::DoGetPassword(std::string& APassword) {
  if (OnGetPassword) OnGetPassword(APassword);
}

bool TVrConnectionInterceptOpenSSL::DoVerifyPeer(TVrX509& ACertificate) {
  return OnVerifyPeer ? OnVerifyPeer(ACertificate) : true;
}

// --- server intercept ---

TVrServerInterceptOpenSSL::TVrServerInterceptOpenSSL(TComponent* AOwner)
    : TVrSSLServerIntercept(AOwner), FSSLOptions(std::make_unique<TVrSSLOptions>()) {}

TVrServerInterceptOpenSSL::~TVrServerInterceptOpenSSL() = default;

void TVrServerInterceptOpenSSL::InitIntercept() {
  std::lock_guard<std::mutex> lock(FInitLock);
  FInitialized.store(false);
  FContext.reset();
  auto context = std::make_unique<TVrSSLContext>(this);
  context->RootCertFile = FSSLOptions->RootCertFile();
  context->CertFile = FSSLOptions->CertFile();
  context->KeyFile = FSSLOptions->KeyFile();
  context->VerifyDepth = FSSLOptions->VerifyDepth();
  context->MaxVersion = FSSLOptions->MaxVersion();
  context->StatusInfoOn = static_cast<bool>(OnStatusInfo);
  context->SetVerifyMode(FSSLOptions->VerifyMode());
  context->VerifyOn = static_cast<bool>(OnVerifyPeer);
  context->SetMethod(FSSLOptions->Method());
  context->SetMode(TVrSSLMode::sslmServer);
  FContext = std::move(context);
  FInitialized.store(true);
}

TVrConnectionIntercept* TVrServerInterceptOpenSSL::AcceptIntercept(TVrSocketHandle* ASocketHandle) {
  if (!FInitialized.load()) InitIntercept();
  // Made without an owner: the accepting connection owns it. Put in this intercept's own
  // tree, it would be linked in on the listener's thread while the window's thread may be
  // walking or freeing that tree.
  auto peer = std::make_unique<TVrConnectionInterceptOpenSSL>(nullptr);
  peer->FPeerOf = this;
  peer->FPeerOfOptions = FSSLOptions.get();
  peer->FContext = FContext.get();
  peer->FHandshakeTimeOut = FHandshakeTimeOut;
  peer->FTransferTimeOut = FTransferTimeOut;
  peer->TVrConnectionIntercept::AttachSocket(ASocketHandle);
  peer->FSSLSocket = std::make_unique<TVrSSLSocket>(this);
  TVrSocketHandle::TUse use = ASocketHandle->Use();
  // Only the session is made here, on the listener; its handshake runs on the peer's thread.
  peer->FSSLSocket->Prepare(use.Handle(), *FContext, true);
  return peer.release();
}

void TVrServerInterceptOpenSSL::DoStatusInfo(const std::string& AMsg) {
  if (OnStatusInfo) OnStatusInfo(AMsg);
}

void TVrServerInterceptOpenSSL::DoGetPassword(std::string& APassword) {
  if (OnGetPassword) OnGetPassword(APassword);
}

bool TVrServerInterceptOpenSSL::DoVerifyPeer(TVrX509& ACertificate) {
  return OnVerifyPeer ? OnVerifyPeer(ACertificate) : true;
}

} // namespace vorn
