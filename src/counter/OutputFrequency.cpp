// Frequency output: counters 1 and 2 of a block form a divider pair. Counter 1 runs as a rate
// generator (mode 2) from the block's root clock, counter 2 as a square wave (mode 3) from
// counter 1's output, so the pair's output is RootClock / (L1 x L2).
#include <cmath>

#include "core/Guard.h"
#include "counter/ClockDivisors.h"
#include "counter/CounterInternal.h"

namespace korvo {
namespace {

constexpr uint32_t kMaxLoad = 65535;
constexpr uint32_t kFirstCounter = 1, kSecondCounter = 2;
constexpr uint32_t kRateGenerator = 2, kSquareWave = 3;

// Nearest integer, halves to the even neighbour, whatever rounding mode the caller's thread has
// set for its floating-point unit.
double RoundHalfEven(double x) {
    const double down = std::floor(x);
    const double fraction = x - down;
    if (fraction < 0.5) return down;
    if (fraction > 0.5) return down + 1;
    return std::fmod(down, 2.0) == 0 ? down : down + 1;
}

// The rate that loads l1 and l2 make. Their product fits 32 bits (both are at most 65535).
double PairRate(double rootClock, uint32_t l1, uint32_t l2) { return rootClock / static_cast<double>(l1 * l2); }

}  // namespace

uint32_t ComputeClockDivisors(double &Hz, double RootClock, uint16_t &DivisorA, uint16_t &DivisorB) {
    const double f = Hz;
    if (!(f > 0) || !(RootClock > 0) || !std::isfinite(RootClock)) return KORVO_ERROR_INVALID_DATA;
    uint32_t l1, l2;
    const double d = RootClock / f;  // +inf for a rate too small to divide: the slowest pair below
    if (4 * f >= RootClock) {
        l1 = l2 = 2;
    } else if (d > static_cast<double>(kMaxLoad) * kMaxLoad) {
        // Beyond two 16-bit loads: the slowest pair the counters can make, rather than loads
        // whose high bits would be cut off.
        l1 = l2 = kMaxLoad;
    } else {
        // Here 4 < d <= 65535^2, so n starts between 2 and 65535 and d / n rounds to at most 65535.
        uint32_t n = static_cast<uint32_t>(RoundHalfEven(std::sqrt(d)));
        uint32_t best = n;
        double bestError = std::fabs(f - PairRate(RootClock, static_cast<uint32_t>(RoundHalfEven(d / n)), n));
        for (; n >= 2; --n) {
            const double load = RoundHalfEven(d / n);
            if (load > kMaxLoad) break;
            const double error = std::fabs(f - PairRate(RootClock, static_cast<uint32_t>(load), n));
            if (error == 0) {
                best = n;
                break;
            }
            if (error < bestError) {
                best = n;
                bestError = error;
            }
        }
        l2 = best;
        l1 = static_cast<uint32_t>(RoundHalfEven(d / best));
    }
    DivisorA = static_cast<uint16_t>(l1);
    DivisorB = static_cast<uint16_t>(l2);
    Hz = PairRate(RootClock, l1, l2);
    return KORVO_SUCCESS;
}

namespace counter {

uint32_t StartOutputFreq(BoardRef board, uint32_t block, double *pHz) {
    const TDeviceData &d = board.Record();
    if (block >= d.Counters) return KORVO_ERROR_OUT_OF_RANGE;
    // The flat addressing of block 0 names the same two counters: indices 1 and 2 are block 0's.
    // Both counters are always programmed; a failure of the first is reported even when the
    // second goes through, since the pair does not then run as asked.
    auto firstFailure = [](uint32_t first, uint32_t second) { return first != KORVO_SUCCESS ? first : second; };
    if (*pHz <= 0) {
        // A mode without a load stops a counter: the pair halts.
        const uint32_t first = Mode8254(board, block, kFirstCounter, kRateGenerator);
        return firstFailure(first, Mode8254(board, block, kSecondCounter, kSquareWave));
    }
    double hz = *pHz;
    uint16_t l1 = 0, l2 = 0;
    if (ComputeClockDivisors(hz, d.RootClock, l1, l2) != KORVO_SUCCESS) return KORVO_ERROR_INVALID_DATA;
    *pHz = hz;
    const uint32_t first = ModeLoad8254(board, block, kFirstCounter, kRateGenerator, l1);
    return firstFailure(first, ModeLoad8254(board, block, kSecondCounter, kSquareWave, l2));
}

}  // namespace counter
}  // namespace korvo

using namespace korvo;

uint32_t CTR_StartOutputFreq(uint32_t DeviceIndex, uint32_t BlockIndex, double *pHz) {
    KORVO_GUARD_BEGIN
    const uint32_t result = counter::PrepareCounterBoard(DeviceIndex);
    if (result != KORVO_SUCCESS) return result;
    if (pHz == nullptr) return KORVO_ERROR_INVALID_PARAMETER;
    return counter::StartOutputFreq(BoardRef{DeviceIndex}, BlockIndex, pHz);
    KORVO_GUARD_END
}
