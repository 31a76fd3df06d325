// The TCP server against a minimal thread-per-connection server written with plain POSIX
// calls, both echoing, over loopback in the same run:
//  - connection rate: 8 client threads, each connecting, sending one line, reading the
//    echoed line and closing, again and again;
//  - echo throughput: 8 connections, each sending a 32 KiB block and reading it back, with
//    the echo written the natural way, over the text calls (the goal), and over a block of
//    the handler's own;
//  - resident memory of 1,000 connected clients, peer threads included, idle from the
//    start (the goal) and idle after one echoed line.
// Our server echoes through the text calls wherever the block echo is not named.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "bench/VrBenchPeers.h"
#include "bench/VrBenchRatio.h"
#include "vornlib/server/VrTCPServer.h"

namespace {

using vorn::bench::ReceiveAll;
using vorn::bench::SendAll;
// A blocking loopback client.
int Connect(int APort) { return vorn::bench::ConnectLoopback(APort); }

constexpr int kClientThreads = 8;
constexpr size_t kBlock = 32 * 1024;
constexpr int kIdleClients = 1000;
const std::string kLine = "the quick brown fox jumps over the lazy dog\r\n";

sockaddr_in Loopback(int APort) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(APort));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

// --- the reference: accept in a loop, one plain POSIX thread per connection (with the
// stack size ours get, so that only the servers differ), recv and send back; a helper
// thread joins the threads whose connection ended, so accepting never waits ---

class TPosixEchoServer {
public:
  TPosixEchoServer() {
    FListener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    setsockopt(FListener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a = Loopback(0);
    bind(FListener, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(FListener, SOMAXCONN);
    socklen_t len = sizeof a;
    getsockname(FListener, reinterpret_cast<sockaddr*>(&a), &len);
    FPort = ntohs(a.sin_port);
    pthread_attr_init(&FAttr);
    pthread_attr_setstacksize(&FAttr, vorn::TVrPeerThread::PeerStackSize());
    FAcceptor = std::thread([this] { AcceptLoop(); });
    FJoiner = std::thread([this] { JoinLoop(); });
  }
  ~TPosixEchoServer() {
    FStopping = true;
    shutdown(FListener, SHUT_RDWR);
    FAcceptor.join();
    close(FListener);
    std::unique_lock<std::mutex> l(FLock);
    for (int fd : FLive) shutdown(fd, SHUT_RDWR);
    FChanged.wait(l, [this] { return FStarted == FJoined; });
    FJoinerStop = true;
    FChanged.notify_all();
    l.unlock();
    FJoiner.join();
    pthread_attr_destroy(&FAttr);
  }
  int Port() const { return FPort; }
  size_t PeerCount() {
    std::lock_guard<std::mutex> g(FLock);
    return FLive.size();
  }

private:
  struct TStart {
    TPosixEchoServer* Server;
    int Fd;
  };
  static void* EchoThread(void* AArg) {
    std::unique_ptr<TStart> start(static_cast<TStart*>(AArg));
    start->Server->Echo(start->Fd);
    return nullptr;
  }
  void AcceptLoop() {
    while (!FStopping) {
      int fd = accept4(FListener, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      {
        std::lock_guard<std::mutex> g(FLock);
        FLive.insert(fd);
        ++FStarted;
      }
      auto start = std::make_unique<TStart>(TStart{this, fd});
      pthread_t thread;
      if (pthread_create(&thread, &FAttr, &EchoThread, start.get()) == 0) {
        start.release(); // the thread owns it now
        continue;
      }
      std::lock_guard<std::mutex> g(FLock);
      FLive.erase(fd);
      --FStarted;
      close(fd);
    }
  }
  void Echo(int AFd) {
    char buf[kBlock];
    for (;;) {
      ssize_t n = recv(AFd, buf, sizeof buf, 0);
      if (n <= 0 || !SendAll(AFd, buf, static_cast<size_t>(n))) break;
    }
    std::lock_guard<std::mutex> g(FLock);
    FLive.erase(AFd);
    FDone.push_back({pthread_self(), AFd});
    FChanged.notify_all();
  }
  void JoinLoop() {
    std::unique_lock<std::mutex> l(FLock);
    for (;;) {
      FChanged.wait(l, [this] { return FJoinerStop || !FDone.empty(); });
      if (FDone.empty()) return;
      const auto [thread, fd] = FDone.back();
      FDone.pop_back();
      l.unlock();
      pthread_join(thread, nullptr);
      close(fd); // only now may the number come back from accept
      l.lock();
      ++FJoined;
      FChanged.notify_all();
    }
  }

  int FListener = -1;
  int FPort = 0;
  pthread_attr_t FAttr;
  std::atomic<bool> FStopping{false};
  std::thread FAcceptor;
  std::thread FJoiner;
  std::mutex FLock;
  std::condition_variable FChanged;
  std::set<int> FLive;
  std::vector<std::pair<pthread_t, int>> FDone;
  size_t FStarted = 0;
  size_t FJoined = 0;
  bool FJoinerStop = false;
};

// --- ours: the component with an OnExecute echo ---

// The echo handler written for speed: each step receives what has come into a block of its
// own and sends that block back.
void EchoBlock(vorn::TVrPeerThread* AThread) {
  thread_local vorn::TVrBuffer block(kBlock);
  vorn::TVrTCPServerConnection* c = AThread->Connection();
  const int n = c->ReceiveFromSocket(true, vorn::WaitForever, &block, false);
  c->SendBytes(block.Memory(), n);
}

// The same handler through the text calls (ReceiveAvailable, SendText), as the Echo server
// and most programs write it: the bytes are received straight into the input buffer,
// copied once into the text, and sent from it.
void EchoText(vorn::TVrPeerThread* AThread) {
  vorn::TVrTCPServerConnection* c = AThread->Connection();
  c->SendText(c->ReceiveAvailable());
}

template <void (*AEcho)(vorn::TVrPeerThread*)>
class TVornEchoServer {
public:
  TVornEchoServer() : FServer(std::make_unique<vorn::TVrTCPServer>(nullptr)) {
    vorn::TVrSocketHandle* binding = FServer->Bindings().Add();
    binding->SetIP("127.0.0.1");
    binding->SetPort(0);
    FServer->OnExecute = AEcho;
    FServer->SetActive(true);
  }
  int Port() const { return FServer->Bindings().Items(0)->Port(); }
  size_t PeerCount() { return FServer->PeerCount(); }

private:
  std::unique_ptr<vorn::TVrTCPServer> FServer;
};
using TVornBlockEcho = TVornEchoServer<EchoBlock>;
using TVornTextEcho = TVornEchoServer<EchoText>;

template <class TServer>
TServer& SharedServer() {
  static TServer* server = new TServer; // lives for the run; the process ends with it
  return *server;
}

template <class TServer>
void BM_ConnectionRate(benchmark::State& state) {
  const int port = SharedServer<TServer>().Port();
  char reply[256];
  for (auto _ : state) {
    int fd = Connect(port);
    if (fd < 0 || !SendAll(fd, kLine.data(), kLine.size()) || !ReceiveAll(fd, reply, kLine.size())) {
      state.SkipWithError("connection failed");
      if (fd >= 0) close(fd);
      break;
    }
    close(fd);
  }
  state.SetItemsProcessed(state.iterations());
}

template <class TServer>
void BM_EchoThroughput(benchmark::State& state) {
  const int port = SharedServer<TServer>().Port();
  int fd = Connect(port);
  std::vector<char> out(kBlock, 'x'), in(kBlock);
  for (auto _ : state) {
    if (!SendAll(fd, out.data(), kBlock) || !ReceiveAll(fd, in.data(), kBlock)) {
      state.SkipWithError("echo failed");
      break;
    }
  }
  close(fd);
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kBlock));
}

#define VORN_SERVER_BENCH(BM, SERVER) \
  BENCHMARK_TEMPLATE(BM, SERVER)->Threads(kClientThreads)->UseRealTime()->MinTime(1.0)
VORN_SERVER_BENCH(BM_ConnectionRate, TVornTextEcho);
VORN_SERVER_BENCH(BM_ConnectionRate, TPosixEchoServer);
VORN_SERVER_BENCH(BM_EchoThroughput, TVornBlockEcho);
VORN_SERVER_BENCH(BM_EchoThroughput, TVornTextEcho);
VORN_SERVER_BENCH(BM_EchoThroughput, TPosixEchoServer);
#define VORN_SERVER_NAME(BM, SERVER) #BM "<" #SERVER ">/min_time:1.000/real_time/threads:8"
VORN_BENCH_RATIO("TVrTCPServer_connection_rate", VORN_SERVER_NAME(BM_ConnectionRate, TVornTextEcho),
                 VORN_SERVER_NAME(BM_ConnectionRate, TPosixEchoServer));
VORN_BENCH_RATIO("TVrTCPServer_echo_throughput", VORN_SERVER_NAME(BM_EchoThroughput, TVornTextEcho),
                 VORN_SERVER_NAME(BM_EchoThroughput, TPosixEchoServer));
VORN_BENCH_RATIO("TVrTCPServer_echo_throughput_own_block", VORN_SERVER_NAME(BM_EchoThroughput, TVornBlockEcho),
                 VORN_SERVER_NAME(BM_EchoThroughput, TPosixEchoServer));

// --- memory of idle connections ---

long ResidentKiB() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0, resident = 0;
  statm >> pages >> resident;
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// Connects kIdleClients clients that send nothing (or, AOneLineFirst, one line whose echo
// they read), waits until the server serves them all (each peer thread blocked in its
// read), and returns the resident memory they added, per connection; negative when not all
// of them could connect.
template <class TServer>
double IdleCostKiB(bool AOneLineFirst) {
  const long before = ResidentKiB();
  double perConnection = -1;
  {
    TServer server;
    std::vector<int> clients;
    char reply[256];
    for (int i = 0; i < kIdleClients; ++i) {
      int fd = Connect(server.Port());
      if (fd < 0) break;
      clients.push_back(fd);
      if (AOneLineFirst && (!SendAll(fd, kLine.data(), kLine.size()) || !ReceiveAll(fd, reply, kLine.size()))) break;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (server.PeerCount() < clients.size() && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(20)); // a measurement, not a test
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the last threads reach their read
    const long during = ResidentKiB();
    if (static_cast<int>(clients.size()) == kIdleClients && server.PeerCount() == clients.size())
      perConnection = static_cast<double>(during - before) / kIdleClients;
    for (int fd : clients) close(fd);
  }
  return perConnection;
}

void BM_IdleConnectionMemory(benchmark::State& state) {
  double ours = -1, reference = -1, oursServed = -1, referenceServed = -1;
  for (auto _ : state) {
    ours = IdleCostKiB<TVornTextEcho>(false);
    reference = IdleCostKiB<TPosixEchoServer>(false);
    oursServed = IdleCostKiB<TVornTextEcho>(true);
    referenceServed = IdleCostKiB<TPosixEchoServer>(true);
  }
  state.counters["KiB_per_connection"] = ours;
  state.counters["reference_KiB_per_connection"] = reference;
  state.counters["KiB_per_served_connection"] = oursServed;
  std::printf(
      "memory TVrTCPServer idle connection: %.1f KiB resident per connection, peer thread included "
      "(limit 64; peer stack %zu KiB); plain thread-per-connection server: %.1f KiB\n",
      ours, vorn::TVrPeerThread::PeerStackSize() / 1024, reference);
  std::printf(
      "memory TVrTCPServer connection idle after one echoed line: %.1f KiB resident per connection; "
      "plain thread-per-connection server: %.1f KiB\n",
      oursServed, referenceServed);
}
BENCHMARK(BM_IdleConnectionMemory)->Iterations(1)->Repetitions(1)->Unit(benchmark::kMillisecond);

// Room for the idle clients, both of their ends, in one process.
const bool kFilesRaised = [] {
  rlimit l{};
  getrlimit(RLIMIT_NOFILE, &l);
  l.rlim_cur = l.rlim_max == RLIM_INFINITY ? 65536 : l.rlim_max;
  return setrlimit(RLIMIT_NOFILE, &l) == 0;
}();

} // namespace

VORN_BENCH_RATIO_MAIN()
