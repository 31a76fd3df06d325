// The tokenizer: Fetch popping the words of short protocol lines (its everyday use), against a
// plain std::string_view::find tokenizer over the same lines.

#include <string>
#include <string_view>
#include <vector>

#include "bench/VrBenchRatio.h"
#include "vornlib/core/VrGlobal.h"

namespace {

// Request lines, status lines, commands and header values, as protocols cut them.
const std::vector<std::string>& Lines() {
  // The table is built on the first call and shared from then on, so both tokenizers cut exactly
  // the same lines.
  static const std::vector<std::string> lines = [] {
    const char* samples[] = {
        "GET /index.html HTTP/1.1",
        "HTTP/1.1 200 OK",
        "MAIL FROM:<someone@example.test> SIZE=1024",
        "250-mail.example.test Hello client.example.test [192.0.2.7]",
        "Mon, 1 Jan 2001 10:00:00 +0200",
        "multipart/mixed; boundary=\"----=_NextPart_000_0001\" charset=us-ascii",
        "1Gopher menu item\t/selector/path\tgopher.example.test\t70",
        "RCPT TO:<a@b.test>",
    };
    std::vector<std::string> result;
    // With 8 samples and 128 lines, the index i % 8 puts each sample in the table 16 times.
    for (int i = 0; i < 128; ++i) result.emplace_back(samples[i % std::size(samples)]);
    return result;
  }();
  return lines;
}

int64_t TotalBytes() {
  int64_t total = 0;
  for (const std::string& line : Lines()) total += static_cast<int64_t>(line.size());
  return total;
}

void BM_FetchTokenize(benchmark::State& state) {
  for (auto _ : state) {
    for (const std::string& line : Lines()) {
      // Fetch eats its input, so every line is copied first; that copy is part of the measured
      // time.
      std::string rest = line;
      while (!rest.empty()) {
        std::string word = vorn::Fetch(rest, " ", true);
        benchmark::DoNotOptimize(word.data());
      }
    }
  }
  state.SetBytesProcessed(state.iterations() * TotalBytes());
}
BENCHMARK(BM_FetchTokenize);

void BM_StringViewTokenize(benchmark::State& state) {
  for (auto _ : state) {
    for (const std::string& line : Lines()) {
      std::string_view rest = line;
      while (!rest.empty()) {
        const size_t p = rest.find(' ');
        // With no space left p is npos, and substr(0, npos) gives the whole remainder as the last
        // word.
        std::string_view word = rest.substr(0, p);
        benchmark::DoNotOptimize(word.data());
        // Without the npos case p + 1 would wrap to 0 and the loop would never end. "HTTP/1.1 200
        // OK" is cut at 8, leaving "200 OK", then at 3, leaving "OK", then emptied.
        rest = p == std::string_view::npos ? std::string_view() : rest.substr(p + 1);
      }
    }
  }
  state.SetBytesProcessed(state.iterations() * TotalBytes());
}
BENCHMARK(BM_StringViewTokenize);

} // namespace

VORN_BENCH_RATIO("fetch_tokenize", "BM_FetchTokenize", "BM_StringViewTokenize");
VORN_BENCH_RATIO_MAIN()
