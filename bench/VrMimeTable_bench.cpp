// The MIME type table from 8 threads at once: a hit (an extension the type list knows)
// against a miss (one no source knows, so every call checks both source files for a change).
// The goal is a miss costing at most ten times a hit: `ratio mime_miss_vs_hit` >= 0.1.

#include <string>

#include "bench/VrBenchRatio.h"
#include "vornlib/core/VrMimeTable.h"

namespace {

// One table shared by every thread, as the HTTP server's peer threads share theirs.
vorn::TVrMimeTable& Table() {
  static vorn::TVrMimeTable table(true);
  return table;
}

void Lookup(benchmark::State& state, const std::string& AFileName, bool AExpectKnown) {
  vorn::TVrMimeTable& table = Table();
  const bool known = table.GetMIMEType(AFileName) != vorn::TVrMimeTable::FallbackType;
  if (known != AExpectKnown) {
    state.SkipWithError("the system's type list is missing or unexpected (install media-types)");
    return;
  }
  for (auto _ : state) {
    std::string type = table.GetMIMEType(AFileName);
    benchmark::DoNotOptimize(type.data());
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_MimeHit(benchmark::State& state) { Lookup(state, "/srv/www/docs/index.html", true); }
BENCHMARK(BM_MimeHit)->Threads(8)->UseRealTime();

void BM_MimeMiss(benchmark::State& state) { Lookup(state, "/srv/www/docs/data.vorn-unknown", false); }
BENCHMARK(BM_MimeMiss)->Threads(8)->UseRealTime();

} // namespace

VORN_BENCH_RATIO("mime_miss_vs_hit", "BM_MimeMiss/real_time/threads:8", "BM_MimeHit/real_time/threads:8");
VORN_BENCH_RATIO_MAIN()
