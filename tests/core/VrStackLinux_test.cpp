#include "vornlib/core/VrStackLinux.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <future>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pthread.h>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>

#include "vornlib/core/VrGlobal.h"

using namespace vorn;
using namespace std::chrono_literals;

namespace {

// A stack and the sockets a test opens on 127.0.0.1, closed when the test ends.
class VrStackLinuxTest : public testing::Test {
protected:
  ~VrStackLinuxTest() override {
    // The body runs before the members are destroyed, so FStack is still there to close what is
    // left in FOpen.
    for (TVrSocket s : FOpen) FStack->SockClose(s);
  }

  TVrStack& S() { return *FStack; }

  // An invalid socket is reported as a failure but does not stop the test, and it still goes on
  // the list.
  TVrSocket Track(TVrSocket ASocket) {
    EXPECT_NE(ASocket, Vr_INVALID_SOCKET);
    FOpen.push_back(ASocket);
    return ASocket;
  }
  // Takes the socket off the list before closing it. Otherwise the destructor would close the same
  // number again, and by then the kernel may have given that number to another descriptor.
  int Close(TVrSocket ASocket) {
    FOpen.erase(std::remove(FOpen.begin(), FOpen.end(), ASocket), FOpen.end());
    return S().SockClose(ASocket);
  }
  // Reads back the port the kernel chose, which is how a bind to port 0 becomes a number that a
  // peer can connect to.
  int LocalPort(TVrSocket ASocket) {
    int family, port;
    std::string ip;
    S().SockLocalName(ASocket, family, ip, port);
    return port;
  }
  // Binding to port 0 lets the kernel pick a free port, so tests don't collide with each other or
  // with services on the machine. CheckResult turns a failed bind into an exception, which ends
  // the test there.
  TVrSocket Bound(int AType, int& APort) {
    const TVrSocket s = Track(S().AllocSocket(AType, 0));
    S().CheckResult(S().SockBind(s, Vr_AF_INET, "127.0.0.1", 0));
    APort = LocalPort(s);
    return s;
  }
  TVrSocket Listening(int& APort) {
    const TVrSocket s = Bound(Vr_SOCK_STREAM, APort);
    S().CheckResult(S().SockListen(s, 70));
    return s;
  }
  // One thread is enough for both ends: the kernel completes the handshake into the listener's
  // backlog, so SockConnect returns before SockAccept is called. The listener is tracked too and
  // stays open until the test ends.
  void ConnectedPair(TVrSocket& AClient, TVrSocket& AServer) {
    int port;
    const TVrSocket listener = Listening(port);
    AClient = Track(S().AllocSocket(Vr_SOCK_STREAM, 0));
    ASSERT_EQ(S().SockConnect(AClient, Vr_AF_INET, "127.0.0.1", port), 0);
    std::string ip;
    int peerPort = 0;
    AServer = Track(S().SockAccept(listener, ip, peerPort));
    EXPECT_EQ(ip, "127.0.0.1");
    EXPECT_EQ(peerPort, LocalPort(AClient));
  }
  // Waits (bounded) until ASocket is reported readable.
  bool Readable(TVrSocket ASocket, int ATimeout = 5000) {
    TVrSocketList list{ASocket};
    // SockSelect rewrites the list to the sockets that are ready, so the count and the remaining
    // content must both match.
    return S().SockSelect(&list, nullptr, nullptr, ATimeout) == 1 && list == TVrSocketList{ASocket};
  }
  // TCP may deliver the bytes in pieces, so this loops until ACount have arrived and asks for no
  // more than what is missing: for 5000 bytes, at most 4096 and then at most the rest. It gives up
  // after five seconds without data, at end of stream or on an error, and then returns a short
  // string that the caller's comparison rejects.
  std::string Receive(TVrSocket ASocket, size_t ACount) {
    std::string result;
    char buffer[4096];
    while (result.size() < ACount && Readable(ASocket)) {
      const int n = S().SockReceive(ASocket, buffer, static_cast<int>(std::min(sizeof(buffer), ACount - result.size())),
                                    0);
      if (n <= 0) break;
      result.append(buffer, static_cast<size_t>(n));
    }
    return result;
  }
  // Closes ASocket so that the peer gets a reset, and waits until the peer has it.
  void ResetFrom(TVrSocket ASocket, TVrSocket APeer) {
    // Lingering switched on with a time of zero makes close drop the connection with a reset
    // instead of the normal orderly shutdown.
    const TVrLinger abort{1, 0};
    ASSERT_EQ(S().SockSetOption(ASocket, Vr_SOL_SOCKET, Vr_SO_LINGER, &abort, sizeof(abort)), 0);
    ASSERT_EQ(Close(ASocket), 0);
    // A reset makes the peer readable. Waiting for that here means that the caller's next send
    // already meets the broken connection.
    ASSERT_TRUE(Readable(APeer));
  }

  std::unique_ptr<TVrStack> FStack = TVrStack::CreateDefaultStack();
  // Descriptors the destructor still has to close. A TVrSocket is a plain kernel descriptor, which
  // is why tests can hand one straight to fcntl or getsockopt.
  std::vector<TVrSocket> FOpen;
};

} // namespace

// The mapping is not one to one: EACCES and EPERM share 10013, and EPIPE joins ECONNRESET on
// 10054. EIO comes back unchanged.
TEST(VrStackLinuxErrors, ErrnoBecomesTheLibrarysNumber) {
  const std::pair<int, int> cases[] = {
      {EINTR, 10004},
      {EBADF, 10009},
      {EACCES, 10013},
      {EPERM, 10013},
      {EFAULT, 10014},
      {EINVAL, 10022},
      {EMFILE, 10024},
      {EAGAIN, 10035},
      {EINPROGRESS, 10036},
      {EALREADY, 10037},
      {ENOTSOCK, 10038},
      {EDESTADDRREQ, 10039},
      {EMSGSIZE, 10040},
      {EPROTOTYPE, 10041},
      {ENOPROTOOPT, 10042},
      {EPROTONOSUPPORT, 10043},
      {ESOCKTNOSUPPORT, 10044},
      {EOPNOTSUPP, 10045},
      {EPFNOSUPPORT, 10046},
      {EAFNOSUPPORT, 10047},
      {EADDRINUSE, 10048},
      {EADDRNOTAVAIL, 10049},
      {ENETDOWN, 10050},
      {ENETUNREACH, 10051},
      {ENETRESET, 10052},
      {ECONNABORTED, 10053},
      {ECONNRESET, 10054},
      {ENOBUFS, 10055},
      {EISCONN, 10056},
      {ENOTCONN, 10057},
      {ESHUTDOWN, 10058},
      {ETOOMANYREFS, 10059},
      {ETIMEDOUT, 10060},
      {ECONNREFUSED, 10061},
      {ELOOP, 10062},
      {ENAMETOOLONG, 10063},
      {EHOSTDOWN, 10064},
      {EHOSTUNREACH, 10065},
      {ENOTEMPTY, 10066},
      {EPIPE, 10054},
      {EIO, EIO},
  };
  for (const auto& [err, number] : cases) {
    SCOPED_TRACE(err);
    EXPECT_EQ(TVrStackLinux::ErrnoToSocketError(err), number);
  }
}

// Running out of memory in the resolver gets the socket number 10055, the same as ENOBUFS, not one
// from the 110xx range.
TEST(VrStackLinuxErrors, ResolverFailuresBecome11001To11004) {
  const std::pair<int, int> cases[] = {
      {EAI_NONAME, 11001}, {EAI_AGAIN, 11002}, {EAI_FAIL, 11003}, {EAI_NODATA, 11004}, {EAI_MEMORY, 10055},
  };
  for (const auto& [err, number] : cases) {
    SCOPED_TRACE(err);
    EXPECT_EQ(TVrStackLinux::ResolverErrorToSocketError(err), number);
  }
}

TEST_F(VrStackLinuxTest, StackVersion) {
  EXPECT_EQ(S().StackVersion().Name(), "Winsock stack");
  // The largest IPv4 datagram of 65535 bytes, less 20 for the IP header and 8 for the UDP header,
  // leaves 65507.
  EXPECT_EQ(S().StackVersion().MaxUdpDatagram(), 65507);
  EXPECT_GT(S().StackVersion().MaxSockets(), 0);
  EXPECT_FALSE(S().StackVersion().Description().empty());
}

TEST_F(VrStackLinuxTest, ConnectSendAndReceive) {
  TVrSocket client, server;
  ConnectedPair(client, server);
  EXPECT_EQ(S().SockSend(client, "hello", 5, 0), 5);
  EXPECT_EQ(Receive(server, 5), "hello");
  EXPECT_EQ(S().SockSend(server, "back", 4, 0), 4);
  char peek[4];
  ASSERT_TRUE(Readable(client));
  // Peeking leaves the bytes queued, so the Receive that follows must get the same four again.
  EXPECT_EQ(S().SockReceive(client, peek, 4, Vr_MSG_PEEK), 4);
  EXPECT_EQ(Receive(client, 4), "back");

  int family = 0, port = 0;
  std::string ip;
  S().SockPeerName(server, family, ip, port);
  EXPECT_EQ(family, Vr_AF_INET);
  EXPECT_EQ(ip, "127.0.0.1");
  EXPECT_EQ(port, LocalPort(client));
  // The client came from AllocSocket and the server from SockAccept, so this covers both ways of
  // creating a socket. Without the flag, a program started through exec would inherit the
  // connection and keep it open.
  for (TVrSocket s : {client, server}) EXPECT_TRUE(fcntl(s, F_GETFD) & FD_CLOEXEC);
}

TEST_F(VrStackLinuxTest, RefusedConnectIs10061) {
  int port;
  Bound(Vr_SOCK_STREAM, port); // holds the port without listening
  const TVrSocket client = Track(S().AllocSocket(Vr_SOCK_STREAM, 0));
  EXPECT_EQ(S().SockConnect(client, Vr_AF_INET, "127.0.0.1", port), -1);
  EXPECT_EQ(S().LastSocketError(), 10061);
  try {
    // CheckResult builds the exception from the last error, so no other socket call may come
    // between it and the failed connect.
    S().CheckResult(-1);
    FAIL();
  } catch (const EVrSocketError& e) {
    EXPECT_EQ(e.LastError(), 10061);
    EXPECT_STREQ(e.what(), "Socket Error # 10061\r\nConnection refused.");
  }
}

TEST_F(VrStackLinuxTest, CheckResultToleratesListedNumbers) {
  int port;
  Listening(port);
  const TVrSocket second = Track(S().AllocSocket(Vr_SOCK_STREAM, 0));
  const int bound = S().SockBind(second, Vr_AF_INET, "127.0.0.1", port);
  EXPECT_EQ(bound, -1);
  EXPECT_EQ(S().LastSocketError(), 10048);
  // The number is on the tolerated list, so the failure yields true instead of an exception.
  EXPECT_TRUE(S().CheckResult(bound, {10048}));

  int closedPort;
  Bound(Vr_SOCK_STREAM, closedPort);
  const TVrSocket client = Track(S().AllocSocket(Vr_SOCK_STREAM, 0));
  const int connected = S().SockConnect(client, Vr_AF_INET, "127.0.0.1", closedPort);
  try {
    // This failure is 10061 and the list names 10048, so CheckResult must still throw.
    S().CheckResult(connected, {10048});
    FAIL();
  } catch (const EVrSocketError& e) {
    EXPECT_EQ(e.LastError(), 10061);
  }
}

TEST_F(VrStackLinuxTest, FailedRawCallsSetTheirNumbers) {
  int port;
  const TVrSocket udp = Bound(Vr_SOCK_DGRAM, port);
  const TVrSocket tcp = Track(S().AllocSocket(Vr_SOCK_STREAM, 0));
  // A pipe end is a valid descriptor that is not a socket, which separates 10038 from the error
  // for a closed descriptor.
  int pipeFds[2];
  ASSERT_EQ(pipe(pipeFds), 0);
  char byte = 0;
  const int unknownOption = 0x7777;
  struct Case {
    const char* Call;
    std::function<int()> Run;
    int Error;
  };
  const Case cases[] = {
      {"send without destination", [&] { return S().SockSend(udp, "x", 1, 0); }, 10039},
      {"receive on a pipe", [&] { return S().SockReceive(pipeFds[0], &byte, 1, 0); }, 10038},
      {"unknown option",
       [&] {
         int one = 1;
         return S().SockSetOption(tcp, Vr_SOL_SOCKET, unknownOption, &one, 4);
       },
       10042},
      {"unknown level",
       [&] {
         int one = 1;
         return S().SockSetOption(tcp, 0x1234, 1, &one, 4);
       },
       10042},
      {"shutdown direction", [&] { return S().SockShutdown(tcp, 5); }, 10022},
      {"port out of range", [&] { return S().SockBind(tcp, Vr_AF_INET, "", 70000); }, 10022},
      {"unknown family", [&] { return S().SockBind(tcp, 99, "", 0); }, 10047},
      {"unknown flags", [&] { return S().SockReceive(udp, &byte, 1, 0x4000); }, 10022},
      {"close none", [&] { return S().SockClose(-1); }, 10038},
      {"shutdown unconnected", [&] { return S().SockShutdown(tcp, Vr_SD_BOTH); }, 10057},
      {"listen on datagrams", [&] { return S().SockListen(udp, 5); }, 10045},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Call);
    // Clearing the number first keeps a case from passing on the error its predecessor left
    // behind.
    TVrStackLinux::SetLastSocketError(0);
    EXPECT_EQ(c.Run(), -1);
    EXPECT_EQ(S().LastSocketError(), c.Error);
  }
  close(pipeFds[0]);
  close(pipeFds[1]);

  // A malformed address is thrown as a conversion error and does not come back as -1 with a socket
  // number.
  EXPECT_THROW(S().SockConnect(tcp, Vr_AF_INET, "not.an.address", 80), EConvertError);
  int family, peerPort;
  std::string ip;
  try {
    // SockPeerName throws by itself, unlike the calls in the table. The cases above left tcp
    // unconnected, hence 10057.
    S().SockPeerName(tcp, family, ip, peerPort);
    FAIL();
  } catch (const EVrSocketError& e) {
    EXPECT_EQ(e.LastError(), 10057);
  }
}

// Options are set through the library's constants and read back with plain getsockopt, so a wrong
// translation of level, name or value shows up. The two buffer sizes are checked for acceptance
// alone; Linux reports back twice the size that was asked for.
TEST_F(VrStackLinuxTest, SocketOptionsTranslate) {
  TVrSocket client, server;
  ConnectedPair(client, server);
  const int one = 1, size = 65536;
  // The library takes the time-out as milliseconds while Linux wants a timeval: 1500 becomes 1
  // second and 500000 microseconds.
  const uint32_t ms = 1500;
  const TVrLinger linger{1, 5};
  EXPECT_EQ(S().SockSetOption(client, Vr_SOL_SOCKET, Vr_SO_REUSEADDR, &one, 4), 0);
  EXPECT_EQ(S().SockSetOption(client, Vr_SOL_SOCKET, Vr_SO_KEEPALIVE, &one, 4), 0);
  EXPECT_EQ(S().SockSetOption(client, Vr_SOL_SOCKET, Vr_SO_SNDBUF, &size, 4), 0);
  EXPECT_EQ(S().SockSetOption(client, Vr_SOL_SOCKET, Vr_SO_RCVBUF, &size, 4), 0);
  EXPECT_EQ(S().SockSetOption(client, Vr_SOL_SOCKET, Vr_SO_LINGER, &linger, sizeof(linger)), 0);
  EXPECT_EQ(S().SockSetOption(client, Vr_SOL_SOCKET, Vr_SO_RCVTIMEO, &ms, 4), 0);
  EXPECT_EQ(S().SockSetOption(client, Vr_IPPROTO_TCP, Vr_TCP_NODELAY, &one, 4), 0);

  int value = 0;
  socklen_t length = sizeof(value);
  ASSERT_EQ(getsockopt(client, SOL_SOCKET, SO_REUSEADDR, &value, &length), 0);
  EXPECT_EQ(value, 1);
  ASSERT_EQ(getsockopt(client, IPPROTO_TCP, TCP_NODELAY, &value, &length), 0);
  EXPECT_EQ(value, 1);
  timeval tv{};
  // getsockopt reads the length as the room available and writes back what it used, so it is set
  // again for each new type.
  length = sizeof(tv);
  ASSERT_EQ(getsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &tv, &length), 0);
  EXPECT_EQ(tv.tv_sec, 1);
  EXPECT_EQ(tv.tv_usec, 500000);
  ::linger l{};
  length = sizeof(l);
  ASSERT_EQ(getsockopt(client, SOL_SOCKET, SO_LINGER, &l, &length), 0);
  EXPECT_EQ(l.l_onoff, 1);
  EXPECT_EQ(l.l_linger, 5);
}

// The limit holds for each list on its own: 65 sockets in any one of the three throw, while 64
// pass.
TEST_F(VrStackLinuxTest, SelectRefusesMoreThan64Sockets) {
  TVrSocketList sockets;
  for (int i = 0; i < 65; ++i) sockets.push_back(Track(S().AllocSocket(Vr_SOCK_DGRAM, 0)));
  for (int list = 0; list < 3; ++list) {
    SCOPED_TRACE(list);
    // SockSelect rewrites the list it is given, so every round works on a fresh copy.
    TVrSocketList copy = sockets;
    try {
      S().SockSelect(list == 0 ? &copy : nullptr, list == 1 ? &copy : nullptr, list == 2 ? &copy : nullptr, 0);
      FAIL();
    } catch (const EVrStackSetSizeExceeded& e) {
      EXPECT_STREQ(e.what(), "Set Size Exceeded.");
    }
  }
  sockets.pop_back();
  TVrSocketList writable = sockets;
  // Idle datagram sockets are writable at once, so all 64 come back, in the order they went in.
  EXPECT_EQ(S().SockSelect(nullptr, &writable, nullptr, 1000), 64);
  EXPECT_EQ(writable, sockets);
}

TEST_F(VrStackLinuxTest, SelectRefillsTheListsWithTheReadyOnesInOrder) {
  TVrSocket c1, s1, c2, s2, c3, s3;
  ConnectedPair(c1, s1);
  ConnectedPair(c2, s2);
  ConnectedPair(c3, s3);
  ASSERT_EQ(S().SockSend(c3, "3", 1, 0), 1);
  ASSERT_EQ(S().SockSend(c2, "2", 1, 0), 1);
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  TVrSocketList read, write, errors;
  int result = 0;
  // The two sends may become visible at different moments, so a round can find just one of them.
  // Each call overwrites the lists, which is why they are filled again before every attempt.
  do {
    read = {s1, s3, s2, s3}; // a socket counts once, as in a set
    write = {c1};
    errors = {s1};
    result = S().SockSelect(&read, &write, &errors, 1000);
  } while (result != 3 && std::chrono::steady_clock::now() < deadline);
  // Two readable sockets plus one writable make 3; the second mention of s3 adds nothing.
  EXPECT_EQ(result, 3);
  // The order is that of the list passed in, {s1, s3, s2, s3} without s1 and the repeat, not that
  // of the sends or the descriptors.
  EXPECT_EQ(read, (TVrSocketList{s3, s2}));
  EXPECT_EQ(write, TVrSocketList{c1});
  EXPECT_TRUE(errors.empty());
}

TEST_F(VrStackLinuxTest, SelectTimeOutIsBounded) {
  TVrSocket client, server;
  ConnectedPair(client, server);
  TVrSocketList read{server};
  EXPECT_EQ(S().SockSelect(&read, nullptr, nullptr, 0), 0);
  EXPECT_TRUE(read.empty());
  // The previous call emptied the list, so the socket has to go in again.
  read = {server};
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(S().SockSelect(&read, nullptr, nullptr, 300), 0);
  const auto elapsed = std::chrono::steady_clock::now() - start;
  // The lower bound leaves 50 ms for timer granularity and the upper one leaves room for a busy
  // machine.
  EXPECT_GE(elapsed, 250ms);
  EXPECT_LT(elapsed, 5s);
  EXPECT_TRUE(read.empty());
}

TEST_F(VrStackLinuxTest, SelectRejectsBadArguments) {
  const TVrSocket s = Track(S().AllocSocket(Vr_SOCK_DGRAM, 0));
  TVrSocketList none;
  // With no socket to wait for, the call fails instead of sleeping, whether the lists are null or,
  // as below, empty.
  EXPECT_EQ(S().SockSelect(nullptr, nullptr, nullptr, 0), -1);
  EXPECT_EQ(S().LastSocketError(), 10022);
  EXPECT_EQ(S().SockSelect(&none, nullptr, nullptr, WaitForever), -1);
  EXPECT_EQ(S().LastSocketError(), 10022);
  TVrSocketList list{s};
  // WaitForever is the accepted way to wait without limit; another negative time-out such as -5 is
  // an error.
  EXPECT_EQ(S().SockSelect(nullptr, &list, nullptr, -5), -1);
  EXPECT_EQ(S().LastSocketError(), 10022);
  // One bad descriptor fails the whole call, even though s itself is writable.
  list = {s, -1};
  EXPECT_EQ(S().SockSelect(nullptr, &list, nullptr, 0), -1);
  EXPECT_EQ(S().LastSocketError(), 10038);
}

TEST_F(VrStackLinuxTest, ClosedOrShutDownSocketsCountAsReadable) {
  TVrSocket c1, s1, c2, s2;
  ConnectedPair(c1, s1);
  ConnectedPair(c2, s2);
  ASSERT_EQ(Close(c1), 0); // the peer closed
  EXPECT_TRUE(Readable(s1));
  char byte;
  // Zero bytes is the end of the stream, which is what the readiness was announcing.
  EXPECT_EQ(S().SockReceive(s1, &byte, 1, 0), 0);
  ASSERT_EQ(S().SockShutdown(s2, Vr_SD_RECEIVE), 0); // shut down here
  // A time-out of 0 suffices because the shutdown was local, with nothing to wait for from the
  // network.
  EXPECT_TRUE(Readable(s2, 0));
}

TEST_F(VrStackLinuxTest, ClosingWakesAWaitOnAnotherThread) {
  TVrSocket client, server;
  ConnectedPair(client, server);
  auto waiter = std::async(std::launch::async, [&] {
    TVrSocketList read{server};
    return S().SockSelect(&read, nullptr, nullptr, WaitForever);
  });
  EXPECT_EQ(waiter.wait_for(50ms), std::future_status::timeout); // nothing to read yet
  // On Linux a bare close() does not wake a poll on another thread, so SockClose has to end the
  // connection in a way that the waiter notices.
  Close(server);
  ASSERT_EQ(waiter.wait_for(10s), std::future_status::ready);
  // The waiter sees the socket as ready, not as an error or a time-out.
  EXPECT_EQ(waiter.get(), 1);
}

TEST_F(VrStackLinuxTest, ClosingTheListenerWakesAnAccept) {
  int port;
  const TVrSocket listener = Listening(port);
  auto acceptor = std::async(std::launch::async, [&] {
    std::string ip;
    int peerPort;
    return S().SockAccept(listener, ip, peerPort);
  });
  EXPECT_EQ(acceptor.wait_for(50ms), std::future_status::timeout);
  // As with the select above, a thread blocked in accept has to be released by the close; it then
  // gets Vr_INVALID_SOCKET.
  Close(listener);
  ASSERT_EQ(acceptor.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(acceptor.get(), Vr_INVALID_SOCKET);
}

// The system's select() with its fd_set stops at descriptor 1023. Receiving through number 1500
// shows that the stack's wait is not bound by that.
TEST_F(VrStackLinuxTest, DescriptorsAbove1023Work) {
  rlimit limit{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
  // A process may raise its soft limit up to the hard one without privileges. If the hard limit is
  // under 1600, descriptor 1500 may be out of reach and the test is skipped.
  if (limit.rlim_cur < 1600) {
    if (limit.rlim_max < 1600) GTEST_SKIP() << "descriptor limit below 1600";
    limit.rlim_cur = 1600;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &limit), 0);
  }
  TVrSocket client, server;
  ConnectedPair(client, server);
  // The copy is a second descriptor for the same connection and needs its own close, so it is
  // tracked beside server.
  const TVrSocket high = Track(dup2(server, 1500));
  ASSERT_EQ(high, 1500);
  ASSERT_EQ(S().SockSend(client, "high", 4, 0), 4);
  EXPECT_EQ(Receive(high, 4), "high");
}

TEST_F(VrStackLinuxTest, SendAfterOwnShutdownIs10058AndToAResetPeerIs10054) {
  TVrSocket c1, s1, c2, s2;
  ConnectedPair(c1, s1);
  ConnectedPair(c2, s2);
  ASSERT_EQ(S().SockShutdown(c1, Vr_SD_SEND), 0);
  // Linux answers this send with EPIPE, which the errno table alone would turn into 10054. The
  // send has to tell a local shutdown apart from a lost peer to arrive at 10058.
  EXPECT_EQ(S().SockSend(c1, "x", 1, 0), -1);
  EXPECT_EQ(S().LastSocketError(), 10058);

  // The first send after a reset typically fails with ECONNRESET and later ones with EPIPE; the
  // table maps both to 10054, so the caller sees one steady answer.
  ResetFrom(s2, c2);
  // No SIGPIPE ends the process: every send is -1 with "reset by peer".
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(S().SockSend(c2, "x", 1, 0), -1);
    EXPECT_EQ(S().LastSocketError(), 10054);
  }
}

TEST_F(VrStackLinuxTest, DatagramsCarryTheSenderAddress) {
  int portA, portB;
  const TVrSocket a = Bound(Vr_SOCK_DGRAM, portA);
  const TVrSocket b = Bound(Vr_SOCK_DGRAM, portB);
  ASSERT_EQ(S().SockSendTo(b, "ping", 4, 0, "127.0.0.1", portA), 4);
  ASSERT_TRUE(Readable(a));
  char buffer[16];
  std::string ip;
  int port = 0;
  ASSERT_EQ(S().SockReceiveFrom(a, buffer, sizeof(buffer), 0, ip, port), 4);
  EXPECT_EQ(std::string(buffer, 4), "ping");
  EXPECT_EQ(ip, "127.0.0.1");
  EXPECT_EQ(port, portB);
  // 65536 is one above the highest port. It must be refused, not cut to 16 bits, which would make
  // it port 0.
  EXPECT_EQ(S().SockSendTo(b, "x", 1, 0, "127.0.0.1", 65536), -1);
  EXPECT_EQ(S().LastSocketError(), 10022);
}

TEST_F(VrStackLinuxTest, DatagramsCanCarryTheirTimeToLive) {
  int portA, portB;
  const TVrSocket a = Bound(Vr_SOCK_DGRAM, portA);
  const TVrSocket b = Bound(Vr_SOCK_DGRAM, portB);
  const int ttl = 7, on = 1;
  // Loopback does not pass through a router, so the value arrives as it was sent, 7.
  ASSERT_EQ(S().SockSetOption(b, Vr_IPPROTO_IP, Vr_IP_TTL, &ttl, 4), 0);
  struct Case {
    const char* Name;
    bool Report;
    int TimeToLive;
  };
  // The case without the report has to come first, because the option stays on once it is set. It
  // expects -1, the answer when the time to live is unknown.
  for (const Case& c : {Case{"not asked for", false, -1}, Case{"asked for", true, 7}}) {
    SCOPED_TRACE(c.Name);
    if (c.Report) {
      ASSERT_EQ(S().SockSetOption(a, Vr_IPPROTO_IP, Vr_IP_RECVTTL, &on, 4), 0);
    }
    ASSERT_EQ(S().SockSendTo(b, "ping", 4, 0, "127.0.0.1", portA), 4);
    ASSERT_TRUE(Readable(a));
    char buffer[16];
    std::string ip;
    int port = 0, timeToLive = 0;
    ASSERT_EQ(S().SockReceiveMessage(a, buffer, sizeof(buffer), 0, ip, port, timeToLive), 4);
    EXPECT_EQ(std::string(buffer, 4), "ping");
    EXPECT_EQ(ip, "127.0.0.1");
    EXPECT_EQ(port, portB);
    EXPECT_EQ(timeToLive, c.TimeToLive);
  }
  int got = 0;
  std::string ip;
  int port = 0;
  // A bad descriptor gives Vr_WSAEBADF here, whereas SockClose(-1) gives 10038.
  EXPECT_EQ(S().SockReceiveMessage(-1, &got, 4, 0, ip, port, got), -1);
  EXPECT_EQ(S().LastSocketError(), Vr_WSAEBADF);
}

TEST_F(VrStackLinuxTest, NamesOfThisHost) {
  EXPECT_EQ(S().HostToAddress("localhost"), "127.0.0.1");
  EXPECT_FALSE(S().AddressToHost("127.0.0.1").empty());
  try {
    S().AddressToHost("not an address");
    FAIL();
  } catch (const EVrSocketError& e) {
    EXPECT_EQ(e.LastError(), 10022);
  }
  EXPECT_FALSE(S().HostName().empty());
  TStrings& addresses = S().GetLocalAddressList();
  ASSERT_GT(addresses.Count(), 0);
  for (int i = 0; i < addresses.Count(); ++i) EXPECT_TRUE(S().IsDottedAddress(addresses[i])) << addresses[i];
  // LocalAddress is the first entry of the same list, so the two must agree.
  EXPECT_EQ(S().LocalAddress(), S().GetLocalAddressList()[0]);
}

TEST_F(VrStackLinuxTest, ServicesAndPorts) {
  EXPECT_EQ(S().ServiceToPort("80"), 80);
  EXPECT_EQ(S().ServiceToPort("0"), 0);
  EXPECT_EQ(S().ServiceToPort("65535"), 65535);
  // Digits count as a port just within 0 to 65535 and without any other character: 65536 is one
  // too many, "8o" ends in a letter and " 80" starts with a space. All of these throw, with the
  // input repeated in the message.
  for (const char* bad : {"no-such-service-here", "", "65536", "-1", "8o", " 80", "123456"}) {
    SCOPED_TRACE(bad);
    try {
      S().ServiceToPort(bad);
      FAIL();
    } catch (const EVrInvalidServiceName& e) {
      EXPECT_EQ(std::string(e.what()), std::string(bad) + " is not a valid service.");
    }
  }
  // Ports out of range give an empty list, not an exception.
  EXPECT_EQ(S().PortToServices(-1)->Count(), 0);
  EXPECT_EQ(S().PortToServices(65536)->Count(), 0);
  // Names are looked up in the system's services database, which small installations may lack. The
  // numeric checks above don't depend on it.
  if (getservbyname("echo", nullptr) == nullptr) GTEST_SKIP() << "no services database";
  EXPECT_EQ(S().ServiceToPort("echo"), 7);
  EXPECT_EQ(S().ServiceToPort("smtp"), 25);
  auto names = S().PortToServices(7);
  ASSERT_GT(names->Count(), 0);
  EXPECT_EQ(names->Get(0), "echo");
}

TEST_F(VrStackLinuxTest, FileTransmitterSendsAWholeFile) {
  // The hook is expected to be in place already, without the test installing it.
  ASSERT_EQ(FileTransmitter(), &TVrStackLinux::TransmitFile);
  const std::string name = NewTempFileName();
  std::string content;
  // Counting numbers make a lost, repeated or swapped block visible, which a constant filler would
  // hide. The total is at least 3145745 bytes.
  for (int i = 0; content.size() < 3 * 1024 * 1024 + 17; ++i) content += std::to_string(i) + ",";
  {
    std::ofstream out(name, std::ios::binary);
    out << content;
  }
  TVrSocket client, server;
  ConnectedPair(client, server);
  // The reader has to run alongside the transmit. The file can be larger than the socket buffers
  // hold, and then sending blocks until someone reads.
  auto reader = std::async(std::launch::async, [&] { return Receive(server, content.size()); });
  EXPECT_EQ(FileTransmitter()(client, name), static_cast<int64_t>(content.size()));
  ASSERT_EQ(reader.wait_for(30s), std::future_status::ready);
  // Comparing inside EXPECT_TRUE keeps a mismatch from printing two strings of 3 MB.
  EXPECT_TRUE(reader.get() == content);

  EXPECT_THROW(TVrStackLinux::TransmitFile(client, name + ".missing"), EFOpenError);
  ResetFrom(server, client);
  try {
    TVrStackLinux::TransmitFile(client, name);
    FAIL();
  } catch (const EVrSocketError& e) {
    EXPECT_EQ(e.LastError(), 10054);
  }
  DeleteFile(name);

  SetFileTransmitter(nullptr);
  EXPECT_EQ(FileTransmitter(), nullptr);
  // The hook is shared by the whole process, so it is put back for the tests that run later.
  SetFileTransmitter(&TVrStackLinux::TransmitFile);
}

TEST_F(VrStackLinuxTest, ASendDeadlineEndsBlockedSendsAndLeavesTheSocketAsItWas) {
  TVrSocket client, server;
  ConnectedPair(client, server); // the server side never reads
  // 16 MiB is meant to exceed what the two socket buffers take, so that a single send cannot
  // finish.
  const std::string block(size_t{16} << 20, 'x');
  const int size = static_cast<int>(block.size());
  const std::string name = NewTempFileName();
  const int file = open(name.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ASSERT_GE(file, 0);
  // Extending the file by truncation gives it 16 MiB of zeros without writing them.
  ASSERT_EQ(ftruncate(file, off_t{16} << 20), 0);
  const auto start = std::chrono::steady_clock::now();
  {
    // The deadline applies to sends while this object lives. It is a point in time, not a span per
    // call, so the sends below share the same 200 ms.
    TVrSendDeadline bound(start + 200ms);
    EXPECT_EQ(TVrSendDeadline::Current(), start + 200ms);
    // What fits goes; at the deadline the send returns what went, and the next one fails.
    const int sent = S().SockSend(client, block.data(), size, 0);
    EXPECT_GT(sent, 0);
    EXPECT_LT(sent, size);
    EXPECT_EQ(S().SockSend(client, block.data(), size, 0), Vr_SOCKET_ERROR);
    EXPECT_EQ(S().LastSocketError(), Vr_WSAETIMEDOUT);
    try {
      // The deadline has passed by now and the buffers are full, so the transmit must throw
      // instead of waiting for the peer.
      TVrStackLinux::TransmitOpenFile(client, file, off_t{16} << 20);
      ADD_FAILURE() << "the file went to a peer that reads nothing";
    } catch (const EVrSocketError& e) {
      EXPECT_EQ(e.LastError(), Vr_WSAETIMEDOUT);
    }
  }
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
  // Leaving the scope restores the previous state; max() stands for no deadline.
  EXPECT_EQ(TVrSendDeadline::Current(), std::chrono::steady_clock::time_point::max());
  // The transmit ran the socket non-blocking; it blocks again, as it did before.
  EXPECT_EQ(fcntl(client, F_GETFL) & O_NONBLOCK, 0);
  // A socket its owner made non-blocking takes what fits and then says at once that it is
  // full, deadline or not.
  ASSERT_EQ(S().SockSetNonBlocking(client, true), 0);
  {
    const auto longBound = std::chrono::steady_clock::now() + 60s;
    TVrSendDeadline bound(longBound);
    int n, sends = 0;
    // Sends until the kernel takes no more. The cap of 1000 ends the loop should the sends keep
    // succeeding.
    while ((n = S().SockSend(client, block.data(), size, 0)) > 0 && ++sends < 1000) {
    }
    EXPECT_EQ(n, Vr_SOCKET_ERROR);
    EXPECT_EQ(S().LastSocketError(), Vr_WSAEWOULDBLOCK);
    // Less than 10 of the 60 seconds may have gone by, which shows that the full socket was
    // reported at once and not at the deadline.
    EXPECT_LT(std::chrono::steady_clock::now(), longBound - 50s);
  }
  close(file);
  DeleteFile(name);
}

namespace {
std::atomic<int> GSignalsSeen{0};
// A signal handler may do very little; a single atomic increment is within those limits.
void CountSignal(int) { GSignalsSeen.fetch_add(1); }
} // namespace

TEST_F(VrStackLinuxTest, InterruptedWaitsGoOnForTheRemainingTime) {
  struct sigaction action {
  }, old{};
  action.sa_handler = CountSignal; // no SA_RESTART: poll returns EINTR
  sigemptyset(&action.sa_mask);
  ASSERT_EQ(sigaction(SIGUSR1, &action, &old), 0);
  TVrSocket client, server;
  ConnectedPair(client, server);
  std::atomic<bool> waiting{false};
  pthread_t waiterThread{};
  auto waiter = std::async(std::launch::async, [&] {
    // Stored before the flag is set, so once the main thread sees waiting as true it also sees a
    // valid thread id.
    waiterThread = pthread_self();
    waiting.store(true);
    TVrSocketList read{server};
    const auto start = std::chrono::steady_clock::now();
    const int result = S().SockSelect(&read, nullptr, nullptr, 600);
    return std::make_pair(result, std::chrono::steady_clock::now() - start);
  });
  while (!waiting.load()) std::this_thread::yield();
  const auto until = std::chrono::steady_clock::now() + 5s;
  // The 20 ms wait also spaces the signals, about 30 of them over a 600 ms select. If each
  // interruption started the full time again, the select could not end while signals kept coming,
  // and the five-second bound below would fail.
  while (waiter.wait_for(20ms) != std::future_status::ready && std::chrono::steady_clock::now() < until)
    pthread_kill(waiterThread, SIGUSR1);
  ASSERT_EQ(waiter.wait_for(5s), std::future_status::ready);
  const auto [result, elapsed] = waiter.get();
  // The old handler comes back after the waiter has finished, so no signal meant for this test
  // reaches it.
  sigaction(SIGUSR1, &old, nullptr);
  EXPECT_GT(GSignalsSeen.load(), 0);
  EXPECT_EQ(result, 0); // a time-out, not a failure
  EXPECT_GE(elapsed, 550ms);
  EXPECT_LT(elapsed, 5s);
}

TEST_F(VrStackLinuxTest, TheLastErrorBelongsToTheThread) {
  TVrStackLinux::SetLastSocketError(10048);
  int otherThreadsError = 0;
  std::thread([&] {
    EXPECT_EQ(S().SockClose(-1), -1);
    otherThreadsError = S().LastSocketError();
  }).join();
  EXPECT_EQ(otherThreadsError, 10038);
  // The failed close on the other thread must leave the number set here untouched.
  EXPECT_EQ(S().LastSocketError(), 10048);
}
