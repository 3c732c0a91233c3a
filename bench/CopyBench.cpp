// Moving a 64 MiB block: the plain memcpy that the bulk acquisition is held against.
#include <benchmark/benchmark.h>

#include <cstring>

#include "BenchSupport.h"

namespace korvo::bench {
namespace {

constexpr size_t kBlockBytes = 64 * kMiB;

// One copy of 64 MiB between two buffers already in memory: the bandwidth of this machine's
// memory for a block far larger than its caches.
void Memcpy64MiB(benchmark::State &state) {
    TouchedBuffer from(kBlockBytes), to(kBlockBytes);
    for (auto _ : state) {
        std::memcpy(to.Bytes(), from.Bytes(), kBlockBytes);
        benchmark::DoNotOptimize(to.Bytes());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBlockBytes));
}
BENCHMARK(Memcpy64MiB)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace korvo::bench
