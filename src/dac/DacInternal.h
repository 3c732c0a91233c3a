// What the analog-output operations share: the board's DAC requests, the choice between the three
// ways a board takes waveforms, the busy test of the direct writes, and the internal forms of the
// waveform operations that the direct writes and the one-shot output reuse.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/Core.h"
#include "core/FamilyState.h"
#include "core/Sync.h"
#include "dio/DioInternal.h"
#include "protocol/Dac.h"

namespace korvo {
class TDACWorker;  // the family's worker thread (its own file)
}  // namespace korvo

namespace korvo::dac {

using namespace protocol::dac;

// The queued way's blocks, its limits and its sample marks.
inline constexpr uint32_t kBlockBytes = 8192;
inline constexpr size_t kMaxQueuedBlocks = 32;
inline constexpr uint32_t kMaxFramePoints = 6400;
inline constexpr uint8_t kEndOfOutputHighByte = kEndOfOutput >> 8;  // bit 15 of a sample, in its high byte
// The worker starts the board itself once this many bytes have gone out.
inline constexpr int64_t kStartThreshold = 163840;

// The queued way's block queue, shared by the output's state and its worker: the blocks, their
// semaphore and the worker's flags. The worker holds it, so nothing it uses can go under it.
struct DacQueue {
    std::atomic<bool> Closing{false};  // the worker is writing out the last blocks
    std::atomic<bool> Started{false};  // the start request went out
    std::mutex DataMutex;              // guards Data
    std::vector<std::string> Data;     // the blocks queued for the worker, in order

    TSemaphore Blocks{0, UINT32_MAX};  // one count per block queued, and the close's wake-up
};

// The analog outputs' state of one opening of a slot: the waveform output's flags, the queued
// way's tail, queue and worker. A board that takes the slot starts with no output open. The
// worker is owned here and bound to the opening; the state ends it (and waits for it) before it
// goes.
struct DacState final : FamilyState {
    std::atomic<bool> Open{false};  // an output is open
    uint16_t Divisor = 0;           // the queued way's last output-clock divisor
    std::string Pending;            // the tail that fills no block yet; the application's thread only
    const std::shared_ptr<DacQueue> Queue = std::make_shared<DacQueue>();
    std::unique_ptr<TDACWorker> Worker;  // the queued way's; the application's thread only

    DacState();
    // A close or loss: the output is open no longer, as the board went. What runs of it is ended
    // by the caller's close, which the slot still answers after a loss, or when the state goes.
    void Released() override;
    ~DacState() override;
};
std::shared_ptr<DacState> DacStateOf(uint32_t slot);

// The three ways a board takes waveforms, tested in this order.
enum class Way { None, DigitalStream, DirectBulk, Queued };
inline Way WayOf(const TDeviceData &d) {
    if (d.bDACDIOStream) return Way::DigitalStream;
    if (d.bDACSlowWaveStream) return Way::DirectBulk;
    if (d.bDACStream) return Way::Queued;
    return Way::None;
}

// A waveform output is open or still closing on a board that has waveform output at all.
inline bool OutputBusy(BoardRef board) {
    if (WayOf(board.Record()) == Way::None) return false;
    const std::shared_ptr<DacState> s = DacStateOf(board.Slot);
    return s->Open || s->Queue->Closing;
}

// The waveform operations without their export frame, on a board through the prologue.
uint32_t OpenOutput(BoardRef board, double &clockHz);
uint32_t SendFramesRaw(BoardRef board, uint32_t samples, const uint16_t *data);
uint32_t CloseOutput(BoardRef board, bool endMark);
uint32_t ProcessOutput(BoardRef board, double &clockHz, uint32_t samples, const uint16_t *data);
// What DACDirect does after its prologue.
uint32_t Direct(BoardRef board, uint16_t channel, uint16_t counts);

// The queued way (DacQueue.cpp).
uint32_t OpenQueued(BoardRef board, double &clockHz);
uint32_t QueueFrame(BoardRef board, uint32_t points, const uint16_t *data, bool mark);
uint32_t CloseQueued(BoardRef board, bool endMark);
// The one-shot queued output: the whole waveform straight to the pipe, then the start request.
uint32_t ProcessQueued(BoardRef board, double &clockHz, uint32_t samples, const uint16_t *data);
// Sends the start request unless the board was started; KORVO_ERROR_ALREADY_EXISTS when it was.
uint32_t StartQueued(uint32_t slot, DacQueue &queue);
// The first bulk write failure of the running worker, 0 when none (or no worker).
uint32_t WorkerFailure(const DacState &state);
// The divisor of `baseHz` nearest to the rate asked for (halves to even), 1 to 65535; the rate
// it gives comes back in clockHz.
uint16_t OutputDivisor(double baseHz, double &clockHz);

// Parses a calibration text into the 65536 entries of a channel table. 0, KORVO_ERROR_SHORT when
// the text has fewer than 65536 non-empty lines, KORVO_ERROR_INVALID_DATA for a line that is not an
// integer.
uint32_t ParseCalibrationText(std::string_view text, std::vector<uint16_t> &table);

}  // namespace korvo::dac
