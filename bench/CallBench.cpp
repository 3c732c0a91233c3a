// The cost of a family's call over the bare transfer it makes: DIO_ReadAll (the digital port's
// prologue, its checks, one read of request 17) against GenericVendorRead of the same request and
// length (the prologue and the transport's read alone), on the same simulated board. The
// difference is what the family layer adds to every call.
#include <benchmark/benchmark.h>

#include <cstdint>

#include "BenchSupport.h"
#include "KORVO.h"

namespace korvo::bench {
namespace {

constexpr uint8_t kReadPortRequest = 17;  // the state of every digital line
constexpr uint32_t kPortBytes = 2;        // the streaming board's two digital bytes

void FamilyCallDioReadAll(benchmark::State &state) {
    StreamBoard board;
    if (!board.Error().empty()) return state.SkipWithError(board.Error().c_str());
    uint8_t port[kPortBytes];
    for (auto _ : state) {
        if (DIO_ReadAll(board.Device(), port) != KORVO_SUCCESS) return state.SkipWithError("DIO_ReadAll failed");
        benchmark::DoNotOptimize(port);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(FamilyCallDioReadAll)->Unit(benchmark::kMicrosecond)->MinTime(0.5);

void RawTransferVendorRead(benchmark::State &state) {
    StreamBoard board;
    if (!board.Error().empty()) return state.SkipWithError(board.Error().c_str());
    uint8_t port[kPortBytes];
    for (auto _ : state) {
        uint32_t length = kPortBytes;
        if (GenericVendorRead(board.Device(), kReadPortRequest, 0, 0, &length, port) != KORVO_SUCCESS)
            return state.SkipWithError("GenericVendorRead failed");
        benchmark::DoNotOptimize(port);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(RawTransferVendorRead)->Unit(benchmark::kMicrosecond)->MinTime(0.5);

}  // namespace
}  // namespace korvo::bench
