// Continuous acquisition sustained for 10^8 samples and more, with a callback that checks every
// sample against the counting pattern, and the size of the buffer pool meanwhile.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include "BenchSupport.h"
#include "KORVO.h"

namespace korvo::bench {
namespace {

using Clock = std::chrono::steady_clock;

constexpr uint64_t kSamplesPerRun = 100'000'000;  // unpaced: the speed figure
constexpr uint64_t kPacedSamples = 3'000'000;     // paced at 1 MS/s: three seconds of the pool
// 255 packets of 512 bytes: 65280 samples, an odd multiple of 256, so that no run of fewer than
// 256 lost buffers can hide in the pattern's period of 65536 samples.
constexpr uint32_t kBufferBytes = 255 * 512;
constexpr uint32_t kBaseBuffers = 16;

// What the callback of one acquisition sees. Written by the library's buffer thread; the
// benchmark's thread reads only the atomics before the end, and everything after it.
struct Run {
    explicit Run(uint64_t target) : Target(target) {}
    const uint64_t Target;  // samples to deliver
    PatternCheck Check;
    uint64_t Grown = 0;   // buffers delivered with flag 4: added because the pool had none blank
    uint32_t Finals = 0;  // final calls (flag 2)
    Clock::time_point Reached;
    std::atomic<bool> Done{false};  // kSamplesPerRun samples delivered
};

Run *theRun = nullptr;  // the running acquisition's record (the context value is its slot)

void OnBuffer(uint16_t *pBuf, uint32_t BufSize, uint32_t Flags, uint32_t) {
    Run &run = *theRun;
    if (Flags == 2) {
        ++run.Finals;
        return;
    }
    if (Flags & 4) ++run.Grown;
    run.Check.Check(pBuf, BufSize / 2);
    if (!run.Done.load(std::memory_order_relaxed) && run.Check.Samples() >= run.Target) {
        run.Reached = Clock::now();
        run.Done.store(true, std::memory_order_release);
    }
}

// The size of the pool now: every buffer is in one of the three states.
uint32_t PoolSize(uint32_t device) {
    uint32_t blank = 0, accessing = 0, gotData = 0;
    if (ADC_BulkContinuousDebug(device, &blank, &accessing, &gotData) != KORVO_SUCCESS) return 0;
    return blank + accessing + gotData;
}

// One acquisition of `target` samples per iteration, timed from the start call to the delivery of
// the last of them. Paced, the board streams at its own unclocked rate (the memory figure: a
// callback that keeps up leaves the pool at its base size); unpaced, as fast as the library moves
// the data (the speed figure).
void RunContinuous(benchmark::State &state, bool paced, uint64_t target) {
    StreamBoard board(paced);
    if (!board.Error().empty()) return state.SkipWithError(board.Error().c_str());
    const uint32_t device = board.Device();
    uint64_t breaks = 0, grown = 0, samples = 0;
    uint32_t largestPool = 0;
    for (auto _ : state) {
        Run run(target);
        theRun = &run;
        const Clock::time_point start = Clock::now();
        uint32_t result = ADC_BulkContinuousCallbackStart(device, kBufferBytes, kBaseBuffers, 0, OnBuffer);
        if (result != KORVO_SUCCESS) return state.SkipWithError("ADC_BulkContinuousCallbackStart failed");
        while (!run.Done.load(std::memory_order_acquire)) {
            largestPool = std::max(largestPool, PoolSize(device));
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        largestPool = std::max(largestPool, PoolSize(device));
        uint32_t status = 0;
        result = ADC_BulkContinuousEnd(device, &status);
        if (result != KORVO_SUCCESS || status != 0 || run.Finals != 1) {
            return state.SkipWithError("the acquisition did not end cleanly");
        }
        state.SetIterationTime(std::chrono::duration<double>(run.Reached - start).count());
        breaks += run.Check.Breaks();
        grown += run.Grown;
        samples = run.Check.Samples();
        theRun = nullptr;
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * target * 2));
    state.counters["samples"] = static_cast<double>(samples);  // delivered by the last run
    state.counters["breaks"] = static_cast<double>(breaks);    // all runs
    state.counters["grown"] = static_cast<double>(grown);
    state.counters["pool_base"] = kBaseBuffers;
    state.counters["pool_max"] = largestPool;
    state.counters["buffer_bytes"] = kBufferBytes;
}

void ContinuousChecked(benchmark::State &state) { RunContinuous(state, false, kSamplesPerRun); }
BENCHMARK(ContinuousChecked)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

void ContinuousPool(benchmark::State &state) { RunContinuous(state, true, kPacedSamples); }
BENCHMARK(ContinuousPool)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

}  // namespace
}  // namespace korvo::bench
