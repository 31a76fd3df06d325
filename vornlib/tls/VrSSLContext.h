#pragma once
// The OpenSSL side of TLS that every connection of an intercept shares: the settings
// (TVrSSLOptions), the context built from them (TVrSSLContext, one SSL_CTX) and what a context
// asks of its intercept (TVrSSLContextParent), with the TLS layer's exceptions.

#include <cstdint>
#include <functional>
#include <string>

#include "vornlib/core/VrException.h"
#include "vornlib/core/VrResourceStrings.h"
#include "vornlib/rtl/VrClasses.h"

// OpenSSL's own types, named without its headers.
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
/// The newest protocol version a context offers: the newest OpenSSL has (TLS 1.3), or TLS 1.2
/// for a peer or a comparison that must not go beyond it.
enum class TVrTLSMaxVersion : uint8_t { tlsmaxNewest, tlsmaxTLS12 };
/// The verify flags, one bit each, as OpenSSL numbers them (peer 1, fail without a peer
/// certificate 2, client once 4).
using TVrSSLVerifyModeSet = uint8_t;
inline constexpr TVrSSLVerifyModeSet sslvrfPeer = 1;
inline constexpr TVrSSLVerifyModeSet sslvrfFailIfNoPeerCert = 2;
inline constexpr TVrSSLVerifyModeSet sslvrfClientOnce = 4;

/// OpenSSL's reason for the last failure on this thread, or "".
std::string LastOpenSSLReason();
/// The table's text of AEntry, followed by OpenSSL's reason for this thread's last failure
/// when it has one.
std::string OpenSSLFailureText(const TVrResourceString& AEntry);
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
  /// The newest version offered (default: the newest there is).
  TVrTLSMaxVersion MaxVersion() const { return FMaxVersion; }
  void SetMaxVersion(TVrTLSMaxVersion AValue) { FMaxVersion = AValue; }
  void Assign(const TPersistent* ASource) override;

private:
  std::string FRootCertFile;
  std::string FCertFile;
  std::string FKeyFile;
  TVrSSLVersion FMethod = TVrSSLVersion::sslvSSLv2;
  TVrSSLMode FMode = TVrSSLMode::sslmUnassigned;
  int32_t FVerifyDepth = 0;
  TVrSSLVerifyModeSet FVerifyMode = 0;
  TVrTLSMaxVersion FMaxVersion = TVrTLSMaxVersion::tlsmaxNewest;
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
  TVrTLSMaxVersion MaxVersion = TVrTLSMaxVersion::tlsmaxNewest;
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

} // namespace vorn
