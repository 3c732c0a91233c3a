// Ring scans read back in volts with ADC_ReadData, beside the conversion loop an application would
// write itself over the same samples.
//
// The board streams at its own unclocked rate into a ring that is never overrun; before each
// timed call the benchmark sleeps until a block of scans is there, so that the time measured is
// ADC_ReadData taking and converting them, not the board making them. The hand-written loop is
// timed under the same conditions.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "BenchSupport.h"
#include "KORVO.h"

namespace korvo::bench {
namespace {

using Clock = std::chrono::steady_clock;

constexpr uint32_t kChannels = StreamBoard::kChannels;
constexpr uint32_t kScansPerCall = 4096;  // 65536 samples
constexpr uint32_t kRingBytes = 4 * kMiB;
constexpr uint32_t kPacketsPerBuffer = 16;  // 8 KiB buffers: the ring fills in steps of 4 ms
constexpr double kUnclockedRate = 1e6;    // the simulated board's unclocked conversions per second

// Channel c in range code c mod 8: every range, unipolar and bipolar, in one scan.
uint8_t RangeOf(uint32_t channel) { return static_cast<uint8_t>(channel % 8); }

// The count-to-volts rule for one range code, as factors of the count: volts = count x scale +
// offset (bipolar: doubled less 65536; doubled unless bit 1; five times unless bit 2; over 65536).
struct Factors {
    double Scale, Offset;
};
Factors FactorsOf(uint8_t code) {
    const double span = ((code & 2) ? 1.0 : 2.0) * ((code & 4) ? 1.0 : 5.0);
    if (code & 1) return {2 * span / 65536.0, -span};
    return {span / 65536.0, 0.0};
}

// What an application writes: the factors of each channel once, then every sample of every scan.
void ConvertByHand(const uint16_t *counts, uint32_t scans, const Factors *factors, double *volts) {
    for (uint32_t s = 0; s < scans; ++s) {
        for (uint32_t c = 0; c < kChannels; ++c) {
            volts[s * kChannels + c] = counts[s * kChannels + c] * factors[c].Scale + factors[c].Offset;
        }
    }
}

// The values of the last call that do not follow the counting pattern: the first value gives the
// count the call began with, and every later one must be the conversion of the next count.
uint64_t WrongVolts(const double *volts, uint32_t scans) {
    if (scans == 0) return 0;
    Factors factors[kChannels];
    for (uint32_t c = 0; c < kChannels; ++c) factors[c] = FactorsOf(RangeOf(c));
    const double first = (volts[0] - factors[0].Offset) / factors[0].Scale;
    std::vector<uint16_t> counts(scans * kChannels);
    for (size_t i = 0; i < counts.size(); ++i) counts[i] = static_cast<uint16_t>(static_cast<uint32_t>(first + 0.5) + i);
    std::vector<double> expected(counts.size());
    ConvertByHand(counts.data(), scans, factors, expected.data());
    uint64_t wrong = 0;
    for (size_t i = 0; i < counts.size(); ++i) wrong += volts[i] < expected[i] - 1e-9 || volts[i] > expected[i] + 1e-9;
    return wrong;
}

// The time the board takes to make one call's scans, with a margin: what the reader sleeps before
// each call, so that the scans are there.
std::chrono::duration<double> FillTime() { return std::chrono::duration<double>(kScansPerCall * kChannels / kUnclockedRate * 1.1); }

// The conversion by hand under the conditions of an ADC_ReadData call of RingReadDataVolts:
// another thread has just written the samples (as the library's buffer thread writes the ring),
// and the reader has slept while the board made them, so that neither the samples nor the output
// are in its core's cache. This is the figure's baseline.
void HandConversionLoop(benchmark::State &state) {
    std::vector<uint16_t> pattern(kScansPerCall * kChannels), counts(pattern.size());
    for (size_t i = 0; i < pattern.size(); ++i) pattern[i] = static_cast<uint16_t>(i);  // the counting pattern
    std::vector<double> volts(counts.size());
    Factors factors[kChannels];
    for (uint32_t c = 0; c < kChannels; ++c) factors[c] = FactorsOf(RangeOf(c));
    std::atomic<uint64_t> asked{0}, done{0};
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        for (uint64_t round = 1;; ++round) {
            while (asked.load(std::memory_order_acquire) < round) {
                if (stop.load(std::memory_order_acquire)) return;
                std::this_thread::sleep_for(std::chrono::microseconds(100));
            }
            std::memcpy(counts.data(), pattern.data(), counts.size() * sizeof(uint16_t));
            done.store(round, std::memory_order_release);
        }
    });
    uint64_t round = 0;
    for (auto _ : state) {
        asked.store(++round, std::memory_order_release);
        std::this_thread::sleep_for(FillTime());
        while (done.load(std::memory_order_acquire) < round) std::this_thread::yield();
        const Clock::time_point start = Clock::now();
        ConvertByHand(counts.data(), kScansPerCall, factors, volts.data());
        benchmark::DoNotOptimize(volts.data());
        benchmark::ClobberMemory();
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    }
    stop.store(true, std::memory_order_release);
    writer.join();
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * counts.size()));
}
BENCHMARK(HandConversionLoop)->Unit(benchmark::kMicrosecond)->UseManualTime()->Iterations(40);

// The same loop back to back over samples and output that stay in the cache: the machine's best
// case, shown beside the figure (not one of them).
void HandConversionLoopHot(benchmark::State &state) {
    std::vector<uint16_t> counts(kScansPerCall * kChannels);
    for (size_t i = 0; i < counts.size(); ++i) counts[i] = static_cast<uint16_t>(i);
    std::vector<double> volts(counts.size());
    Factors factors[kChannels];
    for (uint32_t c = 0; c < kChannels; ++c) factors[c] = FactorsOf(RangeOf(c));
    for (auto _ : state) {
        ConvertByHand(counts.data(), kScansPerCall, factors, volts.data());
        benchmark::DoNotOptimize(volts.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * counts.size()));
}
BENCHMARK(HandConversionLoopHot)->Unit(benchmark::kMicrosecond);

void RingReadDataVolts(benchmark::State &state) {
    StreamBoard board(true);
    if (!board.Error().empty()) return state.SkipWithError(board.Error().c_str());
    const uint32_t device = board.Device();
    uint8_t ranges[16];
    for (uint32_t c = 0; c < 16; ++c) ranges[c] = RangeOf(c);
    uint8_t block[32] = {};
    uint32_t blockSize = sizeof block;
    if (ADC_RangeAll(device, ranges, 0) != KORVO_SUCCESS || ADC_SetScanLimits(device, 0, kChannels - 1) != KORVO_SUCCESS ||
        ADC_SetOversample(device, 0) != KORVO_SUCCESS || ADC_GetConfig(device, block, &blockSize) != KORVO_SUCCESS) {
        return state.SkipWithError("configuring the board failed");
    }
    if (ADC_BulkContinuousRingStart(device, kRingBytes, kPacketsPerBuffer) != KORVO_SUCCESS) {
        return state.SkipWithError("ADC_BulkContinuousRingStart failed");
    }
    std::vector<double> volts(kScansPerCall * kChannels);
    uint64_t samples = 0;
    uint32_t lastScans = 0;
    uint32_t failed = KORVO_SUCCESS;
    for (auto _ : state) {
        std::this_thread::sleep_for(FillTime());
        uint32_t scans = kScansPerCall;
        const Clock::time_point start = Clock::now();
        const uint32_t result = ADC_ReadData(device, block, &scans, volts.data(), 0.0);
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
        if (result != KORVO_SUCCESS) {
            failed = result;
            break;
        }
        samples += static_cast<uint64_t>(scans) * kChannels;
        lastScans = scans;
    }
    uint64_t lost = 0;
    KORVO_GetRingLoss(device, &lost);
    ADC_BulkContinuousEnd(device, nullptr);
    if (failed != KORVO_SUCCESS) {
        return state.SkipWithError(("ADC_ReadData failed with " + std::to_string(failed)).c_str());
    }
    state.SetItemsProcessed(static_cast<int64_t>(samples));
    state.counters["lost"] = static_cast<double>(lost);
    state.counters["wrong"] = static_cast<double>(WrongVolts(volts.data(), lastScans));
}
BENCHMARK(RingReadDataVolts)->Unit(benchmark::kMicrosecond)->UseManualTime()->Iterations(40);

}  // namespace
}  // namespace korvo::bench
