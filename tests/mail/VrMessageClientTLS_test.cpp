#include "vornlib/mail/VrMessageClient.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "tests/support/VrTestCertificates.h"
#include "tests/support/VrTestPeer.h"
#include "tests/support/VrTestProcess.h"

using namespace vorn;
using namespace vorn::test;

namespace {

// The STARTTLS peer script on a port of its own, ready when the test starts.
class StartTLSTest : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_EQ(TestCertificates().Failure, "");
    Port = FreePort();
    ASSERT_TRUE(Peer.Start({"/usr/bin/python3", VORN_TEST_SUPPORT_DIR "/vorn_starttls_peer.py", std::to_string(Port),
                            TestCertificates().Path("cert.pem"), TestCertificates().Path("key.pem"), "abcd"}))
        << Peer.Failure();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    int fd = -1;
    while ((fd = ConnectLoopback(Port)) < 0 && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_GE(fd, 0) << "the STARTTLS peer did not listen";
    ::close(fd);
  }

  // A client of the peer, connected and greeted.
  void Connect(TVrMessageClient& AClient, const std::string& AHost = "localhost") {
    AClient.SetHost(AHost);
    AClient.SetPort(Port);
    AClient.Connect();
    ASSERT_EQ(AClient.ReceiveReply({220}), 220);
  }

  int Port = 0;
  TTestProcess Peer;
};

// After the go-ahead the handshake is made, the server checked by the name connected to, and
// what the server slipped in before the handshake is never read as an answer.
TEST_F(StartTLSTest, StartsTLSAndDropsWhatCameInClear) {
  TVrMessageClient client(nullptr);
  client.TLS().SSLOptions().SetRootCertFile(TestCertificates().Path("ca.pem"));
  Connect(client);
  EXPECT_EQ(client.SendCommand("NOOP", {250}), 250);
  EXPECT_FALSE(client.TLSActive());
  EXPECT_EQ(client.SendCommand("STARTTLS", {220}), 220);
  client.StartTLS();
  EXPECT_TRUE(client.TLSActive());
  EXPECT_EQ(client.SendCommand("NOOP", {250}), 250);
  EXPECT_EQ(client.GetCmdResult(), "250 secure NOOP");
  client.Disconnect();
  EXPECT_FALSE(client.TLSActive());

  // The next connection starts in clear again.
  Connect(client);
  EXPECT_EQ(client.SendCommand("NOOP", {250}), 250);
  EXPECT_EQ(client.GetCmdResult(), "250 clear NOOP");
  client.Disconnect();
}

// StartTLS puts the client's own TLS in the place of the caller's intercept for one
// connection only: the next connection has the caller's intercept back, as the caller left
// it, and a caller that frees its intercept meanwhile leaves no dangling pointer behind.
TEST_F(StartTLSTest, TheCallersInterceptComesBackForTheNextConnection) {
  TVrMessageClient client(nullptr);
  client.TLS().SSLOptions().SetRootCertFile(TestCertificates().Path("ca.pem"));
  auto* own = new TVrConnectionInterceptOpenSSL(nullptr);
  client.SetIntercept(own);
  client.SetInterceptEnabled(false);
  Connect(client);
  EXPECT_EQ(client.SendCommand("STARTTLS", {220}), 220);
  client.StartTLS();
  EXPECT_EQ(client.Intercept(), &client.TLS());
  client.Disconnect();
  Connect(client);
  EXPECT_EQ(client.Intercept(), own);
  EXPECT_FALSE(client.InterceptEnabled());
  EXPECT_EQ(client.SendCommand("STARTTLS", {220}), 220);
  client.StartTLS();
  client.Disconnect();
  delete own;
  Connect(client);
  EXPECT_EQ(client.Intercept(), nullptr);
  EXPECT_EQ(client.SendCommand("NOOP", {250}), 250);
  EXPECT_EQ(client.GetCmdResult(), "250 clear NOOP");
  client.Disconnect();
}

// A server the roots do not vouch for, or whose certificate is not for the name, ends the
// connection with the TLS layer's error; the client can connect again.
TEST_F(StartTLSTest, AServerThatFailsTheCheckIsLeftClosed) {
  struct Case {
    const char* Name;
    const char* Root;
    const char* HostName;
  } cases[] = {
      {"another CA", "other.pem", ""},
      {"another name", "ca.pem", "mail.example"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TVrMessageClient client(nullptr);
    client.TLS().SSLOptions().SetRootCertFile(TestCertificates().Path(c.Root));
    client.TLS().SetHostName(c.HostName);
    Connect(client);
    EXPECT_EQ(client.SendCommand("STARTTLS", {220}), 220);
    EXPECT_THROW(client.StartTLS(), EVrOSSLConnectError);
    EXPECT_FALSE(client.IsConnected());
    EXPECT_FALSE(client.TLSActive());
    Connect(client);
    EXPECT_EQ(client.SendCommand("NOOP", {250}), 250);
    client.Disconnect();
  }
}

} // namespace
