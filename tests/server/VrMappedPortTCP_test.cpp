#include "vornlib/server/VrMappedPortTCP.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>

#include "tests/support/VrTestPeer.h"

using namespace vorn;
using namespace vorn::test;

namespace {

using TClock = std::chrono::steady_clock;

// A relay on a port of 127.0.0.1 that the system chose, to 127.0.0.1:AMappedPort.
std::unique_ptr<TVrMappedPortTCP> StartRelay(int AMappedPort, int32_t ABufferSize = 65536) {
  auto relay = std::make_unique<TVrMappedPortTCP>(nullptr);
  TVrSocketHandle* binding = relay->Bindings().Add();
  binding->SetIP("127.0.0.1");
  binding->SetPort(0);
  relay->SetMappedHost("127.0.0.1");
  relay->SetMappedPort(AMappedPort);
  relay->SetRelayBufferSize(ABufferSize);
  relay->SetActive(true);
  return relay;
}

int RelayPort(TVrMappedPortTCP& ARelay) { return ARelay.Bindings().Items(0)->Port(); }

std::string RandomBytes(size_t ACount) {
  std::mt19937 random(static_cast<unsigned>(ACount));
  std::string bytes(ACount, '\0');
  for (char& b : bytes) b = static_cast<char>(random());
  return bytes;
}

TEST(MappedPortTCP, AClientThatStopsSendingStillGetsTheWholeAnswer) {
  // The mapped server answers only once the request has ended, as an HTTP/1.0 server
  // reading up to the close would.
  TScriptedPeer server;
  server.ReadUntilClose().Send("the answer").Close();
  server.Start();
  auto relay = StartRelay(server.Port());
  const int fd = ConnectLoopback(RelayPort(*relay));
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(WriteAll(fd, "the request"));
  ASSERT_EQ(shutdown(fd, SHUT_WR), 0);
  EXPECT_EQ(ReadUntilClose(fd), "the answer");
  close(fd);
  ASSERT_TRUE(server.WaitDone()) << server.Failure();
  EXPECT_EQ(server.Received(), "the request");
}

TEST(MappedPortTCP, AServerThatStopsSendingStillGetsWhatTheClientSendsAfter) {
  TScriptedPeer server;
  server.Send("banner").ShutdownWrite().ReadUntilClose();
  server.Start();
  auto relay = StartRelay(server.Port());
  const int fd = ConnectLoopback(RelayPort(*relay));
  ASSERT_GE(fd, 0);
  // The server's end arrives as the end of the stream, with the client's side still open.
  char buffer[64];
  std::string got;
  ssize_t n;
  while ((n = recv(fd, buffer, sizeof buffer, 0)) > 0) got.append(buffer, static_cast<size_t>(n));
  EXPECT_EQ(n, 0);
  EXPECT_EQ(got, "banner");
  ASSERT_TRUE(WriteAll(fd, "sent after the server's end"));
  close(fd);
  ASSERT_TRUE(server.WaitDone()) << server.Failure();
  EXPECT_EQ(server.Received(), "sent after the server's end");
}

TEST(MappedPortTCP, BothDirectionsAtOnceArriveByteExactThroughBoundedBuffers) {
  struct TCase {
    int32_t BufferSize;
    size_t Bytes;
  };
  // A tiny buffer makes every byte wait for room; the default one moves megabytes.
  for (const TCase c : {TCase{7, 100000}, TCase{65536, 8 << 20}}) {
    SCOPED_TRACE(c.BufferSize);
    // The mapped server echoes everything until the client's end, then ends its own side.
    TScriptedPeer echo;
    echo.Do([](int AFd) {
      char buffer[65536];
      ssize_t n;
      while ((n = recv(AFd, buffer, sizeof buffer, 0)) > 0)
        if (!WriteAll(AFd, std::string_view(buffer, static_cast<size_t>(n)))) throw std::runtime_error("echo failed");
      if (n < 0) throw std::runtime_error("receive failed");
      shutdown(AFd, SHUT_WR);
    });
    echo.Start();
    auto relay = StartRelay(echo.Port(), c.BufferSize);
    const int fd = ConnectLoopback(RelayPort(*relay));
    ASSERT_GE(fd, 0);
    const std::string sent = RandomBytes(c.Bytes);
    // The writer does not wait for the echo: the relay must read and write both ways at
    // once, or both ends would block on full buffers.
    std::thread writer([&] {
      WriteAll(fd, sent);
      shutdown(fd, SHUT_WR);
    });
    const std::string got = ReadUntilClose(fd);
    writer.join();
    close(fd);
    EXPECT_EQ(got.size(), sent.size());
    EXPECT_TRUE(got == sent);
    EXPECT_TRUE(echo.WaitDone()) << echo.Failure();
  }
}

TEST(MappedPortTCP, AnUnreachableMappedHostClosesTheClientWithoutAByte) {
  TRefusingPort refusing;
  auto relay = StartRelay(refusing.Port());
  const int fd = ConnectLoopback(RelayPort(*relay));
  ASSERT_GE(fd, 0);
  EXPECT_EQ(ReadUntilClose(fd), "");
  close(fd);
}

TEST(MappedPortTCP, DeactivationEndsRelaysThatAreIdleOrHalfClosed) {
  // Two clients: one idle, one that has ended its side while the server keeps silent.
  TScriptedPeer idleServer, silentServer;
  idleServer.ReadUntilClose();
  silentServer.ReadUntilClose();
  idleServer.Start();
  silentServer.Start();
  auto idleRelay = StartRelay(idleServer.Port());
  auto silentRelay = StartRelay(silentServer.Port());
  const int idle = ConnectLoopback(RelayPort(*idleRelay));
  const int halfClosed = ConnectLoopback(RelayPort(*silentRelay));
  ASSERT_GE(idle, 0);
  ASSERT_GE(halfClosed, 0);
  ASSERT_TRUE(WriteAll(idle, "x"));
  ASSERT_TRUE(WriteAll(halfClosed, "y"));
  ASSERT_EQ(shutdown(halfClosed, SHUT_WR), 0);
  ASSERT_TRUE(idleServer.WaitReceived(1));
  ASSERT_TRUE(silentServer.WaitReceived(1));
  idleRelay->SetActive(false);
  silentRelay->SetActive(false);
  EXPECT_EQ(idleRelay->PeerCount(), 0u);
  EXPECT_EQ(silentRelay->PeerCount(), 0u);
  // Both clients and both servers see their connections end.
  EXPECT_EQ(ReadUntilClose(idle), "");
  EXPECT_EQ(ReadUntilClose(halfClosed), "");
  EXPECT_TRUE(idleServer.WaitDone()) << idleServer.Failure();
  EXPECT_TRUE(silentServer.WaitDone()) << silentServer.Failure();
  close(idle);
  close(halfClosed);
}

TEST(MappedPortTCP, TimeLimitsDefaultToASendTimeOutOfAMinuteAndNoIdleLimit) {
  TVrMappedPortTCP relay(nullptr);
  EXPECT_EQ(relay.SendTimeOut(), 60000);
  EXPECT_EQ(relay.IdleTimeOut(), 0);
}

TEST(MappedPortTCP, ASideThatNeverReadsEndsTheRelayAtTheSendTimeOut) {
  // The side that floods sees the relay end: its sends fail once the relay has closed its
  // connection with bytes unread.
  constexpr int kTimeOutMs = 300;
  const std::string flood(size_t{64} << 20, 'x');
  auto floodFor = [&](int AFd) {
    const auto start = TClock::now();
    WriteAll(AFd, flood);
    return std::chrono::duration_cast<std::chrono::milliseconds>(TClock::now() - start).count();
  };
  for (const bool clientStalls : {true, false}) {
    SCOPED_TRACE(clientStalls ? "the client never reads" : "the mapped host never reads");
    std::promise<int64_t> endedAfterMs;
    std::future<int64_t> ended = endedAfterMs.get_future();
    std::promise<void> finished;
    std::shared_future<void> testFinished = finished.get_future().share();
    TScriptedPeer server;
    server.Do([&](int AFd) {
      if (clientStalls) endedAfterMs.set_value(floodFor(AFd));
      else testFinished.wait_for(std::chrono::milliseconds(kPeerTimeoutMs)); // never reads
    });
    server.Start();
    auto relay = StartRelay(server.Port());
    relay->SetSendTimeOut(kTimeOutMs);
    const int fd = ConnectLoopback(RelayPort(*relay));
    ASSERT_GE(fd, 0);
    std::thread writer([&] {
      if (!clientStalls) endedAfterMs.set_value(floodFor(fd));
    });
    const bool inTime = ended.wait_for(std::chrono::milliseconds(kPeerTimeoutMs)) == std::future_status::ready;
    // Without a limit the relay would go on: the client's end stops it, and the flood.
    shutdown(fd, SHUT_RDWR);
    finished.set_value();
    writer.join();
    close(fd);
    EXPECT_TRUE(server.WaitDone()) << server.Failure();
    ASSERT_TRUE(inTime);
    EXPECT_LT(ended.get(), 3 * kTimeOutMs) << "the relay ended at about the send time-out";
  }
}

TEST(MappedPortTCP, IdleTimeOutEndsARelayThatMovesNothingAndKeepsOneThatDoes) {
  TScriptedPeer server;
  server.ReadUntilClose();
  server.Start();
  auto relay = StartRelay(server.Port());
  relay->SetIdleTimeOut(300);
  const int fd = ConnectLoopback(RelayPort(*relay));
  ASSERT_GE(fd, 0);
  // A byte every 50 ms for a second is never idle for that long: the relay still carries
  // what comes after.
  const int sent = DripLines(fd, "x", 50, 1000);
  ASSERT_TRUE(WriteAll(fd, "y"));
  EXPECT_TRUE(server.WaitReceived(static_cast<size_t>(sent) + 1));
  // Then nothing moves: the relay ends, and both sides see their connection close.
  EXPECT_TRUE(server.WaitDone()) << server.Failure();
  EXPECT_EQ(ReadUntilClose(fd), "");
  close(fd);
  EXPECT_EQ(server.Received(), std::string(static_cast<size_t>(sent), 'x') + "y");
}

} // namespace
