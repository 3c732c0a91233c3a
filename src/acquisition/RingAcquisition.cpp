// Ring acquisition: continuous acquisition whose buffers the library copies into a ring of its
// own (RingDeliver, on the buffer thread), read back by the application in whole scans, in volts, with ADC_ReadData;
// the one-call set-up ADC_FullStartRing; and the count of samples lost to overruns.
#include <chrono>
#include <cmath>
#include <mutex>

#include "acquisition/AcquisitionState.h"
#include "acquisition/ContAcquisition.h"
#include "acquisition/ContBufThreads.h"
#include "acquisition/RingBuffer.h"
#include "adc/AdcInternal.h"
#include "core/Guard.h"
#include "counter/CounterInternal.h"

namespace korvo::acquisition {
namespace {

constexpr uint32_t kMinRingBytes = 4096;
constexpr uint32_t kRingPoolBuffers = 3;
// Without PacketsPerBuf, a buffer per 4096 bytes of ring makes one packet.
constexpr uint64_t kRingBytesPerPacket = 4096;

// The deadline of ADC_ReadData's waits: none for an infinite time-out, and none either for one so
// long that the clock cannot count to its end (about 292 years of nanoseconds from the clock's
// start): such a deadline saturates to waiting without limit instead of overflowing into the past.
class TDeadline {
public:
    explicit TDeadline(double seconds) {
        const double ms = std::nearbyint(seconds * 1000.0);  // halves to even
        const Clock::time_point now = Clock::now();
        const double room = std::chrono::duration<double, std::milli>(Clock::time_point::max() - now).count();
        // The comparison is made in double precision, where the room is rounded: half of it
        // leaves a margin far beyond that rounding.
        bForever_ = !(ms < room / 2);
        if (!bForever_) end_ = now + std::chrono::milliseconds(static_cast<int64_t>(ms));
    }
    // Waits for new data on the ring; false, without waiting, once the deadline has passed.
    bool Wait(TRingAcqData &ring) const {
        ring.ReaderWaits.fetch_add(1, std::memory_order_relaxed);
        if (bForever_) {
            ring.hSem.Acquire();
            return true;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end_ - Clock::now());
        if (left.count() < 0) return false;
        (void)ring.hSem.AcquireFor(left);
        return true;
    }

private:
    using Clock = std::chrono::steady_clock;
    Clock::time_point end_{};
    bool bForever_ = false;
};

// Once the acquisition has stopped, a call that gets no scan returns why instead of waiting or
// giving KORVO_ERROR_TIMEOUT: nothing more will come.
uint32_t NoScans(const TRingAcqData &ring, bool stopped) {
    return stopped ? ring.StopStatus.load(std::memory_order_relaxed) : KORVO_ERROR_TIMEOUT;
}

// The three time-out behaviours. `wanted` scans in, scans taken out.
uint32_t ReadScans(TRingAcqData &ring, const TScanLayout &layout, double timeout, uint32_t &wanted, double *pData) {
    if (timeout == 0) {
        const bool stopped = ring.bStopped.load(std::memory_order_acquire);
        const uint64_t taken = TakeScans(ring, layout, wanted, pData);
        if (taken == 0) {
            wanted = 0;
            return NoScans(ring, stopped);
        }
        wanted = static_cast<uint32_t>(taken);
        return KORVO_SUCCESS;
    }
    const TDeadline deadline(std::fabs(timeout));
    uint64_t taken = 0;
    for (;;) {
        // Seen before the count, so that a stop seen means every sample before it is counted.
        const bool stopped = ring.bStopped.load(std::memory_order_acquire);
        // The negative time-out takes nothing until the whole request is there.
        if (timeout > 0 || ScansAvailable(ring, layout) >= wanted - taken)
            taken += TakeScans(ring, layout, wanted - taken, pData + taken * layout.Channels);
        if (taken == wanted) return KORVO_SUCCESS;
        if (stopped || !deadline.Wait(ring)) {
            if (timeout > 0 && taken != 0) {
                wanted = static_cast<uint32_t>(taken);
                return KORVO_SUCCESS;
            }
            wanted = 0;
            return NoScans(ring, stopped);
        }
    }
}

}  // namespace

uint32_t RingSizes(uint32_t &ringBytes, uint32_t packetsPerBuf, uint32_t &bufBytes) {
    ringBytes -= ringBytes % kPacketBytes;
    if (ringBytes < kMinRingBytes) return KORVO_ERROR_INVALID_BUFFER_SIZE;
    if (packetsPerBuf > ringBytes / kPacketBytes) return KORVO_ERROR_INVALID_BUFFER_SIZE;
    const uint64_t bytes = packetsPerBuf != 0
                               ? uint64_t{packetsPerBuf} * kPacketBytes
                               : (uint64_t{ringBytes} + kRingBytesPerPacket - 1) / kRingBytesPerPacket * kPacketBytes;
    if (bytes > UINT32_MAX) return KORVO_ERROR_INVALID_BUFFER_SIZE;
    bufBytes = static_cast<uint32_t>(bytes);
    return KORVO_SUCCESS;
}

void RingDeliver(TRingAcqData &ring, const uint16_t *pBuf, uint32_t BufSize, uint32_t Flags, uint32_t ioStatus) {
    if (Flags == kBufFinal) {
        // Nothing more comes: a reader waiting for data must not wait on.
        RingStop(ring, ioStatus != KORVO_SUCCESS ? ioStatus : KORVO_ERROR_ABORTED);
        return;
    }
    if (pBuf == nullptr || BufSize == 0) return;
    RingWriteBytes(ring, reinterpret_cast<const uint8_t *>(pBuf), BufSize);
}

std::shared_ptr<TRingAcqData> FindRing(uint32_t slot) {
    const std::shared_ptr<AcquisitionState> state = AcquisitionOf(slot);
    std::lock_guard<std::mutex> lock(state->Lock);
    return state->Ring;
}

// The checks in order: the converter, the sizes, busy; then the ring and the threads.
uint32_t RingStart(BoardRef board, uint32_t RingBufSize, uint32_t PacketsPerBuf) {
    if (!board.Record().bADCBulk) return KORVO_ERROR_FEATURE_MISSING;
    uint32_t bufBytes = 0;
    uint32_t result = RingSizes(RingBufSize, PacketsPerBuf, bufBytes);
    if (result != KORVO_SUCCESS) return result;
    result = CheckStreamingIdle(board);
    if (result != KORVO_SUCCESS) return result;
    try {
        TContStart start;
        start.BufSize = bufBytes;
        start.BaseBufCount = kRingPoolBuffers;
        start.Context = board.Slot;
        start.Ring = std::make_shared<TRingAcqData>(RingBufSize / 2);
        return StartContinuous(board, start);
    } catch (...) {
        LetThreadEnd();
        return KORVO_ERROR_INTERNAL;
    }
}

}  // namespace korvo::acquisition

using namespace korvo;
using namespace korvo::acquisition;

uint32_t ADC_BulkContinuousRingStart(uint32_t DeviceIndex, uint32_t RingBufSize, uint32_t PacketsPerBuf) {
    KORVO_GUARD_BEGIN
    const uint32_t result = PrepareDevice(DeviceIndex);
    if (result != KORVO_SUCCESS) return result;
    return RingStart(BoardRef{DeviceIndex}, RingBufSize, PacketsPerBuf);
    KORVO_GUARD_END
}

uint32_t ADC_ReadData(uint32_t DeviceIndex, const uint8_t *pConfigBuf, uint32_t *pScans, double *pData,
                      double Timeout) {
    KORVO_GUARD_BEGIN
    uint32_t result = PrepareCapability(DeviceIndex, &TDeviceData::bADCBulk);
    if (result != KORVO_SUCCESS) return result;
    const std::shared_ptr<TRingAcqData> ring = FindRing(DeviceIndex);
    if (ring == nullptr) return KORVO_ERROR_NOT_SUPPORTED;
    if (pScans == nullptr) return KORVO_ERROR_INVALID_PARAMETER;
    if (*pScans == 0) return KORVO_SUCCESS;
    if (pConfigBuf == nullptr || pData == nullptr || std::isnan(Timeout)) return KORVO_ERROR_INVALID_PARAMETER;
    TScanLayout layout;
    result = MakeScanLayout(DeviceTable[DeviceIndex], pConfigBuf, layout);
    if (result != KORVO_SUCCESS) return result;
    // A scan longer than the ring is never whole in it; nor is a request longer than the ring
    // that must be there all at once.
    const uint64_t length = ring->Length();
    if (layout.ScanSamples > length) return KORVO_ERROR_INVALID_PARAMETER;
    if (Timeout < 0 && static_cast<uint64_t>(*pScans) * layout.ScanSamples > length) return KORVO_ERROR_INVALID_PARAMETER;
    return ReadScans(*ring, layout, Timeout, *pScans, pData);
    KORVO_GUARD_END
}

uint32_t ADC_FullStartRing(uint32_t DeviceIndex, uint8_t *pConfigBuf, uint32_t *ConfigBufSize,
                           const char *CalFileName, double *Hz, uint32_t RingBufSize, uint32_t PacketsPerBuf) {
    KORVO_GUARD_BEGIN
    uint32_t result = PrepareDevice(DeviceIndex);
    if (result != KORVO_SUCCESS) return result;
    const BoardRef board{DeviceIndex};
    const TDeviceData &d = board.Record();
    if (d.ConfigBytes == 0) return KORVO_ERROR_FEATURE_MISSING;
    if (ConfigBufSize == nullptr) return KORVO_ERROR_INVALID_PARAMETER;
    if (*ConfigBufSize < d.ConfigBytes) {
        *ConfigBufSize = d.ConfigBytes;
        return KORVO_ERROR_BUFFER_TOO_SMALL;
    }
    if (pConfigBuf == nullptr) return KORVO_ERROR_INVALID_PARAMETER;
    const bool counterPaced = pConfigBuf[adc::kTriggerModeByte] & adc::kCounterPacedBit;
    if (counterPaced && Hz == nullptr) return KORVO_ERROR_INVALID_PARAMETER;
    // Everything the ring start would refuse is refused before the board is touched: a running
    // acquisition must not have its block changed, or calibration scans read from its pipe.
    uint32_t ringBytes = RingBufSize, bufBytes = 0;
    result = RingSizes(ringBytes, PacketsPerBuf, bufBytes);
    if (result != KORVO_SUCCESS) return result;
    result = CheckStreamingIdle(board);
    if (result != KORVO_SUCCESS) return result;
    if (counterPaced) {
        // The conversion clock stands still until the ring runs.
        if (d.Counters == 0) return KORVO_ERROR_FEATURE_MISSING;
        double stop = 0;
        result = counter::StartOutputFreq(board, 0, &stop);
        if (result != KORVO_SUCCESS) return result;
    }
    result = adc::WriteConfig(board, pConfigBuf, ConfigBufSize);
    if (result != KORVO_SUCCESS) return result;
    if (CalFileName != nullptr) {
        result = adc::SetCalAndSave(board, CalFileName, nullptr);
        if (result != KORVO_SUCCESS && result != KORVO_ERROR_NOT_SUPPORTED) return result;
    }
    result = RingStart(board, RingBufSize, PacketsPerBuf);
    if (result != KORVO_SUCCESS) return result;
    if (counterPaced) (void)counter::StartOutputFreq(board, 0, Hz);
    return KORVO_SUCCESS;
    KORVO_GUARD_END
}

uint32_t KORVO_GetRingLoss(uint32_t DeviceIndex, uint64_t *pSamplesLost) {
    KORVO_GUARD_BEGIN
    const uint32_t result = PrepareDevice(DeviceIndex);
    if (result != KORVO_SUCCESS) return result;
    if (pSamplesLost == nullptr) return KORVO_ERROR_INVALID_PARAMETER;
    const std::shared_ptr<TRingAcqData> ring = FindRing(DeviceIndex);
    if (ring == nullptr) return KORVO_ERROR_NOT_SUPPORTED;
    *pSamplesLost = ring->SamplesLost.load(std::memory_order_relaxed);
    return KORVO_SUCCESS;
    KORVO_GUARD_END
}
