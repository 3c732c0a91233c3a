// The ring of ring acquisition: one writer (the buffer thread of continuous acquisition, through
// RingCallback) copies every delivered buffer in; one reader (ADC_ReadData) takes whole scans out
// and converts them to volts. No lock: each index has a single writer.
//
// Positions are 64-bit counts of samples since the start of the acquisition, so the reader knows
// how far behind it is even after the writer has lapped it (a 32-bit index modulo the ring's
// length cannot tell). Sample p lives at p modulo the ring's length until sample p + length
// overwrites it.
//
// Overrun. When the writer has overwritten samples the reader has not taken, those are lost: the
// reader skips to the first whole scan that is still in the ring, counting scans from the start of
// the acquisition (which begins with the start channel), so every scan it returns is intact and
// starts at the start channel. What it skips is added to the loss count.
//
// Torn scans. Before it writes, the writer announces how far its write reaches (the claim); before
// it converts, the reader announces where its scans begin. Each then looks at the other's
// announcement (sequentially consistent, so at least one of them sees the other's): a reader that
// finds its first samples claimed skips past them first; a writer that would overwrite samples the
// reader is converting waits until that conversion is done, which takes no longer than the
// conversion itself, while the acquisition thread reads on into the pool. So no scan is ever
// returned torn, and the samples are plain memory, copied and converted at memory speed.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "acquisition/ContBufThreads.h"
#include "core/Core.h"

namespace korvo {

struct TRingAcqData {
    explicit TRingAcqData(uint32_t samples) : RingBuffer(samples, 0) {}

    std::vector<uint16_t> RingBuffer;  // its length L is fixed at start
    std::atomic<uint32_t> iNextRead{0};   // next sample to read, 0 <= iNextRead < L; the reader's
    std::atomic<uint32_t> iNextWrite{0};  // next sample to write, 0 <= iNextWrite < L; the writer's
    TSemaphore hSem{0, 1};                // released after every buffer written: new data since the last wait

    std::atomic<uint64_t> SamplesWritten{0};  // published after the samples (release); the writer's
    std::atomic<uint64_t> WriteClaim{0};      // end of the samples being written, announced before them
    std::atomic<uint64_t> SamplesRead{0};     // the reader's
    std::atomic<uint64_t> SamplesLost{0};     // skipped by the reader: overwritten before it came to them
    // The first sample of the scans the reader is converting, kNotReading between conversions.
    static constexpr uint64_t kNotReading = UINT64_MAX;
    std::atomic<uint64_t> ReadingFrom{kNotReading};
    std::atomic<uint64_t> WriterWaits{0};     // writes that waited for a conversion (for the tests)
    std::atomic<uint64_t> ReaderWaits{0};     // waits of ADC_ReadData for new data (for the tests)

    // Set by the final call of the acquisition: nothing more will be written. StopStatus is the
    // acquisition's error, or KORVO_ERROR_ABORTED when it was ended.
    std::atomic<bool> bStopped{false};
    std::atomic<uint32_t> StopStatus{0};
    uint8_t PendingByte = 0;  // the writer's: the first byte of a sample whose second is yet to come
    bool bPendingByte = false;

    uint32_t Length() const { return static_cast<uint32_t>(RingBuffer.size()); }
};

namespace acquisition {

// Copies n little-endian samples behind the last written (n at most the ring's length), publishes
// them and wakes the reader.
void RingWrite(TRingAcqData &ring, const uint8_t *bytes, uint32_t n);
// The same for a delivered buffer of `size` bytes: an odd last byte waits for the next buffer.
void RingWriteBytes(TRingAcqData &ring, const uint8_t *bytes, uint32_t size);
// Marks the ring stopped with the acquisition's status and wakes the reader.
void RingStop(TRingAcqData &ring, uint32_t status);

// A scan as the caller's configuration block lays it out, with what converts each channel's group
// of samples to volts.
struct TScanLayout {
    uint32_t Channels = 0;     // C: start to end channel
    uint32_t Samples = 0;      // M: Oversample + 1 samples per channel
    uint32_t ScanSamples = 0;  // S = C x M
    // Per channel of the scan, the count-to-volts rule on the sum of its M samples: volts =
    // (Gain x sum + Offset) / (65536 x M). With M a power of two that is sum x Scale + Shift
    // exactly (every term is exact in double precision); otherwise the quotient is taken.
    std::vector<int32_t> Gain, Offset;
    std::vector<double> Scale, Shift;
    std::vector<double> PeriodScale, PeriodShift;  // the same over whole scans of a multiple of 8 samples
    double Divisor = 0;
    bool bExactScale = true;
};

// The layout of `block` (ConfigBytes bytes), or KORVO_ERROR_INVALID_PARAMETER when its start
// channel lies above its end channel or its end channel is not among the board's channels.
uint32_t MakeScanLayout(const TDeviceData &d, const uint8_t *block, TScanLayout &layout);

// Whole scans the reader can take now, after skipping what was overwritten.
uint64_t ScansAvailable(TRingAcqData &ring, const TScanLayout &layout);

// Takes up to `scans` whole scans (at most those available, after skipping what was overwritten)
// and writes C volts per scan to `out`. Returns the scans taken. `afterConvert` runs after the
// conversion, while the reader's announcement still stands (tests use it to write meanwhile).
uint64_t TakeScans(TRingAcqData &ring, const TScanLayout &layout, uint64_t scans, double *out,
                   const std::function<void()> &afterConvert = {});

// The ring of the running ring acquisition of the slot's current opening, shared with the caller
// for as long as it uses it (an ending call drops the state's reference while ADC_ReadData may
// still wait on the ring); null when none runs.
std::shared_ptr<TRingAcqData> FindRing(uint32_t slot);

// The ring's size in bytes (rounded down to whole packets) and the size of the pool's buffers for
// a ring start; KORVO_ERROR_INVALID_BUFFER_SIZE for a ring below the smallest, more packets per
// buffer than the ring holds, or a buffer size that 32 bits cannot hold. Sizes are worked out in
// 64 bits, so that the largest rings do not wrap to buffers of no bytes.
uint32_t RingSizes(uint32_t &ringBytes, uint32_t packetsPerBuf, uint32_t &bufBytes);

}  // namespace acquisition
}  // namespace korvo
