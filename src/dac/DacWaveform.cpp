// Waveform output: samples handed to the board, which plays them out at a clock the host sets.
// A board takes them one of three ways (WayOf): through its digital stream, whose write
// oscillator is the output clock; straight to bulk pipe 0x06, paced by the global tick; or
// marked and cut into blocks that a worker thread queues to pipe 0x02 (DacQueue.cpp), paced by a
// divisor of 4 MHz. Every operation picks the way afresh from the capability record.
#include <algorithm>
#include <cmath>

#include "core/Guard.h"
#include "dac/DacInternal.h"
#include "transport/BoardTransfers.h"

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
    const uint8_t packet[dio::kClockPacketSize] = {0, static_cast<uint8_t>(word), static_cast<uint8_t>(word >> 8), 0,
                                                   0};
    return RawVendorWrite(slot, dio::kStreamClocks, 0, 0, sizeof packet, packet);
}

// Ends the digital stream the output opened. A stream whose board has gone is forgotten all the
// same (the loss is the result).
uint32_t CloseStream(BoardRef board) {
    const uint32_t gone = StillThere(board);
    if (gone == KORVO_ERROR_DEVICE_REMOVED) dio::ForgetStream(board.Slot);
    if (gone != KORVO_SUCCESS) return gone;
    return dio::StreamClose(board);
}

// Moves `samples` samples with `move`, which reports the bytes it moved, until all are out. A
// move that succeeds without moving a whole sample would repeat for ever: it ends the loop with
// KORVO_ERROR_SHORT.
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

uint32_t StreamFrames(BoardRef board, uint32_t samples, const uint16_t *data) {
    return MoveAll(samples, data, [board](uint32_t n, const uint16_t *at, uint32_t &bytes) {
        bytes = 0;
        // A second look at the slot before each piece, as a frame call of the caller's makes.
        if (const uint32_t gone = StillThere(board); gone != KORVO_SUCCESS) return gone;
        // The stream only reads the frame in the write direction.
        return dio::StreamFrame(board, n, const_cast<uint16_t *>(at), &bytes);
    });
}

uint32_t BulkFrames(uint32_t slot, uint32_t samples, const uint16_t *data) {
    return MoveAll(samples, data, [slot](uint32_t n, const uint16_t *at, uint32_t &bytes) {
        return RawBulkOut(slot, kDirectBulkPipe, at, 2 * n, &bytes);
    });
}

// Opens the digital stream in the write direction for the output; KORVO_ERROR_BUSY when it is open
// already.
uint32_t OpenStream(BoardRef board) {
    if (dio::StreamIsOpen(board.Slot)) return KORVO_ERROR_BUSY;
    if (const uint32_t gone = StillThere(board); gone != KORVO_SUCCESS) return gone;
    return dio::StreamOpen(board, false);
}

// Plays a whole waveform through the digital stream, which is opened and closed around it.
uint32_t ProcessViaStream(BoardRef board, double &clockHz, uint32_t samples, const uint16_t *data) {
    uint32_t result = OpenStream(board);
    if (result != KORVO_SUCCESS) return result;
    result = SendStreamClock(board.Slot, clockHz);
    if (result == KORVO_SUCCESS) result = StreamFrames(board, samples, data);
    if (result != KORVO_SUCCESS) {
        (void)CloseStream(board);
        return result;
    }
    return CloseStream(board);
}

// Closes the output of a slot. A queued output's worker is ended even when its board has gone
// (the prologue then refuses the slot), so that no thread is left behind; its code is returned.
uint32_t CloseExport(uint32_t DeviceIndex, bool endMark) {
    uint32_t result = CheckDeviceIndex(DeviceIndex);
    if (result != KORVO_SUCCESS) return result;
    if (DacStateOf(DeviceIndex)->Worker != nullptr) {
        // The worker's failure first; the slot is looked at once the worker has ended, when no
        // write of its can be changing the slot's state any more.
        const uint32_t closed = CloseQueued(BoardRef{DeviceIndex}, endMark);
        return closed != KORVO_SUCCESS ? closed : StillThere(BoardRef{DeviceIndex});
    }
    // The rest of the prologue, without a second pass of the index check.
    result = FillDeviceCapabilities(DeviceIndex);
    if (result != KORVO_SUCCESS) return result;
    if (WayOf(DeviceTable[DeviceIndex]) == Way::None) return KORVO_ERROR_FEATURE_MISSING;
    if (!DacStateOf(DeviceIndex)->Open) return KORVO_ERROR_NO_BOARD;
    return CloseOutput(BoardRef{DeviceIndex}, endMark);
}

// DACOutputFrameRaw after its prologue.
uint32_t FrameRaw(BoardRef board, uint32_t points, const uint16_t *data) {
    if (!DacStateOf(board.Slot)->Open) return KORVO_ERROR_NO_BOARD;
    return SendFramesRaw(board, points, data);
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

uint32_t OpenOutput(BoardRef board, double &clockHz) {
    const uint32_t slot = board.Slot;
    uint32_t result;
    switch (WayOf(board.Record())) {
        case Way::DigitalStream:
            result = OpenStream(board);
            if (result != KORVO_SUCCESS) return result;
            result = SendStreamClock(slot, clockHz);
            if (result != KORVO_SUCCESS) {
                (void)CloseStream(board);
                return result;
            }
            break;
        case Way::DirectBulk:
            result = WriteClockDivisor(slot, clockHz);
            if (result != KORVO_SUCCESS) return result;
            break;
        case Way::Queued:
            return OpenQueued(board, clockHz);
        case Way::None:
            return KORVO_ERROR_FEATURE_MISSING;
    }
    DacStateOf(slot)->Open = true;
    return KORVO_SUCCESS;
}

uint32_t SendFramesRaw(BoardRef board, uint32_t samples, const uint16_t *data) {
    if (samples == 0) return KORVO_ERROR_INVALID_PARAMETER;
    switch (WayOf(board.Record())) {
        case Way::DigitalStream: {
            if (data == nullptr) return KORVO_ERROR_BAD_BUFFER;
            const uint32_t result = StreamFrames(board, samples, data);
            // The board went away with the output (which the loss closed): so does its stream.
            if (result == KORVO_ERROR_DEVICE_REMOVED) dio::ForgetStream(board.Slot);
            return result;
        }
        case Way::DirectBulk:
            if (data == nullptr) return KORVO_ERROR_BAD_BUFFER;
            return BulkFrames(board.Slot, samples, data);
        case Way::Queued:
            return QueueFrame(board, samples, data, false);
        case Way::None:
            break;
    }
    return KORVO_ERROR_FEATURE_MISSING;
}

uint32_t CloseOutput(BoardRef board, bool endMark) {
    switch (WayOf(board.Record())) {
        case Way::DigitalStream: {
            const uint32_t result = CloseStream(board);
            if (result == KORVO_SUCCESS) DacStateOf(board.Slot)->Open = false;
            return result;
        }
        case Way::DirectBulk:
            DacStateOf(board.Slot)->Open = false;
            return KORVO_SUCCESS;
        case Way::Queued:
            return CloseQueued(board, endMark);
        case Way::None:
            break;
    }
    return KORVO_ERROR_FEATURE_MISSING;
}

uint32_t ProcessOutput(BoardRef board, double &clockHz, uint32_t samples, const uint16_t *data) {
    switch (WayOf(board.Record())) {
        case Way::DigitalStream:
            if (samples != 0 && data == nullptr) return KORVO_ERROR_BAD_BUFFER;
            return ProcessViaStream(board, clockHz, samples, data);
        case Way::DirectBulk: {
            uint32_t result = OpenOutput(board, clockHz);
            if (result != KORVO_SUCCESS) return result;
            result = SendFramesRaw(board, samples, data);
            const uint32_t closed = CloseOutput(board, true);
            return result != KORVO_SUCCESS ? result : closed;
        }
        case Way::Queued:
            return ProcessQueued(board, clockHz, samples, data);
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
    const std::shared_ptr<DacState> s = DacStateOf(DeviceIndex);
    // A worker still there belongs to an output whose board went away: it must be closed first.
    if (s->Open || s->Queue->Closing || s->Worker != nullptr) return KORVO_ERROR_BUSY;
    if (ClockHz == nullptr) return KORVO_ERROR_INVALID_PARAMETER;
    return OpenOutput(BoardRef{DeviceIndex}, *ClockHz);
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
        {
            const std::shared_ptr<DacState> s = DacStateOf(DeviceIndex);
            s->Divisor = OutputDivisor(kQueuedClockHz, *ClockHz);
            return RawVendorWrite(DeviceIndex, kOutputDivisor, 0, s->Divisor, 0, nullptr);
        }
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
    if (!DacStateOf(DeviceIndex)->Open) return KORVO_ERROR_NO_BOARD;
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
    return FrameRaw(BoardRef{DeviceIndex}, FramePoints, FrameData);
    KORVO_GUARD_END
}

uint32_t DACOutputFrame(uint32_t DeviceIndex, uint32_t FramePoints, const uint16_t *FrameData) {
    KORVO_GUARD_BEGIN
    const uint32_t result = PrepareDevice(DeviceIndex);
    if (result != KORVO_SUCCESS) return result;
    const TDeviceData &d = DeviceTable[DeviceIndex];
    // The ways without marks take the frame as it is (their capability holds: WayOf is not None).
    if (d.bDACDIOStream || d.bDACSlowWaveStream) return FrameRaw(BoardRef{DeviceIndex}, FramePoints, FrameData);
    if (!d.bDACStream) return KORVO_ERROR_FEATURE_MISSING;
    if (!DacStateOf(DeviceIndex)->Open) return KORVO_ERROR_NO_BOARD;
    if (FramePoints == 0) return KORVO_ERROR_INVALID_PARAMETER;
    return QueueFrame(BoardRef{DeviceIndex}, FramePoints, FrameData, true);
    KORVO_GUARD_END
}

uint32_t DACOutputStart(uint32_t DeviceIndex) {
    KORVO_GUARD_BEGIN
    const uint32_t result = PrepareCapability(DeviceIndex, &TDeviceData::bDACStream);
    if (result != KORVO_SUCCESS) return result;
    const std::shared_ptr<DacState> s = DacStateOf(DeviceIndex);
    if (!s->Open) return KORVO_ERROR_NO_BOARD;
    const uint32_t failure = WorkerFailure(*s);
    if (failure != KORVO_SUCCESS) return failure;
    return StartQueued(DeviceIndex, *s->Queue);
    KORVO_GUARD_END
}

uint32_t DACOutputSetInterlock(uint32_t DeviceIndex, uint32_t bInterlock) {
    KORVO_GUARD_BEGIN
    const uint32_t result = PrepareCapability(DeviceIndex, &TDeviceData::bDACStream);
    if (result != KORVO_SUCCESS) return result;
    if (!DacStateOf(DeviceIndex)->Open) return KORVO_ERROR_NO_BOARD;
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
    const std::shared_ptr<DacState> s = DacStateOf(DeviceIndex);
    if (s->Open || s->Queue->Closing) return KORVO_ERROR_BUSY;
    if (ClockHz == nullptr) return KORVO_ERROR_INVALID_PARAMETER;
    return ProcessOutput(BoardRef{DeviceIndex}, *ClockHz, NumSamples, pSampleData);
    KORVO_GUARD_END
}

// The boards have no way to abort an output or report its state beyond what the stream status
// request tells (KORVO_GetStreamStatus).
uint32_t DACOutputAbort(uint32_t) { return KORVO_ERROR_NOT_SUPPORTED; }
uint32_t DACOutputStatus(uint32_t) { return KORVO_ERROR_NOT_SUPPORTED; }
