// Both address families through the stack, the socket handle and the TCP client: IPv6 text
// in and out (RFC 5952), sockets on ::1, a client that reaches IPv6 literals and names of
// both families (its staggered attempts in a namespace whose IPv6 route is dead), SOCKS 5
// with IPv6 destinations through microsocks and danted, and SOCKS 4's clear refusal.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/VrTestDaemon.h"
#include "tests/support/VrTestNetNamespace.h"
#include "tests/support/VrTestPeer.h"
#include "vornlib/core/VrComponent.h"
#include "vornlib/core/VrSocks.h"
#include "vornlib/core/VrStack.h"
#include "vornlib/core/VrTCPClient.h"
#include "vornlib/rtl/VrSysExceptions.h"

using namespace vorn;
using namespace vorn::test;

namespace {

#define SKIP_OR_FAIL_UNLESS_READY(daemon)                        \
  do {                                                           \
    if ((daemon).Missing()) VR_MISSING_PEER((daemon).Failure()); \
    ASSERT_TRUE((daemon).Ready()) << (daemon).Failure();         \
  } while (0)

// What a component reported through OnStatus, in order.
struct TStatusLog {
  std::vector<std::string> Texts;
  void Attach(TVrComponent& AComponent) {
    AComponent.OnStatus = [this](TObject*, TVrStatus, const std::string& AText) { Texts.push_back(AText); };
  }
  size_t Count(const std::string& AText) const {
    size_t n = 0;
    for (const std::string& t : Texts) n += t == AText;
    return n;
  }
};

void ExpectEchoes(TVrTCPClient& AClient, const std::string& AText) {
  AClient.SendLine(AText);
  EXPECT_EQ(AClient.ReceiveLine(), AText);
}

// The address a raw accepted socket's peer has, as text.
std::string PeerText(int AFd) {
  sockaddr_storage a{};
  socklen_t len = sizeof a;
  if (getpeername(AFd, reinterpret_cast<sockaddr*>(&a), &len) != 0) return "?";
  char text[INET6_ADDRSTRLEN] = {0};
  if (a.ss_family == AF_INET6) inet_ntop(AF_INET6, &reinterpret_cast<sockaddr_in6&>(a).sin6_addr, text, sizeof text);
  else inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in&>(a).sin_addr, text, sizeof text);
  return text;
}

// A component keeps the stack alive for the test's raw calls.
struct TStackHolder {
  TVrTCPClient Keep{nullptr};
  TVrStack& S() { return *GlobalStack(); }
};

} // namespace

// --- address text ---

TEST(VrDualStackText, FamiliesCanonicalFormsAndHostPorts) {
  struct TCase {
    const char* Text;
    int Family;            // AddressFamily
    const char* Canonical; // CanonicalIPv6 of an IPv6 address
  } cases[] = {
      {"127.0.0.1", Vr_AF_INET, nullptr},
      {"::1", Vr_AF_INET6, "::1"},
      {"[::1]", Vr_AF_INET6, "::1"},
      {"::", Vr_AF_INET6, "::"},
      {"2001:DB8:0:0:0:0:0:1", Vr_AF_INET6, "2001:db8::1"},
      {"2001:db8:0:0:1:0:0:1", Vr_AF_INET6, "2001:db8::1:0:0:1"}, // the first longest run goes
      {"2001:0db8:0000:0000:0000:ff00:0042:8329", Vr_AF_INET6, "2001:db8::ff00:42:8329"},
      {"2001:db8:0:1:1:1:1:1", Vr_AF_INET6, "2001:db8:0:1:1:1:1:1"}, // one zero field stays
      {"::ffff:127.0.0.1", Vr_AF_INET6, "127.0.0.1"},                // an IPv4 peer of a dual socket
      {"::FFFF:7F00:2", Vr_AF_INET6, "127.0.0.2"},
      {"fe80::1", Vr_AF_INET6, "fe80::1"},
      {"", 0, nullptr},
      {"localhost", 0, nullptr},
      {"::1%lo", 0, nullptr},
      {"[::1", 0, nullptr},
      {"::1]", 0, nullptr},
      {"1:2:3:4:5:6:7:8:9", 0, nullptr},
      {":::", 0, nullptr},
      {"12345::", 0, nullptr},
      {"[127.0.0.1]", 0, nullptr},
      {" ::1", 0, nullptr},
      {"gggg::1", 0, nullptr},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Text);
    EXPECT_EQ(TVrStack::AddressFamily(c.Text), c.Family);
    if (c.Canonical != nullptr) {
      EXPECT_EQ(TVrStack::CanonicalIPv6(c.Text), c.Canonical);
    } else if (c.Family == 0) {
      EXPECT_THROW(TVrStack::CanonicalIPv6(c.Text), EConvertError);
      TVrIn6AddrBytes bytes;
      EXPECT_THROW(TVrStack::ParseIPv6Address(c.Text, bytes), EConvertError);
    }
  }
  // A NUL would end the text where the system reads it: "::1" and something else.
  EXPECT_EQ(TVrStack::AddressFamily(std::string("::1\0evil", 8)), 0);
  EXPECT_EQ(TVrStack::HostPortText("::1", 80), "[::1]:80");
  EXPECT_EQ(TVrStack::HostPortText("127.0.0.1", 80), "127.0.0.1:80");
  EXPECT_EQ(TVrStack::HostPortText("example.org", 8080), "example.org:8080");
  EXPECT_EQ(TVrStack::UrlHost("2001:db8::1"), "[2001:db8::1]");
  EXPECT_EQ(TVrStack::UrlHost("localhost"), "localhost");
  try {
    TVrStack::CanonicalIPv6("nope");
    ADD_FAILURE() << "no exception";
  } catch (const EConvertError& e) {
    EXPECT_STREQ(e.what(), "nope is not a valid IPv6 address.");
  }

  TStackHolder h;
  // The loopback rule and the dotted rule stay; IPv6 literals come back canonical, unlooked-up.
  EXPECT_EQ(h.S().ResolveHostAddress("localhost"), "127.0.0.1");
  EXPECT_EQ(h.S().ResolveHostAddress("[0:0::1]"), "::1");
  EXPECT_EQ(h.S().ResolveHostAddresses("[::1]"), std::vector<std::string>{"::1"});
  EXPECT_EQ(h.S().ResolveHostAddresses("127.0.0.1"), std::vector<std::string>{"127.0.0.1"});
  EXPECT_FALSE(h.S().IsDottedAddress("::1"));
}

// --- raw sockets of both families ---

TEST(VrDualStackSockets, BindConnectAndNamesOverIPv6Loopback) {
  TStackHolder h;
  TVrStack& s = h.S();
  const TVrSocket listener = s.AllocSocket(Vr_SOCK_STREAM, 0, Vr_AF_INET6);
  ASSERT_EQ(s.SockBind(listener, Vr_AF_INET6, "::1", 0), 0);
  ASSERT_EQ(s.SockListen(listener, 4), 0);
  int family = 0, port = 0;
  std::string ip;
  s.SockLocalName(listener, family, ip, port);
  EXPECT_EQ(family, Vr_AF_INET6);
  EXPECT_EQ(ip, "::1");
  ASSERT_GT(port, 0);

  const TVrSocket client = s.AllocSocket(Vr_SOCK_STREAM, 0, Vr_AF_INET6);
  ASSERT_EQ(s.SockConnect(client, Vr_AF_INET6, "[::1]", port), 0);
  std::string peerIP;
  int peerPort = 0;
  const TVrSocket accepted = s.SockAccept(listener, peerIP, peerPort);
  ASSERT_NE(accepted, Vr_INVALID_SOCKET);
  EXPECT_EQ(peerIP, "::1");
  s.SockPeerName(client, family, ip, port);
  EXPECT_EQ(family, Vr_AF_INET6);
  EXPECT_EQ(ip, "::1");

  // An IPv4 socket cannot take an IPv6 address: a clear family error, not a bad text.
  const TVrSocket v4 = s.AllocSocket(Vr_SOCK_STREAM, 0);
  EXPECT_EQ(s.SockConnect(v4, Vr_AF_INET, "::1", port), Vr_SOCKET_ERROR);
  EXPECT_EQ(s.LastSocketError(), Vr_WSAEAFNOSUPPORT);
  // An IPv6 socket takes neither a name nor half an address.
  EXPECT_THROW(s.SockConnect(client, Vr_AF_INET6, "not.an.address", 80), EConvertError);
  for (TVrSocket fd : {listener, client, accepted, v4}) s.SockClose(fd);
}

TEST(VrDualStackSockets, BindingIPChoosesTheFamilies) {
  // "" is both families on one socket, "::" IPv6 alone, "0.0.0.0" IPv4 alone; an IPv4
  // client of the dual socket is shown as the IPv4 address it is.
  struct TCase {
    const char* IP;
    bool V4;
    bool V6;
  } cases[] = {{"", true, true}, {"::", false, true}, {"0.0.0.0", true, false}, {"::1", false, true}};
  TStackHolder h;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.IP);
    TVrSocketHandle listener;
    listener.SetIP(c.IP);
    listener.AllocateSocketForIP();
    EXPECT_EQ(listener.IP(), c.IP);
    listener.Bind();
    listener.Listen();
    const int port = listener.Port();
    ASSERT_GT(port, 0);
    for (const bool v6 : {false, true}) {
      SCOPED_TRACE(v6 ? "IPv6 client" : "IPv4 client");
      const int fd = v6 ? ConnectLoopback6(port) : ConnectLoopback(port);
      EXPECT_EQ(fd >= 0, v6 ? c.V6 : c.V4);
      if (fd < 0) continue;
      TVrSocketHandle accepted;
      accepted.Accept(listener);
      EXPECT_EQ(accepted.PeerIP(), v6 ? "::1" : "127.0.0.1");
      EXPECT_EQ(accepted.IP(), v6 ? "::1" : "127.0.0.1");
      close(fd);
    }
  }
}

// --- the TCP client ---

TEST(VrDualStackClient, ConnectsToIPv6LiteralsWithAndWithoutBrackets) {
  TTestEchoPeer echo(true);
  SKIP_OR_FAIL_UNLESS_READY(echo);
  for (const char* host : {"::1", "[::1]", "0:0:0:0:0:0:0:1"}) {
    SCOPED_TRACE(host);
    TVrTCPClient client(nullptr);
    TStatusLog log;
    log.Attach(client);
    client.SetHost(host);
    client.SetPort(echo.Port());
    client.Connect();
    EXPECT_EQ(client.SocketHandle()->PeerIP(), "::1");
    EXPECT_EQ(client.SocketHandle()->IP(), "::1");
    ExpectEchoes(client, "over IPv6");
    client.Disconnect();
    // A literal is not looked up.
    EXPECT_EQ(log.Texts.front(), "Connecting to ::1.");
  }
}

TEST(VrDualStackClient, BoundIPKeepsToItsFamily) {
  TTestListener v6(true);
  TVrTCPClient client(nullptr);
  client.SetHost("::1");
  client.SetPort(v6.Port());
  client.SetBoundIP("::1");
  client.Connect();
  EXPECT_EQ(client.SocketHandle()->IP(), "::1");
  const int fd = v6.Accept();
  ASSERT_GE(fd, 0);
  EXPECT_EQ(PeerText(fd), "::1");
  close(fd);
  client.Disconnect();

  // An IPv4 bound address cannot reach an IPv6 address.
  client.SetBoundIP("127.0.0.1");
  try {
    client.Connect();
    ADD_FAILURE() << "no exception";
  } catch (const EVrSocketError& e) {
    EXPECT_EQ(e.LastError(), Vr_WSAEAFNOSUPPORT);
  }
  EXPECT_FALSE(client.SocketHandle()->HandleAllocated());
}

TEST(VrDualStackClient, ACloseEndsAConnectThatGetsNoAnswer) {
  // The namespace's dead address never answers: only the close can end the connect, made
  // as a window's Stop makes it, from the connecting thread's status report (before the
  // connect begins) or from another thread while the connect waits.
  VR_IN_OWN_NET_NAMESPACE((TNetNamespace{true, true, true}));
  for (const bool fromStatus : {true, false}) {
    SCOPED_TRACE(fromStatus ? "from the status report" : "from another thread");
    TVrTCPClient client(nullptr);
    client.SetHost(kHoleHost);
    client.SetPort(9); // 127.0.0.1 refuses, 2001:db8:6::1 never answers
    client.SetConnectStagger(60000);
    std::atomic<int> tid{0};
    client.OnStatus = [&](TObject*, TVrStatus AStatus, const std::string& AText) {
      if (AStatus != TVrStatus::stConnecting) return;
      if (fromStatus) client.CloseConnection();
      else if (AText.find("2001:") != std::string::npos) tid.store(CurrentTid());
    };
    std::thread stopper;
    if (!fromStatus) {
      stopper = std::thread([&] {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (tid.load() == 0 && std::chrono::steady_clock::now() < until) std::this_thread::yield();
        if (tid.load() != 0) WaitInSyscall(tid.load(), {SYS_poll, SYS_ppoll});
        client.CloseConnection();
      });
    }
    const auto start = std::chrono::steady_clock::now();
    try {
      client.Connect();
      ADD_FAILURE() << "no exception";
    } catch (const EVrSocketError& e) {
      EXPECT_EQ(e.LastError(), Vr_WSAECONNABORTED);
    }
    if (stopper.joinable()) stopper.join();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_FALSE(client.IsConnected());
  }
}

TEST(VrDualStackClient, ANameOfBothFamiliesFallsBackPastADeadIPv6Route) {
  VR_IN_OWN_NET_NAMESPACE((TNetNamespace{true, true, true}));
  TStackHolder h;
  // The system gives the dead IPv6 address first, as a host with a broken route would.
  const std::vector<std::string> order = h.S().ResolveHostAddresses(kHoleHost);
  ASSERT_EQ(order, (std::vector<std::string>{kDeadIPv6Address, "127.0.0.1"}));

  TTestEchoPeer echo;
  SKIP_OR_FAIL_UNLESS_READY(echo);
  TVrTCPClient client(nullptr);
  TStatusLog log;
  log.Attach(client);
  client.SetHost(kHoleHost);
  client.SetPort(echo.Port());
  const auto start = std::chrono::steady_clock::now();
  client.Connect();
  const auto took = std::chrono::steady_clock::now() - start;
  // The stagger (250 ms) and not the system's connect time-out (minutes) decides.
  EXPECT_LT(took, std::chrono::seconds(3));
  EXPECT_EQ(client.SocketHandle()->PeerIP(), "127.0.0.1");
  ExpectEchoes(client, "past the hole");
  EXPECT_EQ(log.Count("Connecting to 2001:db8:6::1."), 1u);
  EXPECT_EQ(log.Count("Connecting to 127.0.0.1."), 1u);
  client.Disconnect();

  // A name whose first address refuses at once goes on to the next without the stagger.
  TVrTCPClient dual(nullptr);
  dual.SetConnectStagger(60000);
  dual.SetHost(kDualHost);
  dual.SetPort(echo.Port()); // the echo listens on 127.0.0.1 only: ::1 refuses
  const auto dualStart = std::chrono::steady_clock::now();
  dual.Connect();
  EXPECT_LT(std::chrono::steady_clock::now() - dualStart, std::chrono::seconds(3));
  EXPECT_EQ(dual.SocketHandle()->PeerIP(), "127.0.0.1");
  ExpectEchoes(dual, "refused first");
}

TEST(VrDualStackClient, TheConnectTimeOutBoundsAllAttemptsTogether) {
  VR_IN_OWN_NET_NAMESPACE((TNetNamespace{true, true, true}));
  for (const char* host : {kHoleHost, kDeadIPv6Address}) {
    SCOPED_TRACE(host);
    TVrTCPClient client(nullptr);
    client.SetHost(host);
    client.SetPort(9);
    client.SetConnectStagger(60000); // the second address would come only after a minute
    client.SetConnectTimeOut(300);
    const auto start = std::chrono::steady_clock::now();
    try {
      client.Connect();
      ADD_FAILURE() << "no exception";
    } catch (const EVrSocketError& e) {
      EXPECT_EQ(e.LastError(), Vr_WSAETIMEDOUT);
    }
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_GE(took, std::chrono::milliseconds(250));
    EXPECT_LT(took, std::chrono::seconds(5));
    EXPECT_FALSE(client.SocketHandle()->HandleAllocated());
  }
}

TEST(VrDualStackClient, EveryAddressRefusedGivesTheRefusal) {
  VR_IN_OWN_NET_NAMESPACE((TNetNamespace{true, true, true}));
  TRefusingPort refusing;
  TVrTCPClient client(nullptr);
  client.SetHost(kDualHost);
  client.SetPort(refusing.Port());
  try {
    client.Connect();
    ADD_FAILURE() << "no exception";
  } catch (const EVrSocketError& e) {
    EXPECT_EQ(e.LastError(), Vr_WSAECONNREFUSED);
  }
  EXPECT_FALSE(client.SocketHandle()->HandleAllocated());
}

// --- SOCKS with IPv6 ---

TEST(VrDualStackSocks, Version5RequestCarriesIPv6AsAddressType4) {
  const std::string request = SocksV5ConnectRequest("[2001:db8::1]", 0x1F90);
  const std::string expected{'\x05', '\x01', '\x00', '\x04', '\x20', '\x01', '\x0d', '\xb8', '\0',   '\0',   '\0',
                             '\0',   '\0',   '\0',   '\0',   '\0',   '\0',   '\0',   '\0',   '\x01', '\x1f', '\x90'};
  EXPECT_EQ(request, expected);
  EXPECT_EQ(SocksV5ConnectRequest("::1", 80), SocksV5ConnectRequest("[::1]", 80));
  // A dotted address still goes as a name, as it always has.
  EXPECT_EQ(SocksV5ConnectRequest("127.0.0.1", 80)[3], '\x03');
}

TEST(VrDualStackSocks, Version5ReachesAnIPv6DestinationThroughMicrosocks) {
  TTestEchoPeer echo(true);
  SKIP_OR_FAIL_UNLESS_READY(echo);
  TTestMicrosocks socks("", "", true);
  SKIP_OR_FAIL_UNLESS_READY(socks);
  TVrTCPClient client(nullptr);
  client.SocksInfo().SetVersion(TSocksVersion::svSocks5);
  client.SocksInfo().SetHost("[::1]");
  client.SocksInfo().SetPort(socks.Port());
  client.SetHost("::1");
  client.SetPort(echo.Port());
  client.Connect();
  EXPECT_EQ(client.SocketHandle()->PeerIP(), "::1");
  ExpectEchoes(client, "through socks to IPv6");
  client.Disconnect();
}

TEST(VrDualStackSocks, Version5ReadsAnIPv6BoundAddressFromDanted) {
  // danted answers an IPv6 request with its real IPv6 bound address (address type 4, 16
  // bytes): the reply must be consumed whole, or the tunnel's first bytes would be short.
  TTestEchoPeer echo(true);
  SKIP_OR_FAIL_UNLESS_READY(echo);
  TTestDaemon danted(
      "danted",
      [](const TTempDir& ADir, int APort) -> std::vector<std::string> {
        std::ofstream conf(ADir / "danted.conf", std::ios::trunc);
        conf << "logoutput: stderr\n"
             << "internal: ::1 port = " << APort << "\n"
             << "internal: 127.0.0.1 port = " << APort << "\n"
             << "external: ::1\n"
             << "external: 127.0.0.1\n"
             << "clientmethod: none\nsocksmethod: none\n"
             << "client pass {\n  from: 0/0 to: 0/0\n}\n"
             << "socks pass {\n  from: 0/0 to: 0/0\n}\n";
        conf.close();
        return {"danted", "-f", ADir / "danted.conf", "-p", ADir / "danted.pid"};
      },
      10000, true);
  SKIP_OR_FAIL_UNLESS_READY(danted);
  TVrTCPClient client(nullptr);
  client.SocksInfo().SetVersion(TSocksVersion::svSocks5);
  client.SocksInfo().SetHost("::1");
  client.SocksInfo().SetPort(danted.Port());
  client.SetHost("[::1]");
  client.SetPort(echo.Port());
  client.Connect();
  ExpectEchoes(client, "a whole reply");
  client.Disconnect();
}

TEST(VrDualStackSocks, Version4RefusesIPv6BeforeTheServerIsReached) {
  TTestListener server;
  TVrTCPClient client(nullptr);
  client.SocksInfo().SetVersion(TSocksVersion::svSocks4);
  client.SocksInfo().SetHost("127.0.0.1");
  client.SocksInfo().SetPort(server.Port());
  client.SetHost("[::1]");
  client.SetPort(80);
  try {
    client.Connect();
    ADD_FAILURE() << "no exception";
  } catch (const EVrSocksError& e) {
    EXPECT_STREQ(e.what(), "Socks 4 cannot carry the IPv6 address [::1]: use socks 5.");
  }
  EXPECT_FALSE(client.SocketHandle()->HandleAllocated());
  EXPECT_EQ(server.Accept(0), -1);
}
