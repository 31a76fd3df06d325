#pragma once
// The socket stack: the library's only door to the operating system's sockets. TVrStack
// declares every socket, name and byte-order operation as a virtual call and implements the
// parts that are the same everywhere (host resolution with its loopback rule, the dotted
// address test, error texts and socket errors); a platform stack implements the rest.
//
// Socket numbers, families, levels, options and error numbers are the library's own values
// (those of the sockets library the components were designed against); the platform stack
// translates them. Raw calls return -1 on failure and never throw; the caller decides with
// CheckResult, which reads LastSocketError on the same thread.

#include <array>
#include <atomic>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "vornlib/core/VrException.h"
#include "vornlib/rtl/VrStrings.h"

namespace vorn {

/// A raw socket number; Vr_INVALID_SOCKET (-1) is none and the failure result of raw calls.
using TVrSocket = int32_t;
inline constexpr TVrSocket Vr_INVALID_SOCKET = -1;
inline constexpr int Vr_SOCKET_ERROR = -1;

/// The four bytes of an IPv4 address in network (memory) order.
using TVrInAddrBytes = std::array<uint8_t, 4>;
/// The sixteen bytes of an IPv6 address in network (memory) order.
using TVrIn6AddrBytes = std::array<uint8_t, 16>;
/// A list of raw sockets for SockSelect.
using TVrSocketList = std::vector<TVrSocket>;

// --- constants the library passes through the stack ---
inline constexpr int Vr_AF_INET = 2;
inline constexpr int Vr_PF_INET = 2;
inline constexpr int Vr_AF_INET6 = 23;
inline constexpr int Vr_PF_INET6 = 23;
inline constexpr int Vr_SOCK_STREAM = 1;
inline constexpr int Vr_SOCK_DGRAM = 2;
inline constexpr int Vr_SOCK_RAW = 3;
inline constexpr int Vr_IPPROTO_IP = 0;
inline constexpr int Vr_IPPROTO_ICMP = 1;
inline constexpr int Vr_IPPROTO_TCP = 6;
inline constexpr int Vr_IPPROTO_UDP = 17;
inline constexpr int Vr_IPPROTO_IPV6 = 41;
inline constexpr int Vr_IPPROTO_ICMPV6 = 58;
/// Option levels and options of SockSetOption. Values are 32-bit integers passed by address
/// with length 4, except Vr_SO_LINGER (TVrLinger) and the time-outs (milliseconds).
inline constexpr int Vr_SOL_SOCKET = 0xFFFF;
inline constexpr int Vr_SO_REUSEADDR = 0x0004;
inline constexpr int Vr_SO_KEEPALIVE = 0x0008;
inline constexpr int Vr_SO_BROADCAST = 0x0020;
inline constexpr int Vr_SO_LINGER = 0x0080;
inline constexpr int Vr_SO_SNDBUF = 0x1001;
inline constexpr int Vr_SO_RCVBUF = 0x1002;
inline constexpr int Vr_SO_SNDTIMEO = 0x1005;
inline constexpr int Vr_SO_RCVTIMEO = 0x1006;
inline constexpr int Vr_TCP_NODELAY = 0x0001;
/// Level Vr_IPPROTO_TCP: acknowledge what comes in at once for a while instead of waiting
/// to carry the acknowledgement on data of our own (the system falls back to delaying).
inline constexpr int Vr_TCP_QUICKACK = 0x000C;
/// Level Vr_IPPROTO_IP: the time to live of the packets sent, and whether each datagram
/// received reports the one it arrived with (SockReceiveMessage).
inline constexpr int Vr_IP_TTL = 4;
inline constexpr int Vr_IP_RECVTTL = 21;
/// Level Vr_IPPROTO_IPV6: the hop limit of the packets sent (IPv6's time to live), whether
/// each datagram received reports the one it arrived with, and whether an IPv6 socket
/// serves IPv6 only (1) or IPv4 too, through mapped addresses (0).
inline constexpr int Vr_IPV6_UNICAST_HOPS = 4;
inline constexpr int Vr_IPV6_V6ONLY = 27;
inline constexpr int Vr_IPV6_RECVHOPLIMIT = 37;
/// The value of Vr_SO_LINGER: two 16-bit fields, 4 bytes.
struct TVrLinger {
  uint16_t l_onoff;
  uint16_t l_linger;
};
/// Flags of the send and receive calls.
inline constexpr int Vr_MSG_OOB = 0x1;
inline constexpr int Vr_MSG_PEEK = 0x2;
inline constexpr int Vr_MSG_DONTROUTE = 0x4;
/// Makes one receive or send return at once instead of blocking, whatever the socket's
/// mode: it fails with Vr_WSAEWOULDBLOCK when it could move nothing (a send moves what fits).
inline constexpr int Vr_MSG_DONTWAIT = 0x40;
/// Directions of SockShutdown.
inline constexpr int Vr_SD_RECEIVE = 0;
inline constexpr int Vr_SD_SEND = 1;
inline constexpr int Vr_SD_BOTH = 2;
/// Largest number of sockets in one SockSelect list.
inline constexpr int Vr_FD_SETSIZE = 64;

// --- error numbers (LastSocketError, EVrSocketError::LastError) ---
inline constexpr int Vr_WSAEINTR = 10004;
inline constexpr int Vr_WSAEBADF = 10009;
inline constexpr int Vr_WSAEACCES = 10013;
inline constexpr int Vr_WSAEFAULT = 10014;
inline constexpr int Vr_WSAEINVAL = 10022;
inline constexpr int Vr_WSAEMFILE = 10024;
inline constexpr int Vr_WSAEWOULDBLOCK = 10035;
inline constexpr int Vr_WSAEINPROGRESS = 10036;
inline constexpr int Vr_WSAEALREADY = 10037;
inline constexpr int Vr_WSAENOTSOCK = 10038;
inline constexpr int Vr_WSAEDESTADDRREQ = 10039;
inline constexpr int Vr_WSAEMSGSIZE = 10040;
inline constexpr int Vr_WSAEPROTOTYPE = 10041;
inline constexpr int Vr_WSAENOPROTOOPT = 10042;
inline constexpr int Vr_WSAEPROTONOSUPPORT = 10043;
inline constexpr int Vr_WSAESOCKTNOSUPPORT = 10044;
inline constexpr int Vr_WSAEOPNOTSUPP = 10045;
inline constexpr int Vr_WSAEPFNOSUPPORT = 10046;
inline constexpr int Vr_WSAEAFNOSUPPORT = 10047;
inline constexpr int Vr_WSAEADDRINUSE = 10048;
inline constexpr int Vr_WSAEADDRNOTAVAIL = 10049;
inline constexpr int Vr_WSAENETDOWN = 10050;
inline constexpr int Vr_WSAENETUNREACH = 10051;
inline constexpr int Vr_WSAENETRESET = 10052;
inline constexpr int Vr_WSAECONNABORTED = 10053;
inline constexpr int Vr_WSAECONNRESET = 10054;
inline constexpr int Vr_WSAENOBUFS = 10055;
inline constexpr int Vr_WSAEISCONN = 10056;
inline constexpr int Vr_WSAENOTCONN = 10057;
inline constexpr int Vr_WSAESHUTDOWN = 10058;
inline constexpr int Vr_WSAETOOMANYREFS = 10059;
inline constexpr int Vr_WSAETIMEDOUT = 10060;
inline constexpr int Vr_WSAECONNREFUSED = 10061;
inline constexpr int Vr_WSAELOOP = 10062;
inline constexpr int Vr_WSAENAMETOOLONG = 10063;
inline constexpr int Vr_WSAEHOSTDOWN = 10064;
inline constexpr int Vr_WSAEHOSTUNREACH = 10065;
inline constexpr int Vr_WSAENOTEMPTY = 10066;
/// Name lookups: host not found, try again later, unrecoverable failure, no address.
inline constexpr int Vr_WSAHOST_NOT_FOUND = 11001;
inline constexpr int Vr_WSATRY_AGAIN = 11002;
inline constexpr int Vr_WSANO_RECOVERY = 11003;
inline constexpr int Vr_WSANO_DATA = 11004;

/// A description of the sockets library behind a stack, filled by the platform stack.
class TVrStackVersion : public TObject {
public:
  int32_t MaxUdpDatagram() const { return FMaxUdpDatagram; }
  int32_t MaxSockets() const { return FMaxSockets; }
  uint16_t HighVersion() const { return FHighVersion; }
  uint16_t Version() const { return FVersion; }
  const std::string& Description() const { return FDescription; }
  const std::string& SystemStatus() const { return FSystemStatus; }
  const std::string& Name() const { return FName; }

protected:
  int32_t FMaxUdpDatagram = 0;
  int32_t FMaxSockets = 0;
  uint16_t FHighVersion = 0;
  uint16_t FVersion = 0;
  std::string FDescription;
  std::string FSystemStatus;
  std::string FName;
};

/// The abstract socket stack. One instance, GlobalStack(), serves the whole process; the
/// component base creates it with the first component and frees it with the last.
/// All operations may be called from any thread at once (they are thin calls into the
/// system), except GetLocalAddressList, which rebuilds one shared list.
class TVrStack : public TObject {
public:
  TVrStack();
  ~TVrStack() override;

  /// The platform's stack (TVrStackLinux here).
  static std::unique_ptr<TVrStack> CreateDefaultStack();

  const TVrStackVersion& StackVersion() const { return *FStackVersion; }

  // --- local host ---
  /// Rebuilds LocalAddresses. Throws EVrSocketError when no address can be found.
  virtual void RefreshLocalAddresses() = 0;
  /// The first local address. Blocks on a name lookup; throws EVrSocketError.
  virtual std::string LocalAddress();
  /// The local addresses, rebuilt now; the list is owned by the stack and stays valid until
  /// the next call. Not to be called from two threads at once.
  virtual TStrings& GetLocalAddressList();
  /// The local host's name (not a lookup).
  virtual std::string HostName() = 0;

  // --- sockets (raw results: -1 on failure, never throw) ---
  // Addresses go in and come out as text of either family: dotted IPv4, or IPv6 (in or out
  // of brackets on the way in, RFC 5952 on the way out). The socket's own family decides:
  // an IPv6 socket takes a dotted address as its IPv4-mapped form and reports an IPv4 peer
  // by its dotted address; an IPv4 socket refuses an IPv6 address with Vr_WSAEAFNOSUPPORT.
  // AFamily must be Vr_AF_INET or Vr_AF_INET6 (else Vr_WSAEAFNOSUPPORT).
  /// Accepts a connection; on success AIP and APort are the peer's address and port.
  virtual TVrSocket SockAccept(TVrSocket ASocket, std::string& AIP, int& APort) = 0;
  /// Binds to AIP ("" = any address of the socket's family) and APort (0 = any). Throws
  /// EConvertError when AIP is no address.
  virtual int SockBind(TVrSocket ASocket, int AFamily, const std::string& AIP, int APort) = 0;
  /// Closes the socket; a thread waiting on it (SockSelect, receive, accept) wakes up.
  virtual int SockClose(TVrSocket ASocket) = 0;
  /// Connects to an address; blocks until connected or failed (on a non-blocking socket
  /// fails at once with Vr_WSAEINPROGRESS, see SockConnectResult). Throws EConvertError
  /// when AIP is no address.
  virtual int SockConnect(TVrSocket ASocket, int AFamily, const std::string& AIP, int APort) = 0;
  /// The outcome of a connect begun on a non-blocking socket once the socket is writable:
  /// 0 when connected, else -1 with the connect's error as LastSocketError.
  virtual int SockConnectResult(TVrSocket ASocket) = 0;
  virtual int SockListen(TVrSocket ASocket, int ABacklog) = 0;
  /// With AValue true, accepts, connects, receives and sends on the socket return at once
  /// (failing with Vr_WSAEWOULDBLOCK when they cannot complete) instead of blocking; with
  /// false they block again.
  virtual int SockSetNonBlocking(TVrSocket ASocket, bool AValue) = 0;
  virtual int SockReceive(TVrSocket ASocket, void* ABuffer, int ALength, int AFlags) = 0;
  /// On success AIP and APort are the sender's.
  virtual int SockReceiveFrom(TVrSocket ASocket, void* ABuffer, int ALength, int AFlags, std::string& AIP,
                              int& APort) = 0;
  /// SockReceiveFrom that also gives the time to live the datagram arrived with, when the
  /// system reports it (Vr_IP_RECVTTL set on the socket), else -1. This base version
  /// never knows it.
  virtual int SockReceiveMessage(TVrSocket ASocket, void* ABuffer, int ALength, int AFlags, std::string& AIP,
                                 int& APort, int& ATimeToLive);
  /// Waits until a socket of ARead is readable, of AWrite writable or of AErrors in error,
  /// or ATimeout milliseconds have passed (WaitForever = no limit). Each list given (none =
  /// nullptr) is refilled with its ready sockets in their order. A socket whose peer closed,
  /// that was shut down or closed, or that has an error counts as readable. Returns the
  /// number of ready entries, 0 on time-out, -1 on failure. Blocks. Throws
  /// EVrStackSetSizeExceeded when a list holds more than Vr_FD_SETSIZE sockets.
  virtual int SockSelect(TVrSocketList* ARead, TVrSocketList* AWrite, TVrSocketList* AErrors, int ATimeout) = 0;
  /// Never raises SIGPIPE.
  virtual int SockSend(TVrSocket ASocket, const void* ABuffer, int ALength, int AFlags) = 0;
  virtual int SockSendTo(TVrSocket ASocket, const void* ABuffer, int ALength, int AFlags, const std::string& AIP,
                         int APort) = 0;
  virtual int SockSetOption(TVrSocket ASocket, int ALevel, int AOptName, const void* AOptVal, int AOptLen) = 0;
  virtual TVrSocket SockCreate(int AFamily, int AType, int AProtocol) = 0;
  virtual int SockShutdown(TVrSocket ASocket, int AHow) = 0;
  /// The error number of the calling thread's last failed call.
  virtual int LastSocketError() = 0;
  /// Address of the other end / of this end. Throw EVrSocketError on failure.
  virtual void SockPeerName(TVrSocket ASocket, int& AFamily, std::string& AIP, int& APort) = 0;
  virtual void SockLocalName(TVrSocket ASocket, int& AFamily, std::string& AIP, int& APort) = 0;

  // --- names (block on lookups) ---
  /// The first IPv4 address of a host name. Throws EVrSocketError (11001..11004).
  virtual std::string HostToAddress(const std::string& AHost) = 0;
  /// Every address of a host name, of both families, in the order the system gives (its
  /// preference, RFC 6724), without repeats. Throws EVrSocketError (11001..11004). This base
  /// version gives HostToAddress's one address.
  virtual std::vector<std::string> HostToAddresses(const std::string& AHost);
  /// The name of a dotted address. Throws EVrSocketError.
  virtual std::string AddressToHost(const std::string& AAddress) = 0;
  /// The port of a service name or of a decimal number. Throws EVrInvalidServiceName.
  virtual int ServiceToPort(const std::string& AService) = 0;
  /// The official name and aliases of the service on that port; empty when none.
  virtual std::unique_ptr<TStringList> PortToServices(int APort) = 0;

  // --- byte order ---
  virtual uint16_t HostToNetShort(uint16_t AValue) = 0;
  virtual uint16_t NetToHostShort(uint16_t AValue) = 0;
  virtual uint32_t HostToNetLong(uint32_t AValue) = 0;
  virtual uint32_t NetToHostLong(uint32_t AValue) = 0;

  // --- addresses and errors (the same on every platform) ---
  /// "Socket Error # n" CR LF and the description of n (empty for an unknown number).
  virtual std::string SocketErrorText(int AError);
  /// The same text without a stack object (for code that has none at hand).
  static std::string StandardSocketErrorText(int AError);
  /// The four bytes as "a.b.c.d".
  virtual std::string InAddrToText(const TVrInAddrBytes& ABytes);
  /// Throws EConvertError when AAddress is not four decimal numbers of 0 to 255.
  virtual void ParseDottedAddress(const std::string& AAddress, TVrInAddrBytes& ABytes);

  /// False when AResult is not -1. Otherwise true when LastSocketError is one of AIgnore,
  /// else throws EVrSocketError with that number.
  bool CheckResult(int AResult, std::initializer_list<int> AIgnore = {});
  /// Throws EVrSocketError with AError and its text (a subclass for reset, refused, timed out).
  [[noreturn]] void RaiseSocketFailure(int AError);
  /// An Internet socket of AType in AFamily (Vr_AF_INET or Vr_AF_INET6); throws
  /// EVrInvalidSocket when none can be created.
  TVrSocket AllocSocket(int AType, int AProtocol, int AFamily = Vr_AF_INET);
  /// "127.0.0.1" for "localhost" (any case) without lookup, a dotted address unchanged, an
  /// IPv6 address (in brackets or not) in its RFC 5952 form, else HostToAddress. Blocks on
  /// the lookup; throws EVrSocketError.
  std::string ResolveHostAddress(const std::string& AHost);
  /// Every address of AHost, IPv6 and IPv4, in the order the system prefers them: a literal
  /// (dotted, or IPv6 in brackets or not) alone and without lookup, "localhost" as
  /// ResolveHostAddress has it, else HostToAddresses. Blocks; throws EVrSocketError.
  std::vector<std::string> ResolveHostAddresses(const std::string& AHost);
  /// True for four parts of 0 to 255 separated by ".".
  bool IsDottedAddress(std::string_view AText);
  /// True for an IPv6 address in text (RFC 4291 forms, with a dotted tail or not), without
  /// brackets and without a zone.
  static bool IsIPv6Address(std::string_view AText);
  /// Vr_AF_INET for a dotted address, Vr_AF_INET6 for an IPv6 one (in brackets or not),
  /// else 0.
  static int AddressFamily(std::string_view AText);
  /// AText without the brackets round an IPv6 address ("[::1]" -> "::1"); anything else
  /// unchanged.
  static std::string Unbracketed(std::string_view AText);
  /// The RFC 5952 text of an IPv6 address (compressed, lower case; an IPv4-mapped address as
  /// its dotted IPv4 address, as a dual-stack socket reports an IPv4 peer). Throws
  /// EConvertError when AText is not an IPv6 address.
  static std::string CanonicalIPv6(std::string_view AText);
  /// The sixteen bytes of an IPv6 address (brackets allowed). Throws EConvertError.
  static void ParseIPv6Address(std::string_view AText, TVrIn6AddrBytes& ABytes);
  /// The sixteen bytes as RFC 5952 text.
  static std::string In6AddrToText(const TVrIn6AddrBytes& ABytes);
  /// "host:port", with the host in brackets when it is an IPv6 address ("[::1]:80").
  static std::string HostPortText(std::string_view AHost, int APort);
  /// A host as it stands in a URL: an IPv6 address in brackets, anything else unchanged.
  static std::string UrlHost(std::string_view AHost);
  /// The address in network byte order, as the system stores it. Throws EConvertError.
  uint32_t TextToInAddr(const std::string& AAddress);

protected:
  std::unique_ptr<TVrStackVersion> FStackVersion;
  /// Created on first use by GetLocalAddressList.
  std::unique_ptr<TStringList> FLocalAddresses;
  std::mutex FLocalAddressesLock;
};

/// The process's stack, or none when no component exists. The pointer stays valid while
/// the caller holds a live component.
TVrStack* GlobalStack();

/// Sends a whole file on a connected socket: (socket, file name) → bytes sent. Blocks.
/// Throws EFOpenError when the file cannot be opened and EVrSocketError when sending fails.
using TVrFileTransmitter = int64_t (*)(TVrSocket ASocket, const std::string& AFileName);
/// The fast whole-file send the connection's SendFile uses; the sendfile(2) transmitter by
/// default, none (nullptr) when switched off.
TVrFileTransmitter FileTransmitter();
void SetFileTransmitter(TVrFileTransmitter ATransmitter);
/// Sends the first count bytes of an open file on a connected socket: (socket, file
/// descriptor, count) -> bytes sent, fewer when the file is shorter. Blocks; throws
/// EVrSocketError. The sendfile(2) transmitter by default, none when switched off.
using TVrOpenFileTransmitter = int64_t (*)(TVrSocket ASocket, int AFile, int64_t ACount);
TVrOpenFileTransmitter OpenFileTransmitter();
void SetOpenFileTransmitter(TVrOpenFileTransmitter ATransmitter);

} // namespace vorn
