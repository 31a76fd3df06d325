// Fetching and parsing the overview of 10,000 articles, TVrNNTP (SendXOVER, then ParseXOVER
// of every line) against Python's nntplib (over(), which splits every line into its fields)
// in the same run.
//
// The server is a scripted one on 127.0.0.1 that answers XOVER 1-10000 with 10,000
// prepared overview lines at once: posting 10,000 articles into INN takes minutes, and
// INN's own overview lookups would make both clients wait on the same server, hiding what
// the clients cost. Each measured run is kFetches fetches over one connection.

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include "bench/VrBenchPeers.h"
#include "bench/VrBenchRatio.h"
#include "vornlib/protocols/VrNNTP.h"

namespace {

using namespace vorn;
using vorn::bench::CommandOutput;

constexpr int kArticles = 10000;
constexpr int kFetches = 5;

std::string OverviewAnswer() {
  std::string text = "224 Overview information follows\r\n";
  char line[512];
  for (int n = 1; n <= kArticles; ++n) {
    std::snprintf(line, sizeof line,
                  "%d\tRe: A subject line about thing number %d\t\"Some Poster\" <poster%d@example.vorn>\t"
                  "Fri, 25 Dec 2026 %02d:%02d:%02d +0100\t<msg%d.bench@vorn.test>\t<ref%d@vorn.test> "
                  "<ref%d@vorn.test>\t%d\t%d\tXref: news.vorn.test bench.test:%d\r\n",
                  n, n, n % 97, n / 3600 % 24, n / 60 % 60, n % 60, n, n / 2, n / 3, 1500 + n % 900, 20 + n % 40, n);
    text += line;
  }
  return text + ".\r\n";
}

// A news server that knows what the two clients ask: MODE READER, GROUP and XOVER (LIST
// OVERVIEW.FMT and CAPABILITIES get 500, so nntplib takes the standard fields and XOVER).
// One connection at a time, on its own thread, until the run ends.
class TScriptedServer {
public:
  TScriptedServer() : FAnswer(OverviewAnswer()) {
    FListener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (FListener < 0 || bind(FListener, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(FListener, 8) != 0 ||
        getsockname(FListener, reinterpret_cast<sockaddr*>(&a), &len) != 0)
      return;
    Port = ntohs(a.sin_port);
    FThread = std::thread([this] { Serve(); });
  }
  ~TScriptedServer() {
    FStop = true;
    if (FThread.joinable()) FThread.join();
    if (FListener >= 0) close(FListener);
  }
  int Port = 0;

private:
  void Serve() {
    while (!FStop) {
      pollfd p{FListener, POLLIN, 0};
      if (poll(&p, 1, 100) <= 0) continue;
      const int fd = accept4(FListener, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      Talk(fd);
      close(fd);
    }
  }
  static bool Send(int AFd, const std::string& AText) {
    size_t done = 0;
    while (done < AText.size()) {
      const ssize_t n = send(AFd, AText.data() + done, AText.size() - done, MSG_NOSIGNAL);
      if (n <= 0) return false;
      done += static_cast<size_t>(n);
    }
    return true;
  }
  void Talk(int AFd) {
    if (!Send(AFd, "200 bench news server ready\r\n")) return;
    std::string buffer;
    char chunk[4096];
    while (!FStop) {
      const size_t lf = buffer.find('\n');
      if (lf == std::string::npos) {
        pollfd p{AFd, POLLIN, 0};
        if (poll(&p, 1, 100) <= 0) continue;
        const ssize_t n = recv(AFd, chunk, sizeof chunk, 0);
        if (n <= 0) return;
        buffer.append(chunk, static_cast<size_t>(n));
        continue;
      }
      std::string line = buffer.substr(0, lf);
      buffer.erase(0, lf + 1);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      for (char& c : line) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      bool ok;
      if (line == "MODE READER") ok = Send(AFd, "200 reader ready\r\n");
      else if (line.rfind("GROUP ", 0) == 0) ok = Send(AFd, "211 10000 1 10000 bench.test\r\n");
      else if (line.rfind("XOVER", 0) == 0) ok = Send(AFd, FAnswer);
      else if (line == "QUIT") return (void)Send(AFd, "205 bye\r\n");
      else ok = Send(AFd, "500 What?\r\n");
      if (!ok) return;
    }
  }

  const std::string FAnswer;
  int FListener = -1;
  std::thread FThread;
  std::atomic<bool> FStop{false};
};

TScriptedServer& Server() {
  static TScriptedServer server;
  return server;
}

void BM_XoverVorn(benchmark::State& state) {
  if (Server().Port == 0) {
    state.SkipWithError("no loopback listener");
    return;
  }
  TVrNNTP nntp;
  nntp.SetHost("127.0.0.1");
  nntp.SetPort(Server().Port);
  nntp.Connect();
  nntp.SelectGroup("bench.test");
  TStringList lines;
  uint64_t number = 0, bytes = 0, count = 0, checksum = 0;
  std::string subject, from, id, refs, extra;
  TDateTime date = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    for (int f = 0; f < kFetches; ++f) {
      nntp.SendXOVER("1-10000", lines);
      for (int i = 0; i < lines.Count(); ++i) {
        ParseXOVER(lines.Get(i), number, subject, from, date, id, refs, bytes, count, extra);
        checksum += number + bytes + subject.size();
      }
    }
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  benchmark::DoNotOptimize(checksum);
  if (lines.Count() != kArticles) state.SkipWithError("wrong count of overview lines");
  nntp.Disconnect();
  state.SetItemsProcessed(state.iterations() * kFetches * kArticles);
}

constexpr const char* kNntplib = R"PY(
import sys, time, warnings
warnings.simplefilter("ignore")
import nntplib
port, fetches = int(sys.argv[1]), int(sys.argv[2])
s = nntplib.NNTP('127.0.0.1', port, readermode=True)
resp, count, first, last, name = s.group('bench.test')
s.over((1, 10000))  # learns the overview format once, as TVrNNTP knows it
t = time.perf_counter()
total = 0
for i in range(fetches):
    resp, overviews = s.over((1, 10000))
    for number, fields in overviews:
        total += number + int(fields[':bytes']) + len(fields['subject'])
elapsed = time.perf_counter() - t
assert len(overviews) == 10000
print(elapsed, flush=True)
s.quit()
)PY";

void BM_XoverNntplib(benchmark::State& state) {
  if (Server().Port == 0) {
    state.SkipWithError("no loopback listener");
    return;
  }
  const std::string script = "/tmp/vorn-bench-nntplib-" + std::to_string(getpid()) + ".py";
  std::ofstream(script, std::ios::binary) << kNntplib;
  const std::string cmd = "/usr/bin/python3 " + script + " " + std::to_string(Server().Port) + " " +
                          std::to_string(kFetches);
  for (auto _ : state) {
    // The script prints the seconds its own timed loop took.
    const double seconds = std::atof(CommandOutput(cmd).c_str());
    if (seconds <= 0) {
      state.SkipWithError("the nntplib run failed (/usr/bin/python3 with nntplib)");
      break;
    }
    state.SetIterationTime(seconds);
  }
  std::remove(script.c_str());
  state.SetItemsProcessed(state.iterations() * kFetches * kArticles);
}

} // namespace

BENCHMARK(BM_XoverVorn)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_XoverNntplib)->UseManualTime()->Unit(benchmark::kMillisecond);
VORN_BENCH_RATIO("xover_vs_nntplib", "BM_XoverVorn/manual_time", "BM_XoverNntplib/manual_time");
VORN_BENCH_RATIO_MAIN()
