#include "vornlib/core/VrStack.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstring>
#include <iterator>

#include "vornlib/core/VrGlobal.h"
#include "vornlib/core/VrStackLinux.h"
#include "vornlib/rtl/VrFormat.h"
#include "vornlib/rtl/VrStrUtils.h"
#include "vornlib/rtl/VrSysExceptions.h"

namespace vorn {

namespace {

// Holds the address of the resource string, so the text is loaded only when an error is described.
struct TErrorText {
  int Number;
  const TVrResourceString* Text;
};

// The descriptions of the error numbers, in number order.
constexpr TErrorText ErrorTexts[] = {
    {Vr_WSAEINTR, &RSStackEINTR},
    {Vr_WSAEBADF, &RSStackEBADF},
    {Vr_WSAEACCES, &RSStackEACCES},
    {Vr_WSAEFAULT, &RSStackEFAULT},
    {Vr_WSAEINVAL, &RSStackEINVAL},
    {Vr_WSAEMFILE, &RSStackEMFILE},
    {Vr_WSAEWOULDBLOCK, &RSStackEWOULDBLOCK},
    {Vr_WSAEINPROGRESS, &RSStackEINPROGRESS},
    {Vr_WSAEALREADY, &RSStackEALREADY},
    {Vr_WSAENOTSOCK, &RSStackENOTSOCK},
    {Vr_WSAEDESTADDRREQ, &RSStackEDESTADDRREQ},
    {Vr_WSAEMSGSIZE, &RSStackEMSGSIZE},
    {Vr_WSAEPROTOTYPE, &RSStackEPROTOTYPE},
    {Vr_WSAENOPROTOOPT, &RSStackENOPROTOOPT},
    {Vr_WSAEPROTONOSUPPORT, &RSStackEPROTONOSUPPORT},
    {Vr_WSAESOCKTNOSUPPORT, &RSStackESOCKTNOSUPPORT},
    {Vr_WSAEOPNOTSUPP, &RSStackEOPNOTSUPP},
    {Vr_WSAEPFNOSUPPORT, &RSStackEPFNOSUPPORT},
    {Vr_WSAEAFNOSUPPORT, &RSStackEAFNOSUPPORT},
    {Vr_WSAEADDRINUSE, &RSStackEADDRINUSE},
    {Vr_WSAEADDRNOTAVAIL, &RSStackEADDRNOTAVAIL},
    {Vr_WSAENETDOWN, &RSStackENETDOWN},
    {Vr_WSAENETUNREACH, &RSStackENETUNREACH},
    {Vr_WSAENETRESET, &RSStackENETRESET},
    {Vr_WSAECONNABORTED, &RSStackECONNABORTED},
    {Vr_WSAECONNRESET, &RSStackECONNRESET},
    {Vr_WSAENOBUFS, &RSStackENOBUFS},
    {Vr_WSAEISCONN, &RSStackEISCONN},
    {Vr_WSAENOTCONN, &RSStackENOTCONN},
    {Vr_WSAESHUTDOWN, &RSStackESHUTDOWN},
    {Vr_WSAETOOMANYREFS, &RSStackETOOMANYREFS},
    {Vr_WSAETIMEDOUT, &RSStackETIMEDOUT},
    {Vr_WSAECONNREFUSED, &RSStackECONNREFUSED},
    {Vr_WSAELOOP, &RSStackELOOP},
    {Vr_WSAENAMETOOLONG, &RSStackENAMETOOLONG},
    {Vr_WSAEHOSTDOWN, &RSStackEHOSTDOWN},
    {Vr_WSAEHOSTUNREACH, &RSStackEHOSTUNREACH},
    {Vr_WSAENOTEMPTY, &RSStackENOTEMPTY},
};
// Adding or removing a table row means changing this count as well.
static_assert(std::size(ErrorTexts) == 38);

// One address part: one to three decimal digits, 0 to 255.
bool TryAddressPart(std::string_view APart, uint8_t& AByte) {
  int v;
  // The length test comes first, so "0001" fails although its value is in range; "256" passes it
  // and fails the last test. v is read only after a successful conversion.
  if (APart.size() > 3 || !TryDecimalDigits(APart, v) || v > 255) return false;
  AByte = static_cast<uint8_t>(v);
  return true;
}

// Takes three parts off the front and requires the remainder to be the fourth, so "1.2.3.4.5"
// fails on the remainder "4.5". On failure ABytes may already hold the earlier parts.
bool TryParseDotted(std::string_view AText, TVrInAddrBytes& ABytes) {
  std::string rest(AText);
  for (int i = 0; i < 3; ++i)
    if (!TryAddressPart(Fetch(rest, "."), ABytes[static_cast<size_t>(i)])) return false;
  return TryAddressPart(rest, ABytes[3]);
}

// Both pointers can be replaced while other threads send, hence the atomics. As null means
// switched off, a caller should load once, then test and call that same copy.
std::atomic<TVrFileTransmitter> GFileTransmitter{&TVrStackLinux::TransmitFile};
std::atomic<TVrOpenFileTransmitter> GOpenFileTransmitter{&TVrStackLinux::TransmitOpenFile};

} // namespace

TVrStack::TVrStack() = default;
TVrStack::~TVrStack() = default;

std::unique_ptr<TVrStack> TVrStack::CreateDefaultStack() { return std::make_unique<TVrStackLinux>(); }

// The mutex is held during the refresh and is not recursive, so an override of
// RefreshLocalAddresses must not lock it or call back into this method or GetLocalAddressList. The
// result is a copy, independent of later rebuilds.
std::string TVrStack::LocalAddress() {
  std::lock_guard<std::mutex> g(FLocalAddressesLock);
  if (!FLocalAddresses) FLocalAddresses = std::make_unique<TStringList>();
  RefreshLocalAddresses();
  return FLocalAddresses->Count() > 0 ? FLocalAddresses->Get(0) : std::string();
}

// Returns the same list that LocalAddress rebuilds. The lock covers the rebuild, not the caller's
// reading of the list.
TStrings& TVrStack::GetLocalAddressList() {
  std::lock_guard<std::mutex> g(FLocalAddressesLock);
  if (!FLocalAddresses) FLocalAddresses = std::make_unique<TStringList>();
  RefreshLocalAddresses();
  return *FLocalAddresses;
}

std::string TVrStack::SocketErrorText(int AError) { return StandardSocketErrorText(AError); }

// The name lookup errors 11001 to 11004 are not in the table, so they give their number with an
// empty description.
std::string TVrStack::StandardSocketErrorText(int AError) {
  std::string text;
  for (const TErrorText& e : ErrorTexts)
    if (e.Number == AError) {
      text = LoadResString(*e.Text);
      break;
    }
  return Format(LoadResString(RSSocketError), {AError, text});
}

std::string TVrStack::InAddrToText(const TVrInAddrBytes& ABytes) {
  return Format("%d.%d.%d.%d", {ABytes[0], ABytes[1], ABytes[2], ABytes[3]});
}

void TVrStack::ParseDottedAddress(const std::string& AAddress, TVrInAddrBytes& ABytes) {
  // Parsing into a local array leaves the caller's bytes unchanged when the text is rejected.
  TVrInAddrBytes bytes{};
  if (!TryParseDotted(AAddress, bytes)) throw EConvertError(Format(LoadResString(RSStackInvalidAddress), {AAddress}));
  ABytes = bytes;
}

// With Vr_WSAEWOULDBLOCK in AIgnore, a result of -1 and last error 10035 return true, while 10054
// throws. False means the call did not fail, whatever other value it returned.
bool TVrStack::CheckResult(int AResult, std::initializer_list<int> AIgnore) {
  if (AResult != Vr_SOCKET_ERROR) return false;
  // Read once and before anything else, because a later failing call on this thread could replace
  // the number.
  const int error = LastSocketError();
  for (int ignored : AIgnore)
    if (ignored == error) return true;
  RaiseSocketFailure(error);
}

void TVrStack::RaiseSocketFailure(int AError) { EVrSocketError::RaiseWithCode(AError, SocketErrorText(AError)); }

int TVrStack::SockReceiveMessage(TVrSocket ASocket, void* ABuffer, int ALength, int AFlags, std::string& AIP,
                                 int& APort, int& ATimeToLive) {
  // Set before the receive, so it is -1 even when that fails.
  ATimeToLive = -1;
  return SockReceiveFrom(ASocket, ABuffer, ALength, AFlags, AIP, APort);
}

TVrSocket TVrStack::AllocSocket(int AType, int AProtocol, int AFamily) {
  const TVrSocket s = SockCreate(AFamily == Vr_AF_INET6 ? Vr_PF_INET6 : Vr_PF_INET, AType, AProtocol);
  if (s == Vr_INVALID_SOCKET) throw EVrInvalidSocket(RSCannotAllocateSocket);
  return s;
}

std::string TVrStack::ResolveHostAddress(const std::string& AHost) {
  if (SameText(AHost, "LOCALHOST")) return "127.0.0.1";
  if (IsDottedAddress(AHost)) return AHost;
  if (AddressFamily(AHost) == Vr_AF_INET6) return CanonicalIPv6(Unbracketed(AHost));
  return HostToAddress(AHost);
}

std::vector<std::string> TVrStack::ResolveHostAddresses(const std::string& AHost) {
  if (SameText(AHost, "LOCALHOST") || AddressFamily(AHost) != 0) return {ResolveHostAddress(AHost)};
  return HostToAddresses(AHost);
}

std::vector<std::string> TVrStack::HostToAddresses(const std::string& AHost) { return {HostToAddress(AHost)}; }

bool TVrStack::IsIPv6Address(std::string_view AText) {
  // inet_pton takes the RFC 4291 forms only: no brackets, no zone, no leading or trailing
  // blanks. Anything longer than the longest form cannot be one.
  if (AText.empty() || AText.size() >= INET6_ADDRSTRLEN || AText.find(':') == std::string_view::npos ||
      AText.find('\0') != std::string_view::npos)
    return false;
  const std::string text(AText);
  in6_addr bytes;
  return ::inet_pton(AF_INET6, text.c_str(), &bytes) == 1;
}

int TVrStack::AddressFamily(std::string_view AText) {
  TVrInAddrBytes bytes;
  if (TryParseDotted(AText, bytes)) return Vr_AF_INET;
  return IsIPv6Address(Unbracketed(AText)) ? Vr_AF_INET6 : 0;
}

std::string TVrStack::Unbracketed(std::string_view AText) {
  if (AText.size() >= 2 && AText.front() == '[' && AText.back() == ']')
    return std::string(AText.substr(1, AText.size() - 2));
  return std::string(AText);
}

void TVrStack::ParseIPv6Address(std::string_view AText, TVrIn6AddrBytes& ABytes) {
  const std::string text = Unbracketed(AText);
  if (!IsIPv6Address(text)) throw EConvertError(Format(LoadResString(RSStackInvalidIPv6Address), {std::string(AText)}));
  in6_addr bytes;
  ::inet_pton(AF_INET6, text.c_str(), &bytes);
  std::memcpy(ABytes.data(), &bytes, ABytes.size());
}

std::string TVrStack::In6AddrToText(const TVrIn6AddrBytes& ABytes) {
  in6_addr bytes;
  std::memcpy(&bytes, ABytes.data(), ABytes.size());
  char text[INET6_ADDRSTRLEN] = {0};
  ::inet_ntop(AF_INET6, &bytes, text, sizeof(text));
  return text;
}

std::string TVrStack::CanonicalIPv6(std::string_view AText) {
  TVrIn6AddrBytes bytes;
  ParseIPv6Address(AText, bytes);
  // An IPv4 client of a dual-stack socket: its address as IPv4 clients have it everywhere
  // else (logs, allow-lists), not as "::ffff:a.b.c.d".
  static constexpr uint8_t MappedPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
  if (std::memcmp(bytes.data(), MappedPrefix, sizeof(MappedPrefix)) == 0)
    return Format("%d.%d.%d.%d", {bytes[12], bytes[13], bytes[14], bytes[15]});
  return In6AddrToText(bytes);
}

std::string TVrStack::HostPortText(std::string_view AHost, int APort) {
  return UrlHost(AHost) + ":" + std::to_string(APort);
}

std::string TVrStack::UrlHost(std::string_view AHost) {
  if (IsIPv6Address(AHost)) return "[" + std::string(AHost) + "]";
  return std::string(AHost);
}

bool TVrStack::IsDottedAddress(std::string_view AText) {
  TVrInAddrBytes bytes;
  return TryParseDotted(AText, bytes);
}

uint32_t TVrStack::TextToInAddr(const std::string& AAddress) {
  TVrInAddrBytes bytes;
  ParseDottedAddress(AAddress, bytes);
  uint32_t value;
  static_assert(sizeof(value) == sizeof(bytes));
  std::memcpy(&value, bytes.data(), sizeof(value));
  return value;
}

TVrFileTransmitter FileTransmitter() { return GFileTransmitter.load(std::memory_order_acquire); }
// The release store pairs with the acquire load in FileTransmitter, so a thread that sees the new
// pointer also sees what was written before it was set.
void SetFileTransmitter(TVrFileTransmitter ATransmitter) {
  GFileTransmitter.store(ATransmitter, std::memory_order_release);
}
TVrOpenFileTransmitter OpenFileTransmitter() { return GOpenFileTransmitter.load(std::memory_order_acquire); }
void SetOpenFileTransmitter(TVrOpenFileTransmitter ATransmitter) {
  GOpenFileTransmitter.store(ATransmitter, std::memory_order_release);
}

} // namespace vorn
