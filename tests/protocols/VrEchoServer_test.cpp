#include "vornlib/protocols/VrEchoServer.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/VrTempDir.h"
#include "tests/support/VrTestPeer.h"
#include "tests/support/VrTestProcess.h"
#include "vornlib/protocols/VrEcho.h"
#include "vornlib/rtl/VrThreads.h"

using namespace vorn;
using namespace vorn::test;

namespace {

// Counts the server's handler calls, from any peer thread, and the threads they ran on.
class THandlerLog {
public:
  void Connected() { Add(FConnects); }
  void Disconnected() { Add(FDisconnects); }
  bool WaitConnects(int ACount) { return WaitFor(FConnects, ACount); }
  bool WaitDisconnects(int ACount) { return WaitFor(FDisconnects, ACount); }
  // Counts distinct threads: one that ran both the connect and the disconnect handler is in the
  // set once.
  size_t ThreadCount() {
    std::lock_guard<std::mutex> lock(FLock);
    return FThreads.size();
  }

private:
  // The counter and the thread set change under one lock, so a waiter that sees the new count also
  // finds the thread in the set.
  void Add(int& ACounter) {
    std::lock_guard<std::mutex> lock(FLock);
    ++ACounter;
    FThreads.insert(std::this_thread::get_id());
    FChanged.notify_all();
  }
  // Takes the counter by reference because the condition reads it again, under the lock, at each
  // wake-up. A count that is already reached returns at once, and 10 seconds without it give
  // false.
  bool WaitFor(int& ACounter, int ACount) {
    std::unique_lock<std::mutex> lock(FLock);
    return FChanged.wait_for(lock, std::chrono::seconds(10), [&] { return ACounter >= ACount; });
  }

  std::mutex FLock;
  std::condition_variable FChanged;
  int FConnects = 0;
  int FDisconnects = 0;
  std::set<std::thread::id> FThreads;
};

class VrEchoServerTest : public ::testing::Test {
protected:
  void SetUp() override {
    FServer = std::make_unique<TVrECHOServer>(nullptr);
    EXPECT_EQ(FServer->DefaultPort(), 7);
    TVrSocketHandle* binding = FServer->Bindings().Add();
    binding->SetIP("127.0.0.1");
    binding->SetPort(0); // the system picks a free one
    // Handlers are set before the server is activated, since a client may connect from that moment
    // on.
    FServer->OnConnect = [this](TVrPeerThread*) { FLog.Connected(); };
    FServer->OnDisconnect = [this](TVrPeerThread*) { FLog.Disconnected(); };
    // Assigned only to prove that it is not used: the echo server does its serving without this
    // handler, and TearDown checks the flag.
    FServer->OnExecute = [this](TVrPeerThread*) { FExecuteCalled = true; };
    FServer->SetActive(true);
    ASSERT_EQ(FServer->Bindings().Count(), 1);
    // The port was set to 0, so the real number can be read only after activation.
    FPort = FServer->Bindings().Items(0)->Port();
  }
  void TearDown() override {
    // The server is destroyed here, before the flag is checked. Left to the fixture's destructor,
    // members would go in reverse order and FLog would be gone while the server still existed.
    FServer.reset();
    EXPECT_FALSE(FExecuteCalled.load());
  }

  std::unique_ptr<TVrECHOServer> FServer;
  THandlerLog FLog;
  std::atomic<bool> FExecuteCalled{false};
  int FPort = 0;
};

TEST_F(VrEchoServerTest, EchoClientRoundTrip) {
  TVrEcho echo(nullptr);
  echo.SetHost("127.0.0.1");
  echo.SetPort(FPort);
  echo.Connect();
  EXPECT_EQ(echo.Echo("abc"), "abc");
  EXPECT_LT(echo.EchoTime(), 10000u);
  EXPECT_EQ(echo.Echo("a longer line of text\r\n"), "a longer line of text\r\n");
  echo.Disconnect();
  EXPECT_TRUE(FLog.WaitDisconnects(1));
}

TEST_F(VrEchoServerTest, EveryByteValueInOrder) {
  // A megabyte of every byte value, zero bytes included, written while it is read back
  // (the server cannot send faster than this side reads).
  std::string data;
  // As 7 is odd, each run of 256 bytes holds every value once, and i / 256 shifts the next run by
  // one: byte 0 is 0, byte 1 is 7, byte 256 is 1. A lost or repeated block of 256 bytes therefore
  // shows.
  for (int i = 0; i < (1 << 20); ++i) data += static_cast<char>((i * 7 + i / 256) & 0xFF);
  const int fd = ConnectLoopback(FPort);
  ASSERT_GE(fd, 0);
  std::thread writer([&] {
    EXPECT_TRUE(WriteAll(fd, data));
    // Ends only the sending direction. The server sees the end of the input and closes, which is
    // what lets ReadUntilClose return.
    shutdown(fd, SHUT_WR);
  });
  const std::string back = ReadUntilClose(fd);
  // The writer must be done with the descriptor before it is closed.
  writer.join();
  close(fd);
  EXPECT_EQ(back.size(), data.size());
  // Compared as a bool so that a failure does not print two megabytes.
  EXPECT_TRUE(back == data);
  EXPECT_TRUE(FLog.WaitDisconnects(1));
}

TEST_F(VrEchoServerTest, TwoClientsAreServedIndependently) {
  TVrEcho first(nullptr);
  TVrEcho second(nullptr);
  for (TVrEcho* echo : {&first, &second}) {
    echo->SetHost("127.0.0.1");
    echo->SetPort(FPort);
    echo->Connect();
  }
  ASSERT_TRUE(FLog.WaitConnects(2));
  // Both clients are connected at this point, so two entries mean two threads at work.
  EXPECT_EQ(FLog.ThreadCount(), 2u);
  // The client that connected last is served first, while the other is connected and silent.
  EXPECT_EQ(second.Echo("two"), "two");
  EXPECT_EQ(first.Echo("one"), "one");
  first.Disconnect();
  ASSERT_TRUE(FLog.WaitDisconnects(1));
  EXPECT_EQ(second.Echo("still served"), "still served");
  second.Disconnect();
  EXPECT_TRUE(FLog.WaitDisconnects(2));
}

TEST_F(VrEchoServerTest, PeerResetEndsItsServingQuietly) {
  const int fd = ConnectLoopback(FPort);
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(WriteAll(fd, "x"));
  char c = 0;
  // Getting the byte back proves that the server was already serving this peer when the reset
  // reaches it.
  ASSERT_EQ(recv(fd, &c, 1, 0), 1);
  CloseWithReset(fd);
  EXPECT_TRUE(FLog.WaitDisconnects(1));
  TVrEcho echo(nullptr);
  echo.SetHost("127.0.0.1");
  echo.SetPort(FPort);
  echo.Connect();
  EXPECT_EQ(echo.Echo("next"), "next");
}

TEST_F(VrEchoServerTest, DeactivationEndsAConnectedClient) {
  TVrEcho echo(nullptr);
  echo.SetHost("127.0.0.1");
  echo.SetPort(FPort);
  echo.Connect();
  ASSERT_TRUE(FLog.WaitConnects(1));
  // The client is idle here, so the server has to end a peer that is waiting for input.
  FServer->SetActive(false);
  EXPECT_TRUE(FLog.WaitDisconnects(1));
  EXPECT_EQ(echo.ReceiveAvailable(), "");
  EXPECT_FALSE(echo.IsConnected());
}

TEST(VrEchoServerDefaults, APeerMayBeIdleTenMinutesAndTakeAMinuteForEachEcho) {
  TVrECHOServer server(nullptr);
  EXPECT_EQ(server.IdleTimeOut(), 600000);
  EXPECT_EQ(server.SendTimeOut(), 60000);
}

TEST_F(VrEchoServerTest, IdleTimeOutClosesASilentPeerAndKeepsOneThatSends) {
  FServer->SetIdleTimeOut(300);
  const int fd = ConnectLoopback(FPort);
  ASSERT_GE(fd, 0);
  // A byte every 50 ms for a second is never idle for that long: the peer is still served.
  DripLines(fd, "x", 50, 1000);
  ASSERT_TRUE(WriteAll(fd, "y"));
  char c = 0;
  // The echoes of the last drips may come first.
  while (c != 'y') ASSERT_EQ(recv(fd, &c, 1, 0), 1) << "closed while it was sending";
  // Then it says nothing, and the server closes it.
  EXPECT_TRUE(FLog.WaitDisconnects(1));
  EXPECT_EQ(ReadUntilClose(fd), "");
  close(fd);
}

TEST_F(VrEchoServerTest, APeerThatNeverReadsIsClosedAtTheSendTimeOut) {
  constexpr int kTimeOutMs = 300;
  FServer->SetSendTimeOut(kTimeOutMs); // taken for the next peer accepted
  const int fd = ConnectLoopback(FPort);
  ASSERT_GE(fd, 0);
  const auto start = std::chrono::steady_clock::now();
  // Sends until the server stops taking (its echoes fill the buffers), and reads nothing.
  std::thread writer([&] { WriteAll(fd, std::string(size_t{64} << 20, 'x')); });
  const bool closed = FLog.WaitDisconnects(1);
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  shutdown(fd, SHUT_RDWR); // ends the writer in any case
  writer.join();
  close(fd);
  ASSERT_TRUE(closed);
  EXPECT_LT(took.count(), 3 * kTimeOutMs) << "the echo that could not go ended at about the send time-out";
}

TEST_F(VrEchoServerTest, SocatAsClient) {
  if (FindProgram("socat").empty()) VR_MISSING_PEER("socat is not installed");
  TTempDir dir;
  // Both kinds of line end and all 256 byte values, so any text conversion on the way would change
  // the data.
  std::string data = "line one\nline two\r\n";
  for (int b = 0; b < 256; ++b) data += static_cast<char>(b);
  {
    // The inner block closes the file, and so writes it out, before socat opens it.
    std::ofstream in(dir / "in", std::ios::binary);
    in << data;
  }
  // socat sends the file, half-closes, and writes what comes back until the server closes.
  int exitCode = -1;
  // In socat, "!!" joins an address to read from with one to write to. With -t 5 it waits up to
  // five seconds for the other direction once the file has ended.
  RunForOutput({"socat", "-t", "5", "OPEN:" + (dir / "in") + ",rdonly!!CREATE:" + (dir / "out"),
                "TCP:127.0.0.1:" + std::to_string(FPort)},
               &exitCode);
  EXPECT_EQ(exitCode, 0);
  std::ifstream out(dir / "out", std::ios::binary);
  std::ostringstream back;
  back << out.rdbuf();
  EXPECT_EQ(back.str(), data);
  EXPECT_TRUE(FLog.WaitDisconnects(1));
}

// Many peers whose handlers hand their work to the main thread and wait for it, as a window
// program's do: each waiter goes on only once its own call has run (seen by what the call
// wrote), gets its own call's failure back, and every peer's connect is handled before its
// disconnect.
TEST(VrEchoServerSynchronized, EveryPeerWaitsForItsOwnCallOnly) {
  constexpr int kClients = 8, kConnectionsEach = 40, kTotal = kClients * kConnectionsEach;
  // Plain fields without a lock: the handed-over calls change them on the main thread, which also
  // reads them at the end.
  struct TState {
    std::map<int, bool> Open; // peer number -> connected; main thread only
    int Connects = 0, Disconnects = 0, OutOfOrder = 0, OffMain = 0;
  } state;
  std::atomic<int> nextPeer{0}, notSeenRunning{0}, wrongFailure{0}, disconnectsReturned{0};
  // Each peer thread has its own copy, set on connect and read again on disconnect. This needs
  // both handlers of a peer to run on the same thread.
  thread_local int peer = -1;

  // Declared after the state and the counters, so it is destroyed before them and its handlers do
  // not outlive what they refer to.
  TVrECHOServer server(nullptr);
  TVrSocketHandle* binding = server.Bindings().Add();
  binding->SetIP("127.0.0.1");
  binding->SetPort(0);
  server.OnConnect = [&](TVrPeerThread*) {
    peer = nextPeer++;
    bool ran = false;
    // The number is copied into the call on the peer's thread. Inside the call, peer would name
    // the main thread's own copy, which is still -1.
    TThread::Synchronize([&, me = peer] {
      state.OffMain += CurrentThreadID() != MainThreadID();
      state.OutOfOrder += state.Open.count(me) != 0;
      state.Open[me] = true;
      ++state.Connects;
      ran = true;
    });
    // If Synchronize came back before the call had run, ran would still be false.
    if (!ran) ++notSeenRunning;
  };
  server.OnDisconnect = [&](TVrPeerThread*) {
    const int me = peer;
    try {
      TThread::Synchronize([&, me] {
        // A number that was not connected gets a new entry with false here and so counts as out of
        // order.
        state.OutOfOrder += !state.Open[me];
        state.Open[me] = false;
        ++state.Disconnects;
        // The text carries the number, so peer 17 can tell its own failure from that of peer 18.
        throw Exception("peer " + std::to_string(me));
      });
      // Reached only when the failure did not come back at all.
      ++wrongFailure;
    } catch (const Exception& e) {
      if (e.Message() != "peer " + std::to_string(me)) ++wrongFailure;
    }
    // Counted after the hand-over has returned. The main loop waits for this number, not for
    // state.Disconnects, so it does not stop serving while a peer still waits.
    ++disconnectsReturned;
  };
  server.SetActive(true);
  const int port = server.Bindings().Items(0)->Port();

  std::atomic<int> echoed{0}, clientsDone{0};
  std::vector<std::thread> clients;
  for (int c = 0; c < kClients; ++c)
    clients.emplace_back([&, c] {
      for (int i = 0; i < kConnectionsEach; ++i) {
        const std::string line = "client " + std::to_string(c) + " line " + std::to_string(i) + "\r\n";
        const int fd = ConnectLoopback(port);
        // A connection that fails is skipped without counting, so echoed stays below 320 and the
        // test fails.
        if (fd < 0) continue;
        std::string back;
        char buffer[256];
        ssize_t n = 0;
        // The echo may arrive in pieces, so reading goes on until the full length is there or the
        // connection ends.
        if (WriteAll(fd, line))
          while (back.size() < line.size() && (n = recv(fd, buffer, sizeof buffer, 0)) > 0)
            back.append(buffer, static_cast<size_t>(n));
        echoed += back == line;
        close(fd);
      }
      ++clientsDone;
    });
  // The main thread serves the hand-overs until every peer has come and gone.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while ((clientsDone < kClients || disconnectsReturned < kTotal) && std::chrono::steady_clock::now() < deadline)
    CheckSynchronize(10);
  // Joined only after the loop: a client waits for its echo, whose peer may be waiting for the
  // main thread, so joining first could block for good.
  for (std::thread& t : clients) t.join();

  EXPECT_EQ(echoed.load(), kTotal);
  EXPECT_EQ(state.Connects, kTotal);
  EXPECT_EQ(state.Disconnects, kTotal);
  EXPECT_EQ(disconnectsReturned.load(), kTotal);
  EXPECT_EQ(state.OutOfOrder, 0);
  EXPECT_EQ(state.OffMain, 0);
  EXPECT_EQ(notSeenRunning.load(), 0) << "a waiter went on before its own call had run";
  EXPECT_EQ(wrongFailure.load(), 0) << "a waiter got another call's failure, or none";
}

} // namespace
