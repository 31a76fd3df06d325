#pragma once
// SOCKS proxy settings, and the byte layouts of the SOCKS 4, 4A and 5 connect dialogues
// as plain code: the requests a client sends and the reply codes it checks. The TCP client
// (VrTCPClient) runs the dialogue on its socket.

#include <cstdint>
#include <string>
#include <string_view>

#include "vornlib/core/VrException.h"
#include "vornlib/core/VrStack.h"
#include "vornlib/rtl/VrClasses.h"

namespace vorn {

/// How a SOCKS 5 client proves who it is (SOCKS 4 and 4A send the user id only).
enum class TSocksAuthentication : uint8_t { saNoAuthentication, saUsernamePassword };
/// The proxy protocol, or none.
enum class TSocksVersion : uint8_t { svNoSocks, svSocks4, svSocks4A, svSocks5 };

// The fifteen failures of a SOCKS dialogue, all under EVrSocksError.
/// SOCKS 4 reply 91.
VR_DECLARE_EXCEPTION(EVrSocksRequestFailed, EVrSocksError);
/// SOCKS 4 reply 92.
VR_DECLARE_EXCEPTION(EVrSocksRequestServerFailed, EVrSocksError);
/// SOCKS 4 reply 93.
VR_DECLARE_EXCEPTION(EVrSocksRequestIdentFailed, EVrSocksError);
/// A reply code that no version defines.
VR_DECLARE_EXCEPTION(EVrSocksUnknownError, EVrSocksError);
/// A SOCKS 5 server that closed or failed while the client waited for its answer.
VR_DECLARE_EXCEPTION(EVrSocksServerRespondError, EVrSocksError);
/// A SOCKS 5 server that chose another authentication method than the one offered.
VR_DECLARE_EXCEPTION(EVrSocksAuthMethodError, EVrSocksError);
/// A SOCKS 5 server that refused the user name and password.
VR_DECLARE_EXCEPTION(EVrSocksAuthError, EVrSocksError);
/// SOCKS 5 replies 1 to 8.
VR_DECLARE_EXCEPTION(EVrSocksServerGeneralError, EVrSocksError);
VR_DECLARE_EXCEPTION(EVrSocksServerPermissionError, EVrSocksError);
VR_DECLARE_EXCEPTION(EVrSocksServerNetUnreachableError, EVrSocksError);
VR_DECLARE_EXCEPTION(EVrSocksServerHostUnreachableError, EVrSocksError);
VR_DECLARE_EXCEPTION(EVrSocksServerConnectionRefusedError, EVrSocksError);
VR_DECLARE_EXCEPTION(EVrSocksServerTTLExpiredError, EVrSocksError);
VR_DECLARE_EXCEPTION(EVrSocksServerCommandError, EVrSocksError);
VR_DECLARE_EXCEPTION(EVrSocksServerAddressError, EVrSocksError);

/// The proxy settings of a TCP client, which owns them. Plain values; not thread-safe.
class TSocksInfo : public TPersistent {
public:
  TSocksInfo() = default;

  /// From another TSocksInfo: copies all six settings; other sources go to the inherited
  /// assignment (which throws EConvertError).
  void Assign(const TPersistent* ASource) override;

  /// Used by version 5 only (default saNoAuthentication).
  TSocksAuthentication Authentication() const { return FAuthentication; }
  void SetAuthentication(TSocksAuthentication AValue) { FAuthentication = AValue; }
  /// The SOCKS server's host name or dotted address.
  const std::string& Host() const { return FHost; }
  void SetHost(const std::string& AValue) { FHost = AValue; }
  /// The version 5 password.
  const std::string& Password() const { return FPassword; }
  void SetPassword(const std::string& AValue) { FPassword = AValue; }
  /// The SOCKS server's port (default 0).
  int32_t Port() const { return FPort; }
  void SetPort(int32_t AValue) { FPort = AValue; }
  /// The user id of versions 4 and 4A, the user name of version 5.
  const std::string& UserID() const { return FUserID; }
  void SetUserID(const std::string& AValue) { FUserID = AValue; }
  /// Default svNoSocks: connections go straight to their host.
  TSocksVersion Version() const { return FVersion; }
  void SetVersion(TSocksVersion AValue) { FVersion = AValue; }

private:
  TSocksAuthentication FAuthentication = TSocksAuthentication::saNoAuthentication;
  std::string FHost;
  std::string FPassword;
  int32_t FPort = 0;
  std::string FUserID;
  TSocksVersion FVersion = TSocksVersion::svNoSocks;
};

// --- the dialogues, as plain code over bytes ---

/// Whether a connection with AVersion goes through a SOCKS server (version 4, 4A or 5).
bool SocksProxied(TSocksVersion AVersion);

/// The length of a SOCKS 4 and 4A reply.
inline constexpr int SocksV4ReplySize = 8;
/// The SOCKS 4 connect request to AAddress:APort: version 4, command 1, the port and the
/// address in network order, the user id (its first 255 bytes) and a zero byte.
std::string SocksV4Request(uint16_t APort, const TVrInAddrBytes& AAddress, std::string_view AUserID);
/// Throws EVrSocksError when the user id or the host (version 4A; empty for 4) of a version 4
/// request holds a NUL byte: the NUL ends the field on the wire, so the server would read
/// another user or host than the one given and take the rest for the tunnel's first bytes.
/// The request builders check it; a client checks it before it connects to the server.
void CheckSocksV4Fields(std::string_view AUserID, std::string_view AHost);
/// The SOCKS 4A connect request: like version 4 with the address 0.0.0.1, followed by the
/// host name and a zero byte, so that the server resolves the name.
std::string SocksV4ARequest(uint16_t APort, std::string_view AUserID, std::string_view AHost);
/// Nothing for 90 (granted); otherwise throws the exception of the SOCKS 4 reply code
/// (the second byte of the reply).
void CheckSocksV4Reply(uint8_t AReplyCode);

/// The SOCKS 5 method that AAuthentication offers: 2 for a user name and password, else 0.
uint8_t SocksV5Method(TSocksAuthentication AAuthentication);
/// The greeting: 5, 1 and the one method offered.
std::string SocksV5Greeting(TSocksAuthentication AAuthentication);
/// Throws EVrSocksAuthMethodError when the server chose another method than AOffered
/// (255, none acceptable, included).
void CheckSocksV5Method(uint8_t AOffered, uint8_t AChosen);
/// The user name and password request: 1, then each as a length byte and its bytes.
/// Throws EVrSocksError when one of them is longer than 255 bytes.
std::string SocksV5AuthRequest(std::string_view AUserName, std::string_view APassword);
/// Throws EVrSocksAuthError when the status of the authentication reply is not 0.
void CheckSocksV5AuthReply(uint8_t AStatus);
/// The connect request: 5, 1, 0, address type 3 (a name, even for a dotted address), the
/// length and bytes of AHost, and APort in network order; for an IPv6 address (with or
/// without brackets) address type 4 and its sixteen bytes instead. Throws EVrSocksError
/// when AHost is longer than 255 bytes.
std::string SocksV5ConnectRequest(std::string_view AHost, uint16_t APort);
/// The length of the part of a SOCKS 5 connect reply read first.
inline constexpr int SocksV5ReplyHeadSize = 5;
/// Nothing for 0 (success); otherwise throws the exception of the SOCKS 5 reply code
/// (the second byte of the reply).
void CheckSocksV5Reply(uint8_t AReplyCode);
/// How many bytes of a successful connect reply follow its first five, by the address
/// type (fourth byte) and the fifth byte: IPv4 5, a name its length + 2, IPv6 17, any
/// other type 2.
int SocksV5ReplyRemainder(uint8_t AAddressType, uint8_t AFifthByte);

} // namespace vorn
