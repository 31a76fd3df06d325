#include "vornlib/core/VrSocketHandle.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <functional>
#include <future>
#include <memory>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "tests/support/VrTestAntiFreeze.h"
#include "tests/support/VrTestPeer.h"
#include "vornlib/core/VrAntiFreezeBase.h"
#include "vornlib/core/VrComponent.h"

using namespace vorn;
using namespace vorn::test;

namespace {

// Keeps the global stack alive for the handles of a test.
class SocketHandleTest : public ::testing::Test {
protected:
  std::unique_ptr<TVrComponent> FStackKeeper = std::make_unique<TVrComponent>(nullptr);
};

// A handle whose single waits are recorded, to see how WaitReadable slices a wait.
class TRecordingHandle : public TVrSocketHandle {
public:
  std::vector<int> Waits;

protected:
  bool SelectReadable(int ATimeout) override {
    Waits.push_back(ATimeout);
    return TVrSocketHandle::SelectReadable(ATimeout);
  }
};

using vorn::test::TRecordingAntiFreeze;

// A handle connected to a raw socket accepted from a test listener.
struct TConnected {
  TTestListener Listener;
  TVrSocketHandle Handle;
  int Peer = -1;
  explicit TConnected() {
    Handle.AllocateSocket();
    Handle.AssignPeer("127.0.0.1", Listener.Port());
    EXPECT_EQ(Handle.Connect(), 0);
    Peer = Listener.Accept();
  }
  ~TConnected() {
    if (Peer >= 0) close(Peer);
  }
};

bool DescriptorOpen(int AFd) { return fcntl(AFd, F_GETFD) != -1; }

TEST_F(SocketHandleTest, NewBindingsStartWithTheDefaultPort) {
  TVrSocketHandles handles(nullptr);
  handles.SetDefaultPort(7);
  TVrSocketHandle* added = handles.Add();
  auto* constructed = new TVrSocketHandle(&handles); // owned by the collection
  EXPECT_EQ(added->Port(), 7);
  EXPECT_EQ(constructed->Port(), 7);
  EXPECT_EQ(handles.Count(), 2);
  EXPECT_EQ(handles.Items(1), constructed);
  EXPECT_FALSE(added->HandleAllocated());
  EXPECT_EQ(added->Handle(), Vr_INVALID_SOCKET);
}

TEST_F(SocketHandleTest, BindToPortZeroReadsTheChosenPortBack) {
  TVrSocketHandle h;
  h.AllocateSocket();
  EXPECT_TRUE(h.HandleAllocated());
  h.SetIP("127.0.0.1");
  h.Bind();
  EXPECT_GT(h.Port(), 0);
  EXPECT_EQ(h.IP(), "127.0.0.1");
}

TEST_F(SocketHandleTest, BindOnAnAddressInUseRaisesCouldNotBind) {
  TTestListener listener;
  TVrSocketHandle h;
  h.AllocateSocket();
  h.SetIP("127.0.0.1");
  h.SetPort(listener.Port());
  try {
    h.Bind();
    FAIL() << "bind succeeded";
  } catch (const EVrCouldNotBindSocket& e) {
    EXPECT_STREQ(e.what(), "Could not bind socket. Address and port are already in use.");
  }
  // Any other failure is a socket error: binding an address this host does not have.
  h.AllocateSocket();
  h.SetIP("192.0.2.1");
  h.SetPort(0);
  try {
    h.Bind();
    FAIL() << "bind succeeded";
  } catch (const EVrSocketError& e) {
    EXPECT_EQ(e.LastError(), Vr_WSAEADDRNOTAVAIL);
  }
}

TEST_F(SocketHandleTest, ConnectAndAcceptFillBothEnds) {
  TVrSocketHandle listener;
  listener.AllocateSocket();
  listener.SetIP("127.0.0.1");
  listener.Bind();
  listener.Listen(5);

  TVrSocketHandle client;
  client.AllocateSocket();
  client.AssignPeer("127.0.0.1", listener.Port());
  ASSERT_EQ(client.Connect(), 0);
  EXPECT_EQ(client.IP(), "127.0.0.1");
  EXPECT_GT(client.Port(), 0);
  EXPECT_EQ(client.PeerPort(), listener.Port());

  TVrSocketHandle accepted;
  accepted.Accept(listener);
  EXPECT_EQ(accepted.IP(), "127.0.0.1");
  EXPECT_EQ(accepted.Port(), listener.Port());
  EXPECT_EQ(accepted.PeerIP(), "127.0.0.1");
  EXPECT_EQ(accepted.PeerPort(), client.Port());

  const char ping[] = "ping";
  EXPECT_EQ(client.Send(ping, 4), 4);
  char buf[8] = {};
  ASSERT_TRUE(accepted.WaitReadable(kPeerTimeoutMs));
  EXPECT_EQ(accepted.Receive(buf, sizeof buf), 4);
  EXPECT_EQ(std::string(buf, 4), "ping");
}

TEST_F(SocketHandleTest, CloseKeepsOrResetsTheLocalAddressAndAlwaysClearsThePeer) {
  for (bool resetLocal : {false, true}) {
    SCOPED_TRACE(resetLocal);
    TConnected c;
    const int port = c.Handle.Port();
    c.Handle.CloseSocketHandle(resetLocal);
    EXPECT_FALSE(c.Handle.HandleAllocated());
    EXPECT_EQ(c.Handle.PeerIP(), "");
    EXPECT_EQ(c.Handle.PeerPort(), 0);
    EXPECT_EQ(c.Handle.IP(), resetLocal ? "" : "127.0.0.1");
    EXPECT_EQ(c.Handle.Port(), resetLocal ? 0 : port);
    // The peer gets an orderly close.
    EXPECT_EQ(ReadUntilClose(c.Peer), "");
    c.Handle.CloseSocketHandle(true); // a second close does nothing
  }
}

TEST_F(SocketHandleTest, AssignCopiesAddressesButNeverTheSocket) {
  TConnected c;
  TVrSocketHandle copy;
  copy.Assign(&c.Handle);
  EXPECT_EQ(copy.IP(), c.Handle.IP());
  EXPECT_EQ(copy.Port(), c.Handle.Port());
  EXPECT_EQ(copy.PeerIP(), "127.0.0.1");
  EXPECT_EQ(copy.PeerPort(), c.Listener.Port());
  EXPECT_FALSE(copy.HandleAllocated());
}

TEST_F(SocketHandleTest, WaitReadableWithoutSocketRaisesClosedGracefully) {
  TVrSocketHandle h;
  try {
    h.WaitReadable(0);
    FAIL() << "no exception";
  } catch (const EVrConnClosedGracefully& e) {
    EXPECT_STREQ(e.what(), "Connection Closed Gracefully.");
  }
}

TEST_F(SocketHandleTest, WaitReadableSeesDataAndThePeersClose) {
  TConnected c;
  EXPECT_FALSE(c.Handle.WaitReadable(0));
  EXPECT_FALSE(c.Handle.WaitReadable(20));
  ASSERT_TRUE(WriteAll(c.Peer, "x"));
  EXPECT_TRUE(c.Handle.WaitReadable(kPeerTimeoutMs));
  char b;
  EXPECT_EQ(c.Handle.Receive(&b, 1), 1);
  close(c.Peer);
  c.Peer = -1;
  EXPECT_TRUE(c.Handle.WaitReadable(WaitForever));
  EXPECT_EQ(c.Handle.Receive(&b, 1), 0);
}

// A close from another thread wakes a thread blocked in a wait or a receive on the handle,
// which then sees the end of the stream.
TEST_F(SocketHandleTest, CloseFromAnotherThreadWakesABlockedWaitAndReceive) {
  struct TCase {
    const char* Name;
    long Syscall;
    std::function<int(TVrSocketHandle&)> Block;
  };
  const TCase cases[] = {
      {"receive", SYS_recvfrom,
       [](TVrSocketHandle& h) {
         char b;
         return h.Receive(&b, 1);
       }},
      {"wait", SYS_poll,
       [](TVrSocketHandle& h) {
         if (!h.WaitReadable(WaitForever)) return -2;
         char b;
         return h.Receive(&b, 1);
       }},
  };
  for (const TCase& tc : cases) {
    SCOPED_TRACE(tc.Name);
    TConnected c;
    std::atomic<int> tid{0};
    auto blocked = std::async(std::launch::async, [&] {
      tid = CurrentTid();
      return tc.Block(c.Handle);
    });
    while (tid == 0) std::this_thread::yield();
    EXPECT_TRUE(WaitInSyscall(tid, {tc.Syscall, SYS_ppoll}));
    c.Handle.CloseSocketHandle(true);
    ASSERT_EQ(blocked.wait_for(std::chrono::milliseconds(kPeerTimeoutMs)), std::future_status::ready);
    EXPECT_EQ(blocked.get(), 0);
    EXPECT_EQ(ReadUntilClose(c.Peer), ""); // and the peer got its FIN
  }
}

// The descriptor of a closed handle stays open while a call still holds it, so its number
// cannot be handed to another socket under that call's feet; the last holder releases it.
TEST_F(SocketHandleTest, CloseReleasesTheDescriptorOnlyAfterItsLastUse) {
  TConnected c;
  const int fd = c.Handle.Handle();
  {
    TVrSocketHandle::TUse use = c.Handle.Use();
    ASSERT_TRUE(use);
    c.Handle.CloseSocketHandle(true);
    EXPECT_FALSE(c.Handle.HandleAllocated());
    EXPECT_FALSE(c.Handle.Use());
    EXPECT_TRUE(DescriptorOpen(fd));
    TVrSocketHandle other;
    other.AllocateSocket();
    EXPECT_NE(other.Handle(), fd);
    // Shut down already: the peer has its FIN, and this side reads the end of the stream.
    EXPECT_EQ(ReadUntilClose(c.Peer), "");
    char b;
    EXPECT_EQ(recv(use.Handle(), &b, 1, 0), 0);
  }
  EXPECT_FALSE(DescriptorOpen(fd));
}

TEST_F(SocketHandleTest, ReallocatingOrClearingReleasesTheOldSocket) {
  TConnected c;
  const int fd = c.Handle.Handle();
  c.Handle.ClearHandle(true);
  EXPECT_FALSE(DescriptorOpen(fd));
  c.Handle.AllocateSocket();
  const int second = c.Handle.Handle();
  c.Handle.AllocateSocket();
  EXPECT_TRUE(c.Handle.HandleAllocated());
  if (second != c.Handle.Handle()) {
    EXPECT_FALSE(DescriptorOpen(second));
  }
}

TEST_F(SocketHandleTest, NonBlockingListenerAcceptsOnlyWaitingClients) {
  TVrSocketHandle listener;
  listener.AllocateSocket();
  listener.SetIP("127.0.0.1");
  listener.Bind();
  listener.Listen(5);
  listener.SetNonBlocking(true);
  TVrSocketHandle none;
  EXPECT_FALSE(none.AcceptWaiting(listener.Handle())) << "no client: returns at once";
  EXPECT_FALSE(none.HandleAllocated());
  try {
    none.Accept(listener);
    FAIL() << "no exception";
  } catch (const EVrSocketError& e) {
    EXPECT_EQ(e.LastError(), Vr_WSAEWOULDBLOCK);
  }

  std::vector<std::unique_ptr<TVrSocketHandle>> clients;
  for (int i = 0; i < 3; ++i) {
    clients.push_back(std::make_unique<TVrSocketHandle>());
    clients.back()->AllocateSocket();
    clients.back()->AssignPeer("127.0.0.1", listener.Port());
    ASSERT_EQ(clients.back()->Connect(), 0);
  }
  for (auto& client : clients) {
    TVrSocketHandle accepted;
    ASSERT_TRUE(accepted.AcceptWaiting(listener.Handle()));
    EXPECT_EQ(accepted.PeerPort(), client->Port()) << "in the order they connected";
    EXPECT_EQ(fcntl(accepted.Handle(), F_GETFL) & O_NONBLOCK, 0) << "the accepted socket blocks as ever";
  }
  TVrSocketHandle rest;
  EXPECT_FALSE(rest.AcceptWaiting(listener.Handle()));
}

TEST_F(SocketHandleTest, AcceptOnAClosedListenerRaises) {
  TVrSocketHandle listener;
  TVrSocketHandle accepted;
  try {
    accepted.Accept(listener);
    FAIL() << "no exception";
  } catch (const EVrSocketError& e) {
    EXPECT_EQ(e.LastError(), Vr_WSAESHUTDOWN);
  }
  EXPECT_FALSE(accepted.HandleAllocated());
}

TEST_F(SocketHandleTest, SendToSendsOneDatagramAndRefusesOversizedOnes) {
  int receiver = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(receiver, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  socklen_t len = sizeof a;
  getsockname(receiver, reinterpret_cast<sockaddr*>(&a), &len);

  TVrSocketHandle h;
  h.AllocateSocket(Vr_SOCK_DGRAM, 0);
  h.SendTo("127.0.0.1", ntohs(a.sin_port), "hello", 5);
  char buf[16];
  EXPECT_EQ(recv(receiver, buf, sizeof buf, 0), 5);
  EXPECT_EQ(std::string(buf, 5), "hello");

  std::string big(70000, 'x');
  EXPECT_THROW(h.SendTo("127.0.0.1", ntohs(a.sin_port), big.data(), static_cast<int>(big.size())),
               EVrPackageSizeTooBig);
  close(receiver);
}

// --- the anti-freeze's slices ---

// The slice tests wait on a datagram socket, which stays unreadable until a datagram comes
// (an unconnected stream socket would read as closed at once).
TEST_F(SocketHandleTest, WithoutAntiFreezeAWaitIsOneSlice) {
  TRecordingHandle h;
  h.AllocateSocket(Vr_SOCK_DGRAM, 0);
  EXPECT_FALSE(h.WaitReadable(30));
  EXPECT_EQ(h.Waits, std::vector<int>{30});
}

TEST_F(SocketHandleTest, AnActiveAntiFreezeCutsAWaitIntoSlicesAndRunsAfterEach) {
  TRecordingAntiFreeze af;
  af.SetIdleTimeOut(20);
  TRecordingHandle h;
  h.AllocateSocket(Vr_SOCK_DGRAM, 0);
  EXPECT_FALSE(h.WaitReadable(50));
  EXPECT_EQ(h.Waits, (std::vector<int>{10, 20, 20}));
  EXPECT_EQ(af.Calls, 3);

  // The idle time is read anew before each full slice.
  h.Waits.clear();
  af.Calls = 0;
  af.OnProcess = [&] { af.SetIdleTimeOut(5); };
  EXPECT_FALSE(h.WaitReadable(50));
  EXPECT_EQ(h.Waits, (std::vector<int>{10, 5, 5}));

  // A wait no longer than the idle time is one slice; an inactive anti-freeze does not slice.
  h.Waits.clear();
  EXPECT_FALSE(h.WaitReadable(5));
  EXPECT_EQ(h.Waits, std::vector<int>{5});
  af.SetActive(false);
  h.Waits.clear();
  EXPECT_FALSE(h.WaitReadable(12));
  EXPECT_EQ(h.Waits, std::vector<int>{12});
}

TEST_F(SocketHandleTest, AnUnlimitedWaitIsAnEndlessSeriesOfSlicesUntilData) {
  TTestListener listener;
  TRecordingHandle h;
  h.AllocateSocket();
  h.AssignPeer("127.0.0.1", listener.Port());
  ASSERT_EQ(h.Connect(), 0);
  const int peer = listener.Accept();

  TRecordingAntiFreeze af;
  af.SetIdleTimeOut(10);
  // The data arrives during the third turn of the anti-freeze; only idle slices process.
  af.OnProcess = [&] {
    if (af.Calls == 3) WriteAll(peer, "x");
  };
  EXPECT_TRUE(h.WaitReadable(WaitForever));
  EXPECT_EQ(h.Waits, (std::vector<int>{10, 10, 10, 10}));
  EXPECT_EQ(af.Calls, 3);

  // With OnlyWhenIdle off, the slice that saw the data is followed by a turn too.
  af.SetOnlyWhenIdle(false);
  af.OnProcess = nullptr;
  af.Calls = 0;
  EXPECT_TRUE(h.WaitReadable(WaitForever));
  EXPECT_EQ(af.Calls, 1);
  close(peer);
}

TEST_F(SocketHandleTest, TheAntiFreezeRunsOnlyOnTheMainThread) {
  TRecordingAntiFreeze af;
  af.SetIdleTimeOut(5);
  TRecordingHandle h;
  h.AllocateSocket(Vr_SOCK_DGRAM, 0);
  std::thread([&] { EXPECT_FALSE(h.WaitReadable(15)); }).join();
  EXPECT_EQ(h.Waits, (std::vector<int>{5, 5, 5}));
  EXPECT_EQ(af.Calls, 0);
}

TEST(VrSocketHandleWithoutStack, EveryCallThatNeedsTheStackRaisesInsteadOfCrashing) {
  // No component lives, so no stack does: before the first one, and again after the last.
  ASSERT_EQ(GlobalStack(), nullptr);
  struct TCase {
    const char* Name;
    std::function<void(TVrSocketHandle&)> Call;
  };
  char byte = 'x';
  std::string ip;
  int port = 0;
  const TCase cases[] = {
      {"AllocateSocket", [](TVrSocketHandle& h) { h.AllocateSocket(); }},
      {"Bind", [](TVrSocketHandle& h) { h.Bind(); }},
      {"Listen", [](TVrSocketHandle& h) { h.Listen(); }},
      {"Connect", [](TVrSocketHandle& h) { h.Connect(); }},
      {"Accept", [](TVrSocketHandle& h) { h.Accept(TVrSocket(0)); }},
      {"Send", [&](TVrSocketHandle& h) { h.Send(&byte, 1); }},
      {"SendTo", [&](TVrSocketHandle& h) { h.SendTo("127.0.0.1", 9, &byte, 1); }},
      {"ReceiveFrom", [&](TVrSocketHandle& h) { h.ReceiveFrom(&byte, 1, 0, ip, port); }},
      {"SetOption",
       [](TVrSocketHandle& h) {
         const int on = 1;
         h.SetOption(Vr_SOL_SOCKET, Vr_SO_REUSEADDR, &on, sizeof on);
       }},
      {"RefreshLocal", [](TVrSocketHandle& h) { h.RefreshLocal(); }},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TVrSocketHandle handle;
    try {
      c.Call(handle);
      ADD_FAILURE() << "no exception";
    } catch (const EVrNoSocketStack& e) {
      EXPECT_STREQ(e.what(), "No socket stack: sockets can be used only while a library component exists.");
    }
  }

  // A socket opened while a component lived, used after the last one went.
  TVrSocketHandle handle;
  {
    TVrComponent keeper(nullptr);
    handle.AllocateSocket();
  }
  ASSERT_EQ(GlobalStack(), nullptr);
  EXPECT_THROW(handle.Receive(&byte, 1), EVrNoSocketStack);
  EXPECT_THROW(handle.WaitReadable(0), EVrNoSocketStack);
  handle.CloseSocketHandle(); // closing needs no stack
  EXPECT_FALSE(handle.HandleAllocated());
  EXPECT_THROW(handle.WaitReadable(0), EVrConnClosedGracefully);
  EXPECT_EQ(handle.Receive(&byte, 1), 0); // no socket: the end of the stream, as with a stack
}

} // namespace
