// Reading a 12 MB multipart message (quoted-printable text parts and several Base64
// attachments, as our writer sends it) into its parts, in memory: ReadMessage over the memory
// transport, the attachments in temporary files on a memory file system, against GMime 3
// parsing the same message from a memory stream and decoding every part into memory.

#include <benchmark/benchmark.h>
#include <gmime/gmime.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/VrBenchRatio.h"
#include "vornlib/core/VrGlobal.h"
#include "vornlib/core/VrMemoryIntercept.h"
#include "vornlib/mail/VrMessageClient.h"

namespace {

struct TCorpus {
  std::string Article; // as a server sends it: dot-stuffed, ended by "."
  std::string Raw;     // as a mail store holds it
  uint64_t Decoded = 0;
};

// Temporary files on a memory file system, so that the reader writes to memory too; the
// folder goes when the benchmark ends (the parts have deleted their files by then).
struct TMemoryFolder {
  TMemoryFolder() {
    Path = (::access("/dev/shm", W_OK) == 0 ? std::string("/dev/shm") : std::string("/tmp")) + "/vorn-bench-XXXXXX";
    if (::mkdtemp(Path.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  }
  ~TMemoryFolder() { ::rmdir(Path.c_str()); }
  std::string Path;
};

const std::string& MemoryFolder() {
  static const TMemoryFolder folder;
  return folder.Path;
}

const TCorpus& Corpus() {
  static const TCorpus corpus = [] {
    const std::string folder = MemoryFolder();
    std::mt19937_64 random(18);
    vorn::TVrMessage msg;
    msg.From().SetAddress("alice@vorn.test");
    msg.Recipients().Add()->SetAddress("bob@vorn.test");
    msg.SetSubject("A message with attachments");
    // Two alternative texts (a message has none or at least two).
    for (const char* type : {"text/plain", "text/html"}) {
      auto* text = new vorn::TVrText(&msg.Parts());
      text->SetContentType(type);
      for (int i = 0; i < 6000; ++i)
        text->Body().Add("Lorem ipsum dolor sit amet, caf\xC3\xA9 cr\xC3\xA8me, line " + std::to_string(i) +
                         " = text.");
    }
    TCorpus c;
    std::vector<std::string> files;
    for (int i = 0; i < 5; ++i) {
      std::string data(1600 * 1024, '\0');
      for (size_t j = 0; j + 8 <= data.size(); j += 8) {
        const uint64_t v = random();
        std::memcpy(data.data() + j, &v, 8);
      }
      const std::string path = folder + "/source-" + std::to_string(i) + ".bin";
      std::ofstream(path, std::ios::binary) << data;
      files.push_back(path);
      new vorn::TVrAttachment(&msg.Parts(), path);
      c.Decoded += data.size();
    }
    vorn::TVrMessageClient writer(nullptr);
    vorn::TVrMemoryIntercept* transport = vorn::TVrMemoryIntercept::CreateFor(writer);
    writer.WriteMessage(msg);
    c.Article = transport->TakeSent() + ".\r\n";
    for (const std::string& f : files) ::unlink(f.c_str());
    // Unstuffed, as a mail store holds it.
    size_t pos = 0;
    while (pos + 3 < c.Article.size()) {
      size_t end = c.Article.find("\r\n", pos);
      end = end == std::string::npos ? c.Article.size() : end + 2;
      if (c.Article[pos] == '.') ++pos;
      c.Raw.append(c.Article, pos, end - pos);
      pos = end;
    }
    return c;
  }();
  return corpus;
}

void BM_MessageReadVorn(benchmark::State& AState) {
  const TCorpus& c = Corpus();
  ::setenv("TMPDIR", MemoryFolder().c_str(), 1);
  uint64_t decoded = 0;
  for (auto _ : AState) {
    vorn::TVrMessageClient client(nullptr);
    vorn::TVrMemoryIntercept* transport = vorn::TVrMemoryIntercept::CreateFor(client);
    transport->PeerSends(c.Article);
    vorn::TVrMessage msg;
    client.ReadMessage(msg);
    decoded = 0;
    for (int i = 0; i < msg.Parts().Count(); ++i) {
      const vorn::TVrMessagePart* part = msg.Parts()[i];
      if (const auto* t = dynamic_cast<const vorn::TVrText*>(part))
        for (int j = 0; j < t->Body().Count(); ++j) decoded += t->Body()[j].size();
      else decoded += static_cast<uint64_t>(vorn::FileSizeOf(part->DataFilePath()));
    }
  }
  if (decoded < c.Decoded) AState.SkipWithError("attachments not read whole");
  AState.SetBytesProcessed(static_cast<int64_t>(AState.iterations() * c.Raw.size()));
}

struct TGMime {
  TGMime() { g_mime_init(); }
  ~TGMime() { g_mime_shutdown(); }
};

void DecodePart(GMimeObject*, GMimeObject* APart, gpointer AData) {
  if (!GMIME_IS_PART(APart)) return;
  GMimeDataWrapper* content = g_mime_part_get_content(GMIME_PART(APart));
  GMimeStream* out = g_mime_stream_mem_new();
  *static_cast<uint64_t*>(AData) += static_cast<uint64_t>(g_mime_data_wrapper_write_to_stream(content, out));
  g_object_unref(out);
}

void BM_MessageReadGMime(benchmark::State& AState) {
  static TGMime gmime;
  const TCorpus& c = Corpus();
  uint64_t decoded = 0;
  for (auto _ : AState) {
    GMimeStream* in = g_mime_stream_mem_new_with_buffer(reinterpret_cast<const char*>(c.Raw.data()), c.Raw.size());
    GMimeParser* parser = g_mime_parser_new_with_stream(in);
    GMimeMessage* msg = g_mime_parser_construct_message(parser, nullptr);
    decoded = 0;
    g_mime_message_foreach(msg, DecodePart, &decoded);
    g_object_unref(msg);
    g_object_unref(parser);
    g_object_unref(in);
  }
  if (decoded < c.Decoded) AState.SkipWithError("attachments not read whole");
  AState.SetBytesProcessed(static_cast<int64_t>(AState.iterations() * c.Raw.size()));
}

} // namespace

BENCHMARK(BM_MessageReadVorn)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MessageReadGMime)->Unit(benchmark::kMillisecond);

VORN_BENCH_RATIO("message_read_vs_gmime", "BM_MessageReadVorn", "BM_MessageReadGMime");

VORN_BENCH_RATIO_MAIN()
