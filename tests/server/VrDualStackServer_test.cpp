// A server's bindings and families: "" (the default) serves IPv6 and IPv4 clients on one
// socket and shows each client by its own family's address; "0.0.0.0" and "::" serve one
// family each. The clients are raw sockets, not the library.

#include <gtest/gtest.h>

#include <unistd.h>

#include <mutex>
#include <string>
#include <vector>

#include "tests/support/VrTestPeer.h"
#include "vornlib/server/VrTCPServer.h"

namespace vorn {
namespace {

// Sends a line and reads what comes back until the server closes.
std::string Exchange(int AFd, const std::string& ALine) {
  if (!test::WriteAll(AFd, ALine + "\r\n")) return "(send failed)";
  return test::ReadUntilClose(AFd);
}

TEST(VrDualStackServer, EachBindingIPServesItsFamilies) {
  struct TCase {
    const char* IP;
    bool V4;
    bool V6;
  } cases[] = {{"", true, true}, {"0.0.0.0", true, false}, {"::", false, true}, {"::1", false, true}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string("binding \"") + c.IP + "\"");
    TVrTCPServer server(nullptr);
    TVrSocketHandle* binding = server.Bindings().Add();
    binding->SetIP(c.IP);
    binding->SetPort(0);
    std::mutex lock;
    std::vector<std::string> peers;
    server.OnExecute = [&](TVrPeerThread* AThread) {
      TVrTCPServerConnection* connection = AThread->Connection();
      const std::string peer = connection->SocketHandle()->PeerIP();
      {
        std::lock_guard<std::mutex> g(lock);
        peers.push_back(peer);
      }
      connection->ReceiveLine();
      connection->SendLine(peer + " " + connection->SocketHandle()->IP());
      connection->Disconnect();
    };
    server.SetActive(true);
    const int port = binding->Port();
    ASSERT_GT(port, 0);
    // Every address of both families still reads as every address of IPv4 did.
    if (*c.IP == '\0') {
      EXPECT_EQ(binding->IP(), "0.0.0.0");
    }
    for (const bool v6 : {false, true}) {
      SCOPED_TRACE(v6 ? "IPv6 client" : "IPv4 client");
      const int fd = v6 ? test::ConnectLoopback6(port) : test::ConnectLoopback(port);
      ASSERT_EQ(fd >= 0, v6 ? c.V6 : c.V4);
      if (fd < 0) continue;
      // Logs and allow-lists see 127.0.0.1 for an IPv4 client, never ::ffff:127.0.0.1.
      EXPECT_EQ(Exchange(fd, "who am I"), v6 ? "::1 ::1\r\n" : "127.0.0.1 127.0.0.1\r\n");
      close(fd);
    }
    server.SetActive(false);
  }
}

TEST(VrDualStackServer, ABindingForBothFamiliesServesBothAgainAfterARestart) {
  // It reads back as 0.0.0.0 while active, yet the next activation must not take that for
  // IPv4 alone.
  TVrTCPServer server(nullptr);
  server.OnExecute = [](TVrPeerThread* AThread) {
    AThread->Connection()->ReceiveLine();
    AThread->Connection()->SendLine("served");
    AThread->Connection()->Disconnect();
  };
  TVrSocketHandle* binding = server.Bindings().Add();
  binding->SetPort(0);
  for (int round = 1; round <= 2; ++round) {
    SCOPED_TRACE(round);
    server.SetActive(true);
    EXPECT_EQ(binding->IP(), "0.0.0.0");
    const int port = binding->Port();
    for (const bool v6 : {false, true}) {
      const int fd = v6 ? test::ConnectLoopback6(port) : test::ConnectLoopback(port);
      ASSERT_GE(fd, 0) << (v6 ? "IPv6" : "IPv4");
      EXPECT_EQ(Exchange(fd, "hello"), "served\r\n");
      close(fd);
    }
    server.SetActive(false);
    binding->SetPort(0);
  }
  // Set to 0.0.0.0 by hand, it is IPv4 alone.
  binding->SetIP("0.0.0.0");
  server.SetActive(true);
  EXPECT_LT(test::ConnectLoopback6(binding->Port()), 0);
  server.SetActive(false);
}

} // namespace
} // namespace vorn
