// The connection's line reader over loopback TCP, against a plain recv + memchr loop over the
// same kind of socket fed by the same sender, in the same run:
// - 64 MiB of 80-byte lines (78 characters and CR LF) read with ReceiveLine;
// - one line as long as the connection's default MaxLineLength allows, trickling in 4 KiB at
//   a time, which a reader that searched its whole buffer again after every receive would take
//   quadratic time over;
// - the same with a 16 MiB line, the limit raised to let it through.
// Both readers receive at most the same chunk size per call (the connection's
// RecvBufferSize), and the timing includes the sender thread, which runs in parallel.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bench/VrBenchRatio.h"
#include "vornlib/core/VrStack.h"
#include "vornlib/core/VrTCPConnection.h"

namespace {

constexpr int kLineLength = 80;
constexpr int64_t kLinesBlockCount = 13107; // lines per 1 MiB block (less 16 bytes)
constexpr int kBlocks = 64;
constexpr int64_t kLineCount = kLinesBlockCount * kBlocks;
constexpr int64_t kLinesBytes = kLineCount * kLineLength;
constexpr int kLinesChunk = 32768;

constexpr int64_t kLongLineBytes = 16 << 20;
constexpr int kTrickleChunk = 4096;

// The longest line a connection takes as it comes, without its terminator.
int64_t DefaultMaxLineLength() {
  static const int64_t length = vorn::TVrTCPConnection(nullptr).MaxLineLength();
  return length;
}

const std::string& LinesBlock() {
  static const std::string block = [] {
    std::string b;
    for (int64_t i = 0; i < kLinesBlockCount; ++i) {
      std::string line(kLineLength - 2, static_cast<char>('a' + i % 26));
      b += line;
      b += "\r\n";
    }
    return b;
  }();
  return block;
}

// A line of ALength bytes with its LF.
const std::string& LongLine(int64_t ALength) {
  static std::map<int64_t, std::string> lines;
  auto it = lines.find(ALength);
  if (it == lines.end()) it = lines.emplace(ALength, std::string(static_cast<size_t>(ALength), 'x') + "\n").first;
  return it->second;
}

void SendAll(int AFd, const char* AData, size_t ASize, size_t APiece) {
  while (ASize > 0) {
    ssize_t n = send(AFd, AData, std::min(ASize, APiece), MSG_NOSIGNAL);
    if (n <= 0) return;
    AData += n;
    ASize -= static_cast<size_t>(n);
  }
}

// A loopback listener and a sender thread that writes the payload to whoever connects first.
class TSender {
public:
  enum class TPayload { Lines, LongLine };

  explicit TSender(TPayload APayload, int64_t ALineLength = 0) {
    FListener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(FListener, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(FListener, 1) != 0)
      throw std::runtime_error("listen failed");
    socklen_t len = sizeof a;
    getsockname(FListener, reinterpret_cast<sockaddr*>(&a), &len);
    FPort = ntohs(a.sin_port);
    const std::string* longLine = APayload == TPayload::LongLine ? &LongLine(ALineLength) : nullptr;
    FThread = std::thread([this, APayload, longLine] {
      int fd = accept(FListener, nullptr, nullptr);
      if (fd < 0) return;
      if (APayload == TPayload::Lines) {
        for (int i = 0; i < kBlocks; ++i) SendAll(fd, LinesBlock().data(), LinesBlock().size(), LinesBlock().size());
      } else {
        SendAll(fd, longLine->data(), longLine->size(), kTrickleChunk);
      }
      close(fd);
    });
  }
  ~TSender() {
    FThread.join();
    close(FListener);
  }
  TSender(const TSender&) = delete;
  TSender& operator=(const TSender&) = delete;

  int Port() const { return FPort; }

  int ConnectRaw() const {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(FPort));
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) throw std::runtime_error("connect failed");
    return fd;
  }

private:
  int FListener = -1;
  int FPort = 0;
  std::thread FThread;
};

std::unique_ptr<vorn::TVrTCPConnection> ConnectTo(const TSender& ASender, int ARecvBufferSize, int64_t AMaxLine) {
  auto conn = std::make_unique<vorn::TVrTCPConnection>(nullptr);
  conn->SetRecvBufferSize(ARecvBufferSize);
  if (AMaxLine > conn->MaxLineLength()) conn->SetMaxLineLength(static_cast<int>(AMaxLine));
  conn->SocketHandle()->AllocateSocket();
  conn->SocketHandle()->AssignPeer("127.0.0.1", ASender.Port());
  vorn::GlobalStack()->CheckResult(conn->SocketHandle()->Connect());
  return conn;
}

// Counts LFs until the peer closes; returns the count.
int64_t CountLinesRaw(int AFd, int AChunk) {
  std::vector<char> buf(static_cast<size_t>(AChunk));
  int64_t lines = 0;
  for (;;) {
    ssize_t n = recv(AFd, buf.data(), buf.size(), 0);
    if (n <= 0) break;
    const char* p = buf.data();
    const char* end = p + n;
    while ((p = static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(end - p)))) != nullptr) {
      ++lines;
      ++p;
    }
  }
  return lines;
}

// Our side: reads the payload with ReceiveLine. ALineLength is the long line's length
// without its LF; the connection's limit is raised only when the line is longer.
void ReadWithConnection(benchmark::State& state, TSender::TPayload APayload, int AChunk, int64_t ALineLength = 0) {
  const bool lines = APayload == TSender::TPayload::Lines;
  for (auto _ : state) {
    TSender sender(APayload, ALineLength);
    auto conn = ConnectTo(sender, AChunk, ALineLength);
    for (int64_t n = 0; n < (lines ? kLineCount : 1); ++n) {
      std::string line = conn->ReceiveLine();
      benchmark::DoNotOptimize(line.data());
      if (!lines && static_cast<int64_t>(line.size()) != ALineLength) state.SkipWithError("wrong line length");
    }
    if (conn->InputSize() != 0) state.SkipWithError("bytes left over");
  }
  state.SetBytesProcessed(state.iterations() * (lines ? kLinesBytes : ALineLength + 1));
}

// The reference: counts the payload's lines with recv and memchr.
void ReadRaw(benchmark::State& state, TSender::TPayload APayload, int AChunk, int64_t ALineLength = 0) {
  const bool lines = APayload == TSender::TPayload::Lines;
  for (auto _ : state) {
    TSender sender(APayload, ALineLength);
    int fd = sender.ConnectRaw();
    const int64_t count = CountLinesRaw(fd, AChunk);
    close(fd);
    if (count != (lines ? kLineCount : 1)) state.SkipWithError("wrong line count");
  }
  state.SetBytesProcessed(state.iterations() * (lines ? kLinesBytes : ALineLength + 1));
}

// Each reading fails the benchmark rather than ending the run, so that the pairs after it
// are still measured.
template <typename F>
void Guarded(benchmark::State& state, F ARead) {
  try {
    ARead();
  } catch (const std::exception& e) {
    state.SkipWithError(e.what());
  }
}

void BM_ReceiveLine(benchmark::State& state) {
  Guarded(state, [&] { ReadWithConnection(state, TSender::TPayload::Lines, kLinesChunk); });
}
void BM_RecvMemchr(benchmark::State& state) { ReadRaw(state, TSender::TPayload::Lines, kLinesChunk); }
void BM_ReceiveLineTrickledAtLimit(benchmark::State& state) {
  Guarded(state,
          [&] { ReadWithConnection(state, TSender::TPayload::LongLine, kTrickleChunk, DefaultMaxLineLength()); });
}
void BM_RecvMemchrTrickledAtLimit(benchmark::State& state) {
  ReadRaw(state, TSender::TPayload::LongLine, kTrickleChunk, DefaultMaxLineLength());
}
void BM_ReceiveLineTrickled16MiB(benchmark::State& state) {
  Guarded(state, [&] { ReadWithConnection(state, TSender::TPayload::LongLine, kTrickleChunk, kLongLineBytes - 1); });
}
void BM_RecvMemchrTrickled16MiB(benchmark::State& state) {
  ReadRaw(state, TSender::TPayload::LongLine, kTrickleChunk, kLongLineBytes - 1);
}
BENCHMARK(BM_ReceiveLine)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_RecvMemchr)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_ReceiveLineTrickledAtLimit)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RecvMemchrTrickledAtLimit)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ReceiveLineTrickled16MiB)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RecvMemchrTrickled16MiB)->Unit(benchmark::kMillisecond)->UseRealTime();

VORN_BENCH_RATIO("ReceiveLine64MiB", "BM_ReceiveLine/min_time:2.000/real_time",
                 "BM_RecvMemchr/min_time:2.000/real_time");
VORN_BENCH_RATIO("ReceiveLineTrickledAtLimit", "BM_ReceiveLineTrickledAtLimit/real_time",
                 "BM_RecvMemchrTrickledAtLimit/real_time");
VORN_BENCH_RATIO("ReceiveLineTrickled16MiB", "BM_ReceiveLineTrickled16MiB/real_time",
                 "BM_RecvMemchrTrickled16MiB/real_time");

} // namespace

VORN_BENCH_RATIO_MAIN()
