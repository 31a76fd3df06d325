#include "vornlib/core/VrThreadMgrPool.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/VrTestPeer.h"
#include "vornlib/core/VrException.h"
#include "vornlib/server/VrTCPServer.h"

namespace vorn {
namespace {

using namespace std::chrono_literals;
using TClock = std::chrono::steady_clock;

// What the server's peer threads and handlers did, kept outside them: pooled threads outlive
// their connections, and a thread that frees itself cannot be asked afterwards.
struct TJournal {
  std::mutex Lock;
  std::condition_variable Changed;
  int Made = 0;  // peer threads constructed
  int Ended = 0; // peer thread bodies returned
  int Freed = 0; // peer threads destroyed
  int Connects = 0;
  int Disconnects = 0;
  int Blocked = 0;                                    // handlers about to wait for a line that never comes
  std::map<const TVrPeerThread*, std::string> Rounds; // per thread: C(onnect) E(cho) D(isconnect) F(ailure)
  std::vector<std::string> Failures;

  template <class F>
  void Note(F AChange) {
    std::lock_guard<std::mutex> g(Lock);
    AChange();
    Changed.notify_all();
  }
  template <class F>
  bool WaitUntil(F APred) {
    std::unique_lock<std::mutex> l(Lock);
    return Changed.wait_for(l, 20s, APred);
  }
};

TJournal* gJournal = nullptr; // set by the fixture before any thread is made

class TCountedPeerThread : public TVrPeerThread {
public:
  explicit TCountedPeerThread(bool ASuspended) : TVrPeerThread(ASuspended) {
    gJournal->Note([] { ++gJournal->Made; });
  }
  ~TCountedPeerThread() override {
    gJournal->Note([] { ++gJournal->Freed; });
  }

protected:
  void DoTerminate() override {
    TVrPeerThread::DoTerminate();
    gJournal->Note([] { ++gJournal->Ended; });
  }
};

// A loopback client speaking lines, every wait bounded.
class TClient {
public:
  explicit TClient(int APort) : FFd(test::ConnectLoopback(APort)) {}
  ~TClient() { Close(); }
  TClient(const TClient&) = delete;
  TClient& operator=(const TClient&) = delete;

  std::optional<std::string> Echo(const std::string& ALine) {
    if (!test::WriteAll(FFd, ALine + "\r\n")) return std::nullopt;
    std::string got;
    const auto deadline = TClock::now() + 10s;
    while (got.find('\n') == std::string::npos) {
      pollfd p{FFd, POLLIN, 0};
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - TClock::now()).count();
      char buf[256];
      ssize_t n;
      if (left <= 0 || poll(&p, 1, static_cast<int>(left)) != 1 || (n = recv(FFd, buf, sizeof buf, 0)) <= 0)
        return std::nullopt;
      got.append(buf, static_cast<size_t>(n));
    }
    return got.substr(0, got.find("\r\n"));
  }
  void Close() {
    if (FFd >= 0) close(FFd);
    FFd = -1;
  }

private:
  int FFd;
};

// A server on 127.0.0.1 drawing its peer threads (counted ones) from a pool of the test's.
// Every peer echoes lines; a client that leaves without a line fails its handler's read.
class VrThreadMgrPoolTest : public ::testing::Test {
protected:
  VrThreadMgrPoolTest() {
    gJournal = &journal;
    TVrSocketHandle* binding = server->Bindings().Add();
    binding->SetIP("127.0.0.1");
    binding->SetPort(0);
    server->SetThreadClass(VrPeerThreadClassOf<TCountedPeerThread>());
    server->SetThreadMgr(pool.get());
    server->OnConnect = [this](TVrPeerThread* AThread) {
      journal.Note([&] {
        ++journal.Connects;
        journal.Rounds[AThread] += 'C';
      });
      AThread->OnFailure = [this](TVrThread* ASender, const std::exception& E) {
        journal.Note([&] {
          journal.Failures.push_back(E.what());
          journal.Rounds[static_cast<TVrPeerThread*>(ASender)] += 'F';
        });
      };
    };
    server->OnExecute = [this](TVrPeerThread* AThread) {
      TVrTCPServerConnection* c = AThread->Connection();
      journal.Note([&] { ++journal.Blocked; });
      c->SendLine(c->ReceiveLine());
      journal.Note([&] {
        --journal.Blocked;
        journal.Rounds[AThread] += 'E';
      });
    };
    server->OnDisconnect = [this](TVrPeerThread* AThread) {
      journal.Note([&] {
        ++journal.Disconnects;
        journal.Rounds[AThread] += 'D';
      });
    };
  }
  ~VrThreadMgrPoolTest() override {
    server.reset();
    pool.reset();
  }

  int Port() { return server->Bindings().Items(0)->Port(); }
  // Every connection over and AIdle threads waiting for the next. The pool's state is looked
  // at again whenever the journal changes, and every few milliseconds (a thread's pause after
  // its round is noted nowhere else).
  bool WaitIdle(size_t AIdle, bool APeersGone = true) {
    const auto deadline = TClock::now() + 20s;
    while ((APeersGone && server->PeerCount() != 0) || pool->IdleThreadCount() != AIdle) {
      if (TClock::now() > deadline) return false;
      std::unique_lock<std::mutex> l(journal.Lock);
      journal.Changed.wait_for(l, 2ms);
    }
    return true;
  }
  TJournal journal;
  std::unique_ptr<TVrThreadMgrPool> pool = std::make_unique<TVrThreadMgrPool>(nullptr);
  std::unique_ptr<TVrTCPServer> server = std::make_unique<TVrTCPServer>(nullptr);
};

TEST_F(VrThreadMgrPoolTest, SequentialClientsAreServedByOneThreadAlsoAfterFailures) {
  pool->SetPoolSize(4);
  server->SetActive(true);
  constexpr int kClients = 60;
  std::string expected;
  for (int i = 0; i < kClients; ++i) {
    SCOPED_TRACE(i);
    TClient client(Port());
    const bool leavesWithoutALine = i % 3 == 2;
    if (!leavesWithoutALine) {
      EXPECT_EQ(client.Echo("line " + std::to_string(i)), "line " + std::to_string(i));
    }
    client.Close();
    // The echo round ends when the client closes: its handler's next read fails.
    expected += leavesWithoutALine ? "CDF" : "CEDF";
    ASSERT_TRUE(journal.WaitUntil([&] { return journal.Disconnects == i + 1; }));
    ASSERT_TRUE(WaitIdle(1));
  }
  std::lock_guard<std::mutex> g(journal.Lock);
  EXPECT_EQ(journal.Made, 1) << "the first thread served every client";
  EXPECT_EQ(journal.Ended, 0);
  ASSERT_EQ(journal.Rounds.size(), 1u);
  EXPECT_EQ(journal.Rounds.begin()->second, expected) << "connect, execute, disconnect, failure: per client";
  EXPECT_EQ(journal.Failures, std::vector<std::string>(kClients, "Connection Closed Gracefully."));
  EXPECT_EQ(pool->ActiveThreadCount(), 0u);
}

TEST_F(VrThreadMgrPoolTest, MoreClientsAtOnceThanThePoolHoldsGetAThreadEachAndTheRestEnd) {
  pool->SetPoolSize(3);
  server->SetActive(true);
  constexpr int kClients = 8;
  for (int burst = 1; burst <= 2; ++burst) {
    SCOPED_TRACE(burst);
    std::vector<std::unique_ptr<TClient>> clients;
    for (int i = 0; i < kClients; ++i) clients.push_back(std::make_unique<TClient>(Port()));
    ASSERT_TRUE(journal.WaitUntil([&] { return journal.Connects == burst * kClients; }));
    EXPECT_EQ(server->PeerCount(), static_cast<size_t>(kClients));
    for (int i = 0; i < kClients; ++i) EXPECT_EQ(clients[i]->Echo("c" + std::to_string(i)), "c" + std::to_string(i));
    clients.clear();
    ASSERT_TRUE(WaitIdle(3));
    // The three pooled threads served three clients of the second burst; those beyond the
    // pool ended after their client and freed themselves.
    const int made = kClients + (burst - 1) * (kClients - 3);
    ASSERT_TRUE(journal.WaitUntil([&] { return journal.Freed == made - 3; }));
    std::lock_guard<std::mutex> g(journal.Lock);
    EXPECT_EQ(journal.Made, made);
    EXPECT_EQ(journal.Ended, made - 3);
  }
  EXPECT_EQ(pool->PooledThreadCount(), 3u);
}

TEST_F(VrThreadMgrPoolTest, DeactivationEndsIdleAndBusyPooledThreadsAndDestructionTheIdleOnes) {
  pool->SetPoolSize(4);
  server->SetAcceptWaitTime(60000); // the listener must be woken, not time out
  server->SetTerminateWaitTime(20000);
  server->SetActive(true);
  std::vector<std::unique_ptr<TClient>> clients;
  for (int i = 0; i < 4; ++i) clients.push_back(std::make_unique<TClient>(Port()));
  ASSERT_TRUE(journal.WaitUntil([&] { return journal.Blocked == 4; }));
  clients.resize(2); // two threads go back to the pool, two stay blocked in a read
  ASSERT_TRUE(journal.WaitUntil([&] { return journal.Disconnects == 2; }));
  ASSERT_TRUE(WaitIdle(2, false));

  server->SetActive(false);
  {
    std::lock_guard<std::mutex> g(journal.Lock);
    EXPECT_EQ(journal.Disconnects, 4);
    EXPECT_EQ(journal.Made, 4);
    EXPECT_EQ(journal.Ended, 4) << "no pooled thread is left waiting";
    EXPECT_EQ(journal.Freed, 4);
  }
  EXPECT_EQ(pool->PooledThreadCount(), 0u);
  EXPECT_EQ(server->ThreadMgr(), pool.get()) << "the program's manager is kept";

  // Served again from the same pool; the manager's end ends its waiting thread.
  server->SetActive(true);
  TClient again(Port());
  EXPECT_EQ(again.Echo("again"), "again");
  again.Close();
  ASSERT_TRUE(WaitIdle(1));
  pool.reset();
  EXPECT_EQ(server->ThreadMgr(), nullptr);
  std::lock_guard<std::mutex> g(journal.Lock);
  EXPECT_EQ(journal.Made, 5);
  EXPECT_EQ(journal.Freed, 5);
}

TEST(VrThreadMgrPool, AcquireWithoutThreadClassRaises) {
  TVrThreadMgrPool pool(nullptr);
  EXPECT_THROW(pool.AcquireThread(), EVrThreadClassNotSpecified);
  EXPECT_EQ(pool.ActiveThreadCount(), 0u);
}

} // namespace
} // namespace vorn
