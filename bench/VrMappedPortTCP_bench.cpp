// port-forwarder (the real program, headless) relaying to nginx, against socat's forking
// relay (TCP-LISTEN with fork) in front of the same nginx, in the same run; wrk (4 threads,
// 64 connections, a few seconds per repetition) loads each relay with
//  - 1 KiB over persistent connections,
//  - 1 KiB with "Connection: close" (a new relayed connection per request),
//  - 1 MiB over persistent connections (a stream).
// nginx runs a worker per core, so that the relays, not the server, set the pace.
// A benchmark whose peer (nginx, socat, wrk) or program is missing is skipped with a message.

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "bench/VrBenchPeers.h"
#include "bench/VrBenchRatio.h"
#include "vornlib/server/VrTCPServer.h"

namespace {

using namespace vorn;
using vorn::bench::FreePort;
using vorn::bench::MakePublishedFiles;
using vorn::bench::Which;
using vorn::bench::WrkRequestsPerSecond;

bool Answers(int APort) { return vorn::bench::HttpAnswers(APort, "/1k.bin"); }

constexpr const char* kDuration = "3s";

// A child process in a process group of its own, ended with it.
class TChild {
public:
  // Starts AArgs; with ACaptureOut its standard output comes through Out().
  bool Start(const std::vector<std::string>& AArgs, bool ACaptureOut = false) {
    int pipeFds[2] = {-1, -1};
    if (ACaptureOut && pipe(pipeFds) != 0) return false;
    Pid = fork();
    if (Pid == 0) {
      setpgid(0, 0);
      if (ACaptureOut) {
        dup2(pipeFds[1], 1);
        close(pipeFds[0]);
        close(pipeFds[1]);
      }
      std::vector<char*> argv;
      for (const std::string& a : AArgs) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      _exit(127);
    }
    if (ACaptureOut) {
      close(pipeFds[1]);
      Out = fdopen(pipeFds[0], "r");
    }
    return Pid > 0;
  }
  ~TChild() {
    if (Pid > 0) {
      kill(-Pid, SIGTERM);
      kill(Pid, SIGTERM);
      waitpid(Pid, nullptr, 0);
    }
    if (Out != nullptr) fclose(Out);
  }
  pid_t Pid = -1;
  FILE* Out = nullptr;
};

// The files nginx publishes, in a folder of its own for this run, and nginx itself.
class TBackend {
public:
  TBackend() {
    Dir = MakePublishedFiles("vorn-relay-bench");
    const std::string nginx = Which("nginx");
    if (nginx.empty()) return;
    Port = FreePort();
    std::ofstream conf(Dir + "/nginx.conf");
    conf << "daemon off;\nworker_processes auto;\npid " << Dir << "/nginx.pid;\nerror_log " << Dir
         << "/error.log warn;\nevents { worker_connections 4096; }\nhttp {\n  access_log off;\n"
         << "  sendfile on; tcp_nopush on; keepalive_requests 100000;\n"
         << "  types { application/octet-stream bin; }\n"
         << "  client_body_temp_path " << Dir << "/body; proxy_temp_path " << Dir << "/proxy;\n"
         << "  fastcgi_temp_path " << Dir << "/fcgi; uwsgi_temp_path " << Dir << "/uwsgi; scgi_temp_path " << Dir
         << "/scgi;\n"
         << "  server { listen 127.0.0.1:" << Port << "; root " << Dir << "; }\n}\n";
    conf.close();
    Nginx.Start({nginx, "-p", Dir, "-c", Dir + "/nginx.conf", "-e", Dir + "/error.log"});
    for (int i = 0; i < 100 && !Answers(Port); ++i) usleep(50000);
  }
  ~TBackend() { std::system(("rm -rf '" + Dir + "'").c_str()); }
  bool Ready() const { return Nginx.Pid > 0 && Answers(Port); }
  std::string Dir;
  int Port = 0;
  TChild Nginx;
};

TBackend& Backend() {
  static TBackend backend;
  return backend;
}

// socat's forking relay to nginx.
class TSocat {
public:
  TSocat() {
    const std::string socat = Which("socat");
    if (socat.empty() || !Backend().Ready()) return;
    Port = FreePort();
    Child.Start({socat, "TCP-LISTEN:" + std::to_string(Port) + ",bind=127.0.0.1,fork,reuseaddr",
                 "TCP:127.0.0.1:" + std::to_string(Backend().Port)});
    for (int i = 0; i < 100 && !Answers(Port); ++i) usleep(50000);
  }
  int Port = 0;
  TChild Child;
};

TSocat& Socat() {
  static TSocat socat;
  return socat;
}

// port-forwarder, headless, relaying to nginx on the port it reports.
class TForwarder {
public:
  TForwarder() {
#ifdef VORN_PORT_FORWARDER_FILE
    if (!Backend().Ready()) return;
    if (!Child.Start({VORN_PORT_FORWARDER_FILE, "--headless", "--port", "0", "--mapped-host", "127.0.0.1",
                      "--mapped-port", std::to_string(Backend().Port)},
                     true))
      return;
    char line[256];
    while (Port == 0 && fgets(line, sizeof line, Child.Out) != nullptr)
      std::sscanf(line, "Listening on port %d", &Port);
#endif
  }
  int Port = 0;
  TChild Child;
};

TForwarder& Forwarder() {
  static TForwarder forwarder;
  return forwarder;
}

// One wrk run; the requests per second, or a negative value when it did not run cleanly.
double Wrk(int APort, const std::string& AFile, bool AClose, std::string& AErrors) {
  return WrkRequestsPerSecond("-t4 -c64 -d" + std::string(kDuration) + (AClose ? " -H 'Connection: close'" : "") +
                                  " http://127.0.0.1:" + std::to_string(APort) + "/" + AFile,
                              AErrors);
}

void Measure(benchmark::State& AState, int APort, const std::string& AFile, bool AClose, size_t ABytes) {
  if (Which("wrk").empty()) {
    AState.SkipWithError("wrk is not installed (install-deps.sh --bench)");
    return;
  }
  if (APort <= 0) {
    AState.SkipWithError("nginx, socat or port-forwarder is missing or did not start");
    return;
  }
  for (auto _ : AState) {
    std::string errors;
    const double rps = Wrk(APort, AFile, AClose, errors);
    if (rps < 0) {
      AState.SkipWithError("wrk did not run");
      return;
    }
    AState.counters["items_per_second"] = rps;
    AState.counters["bytes_per_second"] = rps * static_cast<double>(ABytes);
    if (!errors.empty()) AState.SetLabel(errors);
  }
}

void BM_PortForwarder(benchmark::State& AState, const std::string& AFile, bool AClose, size_t ABytes) {
  Measure(AState, Forwarder().Port, AFile, AClose, ABytes);
}

void BM_Socat(benchmark::State& AState, const std::string& AFile, bool AClose, size_t ABytes) {
  Measure(AState, Socat().Port, AFile, AClose, ABytes);
}

BENCHMARK_CAPTURE(BM_PortForwarder, 1k_keepalive, std::string("1k.bin"), false, 1024)->Iterations(1)->UseRealTime();
BENCHMARK_CAPTURE(BM_Socat, 1k_keepalive, std::string("1k.bin"), false, 1024)->Iterations(1)->UseRealTime();
BENCHMARK_CAPTURE(BM_PortForwarder, 1k_close, std::string("1k.bin"), true, 1024)->Iterations(1)->UseRealTime();
BENCHMARK_CAPTURE(BM_Socat, 1k_close, std::string("1k.bin"), true, 1024)->Iterations(1)->UseRealTime();
BENCHMARK_CAPTURE(BM_PortForwarder, 1m, std::string("1m.bin"), false, 1 << 20)->Iterations(1)->UseRealTime();
BENCHMARK_CAPTURE(BM_Socat, 1m, std::string("1m.bin"), false, 1 << 20)->Iterations(1)->UseRealTime();

VORN_BENCH_RATIO("relay_1k_keepalive_vs_socat", "BM_PortForwarder/1k_keepalive/iterations:1/real_time",
                 "BM_Socat/1k_keepalive/iterations:1/real_time");
VORN_BENCH_RATIO("relay_1k_close_vs_socat", "BM_PortForwarder/1k_close/iterations:1/real_time",
                 "BM_Socat/1k_close/iterations:1/real_time");
VORN_BENCH_RATIO("relay_1m_vs_socat", "BM_PortForwarder/1m/iterations:1/real_time",
                 "BM_Socat/1m/iterations:1/real_time");

} // namespace

VORN_BENCH_RATIO_MAIN()
