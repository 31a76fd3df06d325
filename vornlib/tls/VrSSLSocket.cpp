#include "vornlib/tls/VrSSLSocket.h"

#include <sys/socket.h>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>

#include <cerrno>

#include "vornlib/tls/VrTLSResourceStrings.h"

namespace vorn {

namespace {

std::string NameText(X509_NAME* AName) {
  if (AName == nullptr) return {};
  char text[512];
  X509_NAME_oneline(AName, text, sizeof text);
  return text;
}

// The session's transport: the socket itself, written with MSG_NOSIGNAL so that a peer gone
// during a write shows as EPIPE. OpenSSL's own socket BIO writes with write(), which would
// need SIGPIPE held back around every call of the session (four system calls each time).
struct TSocketBIOState {
  int Fd;
  bool Eof;
};

TSocketBIOState* StateOf(BIO* ABio) { return static_cast<TSocketBIOState*>(BIO_get_data(ABio)); }

bool ShouldRetry(int AError) { return AError == EAGAIN || AError == EWOULDBLOCK || AError == EINTR; }

int SocketWrite(BIO* ABio, const char* AData, int ACount) {
  BIO_clear_retry_flags(ABio);
  if (ACount <= 0) return 0;
  errno = 0;
  const ssize_t n = ::send(StateOf(ABio)->Fd, AData, static_cast<size_t>(ACount), MSG_NOSIGNAL);
  if (n < 0 && ShouldRetry(errno)) BIO_set_retry_write(ABio);
  return static_cast<int>(n);
}

int SocketRead(BIO* ABio, char* AData, int ACount) {
  BIO_clear_retry_flags(ABio);
  if (AData == nullptr || ACount <= 0) return 0;
  errno = 0;
  const ssize_t n = ::recv(StateOf(ABio)->Fd, AData, static_cast<size_t>(ACount), 0);
  if (n < 0 && ShouldRetry(errno)) BIO_set_retry_read(ABio);
  // Told to OpenSSL (BIO_CTRL_EOF), which then reports an end without close_notify.
  if (n == 0) StateOf(ABio)->Eof = true;
  return static_cast<int>(n);
}

long SocketCtrl(BIO* ABio, int ACommand, long /*ANumber*/, void* APointer) {
  TSocketBIOState* state = StateOf(ABio);
  switch (ACommand) {
  case BIO_C_GET_FD:
    if (state == nullptr) return -1;
    if (APointer != nullptr) *static_cast<int*>(APointer) = state->Fd;
    return state->Fd;
  case BIO_CTRL_EOF:
    return state != nullptr && state->Eof ? 1 : 0;
  case BIO_CTRL_FLUSH:
  case BIO_CTRL_DUP:
    return 1;
  case BIO_CTRL_GET_CLOSE:
    return BIO_NOCLOSE; // the socket belongs to its handle
  default:
    return 0;
  }
}

int SocketCreate(BIO* ABio) {
  BIO_set_data(ABio, nullptr);
  return 1;
}

int SocketDestroy(BIO* ABio) {
  delete StateOf(ABio);
  BIO_set_data(ABio, nullptr);
  BIO_set_init(ABio, 0);
  return 1;
}

BIO_METHOD* SocketMethod() {
  static BIO_METHOD* method = [] {
    BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK | BIO_TYPE_DESCRIPTOR, "vorn socket");
    if (m != nullptr) {
      BIO_meth_set_write(m, &SocketWrite);
      BIO_meth_set_read(m, &SocketRead);
      BIO_meth_set_ctrl(m, &SocketCtrl);
      BIO_meth_set_create(m, &SocketCreate);
      BIO_meth_set_destroy(m, &SocketDestroy);
    }
    return m;
  }();
  return method;
}

BIO* NewSocketBIO(int ASocket) {
  BIO_METHOD* method = SocketMethod();
  BIO* bio = method != nullptr ? BIO_new(method) : nullptr;
  if (bio == nullptr) return nullptr;
  BIO_set_data(bio, new TSocketBIOState{ASocket, false});
  BIO_set_init(bio, 1);
  return bio;
}

} // namespace

// --- session ---

TVrSSLSocket::TVrSSLSocket(TVrSSLContextParent* AParent) : FParent(AParent) {}

TVrSSLSocket::~TVrSSLSocket() {
  if (FHandle != nullptr) {
    // No close_notify here: Close sends it when the end is orderly.
    SSL_set_shutdown(FHandle, SSL_SENT_SHUTDOWN | SSL_RECEIVED_SHUTDOWN);
    SSL_free(FHandle);
    FHandle = nullptr;
  }
}

void TVrSSLSocket::Prepare(int ASocket, TVrSSLContext& AContext, bool AServer) {
  FServer = AServer;
  ERR_clear_error();
  if (AContext.Handle() == nullptr) throw EVrOSSLDataBindingError(RSOSSLDataBindingError);
  FHandle = SSL_new(AContext.Handle());
  if (FHandle == nullptr || SSL_set_app_data(FHandle, this) < 1)
    throw EVrOSSLDataBindingError(OpenSSLFailureText(RSOSSLDataBindingError));
  BIO* bio = NewSocketBIO(ASocket);
  if (bio == nullptr) throw EVrOSSLDataBindingError(OpenSSLFailureText(RSOSSLDataBindingError));
  SSL_set_bio(FHandle, bio, bio); // the session owns it from here
  if (AServer) SSL_set_accept_state(FHandle);
  else SSL_set_connect_state(FHandle);
}

void TVrSSLSocket::Close() {
  if (FHandle == nullptr || FClosed || FFailed || !FHandshakeDone) return;
  FClosed = true;
  ERR_clear_error();
  // One close_notify, without waiting for the peer's: a body cut short never looks complete.
  SSL_shutdown(FHandle);
  ERR_clear_error();
}

std::string TVrSSLSocket::ProtocolVersion() const {
  if (FHandle == nullptr || !FHandshakeDone) return {};
  return SSL_get_version(FHandle);
}

std::string TVrSSLSocket::KeyExchangeGroup() const {
  if (FHandle == nullptr || !FHandshakeDone) return {};
  const int group = SSL_get_negotiated_group(FHandle);
  const char* name = group != 0 ? SSL_group_to_name(FHandle, group) : nullptr;
  return name != nullptr ? name : "";
}

bool TVrSSLSocket::Resumed() const { return FHandle != nullptr && FHandshakeDone && SSL_session_reused(FHandle) == 1; }

// --- certificate ---

std::string TVrX509::SubjectName() const { return FHandle != nullptr ? NameText(X509_get_subject_name(FHandle)) : ""; }
std::string TVrX509::IssuerName() const { return FHandle != nullptr ? NameText(X509_get_issuer_name(FHandle)) : ""; }

} // namespace vorn
