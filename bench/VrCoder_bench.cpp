// Coder throughput on 64 MiB: Base64 encode and decode through CodeString/Complete, fed in
// the coder's own block size, against OpenSSL's EVP_EncodeBlock/EVP_DecodeBlock on the same
// data; quoted-printable encoding of mail text against our Base64 encoding of that text; and
// the whole input fed in one call at two sizes, whose throughputs must be alike.

#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <string_view>

#include "bench/VrBenchRatio.h"
#include "vornlib/mail/VrCoder3To4.h"
#include "vornlib/mail/VrCoderText.h"

namespace {

constexpr size_t kSize = size_t{64} << 20;

const std::string& RandomData() {
  static const std::string data = [] {
    std::mt19937_64 random(42);
    std::string s(kSize, '\0');
    for (size_t i = 0; i + 8 <= s.size(); i += 8) {
      const uint64_t v = random();
      std::memcpy(s.data() + i, &v, 8);
    }
    return s;
  }();
  return data;
}

// Text as a message body holds it: lines of words with CR LF, some punctuation, digits,
// an occasional equals sign or accented letter.
const std::string& MailText() {
  static const std::string text = [] {
    static const char* words[] = {"the",  "quick", "brown", "fox",     "jumps", "over",  "lazy", "dog,",   "and",
                                  "then", "5",     "=",     "caf\xE9", "Mail",  "text.", "(see", "below)", "a-b"};
    std::mt19937 random(7);
    std::string s;
    s.reserve(kSize + 100);
    size_t line = 0;
    while (s.size() < kSize) {
      const char* w = words[random() % (sizeof words / sizeof *words)];
      s += w;
      line += std::strlen(w);
      if (line > 60 + random() % 20) {
        s += "\r\n";
        line = 0;
      } else {
        s += ' ';
        ++line;
      }
    }
    s.resize(kSize);
    return s;
  }();
  return text;
}

// Feeds AInput in pieces of the coder's block size and collects the output.
std::string CodeInBlocks(vorn::TVrCoder& ACoder, std::string_view AInput) {
  std::string all, out;
  all.reserve(AInput.size() / 3 * 4 + 16);
  const size_t block = static_cast<size_t>(ACoder.BufferSize());
  for (size_t pos = 0; pos < AInput.size(); pos += block) {
    ACoder.CodeString(AInput.substr(pos, block), out);
    if (out.size() > 2) all.append(out, 2, std::string::npos);
  }
  ACoder.Complete(out);
  if (out.size() > 2) all.append(out, 2, std::string::npos);
  return all;
}

std::string OpenSSLEncode(std::string_view AData) {
  std::string out(4 * ((AData.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(AData.data()), static_cast<int>(AData.size()));
  out.resize(static_cast<size_t>(n));
  return out;
}

const std::string& EncodedData() {
  static const std::string encoded = OpenSSLEncode(RandomData());
  return encoded;
}

void BM_Base64EncodeVorn(benchmark::State& AState) {
  const std::string& data = RandomData();
  for (auto _ : AState) {
    vorn::TVrBase64Encoder encoder(nullptr);
    std::string out = CodeInBlocks(encoder, data);
    benchmark::DoNotOptimize(out.data());
  }
  AState.SetBytesProcessed(static_cast<int64_t>(AState.iterations() * data.size()));
}

void BM_Base64EncodeOpenSSL(benchmark::State& AState) {
  const std::string& data = RandomData();
  for (auto _ : AState) {
    std::string out = OpenSSLEncode(data);
    benchmark::DoNotOptimize(out.data());
  }
  AState.SetBytesProcessed(static_cast<int64_t>(AState.iterations() * data.size()));
}

void BM_Base64DecodeVorn(benchmark::State& AState) {
  const std::string& encoded = EncodedData();
  for (auto _ : AState) {
    vorn::TVrBase64Decoder decoder(nullptr);
    std::string out = CodeInBlocks(decoder, encoded);
    benchmark::DoNotOptimize(out.data());
  }
  AState.SetBytesProcessed(static_cast<int64_t>(AState.iterations() * RandomData().size()));
}

void BM_Base64DecodeOpenSSL(benchmark::State& AState) {
  const std::string& encoded = EncodedData();
  for (auto _ : AState) {
    std::string out(encoded.size() / 4 * 3, '\0');
    const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                  reinterpret_cast<const unsigned char*>(encoded.data()),
                                  static_cast<int>(encoded.size()));
    benchmark::DoNotOptimize(n);
    benchmark::DoNotOptimize(out.data());
  }
  AState.SetBytesProcessed(static_cast<int64_t>(AState.iterations() * RandomData().size()));
}

void BM_QuotedPrintableEncodeText(benchmark::State& AState) {
  const std::string& text = MailText();
  for (auto _ : AState) {
    vorn::TVrQuotedPrintableEncoder encoder(nullptr);
    std::string out = CodeInBlocks(encoder, text);
    benchmark::DoNotOptimize(out.data());
  }
  AState.SetBytesProcessed(static_cast<int64_t>(AState.iterations() * text.size()));
}

void BM_Base64EncodeText(benchmark::State& AState) {
  const std::string& text = MailText();
  for (auto _ : AState) {
    vorn::TVrBase64Encoder encoder(nullptr);
    std::string out = CodeInBlocks(encoder, text);
    benchmark::DoNotOptimize(out.data());
  }
  AState.SetBytesProcessed(static_cast<int64_t>(AState.iterations() * text.size()));
}

// The whole input in one CodeString call: the queue then holds one entry per block until
// Complete gathers them, so the cost per byte must not grow with the input. The sizes stay
// small enough for the allocator to reuse its memory: beyond that, fresh pages for the
// output cost more per byte than the coding itself.
void BM_Base64EncodeOneCall(benchmark::State& AState) {
  const std::string_view data = std::string_view(RandomData()).substr(0, static_cast<size_t>(AState.range(0)) << 20);
  for (auto _ : AState) {
    vorn::TVrBase64Encoder encoder(nullptr);
    std::string head, tail;
    encoder.CodeString(data, head);
    encoder.Complete(tail);
    benchmark::DoNotOptimize(head.data());
    benchmark::DoNotOptimize(tail.data());
  }
  AState.SetBytesProcessed(static_cast<int64_t>(AState.iterations() * data.size()));
}

BENCHMARK(BM_Base64EncodeVorn)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Base64EncodeOpenSSL)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Base64DecodeVorn)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Base64DecodeOpenSSL)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_QuotedPrintableEncodeText)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Base64EncodeText)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Base64EncodeOneCall)->Arg(4)->Arg(16)->Unit(benchmark::kMillisecond);

VORN_BENCH_RATIO("base64_encode_vs_openssl", "BM_Base64EncodeVorn", "BM_Base64EncodeOpenSSL");
VORN_BENCH_RATIO("base64_decode_vs_openssl", "BM_Base64DecodeVorn", "BM_Base64DecodeOpenSSL");
VORN_BENCH_RATIO("qp_encode_text_vs_base64", "BM_QuotedPrintableEncodeText", "BM_Base64EncodeText");
// About 1 when the cost is linear in the input; 0.25 would mean it grows with its square.
VORN_BENCH_RATIO("base64_one_call_16mib_vs_4mib", "BM_Base64EncodeOneCall/16", "BM_Base64EncodeOneCall/4");

} // namespace

VORN_BENCH_RATIO_MAIN()
