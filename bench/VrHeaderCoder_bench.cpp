// Header encoding and decoding on a table of 10,000 mixed headers (subjects and display
// names: plain ASCII, Latin, Cyrillic, Greek, CJK and emoji text, short and long enough to
// fold), against GMime 3's header encoder and decoder on the same table. Both encoders write
// UTF-8 encoded words; both decoders read the same encoded texts.

#include <benchmark/benchmark.h>
#include <gmime/gmime.h>

#include <random>
#include <string>
#include <vector>

#include "bench/VrBenchRatio.h"
#include "vornlib/mail/VrHeaderCoder.h"

namespace {

constexpr size_t kHeaders = 10000;

struct THeader {
  std::string Text;
  bool Phrase; // a display name, else a subject
};

// Built once on first use and then shared, so the encoders see the same texts, and the decoders
// can look up the kind of header by index.
const std::vector<THeader>& Headers() {
  static const std::vector<THeader> headers = [] {
    static const char* words[] = {
        "Re:",    "Meeting", "tomorrow", "at",     "10:00", "report",    "(draft)",  "café",  "Grüße",
        "Straße", "déjà",    "vu",       "Привет", "мир",   "письмо",    "Καλημέρα", "κόσμε", "日本語",
        "テスト", "你好",    "世界",     "안녕",   "🎉",     "Fwd:",      "invoice",  "#42",   "status",
        "ok",     "über",    "naïve",    "résumé", "Ärger", "quarterly", "results",  "and",   "plans"};
    constexpr size_t wordCount = sizeof words / sizeof *words;
    // The fixed seed gives the same table on every run, which keeps results comparable.
    std::mt19937 random(11);
    std::vector<THeader> list;
    list.reserve(kHeaders);
    for (size_t i = 0; i < kHeaders; ++i) {
      THeader h;
      // The index decides the kind: 0, 3, 6 are phrases, 1, 4, 7 plain ASCII subjects and 2, 5, 8
      // subjects from the full word list.
      h.Phrase = i % 3 == 0;
      // Phrases get 1 to 3 words, subjects 2 to 15.
      const size_t count = h.Phrase ? 1 + random() % 3 : 2 + random() % 14;
      // A third of the subjects are plain ASCII, as most mail is.
      const bool ascii = !h.Phrase && i % 3 == 1;
      for (size_t w = 0; w < count; ++w) {
        std::string word = words[random() % wordCount];
        if (ascii)
          while (true) {
            bool plain = true;
            // Every byte of a non-ASCII character in UTF-8 is 128 or more, so one such byte
            // rejects the word and another is drawn. The list holds enough plain words for this to
            // end soon.
            for (char c : word) plain &= static_cast<unsigned char>(c) < 128;
            if (plain) break;
            word = words[random() % wordCount];
          }
        if (w) h.Text += ' ';
        h.Text += word;
      }
      list.push_back(std::move(h));
    }
    return list;
  }();
  return headers;
}

int64_t TableBytes() {
  int64_t bytes = 0;
  for (const THeader& h : Headers()) bytes += static_cast<int64_t>(h.Text.size());
  return bytes;
}

struct TGMime {
  TGMime() { g_mime_init(); }
  ~TGMime() { g_mime_shutdown(); }
};

// The static object initialises GMime on the first call only and shuts it down at exit, so both
// GMime benchmarks may call this in either order.
void InitGMime() { static TGMime gmime; }

std::string EncodeOurs(const THeader& AHeader) {
  static const vorn::TVrByteSet none;
  // "Subject: " and "From: " take 9 and 6 columns of the first line.
  return vorn::EncodeHeaderText(AHeader.Text, AHeader.Phrase ? vorn::AddressSpecials() : none, 'Q',
                                vorn::TVrTransferMode::tmPlain, "ISO-8859-1", AHeader.Phrase ? 6 : 9);
}

// The encoded texts both decoders read, with folds unfolded as a header list reads them.
const std::vector<std::string>& EncodedHeaders() {
  // Keeps the order of Headers(): entry i is the encoded form of header i, which
  // BM_HeaderDecodeGMime relies on.
  static const std::vector<std::string> encoded = [] {
    std::vector<std::string> list;
    list.reserve(kHeaders);
    for (const THeader& h : Headers()) {
      std::string text = EncodeOurs(h), unfolded;
      // Drops CR LF pairs but keeps the white space that follows, so "one\r\n two" becomes "one
      // two". A CR without an LF after it is kept.
      for (size_t i = 0; i < text.size(); ++i)
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
        else unfolded += text[i];
      list.push_back(std::move(unfolded));
    }
    return list;
  }();
  return encoded;
}

int64_t EncodedBytes() {
  int64_t bytes = 0;
  for (const std::string& e : EncodedHeaders()) bytes += static_cast<int64_t>(e.size());
  return bytes;
}

void BM_HeaderEncodeVorn(benchmark::State& AState) {
  // Fetched before the loop so that building the table on first use is not timed.
  const auto& headers = Headers();
  for (auto _ : AState)
    for (const THeader& h : headers) {
      std::string out = EncodeOurs(h);
      benchmark::DoNotOptimize(out.data());
    }
  // Encoders are rated by the bytes of the original text, decoders by the bytes of the encoded
  // text they read.
  AState.SetBytesProcessed(AState.iterations() * TableBytes());
}

void BM_HeaderEncodeGMime(benchmark::State& AState) {
  InitGMime();
  const auto& headers = Headers();
  for (auto _ : AState)
    for (const THeader& h : headers) {
      char* out = h.Phrase ? g_mime_utils_header_encode_phrase(nullptr, h.Text.c_str(), "utf-8")
                           : g_mime_utils_header_encode_text(nullptr, h.Text.c_str(), "utf-8");
      benchmark::DoNotOptimize(out);
      // GMime returns a newly allocated string that the caller must free, so allocation and
      // release both count in the measured time.
      g_free(out);
    }
  AState.SetBytesProcessed(AState.iterations() * TableBytes());
}

void BM_HeaderDecodeVorn(benchmark::State& AState) {
  // The first call encodes the entire table, which must happen outside the timed loop.
  const auto& encoded = EncodedHeaders();
  for (auto _ : AState)
    for (const std::string& e : encoded) {
      std::string out = vorn::DecodeHeaderText(e);
      benchmark::DoNotOptimize(out.data());
    }
  AState.SetBytesProcessed(AState.iterations() * EncodedBytes());
}

void BM_HeaderDecodeGMime(benchmark::State& AState) {
  InitGMime();
  const auto& encoded = EncodedHeaders();
  const auto& headers = Headers();
  for (auto _ : AState)
    for (size_t i = 0; i < encoded.size(); ++i) {
      // GMime has separate decoders for phrases and for text, so the original header at the same
      // index tells which one fits.
      char* out = headers[i].Phrase ? g_mime_utils_header_decode_phrase(nullptr, encoded[i].c_str())
                                    : g_mime_utils_header_decode_text(nullptr, encoded[i].c_str());
      benchmark::DoNotOptimize(out);
      g_free(out);
    }
  AState.SetBytesProcessed(AState.iterations() * EncodedBytes());
}

BENCHMARK(BM_HeaderEncodeVorn)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HeaderEncodeGMime)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HeaderDecodeVorn)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HeaderDecodeGMime)->Unit(benchmark::kMillisecond);

// The two names must match the registered benchmarks exactly. Here no iteration count or real-time
// option is set, so they carry no suffix.
VORN_BENCH_RATIO("header_encode_vs_gmime", "BM_HeaderEncodeVorn", "BM_HeaderEncodeGMime");
VORN_BENCH_RATIO("header_decode_vs_gmime", "BM_HeaderDecodeVorn", "BM_HeaderDecodeGMime");

} // namespace

VORN_BENCH_RATIO_MAIN()
