#pragma once
// One TLS session over one socket (TVrSSLSocket, an OpenSSL SSL) and the certificate view
// that a verify handler is given (TVrX509).

#include <string>

#include "vornlib/rtl/VrClasses.h"
#include "vornlib/tls/VrSSLContext.h"

// OpenSSL's own types, named without its headers.
struct ssl_st;
struct x509_st;

namespace vorn {

class TVrConnectionInterceptOpenSSL;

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
  /// The protocol version agreed on, as OpenSSL names it ("TLSv1.3"); "" before a handshake.
  std::string ProtocolVersion() const;
  /// The key exchange group of the handshake ("x25519", "secp384r1"), "" when it had none (a
  /// TLS 1.2 resumption) or before a handshake.
  std::string KeyExchangeGroup() const;
  /// Whether the handshake resumed an earlier session.
  bool Resumed() const;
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

} // namespace vorn
