// What the digital I/O operations share: the checks every operation starts with, the clocked
// stream's state, and the stream's internal layer, which the analog outputs' waveform stream of
// the boards whose stream feeds their DACs also drives.
#pragma once

#include <cmath>
#include <cstdint>
#include <mutex>

#include "core/Core.h"
#include "core/FamilyState.h"
#include "protocol/Core.h"
#include "protocol/Dio.h"

namespace korvo::dio {

using namespace protocol::dio;

// Bytes of a mask of `bits` bits.
inline uint32_t MaskBytes(uint32_t bits) { return (bits + 7) / 8; }

// A clock or timing value the board can be given: finite and not negative.
inline bool UsableRate(double value) { return std::isfinite(value) && value >= 0.0; }

// The prologue, then the board's digital port (KORVO_ERROR_FEATURE_MISSING without one). DeviceIndex becomes the slot.
inline uint32_t PrepareDigitalPort(uint32_t &DeviceIndex) {
    return PrepareCapability(DeviceIndex, [](const TDeviceData &d) { return d.DIOBytes != 0; });
}

// The clocked stream of a slot: open or not, and its direction. One thread drives a board's
// stream; the lock makes the open and close of two threads that race each take effect once.
// Unlike the families' per-opening states it belongs to the slot, for the life of the library:
// a stream outlives a close and reopen of its board (only its close, or a close that finds the
// board lost, ends it), which callers rely on.
struct DioStreamState : FamilyState {
    static constexpr bool kKeptAcrossOpenings = true;
    std::mutex Lock;  // guards the two flags
    bool Open = false;
    bool Read = false;  // the direction last asked for, taken even when the board refused the open
};
DioStreamState *StreamStateOf(uint32_t slot);
inline bool StreamIsOpen(uint32_t slot) {
    DioStreamState *const state = StreamStateOf(slot);
    std::lock_guard<std::mutex> lock(state->Lock);
    return state->Open;
}

// What DIO_StreamOpen, DIO_StreamFrame and DIO_StreamClose do after their prologue.
uint32_t StreamOpen(BoardRef board, bool read);
uint32_t StreamFrame(BoardRef board, uint32_t points, uint16_t *frame, uint32_t *bytesTransferred);
uint32_t StreamClose(BoardRef board);
// A stream whose board is gone: closed all the same.
void ForgetStream(uint32_t slot);

}  // namespace korvo::dio
