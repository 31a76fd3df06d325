#include "vornlib/tls/VrSSLContext.h"

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <cstring>

#include "vornlib/rtl/VrFormat.h"
#include "vornlib/rtl/VrThreads.h"
#include "vornlib/tls/VrSSLSocket.h"
#include "vornlib/tls/VrTLSResourceStrings.h"

namespace vorn {

namespace {

int PasswordCallback(char* ABuffer, int ASize, int /*ARWFlag*/, void* AUserData) {
  auto* context = static_cast<TVrSSLContext*>(AUserData);
  std::string password;
  try {
    if (context != nullptr && context->Parent() != nullptr) context->Parent()->DoGetPassword(password);
  } catch (...) {
    return 0; // a failing handler gives no pass phrase; the key then does not load
  }
  const int n = static_cast<int>(std::min<size_t>(password.size(), static_cast<size_t>(std::max(ASize, 0))));
  std::memcpy(ABuffer, password.data(), static_cast<size_t>(n));
  OPENSSL_cleanse(password.data(), password.size());
  return n;
}

void InfoCallback(const SSL* ASSL, int /*AWhere*/, int /*ARet*/) {
  auto* socket = static_cast<TVrSSLSocket*>(SSL_get_app_data(ASSL));
  if (socket == nullptr || socket->Parent() == nullptr) return;
  try {
    socket->Parent()->DoStatusInfo(
        Format(LoadResString(RSOSSLStatusString), {std::string(SSL_state_string_long(ASSL))}));
  } catch (...) {
    // A status handler's failure must not unwind through OpenSSL.
  }
}

int VerifyCallback(int APreverify, X509_STORE_CTX* AStore) {
  auto* ssl = static_cast<SSL*>(X509_STORE_CTX_get_ex_data(AStore, SSL_get_ex_data_X509_STORE_CTX_idx()));
  auto* socket = ssl != nullptr ? static_cast<TVrSSLSocket*>(SSL_get_app_data(ssl)) : nullptr;
  if (socket == nullptr || socket->Parent() == nullptr) return APreverify > 0 ? 1 : 0;
  TVrX509 certificate(X509_STORE_CTX_get_current_cert(AStore));
  bool accepted = false;
  try {
    accepted = socket->Parent()->DoVerifyPeer(certificate);
  } catch (...) {
    accepted = false;
  }
  return APreverify > 0 && accepted ? 1 : 0;
}

} // namespace

std::string LastOpenSSLReason() {
  const unsigned long code = ERR_peek_last_error();
  if (code == 0) return {};
  char text[256];
  ERR_error_string_n(code, text, sizeof text);
  return text;
}

std::string OpenSSLFailureText(const TVrResourceString& AEntry) {
  std::string text = LoadResString(AEntry);
  const std::string reason = LastOpenSSLReason();
  if (!reason.empty()) text += " " + reason;
  return text;
}

bool LoadOpenSSL() {
  // Linked in: initialisation (error strings, algorithms) is all there is, and it is safe to
  // ask for from several threads.
  static const bool loaded = [] {
    const bool ok = OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr) == 1;
    // OpenSSL frees its locks and tables in an exit handler it has just registered; the
    // server threads that free themselves must be gone before, with the sessions they free.
    if (ok) FreeEndedThreadsBeforeEarlierExitHandlers();
    return ok;
  }();
  return loaded;
}

void UnloadOpenSSL() {}

// --- options ---

void TVrSSLOptions::Assign(const TPersistent* ASource) {
  if (const auto* other = dynamic_cast<const TVrSSLOptions*>(ASource)) {
    FRootCertFile = other->FRootCertFile;
    FCertFile = other->FCertFile;
    FKeyFile = other->FKeyFile;
    FMethod = other->FMethod;
    FMode = other->FMode;
    FVerifyDepth = other->FVerifyDepth;
    FVerifyMode = other->FVerifyMode;
    FMaxVersion = other->FMaxVersion;
    return;
  }
  TPersistent::Assign(ASource);
}

// --- context ---

TVrSSLContext::TVrSSLContext(TVrSSLContextParent* AParent) : FParent(AParent) {
  if (!LoadOpenSSL()) throw EVrOSSLCouldNotLoadSSLLibrary(RSOSSLCouldNotLoadSSLLibrary);
}

TVrSSLContext::~TVrSSLContext() { Release(); }

void TVrSSLContext::Release() {
  if (FHandle != nullptr) SSL_CTX_free(FHandle);
  FHandle = nullptr;
}

void TVrSSLContext::SetMode(TVrSSLMode AMode) {
  if (AMode == FMode && FHandle != nullptr) return;
  FMode = AMode;
  Release();
  if (AMode == TVrSSLMode::sslmUnassigned) return;

  const SSL_METHOD* method = nullptr;
  switch (FMethod) {
  case TVrSSLVersion::sslvSSLv23:
  case TVrSSLVersion::sslvTLSv1:
    // The version-flexible method; what is older than TLS 1.2 is refused below.
    method = AMode == TVrSSLMode::sslmClient   ? TLS_client_method()
             : AMode == TVrSSLMode::sslmServer ? TLS_server_method()
                                               : TLS_method();
    break;
  default:
    throw EVrOSSLGetMethodError(RSOSSLGetMethodError);
  }
  ERR_clear_error();
  FHandle = SSL_CTX_new(method);
  if (FHandle == nullptr) throw EVrOSSLCreatingContextError(OpenSSLFailureText(RSOSSLCreatingContextError));
  try {
    SSL_CTX_set_min_proto_version(FHandle, TLS1_2_VERSION);
    if (MaxVersion == TVrTLSMaxVersion::tlsmaxTLS12) SSL_CTX_set_max_proto_version(FHandle, TLS1_2_VERSION);
    // The key exchange groups in the order browsers offer them: a system default that puts
    // P-384 first makes every handshake several times dearer than X25519.
    if (SSL_CTX_set1_groups_list(FHandle, "X25519:P-256:P-384") != 1)
      throw EVrOSSLSettingCipherError(OpenSSLFailureText(RSOSSLSettingCipherError));
    SSL_CTX_set_mode(FHandle, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    // A flight of several records arrives in one read instead of two reads for each record.
    SSL_CTX_set_read_ahead(FHandle, 1);
    // The pass phrase comes from the intercept's handler only; OpenSSL never asks a terminal.
    SSL_CTX_set_default_passwd_cb(FHandle, &PasswordCallback);
    SSL_CTX_set_default_passwd_cb_userdata(FHandle, this);
    if (!RootCertFile.empty()) {
      if (SSL_CTX_load_verify_locations(FHandle, RootCertFile.c_str(), nullptr) <= 0)
        throw EVrOSSLLoadingRootCertError(OpenSSLFailureText(RSOSSLLoadingRootCertError));
    } else if (UseDefaultRoots) {
      SSL_CTX_set_default_verify_paths(FHandle);
    }
    if (!CertFile.empty() && SSL_CTX_use_certificate_chain_file(FHandle, CertFile.c_str()) <= 0)
      throw EVrOSSLLoadingCertError(OpenSSLFailureText(RSOSSLLoadingCertError));
    if (!KeyFile.empty() && (SSL_CTX_use_PrivateKey_file(FHandle, KeyFile.c_str(), SSL_FILETYPE_PEM) <= 0 ||
                             SSL_CTX_check_private_key(FHandle) <= 0))
      throw EVrOSSLLoadingKeyError(RSOSSLLoadingKeyError);
    if (StatusInfoOn) SSL_CTX_set_info_callback(FHandle, &InfoCallback);
    // Without a session id context a server that checks client certificates ends every
    // resumption attempt (TLS 1.2) with a fatal error; sessions never leave this context.
    static constexpr unsigned char kSessionContext[] = "vorn";
    if (AMode != TVrSSLMode::sslmClient)
      SSL_CTX_set_session_id_context(FHandle, kSessionContext, sizeof kSessionContext - 1);
    // OpenSSL's default cipher list stands: it leaves out anonymous and broken suites.
    if (VerifyOn) SetVerifyMode(FVerifyMode);
  } catch (...) {
    // A context that failed to build is gone before the next try.
    Release();
    ERR_clear_error();
    throw;
  }
}

void TVrSSLContext::SetVerifyMode(TVrSSLVerifyModeSet AValue) {
  FVerifyMode = AValue;
  if (FHandle != nullptr) SSL_CTX_set_verify(FHandle, AValue & 7, &VerifyCallback);
}

} // namespace vorn
