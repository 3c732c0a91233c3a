// Moving a 64 MiB block: ADC_BulkAcquire from an unpaced simulated board into the caller's
// buffer, and the plain memcpy it is held against.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "BenchSupport.h"
#include "KORVO.h"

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

// One acquisition of 64 MiB per iteration, from the start call until a poll finds the buffer
// full, polled as an application would, every 20 microseconds. The last block is checked
// against the counting pattern.
void BulkAcquire64MiB(benchmark::State &state) {
    StreamBoard board;
    if (!board.Error().empty()) return state.SkipWithError(board.Error().c_str());
    // Conversions paced by counter block 0: the board starts an armed acquisition at once (the
    // counters' rate does not matter to an unpaced board).
    if (ADC_ADMode(board.Device(), 1, 0) != KORVO_SUCCESS) return state.SkipWithError("ADC_ADMode failed");
    TouchedBuffer buffer(kBlockBytes);
    for (auto _ : state) {
        if (ADC_BulkAcquire(board.Device(), kBlockBytes, buffer.Words()) != KORVO_SUCCESS) {
            return state.SkipWithError("ADC_BulkAcquire failed");
        }
        for (;;) {
            uint32_t left = 0;
            if (ADC_BulkPoll(board.Device(), &left) != KORVO_SUCCESS) return state.SkipWithError("ADC_BulkPoll failed");
            if (left == 0) break;
            std::this_thread::sleep_for(std::chrono::microseconds(20));
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBlockBytes));
    PatternCheck check;
    check.Check(buffer.Words(), kBlockBytes / 2);
    state.counters["breaks"] = static_cast<double>(check.Breaks());
}
BENCHMARK(BulkAcquire64MiB)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace korvo::bench
