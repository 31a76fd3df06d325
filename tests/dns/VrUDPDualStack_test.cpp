// Datagrams to an IPv6 server: the component opens its socket for both families on the
// first send to an IPv6 address and goes on reaching IPv4 servers with it.

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "tests/support/VrTestPeer.h"
#include "tests/support/VrTestUdp.h"
#include "vornlib/dns/VrUDPClient.h"

namespace vorn {
namespace {

// A raw UDP socket on [::1] with a port the system chose, that answers each datagram with
// "re:" and what it got.
class TUdp6Answerer {
public:
  TUdp6Answerer() {
    FFd = socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in6 a = test::Loopback6(0);
    socklen_t len = sizeof a;
    if (FFd < 0 || bind(FFd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        getsockname(FFd, reinterpret_cast<sockaddr*>(&a), &len) != 0)
      return;
    FPort = ntohs(a.sin6_port);
  }
  ~TUdp6Answerer() {
    if (FFd >= 0) close(FFd);
  }
  TUdp6Answerer(const TUdp6Answerer&) = delete;
  TUdp6Answerer& operator=(const TUdp6Answerer&) = delete;
  int Port() const { return FPort; }
  // Answers one datagram that comes within the peers' time-out; false when none came.
  bool AnswerOne() const {
    pollfd p{FFd, POLLIN, 0};
    if (poll(&p, 1, test::kPeerTimeoutMs) != 1) return false;
    char buffer[512];
    sockaddr_in6 from{};
    socklen_t len = sizeof from;
    const ssize_t n = recvfrom(FFd, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &len);
    if (n < 0) return false;
    const std::string reply = "re:" + std::string(buffer, static_cast<size_t>(n));
    return sendto(FFd, reply.data(), reply.size(), 0, reinterpret_cast<sockaddr*>(&from), len) ==
           static_cast<ssize_t>(reply.size());
  }

private:
  int FFd = -1;
  int FPort = 0;
};

TEST(VrUDPDualStack, SendsToAnIPv6ServerAndStillReachesIPv4Ones) {
  TUdp6Answerer server6;
  ASSERT_GT(server6.Port(), 0);
  test::TTestUdpSocket server4;
  TVrUDPClient udp(nullptr);
  udp.Send("127.0.0.1", server4.Port(), "first over IPv4");
  std::string got;
  ASSERT_TRUE(server4.Receive(got));
  EXPECT_EQ(got, "first over IPv4");

  for (const char* host : {"::1", "[::1]"}) {
    SCOPED_TRACE(host);
    udp.Send(host, server6.Port(), "hello");
    ASSERT_TRUE(server6.AnswerOne());
    std::string ip;
    int port = 0;
    EXPECT_EQ(udp.ReceiveString(ip, port, 5000), "re:hello");
    EXPECT_EQ(ip, "::1");
    EXPECT_EQ(port, server6.Port());
  }

  // The socket for both families reaches IPv4 too, and shows its servers as IPv4.
  int clientPort = 0;
  udp.Send("127.0.0.1", server4.Port(), "then IPv4 again");
  ASSERT_TRUE(server4.Receive(got, &clientPort));
  EXPECT_EQ(got, "then IPv4 again");
  server4.SendTo(clientPort, "back");
  std::string ip;
  int port = 0;
  EXPECT_EQ(udp.ReceiveString(ip, port, 5000), "back");
  EXPECT_EQ(ip, "127.0.0.1");
}

} // namespace
} // namespace vorn
