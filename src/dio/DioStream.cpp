// Clocked digital streaming: frames of 16-bit samples between host memory and the digital port,
// one direction at a time, paced by the board's programmable oscillators.
//
// Opening tells the board the direction (boards whose stream also feeds the analog outputs take
// no request and stream out only: a read stream is refused there). The clock packet carries both oscillators' control words. Frames go over bulk pipe
// 0x02 (out) or 0x86 (in) straight from or into the caller's memory, in blocks of at most
// StreamingBlockSize samples, so a frame is never copied and the block size bounds every bulk
// request.
//
// The stream's flags are the slot's (DioStreamState).

#include "core/Guard.h"
#include "core/ProductTable.h"
#include "dio/DioInternal.h"
#include "transport/BoardTransfers.h"

namespace korvo::dio {
namespace {

uint32_t PrepareStream(uint32_t &DeviceIndex) { return PrepareCapability(DeviceIndex, &TDeviceData::bDIOStream); }

// One bulk transfer of a frame piece in the stream's direction, straight at the caller's bytes.
uint32_t MovePiece(uint32_t slot, bool read, uint8_t *at, uint32_t bytes, uint32_t &moved) {
    moved = 0;
    return read ? RawBulkIn(slot, kStreamPipeIn, at, bytes, &moved)
                : RawBulkOut(slot, kStreamPipeOut, at, bytes, &moved);
}

// Full blocks must move whole: a short one ends the frame with KORVO_ERROR_SHORT whatever the transfer said,
// and its bytes still count. The last piece (at most one block) may come short; its bytes count
// only when it succeeds.
uint32_t MoveFrame(uint32_t slot, bool read, uint32_t samples, uint8_t *frame, uint32_t &count) {
    const TDeviceData &d = DeviceTable[slot];
    // The capability fill sets the block size and the block-size setting keeps it at 256 or
    // more; 0 would never finish a frame.
    const uint32_t block = d.StreamingBlockSize != 0 ? d.StreamingBlockSize : kDefaultStreamingBlockSize;
    uint32_t remaining = samples;
    uint32_t moved = 0;
    while (remaining > block) {
        const uint32_t bytes = 2 * block;
        uint32_t result = MovePiece(slot, read, frame, bytes, moved);
        if (moved < bytes) result = KORVO_ERROR_SHORT;
        count += moved;
        if (result != KORVO_SUCCESS) return result;
        frame += bytes;
        remaining -= block;
    }
    const uint32_t result = MovePiece(slot, read, frame, 2 * remaining, moved);
    if (result == KORVO_SUCCESS) count += moved;
    return result;
}

}  // namespace

// Kept across the slot's openings and never dropped: the pointer stays valid.
DioStreamState *StreamStateOf(uint32_t slot) { return FamilyStateOf<DioStreamState>(slot).get(); }

uint32_t StreamOpen(BoardRef board, bool read) {
    DioStreamState *const state = StreamStateOf(board.Slot);
    std::lock_guard<std::mutex> lock(state->Lock);
    if (state->Open) return KORVO_ERROR_BUSY;
    // A board whose stream feeds its analog outputs is told no direction: its engine only takes
    // samples, and a read frame there would wait for samples that never come. Refused before the
    // direction changes, as a board without the engine is.
    if (read && board.Record().bDACDIOStream) return KORVO_ERROR_FEATURE_MISSING;
    // The direction is taken even when the board refuses the stream.
    state->Read = read;
    uint32_t opened = KORVO_SUCCESS;
    if (!board.Record().bDACDIOStream)
        opened = VendorWrite(board, read ? kStreamOpenRead : kStreamOpenWrite, 0, 0, 0, nullptr);
    if (opened == KORVO_SUCCESS) state->Open = true;
    return opened;
}

uint32_t StreamFrame(BoardRef board, uint32_t points, uint16_t *frame, uint32_t *bytesTransferred) {
    bool read;
    {
        DioStreamState *const state = StreamStateOf(board.Slot);
        std::lock_guard<std::mutex> lock(state->Lock);
        if (!state->Open) return KORVO_ERROR_NO_BOARD;
        read = state->Read;
    }
    if (points == 0) return KORVO_ERROR_INVALID_PARAMETER;
    if (frame == nullptr) return KORVO_ERROR_INTERNAL;
    return MoveFrame(board.Slot, read, points, reinterpret_cast<uint8_t *>(frame), *bytesTransferred);
}

uint32_t StreamClose(BoardRef board) {
    DioStreamState *const state = StreamStateOf(board.Slot);
    std::lock_guard<std::mutex> lock(state->Lock);
    if (!state->Open) return KORVO_ERROR_NO_BOARD;
    state->Open = false;
    return KORVO_SUCCESS;
}

void ForgetStream(uint32_t slot) {
    DioStreamState *const state = StreamStateOf(slot);
    std::lock_guard<std::mutex> lock(state->Lock);
    state->Open = false;
}

}  // namespace korvo::dio


using namespace korvo;
using namespace korvo::dio;

uint32_t DIO_StreamOpen(uint32_t DeviceIndex, uint32_t bIsRead) {
    KORVO_GUARD_BEGIN
    const uint32_t result = PrepareStream(DeviceIndex);
    if (result != KORVO_SUCCESS) return result;
    return StreamOpen(BoardRef{DeviceIndex}, bIsRead != 0);
    KORVO_GUARD_END
}

// A clock of exactly 0 Hz stops its oscillator: its flag is set, its word is 0 and the caller's
// value stays 0. Negative, infinite and NaN rates have no oscillator setting and are refused
// before anything is sent or written back.
uint32_t DIO_StreamSetClocks(uint32_t DeviceIndex, double *pReadClockHz, double *pWriteClockHz) {
    KORVO_GUARD_BEGIN
    const uint32_t result = PrepareStream(DeviceIndex);
    if (result != KORVO_SUCCESS) return result;
    if (pReadClockHz == nullptr || pWriteClockHz == nullptr) return KORVO_ERROR_INVALID_PARAMETER;
    if (!UsableRate(*pReadClockHz) || !UsableRate(*pWriteClockHz)) return KORVO_ERROR_INVALID_PARAMETER;
    uint8_t packet[kClockPacketSize] = {};
    if (*pWriteClockHz == 0.0) packet[0] |= kWriteClockStopped;
    if (*pReadClockHz == 0.0) packet[0] |= kReadClockStopped;
    // The control words are in the board's byte order already (the oscillator's most significant
    // byte first in memory); they go into the packet as they lie.
    const uint16_t writeWord = OscillatorControlWord(*pWriteClockHz);
    const uint16_t readWord = OscillatorControlWord(*pReadClockHz);
    packet[1] = static_cast<uint8_t>(writeWord);
    packet[2] = static_cast<uint8_t>(writeWord >> 8);
    packet[3] = static_cast<uint8_t>(readWord);
    packet[4] = static_cast<uint8_t>(readWord >> 8);
    return VendorWrite(BoardRef{DeviceIndex}, kStreamClocks, 0, 0, sizeof packet, packet);
    KORVO_GUARD_END
}

// The count is the bytes that reached their destination: after a failure, those of the full
// blocks before it. A missing count or frame is a fault inside the operation
// (KORVO_ERROR_INTERNAL).
uint32_t DIO_StreamFrame(uint32_t DeviceIndex, uint32_t FramePoints, uint16_t *pFrameData,
                         uint32_t *pBytesTransferred) {
    KORVO_GUARD_BEGIN
    if (pBytesTransferred == nullptr) return KORVO_ERROR_INTERNAL;
    *pBytesTransferred = 0;
    const uint32_t result = PrepareStream(DeviceIndex);
    if (result != KORVO_SUCCESS) return result;
    return StreamFrame(BoardRef{DeviceIndex}, FramePoints, pFrameData, pBytesTransferred);
    KORVO_GUARD_END
}

// Closing is the library's own business: the board is not told. A stream whose board went away
// is closed all the same (the loss is the result): the prologue refuses the lost slot, and a
// stream left open would make the next board in the slot answer its open with KORVO_ERROR_BUSY.
uint32_t DIO_StreamClose(uint32_t DeviceIndex) {
    KORVO_GUARD_BEGIN
    const uint32_t result = PrepareStream(DeviceIndex);
    if (result == KORVO_ERROR_DEVICE_REMOVED) ForgetStream(DeviceIndex);
    if (result != KORVO_SUCCESS) return result;
    return StreamClose(BoardRef{DeviceIndex});
    KORVO_GUARD_END
}
