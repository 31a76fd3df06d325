#include "vornlib/core/VrStack.h"

#include <cstring>
#include <iterator>

#include "vornlib/core/VrGlobal.h"
#include "vornlib/core/VrStackLinux.h"
#include "vornlib/rtl/VrFormat.h"
#include "vornlib/rtl/VrStrUtils.h"
#include "vornlib/rtl/VrSysExceptions.h"

namespace vorn {

namespace {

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
static_assert(std::size(ErrorTexts) == 38);

// One address part: one to three decimal digits, 0 to 255.
bool TryAddressPart(std::string_view APart, uint8_t& AByte) {
  int v;
  if (APart.size() > 3 || !TryDecimalDigits(APart, v) || v > 255) return false;
  AByte = static_cast<uint8_t>(v);
  return true;
}

bool TryParseDotted(std::string_view AText, TVrInAddrBytes& ABytes) {
  std::string rest(AText);
  for (int i = 0; i < 3; ++i)
    if (!TryAddressPart(Fetch(rest, "."), ABytes[static_cast<size_t>(i)])) return false;
  return TryAddressPart(rest, ABytes[3]);
}

std::atomic<TVrFileTransmitter> GFileTransmitter{&TVrStackLinux::TransmitFile};
std::atomic<TVrOpenFileTransmitter> GOpenFileTransmitter{&TVrStackLinux::TransmitOpenFile};

} // namespace

TVrStack::TVrStack() = default;
TVrStack::~TVrStack() = default;

std::unique_ptr<TVrStack> TVrStack::CreateDefaultStack() { return std::make_unique<TVrStackLinux>(); }

std::string TVrStack::LocalAddress() {
  std::lock_guard<std::mutex> g(FLocalAddressesLock);
  if (!FLocalAddresses) FLocalAddresses = std::make_unique<TStringList>();
  RefreshLocalAddresses();
  return FLocalAddresses->Count() > 0 ? FLocalAddresses->Get(0) : std::string();
}

TStrings& TVrStack::GetLocalAddressList() {
  std::lock_guard<std::mutex> g(FLocalAddressesLock);
  if (!FLocalAddresses) FLocalAddresses = std::make_unique<TStringList>();
  RefreshLocalAddresses();
  return *FLocalAddresses;
}

std::string TVrStack::SocketErrorText(int AError) { return StandardSocketErrorText(AError); }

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
  TVrInAddrBytes bytes{};
  if (!TryParseDotted(AAddress, bytes)) throw EConvertError(Format(LoadResString(RSStackInvalidAddress), {AAddress}));
  ABytes = bytes;
}

bool TVrStack::CheckResult(int AResult, std::initializer_list<int> AIgnore) {
  if (AResult != Vr_SOCKET_ERROR) return false;
  const int error = LastSocketError();
  for (int ignored : AIgnore)
    if (ignored == error) return true;
  RaiseSocketFailure(error);
}

void TVrStack::RaiseSocketFailure(int AError) { EVrSocketError::RaiseWithCode(AError, SocketErrorText(AError)); }

int TVrStack::SockReceiveMessage(TVrSocket ASocket, void* ABuffer, int ALength, int AFlags, std::string& AIP,
                                 int& APort, int& ATimeToLive) {
  ATimeToLive = -1;
  return SockReceiveFrom(ASocket, ABuffer, ALength, AFlags, AIP, APort);
}

TVrSocket TVrStack::AllocSocket(int AType, int AProtocol) {
  const TVrSocket s = SockCreate(Vr_PF_INET, AType, AProtocol);
  if (s == Vr_INVALID_SOCKET) throw EVrInvalidSocket(RSCannotAllocateSocket);
  return s;
}

std::string TVrStack::ResolveHostAddress(const std::string& AHost) {
  if (SameText(AHost, "LOCALHOST")) return "127.0.0.1";
  if (IsDottedAddress(AHost)) return AHost;
  return HostToAddress(AHost);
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
void SetFileTransmitter(TVrFileTransmitter ATransmitter) {
  GFileTransmitter.store(ATransmitter, std::memory_order_release);
}
TVrOpenFileTransmitter OpenFileTransmitter() { return GOpenFileTransmitter.load(std::memory_order_acquire); }
void SetOpenFileTransmitter(TVrOpenFileTransmitter ATransmitter) {
  GOpenFileTransmitter.store(ATransmitter, std::memory_order_release);
}

} // namespace vorn
