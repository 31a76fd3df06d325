// The HTTP server serving files against nginx (worker_processes auto, the same files) in the
// same run, each loaded by wrk (4 threads, 64 connections, a few seconds per repetition):
//  - 1 KiB and 1 MiB files with "Connection: close" (the server's own behaviour);
//  - 1 KiB over persistent connections, with the server's KeepAlive on, and a 64 KiB range of
//    the 1 MiB file the same way;
//  - 1 KiB over TLS with "Connection: close" (a handshake per request; wrk resumes the session),
//    both servers with the same certificate and key and the same key exchange groups, X25519
//    first, as browsers offer them (wrk too, whatever the machine's OpenSSL configuration
//    prefers); once with TLS 1.3, once with servers that offer TLS 1.2 at most (wrk cannot pin
//    the version itself).
//  - web-daemon itself, headless with its log off, 1 KiB and 1 MiB with "Connection: close",
//    1 KiB with sessions on and the session's cookie sent, and 1 KiB over persistent
//    connections (its default).
// A benchmark whose peer (nginx, wrk, the program) is missing is skipped with a message.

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
#include "vornlib/core/VrThreadMgrPool.h"
#include "vornlib/http/VrHTTPServer.h"
#include "vornlib/tls/VrSSLOpenSSL.h"

namespace {

using namespace vorn;
using vorn::bench::CommandOutput;
using vorn::bench::FreePort;
using vorn::bench::MakePublishedFiles;
using vorn::bench::Which;
using vorn::bench::WrkRequestsPerSecond;

// Goes into wrk's -d option. The benchmarks run a single iteration, so this is also roughly how
// long one of them lasts.
constexpr const char* kDuration = "3s";

// The files both servers publish, in a folder of their own for this run.
class TSite {
public:
  TSite() {
    Dir = MakePublishedFiles("vorn-http-bench");
    // A self-signed certificate for both TLS servers.
    const std::string make = "openssl req -x509 -newkey rsa:2048 -nodes -keyout '" + Dir + "/key.pem' -out '" + Dir +
                             "/cert.pem' -days 2 -subj /CN=localhost >/dev/null 2>&1";
    HasCertificate = std::system(make.c_str()) == 0;
    // wrk's OpenSSL settings: the groups in the order browsers (and both servers) use.
    std::ofstream(Dir + "/wrk-openssl.cnf") << "openssl_conf = vorn_init\n[vorn_init]\nssl_conf = vorn_ssl\n"
                                            << "[vorn_ssl]\nsystem_default = vorn_tls\n"
                                            << "[vorn_tls]\nGroups = X25519:P-256:P-384\n";
  }
  bool HasCertificate = false;
  ~TSite() { std::system(("rm -rf '" + Dir + "'").c_str()); }
  std::string Dir;
};

TSite& Site() {
  // Made on first use. TNginx's constructor calls Site() before it starts its child, so the site
  // is finished earlier and therefore destroyed later: nginx is stopped before its published
  // folder is removed.
  static TSite site;
  return site;
}

// Our server: a small file-serving handler, with a pool of peer threads as web-daemon has.
class TOurs {
public:
  explicit TOurs(bool AKeepAlive, bool ATLS = false, bool ATLS12Only = false) {
    Server = std::make_unique<TVrHTTPServer>(nullptr);
    Server->SetThreadMgr(Pool.get());
    if (ATLS) {
      TLS = std::make_unique<TVrServerInterceptOpenSSL>(nullptr);
      TLS->SSLOptions().SetMethod(TVrSSLVersion::sslvSSLv23);
      TLS->SSLOptions().SetCertFile(Site().Dir + "/cert.pem");
      TLS->SSLOptions().SetKeyFile(Site().Dir + "/key.pem");
      if (ATLS12Only) TLS->SSLOptions().SetMaxVersion(TVrTLSMaxVersion::tlsmaxTLS12);
      TLS->InitIntercept();
      Server->SetIntercept(TLS.get());
    }
    Server->SetKeepAlive(AKeepAlive);
    TVrSocketHandle* b = Server->Bindings().Add();
    b->SetIP("127.0.0.1");
    b->SetPort(0);
    const std::string root = Site().Dir;
    Server->OnCommandGet = [server = Server.get(), root](TVrPeerThread* AThread, TVrHTTPRequestInfo& ARequest,
                                                         TVrHTTPResponseInfo& AResponse) {
      AResponse.SetContentType("");
      server->ServeFile(AThread, AResponse, root + ARequest.Document());
    };
    Server->SetActive(true);
    Port = b->Port();
  }
  ~TOurs() {
    Server->SetActive(false);
    Server.reset();
  }
  std::unique_ptr<TVrThreadMgrPool> Pool = std::make_unique<TVrThreadMgrPool>(nullptr);
  std::unique_ptr<TVrServerInterceptOpenSSL> TLS;
  std::unique_ptr<TVrHTTPServer> Server;
  int Port = 0;
};

// nginx with a worker per core, as a plain child process on 127.0.0.1.
class TNginx {
public:
  TNginx() {
    const std::string nginx = Which("nginx");
    if (nginx.empty()) return;
    char pattern[] = "/tmp/vorn-nginx-bench-XXXXXX";
    Prefix = mkdtemp(pattern);
    mkdir((Prefix + "/logs").c_str(), 0755);
    Port = FreePort();
    TLSPort = FreePort();
    TLS12Port = FreePort();
    std::ofstream conf(Prefix + "/nginx.conf");
    conf << "worker_processes auto;\npid " << Prefix << "/nginx.pid;\nerror_log " << Prefix
         << "/logs/error.log warn;\nevents { worker_connections 4096; }\nhttp {\n  access_log off;\n"
         << "  sendfile on; tcp_nopush on; keepalive_requests 100000;\n"
         << "  types { application/octet-stream bin; }\n"
         << "  client_body_temp_path " << Prefix << "/body; proxy_temp_path " << Prefix << "/proxy;\n"
         << "  fastcgi_temp_path " << Prefix << "/fcgi; uwsgi_temp_path " << Prefix << "/uwsgi; scgi_temp_path "
         << Prefix << "/scgi;\n"
         << "  server { listen 127.0.0.1:" << Port << "; root " << Site().Dir << "; }\n";
    if (Site().HasCertificate) {
      // TLS 1.3 as well as 1.2 (this nginx offers 1.2 only by default), the groups as ours.
      conf << "  ssl_certificate " << Site().Dir << "/cert.pem; ssl_certificate_key " << Site().Dir << "/key.pem;\n"
           << "  ssl_ecdh_curve X25519:prime256v1:secp384r1;\n"
           << "  server { listen 127.0.0.1:" << TLSPort << " ssl; ssl_protocols TLSv1.2 TLSv1.3; root " << Site().Dir
           << "; }\n"
           << "  server { listen 127.0.0.1:" << TLS12Port << " ssl; ssl_protocols TLSv1.2; root " << Site().Dir
           << "; }\n";
    }
    conf << "}\n";
    conf.close();
    Pid = fork();
    if (Pid == 0) {
      setpgid(0, 0);
      execl(nginx.c_str(), "nginx", "-p", Prefix.c_str(), "-c", (Prefix + "/nginx.conf").c_str(), "-g", "daemon off;",
            static_cast<char*>(nullptr));
      _exit(127);
    }
    // Ready once it answers.
    for (int i = 0; i < 100 && !Answers(); ++i) usleep(50000);
  }
  ~TNginx() {
    if (Pid > 0) {
      kill(-Pid, SIGTERM);
      kill(Pid, SIGTERM);
      waitpid(Pid, nullptr, 0);
    }
    if (!Prefix.empty()) std::system(("rm -rf '" + Prefix + "'").c_str());
  }
  bool Answers() const { return vorn::bench::HttpAnswers(Port, "/1k.bin"); }

  pid_t Pid = -1;
  std::string Prefix;
  int Port = 0;
  int TLSPort = 0;
  int TLS12Port = 0;
};

TNginx& Nginx() {
  static TNginx nginx;
  return nginx;
}

// One wrk run; the requests per second, or a negative value when it did not run cleanly.
// web-daemon started headless on a free port over the site, stopped with SIGTERM.
class TWebDaemon {
public:
  // Starts the program and reads its output until it names its port. If the program was not built
  // in, or the line never comes, Port stays 0 and BM_WebDaemon skips.
  explicit TWebDaemon(bool ASessions) {
#ifdef VORN_WEB_DAEMON_FILE
    int out[2];
    if (pipe(out) != 0) return;
    Pid = fork();
    if (Pid == 0) {
      setpgid(0, 0);
      // The child's standard output becomes the pipe, through which the parent learns the port.
      dup2(out[1], 1);
      close(out[0]);
      setenv("QT_QPA_PLATFORM", "offscreen", 1);
      // Without sessions the conditional gives a null pointer, which ends the argument list there;
      // the last null is then ignored.
      execl(VORN_WEB_DAEMON_FILE, "web-daemon", "--headless", "--no-log", "--port", "0", "--root", Site().Dir.c_str(),
            ASessions ? "--sessions" : nullptr, static_cast<char*>(nullptr));
      _exit(127);
    }
    // The parent must drop its own write end, or fgets would never see the end of the output if
    // the child exits early.
    close(out[1]);
    FILE* lines = fdopen(out[0], "r");
    char line[512];
    while (lines != nullptr && std::fgets(line, sizeof line, lines) != nullptr) {
      const std::string text = line;
      // rfind with position 0 tests for a prefix. That prefix is 18 characters long, so "Listening
      // on port 8080" leaves "8080" for stoi.
      if (text.rfind("Listening on port ", 0) == 0) {
        Port = std::stoi(text.substr(18));
        break;
      }
    }
    // The read end stays open while the daemon runs, since a later write by it to a pipe without a
    // reader would fail. The destructor closes it after the child has ended.
    Output = lines;
#else
    (void)ASessions;
#endif
  }
  ~TWebDaemon() {
    if (Pid > 0) {
      kill(Pid, SIGTERM);
      waitpid(Pid, nullptr, 0);
    }
    if (Output != nullptr) fclose(Output);
  }
  pid_t Pid = -1;
  int Port = 0;
  FILE* Output = nullptr;
};

double Wrk(int APort, const std::string& AFile, bool AClose, bool ATLS, std::string& AErrors,
           const std::string& ACookie = "", const std::string& AHeader = "") {
  return WrkRequestsPerSecond("-t4 -c64 -d" + std::string(kDuration) + (AClose ? " -H 'Connection: close'" : "") +
                                  (ACookie.empty() ? "" : " -H 'Cookie: " + ACookie + "'") +
                                  (AHeader.empty() ? "" : " -H '" + AHeader + "'") + (ATLS ? " https://" : " http://") +
                                  "127.0.0.1:" + std::to_string(APort) + "/" + AFile,
                              AErrors);
}

void Measure(benchmark::State& AState, int APort, const std::string& AFile, bool AClose, bool ATLS = false,
             const std::string& ACookie = "", const std::string& AHeader = "") {
  if (Which("wrk").empty()) {
    AState.SkipWithError("wrk is not installed");
    return;
  }
  for (auto _ : AState) {
    std::string errors;
    const double rps = Wrk(APort, AFile, AClose, ATLS, errors, ACookie, AHeader);
    if (rps < 0) {
      AState.SkipWithError("wrk did not run");
      return;
    }
    AState.counters["items_per_second"] = rps;
    if (!errors.empty()) AState.SetLabel(errors);
  }
}

void BM_Ours(benchmark::State& AState, const std::string& AFile, bool AKeepAlive) {
  // A fresh server serves this one benchmark and stops on return, whereas nginx is started once
  // and shared. Keep-alive off makes wrk send "Connection: close", so both sides agree.
  TOurs ours(AKeepAlive);
  Measure(AState, ours.Port, AFile, !AKeepAlive);
}

void BM_Nginx(benchmark::State& AState, const std::string& AFile, bool AKeepAlive) {
  // A positive Pid only shows that fork worked, hence the extra probe of the plain port.
  if (Nginx().Pid <= 0 || !Nginx().Answers()) {
    AState.SkipWithError("nginx is not installed or did not start");
    return;
  }
  Measure(AState, Nginx().Port, AFile, !AKeepAlive);
}

// A 64 KiB part of the 1 MiB file, over persistent connections.
constexpr const char* kRangeHeader = "Range: bytes=65536-131071";

void BM_OursRange(benchmark::State& AState) {
  TOurs ours(true);
  Measure(AState, ours.Port, "1m.bin", false, false, "", kRangeHeader);
}

void BM_NginxRange(benchmark::State& AState) {
  if (Nginx().Pid <= 0 || !Nginx().Answers()) {
    AState.SkipWithError("nginx is not installed or did not start");
    return;
  }
  Measure(AState, Nginx().Port, "1m.bin", false, false, "", kRangeHeader);
}

// wrk over TLS with "Connection: close", with its groups set as the servers'.
void MeasureTLS(benchmark::State& AState, int APort) {
  if (Which("wrk").empty()) {
    AState.SkipWithError("wrk is not installed");
    return;
  }
  for (auto _ : AState) {
    std::string errors;
    const double rps = WrkRequestsPerSecond("-t4 -c64 -d" + std::string(kDuration) +
                                                " -H 'Connection: close' https://127.0.0.1:" + std::to_string(APort) +
                                                "/1k.bin",
                                            errors, "OPENSSL_CONF='" + Site().Dir + "/wrk-openssl.cnf'");
    if (rps < 0) {
      AState.SkipWithError("wrk did not run");
      return;
    }
    AState.counters["items_per_second"] = rps;
    if (!errors.empty()) AState.SetLabel(errors);
  }
}

// ATLS12Only: both servers offer TLS 1.2 at most, so that wrk negotiates it.
void OursTLS(benchmark::State& AState, bool ATLS12Only) {
  if (!Site().HasCertificate) {
    AState.SkipWithError("no certificate could be made");
    return;
  }
  TOurs ours(false, true, ATLS12Only);
  MeasureTLS(AState, ours.Port);
}

void NginxTLS(benchmark::State& AState, bool ATLS12Only) {
  if (Nginx().Pid <= 0 || !Site().HasCertificate) {
    AState.SkipWithError("nginx is not installed or did not start");
    return;
  }
  MeasureTLS(AState, ATLS12Only ? Nginx().TLS12Port : Nginx().TLSPort);
}

void BM_OursTLS(benchmark::State& AState) { OursTLS(AState, false); }
void BM_NginxTLS(benchmark::State& AState) { NginxTLS(AState, false); }
void BM_OursTLS12(benchmark::State& AState) { OursTLS(AState, true); }
void BM_NginxTLS12(benchmark::State& AState) { NginxTLS(AState, true); }

void BM_WebDaemon(benchmark::State& AState, const std::string& AFile, bool ASessions, bool AKeepAlive = false) {
  TWebDaemon daemon(ASessions);
  if (daemon.Port <= 0) {
    AState.SkipWithError("web-daemon is not built or did not start");
    return;
  }
  std::string cookie;
  if (ASessions) {
    // One session, whose cookie every request then sends.
    const std::string cmd = "curl -s -o /dev/null -c - http://127.0.0.1:" + std::to_string(daemon.Port) + "/1k.bin";
    const std::string jar = CommandOutput(cmd);
    std::smatch m;
    if (std::regex_search(jar, m, std::regex("VRHTTPSESSIONID\\s+([A-Za-z1-9]+)")))
      cookie = "VRHTTPSESSIONID=" + m[1].str();
  }
  Measure(AState, daemon.Port, AFile, !AKeepAlive, false, cookie);
}

BENCHMARK_CAPTURE(BM_WebDaemon, 1k_close, std::string("1k.bin"), false)->Iterations(1)->UseRealTime();
BENCHMARK_CAPTURE(BM_WebDaemon, 1m_close, std::string("1m.bin"), false)->Iterations(1)->UseRealTime();
BENCHMARK_CAPTURE(BM_WebDaemon, 1k_close_session, std::string("1k.bin"), true)->Iterations(1)->UseRealTime();
BENCHMARK_CAPTURE(BM_WebDaemon, 1k_keepalive, std::string("1k.bin"), false, true)->Iterations(1)->UseRealTime();
BENCHMARK(BM_OursRange)->Iterations(1)->UseRealTime();
BENCHMARK(BM_NginxRange)->Iterations(1)->UseRealTime();
BENCHMARK(BM_OursTLS)->Iterations(1)->UseRealTime();
BENCHMARK(BM_NginxTLS)->Iterations(1)->UseRealTime();
BENCHMARK(BM_OursTLS12)->Iterations(1)->UseRealTime();
BENCHMARK(BM_NginxTLS12)->Iterations(1)->UseRealTime();
BENCHMARK_CAPTURE(BM_Ours, 1k_close, std::string("1k.bin"), false)->Iterations(1)->UseRealTime();
BENCHMARK_CAPTURE(BM_Nginx, 1k_close, std::string("1k.bin"), false)->Iterations(1)->UseRealTime();
BENCHMARK_CAPTURE(BM_Ours, 1m_close, std::string("1m.bin"), false)->Iterations(1)->UseRealTime();
BENCHMARK_CAPTURE(BM_Nginx, 1m_close, std::string("1m.bin"), false)->Iterations(1)->UseRealTime();
BENCHMARK_CAPTURE(BM_Ours, 1k_keepalive, std::string("1k.bin"), true)->Iterations(1)->UseRealTime();
BENCHMARK_CAPTURE(BM_Nginx, 1k_keepalive, std::string("1k.bin"), true)->Iterations(1)->UseRealTime();

VORN_BENCH_RATIO("http_1k_close_vs_nginx", "BM_Ours/1k_close/iterations:1/real_time",
                 "BM_Nginx/1k_close/iterations:1/real_time");
VORN_BENCH_RATIO("http_1m_close_vs_nginx", "BM_Ours/1m_close/iterations:1/real_time",
                 "BM_Nginx/1m_close/iterations:1/real_time");
VORN_BENCH_RATIO("webdaemon_1k_close_vs_nginx", "BM_WebDaemon/1k_close/iterations:1/real_time",
                 "BM_Nginx/1k_close/iterations:1/real_time");
VORN_BENCH_RATIO("webdaemon_1m_close_vs_nginx", "BM_WebDaemon/1m_close/iterations:1/real_time",
                 "BM_Nginx/1m_close/iterations:1/real_time");
VORN_BENCH_RATIO("webdaemon_1k_close_session_vs_nginx", "BM_WebDaemon/1k_close_session/iterations:1/real_time",
                 "BM_Nginx/1k_close/iterations:1/real_time");
VORN_BENCH_RATIO("https_1k_close_vs_nginx", "BM_OursTLS/iterations:1/real_time", "BM_NginxTLS/iterations:1/real_time");
VORN_BENCH_RATIO("http_range_1m_vs_nginx", "BM_OursRange/iterations:1/real_time",
                 "BM_NginxRange/iterations:1/real_time");
VORN_BENCH_RATIO("webdaemon_1k_keepalive_vs_nginx", "BM_WebDaemon/1k_keepalive/iterations:1/real_time",
                 "BM_Nginx/1k_keepalive/iterations:1/real_time");
VORN_BENCH_RATIO("https_1k_close_tls12_vs_nginx", "BM_OursTLS12/iterations:1/real_time",
                 "BM_NginxTLS12/iterations:1/real_time");
VORN_BENCH_RATIO("http_1k_keepalive_vs_nginx", "BM_Ours/1k_keepalive/iterations:1/real_time",
                 "BM_Nginx/1k_keepalive/iterations:1/real_time");

} // namespace

VORN_BENCH_RATIO_MAIN()
