// The client's SOCKS dialogue over the memory transport, with each of its steps failing in
// turn. The client connects for real to a loopback listener that stands for the proxy;
// every byte of the dialogue then goes through the transport.

#include "vornlib/core/VrTCPClient.h"

#include <gtest/gtest.h>

#include <string>
#include <unistd.h>

#include "tests/support/VrTestPeer.h"
#include "tests/support/VrTestTransport.h"
#include "vornlib/core/VrMemoryIntercept.h"

using namespace vorn;
using namespace vorn::test;

namespace {

struct TDialogueCase {
  const char* Name;
  TSocksVersion Version;
  std::string Replies;  // the proxy's answers, then the tunnelled bytes
  std::string Dialogue; // all the client sends
  bool ReceiveFailsAsNoResponse;
};

TEST(VrTCPClientOverMemory, EachFailedStepOfASocksDialogueRaisesAndLeavesTheSocketToClose) {
  const TDialogueCase cases[] = {
      {"SOCKS 4A", TSocksVersion::svSocks4A, std::string("\0\x5a\0\0\0\0\0\0", 8) + "tunnel\n",
       std::string("\x04\x01\x1f\x90\0\0\0\x01"
                   "bob\0"
                   "example.test\0",
                   25),
       false},
      {"SOCKS 5 with a login", TSocksVersion::svSocks5,
       std::string("\x05\x02"
                   "\x01\x00"
                   "\x05\x00\x00\x03\x04"
                   "host\x1f\x90",
                   15) +
           "tunnel\n",
       std::string("\x05\x01\x02"
                   "\x01\x03"
                   "bob\x06"
                   "secret"
                   "\x05\x01\x00\x03\x0c"
                   "example.test\x1f\x90",
                   34),
       true},
  };
  TTestListener proxy;
  for (const TDialogueCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const int failed = FailEachStep([&](int AStep) {
      TVrTCPClient client(nullptr);
      client.SetHost("example.test");
      client.SetPort(8080);
      client.SocksInfo().SetVersion(c.Version);
      client.SocksInfo().SetHost("127.0.0.1");
      client.SocksInfo().SetPort(proxy.Port());
      client.SocksInfo().SetAuthentication(TSocksAuthentication::saUsernamePassword);
      client.SocksInfo().SetUserID("bob");
      client.SocksInfo().SetPassword("secret");
      TVrMemoryIntercept* transport = TVrMemoryIntercept::CreateFor(client);
      transport->SetReadSize(3);
      transport->SetWriteSize(7);
      transport->PeerSends(c.Replies);
      transport->FailAt(AStep);
      bool threw = false;
      try {
        client.Connect();
        EXPECT_EQ(client.ReceiveLine(), "tunnel"); // the tunnel starts right after the reply
      } catch (const EVrSocksServerRespondError& e) {
        threw = true;
        EXPECT_TRUE(c.ReceiveFailsAsNoResponse);
        EXPECT_STREQ(e.what(), "Socks server did not respond.");
      } catch (const EVrSocketError& e) {
        threw = true;
        EXPECT_EQ(e.LastError(), Vr_WSAECONNRESET);
      }
      EXPECT_EQ(threw, transport->Failed());
      // What went out is the start of the dialogue; the failed connection stays for the
      // caller to close, and closes whole.
      EXPECT_TRUE(c.Dialogue.starts_with(transport->Sent())) << transport->Sent().size();
      if (!threw) {
        EXPECT_EQ(transport->Sent(), c.Dialogue);
      }
      EXPECT_TRUE(client.IsConnected());
      client.Disconnect();
      EXPECT_FALSE(client.IsConnected());
      EXPECT_FALSE(client.SocketHandle()->HandleAllocated());
      EXPECT_FALSE(transport->Open());
      const int accepted = proxy.Accept();
      EXPECT_GE(accepted, 0);
      if (accepted >= 0) close(accepted);
      return threw;
    });
    EXPECT_GE(failed, 4);
  }
}

} // namespace
