#include "vornlib/tls/VrSSLSocket.h"

#include <openssl/err.h>
#include <openssl/ssl.h>

#include "vornlib/core/VrStackLinux.h"
#include "vornlib/tls/VrTLSResourceStrings.h"

namespace vorn {

namespace {

std::string NameText(X509_NAME* AName) {
  if (AName == nullptr) return {};
  char text[512];
  X509_NAME_oneline(AName, text, sizeof text);
  return text;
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
  if (FHandle == nullptr || SSL_set_app_data(FHandle, this) < 1 || SSL_set_fd(FHandle, ASocket) < 1)
    throw EVrOSSLDataBindingError(OpenSSLFailureText(RSOSSLDataBindingError));
  if (AServer) SSL_set_accept_state(FHandle);
  else SSL_set_connect_state(FHandle);
}

void TVrSSLSocket::Close() {
  if (FHandle == nullptr || FClosed || FFailed || !FHandshakeDone) return;
  FClosed = true;
  TVrNoSigPipe quiet;
  ERR_clear_error();
  // One close_notify, without waiting for the peer's: a body cut short never looks complete.
  SSL_shutdown(FHandle);
  ERR_clear_error();
}

// --- certificate ---

std::string TVrX509::SubjectName() const { return FHandle != nullptr ? NameText(X509_get_subject_name(FHandle)) : ""; }
std::string TVrX509::IssuerName() const { return FHandle != nullptr ? NameText(X509_get_issuer_name(FHandle)) : ""; }

} // namespace vorn
