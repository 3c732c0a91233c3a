// The cost of a family's call over the bare transfer it makes: DIO_ReadAll (the digital port's
// prologue, its checks, one read of request 17) against GenericVendorRead of the same request and
// length (the prologue and the transport's read alone), on the same simulated board. The two are
// timed in alternating rounds of one loop, so that the drift of a loaded machine (and of the
// simulated bus's threads) falls on both alike; the counters are nanoseconds per call of each.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>

#include "BenchSupport.h"
#include "KORVO.h"

namespace korvo::bench {
namespace {

constexpr uint8_t kReadPortRequest = 17;  // the state of every digital line
constexpr uint32_t kPortBytes = 2;        // the streaming board's two digital bytes
constexpr int kCallsPerRound = 1000;

void FamilyCallAgainstRawTransfer(benchmark::State &state) {
    StreamBoard board;
    if (!board.Error().empty()) return state.SkipWithError(board.Error().c_str());
    uint8_t port[kPortBytes];
    using Clock = std::chrono::steady_clock;
    Clock::duration family{}, raw{};
    int64_t rounds = 0;
    for (auto _ : state) {
        const Clock::time_point start = Clock::now();
        for (int i = 0; i < kCallsPerRound; ++i) {
            if (DIO_ReadAll(board.Device(), port) != KORVO_SUCCESS) return state.SkipWithError("DIO_ReadAll failed");
            benchmark::DoNotOptimize(port);
        }
        const Clock::time_point middle = Clock::now();
        for (int i = 0; i < kCallsPerRound; ++i) {
            uint32_t length = kPortBytes;
            if (GenericVendorRead(board.Device(), kReadPortRequest, 0, 0, &length, port) != KORVO_SUCCESS)
                return state.SkipWithError("GenericVendorRead failed");
            benchmark::DoNotOptimize(port);
        }
        const Clock::time_point end = Clock::now();
        family += middle - start;
        raw += end - middle;
        ++rounds;
        state.SetIterationTime(std::chrono::duration<double>(end - start).count());
    }
    const double calls = static_cast<double>(rounds) * kCallsPerRound;
    state.counters["family_ns"] = std::chrono::duration<double, std::nano>(family).count() / calls;
    state.counters["raw_ns"] = std::chrono::duration<double, std::nano>(raw).count() / calls;
}
BENCHMARK(FamilyCallAgainstRawTransfer)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(400);

}  // namespace
}  // namespace korvo::bench
