#pragma once
// The socket stack over Linux sockets. It keeps the library's socket constants and error
// numbers: families, levels, options and flags are translated to Linux values on the way
// in, and errno and resolver failures to the library's error numbers on the way out
// (ErrnoToSocketError and ResolverErrorToSocketError are the only places that read them).
//
// Sockets are created close-on-exec, sends never raise SIGPIPE, waits use poll(2) (any
// descriptor number), and names are looked up with getaddrinfo/getnameinfo (IPv4 for HostToAddress and the
// local addresses, both families for HostToAddresses). Addresses of either family pass as
// text: dotted IPv4, RFC 5952 IPv6 (an IPv4-mapped address reads as its IPv4 address).

#include <signal.h>

#include <chrono>
#include <cstdint>
#include <string>

#include "vornlib/core/VrStack.h"

namespace vorn {

/// Describes the Linux stack; Name is the message-table stack name.
class TVrStackVersionLinux : public TVrStackVersion {
public:
  TVrStackVersionLinux();
};

class TVrStackLinux : public TVrStack {
public:
  TVrStackLinux();
  ~TVrStackLinux() override;

  /// The host name's IPv4 addresses. When the name cannot be resolved, or resolves only to
  /// loopback addresses (as a default Debian host file does), the addresses of the
  /// interfaces that are up come first, followed by what the name resolved to.
  void RefreshLocalAddresses() override;
  std::string HostName() override;

  TVrSocket SockAccept(TVrSocket ASocket, std::string& AIP, int& APort) override;
  int SockBind(TVrSocket ASocket, int AFamily, const std::string& AIP, int APort) override;
  /// Shuts the receiving side first, which wakes a thread blocked on the socket in
  /// SockSelect, SockReceive or SockAccept (closing alone would not), then closes.
  int SockClose(TVrSocket ASocket) override;
  int SockConnect(TVrSocket ASocket, int AFamily, const std::string& AIP, int APort) override;
  int SockConnectResult(TVrSocket ASocket) override;
  int SockListen(TVrSocket ASocket, int ABacklog) override;
  int SockSetNonBlocking(TVrSocket ASocket, bool AValue) override;
  int SockReceive(TVrSocket ASocket, void* ABuffer, int ALength, int AFlags) override;
  int SockReceiveFrom(TVrSocket ASocket, void* ABuffer, int ALength, int AFlags, std::string& AIP, int& APort) override;
  /// recvmsg(2), with the time to live taken from its IP_TTL control message.
  int SockReceiveMessage(TVrSocket ASocket, void* ABuffer, int ALength, int AFlags, std::string& AIP, int& APort,
                         int& ATimeToLive) override;
  int SockSelect(TVrSocketList* ARead, TVrSocketList* AWrite, TVrSocketList* AErrors, int ATimeout) override;
  int SockSend(TVrSocket ASocket, const void* ABuffer, int ALength, int AFlags) override;
  int SockSendTo(TVrSocket ASocket, const void* ABuffer, int ALength, int AFlags, const std::string& AIP,
                 int APort) override;
  int SockSetOption(TVrSocket ASocket, int ALevel, int AOptName, const void* AOptVal, int AOptLen) override;
  TVrSocket SockCreate(int AFamily, int AType, int AProtocol) override;
  int SockShutdown(TVrSocket ASocket, int AHow) override;
  int LastSocketError() override;
  void SockPeerName(TVrSocket ASocket, int& AFamily, std::string& AIP, int& APort) override;
  void SockLocalName(TVrSocket ASocket, int& AFamily, std::string& AIP, int& APort) override;

  std::string HostToAddress(const std::string& AHost) override;
  /// getaddrinfo with AF_UNSPEC: IPv6 and IPv4 in the system's order of preference.
  std::vector<std::string> HostToAddresses(const std::string& AHost) override;
  std::string AddressToHost(const std::string& AAddress) override;
  int ServiceToPort(const std::string& AService) override;
  std::unique_ptr<TStringList> PortToServices(int APort) override;

  uint16_t HostToNetShort(uint16_t AValue) override;
  uint16_t NetToHostShort(uint16_t AValue) override;
  uint32_t HostToNetLong(uint32_t AValue) override;
  uint32_t NetToHostLong(uint32_t AValue) override;

  /// The library's error number for an errno value. EPIPE becomes 10058 (shut down) when
  /// ASocket's sending side was shut down through this stack, else 10054 (the peer has
  /// gone). Numbers without an equivalent are passed on unchanged (their text has no
  /// description).
  static int ErrnoToSocketError(int AErrno, TVrSocket ASocket = Vr_INVALID_SOCKET);
  /// The library's error number for a getaddrinfo/getnameinfo result: host not found
  /// 11001, try again 11002, no recovery 11003, no address 11004.
  static int ResolverErrorToSocketError(int AResolverError);
  /// Sets the calling thread's LastSocketError.
  static void SetLastSocketError(int AError);
  /// The sendfile(2) file transmitter (the default FileTransmitter). Blocks until the
  /// whole file is sent, or until the calling thread's TVrSendDeadline; throws EFOpenError
  /// or EVrSocketError. Never raises SIGPIPE.
  static int64_t TransmitFile(TVrSocket ASocket, const std::string& AFileName);
  /// Sends the first ACount bytes of the open file AFile with sendfile(2) (fewer when the
  /// file is shorter); the descriptor stays open. Blocks, at most until the calling thread's
  /// TVrSendDeadline (10060 then); throws EVrSocketError. Never raises SIGPIPE.
  static int64_t TransmitOpenFile(TVrSocket ASocket, int AFile, int64_t ACount);
};

/// A bound on the sends of the calling thread while it lives: once AEnd has passed, SockSend
/// on a blocking socket and the sendfile(2) transmitters end with Vr_WSAETIMEDOUT (10060),
/// however the peer's reading split the send into partial ones. A send that part of the
/// bytes went out by then returns that count (the next one times out). Without a scope, or
/// with AEnd at TClock::time_point::max(), sends are bounded only by the socket's own
/// options. Scopes nest: the innermost one holds until it ends. Not to be handed to another
/// thread.
class TVrSendDeadline {
public:
  using TClock = std::chrono::steady_clock;
  explicit TVrSendDeadline(TClock::time_point AEnd);
  ~TVrSendDeadline();
  TVrSendDeadline(const TVrSendDeadline&) = delete;
  TVrSendDeadline& operator=(const TVrSendDeadline&) = delete;

  /// The calling thread's bound, TClock::time_point::max() while there is none.
  static TClock::time_point Current();

private:
  TClock::time_point FPrevious;
};

/// Holds SIGPIPE back on the calling thread while it lives, and takes away one that a write
/// made meanwhile raised, for calls that write to a socket without MSG_NOSIGNAL (sendfile,
/// a TLS library's writes): their failure then arrives as EPIPE only.
class TVrNoSigPipe {
public:
  TVrNoSigPipe();
  ~TVrNoSigPipe();
  TVrNoSigPipe(const TVrNoSigPipe&) = delete;
  TVrNoSigPipe& operator=(const TVrNoSigPipe&) = delete;

private:
  sigset_t FOldMask;
  bool FWasPending;
};

} // namespace vorn
