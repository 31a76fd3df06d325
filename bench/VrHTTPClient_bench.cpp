// The HTTP client against libcurl's easy interface (one handle reused, as a program fetching
// many URLs would), both fetching from the same nginx (one worker, 127.0.0.1) in the same run:
//  - 1 KiB over one kept-alive connection;
//  - 1 MiB over one kept-alive connection (bytes per second);
//  - 1 KiB over https with a new connection and a full handshake per request: ours with
//    KeepAlive off, curl with connection reuse forbidden and its TLS session cache off (so
//    that neither resumes a session), both verifying nginx's certificate for localhost.
// A benchmark whose peer (nginx, the certificate) is missing is skipped with a message.

#include <curl/curl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "bench/VrBenchPeers.h"
#include "bench/VrBenchRatio.h"
#include "vornlib/http/VrHTTPClient.h"
#include "vornlib/tls/VrSSLOpenSSL.h"

namespace {

using vorn::bench::FreePort;
using vorn::bench::MakePublishedFiles;
using vorn::bench::Which;

// The published files and a certificate for localhost and 127.0.0.1 (its own issuer, which
// both clients are told to trust).
class TSite {
public:
  TSite() {
    Dir = MakePublishedFiles("vorn-http-client-bench");
    const std::string make = "openssl req -x509 -newkey rsa:2048 -nodes -keyout '" + Dir + "/key.pem' -out '" + Dir +
                             "/cert.pem' -days 2 -subj /CN=localhost -addext "
                             "'subjectAltName=DNS:localhost,IP:127.0.0.1' >/dev/null 2>&1";
    HasCertificate = std::system(make.c_str()) == 0;
  }
  ~TSite() { std::system(("rm -rf '" + Dir + "'").c_str()); }
  std::string Dir;
  bool HasCertificate = false;
};

TSite& Site() {
  static TSite site;
  return site;
}

// nginx with one worker, plain and TLS, as a child process.
class TNginx {
public:
  TNginx() {
    const std::string nginx = Which("nginx");
    if (nginx.empty()) return;
    char pattern[] = "/tmp/vorn-nginx-client-bench-XXXXXX";
    Prefix = mkdtemp(pattern);
    mkdir((Prefix + "/logs").c_str(), 0755);
    Port = FreePort();
    TLSPort = FreePort();
    std::ofstream conf(Prefix + "/nginx.conf");
    conf << "worker_processes 1;\npid " << Prefix << "/nginx.pid;\nerror_log " << Prefix
         << "/logs/error.log warn;\nevents { worker_connections 1024; }\nhttp {\n  access_log off;\n"
         << "  sendfile on; tcp_nopush on; keepalive_requests 1000000;\n"
         << "  types { application/octet-stream bin; }\n"
         << "  client_body_temp_path " << Prefix << "/body; proxy_temp_path " << Prefix << "/proxy;\n"
         << "  fastcgi_temp_path " << Prefix << "/fcgi; uwsgi_temp_path " << Prefix << "/uwsgi; scgi_temp_path "
         << Prefix << "/scgi;\n"
         << "  server { listen 127.0.0.1:" << Port << "; root " << Site().Dir << "; }\n";
    if (Site().HasCertificate)
      conf << "  server { listen 127.0.0.1:" << TLSPort << " ssl; ssl_certificate " << Site().Dir
           << "/cert.pem; ssl_certificate_key " << Site().Dir << "/key.pem; root " << Site().Dir << "; }\n";
    conf << "}\n";
    conf.close();
    Pid = fork();
    if (Pid == 0) {
      setpgid(0, 0);
      execl(nginx.c_str(), "nginx", "-p", Prefix.c_str(), "-c", (Prefix + "/nginx.conf").c_str(), "-g", "daemon off;",
            static_cast<char*>(nullptr));
      _exit(127);
    }
    for (int i = 0; i < 100 && !vorn::bench::HttpAnswers(Port, "/1k.bin"); ++i) usleep(50000);
  }
  ~TNginx() {
    if (Pid > 0) {
      kill(-Pid, SIGTERM);
      kill(Pid, SIGTERM);
      waitpid(Pid, nullptr, 0);
    }
    if (!Prefix.empty()) std::system(("rm -rf '" + Prefix + "'").c_str());
  }
  bool Ready() const { return Pid > 0 && vorn::bench::HttpAnswers(Port, "/1k.bin"); }
  std::string URL(bool ATLS, const std::string& AFile) const {
    return ATLS ? "https://localhost:" + std::to_string(TLSPort) + "/" + AFile
                : "http://127.0.0.1:" + std::to_string(Port) + "/" + AFile;
  }

  pid_t Pid = -1;
  std::string Prefix;
  int Port = 0;
  int TLSPort = 0;
};

TNginx& Nginx() {
  static TNginx nginx;
  return nginx;
}

bool Skip(benchmark::State& AState, bool ATLS) {
  if (!Nginx().Ready()) {
    AState.SkipWithError("nginx is not installed or did not start");
    return true;
  }
  if (ATLS && !Site().HasCertificate) {
    AState.SkipWithError("openssl could not make the certificate");
    return true;
  }
  return false;
}

void BM_Ours(benchmark::State& AState, const std::string& AFile, bool AKeepAlive, bool ATLS) {
  if (Skip(AState, ATLS)) return;
  vorn::TVrHTTP http(nullptr);
  http.SetKeepAlive(AKeepAlive);
  if (ATLS) http.TLS().SSLOptions().SetRootCertFile(Site().Dir + "/cert.pem");
  const std::string url = Nginx().URL(ATLS, AFile);
  std::string body;
  int64_t bytes = 0;
  for (auto _ : AState) {
    try {
      body = http.Get(url);
    } catch (const std::exception& e) {
      AState.SkipWithError(e.what());
      return;
    }
    if (http.ResponseCode() != 200) {
      AState.SkipWithError("not 200");
      return;
    }
    bytes += static_cast<int64_t>(body.size());
  }
  AState.SetBytesProcessed(bytes);
  AState.SetItemsProcessed(AState.iterations());
}

size_t CurlWrite(char* AData, size_t ASize, size_t ACount, void* ATarget) {
  static_cast<std::string*>(ATarget)->append(AData, ASize * ACount);
  return ASize * ACount;
}

void BM_Curl(benchmark::State& AState, const std::string& AFile, bool AKeepAlive, bool ATLS) {
  if (Skip(AState, ATLS)) return;
  CURL* curl = curl_easy_init();
  const std::string url = Nginx().URL(ATLS, AFile);
  std::string body;
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, CurlWrite);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
  if (!AKeepAlive) curl_easy_setopt(curl, CURLOPT_FORBID_REUSE, 1L);
  if (ATLS) {
    const std::string ca = Site().Dir + "/cert.pem";
    curl_easy_setopt(curl, CURLOPT_CAINFO, ca.c_str());
    curl_easy_setopt(curl, CURLOPT_SSL_SESSIONID_CACHE, 0L);
  }
  int64_t bytes = 0;
  for (auto _ : AState) {
    body.clear();
    long code = 0;
    const CURLcode result = curl_easy_perform(curl);
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &code);
    if (result != CURLE_OK || code != 200) {
      AState.SkipWithError(curl_easy_strerror(result));
      break;
    }
    bytes += static_cast<int64_t>(body.size());
  }
  curl_easy_cleanup(curl);
  AState.SetBytesProcessed(bytes);
  AState.SetItemsProcessed(AState.iterations());
}

BENCHMARK_CAPTURE(BM_Ours, 1k_keepalive, std::string("1k.bin"), true, false)->UseRealTime()->Repetitions(3);
BENCHMARK_CAPTURE(BM_Curl, 1k_keepalive, std::string("1k.bin"), true, false)->UseRealTime()->Repetitions(3);
BENCHMARK_CAPTURE(BM_Ours, 1m_keepalive, std::string("1m.bin"), true, false)->UseRealTime()->Repetitions(3);
BENCHMARK_CAPTURE(BM_Curl, 1m_keepalive, std::string("1m.bin"), true, false)->UseRealTime()->Repetitions(3);
BENCHMARK_CAPTURE(BM_Ours, https_1k_close, std::string("1k.bin"), false, true)->UseRealTime()->Repetitions(3);
BENCHMARK_CAPTURE(BM_Curl, https_1k_close, std::string("1k.bin"), false, true)->UseRealTime()->Repetitions(3);

VORN_BENCH_RATIO("http_client_1k_keepalive_vs_libcurl", "BM_Ours/1k_keepalive/repeats:3/real_time",
                 "BM_Curl/1k_keepalive/repeats:3/real_time");
VORN_BENCH_RATIO("http_client_1m_vs_libcurl", "BM_Ours/1m_keepalive/repeats:3/real_time",
                 "BM_Curl/1m_keepalive/repeats:3/real_time");
VORN_BENCH_RATIO("https_client_1k_close_vs_libcurl", "BM_Ours/https_1k_close/repeats:3/real_time",
                 "BM_Curl/https_1k_close/repeats:3/real_time");

} // namespace

VORN_BENCH_RATIO_MAIN();
