#include "vornlib/server/VrSimpleServer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <unistd.h>

#include "tests/support/VrTestPeer.h"
#include "vornlib/core/VrException.h"

using namespace vorn;
using namespace vorn::test;

namespace {

// A client started the moment the server listens: it connects, sends ASend and reads
// until the server closes. Joined by the destructor.
class TListeningClient {
public:
  TListeningClient(TVrSimpleServer& AServer, std::string ASend = "") {
    AServer.OnListening = [this, ASend](TObject* ASender) {
      const int port = static_cast<TVrSimpleServer*>(ASender)->ListeningPort();
      FThread = std::thread([this, port, ASend] {
        const int fd = ConnectLoopback(port);
        if (fd < 0) {
          FResult.set_value("<refused>");
          return;
        }
        WriteAll(fd, ASend);
        FResult.set_value(ReadUntilClose(fd));
        close(fd);
      });
    };
  }
  ~TListeningClient() {
    if (FThread.joinable()) FThread.join();
  }
  // What the client read; "<none>" when it did not finish in time.
  std::string Received() {
    if (FFuture.wait_for(std::chrono::milliseconds(kPeerTimeoutMs)) != std::future_status::ready) return "<none>";
    return FFuture.get();
  }

private:
  std::promise<std::string> FResult;
  std::future<std::string> FFuture = FResult.get_future();
  std::thread FThread;
};

// True when a connect to APort is refused.
bool Refused(int APort) {
  const int fd = ConnectLoopback(APort);
  if (fd >= 0) close(fd);
  return fd < 0;
}

TEST(SimpleServer, ServesOneClientThenListensOnTheSamePortAgainAfterClosingFirst) {
  // The second round listens on the very port whose connection the server closed first,
  // which the system still holds.
  TVrSimpleServer server(nullptr);
  server.SetBoundIP("127.0.0.1");
  int port = 0;
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    server.SetBoundPort(port);
    TListeningClient client(server, "ping " + std::to_string(round) + "\r\n");
    ASSERT_TRUE(server.WaitForClient());
    if (round == 0) port = server.SocketHandle()->Port();
    EXPECT_EQ(server.ListeningPort(), 0); // no longer listening while the client is served
    EXPECT_EQ(server.SocketHandle()->Port(), port);
    EXPECT_EQ(server.SocketHandle()->PeerIP(), "127.0.0.1");
    EXPECT_EQ(server.ReceiveLine(), "ping " + std::to_string(round));
    server.SendLine("Hello");
    server.Disconnect();
    EXPECT_EQ(client.Received(), "Hello\r\n");
  }
}

TEST(SimpleServer, TakesOnlyOneClientAndRefusesWhileConnected) {
  TVrSimpleServer server(nullptr);
  server.SetBoundIP("127.0.0.1");
  TListeningClient client(server);
  ASSERT_TRUE(server.WaitForClient());
  const int port = server.SocketHandle()->Port();
  EXPECT_THROW(server.WaitForClient(), EVrAlreadyConnected);
  // The listening socket went with the client taken.
  EXPECT_TRUE(Refused(port));
  server.Disconnect();
  EXPECT_EQ(client.Received(), "");
}

TEST(SimpleServer, AWaitEndsWithoutAClientOnItsTimeOutOrAnAbort) {
  TVrSimpleServer server(nullptr);
  server.SetBoundIP("127.0.0.1");
  server.SetAcceptWait(20);
  EXPECT_FALSE(server.WaitForClient());
  EXPECT_FALSE(server.SocketHandle()->HandleAllocated());

  server.SetAcceptWait(WaitForever);
  std::thread aborter;
  int port = 0;
  server.OnListening = [&](TObject*) {
    port = server.ListeningPort();
    aborter = std::thread([&] { server.AbortWaitForClient(); });
  };
  EXPECT_FALSE(server.WaitForClient());
  aborter.join();
  EXPECT_FALSE(server.SocketHandle()->HandleAllocated());
  ASSERT_GT(port, 0);
  EXPECT_TRUE(Refused(port)); // nothing listens any more
}

TEST(SimpleServer, APortHeldByAnotherListenerCannotBeBound) {
  TTestListener taken;
  TVrSimpleServer server(nullptr);
  server.SetBoundIP("127.0.0.1");
  server.SetBoundPort(taken.Port());
  EXPECT_THROW(server.WaitForClient(), EVrCouldNotBindSocket);
  // The failure leaves the server ready for the next wait.
  server.SetBoundPort(0);
  TListeningClient client(server);
  ASSERT_TRUE(server.WaitForClient());
  server.Disconnect();
  EXPECT_EQ(client.Received(), "");
}

} // namespace
