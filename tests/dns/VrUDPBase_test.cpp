#include "vornlib/dns/VrUDPBase.h"

#include <sys/socket.h>

#include <gtest/gtest.h>

#include <string>

#include "tests/support/VrTestUdp.h"
#include "vornlib/dns/VrUDPClient.h"

namespace vorn {
namespace {

using TRawUdp = test::TTestUdpSocket;

int BroadcastOption(TVrSocketHandle& ABinding) {
  int value = 0;
  socklen_t len = sizeof value;
  getsockopt(ABinding.Handle(), SOL_SOCKET, SO_BROADCAST, &value, &len);
  return value;
}

TEST(VrUDPClient, SendsAndReceivesDatagramsWithTheirSender) {
  TRawUdp peer;
  TVrUDPClient udp(nullptr);
  udp.SetHost("localhost");
  udp.SetPort(peer.Port());
  EXPECT_FALSE(udp.Active());
  udp.Send("ping");
  EXPECT_TRUE(udp.Active()); // the first send opens the socket
  std::string got;
  int clientPort = 0;
  ASSERT_TRUE(peer.Receive(got, &clientPort));
  EXPECT_EQ(got, "ping");
  // The reply arrives on the socket that sent: the system kept the port it chose.
  peer.SendTo(clientPort, "pong");
  std::string ip;
  int port = 0;
  EXPECT_EQ(udp.ReceiveString(ip, port, 5000), "pong");
  EXPECT_EQ(ip, "127.0.0.1");
  EXPECT_EQ(port, peer.Port());
  // A zero-byte send is an empty datagram and no error.
  udp.Send("");
  ASSERT_TRUE(peer.Receive(got));
  EXPECT_EQ(got, "");
  // A datagram longer than BufferSize is cut to it.
  udp.SetBufferSize(3);
  peer.SendTo(clientPort, "abcdef");
  EXPECT_EQ(udp.ReceiveString(5000), "abc");
}

TEST(VrUDPClient, ReceiveTimesOutWithoutError) {
  TVrUDPClient udp(nullptr);
  EXPECT_EQ(udp.ReceiveTimeout(), WaitForever);
  udp.SetReceiveTimeout(200); // -1 stands for this value
  std::string ip = "x";
  int port = 7;
  char buffer[16];
  EXPECT_EQ(udp.ReceiveBuffer(buffer, sizeof buffer, ip, port), 0);
  EXPECT_EQ(ip, "");
  EXPECT_EQ(port, 0);
  EXPECT_EQ(udp.ReceiveString(0), "");
  EXPECT_TRUE(udp.Active()); // a receive opens the socket too
}

TEST(VrUDPClient, AnEmptyDatagramIsAReceiveError) {
  TRawUdp peer;
  TVrUDPClient udp(nullptr);
  udp.Send("127.0.0.1", peer.Port(), "hello");
  std::string got;
  int clientPort = 0;
  ASSERT_TRUE(peer.Receive(got, &clientPort));
  peer.SendTo(clientPort, "");
  try {
    udp.ReceiveString(5000);
    ADD_FAILURE() << "no exception";
  } catch (const EVrUDPReceiveErrorZeroBytes& e) {
    EXPECT_EQ(e.Message(), "UDP Receive Error = 0.");
  }
}

TEST(VrUDPClient, TooLargeADatagramIsRefused) {
  TRawUdp peer;
  TVrUDPClient udp(nullptr);
  try {
    udp.Send("127.0.0.1", peer.Port(), std::string(70000, 'x'));
    ADD_FAILURE() << "no exception";
  } catch (const EVrPackageSizeTooBig& e) {
    EXPECT_EQ(e.Message(), "Package Size Too Big.");
  }
}

TEST(VrUDPBase, ActiveOpensOneSocketAndAppliesBroadcast) {
  TVrUDPClient udp(nullptr);
  udp.SetBroadcastEnabled(true); // inactive: only stored
  EXPECT_FALSE(udp.Active());
  udp.SetActive(true);
  TVrSocket first = udp.Binding().Handle();
  udp.SetActive(true);
  EXPECT_EQ(udp.Binding().Handle(), first);
  EXPECT_EQ(BroadcastOption(udp.Binding()), 1);
  udp.SetBroadcastEnabled(false); // active: applied at once
  EXPECT_EQ(BroadcastOption(udp.Binding()), 0);
  udp.SetActive(false);
  EXPECT_FALSE(udp.Active());
  udp.SetActive(true);
  EXPECT_EQ(BroadcastOption(udp.Binding()), 0);
}

// Counts the openings of the binding, to see when the socket is made.
class TCountingUDP : public TVrUDPClient {
public:
  using TVrUDPClient::TVrUDPClient;
  int Openings = 0;

protected:
  TVrSocketHandle& GetBinding() override {
    ++Openings;
    return TVrUDPClient::GetBinding();
  }
};

TEST(VrUDPBase, AComponentStoredActiveOpensWhenLoadingEnds) {
  TComponent form(nullptr);
  auto* udp = new TCountingUDP(&form);
  form.BeginLoading();
  udp->SetActive(true);
  EXPECT_TRUE(udp->Active()); // pending
  EXPECT_EQ(udp->Openings, 0);
  form.EndLoading();
  EXPECT_EQ(udp->Openings, 1);
  EXPECT_TRUE(udp->Active());

  auto* designed = new TVrUDPClient(&form);
  designed->SetDesigning(true);
  designed->SetActive(true);
  EXPECT_TRUE(designed->Active());
  designed->SetActive(false);
  EXPECT_FALSE(designed->Active());
}

} // namespace
} // namespace vorn
