// The ring of ring acquisition: one writer (the buffer thread of continuous acquisition, through
// RingCallback) copies every delivered buffer in and never waits; one reader (ADC_ReadData) takes
// whole scans out and converts them to volts. No lock: each index has a single writer.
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
// Torn scans. The writer may overwrite samples while the reader converts them. It announces the
// end of what it is about to write (the claim) before it writes, and publishes the end of what it
// has written after; the reader converts, then reads the claim: scans that began before the claim
// less the ring's length may have been overwritten under it and are dropped and counted as lost
// too. The samples themselves are accessed as relaxed atomics, so those overlaps are no data race.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <vector>

#include "acquisition/ContBufThreads.h"
#include "core/CoreExports.h"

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

    // Set by the final call of the acquisition: nothing more will be written. StopStatus is the
    // acquisition's error, or 995 when it was ended.
    std::atomic<bool> bStopped{false};
    std::atomic<uint32_t> StopStatus{0};
    const TADCContAcqWorker *pAcqThread = nullptr;  // valid while the acquisition's threads exist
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
    // Per channel of the scan: volts = (Gain x sum of its M samples + Offset) x Scale (or / Divisor
    // when M is not a power of two, so that the result is the exact quotient).
    std::vector<int32_t> Gain, Offset;
    double Scale = 0, Divisor = 0;
    bool bExactScale = true;
};

// The layout of `block` (ConfigBytes bytes), or 87 when its start channel lies above its end
// channel or its end channel is not among the board's channels.
uint32_t MakeScanLayout(const TDeviceData &d, const uint8_t *block, TScanLayout &layout);

// Whole scans the reader can take now, after skipping what was overwritten.
uint64_t ScansAvailable(TRingAcqData &ring, const TScanLayout &layout);

// Takes up to `scans` whole scans (at most those available) and writes C volts per scan to `out`.
// Returns the scans written; scans overwritten while they were converted are dropped and counted
// as lost, so the result may be smaller than the scans available. `afterConvert` runs between the
// conversion and the check of the claim (tests use it to overwrite the ring at that moment).
uint64_t TakeScans(TRingAcqData &ring, const TScanLayout &layout, uint64_t scans, double *out,
                   const std::function<void()> &afterConvert = {});

// The ring of a running ring acquisition, shared with the caller for as long as it uses it (an
// ending call frees the record's reference while ADC_ReadData may still wait on the ring); null
// when none runs.
std::shared_ptr<TRingAcqData> FindRing(uint32_t slot);
// Gives the record of `slot` a new ring of `samples` samples.
TRingAcqData &CreateRing(uint32_t slot, uint32_t samples);
// Takes the ring from the record, if it has one, and wakes a reader still waiting on it (the
// acquisition's threads have ended).
void ReleaseRing(TDeviceData &d);

}  // namespace acquisition
}  // namespace korvo
