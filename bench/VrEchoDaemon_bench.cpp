// The Echo server, bare and inside echo-daemon, against POCO's TCPServer echoing (a pool of
// up to 64 threads, a 64 KiB buffer), over loopback, driven by one load client in the same
// run:
//  - connection rate: 8 client threads, each connecting, sending one line, reading the
//    echoed line and closing, again and again; the p99 of the time from the connect to the
//    echo's arrival is printed beside the ratios;
//  - stream: 8 connections, each sending a 32 KiB block and reading it back, again and again.
// echo-daemon runs as the real program, headless (its status lines read and dropped by this
// process). The bare server draws its peer threads from a pool, as echo-daemon does; it is
// also measured against the same server with the default thread manager, and against itself
// with OnConnect and OnDisconnect handlers that synchronize with a main thread.

#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/SocketAddress.h>
#include <Poco/Net/StreamSocket.h>
#include <Poco/Net/TCPServer.h>
#include <Poco/Net/TCPServerConnection.h>
#include <Poco/Net/TCPServerConnectionFactory.h>
#include <Poco/Net/TCPServerParams.h>
#include <Poco/ThreadPool.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bench/VrBenchPeers.h"
#include "bench/VrBenchRatio.h"
#include "vornlib/core/VrThreadMgrPool.h"
#include "vornlib/protocols/VrEchoServer.h"
#include "vornlib/rtl/VrThreads.h"

namespace {

using vorn::bench::ReceiveAll;
using vorn::bench::SendAll;
// A blocking loopback client.
int Connect(int APort) { return vorn::bench::ConnectLoopback(APort); }

// The same from a source address of the client thread's own (127.0.0.2 and on), its port
// chosen by the connect. Every closed connection leaves its client's address and port in
// TIME_WAIT for a minute; sharing one address, the client threads soon search the whole port
// range for a free one at each connect, which would measure the kernel's search, and penalise
// whichever server is served faster.
int ConnectFrom(int APort, int AClient) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  const int one = 1;
  setsockopt(fd, IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, &one, sizeof one);
  sockaddr_in from{};
  from.sin_family = AF_INET;
  from.sin_addr.s_addr = htonl(INADDR_LOOPBACK + 1 + static_cast<uint32_t>(AClient));
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<uint16_t>(APort));
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) == 0 &&
      connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0)
    return fd;
  close(fd);
  return -1;
}

constexpr int kClientThreads = 8;
constexpr size_t kBlock = 32 * 1024;
const std::string kLine = "the quick brown fox jumps over the lazy dog\r\n";

// --- the reference: POCO's TCPServer with an echoing connection ---

class TPocoEchoConnection : public Poco::Net::TCPServerConnection {
public:
  using Poco::Net::TCPServerConnection::TCPServerConnection;
  void run() override {
    std::vector<char> buffer(64 * 1024);
    Poco::Net::StreamSocket& s = socket();
    try {
      for (;;) {
        const int n = s.receiveBytes(buffer.data(), static_cast<int>(buffer.size()));
        if (n <= 0) break;
        for (int sent = 0; sent < n;) {
          const int m = s.sendBytes(buffer.data() + sent, n - sent);
          if (m <= 0) return;
          sent += m;
        }
      }
    } catch (const Poco::Exception&) {
      // the client reset: the connection ends
    }
  }
};

class TPocoEchoServer {
public:
  static constexpr const char* kName = "TPocoEchoServer";
  TPocoEchoServer()
      : FPool(2, 64),
        FSocket(Poco::Net::SocketAddress("127.0.0.1", 0)),
        FServer(new Poco::Net::TCPServerConnectionFactoryImpl<TPocoEchoConnection>(), FPool, FSocket, Params()) {
    FServer.start();
  }
  ~TPocoEchoServer() { FServer.stop(); }
  int Port() const { return FSocket.address().port(); }

private:
  static Poco::Net::TCPServerParams::Ptr Params() {
    auto* params = new Poco::Net::TCPServerParams;
    params->setMaxThreads(64);
    params->setMaxQueued(256);
    return params;
  }
  Poco::ThreadPool FPool;
  Poco::Net::ServerSocket FSocket;
  Poco::Net::TCPServer FServer;
};

// --- ours, in this process: the Echo server component ---

// Set up as echo-daemon sets it up: with a pool of peer threads.
class TBareEchoServer {
public:
  static constexpr const char* kName = "TBareEchoServer";
  explicit TBareEchoServer(bool APooled = true) : FServer(std::make_unique<vorn::TVrECHOServer>(nullptr)) {
    vorn::TVrSocketHandle* binding = FServer->Bindings().Add();
    binding->SetIP("127.0.0.1");
    binding->SetPort(0);
    if (APooled) FServer->SetThreadMgr(FPool.get());
    FServer->SetActive(true);
  }
  int Port() const { return FServer->Bindings().Items(0)->Port(); }

protected:
  std::unique_ptr<vorn::TVrThreadMgrPool> FPool = std::make_unique<vorn::TVrThreadMgrPool>(nullptr);
  std::unique_ptr<vorn::TVrECHOServer> FServer;
};

// The same with the server's default thread manager (a thread made and ended per client).
class TUnpooledEchoServer : public TBareEchoServer {
public:
  static constexpr const char* kName = "TUnpooledEchoServer";
  TUnpooledEchoServer() : TBareEchoServer(false) {}
};

// The same, with handlers that hand a status to a main thread and wait for it, as a window
// program's would. A thread of this process plays the main thread and serves the queue.
class TSynchronizedEchoServer : public TBareEchoServer {
public:
  static constexpr const char* kName = "TSynchronizedEchoServer";
  TSynchronizedEchoServer() {
    std::atomic<bool> ready{false};
    FMain = std::thread([this, &ready] {
      vorn::SetMainThreadID(vorn::CurrentThreadID());
      ready = true;
      while (!FStop) vorn::CheckSynchronize(100);
    });
    while (!ready) std::this_thread::yield();
    FServer->SetActive(false);
    FServer->OnConnect = [this](vorn::TVrPeerThread*) { vorn::TThread::Synchronize([this] { FStatus = "serving"; }); };
    FServer->OnDisconnect = [this](vorn::TVrPeerThread*) { vorn::TThread::Synchronize([this] { FStatus = "idle"; }); };
    FServer->SetActive(true);
  }

private:
  std::thread FMain; // runs for the whole process
  std::atomic<bool> FStop{false};
  std::string FStatus; // main thread only
};

// --- ours, as the program: echo-daemon headless, a child process ---

class TEchoDaemonProcess {
public:
  static constexpr const char* kName = "TEchoDaemonProcess";
  TEchoDaemonProcess() {
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    FPid = fork();
    if (FPid == 0) {
      prctl(PR_SET_PDEATHSIG, SIGTERM);
      dup2(out[1], STDOUT_FILENO);
      setenv("QT_QPA_PLATFORM", "offscreen", 1);
      execl(VORN_ECHO_DAEMON_FILE, VORN_ECHO_DAEMON_FILE, "--headless", "--port", "0", static_cast<char*>(nullptr));
      _exit(127);
    }
    close(out[1]);
    FOut = out[0];
    // The first line names the port; the rest (status lines) is read and dropped, so that
    // the program never waits for its standard output.
    std::string first;
    char c;
    while (read(FOut, &c, 1) == 1 && c != '\n') first += c;
    const std::string prefix = "Listening on port ";
    if (first.rfind(prefix, 0) != 0) throw std::runtime_error("echo-daemon did not start: " + first);
    FPort = std::stoi(first.substr(prefix.size()));
    FDrain = std::thread([fd = FOut] {
      char buffer[65536];
      while (read(fd, buffer, sizeof buffer) > 0) {
      }
    });
    FDrain.detach(); // ends with the program's standard output
  }
  int Port() const { return FPort; }

private:
  pid_t FPid = -1;
  int FOut = -1;
  int FPort = 0;
  std::thread FDrain;
};

template <class TServer>
TServer& SharedServer() {
  static TServer* server = new TServer; // lives for the run; a child ends with this process
  return *server;
}

// The connect-to-echo times of every connection, per benchmark, in microseconds.
std::mutex gLatencyLock;
std::map<std::string, std::vector<double>> gLatencies;

double Percentile99(std::vector<double> ASamples) {
  if (ASamples.empty()) return -1;
  std::sort(ASamples.begin(), ASamples.end());
  return ASamples[std::min(ASamples.size() - 1, ASamples.size() * 99 / 100)];
}

template <class TServer>
void BM_ConnectionRate(benchmark::State& state) {
  const int port = SharedServer<TServer>().Port();
  char reply[256];
  std::vector<double> latencies;
  latencies.reserve(1 << 16);
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    int fd = ConnectFrom(port, state.thread_index());
    if (fd < 0 || !SendAll(fd, kLine.data(), kLine.size()) || !ReceiveAll(fd, reply, kLine.size())) {
      state.SkipWithError("connection failed");
      if (fd >= 0) close(fd);
      break;
    }
    latencies.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
    close(fd);
  }
  state.SetItemsProcessed(state.iterations());
  std::lock_guard<std::mutex> g(gLatencyLock);
  auto& all = gLatencies[TServer::kName];
  all.insert(all.end(), latencies.begin(), latencies.end());
}

template <class TServer>
void BM_Stream(benchmark::State& state) {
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

#define VORN_ECHO_BENCH(BM, SERVER) BENCHMARK_TEMPLATE(BM, SERVER)->Threads(kClientThreads)->UseRealTime()->MinTime(1.0)
VORN_ECHO_BENCH(BM_ConnectionRate, TEchoDaemonProcess);
VORN_ECHO_BENCH(BM_ConnectionRate, TBareEchoServer);
VORN_ECHO_BENCH(BM_ConnectionRate, TSynchronizedEchoServer);
VORN_ECHO_BENCH(BM_ConnectionRate, TUnpooledEchoServer);
VORN_ECHO_BENCH(BM_ConnectionRate, TPocoEchoServer);
VORN_ECHO_BENCH(BM_Stream, TEchoDaemonProcess);
VORN_ECHO_BENCH(BM_Stream, TBareEchoServer);
VORN_ECHO_BENCH(BM_Stream, TPocoEchoServer);
#define VORN_ECHO_NAME(BM, SERVER) #BM "<" #SERVER ">/min_time:1.000/real_time/threads:8"
VORN_BENCH_RATIO("echo_daemon_connection_rate_vs_poco", VORN_ECHO_NAME(BM_ConnectionRate, TEchoDaemonProcess),
                 VORN_ECHO_NAME(BM_ConnectionRate, TPocoEchoServer));
VORN_BENCH_RATIO("echo_daemon_stream_vs_poco", VORN_ECHO_NAME(BM_Stream, TEchoDaemonProcess),
                 VORN_ECHO_NAME(BM_Stream, TPocoEchoServer));
VORN_BENCH_RATIO("echo_server_connection_rate_vs_poco", VORN_ECHO_NAME(BM_ConnectionRate, TBareEchoServer),
                 VORN_ECHO_NAME(BM_ConnectionRate, TPocoEchoServer));
VORN_BENCH_RATIO("echo_server_stream_vs_poco", VORN_ECHO_NAME(BM_Stream, TBareEchoServer),
                 VORN_ECHO_NAME(BM_Stream, TPocoEchoServer));
VORN_BENCH_RATIO("echo_server_pooled_connection_rate_vs_unpooled", VORN_ECHO_NAME(BM_ConnectionRate, TBareEchoServer),
                 VORN_ECHO_NAME(BM_ConnectionRate, TUnpooledEchoServer));
VORN_BENCH_RATIO("echo_server_synchronized_connection_rate_vs_plain",
                 VORN_ECHO_NAME(BM_ConnectionRate, TSynchronizedEchoServer),
                 VORN_ECHO_NAME(BM_ConnectionRate, TBareEchoServer));

// Room for the connections in flight, both of their ends, in one process.
const bool kFilesRaised = [] {
  rlimit l{};
  getrlimit(RLIMIT_NOFILE, &l);
  l.rlim_cur = l.rlim_max == RLIM_INFINITY ? 65536 : l.rlim_max;
  return setrlimit(RLIMIT_NOFILE, &l) == 0;
}();

} // namespace

int main(int argc, char** argv) {
  // Made here, on the thread that lives for the whole run: the child process is ended when
  // the thread that started it ends.
  SharedServer<TEchoDaemonProcess>();
  SharedServer<TBareEchoServer>();
  SharedServer<TSynchronizedEchoServer>();
  SharedServer<TUnpooledEchoServer>();
  SharedServer<TPocoEchoServer>();
  const int result = vorn::bench::RunAndReportRatios(argc, argv);
  std::lock_guard<std::mutex> g(gLatencyLock);
  for (const char* server :
       {"TEchoDaemonProcess", "TBareEchoServer", "TSynchronizedEchoServer", "TUnpooledEchoServer", "TPocoEchoServer"}) {
    auto it = gLatencies.find(server);
    if (it != gLatencies.end())
      std::printf("latency %s p99_connect_to_echo_us %.1f (%zu connections)\n", server, Percentile99(it->second),
                  it->second.size());
  }
  std::fflush(stdout);
  return result;
}
