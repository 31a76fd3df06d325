#include "vornlib/core/VrSocks.h"

namespace vorn {

// A null ASource also fails the cast and takes the inherited path. A setting added to the class
// needs a line here, or a copy keeps the target's old value.
void TSocksInfo::Assign(const TPersistent* ASource) {
  const auto* source = dynamic_cast<const TSocksInfo*>(ASource);
  if (source == nullptr) {
    TPersistent::Assign(ASource);
    return;
  }
  FAuthentication = source->FAuthentication;
  FHost = source->FHost;
  FPassword = source->FPassword;
  FPort = source->FPort;
  FUserID = source->FUserID;
  FVersion = source->FVersion;
}

bool SocksProxied(TSocksVersion AVersion) {
  return AVersion == TSocksVersion::svSocks4 || AVersion == TSocksVersion::svSocks4A ||
         AVersion == TSocksVersion::svSocks5;
}

namespace {

constexpr size_t kMaxField = 255;

// High byte first on any machine: port 1080 is 0x0438 and goes out as 04 38.
void AppendPort(std::string& AOut, uint16_t APort) {
  AOut += static_cast<char>(APort >> 8);
  AOut += static_cast<char>(APort & 0xFF);
}

// The whole user id is checked before it is cut, so a NUL beyond byte 255 throws too.
std::string V4Head(uint16_t APort, const TVrInAddrBytes& AAddress, std::string_view AUserID) {
  CheckSocksV4Fields(AUserID, {});
  std::string out;
  out += '\x04';
  out += '\x01';
  AppendPort(out, APort);
  for (uint8_t b : AAddress) out += static_cast<char>(b);
  out += AUserID.substr(0, kMaxField);
  out += '\0';
  return out;
}

// A length byte and the bytes of a field; a longer field would make the length byte lie
// and the server read the rest of the request out of step.
void AppendCounted(std::string& AOut, std::string_view AField) {
  if (AField.size() > kMaxField) throw EVrSocksError(RSSocksFieldTooLong);
  AOut += static_cast<char>(AField.size());
  AOut += AField;
}

} // namespace

void CheckSocksV4Fields(std::string_view AUserID, std::string_view AHost) {
  if (AUserID.find('\0') != std::string_view::npos || AHost.find('\0') != std::string_view::npos)
    throw EVrSocksError(RSSocksFieldHasNul);
}

std::string SocksV4Request(uint16_t APort, const TVrInAddrBytes& AAddress, std::string_view AUserID) {
  return V4Head(APort, AAddress, AUserID);
}

std::string SocksV4ARequest(uint16_t APort, std::string_view AUserID, std::string_view AHost) {
  // V4Head checks only the user id, so the host has to be checked here before it is appended.
  CheckSocksV4Fields(AUserID, AHost);
  std::string out = V4Head(APort, {0, 0, 0, 1}, AUserID);
  out += AHost;
  out += '\0';
  return out;
}

void CheckSocksV4Reply(uint8_t AReplyCode) {
  switch (AReplyCode) {
  case 90:
    return;
  case 91:
    throw EVrSocksRequestFailed(RSSocksRequestFailed);
  case 92:
    throw EVrSocksRequestServerFailed(RSSocksRequestServerFailed);
  case 93:
    throw EVrSocksRequestIdentFailed(RSSocksRequestIdentFailed);
  default:
    throw EVrSocksUnknownError(RSSocksUnknownError);
  }
}

// This is the only method the greeting offers, so the same value serves as AOffered in
// CheckSocksV5Method.
uint8_t SocksV5Method(TSocksAuthentication AAuthentication) {
  return AAuthentication == TSocksAuthentication::saUsernamePassword ? 2 : 0;
}

std::string SocksV5Greeting(TSocksAuthentication AAuthentication) {
  return std::string{'\x05', '\x01', static_cast<char>(SocksV5Method(AAuthentication))};
}

void CheckSocksV5Method(uint8_t AOffered, uint8_t AChosen) {
  if (AChosen != AOffered) throw EVrSocksAuthMethodError(RSSocksAuthMethodError);
}

std::string SocksV5AuthRequest(std::string_view AUserName, std::string_view APassword) {
  std::string out(1, '\x01');
  AppendCounted(out, AUserName);
  AppendCounted(out, APassword);
  return out;
}

void CheckSocksV5AuthReply(uint8_t AStatus) {
  if (AStatus != 0) throw EVrSocksAuthError(RSSocksAuthError);
}

std::string SocksV5ConnectRequest(std::string_view AHost, uint16_t APort) {
  if (TVrStack::AddressFamily(AHost) == Vr_AF_INET6) {
    TVrIn6AddrBytes address{};
    TVrStack::ParseIPv6Address(AHost, address);
    std::string out{'\x05', '\x01', '\x00', '\x04'};
    for (uint8_t b : address) out += static_cast<char>(b);
    AppendPort(out, APort);
    return out;
  }
  std::string out{'\x05', '\x01', '\x00', '\x03'};
  AppendCounted(out, AHost);
  AppendPort(out, APort);
  return out;
}

void CheckSocksV5Reply(uint8_t AReplyCode) {
  switch (AReplyCode) {
  case 0:
    return;
  case 1:
    throw EVrSocksServerGeneralError(RSSocksServerGeneralError);
  case 2:
    throw EVrSocksServerPermissionError(RSSocksServerPermissionError);
  case 3:
    throw EVrSocksServerNetUnreachableError(RSSocksServerNetUnreachableError);
  case 4:
    throw EVrSocksServerHostUnreachableError(RSSocksServerHostUnreachableError);
  case 5:
    throw EVrSocksServerConnectionRefusedError(RSSocksServerConnectionRefusedError);
  case 6:
    throw EVrSocksServerTTLExpiredError(RSSocksServerTTLExpiredError);
  case 7:
    throw EVrSocksServerCommandError(RSSocksServerCommandError);
  case 8:
    throw EVrSocksServerAddressError(RSSocksServerAddressError);
  default:
    throw EVrSocksUnknownError(RSSocksUnknownError);
  }
}

// The five bytes already read end with the first byte of the address field, and a two-byte port
// closes the reply. IPv4 has 3 address bytes left, so 3 + 2 = 5; IPv6 has 15, so 17. For a name
// the fifth byte is its length: 9 leaves 9 + 2 = 11.
int SocksV5ReplyRemainder(uint8_t AAddressType, uint8_t AFifthByte) {
  switch (AAddressType) {
  case 1:
    return 5;
  case 3:
    return AFifthByte + 2;
  case 4:
    return 17;
  default:
    return 2;
  }
}

} // namespace vorn
