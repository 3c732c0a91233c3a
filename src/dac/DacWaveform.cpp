// Waveform output: samples handed to the board, which plays them out at a clock the host sets.
// A board takes them one of three ways (WayOf): through its digital stream, whose write
// oscillator is the output clock; straight to bulk pipe 0x06, paced by the global tick; or
// marked and cut into blocks that a worker thread queues to pipe 0x02 (DacQueue.cpp), paced by a
// divisor of 4 MHz. Every operation picks the way afresh from the capability record.
#include <algorithm>
#include <cmath>

#include "core/Guard.h"
#include "dac/DacInternal.h"

namespace korvo::dac {
namespace {

// Channels per point: the queued way's engine takes up to eight, the digital stream one.
constexpr uint32_t kMaxDACsUsed = 8;
constexpr uint32_t kMaxDACsUsedOnStream = 1;

uint32_t PrepareWaveform(uint32_t &DeviceIndex) {
    return PrepareCapability(DeviceIndex, [](const TDeviceData &d) { return WayOf(d) != Way::None; });
}

// The digital stream's clock packet: both oscillators run, the write oscillator at the output
// rate (its control word as the board reads it, high byte first), the read oscillator's word 0.
uint32_t SendStreamClock(uint32_t slot, double &clockHz) {
    const uint16_t word = OscillatorControlWord(clockHz);
    const uint8_t packet[5] = {0, static_cast<uint8_t>(word), static_cast<uint8_t>(word >> 8), 0, 0};
    return RawVendorWrite(slot, dio::kStreamClocks, 0, 0, sizeof packet, packet);
}

// Ends the digital stream the output opened. A stream whose board has gone cannot be closed
// through the prologue; it is forgotten all the same, so that the next board in the slot can
// stream.
uint32_t CloseStream(uint32_t slot) {
    const uint32_t result = DIO_StreamClose(slot);
    if (result == KORVO_ERROR_DEVICE_REMOVED) DeviceTable[slot].bDIOOpen = false;
    return result;
}

// Moves `samples` samples with `move`, which reports the bytes it moved, until all are out. A
// move that succeeds without moving a whole sample would repeat for ever: it ends the loop with 38.
template <class Move>
uint32_t MoveAll(uint32_t samples, const uint16_t *data, Move move) {
    while (samples != 0) {
        uint32_t bytes = 0;
        const uint32_t result = move(samples, data, bytes);
        if (result != KORVO_SUCCESS) return result;
        const uint32_t moved = std::min(bytes / 2, samples);
        if (moved == 0) return KORVO_ERROR_SHORT;
        data += moved;
        samples -= moved;
    }
    return KORVO_SUCCESS;
}

uint32_t StreamFrames(uint32_t slot, uint32_t samples, const uint16_t *data) {
    return MoveAll(samples, data, [slot](uint32_t n, const uint16_t *at, uint32_t &bytes) {
        // The stream only reads the frame in the write direction.
        return DIO_StreamFrame(slot, n, const_cast<uint16_t *>(at), &bytes);
    });
}

uint32_t BulkFrames(uint32_t slot, uint32_t samples, const uint16_t *data) {
    return MoveAll(samples, data, [slot](uint32_t n, const uint16_t *at, uint32_t &bytes) {
        return RawBulkOut(slot, kDirectBulkPipe, at, 2 * n, &bytes);
    });
}

// Plays a whole waveform through the digital stream, which is opened and closed around it.
uint32_t ProcessViaStream(uint32_t slot, double &clockHz, uint32_t samples, const uint16_t *data) {
    if (DeviceTable[slot].bDIOOpen) return KORVO_ERROR_BUSY;
    uint32_t result = DIO_StreamOpen(slot, 0);
    if (result != KORVO_SUCCESS) return result;
    result = SendStreamClock(slot, clockHz);
    if (result == KORVO_SUCCESS) result = StreamFrames(slot, samples, data);
    if (result != KORVO_SUCCESS) {
        (void)CloseStream(slot);
        return result;
    }
    return CloseStream(slot);
}

// Closes the output of a slot. A queued output's worker is ended even when its board has gone
// (the prologue then refuses the slot), so that no thread is left behind; its code is returned.
uint32_t CloseExport(uint32_t DeviceIndex, bool endMark) {
    uint32_t result = CheckDeviceIndex(DeviceIndex);
    if (result != KORVO_SUCCESS) return result;
    if (DeviceTable[DeviceIndex].WorkerThread != nullptr) {
        // The worker's failure first; the slot is looked at once the worker has ended, when no
        // write of its can be changing the slot's state any more.
        const uint32_t closed = CloseQueued(DeviceIndex, endMark);
        return closed != KORVO_SUCCESS ? closed : PrepareDevice(DeviceIndex);
    }
    result = PrepareWaveform(DeviceIndex);
    if (result != KORVO_SUCCESS) return result;
    if (!DeviceTable[DeviceIndex].bDACOpen) return KORVO_ERROR_NO_BOARD;
    return CloseOutput(DeviceIndex, endMark);
}

}  // namespace

uint16_t OutputDivisor(double baseHz, double &clockHz) {
    const double q = baseHz / clockHz;
    uint16_t divisor;
    if (!(q >= 1.0))
        divisor = 1;
    else if (q >= 65535.0)
        divisor = 0xFFFF;
    else
        divisor = static_cast<uint16_t>(std::nearbyint(q));  // halves to the even neighbour
    clockHz = baseHz / divisor;
    return divisor;
}

uint32_t OpenOutput(uint32_t slot, double &clockHz) {
    TDeviceData &d = DeviceTable[slot];
    uint32_t result;
    switch (WayOf(d)) {
        case Way::DigitalStream:
            if (d.bDIOOpen) return KORVO_ERROR_BUSY;
            result = DIO_StreamOpen(slot, 0);
            if (result != KORVO_SUCCESS) return result;
            result = SendStreamClock(slot, clockHz);
            if (result != KORVO_SUCCESS) {
                (void)CloseStream(slot);
                return result;
            }
            break;
        case Way::DirectBulk:
            result = WriteClockDivisor(slot, clockHz);
            if (result != KORVO_SUCCESS) return result;
            break;
        case Way::Queued:
            return OpenQueued(slot, clockHz);
        case Way::None:
            return KORVO_ERROR_FEATURE_MISSING;
    }
    d.bDACOpen = true;
    return KORVO_SUCCESS;
}

uint32_t SendFramesRaw(uint32_t slot, uint32_t samples, const uint16_t *data) {
    if (samples == 0) return KORVO_ERROR_INVALID_PARAMETER;
    switch (WayOf(DeviceTable[slot])) {
        case Way::DigitalStream: {
            if (data == nullptr) return KORVO_ERROR_BAD_BUFFER;
            const uint32_t result = StreamFrames(slot, samples, data);
            // The board went away with the output (its bDACOpen is cleared): so does its stream.
            if (result == KORVO_ERROR_DEVICE_REMOVED) DeviceTable[slot].bDIOOpen = false;
            return result;
        }
        case Way::DirectBulk:
            if (data == nullptr) return KORVO_ERROR_BAD_BUFFER;
            return BulkFrames(slot, samples, data);
        case Way::Queued:
            return QueueFrame(slot, samples, data, false);
        case Way::None:
            break;
    }
    return KORVO_ERROR_FEATURE_MISSING;
}

uint32_t CloseOutput(uint32_t slot, bool endMark) {
    TDeviceData &d = DeviceTable[slot];
    switch (WayOf(d)) {
        case Way::DigitalStream: {
            const uint32_t result = CloseStream(slot);
            if (result == KORVO_SUCCESS) d.bDACOpen = false;
            return result;
        }
        case Way::DirectBulk:
            d.bDACOpen = false;
            return KORVO_SUCCESS;
        case Way::Queued:
            return CloseQueued(slot, endMark);
        case Way::None:
            break;
    }
    return KORVO_ERROR_FEATURE_MISSING;
}

uint32_t ProcessOutput(uint32_t slot, double &clockHz, uint32_t samples, const uint16_t *data) {
    switch (WayOf(DeviceTable[slot])) {
        case Way::DigitalStream:
            if (samples != 0 && data == nullptr) return KORVO_ERROR_BAD_BUFFER;
            return ProcessViaStream(slot, clockHz, samples, data);
        case Way::DirectBulk: {
            uint32_t result = OpenOutput(slot, clockHz);
            if (result != KORVO_SUCCESS) return result;
            result = SendFramesRaw(slot, samples, data);
            const uint32_t closed = CloseOutput(slot, true);
            return result != KORVO_SUCCESS ? result : closed;
        }
        case Way::Queued:
            return ProcessQueued(slot, clockHz, samples, data);
        case Way::None:
            break;
    }
    return KORVO_ERROR_FEATURE_MISSING;
}

}  // namespace korvo::dac

using namespace korvo;
using namespace korvo::dac;

uint32_t DACOutputOpen(uint32_t DeviceIndex, double *ClockHz) {
    KORVO_GUARD_BEGIN
    const uint32_t result = PrepareWaveform(DeviceIndex);
    if (result != KORVO_SUCCESS) return result;
    const TDeviceData &d = DeviceTable[DeviceIndex];
    // A worker still there belongs to an output whose board went away: it must be closed first.
    if (d.bDACOpen || d.bDACClosing || d.WorkerThread != nullptr) return KORVO_ERROR_BUSY;
    if (ClockHz == nullptr) return KORVO_ERROR_INVALID_PARAMETER;
    return OpenOutput(DeviceIndex, *ClockHz);
    KORVO_GUARD_END
}

uint32_t DACOutputSetClock(uint32_t DeviceIndex, double *ClockHz) {
    KORVO_GUARD_BEGIN
    const uint32_t result = PrepareWaveform(DeviceIndex);
    if (result != KORVO_SUCCESS) return result;
    if (ClockHz == nullptr) return KORVO_ERROR_INVALID_PARAMETER;
    TDeviceData &d = DeviceTable[DeviceIndex];
    switch (WayOf(d)) {
        case Way::DigitalStream:
            return SendStreamClock(DeviceIndex, *ClockHz);
        case Way::DirectBulk:
            return WriteClockDivisor(DeviceIndex, *ClockHz);
        case Way::Queued:
            if (!(std::isfinite(*ClockHz) && *ClockHz > 0)) return KORVO_ERROR_INVALID_PARAMETER;
            d.CtrDivisor = OutputDivisor(kQueuedClockHz, *ClockHz);
            return RawVendorWrite(DeviceIndex, kOutputDivisor, 0, d.CtrDivisor, 0, nullptr);
        case Way::None:
            break;
    }
    return KORVO_ERROR_FEATURE_MISSING;
    KORVO_GUARD_END
}

uint32_t DACOutputSetCount(uint32_t DeviceIndex, uint32_t NewCount) {
    KORVO_GUARD_BEGIN
    const uint32_t result =
        PrepareCapability(DeviceIndex, [](const TDeviceData &d) { return d.bDACStream || d.bDACDIOStream; });
    if (result != KORVO_SUCCESS) return result;
    TDeviceData &d = DeviceTable[DeviceIndex];
    if (!d.bDACOpen) return KORVO_ERROR_NO_BOARD;
    if (NewCount == 0) return KORVO_ERROR_INVALID_PARAMETER;
    if (NewCount > (d.bDACDIOStream ? kMaxDACsUsedOnStream : kMaxDACsUsed)) return KORVO_ERROR_TOO_MUCH;
    d.DACsUsed = static_cast<int32_t>(NewCount);
    return KORVO_SUCCESS;
    KORVO_GUARD_END
}

uint32_t DACOutputFrameRaw(uint32_t DeviceIndex, uint32_t FramePoints, const uint16_t *FrameData) {
    KORVO_GUARD_BEGIN
    const uint32_t result = PrepareWaveform(DeviceIndex);
    if (result != KORVO_SUCCESS) return result;
    if (!DeviceTable[DeviceIndex].bDACOpen) return KORVO_ERROR_NO_BOARD;
    return SendFramesRaw(DeviceIndex, FramePoints, FrameData);
    KORVO_GUARD_END
}

uint32_t DACOutputFrame(uint32_t DeviceIndex, uint32_t FramePoints, const uint16_t *FrameData) {
    KORVO_GUARD_BEGIN
    const uint32_t result = PrepareDevice(DeviceIndex);
    if (result != KORVO_SUCCESS) return result;
    const TDeviceData &d = DeviceTable[DeviceIndex];
    if (d.bDACDIOStream || d.bDACSlowWaveStream) return DACOutputFrameRaw(DeviceIndex, FramePoints, FrameData);
    if (!d.bDACStream) return KORVO_ERROR_FEATURE_MISSING;
    if (!d.bDACOpen) return KORVO_ERROR_NO_BOARD;
    if (FramePoints == 0) return KORVO_ERROR_INVALID_PARAMETER;
    return QueueFrame(DeviceIndex, FramePoints, FrameData, true);
    KORVO_GUARD_END
}

uint32_t DACOutputStart(uint32_t DeviceIndex) {
    KORVO_GUARD_BEGIN
    const uint32_t result = PrepareCapability(DeviceIndex, &TDeviceData::bDACStream);
    if (result != KORVO_SUCCESS) return result;
    const TDeviceData &d = DeviceTable[DeviceIndex];
    if (!d.bDACOpen) return KORVO_ERROR_NO_BOARD;
    const uint32_t failure = WorkerFailure(d);
    if (failure != KORVO_SUCCESS) return failure;
    return StartQueued(DeviceIndex);
    KORVO_GUARD_END
}

uint32_t DACOutputSetInterlock(uint32_t DeviceIndex, uint32_t bInterlock) {
    KORVO_GUARD_BEGIN
    const uint32_t result = PrepareCapability(DeviceIndex, &TDeviceData::bDACStream);
    if (result != KORVO_SUCCESS) return result;
    if (!DeviceTable[DeviceIndex].bDACOpen) return KORVO_ERROR_NO_BOARD;
    return RawVendorWrite(DeviceIndex, kOutputControl, bInterlock != 0 ? kControlInterlock : 0, 0, 0, nullptr);
    KORVO_GUARD_END
}

uint32_t DACOutputClose(uint32_t DeviceIndex) {
    KORVO_GUARD_BEGIN
    return CloseExport(DeviceIndex, true);
    KORVO_GUARD_END
}

uint32_t DACOutputCloseNoEnd(uint32_t DeviceIndex) {
    KORVO_GUARD_BEGIN
    return CloseExport(DeviceIndex, false);
    KORVO_GUARD_END
}

uint32_t DACOutputProcess(uint32_t DeviceIndex, double *ClockHz, uint32_t NumSamples, const uint16_t *pSampleData) {
    KORVO_GUARD_BEGIN
    const uint32_t result = PrepareWaveform(DeviceIndex);
    if (result != KORVO_SUCCESS) return result;
    const TDeviceData &d = DeviceTable[DeviceIndex];
    if (d.bDACOpen || d.bDACClosing) return KORVO_ERROR_BUSY;
    if (ClockHz == nullptr) return KORVO_ERROR_INVALID_PARAMETER;
    return ProcessOutput(DeviceIndex, *ClockHz, NumSamples, pSampleData);
    KORVO_GUARD_END
}

// The boards have no way to abort an output or report its state beyond what the stream status
// request tells (KORVO_GetStreamStatus).
uint32_t DACOutputAbort(uint32_t) { return KORVO_ERROR_NOT_SUPPORTED; }
uint32_t DACOutputStatus(uint32_t) { return KORVO_ERROR_NOT_SUPPORTED; }
