// What the analog-output operations share: the board's DAC requests, the choice between the three
// ways a board takes waveforms, the busy test of the direct writes, and the internal forms of the
// waveform operations that the direct writes and the one-shot output reuse.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/CoreExports.h"
#include "dio/DioInternal.h"

namespace korvo::dac {

// Vendor requests of the analog outputs.
inline constexpr uint8_t kCombinedWrite = 140;   // DAC words and digital bytes in one packet
inline constexpr uint8_t kOutputControl = 176;   // waveform engine: reset, start, interlock
inline constexpr uint8_t kOutputArm = 177;
inline constexpr uint8_t kOutputDivisor = 178;   // wIndex: the divisor of the output clock
inline constexpr uint8_t kDirectWrite = 179;     // one channel (wValue counts, wIndex channel) or the group packet
inline constexpr uint8_t kBoardRange = 183;
inline constexpr uint8_t kCalibrationReset = 240;

// wValue of request 176.
inline constexpr uint16_t kControlReset = 0x80;
inline constexpr uint16_t kControlStart = 1;
inline constexpr uint16_t kControlInterlock = 0x20;

// Waveform pipes: the direct-bulk way writes to endpoint 6, the queued way to endpoint 2.
inline constexpr uint32_t kDirectBulkPipe = KORVO_PIPE_OUT_6;
inline constexpr uint32_t kQueuedPipe = KORVO_PIPE_OUT_2;

// The queued way's blocks, its limits and its sample marks.
inline constexpr uint32_t kBlockBytes = 8192;
inline constexpr size_t kMaxQueuedBlocks = 32;
inline constexpr uint32_t kMaxFramePoints = 6400;
inline constexpr uint16_t kValueBits = 0x0FFF;
inline constexpr uint16_t kEndOfPoint = 0x2000;
inline constexpr uint16_t kEndOfFrame = 0x4000;
inline constexpr uint8_t kEndOfOutputHighByte = 0x80;  // bit 15 of a sample, in its high byte
// The queued way's output clock is a divisor of this clock.
inline constexpr double kQueuedClockHz = 4000000.0;
// The worker starts the board itself once this many bytes have gone out.
inline constexpr int64_t kStartThreshold = 163840;

// The three ways a board takes waveforms, tested in this order.
enum class Way { None, DigitalStream, DirectBulk, Queued };
inline Way WayOf(const TDeviceData &d) {
    if (d.bDACDIOStream) return Way::DigitalStream;
    if (d.bDACSlowWaveStream) return Way::DirectBulk;
    if (d.bDACStream) return Way::Queued;
    return Way::None;
}

// A waveform output is open or still closing on a board that has waveform output at all.
inline bool OutputBusy(const TDeviceData &d) {
    return WayOf(d) != Way::None && (d.bDACOpen || d.bDACClosing);
}

// The waveform operations without their export frame; `slot` has been through the prologue.
uint32_t OpenOutput(uint32_t slot, double &clockHz);
uint32_t SendFramesRaw(uint32_t slot, uint32_t samples, const uint16_t *data);
uint32_t CloseOutput(uint32_t slot, bool endMark);
uint32_t ProcessOutput(uint32_t slot, double &clockHz, uint32_t samples, const uint16_t *data);

// The queued way (DacQueue.cpp).
uint32_t OpenQueued(uint32_t slot, double &clockHz);
uint32_t QueueFrame(uint32_t slot, uint32_t points, const uint16_t *data, bool mark);
uint32_t CloseQueued(uint32_t slot, bool endMark);
// The one-shot queued output: the whole waveform straight to the pipe, then the start request.
uint32_t ProcessQueued(uint32_t slot, double &clockHz, uint32_t samples, const uint16_t *data);
// Sends the start request unless the board was started; 183 when it was.
uint32_t StartQueued(uint32_t slot);
// The first bulk write failure of the running worker, 0 when none (or no worker).
uint32_t WorkerFailure(const TDeviceData &d);
// The divisor of `baseHz` nearest to the rate asked for (halves to even), 1 to 65535; the rate
// it gives comes back in clockHz.
uint16_t OutputDivisor(double baseHz, double &clockHz);

// Parses a calibration text into the 65536 entries of a channel table. 0, 38 when the text has
// fewer than 65536 non-empty lines, 13 for a line that is not an integer.
uint32_t ParseCalibrationText(std::string_view text, std::vector<uint16_t> &table);

}  // namespace korvo::dac
