#include "vornlib/server/VrTCPServer.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/VrTempDir.h"
#include "tests/support/VrTestPeer.h"
#include "vornlib/core/VrException.h"
#include "vornlib/core/VrThreadMgrDefault.h"
#include "vornlib/rtl/VrStreams.h"

namespace vorn {
namespace {

using namespace std::chrono_literals;
using TClock = std::chrono::steady_clock;
using test::CloseWithReset;
using test::ConnectLoopback;
using test::CurrentTid;
using test::WaitInSyscall;
using test::WriteAll;

// A raw loopback client that speaks lines, every wait bounded.
class TLineClient {
public:
  explicit TLineClient(int APort) : FFd(ConnectLoopback(APort)) {}
  ~TLineClient() { Close(); }
  TLineClient(const TLineClient&) = delete;
  TLineClient& operator=(const TLineClient&) = delete;

  bool Connected() const { return FFd >= 0; }
  int Handle() const { return FFd; }
  bool SendLine(const std::string& ALine) { return WriteAll(FFd, ALine + "\r\n"); }
  // The next line without its end; none when the server closed or nothing came in time.
  std::optional<std::string> ReadLine(int ATimeoutMs = 10000) {
    const auto deadline = TClock::now() + std::chrono::milliseconds(ATimeoutMs);
    for (;;) {
      size_t lf = FPending.find('\n');
      if (lf != std::string::npos) {
        std::string line = FPending.substr(0, lf);
        FPending.erase(0, lf + 1);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        return line;
      }
      if (!Fill(deadline)) return std::nullopt;
    }
  }
  // True when the server closes the connection (orderly or not) within the time.
  bool WaitClosed(int ATimeoutMs = 10000) {
    const auto deadline = TClock::now() + std::chrono::milliseconds(ATimeoutMs);
    while (Fill(deadline)) {
    }
    return FClosed;
  }
  void Close() {
    if (FFd >= 0) close(FFd);
    FFd = -1;
  }
  void Reset() {
    if (FFd >= 0) CloseWithReset(FFd);
    FFd = -1;
  }

private:
  bool Fill(TClock::time_point ADeadline) {
    if (FFd < 0 || FClosed) return false;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(ADeadline - TClock::now()).count();
    if (left <= 0) return false;
    pollfd p{FFd, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left)) != 1) return false;
    char buf[4096];
    ssize_t n = recv(FFd, buf, sizeof buf, 0);
    if (n <= 0) {
      FClosed = true;
      return false;
    }
    FPending.append(buf, static_cast<size_t>(n));
    return true;
  }

  int FFd;
  std::string FPending;
  bool FClosed = false;
};

// What the server's handlers saw, for waiting on and checking.
struct TJournal {
  std::mutex Lock;
  std::condition_variable Changed;
  int Connects = 0;
  int Executes = 0;
  int Disconnects = 0;
  std::vector<std::string> Failures;
  std::vector<std::string> Statuses; // the server's OnStatus texts
  std::vector<int> BlockedTids;      // peer threads about to block in a read

  template <class F>
  void Note(F AChange) {
    std::lock_guard<std::mutex> g(Lock);
    AChange();
    Changed.notify_all();
  }
  template <class F>
  bool WaitUntil(F APred, std::chrono::milliseconds ATimeout = 20s) {
    std::unique_lock<std::mutex> l(Lock);
    return Changed.wait_for(l, ATimeout, APred);
  }
};

// The journal's counters wired to a server; OnExecute is the test's.
void Watch(TVrTCPServer& AServer, TJournal& AJournal) {
  AServer.OnConnect = [&AJournal](TVrPeerThread* AThread) {
    AJournal.Note([&] { ++AJournal.Connects; });
    AThread->OnFailure = [&AJournal](TVrThread*, const std::exception& E) {
      AJournal.Note([&] { AJournal.Failures.push_back(E.what()); });
    };
  };
  AServer.OnDisconnect = [&AJournal](TVrPeerThread*) { AJournal.Note([&] { ++AJournal.Disconnects; }); };
  AServer.OnStatus = [&AJournal](TObject*, TVrStatus, const std::string& AText) {
    AJournal.Note([&] { AJournal.Statuses.push_back(AText); });
  };
}

void EchoOneLine(TVrPeerThread* AThread) {
  TVrTCPServerConnection* c = AThread->Connection();
  c->SendLine(c->ReceiveLine());
}

// A server on 127.0.0.1 and a port the system chooses at activation.
std::unique_ptr<TVrTCPServer> MakeServer() {
  auto server = std::make_unique<TVrTCPServer>(nullptr);
  TVrSocketHandle* binding = server->Bindings().Add();
  binding->SetIP("127.0.0.1");
  binding->SetPort(0);
  return server;
}

int PortOf(TVrTCPServer& AServer) { return AServer.Bindings().Items(0)->Port(); }

bool WaitNoPeers(TVrTCPServer& AServer, std::chrono::milliseconds ATimeout = 20s) {
  const auto deadline = TClock::now() + ATimeout;
  while (AServer.PeerCount() != 0) {
    if (TClock::now() > deadline) return false;
    CheckSynchronize(10); // bounds the wait between looks; peers may be synchronizing
  }
  return true;
}

// A server on 127.0.0.1 (port chosen at activation) whose handlers report to a journal;
// the journal outlives the server, whose peers write to it.
class VrTCPServerTest : public ::testing::Test {
protected:
  VrTCPServerTest() { Watch(*server, journal); }
  TJournal journal;
  std::unique_ptr<TVrTCPServer> server = MakeServer();
};

TEST_F(VrTCPServerTest, ServesManyClientsAtOnceEachOnItsOwnThread) {
  std::mutex tidLock;
  std::map<std::thread::id, int> threads;
  server->OnExecute = [&](TVrPeerThread* AThread) {
    {
      std::lock_guard<std::mutex> g(tidLock);
      ++threads[std::this_thread::get_id()];
    }
    EchoOneLine(AThread);
  };
  server->SetActive(true);
  ASSERT_TRUE(server->Active());
  const int port = PortOf(*server);
  ASSERT_GT(port, 0);

  constexpr int kClients = 40;
  constexpr int kLines = 5;
  std::vector<std::unique_ptr<TLineClient>> clients;
  for (int i = 0; i < kClients; ++i) {
    clients.push_back(std::make_unique<TLineClient>(port));
    ASSERT_TRUE(clients.back()->Connected());
  }
  ASSERT_TRUE(journal.WaitUntil([&] { return journal.Connects == kClients; }));
  for (int line = 0; line < kLines; ++line)
    for (int i = 0; i < kClients; ++i)
      ASSERT_TRUE(clients[i]->SendLine("c" + std::to_string(i) + " l" + std::to_string(line)));
  for (int i = 0; i < kClients; ++i)
    for (int line = 0; line < kLines; ++line)
      ASSERT_EQ(clients[i]->ReadLine(), "c" + std::to_string(i) + " l" + std::to_string(line));
  EXPECT_EQ(server->PeerCount(), static_cast<size_t>(kClients));
  clients.clear(); // orderly closes: each peer's next read ends its thread
  ASSERT_TRUE(WaitNoPeers(*server));
  ASSERT_TRUE(journal.WaitUntil([&] { return journal.Disconnects == kClients; }));
  std::lock_guard<std::mutex> g(tidLock);
  EXPECT_EQ(threads.size(), static_cast<size_t>(kClients)) << "one thread per connection";
  EXPECT_EQ(server->ThreadMgr()->ActiveThreadCount(), 0u);
}

TEST(VrTCPServer, WithoutBindingsListensOnAnyAddressAndDefaultPort) {
  TVrTCPServer server(nullptr);
  const int port = test::FreePort();
  server.SetDefaultPort(port);
  server.OnExecute = EchoOneLine;
  server.SetActive(true);
  ASSERT_EQ(server.Bindings().Count(), 1);
  EXPECT_EQ(server.Bindings().Items(0)->IP(), "0.0.0.0");
  EXPECT_EQ(server.Bindings().Items(0)->Port(), port);
  TLineClient client(port); // over loopback only
  ASSERT_TRUE(client.SendLine("hello"));
  EXPECT_EQ(client.ReadLine(), "hello");
}

TEST(VrTCPServer, SettingBindingsCopiesTheirConfiguration) {
  TVrTCPServer server(nullptr);
  TVrSocketHandles given(nullptr);
  given.SetDefaultPort(7);
  given.Add()->SetIP("127.0.0.1");
  given.Add()->SetPort(70);
  server.SetBindings(given);
  ASSERT_EQ(server.Bindings().Count(), 2);
  EXPECT_NE(server.Bindings().Items(0), given.Items(0));
  EXPECT_EQ(server.Bindings().Items(0)->IP(), "127.0.0.1");
  EXPECT_EQ(server.Bindings().Items(0)->Port(), 7);
  EXPECT_EQ(server.Bindings().Items(1)->Port(), 70);
  EXPECT_EQ(server.DefaultPort(), 7);
}

TEST(VrTCPServer, ActivatingTwiceOpensTheSocketsOnce) {
  auto server = MakeServer();
  server->OnExecute = EchoOneLine;
  server->SetActive(true);
  const TVrSocket first = server->Bindings().Items(0)->Handle();
  TVrListenerThread* listener = server->Listener();
  server->SetActive(true);
  EXPECT_EQ(server->Bindings().Items(0)->Handle(), first);
  EXPECT_EQ(server->Listener(), listener);
  EXPECT_TRUE(server->OwnsThreadMgr());
}

TEST_F(VrTCPServerTest, PeerThatResetsEndsItsThreadQuietly) {
  server->OnExecute = [&](TVrPeerThread* AThread) {
    journal.Note([&] { ++journal.Executes; });
    EchoOneLine(AThread);
  };
  server->SetActive(true);
  TLineClient client(PortOf(*server));
  ASSERT_TRUE(client.SendLine("one"));
  ASSERT_EQ(client.ReadLine(), "one");
  client.Reset();
  ASSERT_TRUE(journal.WaitUntil([&] { return journal.Disconnects == 1; }));
  ASSERT_TRUE(WaitNoPeers(*server));
  // The reset was swallowed: the thread stopped without going through its failure path.
  EXPECT_TRUE(journal.Failures.empty()) << journal.Failures.front();
  EXPECT_EQ(journal.Executes, 2);
}

TEST_F(VrTCPServerTest, PeerThatClosesBetweenTwoExecuteCallsEndsAfterTheNextOne) {
  std::atomic<bool> clientGone{false};
  server->OnExecute = [&](TVrPeerThread* AThread) {
    journal.Note([&] { ++journal.Executes; });
    EchoOneLine(AThread);
    // Hold this call until the client has closed: the close falls between two calls.
    journal.WaitUntil([&] { return clientGone.load(); });
  };
  server->SetActive(true);
  {
    TLineClient client(PortOf(*server));
    ASSERT_TRUE(client.SendLine("only"));
    ASSERT_EQ(client.ReadLine(), "only");
  }
  journal.Note([&] { clientGone = true; });
  ASSERT_TRUE(journal.WaitUntil([&] { return journal.Disconnects == 1; }));
  ASSERT_TRUE(WaitNoPeers(*server));
  std::lock_guard<std::mutex> g(journal.Lock);
  EXPECT_EQ(journal.Executes, 2) << "the next call notices the close";
  EXPECT_EQ(journal.Disconnects, 1);
  EXPECT_EQ(journal.Failures, std::vector<std::string>{"Connection Closed Gracefully."});
}

TEST_F(VrTCPServerTest, HandlerThatDisconnectsStopsItsThreadAfterTheCall) {
  server->OnExecute = [&](TVrPeerThread* AThread) {
    journal.Note([&] { ++journal.Executes; });
    EchoOneLine(AThread);
    AThread->Connection()->Disconnect();
  };
  server->SetActive(true);
  TLineClient client(PortOf(*server));
  ASSERT_TRUE(client.SendLine("bye"));
  EXPECT_EQ(client.ReadLine(), "bye");
  EXPECT_TRUE(client.WaitClosed());
  ASSERT_TRUE(journal.WaitUntil([&] { return journal.Disconnects == 1; }));
  ASSERT_TRUE(WaitNoPeers(*server));
  EXPECT_EQ(journal.Executes, 1);
  EXPECT_TRUE(journal.Failures.empty());
}

TEST_F(VrTCPServerTest, WithoutExecuteHandlerEachPeerFailsAfterConnect) {
  server->SetActive(true);
  TLineClient client(PortOf(*server));
  EXPECT_TRUE(client.WaitClosed());
  ASSERT_TRUE(journal.WaitUntil([&] { return journal.Disconnects == 1; }));
  ASSERT_TRUE(journal.WaitUntil([&] { return !journal.Failures.empty(); }));
  EXPECT_EQ(journal.Connects, 1);
  EXPECT_EQ(journal.Failures, std::vector<std::string>{"No execute handler found."});
}

TEST_F(VrTCPServerTest, DeactivationEndsPeersBlockedInAReadAtOnce) {
  server->SetAcceptWaitTime(60000); // the listener must be woken, not time out
  server->SetTerminateWaitTime(20000);
  server->OnExecute = [&](TVrPeerThread* AThread) {
    journal.Note([&] { journal.BlockedTids.push_back(CurrentTid()); });
    EchoOneLine(AThread); // blocks: the clients never send
  };
  // A peer that reaches a window on its way out must not hold up a deactivation made
  // from the main thread.
  server->OnDisconnect = [&](TVrPeerThread*) {
    TThread::Synchronize([&] { journal.Note([&] { ++journal.Disconnects; }); });
  };
  server->SetActive(true);
  constexpr int kClients = 10;
  std::vector<std::unique_ptr<TLineClient>> clients;
  for (int i = 0; i < kClients; ++i) clients.push_back(std::make_unique<TLineClient>(PortOf(*server)));
  ASSERT_TRUE(journal.WaitUntil([&] { return journal.BlockedTids.size() == kClients; }));
  for (int tid : journal.BlockedTids) ASSERT_TRUE(WaitInSyscall(tid, {SYS_poll, SYS_ppoll, SYS_recvfrom}));

  const auto start = TClock::now();
  server->SetActive(false);
  const auto took = TClock::now() - start;
  EXPECT_LT(took, 5s) << "neither the listener's wait nor the peers' reads may hold it up";
  EXPECT_FALSE(server->Active());
  EXPECT_EQ(server->PeerCount(), 0u);
  EXPECT_EQ(server->Listener(), nullptr);
  EXPECT_EQ(server->ThreadMgr(), nullptr) << "the manager the server made is gone";
  EXPECT_FALSE(server->OwnsThreadMgr());
  EXPECT_EQ(journal.Disconnects, kClients);
  for (auto& c : clients) EXPECT_TRUE(c->WaitClosed());
  // Every handler's read ended through the closed-connection path.
  EXPECT_EQ(journal.Failures.size(), static_cast<size_t>(kClients));
  // Nobody listens any more.
  TLineClient late(PortOf(*server));
  EXPECT_FALSE(late.Connected());
}

TEST_F(VrTCPServerTest, DeactivationWaitsAtMostTerminateWaitTimeAndDestructionWaitsForTheRest) {
  server->SetTerminateWaitTime(1000);
  std::atomic<bool> release{false};
  server->OnExecute = [&](TVrPeerThread* AThread) {
    journal.Note([&] { ++journal.Executes; });
    // A handler that ignores the close until the test lets it go, then uses the connection
    // and its server once more.
    journal.WaitUntil([&] { return release.load(); }, 60s);
    try {
      AThread->Connection()->SendLine("late");
    } catch (const EVrException&) {
    }
    EXPECT_EQ(AThread->Connection()->Server(), AThread->Server());
  };
  server->SetActive(true);
  TLineClient client(PortOf(*server));
  ASSERT_TRUE(journal.WaitUntil([&] { return journal.Executes == 1; }));

  const auto start = TClock::now();
  server->SetActive(false);
  const auto took = TClock::now() - start;
  EXPECT_GE(took, 900ms);
  EXPECT_LT(took, 3s) << "four steps of 250 ms, not more";
  EXPECT_EQ(server->PeerCount(), 1u) << "the peer outlived the wait";
  EXPECT_TRUE(client.WaitClosed()) << "its connection was closed all the same";

  // The server goes while the peer is still in its handler: the destructor waits for it.
  std::thread releaser([&] { journal.Note([&] { release = true; }); });
  server.reset();
  releaser.join();
  EXPECT_EQ(journal.Disconnects, 1);
}

TEST_F(VrTCPServerTest, HandlerMayDeactivateItsOwnServer) {
  std::atomic<bool> deactivated{false};
  std::atomic<int64_t> tookMs{-1};
  server->OnExecute = [&](TVrPeerThread* AThread) {
    TVrTCPServerConnection* c = AThread->Connection();
    const std::string line = c->ReceiveLine();
    if (line != "stop") {
      c->SendLine(line);
      return;
    }
    const auto start = TClock::now();
    AThread->Server()->SetActive(false); // does not wait for this very peer
    tookMs = std::chrono::duration_cast<std::chrono::milliseconds>(TClock::now() - start).count();
    journal.Note([&] { deactivated = true; });
  };
  server->SetActive(true);
  TLineClient other(PortOf(*server));
  ASSERT_TRUE(other.SendLine("x"));
  ASSERT_EQ(other.ReadLine(), "x");
  TLineClient stopper(PortOf(*server));
  ASSERT_TRUE(stopper.SendLine("stop"));
  ASSERT_TRUE(journal.WaitUntil([&] { return deactivated.load(); }));
  EXPECT_LT(tookMs.load(), 3000);
  EXPECT_TRUE(other.WaitClosed());
  EXPECT_TRUE(stopper.WaitClosed());
  ASSERT_TRUE(journal.WaitUntil([&] { return journal.Disconnects == 2; }));
  EXPECT_FALSE(server->Active());
  ASSERT_TRUE(WaitNoPeers(*server));
}

TEST(VrTCPServer, ReactivatesOnTheSamePortWithItsBindingsKept) {
  auto server = MakeServer();
  server->OnExecute = EchoOneLine;
  server->SetActive(true);
  const int port = PortOf(*server);
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    {
      TLineClient client(port);
      ASSERT_TRUE(client.SendLine("round"));
      ASSERT_EQ(client.ReadLine(), "round");
    }
    server->SetActive(false);
    EXPECT_FALSE(server->Bindings().Items(0)->HandleAllocated());
    EXPECT_EQ(server->Bindings().Items(0)->IP(), "127.0.0.1");
    EXPECT_EQ(server->Bindings().Items(0)->Port(), port);
    server->SetActive(true);
    EXPECT_EQ(PortOf(*server), port);
  }
}

TEST(VrTCPServer, FailedBindLeavesTheServerInactiveAndClosed) {
  auto first = MakeServer();
  first->OnExecute = EchoOneLine;
  first->SetActive(true);

  auto second = std::make_unique<TVrTCPServer>(nullptr);
  TVrSocketHandle* free = second->Bindings().Add();
  free->SetIP("127.0.0.1");
  free->SetPort(0);
  TVrSocketHandle* taken = second->Bindings().Add();
  taken->SetIP("127.0.0.1");
  taken->SetPort(PortOf(*first));
  EXPECT_THROW(second->SetActive(true), EVrCouldNotBindSocket);
  EXPECT_FALSE(second->Active());
  EXPECT_EQ(second->Listener(), nullptr);
  EXPECT_EQ(second->ThreadMgr(), nullptr);
  EXPECT_FALSE(free->HandleAllocated()) << "no binding stays open without a listener";
  EXPECT_EQ(taken->Port(), PortOf(*first)) << "the configuration is kept for another try";
}

// A server intercept that refuses its first socket and counts the intercepts it made that
// are still alive.
class TCountingServerIntercept : public TVrServerIntercept {
public:
  using TVrServerIntercept::TVrServerIntercept;
  void InitIntercept() override {}
  TVrConnectionIntercept* AcceptIntercept(TVrSocketHandle*) override {
    if (FCalls++ == 0) throw EVrException("refused");
    return new TCounted(this, FAlive);
  }
  int Alive() const { return FAlive.load(); }

private:
  struct TCounted : TVrConnectionIntercept {
    TCounted(TComponent* AOwner, std::atomic<int>& AAlive) : TVrConnectionIntercept(AOwner), Alive(AAlive) { ++Alive; }
    ~TCounted() override { --Alive; }
    std::atomic<int>& Alive;
  };
  int FCalls = 0;
  std::atomic<int> FAlive{0};
};

TEST(VrTCPServer, InterceptThatRaisesDropsOnlyThatClient) {
  TComponent form(nullptr);
  auto* intercept = new TCountingServerIntercept(&form);
  auto* server = new TVrTCPServer(&form);
  TVrSocketHandle* binding = server->Bindings().Add();
  binding->SetIP("127.0.0.1");
  server->SetIntercept(intercept);
  std::atomic<bool> intercepted{false};
  server->OnExecute = [&](TVrPeerThread* AThread) {
    intercepted = AThread->Connection()->InterceptEnabled() && AThread->Connection()->Intercept() != nullptr;
    EchoOneLine(AThread);
  };
  server->SetActive(true);
  TLineClient refused(PortOf(*server));
  EXPECT_TRUE(refused.WaitClosed());
  {
    TLineClient served(PortOf(*server));
    ASSERT_TRUE(served.SendLine("through"));
    EXPECT_EQ(served.ReadLine(), "through");
    EXPECT_TRUE(intercepted.load());
    EXPECT_EQ(intercept->Alive(), 1);
    EXPECT_EQ(intercept->ComponentCount(), 0) << "owned by the connection, out of the form's tree";
  }
  ASSERT_TRUE(WaitNoPeers(*server));
  EXPECT_EQ(intercept->Alive(), 0) << "freed with its connection";
  delete intercept; // the server forgets it
  EXPECT_EQ(server->Intercept(), nullptr);
}

// A server intercept whose handshake waits for the client's first bytes.
class THandshakeServerIntercept : public TVrServerIntercept {
public:
  using TVrServerIntercept::TVrServerIntercept;
  void InitIntercept() override {}
  TVrConnectionIntercept* AcceptIntercept(TVrSocketHandle* ASocketHandle) override {
    FTid = CurrentTid();
    char hello;
    if (!ASocketHandle->WaitReadable(WaitForever) || ASocketHandle->Receive(&hello, 1) != 1)
      throw EVrException("handshake failed");
    return new TVrConnectionIntercept(this);
  }
  int Tid() const { return FTid.load(); }

private:
  std::atomic<int> FTid{0};
};

// A server in a form whose intercept makes the listener wait in a handshake.
class VrTCPServerHandshake : public ::testing::Test {
protected:
  VrTCPServerHandshake() {
    server->Bindings().Add()->SetIP("127.0.0.1");
    server->SetAcceptWaitTime(60000); // the listener must be woken, not time out
    server->SetIntercept(intercept);
    server->OnExecute = EchoOneLine;
    server->SetActive(true);
  }
  // Waits until the listener is blocked in the handshake of a client that has connected.
  ::testing::AssertionResult ListenerWaitsInHandshake() {
    const auto deadline = TClock::now() + 10s;
    while (intercept->Tid() == 0 && TClock::now() < deadline) std::this_thread::yield();
    if (WaitInSyscall(intercept->Tid(), {SYS_poll, SYS_ppoll})) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "the listener did not reach the handshake";
  }
  TComponent form{nullptr};
  THandshakeServerIntercept* intercept = new THandshakeServerIntercept(&form);
  TVrTCPServer* server = new TVrTCPServer(&form);
};

TEST_F(VrTCPServerHandshake, DeactivationEndsAHandshakeWithASilentClient) {
  TLineClient silent(PortOf(*server));
  ASSERT_TRUE(ListenerWaitsInHandshake());
  auto deactivated = std::async(std::launch::async, [this] { server->SetActive(false); });
  const bool inTime = deactivated.wait_for(10s) == std::future_status::ready;
  if (!inTime) silent.SendLine("x"); // lets the handshake go, so that the test ends
  deactivated.get();
  EXPECT_TRUE(inTime) << "the listener stayed in the handshake";
  EXPECT_TRUE(silent.WaitClosed());
  EXPECT_EQ(server->PeerCount(), 0u);
}

// A client that resets while it waits in the backlog is dropped; the listener goes on.
TEST_F(VrTCPServerHandshake, ClientThatResetsBeforeItIsAcceptedEndsNothingElse) {
  TLineClient first(PortOf(*server));
  ASSERT_TRUE(ListenerWaitsInHandshake());
  TLineClient reset(PortOf(*server)); // queued behind the handshake
  ASSERT_TRUE(reset.Connected());
  reset.Reset();
  ASSERT_TRUE(first.SendLine("hello")); // "h" ends the handshake, "ello" is echoed
  EXPECT_EQ(first.ReadLine(), "ello");
  TLineClient later(PortOf(*server));
  ASSERT_TRUE(later.SendLine("xagain"));
  EXPECT_EQ(later.ReadLine(), "again") << "the listener still accepts";
}

TEST(VrTCPServer, SavedActiveInAFormListensOnceLoaded) {
  TComponent form(nullptr);
  auto* server = new TVrTCPServer(&form);
  TVrSocketHandle* binding = server->Bindings().Add();
  binding->SetIP("127.0.0.1");
  server->OnExecute = EchoOneLine;
  form.BeginLoading();
  server->SetActive(true); // the stored property: only the flag
  EXPECT_EQ(server->Listener(), nullptr);
  EXPECT_FALSE(binding->HandleAllocated());
  form.EndLoading();
  EXPECT_TRUE(server->Active());
  ASSERT_NE(server->Listener(), nullptr);
  TLineClient client(PortOf(*server));
  ASSERT_TRUE(client.SendLine("loaded"));
  EXPECT_EQ(client.ReadLine(), "loaded");
}

TEST(VrTCPServer, DesignedServerOnlyStoresActive) {
  TComponent form(nullptr);
  form.SetDesigning(true);
  auto* server = new TVrTCPServer(&form);
  server->Bindings().Add()->SetIP("127.0.0.1");
  server->SetActive(true);
  EXPECT_TRUE(server->Active());
  EXPECT_EQ(server->Listener(), nullptr);
  EXPECT_FALSE(server->Bindings().Items(0)->HandleAllocated());
}

TEST(VrTCPServer, ThreadManagerOfTheProgramIsUsedAndKept) {
  TComponent form(nullptr);
  auto* mgr = new TVrThreadMgrDefault(&form);
  auto* server = new TVrTCPServer(&form);
  server->Bindings().Add()->SetIP("127.0.0.1");
  server->SetThreadMgr(mgr);
  TJournal journal;
  Watch(*server, journal);
  server->OnExecute = EchoOneLine;
  server->SetActive(true);
  EXPECT_FALSE(server->OwnsThreadMgr());
  {
    TLineClient client(PortOf(*server));
    ASSERT_TRUE(client.SendLine("x"));
    EXPECT_EQ(client.ReadLine(), "x");
    EXPECT_EQ(mgr->ActiveThreadCount(), 1u);
  }
  ASSERT_TRUE(WaitNoPeers(*server));
  server->SetActive(false);
  EXPECT_EQ(server->ThreadMgr(), mgr);
  EXPECT_EQ(mgr->ActiveThreadCount(), 0u);
  delete mgr;
  EXPECT_EQ(server->ThreadMgr(), nullptr);
}

TEST(VrTCPServer, ListenerWithoutThreadClassEndsAndAcceptsNoMore) {
  auto server = MakeServer();
  server->OnExecute = EchoOneLine;
  server->SetThreadClass({});
  server->SetActive(true);
  TLineClient client(PortOf(*server));
  EXPECT_TRUE(client.WaitClosed()) << "its connection is dropped";
  TVrListenerThread* listener = server->Listener();
  ASSERT_NE(listener, nullptr);
  listener->WaitFor();
  EXPECT_EQ(listener->FailureMessage(), "Thread Class Not Specified.");
  EXPECT_FALSE(server->Bindings().Items(0)->HandleAllocated());
  server->SetActive(false);
  server->SetThreadClass(VrPeerThreadClassOf<TVrPeerThread>());
  server->SetActive(true); // serves again after a new activation, on the same port
  TLineClient again(PortOf(*server));
  ASSERT_TRUE(again.SendLine("back"));
  EXPECT_EQ(again.ReadLine(), "back");
}

// Raises the soft limit of open files to what the hard limit allows; false when the
// process cannot get at least ANeeded.
bool EnsureOpenFiles(rlim_t ANeeded) {
  rlimit l{};
  if (getrlimit(RLIMIT_NOFILE, &l) != 0) return false;
  if (l.rlim_cur >= ANeeded) return true;
  if (l.rlim_max != RLIM_INFINITY && l.rlim_max < ANeeded) return false;
  l.rlim_cur = ANeeded;
  return setrlimit(RLIMIT_NOFILE, &l) == 0;
}

// Takes every descriptor the process may still open (under a soft limit lowered to at
// most 1024, so that filling is quick), until Release or the end of the scope.
class TDescriptorFill {
public:
  TDescriptorFill() {
    getrlimit(RLIMIT_NOFILE, &FSaved);
    rlimit lowered = FSaved;
    if (lowered.rlim_cur > 1024) lowered.rlim_cur = 1024;
    setrlimit(RLIMIT_NOFILE, &lowered);
    for (;;) {
      const int fd = dup(STDERR_FILENO);
      if (fd < 0) {
        FFull = errno == EMFILE;
        break;
      }
      FFds.push_back(fd);
    }
  }
  ~TDescriptorFill() { Release(); }
  TDescriptorFill(const TDescriptorFill&) = delete;
  TDescriptorFill& operator=(const TDescriptorFill&) = delete;

  bool Full() const { return FFull && !FFds.empty(); }
  /// Frees one descriptor, for the next socket of the test.
  void FreeOne() {
    close(FFds.back());
    FFds.pop_back();
  }
  void Release() {
    for (int fd : FFds) close(fd);
    FFds.clear();
    setrlimit(RLIMIT_NOFILE, &FSaved);
  }

private:
  rlimit FSaved{};
  std::vector<int> FFds;
  bool FFull = false;
};

TEST_F(VrTCPServerTest, RunningOutOfDescriptorsPausesAcceptingAndServesNewClientsOnceThereAreSome) {
  server->OnExecute = EchoOneLine;
  server->SetActive(true);
  // The undefined-behaviour checker needs a pipe to look at an object of a type it has not
  // met yet; with no descriptor left it would report a fault of its own. So what the
  // server does while descriptors run out is done once before: a peer served and freed
  // (the deactivation waits until its thread is gone), a socket error caught, a status
  // reported.
  {
    TLineClient once(PortOf(*server));
    ASSERT_TRUE(once.SendLine("once"));
    ASSERT_EQ(once.ReadLine(), "once");
  }
  ASSERT_TRUE(journal.WaitUntil([&] { return journal.Disconnects == 1; }));
  server->SetActive(false);
  server->SetActive(true);
  try {
    GlobalStack()->RaiseSocketFailure(Vr_WSAEMFILE);
  } catch (const EVrSocketError& e) {
    EXPECT_EQ(e.LastError(), Vr_WSAEMFILE);
  }
  server->ReportStatus(TVrStatus::stStatusText, {"checked"});
  journal.Note([&] { journal.Statuses.clear(); });

  const int port = PortOf(*server);
  TLineClient served(port);
  ASSERT_TRUE(served.SendLine("before"));
  ASSERT_EQ(served.ReadLine(), "before");

  std::optional<TLineClient> waiting;
  {
    TDescriptorFill fill;
    ASSERT_TRUE(fill.Full());
    fill.FreeOne();
    waiting.emplace(port); // in the backlog: the server has no descriptor to accept it with
    ASSERT_TRUE(waiting->Connected());
    ASSERT_TRUE(waiting->SendLine("waited"));
    ASSERT_TRUE(journal.WaitUntil([&] { return !journal.Statuses.empty(); }));
    // The clients the server has are served meanwhile, and it stays active.
    ASSERT_TRUE(served.SendLine("during"));
    EXPECT_EQ(served.ReadLine(), "during");
    EXPECT_TRUE(server->Active());
  }
  // With descriptors back, the waiting client is accepted and served, and new ones too.
  EXPECT_EQ(waiting->ReadLine(), "waited");
  TLineClient later(port);
  ASSERT_TRUE(later.SendLine("after"));
  EXPECT_EQ(later.ReadLine(), "after");
  std::lock_guard<std::mutex> g(journal.Lock);
  EXPECT_EQ(journal.Statuses, std::vector<std::string>{"Accepting paused: Too many open files. The server goes on "
                                                       "serving its clients and accepts again shortly."})
      << "one report for the whole episode";
}

// Makes every attempt to start a system thread fail while it lives, as when the system has
// no thread left (a limit on tasks, say).
class TNoThreadsLeft {
public:
  TNoThreadsLeft() { SetThreadCreationFailures(-1); }
  ~TNoThreadsLeft() { SetThreadCreationFailures(0); }
  TNoThreadsLeft(const TNoThreadsLeft&) = delete;
  TNoThreadsLeft& operator=(const TNoThreadsLeft&) = delete;
};

TEST_F(VrTCPServerTest, RunningOutOfThreadsClosesTheClientReportsOnceAndServesOnceThereAreSome) {
  server->OnExecute = EchoOneLine;
  server->SetActive(true);
  const int port = PortOf(*server);
  TLineClient served(port);
  ASSERT_TRUE(served.SendLine("before"));
  ASSERT_EQ(served.ReadLine(), "before");
  {
    TNoThreadsLeft none;
    // Each client that gets no thread is closed; the server neither aborts nor ends.
    for (int i = 0; i < 3; ++i) {
      SCOPED_TRACE(i);
      TLineClient refused(port);
      ASSERT_TRUE(refused.Connected());
      EXPECT_TRUE(refused.WaitClosed());
    }
    ASSERT_TRUE(journal.WaitUntil([&] { return !journal.Statuses.empty(); }));
    // The clients the server has are served meanwhile.
    ASSERT_TRUE(served.SendLine("during"));
    EXPECT_EQ(served.ReadLine(), "during");
    EXPECT_TRUE(server->Active());
  }
  // With threads back, new clients are served.
  TLineClient later(port);
  ASSERT_TRUE(later.SendLine("after"));
  EXPECT_EQ(later.ReadLine(), "after");
  std::lock_guard<std::mutex> g(journal.Lock);
  EXPECT_EQ(journal.Connects, 2) << "the refused clients never reached a handler";
  EXPECT_EQ(journal.Statuses,
            std::vector<std::string>{"Accepting paused: a client was closed. No thread could be started: Resource "
                                     "temporarily unavailable. The server goes on serving its clients and accepts "
                                     "again once threads are free."})
      << "one report for the whole episode";
}

TEST(VrTCPServer, ActivationWithoutAThreadForTheListenerRaisesAndLeavesItInactive) {
  std::unique_ptr<TVrTCPServer> server = MakeServer();
  {
    TNoThreadsLeft none;
    EXPECT_THROW(server->SetActive(true), EVrThreadStartError);
  }
  EXPECT_FALSE(server->Active());
  EXPECT_FALSE(server->Bindings().Items(0)->HandleAllocated()) << "nothing stays half open";
  server->SetActive(true);
  EXPECT_TRUE(server->Active());
}

TEST_F(VrTCPServerTest, APeerThatReadsNothingIsClosedAtTheSendTimeOut) {
  // Far more than the loopback buffers of both sides hold: the send blocks for good.
  test::TTempDir dir;
  const std::string file = dir / "large";
  {
    const int fd = open(file.c_str(), O_CREAT | O_WRONLY, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, off_t{256} << 20), 0);
    close(fd);
  }
  const std::map<std::string, std::function<void(TVrTCPServerConnection&)>> sends = {
      {"bytes",
       [](TVrTCPServerConnection& c) {
         const std::string chunk(65536, 'x');
         for (;;) c.SendText(chunk);
       }},
      {"file", [&](TVrTCPServerConnection& c) { c.SendFile(file); }},
  };
  server->OnExecute = [&](TVrPeerThread* AThread) {
    TVrTCPServerConnection& c = *AThread->Connection();
    try {
      sends.at(c.ReceiveLine())(c);
    } catch (const EVrSocketError& e) {
      journal.Note([&] { journal.Failures.push_back(e.Message()); });
      throw;
    }
  };
  EXPECT_EQ(server->SendTimeOut(), 0) << "no limit unless asked";
  server->SetSendTimeOut(200);
  server->SetActive(true);
  int ended = 0;
  for (const auto& [name, send] : sends) {
    SCOPED_TRACE(name);
    TLineClient client(PortOf(*server));
    ASSERT_TRUE(client.SendLine(name)); // and never reads
    ++ended;
    ASSERT_TRUE(journal.WaitUntil([&] { return journal.Disconnects == ended; }));
    {
      std::lock_guard<std::mutex> g(journal.Lock);
      EXPECT_EQ(journal.Failures.back(), "Socket Error # 10060\r\nConnection timed out.");
    }
    EXPECT_TRUE(client.WaitClosed()) << "the peer was closed";
  }
  EXPECT_TRUE(WaitNoPeers(*server));
}

TEST_F(VrTCPServerTest, SendTimeOutBoundsTheWholeSendOfAPeerThatReadsOnlyATrickle) {
  // A peer that takes a little now and then makes every partial send progress: bounding each
  // socket call would let one answer go on for as long as the trickle lasts.
  test::TTempDir dir;
  const std::string file = dir / "large";
  {
    const int fd = open(file.c_str(), O_CREAT | O_WRONLY, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, off_t{256} << 20), 0);
    close(fd);
  }
  const std::map<std::string, std::function<void(TVrTCPServerConnection&)>> sends = {
      {"bytes", [](TVrTCPServerConnection& c) { c.SendText(std::string(size_t{64} << 20, 'x')); }},
      {"stream",
       [&](TVrTCPServerConnection& c) {
         TFileStream stream(file, fmOpenRead);
         c.SendStream(stream);
       }},
      {"file", [&](TVrTCPServerConnection& c) { c.SendFile(file); }},
      {"range",
       [&](TVrTCPServerConnection& c) {
         const int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
         try {
           c.SendFileRange(fd, off_t{256} << 20);
         } catch (...) {
           close(fd);
           throw;
         }
         close(fd);
       }},
  };
  constexpr int kTimeOutMs = 300;
  std::vector<std::chrono::milliseconds> took;
  server->OnExecute = [&](TVrPeerThread* AThread) {
    TVrTCPServerConnection& c = *AThread->Connection();
    const std::string name = c.ReceiveLine();
    const auto start = TClock::now();
    try {
      sends.at(name)(c);
    } catch (const EVrSocketError& e) {
      const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(TClock::now() - start);
      journal.Note([&] {
        journal.Failures.push_back(e.Message());
        took.push_back(spent);
      });
      throw;
    }
  };
  server->SetSendTimeOut(kTimeOutMs);
  server->SetActive(true);
  int ended = 0;
  for (const auto& [name, send] : sends) {
    SCOPED_TRACE(name);
    TLineClient client(PortOf(*server));
    ASSERT_TRUE(client.SendLine(name));
    // Reads 256 KiB every 50 ms until the server closes, for at most ten seconds.
    std::atomic<bool> closed{false};
    std::thread trickle([&] {
      const int fd = client.Handle();
      std::vector<char> buffer(256 * 1024);
      const auto end = TClock::now() + 10s;
      while (TClock::now() < end) {
        std::this_thread::sleep_for(50ms); // the trickle's pace, not a wait for the server
        const ssize_t n = recv(fd, buffer.data(), buffer.size(), MSG_DONTWAIT);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) {
          closed = true;
          return;
        }
      }
    });
    ++ended;
    const bool disconnected = journal.WaitUntil([&] { return journal.Disconnects == ended; });
    trickle.join();
    ASSERT_TRUE(disconnected);
    EXPECT_TRUE(closed) << "the peer was closed";
    std::lock_guard<std::mutex> g(journal.Lock);
    ASSERT_EQ(took.size(), static_cast<size_t>(ended));
    EXPECT_EQ(journal.Failures.back(), "Socket Error # 10060\r\nConnection timed out.");
    EXPECT_LT(took.back().count(), 3 * kTimeOutMs) << "the whole send, not each part of it";
  }
  EXPECT_TRUE(WaitNoPeers(*server));
}

// Many clients from one thread: each sends all its lines and reads the echo back, all of
// them at once through one poll.
TEST_F(VrTCPServerTest, LoadFiveHundredClientsEchoEveryByteInOrder) {
  constexpr int kClients = 500;
  constexpr int kLines = 100;
  ASSERT_TRUE(EnsureOpenFiles(4 * kClients + 64)) << "too few file descriptors allowed";
  server->OnExecute = EchoOneLine;
  server->SetActive(true);
  const int port = PortOf(*server);

  struct TClient {
    int Fd = -1;
    std::string Out;
    size_t Sent = 0;
    std::string In;
  };
  std::vector<TClient> clients(kClients);
  for (int i = 0; i < kClients; ++i) {
    TClient& c = clients[i];
    c.Fd = ConnectLoopback(port);
    ASSERT_GE(c.Fd, 0) << "client " << i;
    for (int line = 0; line < kLines; ++line)
      c.Out += "client " + std::to_string(i) + " line " + std::to_string(line) + "\r\n";
  }
  const auto deadline = TClock::now() + 90s;
  size_t done = 0;
  std::vector<pollfd> fds(kClients);
  while (done < clients.size() && TClock::now() < deadline) {
    for (int i = 0; i < kClients; ++i) {
      TClient& c = clients[i];
      const bool finished = c.In.size() >= c.Out.size();
      fds[i] = {finished ? -1 : c.Fd, static_cast<short>(POLLIN | (c.Sent < c.Out.size() ? POLLOUT : 0)), 0};
    }
    ASSERT_GE(poll(fds.data(), fds.size(), 1000), 0);
    for (int i = 0; i < kClients; ++i) {
      TClient& c = clients[i];
      if (fds[i].revents & POLLOUT) {
        ssize_t n = send(c.Fd, c.Out.data() + c.Sent, c.Out.size() - c.Sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) c.Sent += static_cast<size_t>(n);
      }
      if (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) {
        char buf[8192];
        ssize_t n = recv(c.Fd, buf, sizeof buf, MSG_DONTWAIT);
        ASSERT_NE(n, 0) << "client " << i << " closed early";
        if (n > 0) {
          c.In.append(buf, static_cast<size_t>(n));
          if (c.In.size() >= c.Out.size()) ++done;
        }
      }
    }
  }
  ASSERT_EQ(done, clients.size()) << "not every echo came back in time";
  for (int i = 0; i < kClients; ++i) ASSERT_EQ(clients[i].In, clients[i].Out) << "client " << i;
  EXPECT_EQ(server->PeerCount(), static_cast<size_t>(kClients));

  // Deactivation ends every peer thread while all the clients are still connected.
  server->SetActive(false);
  EXPECT_EQ(server->PeerCount(), 0u);
  EXPECT_EQ(journal.Disconnects, kClients);
  for (TClient& c : clients) close(c.Fd);
}

} // namespace
} // namespace vorn
