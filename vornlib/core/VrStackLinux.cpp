/*
 * Implements the library's socket stack on Linux: its families, flags, options and error numbers
 * are translated to the system's, the call is made, and the outcome is translated back. A failing
 * socket call leaves its error in a per-thread variable and returns Vr_SOCKET_ERROR, so
 * LastSocketError has to be read on the same thread before another call fails; name lookups pass
 * that result on to CheckResult. Addresses go in through FillInetAddress and come out through
 * SockAddrToText. A process-wide set of sockets whose sending side was shut down decides how EPIPE
 * is reported. A per-thread send deadline bounds SockSend and TransmitOpenFile.
 */
#include "vornlib/core/VrStackLinux.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>
#include <unordered_set>

#include "vornlib/core/VrGlobal.h"
#include "vornlib/rtl/VrFileUtils.h"

namespace vorn {

namespace {

// Written on failure or by SetLastSocketError; a call that succeeds leaves the old value, so it
// means something only right after a failure.
thread_local int tLastSocketError = 0;
// The calling thread's TVrSendDeadline; max() while there is none.
thread_local std::chrono::steady_clock::time_point tSendDeadline = std::chrono::steady_clock::time_point::max();

// Sockets whose sending side was shut down through the stack, so that a later EPIPE on
// them reads as "shut down" rather than "reset by peer". Entries go when the socket is
// closed, and a newly created or accepted socket number is always cleared.
class TShutdownSockets {
public:
  void Mark(int AFd) {
    std::lock_guard<std::mutex> g(FLock);
    FFds.insert(AFd);
  }
  // Erasing a number that is not in the set does nothing, so SockCreate and SockAccept call this
  // without asking first.
  void Forget(int AFd) {
    std::lock_guard<std::mutex> g(FLock);
    FFds.erase(AFd);
  }
  bool Contains(int AFd) {
    std::lock_guard<std::mutex> g(FLock);
    return FFds.count(AFd) != 0;
  }

private:
  // Guards FFds, since sockets of any thread share the one set.
  std::mutex FLock;
  std::unordered_set<int> FFds;
};

// The set is made on first use; the language makes that initialization thread-safe, so no start-up
// order is needed.
TShutdownSockets& ShutdownSockets() {
  static TShutdownSockets* sockets = new TShutdownSockets; // outlives every static user
  return *sockets;
}

// Records errno (read right after the failing call) as the thread's last error.
int FailWithErrno(TVrSocket ASocket = Vr_INVALID_SOCKET) {
  // ASocket matters for EPIPE alone; without it an EPIPE is reported as a reset connection.
  tLastSocketError = TVrStackLinux::ErrnoToSocketError(errno, ASocket);
  return Vr_SOCKET_ERROR;
}

// For errors that are already library numbers. Returning Vr_SOCKET_ERROR lets callers record the
// error and leave in one statement.
int FailWith(int AError) {
  tLastSocketError = AError;
  return Vr_SOCKET_ERROR;
}

// A send on a blocking socket that fails with EAGAIN ran into the socket's send time-out
// (SO_SNDTIMEO): nothing went for that long. That is a time-out, not a would-block.
bool IsSendTimeOut(int AErrno, TVrSocket ASocket) {
  if (AErrno != EAGAIN && AErrno != EWOULDBLOCK) return false;
  // EAGAIN looks the same in both cases, so the socket's mode has to decide. If the flags cannot
  // be read, the error is not taken for a time-out.
  const int flags = ::fcntl(ASocket, F_GETFL);
  return flags >= 0 && (flags & O_NONBLOCK) == 0;
}

// The library's number for IPv6 is 23 while AF_INET6 on Linux is 10, so numbers cannot be passed
// through. An unknown family returns false and leaves AResult unset.
bool TranslateFamily(int AFamily, int& AResult) {
  switch (AFamily) {
  case 0:
    AResult = AF_UNSPEC;
    return true;
  case Vr_AF_INET:
    AResult = AF_INET;
    return true;
  case 23:
    AResult = AF_INET6;
    return true;
  default:
    return false;
  }
}

// The way back from TranslateFamily, for addresses the kernel reports; a family without a library
// number comes out unchanged.
int FamilyToLibrary(int AFamily) {
  switch (AFamily) {
  case AF_INET:
    return Vr_AF_INET;
  case AF_INET6:
    return 23;
  case AF_UNSPEC:
    return 0;
  default:
    return AFamily;
  }
}

bool TranslateFlags(int AFlags, int& AResult) {
  // One bit outside the four known flags refuses the whole call instead of being dropped silently.
  // AResult is then left unset.
  if ((AFlags & ~(Vr_MSG_OOB | Vr_MSG_PEEK | Vr_MSG_DONTROUTE | Vr_MSG_DONTWAIT)) != 0) return false;
  AResult = ((AFlags & Vr_MSG_OOB) ? MSG_OOB : 0) | ((AFlags & Vr_MSG_PEEK) ? MSG_PEEK : 0) |
            ((AFlags & Vr_MSG_DONTROUTE) ? MSG_DONTROUTE : 0) | ((AFlags & Vr_MSG_DONTWAIT) ? MSG_DONTWAIT : 0);
  return true;
}

// For a family other than IPv4 and IPv6 the text is empty and the port 0. That happens when a
// receive on a connected stream socket fills in no address and the caller's zeroed structure comes
// here as it was.
std::string SockAddrToText(const sockaddr_storage& AAddr, int& APort) {
  char text[INET6_ADDRSTRLEN] = {0};
  if (AAddr.ss_family == AF_INET) {
    const auto& in = reinterpret_cast<const sockaddr_in&>(AAddr);
    inet_ntop(AF_INET, &in.sin_addr, text, sizeof(text));
    APort = ntohs(in.sin_port);
  } else if (AAddr.ss_family == AF_INET6) {
    const auto& in6 = reinterpret_cast<const sockaddr_in6&>(AAddr);
    APort = ntohs(in6.sin6_port);
    // An IPv4 peer of a dual-stack socket is shown as the IPv4 address it is.
    if (IN6_IS_ADDR_V4MAPPED(&in6.sin6_addr)) inet_ntop(AF_INET, &in6.sin6_addr.s6_addr[12], text, sizeof(text));
    else inet_ntop(AF_INET6, &in6.sin6_addr, text, sizeof(text));
  } else {
    APort = 0;
  }
  return text;
}

// The family the socket was made with (AF_INET when it cannot be read, so that the call
// that follows fails on the socket itself).
int SocketDomain(TVrSocket ASocket) {
  int domain = AF_INET;
  socklen_t len = sizeof(domain);
  if (ASocket < 0 || ::getsockopt(ASocket, SOL_SOCKET, SO_DOMAIN, &domain, &len) != 0) return AF_INET;
  return domain;
}

// Fills the address of AIP:APort for ASocket's family; "" is any address when AAllowAny.
// An IPv6 socket takes a dotted address as its IPv4-mapped form. Throws EConvertError on a
// text that is no address. False (with the last error set) for a family or port out of
// range, or an IPv6 address for an IPv4 socket.
bool FillInetAddress(TVrStack& AStack, TVrSocket ASocket, int AFamily, const std::string& AIP, int APort,
                     bool AAllowAny, sockaddr_storage& AAddr, socklen_t& ALength) {
  // The zeroes are relied on below: they are the first ten bytes of an IPv4-mapped address, and
  // the flow label and scope of an IPv6 one.
  std::memset(&AAddr, 0, sizeof(AAddr));
  // AFamily only has to be one of the two known families. The layout follows the socket's own
  // family below, so Vr_AF_INET with an IPv6 socket still gives a sockaddr_in6.
  if (AFamily != Vr_AF_INET && AFamily != Vr_AF_INET6) {
    FailWith(Vr_WSAEAFNOSUPPORT);
    return false;
  }
  if (APort < 0 || APort > 65535) {
    FailWith(Vr_WSAEINVAL);
    return false;
  }
  // Only SockBind allows the empty text; for SockConnect and SockSendTo it goes on to the address
  // parser like other text.
  const bool any = AAllowAny && AIP.empty();
  const int textFamily = any ? 0 : TVrStack::AddressFamily(AIP);
  if (SocketDomain(ASocket) == AF_INET6) {
    auto& in6 = reinterpret_cast<sockaddr_in6&>(AAddr);
    in6.sin6_family = AF_INET6;
    in6.sin6_port = htons(static_cast<uint16_t>(APort));
    ALength = sizeof(in6);
    if (any) {
      in6.sin6_addr = in6addr_any;
    } else if (textFamily == Vr_AF_INET) {
      // The value is copied byte for byte, so it must already be in network order. A dotted
      // a.b.c.d ends up as ten zero bytes, FF FF, then a, b, c, d.
      const uint32_t v4 = AStack.TextToInAddr(AIP);
      in6.sin6_addr.s6_addr[10] = 0xFF;
      in6.sin6_addr.s6_addr[11] = 0xFF;
      std::memcpy(&in6.sin6_addr.s6_addr[12], &v4, sizeof(v4));
    } else {
      TVrIn6AddrBytes bytes;
      TVrStack::ParseIPv6Address(AIP, bytes);
      std::memcpy(&in6.sin6_addr, bytes.data(), bytes.size());
    }
    return true;
  }
  // The reverse of the mapping above does not exist: an IPv4 socket cannot reach an IPv6 address,
  // so this is refused before any system call.
  if (textFamily == Vr_AF_INET6) {
    FailWith(Vr_WSAEAFNOSUPPORT);
    return false;
  }
  auto& in = reinterpret_cast<sockaddr_in&>(AAddr);
  in.sin_family = AF_INET;
  in.sin_port = htons(static_cast<uint16_t>(APort));
  in.sin_addr.s_addr = any ? htonl(INADDR_ANY) : AStack.TextToInAddr(AIP);
  ALength = sizeof(in);
  return true;
}

// Milliseconds left until ADeadline, never negative.
int RemainingMs(std::chrono::steady_clock::time_point ADeadline) {
  // The cast cuts off fractions, so 0.9 ms left gives 0 and the poll in SockSelect returns at
  // once. The upper bound is there because poll takes an int.
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(ADeadline - std::chrono::steady_clock::now());
  return left.count() <= 0 ? 0 : static_cast<int>(std::min<int64_t>(left.count(), INT_MAX));
}

// Whole milliseconds left until a send deadline, rounded up (a wait of 0 would spin, and a
// socket time-out of 0 means none); 0 once it has passed.
int SendMsLeft(std::chrono::steady_clock::time_point ADeadline) {
  // With 0.2 ms left this gives 1 where RemainingMs gives 0, so a result of 0 here means that the
  // deadline really has passed.
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(ADeadline - std::chrono::steady_clock::now());
  return left.count() <= 0 ? 0 : static_cast<int>(std::min<int64_t>(left.count(), INT_MAX));
}

// Unreadable flags count as non-blocking, which makes SendBefore report an error instead of
// waiting on a socket it cannot query.
bool IsBlocking(int AFd) {
  const int flags = ::fcntl(AFd, F_GETFL);
  return flags >= 0 && (flags & O_NONBLOCK) == 0;
}

// A send on a blocking socket bounded by ADeadline: what fits goes at once, the rest as the
// peer takes it. Past the deadline it returns what went, or fails with a time-out when
// nothing did.
int SendBefore(int ASocket, const char* ABuffer, size_t ALength, int AFlags,
               std::chrono::steady_clock::time_point ADeadline) {
  // Past the deadline nothing more goes, even what would fit.
  if (SendMsLeft(ADeadline) == 0) return FailWith(Vr_WSAETIMEDOUT);
  size_t sent = 0;
  while (sent < ALength) {
    // MSG_DONTWAIT makes just this call non-blocking and leaves the socket's mode alone;
    // MSG_NOSIGNAL turns a SIGPIPE into a plain EPIPE. Of 10000 bytes the kernel may take 6000:
    // sent becomes 6000, and the next round offers the other 4000 and waits if there is no room.
    const ssize_t n = ::send(ASocket, ABuffer + sent, ALength - sent, AFlags | MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n >= 0) {
      sent += static_cast<size_t>(n);
      continue;
    }
    if (errno == EINTR) continue;
    // A failure, or a full non-blocking socket (which says so at once, as it always does),
    // after some bytes went is the next call's to report.
    const bool full = errno == EAGAIN || errno == EWOULDBLOCK;
    // For a real failure the test stops at !full, so no other system call comes between send and
    // the reading of its errno.
    if (!full || !IsBlocking(ASocket)) {
      if (sent > 0) break;
      return FailWithErrno(ASocket);
    }
    // Computed anew in each round, so that many short wake-ups together cannot outlast the
    // deadline.
    const int wait = SendMsLeft(ADeadline);
    if (wait == 0) {
      if (sent > 0) break;
      return FailWith(Vr_WSAETIMEDOUT);
    }
    pollfd p{ASocket, POLLOUT, 0};
    // Whatever it reports (room, an error, a hang-up), the next send tells.
    if (::poll(&p, 1, wait) < 0 && errno != EINTR) return FailWithErrno(ASocket);
  }
  // Fits an int because SockSend, the caller, takes its length as an int.
  return static_cast<int>(sent);
}

// Waits for one descriptor, restarting on EINTR. Returns poll's result.
int PollOne(int AFd, short AEvents, short& ARevents) {
  // The wait has no time limit. ARevents may hold POLLERR or POLLHUP even if they were not asked
  // for, so a result above 0 does not mean success.
  pollfd p{AFd, AEvents, 0};
  int rc;
  do {
    rc = ::poll(&p, 1, -1);
  } while (rc < 0 && errno == EINTR);
  ARevents = p.revents;
  return rc;
}

// Keeps the first occurrence, and with it the order. The search is linear, which suits the short
// address lists built here.
void AddUnique(std::vector<std::string>& AList, const std::string& AText) {
  if (std::find(AList.begin(), AList.end(), AText) == AList.end()) AList.push_back(AText);
}

// The addresses of a host name of AFamily (AF_INET, or AF_UNSPEC for both), in the
// resolver's order and without repeats. Returns 0, or the library's error number of the
// failed lookup.
int LookupAddresses(const std::string& AHost, int AFamily, std::vector<std::string>& AAddresses) {
  addrinfo hints{};
  // No AI_ADDRCONFIG: on a host whose only IPv4 address is loopback it would drop every
  // IPv4 answer, 127.0.0.1 included.
  hints.ai_family = AFamily;
  // Without a socket type getaddrinfo returns each address once per type (stream, datagram, raw).
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* answer = nullptr;
  const int rc = ::getaddrinfo(AHost.c_str(), nullptr, &hints, &answer);
  // There is no answer list to free after a failure. The translation must come right away, since
  // EAI_SYSTEM makes it read errno.
  if (rc != 0) return TVrStackLinux::ResolverErrorToSocketError(rc);
  for (addrinfo* a = answer; a != nullptr; a = a->ai_next) {
    if (a->ai_family != AF_INET && a->ai_family != AF_INET6) continue;
    if (AFamily != AF_UNSPEC && a->ai_family != AFamily) continue;
    sockaddr_storage address{};
    std::memcpy(&address, a->ai_addr, std::min<size_t>(a->ai_addrlen, sizeof(address)));
    int port = 0;
    // A mapped IPv6 answer is written as its IPv4 address and may repeat one already in the list,
    // hence the check on the text.
    AddUnique(AAddresses, SockAddrToText(address, port));
  }
  ::freeaddrinfo(answer);
  // A lookup that succeeds without a usable address counts as a failure, so a result of 0 promises
  // at least one entry; HostToAddress takes front() on that promise. It holds only if AAddresses
  // came in empty.
  return AAddresses.empty() ? Vr_WSANO_DATA : 0;
}

// getservbyname_r / getservbyport_r with a buffer that grows on ERANGE.
template <class TLookup>
bool LookupService(TLookup ALookup, std::vector<char>& ABuffer, servent& AEntry) {
  // The strings and alias list in AEntry point into ABuffer, so the caller must keep the buffer
  // alive and unchanged while it uses the entry.
  ABuffer.resize(1024);
  for (;;) {
    servent* found = nullptr;
    const int rc = ALookup(&AEntry, ABuffer.data(), ABuffer.size(), &found);
    // The size doubles from 1024 bytes up to 1 MiB; an ERANGE at that size ends the loop as "not
    // found".
    if (rc == ERANGE && ABuffer.size() < 1024 * 1024) {
      ABuffer.resize(ABuffer.size() * 2);
      continue;
    }
    // An unknown name or port can also come back as 0 with a null result, so both are tested.
    return rc == 0 && found != nullptr;
  }
}

} // namespace

// --- version ---

TVrStackVersionLinux::TVrStackVersionLinux() {
  FMaxUdpDatagram = 65507; // 65535 minus the IPv4 and UDP headers
  struct rlimit limit;
  // The soft limit on open descriptors, which files and pipes share with sockets. It is read once
  // here, so a later change of the limit does not show; no limit, or a failed query, gives
  // INT32_MAX.
  FMaxSockets = (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
                    ? static_cast<int32_t>(std::min<rlim_t>(limit.rlim_cur, INT32_MAX))
                    : INT32_MAX;
  FHighVersion = 0x0101;
  FVersion = 0x0101;
  struct utsname names;
  // System name and release joined by a space, or just "Linux" if uname fails.
  const std::string system = ::uname(&names) == 0 ? std::string(names.sysname) + " " + names.release : "Linux";
  FDescription = Format(LoadResString(RSStackDescription), {system});
  FSystemStatus = LoadResString(RSStackSystemStatus);
  FName = LoadResString(RSStackName);
}

// --- stack ---

TVrStackLinux::TVrStackLinux() { FStackVersion = std::make_unique<TVrStackVersionLinux>(); }

TVrStackLinux::~TVrStackLinux() = default;

// Used for errno values and for errors read from SO_ERROR alike. ASocket is looked at for EPIPE
// only.
int TVrStackLinux::ErrnoToSocketError(int AErrno, TVrSocket ASocket) {
  switch (AErrno) {
  case EINTR:
    return Vr_WSAEINTR;
  case EBADF:
    return Vr_WSAEBADF;
  case EACCES:
  case EPERM:
    return Vr_WSAEACCES;
  case EFAULT:
    return Vr_WSAEFAULT;
  case EINVAL:
    return Vr_WSAEINVAL;
  case EMFILE:
  case ENFILE:
    return Vr_WSAEMFILE;
  // EWOULDBLOCK is the same number as EAGAIN on Linux; a second case label for it would not
  // compile.
  case EAGAIN:
    return Vr_WSAEWOULDBLOCK;
  // What a non-blocking connect reports while it is under way, so callers of SockConnect have to
  // expect this number and not only Vr_WSAEWOULDBLOCK.
  case EINPROGRESS:
    return Vr_WSAEINPROGRESS;
  case EALREADY:
    return Vr_WSAEALREADY;
  case ENOTSOCK:
    return Vr_WSAENOTSOCK;
  case EDESTADDRREQ:
    return Vr_WSAEDESTADDRREQ;
  case EMSGSIZE:
    return Vr_WSAEMSGSIZE;
  case EPROTOTYPE:
    return Vr_WSAEPROTOTYPE;
  case ENOPROTOOPT:
    return Vr_WSAENOPROTOOPT;
  case EPROTONOSUPPORT:
    return Vr_WSAEPROTONOSUPPORT;
  case ESOCKTNOSUPPORT:
    return Vr_WSAESOCKTNOSUPPORT;
  case EOPNOTSUPP:
    return Vr_WSAEOPNOTSUPP;
  case EPFNOSUPPORT:
    return Vr_WSAEPFNOSUPPORT;
  case EAFNOSUPPORT:
    return Vr_WSAEAFNOSUPPORT;
  case EADDRINUSE:
    return Vr_WSAEADDRINUSE;
  case EADDRNOTAVAIL:
    return Vr_WSAEADDRNOTAVAIL;
  case ENETDOWN:
    return Vr_WSAENETDOWN;
  case ENETUNREACH:
    return Vr_WSAENETUNREACH;
  case ENETRESET:
    return Vr_WSAENETRESET;
  case ECONNABORTED:
    return Vr_WSAECONNABORTED;
  case ECONNRESET:
    return Vr_WSAECONNRESET;
  case ENOBUFS:
  case ENOMEM:
    return Vr_WSAENOBUFS;
  case EISCONN:
    return Vr_WSAEISCONN;
  case ENOTCONN:
    return Vr_WSAENOTCONN;
  case ESHUTDOWN:
    return Vr_WSAESHUTDOWN;
  case ETOOMANYREFS:
    return Vr_WSAETOOMANYREFS;
  case ETIMEDOUT:
    return Vr_WSAETIMEDOUT;
  case ECONNREFUSED:
    return Vr_WSAECONNREFUSED;
  case ELOOP:
    return Vr_WSAELOOP;
  case ENAMETOOLONG:
    return Vr_WSAENAMETOOLONG;
  case EHOSTDOWN:
    return Vr_WSAEHOSTDOWN;
  case EHOSTUNREACH:
    return Vr_WSAEHOSTUNREACH;
  case ENOTEMPTY:
    return Vr_WSAENOTEMPTY;
  // Linux reports a send after our own shutdown and a send to a peer that has reset the
  // connection both as EPIPE; the stack remembers its own shutdowns to tell them apart.
  case EPIPE:
    return (ASocket != Vr_INVALID_SOCKET && ShutdownSockets().Contains(ASocket)) ? Vr_WSAESHUTDOWN : Vr_WSAECONNRESET;
  default:
    // An errno without a counterpart passes through as it is, so LastSocketError can also hold a
    // plain Linux number.
    return AErrno;
  }
}

// Translates getaddrinfo and getnameinfo results, which are numbers of their own kind and must not
// go through ErrnoToSocketError.
int TVrStackLinux::ResolverErrorToSocketError(int AResolverError) {
  switch (AResolverError) {
  case 0:
    return 0;
  case EAI_NONAME:
    return Vr_WSAHOST_NOT_FOUND;
  case EAI_AGAIN:
    return Vr_WSATRY_AGAIN;
  case EAI_FAIL:
    return Vr_WSANO_RECOVERY;
#ifdef EAI_NODATA
  // This code and EAI_ADDRFAMILY are extensions that the C library's headers define only under
  // some settings, hence the #ifdef around each.
  case EAI_NODATA:
    return Vr_WSANO_DATA;
#endif
#ifdef EAI_ADDRFAMILY
  case EAI_ADDRFAMILY:
    return Vr_WSANO_DATA;
#endif
  case EAI_MEMORY:
    return Vr_WSAENOBUFS;
  case EAI_FAMILY:
    return Vr_WSAEAFNOSUPPORT;
  case EAI_SOCKTYPE:
    return Vr_WSAESOCKTNOSUPPORT;
  case EAI_BADFLAGS:
    return Vr_WSAEINVAL;
  // The real cause is in errno here, so no other call may come between the failed lookup and this
  // translation.
  case EAI_SYSTEM:
    return ErrnoToSocketError(errno);
  default:
    return Vr_WSANO_RECOVERY;
  }
}

// Affects the calling thread only.
void TVrStackLinux::SetLastSocketError(int AError) { tLastSocketError = AError; }

int TVrStackLinux::LastSocketError() { return tLastSocketError; }

// --- local host ---

std::string TVrStackLinux::HostName() {
  // One byte less than the array is offered and the last byte set to zero afterwards, because
  // gethostname need not terminate a name it had to cut. A failure gives an empty string and
  // leaves the last error alone.
  char name[250] = {0};
  if (::gethostname(name, sizeof(name) - 1) != 0) return std::string();
  name[sizeof(name) - 1] = '\0';
  return name;
}

// Rebuilds the IPv4 address list from the host's own name, with the network interfaces as a second
// source. The result is collected in a local vector first, and FLocalAddresses is filled at the
// end.
void TVrStackLinux::RefreshLocalAddresses() {
  // The list object is made once and then reused, so a refresh replaces its contents and not the
  // object.
  if (!FLocalAddresses) FLocalAddresses = std::make_unique<TStringList>();
  FLocalAddresses->Clear();

  std::vector<std::string> resolved;
  const int lookupError = LookupAddresses(HostName(), AF_INET, resolved);

  // Also true for an empty list, so a failed lookup falls back to the interfaces as well. Many
  // systems map their own name to a 127.x address, which other machines cannot use.
  const bool onlyLoopback = std::all_of(resolved.begin(), resolved.end(),
                                        [](const std::string& a) { return a.rfind("127.", 0) == 0; });
  std::vector<std::string> addresses;
  if (onlyLoopback) {
    ifaddrs* interfaces = nullptr;
    if (::getifaddrs(&interfaces) == 0) {
      for (ifaddrs* i = interfaces; i != nullptr; i = i->ifa_next) {
        if (i->ifa_addr == nullptr || i->ifa_addr->sa_family != AF_INET) continue;
        // Interfaces that are down, and loopback itself, give no address that others could reach.
        if ((i->ifa_flags & IFF_UP) == 0 || (i->ifa_flags & IFF_LOOPBACK) != 0) continue;
        char text[INET_ADDRSTRLEN] = {0};
        inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(i->ifa_addr)->sin_addr, text, sizeof(text));
        AddUnique(addresses, text);
      }
      ::freeifaddrs(interfaces);
    }
  }
  // Resolved addresses come after those of the interfaces: one 127.x answer and one interface
  // address give the interface address first and the 127.x one last.
  for (const std::string& a : resolved) AddUnique(addresses, a);

  if (addresses.empty()) {
    // The lookup's own error is the better explanation, so it is preferred to the general "no
    // data".
    tLastSocketError = lookupError != 0 ? lookupError : Vr_WSANO_DATA;
    CheckResult(Vr_SOCKET_ERROR);
  }
  for (const std::string& a : addresses) FLocalAddresses->Add(a);
}

// --- sockets ---

TVrSocket TVrStackLinux::SockCreate(int AFamily, int AType, int AProtocol) {
  int family;
  // Failures return Vr_SOCKET_ERROR in place of a socket number, here and in SockAccept.
  if (!TranslateFamily(AFamily, family)) return FailWith(Vr_WSAEAFNOSUPPORT);
  int type;
  switch (AType) {
  case Vr_SOCK_STREAM:
    type = SOCK_STREAM;
    break;
  case Vr_SOCK_DGRAM:
    type = SOCK_DGRAM;
    break;
  case Vr_SOCK_RAW:
    type = SOCK_RAW;
    break;
  default:
    return FailWith(Vr_WSAESOCKTNOSUPPORT);
  }
  // Close-on-exec is set in the same call, so that another thread starting a program at this
  // moment cannot pass the socket on to it.
  const int fd = ::socket(family, type | SOCK_CLOEXEC, AProtocol);
  if (fd < 0) return FailWithErrno();
  // Descriptor numbers are reused; a mark left on this number by an earlier socket would make a
  // reset read as our own shutdown.
  ShutdownSockets().Forget(fd);
  return fd;
}

TVrSocket TVrStackLinux::SockAccept(TVrSocket ASocket, std::string& AIP, int& APort) {
  sockaddr_storage addr{};
  int fd;
  do {
    // The length is both input and output, so it is set again for each retry.
    socklen_t len = sizeof(addr);
    // Linux does not hand O_NONBLOCK down from the listening socket, so the new socket blocks
    // whatever ASocket's mode is.
    fd = ::accept4(ASocket, reinterpret_cast<sockaddr*>(&addr), &len, SOCK_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return FailWithErrno(ASocket);
  ShutdownSockets().Forget(fd);
  AIP = SockAddrToText(addr, APort);
  return fd;
}

// Port 0 lets the kernel choose a free port; SockLocalName tells which one it was.
int TVrStackLinux::SockBind(TVrSocket ASocket, int AFamily, const std::string& AIP, int APort) {
  sockaddr_storage addr;
  socklen_t len = 0;
  if (!FillInetAddress(*this, ASocket, AFamily, AIP, APort, true, addr, len)) return Vr_SOCKET_ERROR;
  if (::bind(ASocket, reinterpret_cast<sockaddr*>(&addr), len) != 0) return FailWithErrno(ASocket);
  return 0;
}

int TVrStackLinux::SockClose(TVrSocket ASocket) {
  if (ASocket < 0) return FailWith(Vr_WSAENOTSOCK);
  // Closing a descriptor does not wake a thread that waits on it; shutting the receiving
  // side does (without sending anything), so waits end as they do on other platforms.
  ::shutdown(ASocket, SHUT_RD);
  // Must come before close. Once the number is free another thread may get it and mark it, and a
  // late Forget would erase that new mark.
  ShutdownSockets().Forget(ASocket);
  // Linux has released the descriptor even when close reports EINTR. Calling it again could close
  // a socket that another thread has just been given, so an interrupted close counts as done.
  if (::close(ASocket) != 0 && errno != EINTR) return FailWithErrno();
  return 0;
}

// On a non-blocking socket the usual result is a failure with Vr_WSAEINPROGRESS; once the socket
// turns writable, SockConnectResult tells how the attempt ended.
int TVrStackLinux::SockConnect(TVrSocket ASocket, int AFamily, const std::string& AIP, int APort) {
  sockaddr_storage addr;
  socklen_t len = 0;
  if (!FillInetAddress(*this, ASocket, AFamily, AIP, APort, false, addr, len)) return Vr_SOCKET_ERROR;
  if (::connect(ASocket, reinterpret_cast<sockaddr*>(&addr), len) == 0) return 0;
  if (errno != EINTR) return FailWithErrno(ASocket);
  // An interrupted connect goes on in the background: wait for its outcome.
  short revents = 0;
  if (PollOne(ASocket, POLLOUT, revents) < 0) return FailWithErrno(ASocket);
  int error = 0;
  socklen_t errorLen = sizeof(error);
  // Writable only says that the attempt is over; SO_ERROR says whether it worked, with 0 for
  // connected.
  if (::getsockopt(ASocket, SOL_SOCKET, SO_ERROR, &error, &errorLen) != 0) return FailWithErrno(ASocket);
  if (error != 0) return FailWith(ErrnoToSocketError(error, ASocket));
  return 0;
}

// Reading SO_ERROR also clears it, so the cause of a failed connect is given once. A second call
// finds 0 there and fails at getpeername with "not connected".
int TVrStackLinux::SockConnectResult(TVrSocket ASocket) {
  int error = 0;
  socklen_t len = sizeof(error);
  if (::getsockopt(ASocket, SOL_SOCKET, SO_ERROR, &error, &len) != 0) return FailWithErrno(ASocket);
  if (error != 0) return FailWith(ErrnoToSocketError(error, ASocket));
  // Writable without an error can also mean "not connected yet" after a spurious wake.
  sockaddr_storage peer{};
  socklen_t peerLen = sizeof(peer);
  if (::getpeername(ASocket, reinterpret_cast<sockaddr*>(&peer), &peerLen) != 0) return FailWithErrno(ASocket);
  return 0;
}

int TVrStackLinux::SockListen(TVrSocket ASocket, int ABacklog) {
  // The kernel silently cuts the backlog to its own configured maximum.
  if (::listen(ASocket, ABacklog) != 0) return FailWithErrno(ASocket);
  return 0;
}

int TVrStackLinux::SockSetNonBlocking(TVrSocket ASocket, bool AValue) {
  const int flags = ::fcntl(ASocket, F_GETFL);
  if (flags < 0) return FailWithErrno(ASocket);
  // Starts from the current flags so that the others survive. O_NONBLOCK belongs to the open
  // socket and not to the number, so duplicates of the descriptor change with it.
  const int wanted = AValue ? flags | O_NONBLOCK : flags & ~O_NONBLOCK;
  if (wanted != flags && ::fcntl(ASocket, F_SETFL, wanted) != 0) return FailWithErrno(ASocket);
  return 0;
}

int TVrStackLinux::SockReceive(TVrSocket ASocket, void* ABuffer, int ALength, int AFlags) {
  int flags;
  // A negative length would turn into a huge size_t in the call below, so it is refused here; the
  // other receives and sends do the same.
  if (ALength < 0 || !TranslateFlags(AFlags, flags)) return FailWith(Vr_WSAEINVAL);
  ssize_t n;
  do {
    n = ::recv(ASocket, ABuffer, static_cast<size_t>(ALength), flags);
  } while (n < 0 && errno == EINTR);
  if (n < 0) return FailWithErrno(ASocket);
  // On a stream socket 0 means that the peer has finished sending, unless ALength itself was 0.
  return static_cast<int>(n);
}

// For datagrams, one call takes one datagram, and what does not fit into ALength is lost. AIP and
// APort are set on success only.
int TVrStackLinux::SockReceiveFrom(TVrSocket ASocket, void* ABuffer, int ALength, int AFlags, std::string& AIP,
                                   int& APort) {
  int flags;
  if (ALength < 0 || !TranslateFlags(AFlags, flags)) return FailWith(Vr_WSAEINVAL);
  sockaddr_storage addr{};
  ssize_t n;
  do {
    socklen_t len = sizeof(addr);
    n = ::recvfrom(ASocket, ABuffer, static_cast<size_t>(ALength), flags, reinterpret_cast<sockaddr*>(&addr), &len);
  } while (n < 0 && errno == EINTR);
  if (n < 0) return FailWithErrno(ASocket);
  AIP = SockAddrToText(addr, APort);
  return static_cast<int>(n);
}

int TVrStackLinux::SockReceiveMessage(TVrSocket ASocket, void* ABuffer, int ALength, int AFlags, std::string& AIP,
                                      int& APort, int& ATimeToLive) {
  // Stays -1 unless the kernel attaches the value, which it does once Vr_IP_RECVTTL or
  // Vr_IPV6_RECVHOPLIMIT has been switched on through SockSetOption.
  ATimeToLive = -1;
  int flags;
  if (ALength < 0 || !TranslateFlags(AFlags, flags)) return FailWith(Vr_WSAEINVAL);
  sockaddr_storage addr{};
  iovec data{ABuffer, static_cast<size_t>(ALength)};
  // Room for four int-sized control messages, aligned because the kernel's headers are read in
  // place.
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int)) * 4];
  msghdr message{};
  ssize_t n;
  do {
    // recvmsg overwrites the name and control lengths and the flags in the structure, so each
    // retry starts from a fresh one.
    message = msghdr{};
    message.msg_name = &addr;
    message.msg_namelen = sizeof(addr);
    message.msg_iov = &data;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof(control);
    n = ::recvmsg(ASocket, &message, flags);
  } while (n < 0 && errno == EINTR);
  if (n < 0) return FailWithErrno(ASocket);
  for (cmsghdr* c = CMSG_FIRSTHDR(&message); c != nullptr; c = CMSG_NXTHDR(&message, c)) {
    // Both kinds are accepted, since an IPv6 socket can also receive IPv4 traffic.
    const bool ttl4 = c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_TTL;
    const bool hops6 = c->cmsg_level == IPPROTO_IPV6 && c->cmsg_type == IPV6_HOPLIMIT;
    if ((ttl4 || hops6) && c->cmsg_len >= CMSG_LEN(sizeof(int))) {
      int ttl;
      // Copied rather than read through an int pointer, because the data of a control message need
      // not be aligned for it.
      std::memcpy(&ttl, CMSG_DATA(c), sizeof(ttl));
      ATimeToLive = ttl;
    }
  }
  AIP = SockAddrToText(addr, APort);
  return static_cast<int>(n);
}

// Select semantics on top of poll: on success each list is cut down to its ready sockets, and the
// result counts entries over all lists. On failure or an exception the lists stay as they were
// passed.
int TVrStackLinux::SockSelect(TVrSocketList* ARead, TVrSocketList* AWrite, TVrSocketList* AErrors, int ATimeout) {
  TVrSocketList* lists[3] = {ARead, AWrite, AErrors};
  for (TVrSocketList* list : lists)
    if (list && list->size() > static_cast<size_t>(Vr_FD_SETSIZE)) throw EVrStackSetSizeExceeded(RSSetSizeExceeded);
  if (ATimeout < 0 && ATimeout != WaitForever) return FailWith(Vr_WSAEINVAL);

  // One poll entry per socket, asking for the union of what its lists want. A socket
  // appears at most once in a list, as in a set.
  static constexpr short Wanted[3] = {POLLIN | POLLRDHUP, POLLOUT, POLLPRI};
  // poll reports POLLERR, POLLHUP and POLLNVAL without being asked. Counting errors and bad
  // descriptors as ready in each list lets the caller wake up and learn the cause from its next
  // call on that socket.
  static constexpr short Ready[3] = {POLLIN | POLLRDHUP | POLLHUP | POLLERR | POLLNVAL,
                                     POLLOUT | POLLHUP | POLLERR | POLLNVAL, POLLPRI | POLLERR | POLLNVAL};
  std::vector<pollfd> fds;
  fds.reserve(3 * Vr_FD_SETSIZE);
  std::vector<size_t> entries[3]; // index into fds, in list order
  for (int l = 0; l < 3; ++l) {
    if (!lists[l]) continue;
    for (TVrSocket s : *lists[l]) {
      // poll ignores a negative descriptor without a word, so a wait on one could last forever; it
      // is refused instead.
      if (s < 0) return FailWith(Vr_WSAENOTSOCK);
      auto it = std::find_if(fds.begin(), fds.end(), [s](const pollfd& p) { return p.fd == s; });
      size_t index;
      if (it == fds.end()) {
        fds.push_back(pollfd{s, 0, 0});
        index = fds.size() - 1;
      } else {
        index = static_cast<size_t>(it - fds.begin());
      }
      // The list {5, 5} waits for socket 5 once and can give it back once.
      if (std::find(entries[l].begin(), entries[l].end(), index) != entries[l].end()) continue;
      fds[index].events = static_cast<short>(fds[index].events | Wanted[l]);
      entries[l].push_back(index);
    }
  }
  // Without a socket there is nothing to wait for, and poll would merely sleep for the time-out.
  if (fds.empty()) return FailWith(Vr_WSAEINVAL);

  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ATimeout < 0 ? 0 : ATimeout);
  int rc;
  for (;;) {
    // The remaining time is computed again after each interruption, so signals do not stretch the
    // wait. A time-out of 0 makes one poll that returns at once.
    const int wait = ATimeout == WaitForever ? -1 : RemainingMs(deadline);
    rc = ::poll(fds.data(), static_cast<nfds_t>(fds.size()), wait);
    if (rc >= 0 || errno != EINTR) break;
  }
  if (rc < 0) return FailWithErrno();

  int count = 0;
  for (int l = 0; l < 3; ++l) {
    if (!lists[l]) continue;
    lists[l]->clear();
    for (size_t index : entries[l])
      if (fds[index].revents & Ready[l]) {
        lists[l]->push_back(fds[index].fd);
        ++count;
      }
  }
  return count;
}

// May take fewer than ALength bytes; the caller has to send the rest.
int TVrStackLinux::SockSend(TVrSocket ASocket, const void* ABuffer, int ALength, int AFlags) {
  int flags;
  if (ALength < 0 || !TranslateFlags(AFlags, flags)) return FailWith(Vr_WSAEINVAL);
  // The deadline is for sends that can wait, so MSG_DONTWAIT skips it. An empty send skips it too:
  // SendBefore would never enter its loop, and an empty datagram would not go out.
  if (const auto deadline = tSendDeadline;
      deadline != std::chrono::steady_clock::time_point::max() && ALength > 0 && (flags & MSG_DONTWAIT) == 0)
    return SendBefore(ASocket, static_cast<const char*>(ABuffer), static_cast<size_t>(ALength), flags, deadline);
  ssize_t n;
  do {
    n = ::send(ASocket, ABuffer, static_cast<size_t>(ALength), flags | MSG_NOSIGNAL);
  } while (n < 0 && errno == EINTR);
  // Has to be asked before FailWithErrno, which would report the same EAGAIN as a would-block.
  if (n < 0 && IsSendTimeOut(errno, ASocket)) return FailWith(Vr_WSAETIMEDOUT);
  if (n < 0) return FailWithErrno(ASocket);
  return static_cast<int>(n);
}

int TVrStackLinux::SockSendTo(TVrSocket ASocket, const void* ABuffer, int ALength, int AFlags, const std::string& AIP,
                              int APort) {
  int flags;
  if (ALength < 0 || !TranslateFlags(AFlags, flags)) return FailWith(Vr_WSAEINVAL);
  sockaddr_storage addr;
  socklen_t len = 0;
  // Vr_AF_INET only satisfies the family check; FillInetAddress goes by the socket, so IPv6
  // targets work on an IPv6 socket. The thread's send deadline plays no part in this call.
  if (!FillInetAddress(*this, ASocket, Vr_AF_INET, AIP, APort, false, addr, len)) return Vr_SOCKET_ERROR;
  ssize_t n;
  do {
    n = ::sendto(ASocket, ABuffer, static_cast<size_t>(ALength), flags | MSG_NOSIGNAL,
                 reinterpret_cast<sockaddr*>(&addr), len);
  } while (n < 0 && errno == EINTR);
  if (n < 0) return FailWithErrno(ASocket);
  return static_cast<int>(n);
}

int TVrStackLinux::SockSetOption(TVrSocket ASocket, int ALevel, int AOptName, const void* AOptVal, int AOptLen) {
  if (AOptLen < 0 || (AOptLen > 0 && AOptVal == nullptr)) return FailWith(Vr_WSAEFAULT);
  int level = 0, name = 0;
  // By default the caller's bytes go to the kernel as they are. Options whose layout differs point
  // value and length at a converted local instead, and both must change together.
  const void* value = AOptVal;
  socklen_t length = static_cast<socklen_t>(AOptLen);
  linger lingerValue{};
  timeval timeValue{};
  if (ALevel == Vr_SOL_SOCKET) {
    level = SOL_SOCKET;
    switch (AOptName) {
    case Vr_SO_REUSEADDR:
      name = SO_REUSEADDR;
      break;
    case Vr_SO_KEEPALIVE:
      name = SO_KEEPALIVE;
      break;
    case Vr_SO_BROADCAST:
      name = SO_BROADCAST;
      break;
    case Vr_SO_SNDBUF:
      name = SO_SNDBUF;
      break;
    case Vr_SO_RCVBUF:
      name = SO_RCVBUF;
      break;
    case Vr_SO_LINGER: {
      // The size is checked before the copy, which would otherwise read past the caller's buffer.
      if (AOptLen < static_cast<int>(sizeof(TVrLinger))) return FailWith(Vr_WSAEFAULT);
      TVrLinger l;
      std::memcpy(&l, AOptVal, sizeof(l));
      // Copied field by field, since the library's structure need not have the system's layout.
      lingerValue.l_onoff = l.l_onoff;
      lingerValue.l_linger = l.l_linger;
      name = SO_LINGER;
      value = &lingerValue;
      length = sizeof(lingerValue);
      break;
    }
    case Vr_SO_SNDTIMEO:
    case Vr_SO_RCVTIMEO: {
      if (AOptLen < static_cast<int>(sizeof(uint32_t))) return FailWith(Vr_WSAEFAULT);
      uint32_t ms;
      std::memcpy(&ms, AOptVal, sizeof(ms));
      // The library gives milliseconds in 32 bits, the kernel wants seconds and microseconds: 2500
      // becomes 2 s and 500000 µs. 0 stays 0, which means no time-out.
      timeValue.tv_sec = static_cast<time_t>(ms / 1000);
      timeValue.tv_usec = static_cast<suseconds_t>((ms % 1000) * 1000);
      name = AOptName == Vr_SO_SNDTIMEO ? SO_SNDTIMEO : SO_RCVTIMEO;
      value = &timeValue;
      length = sizeof(timeValue);
      break;
    }
    default:
      // An option without a translation is refused, since its number could mean some other option
      // to the kernel.
      return FailWith(Vr_WSAENOPROTOOPT);
    }
  } else if (ALevel == Vr_IPPROTO_TCP && (AOptName == Vr_TCP_NODELAY || AOptName == Vr_TCP_QUICKACK)) {
    level = IPPROTO_TCP;
    name = AOptName == Vr_TCP_NODELAY ? TCP_NODELAY : TCP_QUICKACK;
  } else if (ALevel == Vr_IPPROTO_IP && (AOptName == Vr_IP_TTL || AOptName == Vr_IP_RECVTTL)) {
    level = IPPROTO_IP;
    name = AOptName == Vr_IP_TTL ? IP_TTL : IP_RECVTTL;
  } else if (ALevel == Vr_IPPROTO_IPV6 &&
             (AOptName == Vr_IPV6_V6ONLY || AOptName == Vr_IPV6_UNICAST_HOPS || AOptName == Vr_IPV6_RECVHOPLIMIT)) {
    level = IPPROTO_IPV6;
    name = AOptName == Vr_IPV6_V6ONLY         ? IPV6_V6ONLY
           : AOptName == Vr_IPV6_UNICAST_HOPS ? IPV6_UNICAST_HOPS
                                              : IPV6_RECVHOPLIMIT;
  } else {
    return FailWith(Vr_WSAENOPROTOOPT);
  }
  if (::setsockopt(ASocket, level, name, value, length) != 0) return FailWithErrno(ASocket);
  return 0;
}

int TVrStackLinux::SockShutdown(TVrSocket ASocket, int AHow) {
  int how;
  switch (AHow) {
  case Vr_SD_RECEIVE:
    how = SHUT_RD;
    break;
  case Vr_SD_SEND:
    how = SHUT_WR;
    break;
  case Vr_SD_BOTH:
    how = SHUT_RDWR;
    break;
  default:
    return FailWith(Vr_WSAEINVAL);
  }
  if (::shutdown(ASocket, how) != 0) return FailWithErrno(ASocket);
  // Marked only after the shutdown succeeded and only if it covered sending; a socket shut for
  // receiving can still send, and an EPIPE on it is the peer's doing.
  if (how != SHUT_RD) ShutdownSockets().Mark(ASocket);
  return 0;
}

void TVrStackLinux::SockPeerName(TVrSocket ASocket, int& AFamily, std::string& AIP, int& APort) {
  sockaddr_storage addr{};
  socklen_t len = sizeof(addr);
  if (::getpeername(ASocket, reinterpret_cast<sockaddr*>(&addr), &len) != 0) CheckResult(FailWithErrno(ASocket));
  // The family is the socket's: an IPv4 peer of a dual-stack socket gives 23 together with a
  // dotted address.
  AFamily = FamilyToLibrary(addr.ss_family);
  AIP = SockAddrToText(addr, APort);
}

void TVrStackLinux::SockLocalName(TVrSocket ASocket, int& AFamily, std::string& AIP, int& APort) {
  sockaddr_storage addr{};
  socklen_t len = sizeof(addr);
  if (::getsockname(ASocket, reinterpret_cast<sockaddr*>(&addr), &len) != 0) CheckResult(FailWithErrno(ASocket));
  AFamily = FamilyToLibrary(addr.ss_family);
  AIP = SockAddrToText(addr, APort);
}

// --- names ---

std::string TVrStackLinux::HostToAddress(const std::string& AHost) {
  std::vector<std::string> addresses;
  // Looks for IPv4 only and returns the resolver's first choice; HostToAddresses gives both
  // families.
  if (const int error = LookupAddresses(AHost, AF_INET, addresses); error != 0) CheckResult(FailWith(error));
  return addresses.front();
}

std::vector<std::string> TVrStackLinux::HostToAddresses(const std::string& AHost) {
  std::vector<std::string> addresses;
  if (const int error = LookupAddresses(AHost, AF_UNSPEC, addresses); error != 0) CheckResult(FailWith(error));
  return addresses;
}

std::string TVrStackLinux::AddressToHost(const std::string& AAddress) {
  sockaddr_storage addr{};
  socklen_t len = 0;
  if (IsDottedAddress(AAddress)) {
    auto& in = reinterpret_cast<sockaddr_in&>(addr);
    in.sin_family = AF_INET;
    // TextToInAddr's value is stored without a conversion, so it is in network order already. The
    // port stays 0, as only the host name is wanted.
    in.sin_addr.s_addr = TextToInAddr(AAddress);
    len = sizeof(in);
  } else if (AddressFamily(AAddress) == Vr_AF_INET6) {
    auto& in6 = reinterpret_cast<sockaddr_in6&>(addr);
    in6.sin6_family = AF_INET6;
    TVrIn6AddrBytes bytes;
    ParseIPv6Address(AAddress, bytes);
    std::memcpy(&in6.sin6_addr, bytes.data(), bytes.size());
    len = sizeof(in6);
  } else {
    CheckResult(FailWith(Vr_WSAEINVAL));
  }
  char host[NI_MAXHOST] = {0};
  // NI_NAMEREQD makes an address without a name fail, as Vr_WSAHOST_NOT_FOUND, where getnameinfo
  // would otherwise return the address itself as text.
  const int rc = ::getnameinfo(reinterpret_cast<sockaddr*>(&addr), len, host, sizeof(host), nullptr, 0, NI_NAMEREQD);
  if (rc != 0) CheckResult(FailWith(ResolverErrorToSocketError(rc)));
  return host;
}

// The services database is asked first, for any protocol; a text it does not know is then tried as
// a port number.
int TVrStackLinux::ServiceToPort(const std::string& AService) {
  std::vector<char> buffer;
  servent entry{};
  if (!AService.empty() &&
      LookupService([&](servent* e, char* b, size_t n,
                        servent** r) { return ::getservbyname_r(AService.c_str(), nullptr, e, b, n, r); },
                    buffer, entry))
    return ntohs(static_cast<uint16_t>(entry.s_port));
  int port;
  // The length test comes first: 65535 has five digits, so a longer text cannot be a port and is
  // never parsed.
  if (AService.size() > 5 || !TryDecimalDigits(AService, port) || port > 65535)
    throw EVrInvalidServiceName(RSInvalidServiceName, {AService});
  return port;
}

// A port out of range or without an entry gives an empty list, never an error.
std::unique_ptr<TStringList> TVrStackLinux::PortToServices(int APort) {
  auto list = std::make_unique<TStringList>();
  if (APort < 0 || APort > 65535) return list;
  std::vector<char> buffer;
  servent entry{};
  // The lookup wants the port in network order: 80, which is 0x0050, is passed as 0x5000 on a
  // little-endian machine.
  const int port = htons(static_cast<uint16_t>(APort));
  if (LookupService(
          [&](servent* e, char* b, size_t n, servent** r) { return ::getservbyport_r(port, nullptr, e, b, n, r); },
          buffer, entry)) {
    // The official name comes first, followed by the aliases, whose array ends with a null
    // pointer.
    list->Add(entry.s_name);
    for (char** alias = entry.s_aliases; alias && *alias; ++alias) list->Add(*alias);
  }
  return list;
}

// --- byte order ---

uint16_t TVrStackLinux::HostToNetShort(uint16_t AValue) { return htons(AValue); }
uint16_t TVrStackLinux::NetToHostShort(uint16_t AValue) { return ntohs(AValue); }
uint32_t TVrStackLinux::HostToNetLong(uint32_t AValue) { return htonl(AValue); }
uint32_t TVrStackLinux::NetToHostLong(uint32_t AValue) { return ntohl(AValue); }

// --- whole-file sends ---

int64_t TVrStackLinux::TransmitFile(TVrSocket ASocket, const std::string& AFileName) {
  const int file = ::open(AFileName.c_str(), O_RDONLY | O_CLOEXEC);
  if (file < 0) throw EFOpenError(FileOpenErrorText(AFileName, errno));
  struct stat st;
  if (::fstat(file, &st) != 0) {
    // Saved because close may change errno before the message is built.
    const int err = errno;
    ::close(file);
    throw EFOpenError(FileOpenErrorText(AFileName, err));
  }
  try {
    // The size is taken once, so bytes added to the file during the transmit are not sent.
    const int64_t sent = TransmitOpenFile(ASocket, file, st.st_size);
    ::close(file);
    return sent;
  } catch (...) {
    ::close(file);
    throw;
  }
}

// Sends ACount bytes from the start of AFile and returns how many went, which is less than ACount
// if the file shrank meanwhile. AFile stays open and belongs to the caller. Errors are raised as
// exceptions and also kept as the last error.
int64_t TVrStackLinux::TransmitOpenFile(TVrSocket ASocket, int AFile, int64_t ACount) {
  // sendfile reads at this offset and advances it, so the descriptor's own file position neither
  // matters nor moves.
  off_t offset = 0;
  int error = 0;
  const auto deadline = tSendDeadline;
  const bool bounded = deadline != std::chrono::steady_clock::time_point::max();
  // Under a send deadline the socket does not block for the transmit: sendfile takes what
  // fits and the wait for room is a poll bounded by what is left of the deadline. (A
  // blocking sendfile starts the socket's send time-out again for every piece it moves.)
  const int socketFlags = bounded ? ::fcntl(ASocket, F_GETFL) : -1;
  // The flag sits on the socket and not on one call, so it must be put back afterwards; a socket
  // that was non-blocking already is left as it is. The loop below leaves only through break,
  // which keeps the restoring line on the way.
  const bool madeNonBlocking = socketFlags >= 0 && (socketFlags & O_NONBLOCK) == 0 &&
                               ::fcntl(ASocket, F_SETFL, socketFlags | O_NONBLOCK) == 0;
  {
    // sendfile has no MSG_NOSIGNAL.
    TVrNoSigPipe quiet;
    while (offset < ACount) {
      if (bounded && SendMsLeft(deadline) == 0) {
        error = ETIMEDOUT;
        break;
      }
      // At most 1 GiB per call, which stays below the kernel's limit for one sendfile; a 3 GiB
      // file takes at least three rounds.
      const size_t chunk = static_cast<size_t>(std::min<off_t>(ACount - offset, 1 << 30));
      const ssize_t n = ::sendfile(ASocket, AFile, &offset, chunk);
      if (n > 0) continue;
      if (n == 0) break; // the file became shorter
      if (errno == EINTR) continue;
      // Without a deadline, EAGAIN on a blocking socket is the socket's own send time-out. This
      // test must precede the waits below, which would otherwise just go on waiting.
      if (!bounded && IsSendTimeOut(errno, ASocket)) {
        error = ETIMEDOUT;
        break;
      }
      if (errno == EAGAIN && bounded) {
        pollfd p{ASocket, POLLOUT, 0}; // the deadline is looked at again at the top
        // At least 1 ms, in case the deadline passed since the test at the top; the next round
        // then ends the loop.
        if (::poll(&p, 1, std::max(SendMsLeft(deadline), 1)) >= 0 || errno == EINTR) continue;
      } else if (errno == EAGAIN) {
        // Reached for a socket the caller made non-blocking: without a deadline the transmit waits
        // for room as long as it takes, and does not report a would-block halfway through a file.
        short revents = 0;
        if (PollOne(ASocket, POLLOUT, revents) >= 0) continue;
      }
      error = errno;
      break;
    }
  }
  // Comes before the exception below, so that the socket has its old mode back after a failure
  // too.
  if (madeNonBlocking) ::fcntl(ASocket, F_SETFL, socketFlags);
  if (error != 0) {
    const int code = ErrnoToSocketError(error, ASocket);
    tLastSocketError = code;
    EVrSocketError::RaiseWithCode(code, StandardSocketErrorText(code));
  }
  return static_cast<int64_t>(offset);
}

// Deadlines nest: the newest one counts even if it is later than the outer one, and the outer one
// returns with the destructor. The object must therefore be destroyed on the thread that made it,
// inner ones first.
TVrSendDeadline::TVrSendDeadline(TClock::time_point AEnd) : FPrevious(tSendDeadline) { tSendDeadline = AEnd; }
TVrSendDeadline::~TVrSendDeadline() { tSendDeadline = FPrevious; }
TVrSendDeadline::TClock::time_point TVrSendDeadline::Current() { return tSendDeadline; }

// Holds SIGPIPE back on the calling thread while the object lives, so a write to a closed
// connection shows up as EPIPE only.
TVrNoSigPipe::TVrNoSigPipe() {
  sigset_t pipeSet, pending;
  sigemptyset(&pipeSet);
  sigaddset(&pipeSet, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipeSet, &FOldMask);
  // Asked after blocking, so no SIGPIPE can slip in between. One that was waiting already is not
  // ours, and the destructor must leave it.
  sigpending(&pending);
  FWasPending = sigismember(&pending, SIGPIPE) == 1;
}

TVrNoSigPipe::~TVrNoSigPipe() {
  if (!FWasPending) {
    sigset_t pipeSet, pending;
    sigemptyset(&pipeSet);
    sigaddset(&pipeSet, SIGPIPE);
    sigpending(&pending);
    if (sigismember(&pending, SIGPIPE) == 1) {
      // A zero time-out takes the waiting signal if it is there and returns at once if it is not.
      const timespec noWait{0, 0};
      while (sigtimedwait(&pipeSet, nullptr, &noWait) < 0 && errno == EINTR) {
      }
    }
  }
  // Has to come last: unblocking with our SIGPIPE still pending would deliver it, and by default
  // that ends the process. Putting the old mask back, instead of just unblocking, keeps SIGPIPE
  // blocked where the caller had it so.
  pthread_sigmask(SIG_SETMASK, &FOldMask, nullptr);
}

} // namespace vorn
