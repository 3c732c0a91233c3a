// The analog outputs' requests on the wire, shared by the library's analog-output operations and
// the simulated boards' DACs.
#pragma once

#include <cstdint>

namespace korvo::protocol::dac {

// --- Direct writes -----------------------------------------------------------------------------
// One channel (wValue the counts, wIndex the channel), or with data the group packet: a group of
// kGroupBytes per kGroupChannels channels, a presence mask then eight little-endian counts.
inline constexpr uint8_t kDirectWrite = 179;
inline constexpr uint32_t kGroupChannels = 8;
inline constexpr uint32_t kGroupBytes = 1 + 2 * kGroupChannels;
// DAC words and digital bytes in one packet: the digital byte count, the digital bytes, the DAC
// byte count, the DAC words.
inline constexpr uint8_t kCombinedWrite = 140;
// The board's output range in wValue; on the digital-stream board a read of two bytes (park
// first when byte 0 >= kParkBeforeRangeChange; byte 1: in the bipolar range) and a write of none.
inline constexpr uint8_t kBoardRange = 183;
inline constexpr uint8_t kParkBeforeRangeChange = 2;
inline constexpr uint16_t kBipolarZero = 0x8000;  // the 0 V code of the bipolar range
// Resets a channel's calibration (wIndex the channel).
inline constexpr uint8_t kCalibrationReset = 240;
// The range-limit block in EEPROM: a flag byte, then 32 bytes of the caller's.
inline constexpr uint16_t kRangeLimitAddress = 0x1D00;
inline constexpr uint32_t kRangeLimitBytes = 32;

// --- The waveform engine ---------------------------------------------------------------------
inline constexpr uint8_t kOutputControl = 176;  // wValue one of the three below
inline constexpr uint16_t kControlReset = 0x80;
inline constexpr uint16_t kControlStart = 1;
inline constexpr uint16_t kControlInterlock = 0x20;
inline constexpr uint8_t kOutputArm = 177;
inline constexpr uint8_t kOutputDivisor = 178;  // wIndex: the divisor of the output clock

// Waveform pipes: the direct-bulk way writes to endpoint 6, the queued way (and the digital
// stream) to endpoint 2.
inline constexpr uint8_t kDirectBulkPipe = 0x06;
inline constexpr uint8_t kQueuedPipe = 0x02;

// The queued way's samples: bits 0-11 the counts, bit 13 ends a point, bit 14 a frame, bit 15 the
// output.
inline constexpr uint16_t kValueBits = 0x0FFF;
inline constexpr uint16_t kEndOfPoint = 0x2000;
inline constexpr uint16_t kEndOfFrame = 0x4000;
inline constexpr uint16_t kEndOfOutput = 0x8000;
// The queued way's output clock is a divisor of this clock; the one-shot output's of the tick.
inline constexpr double kQueuedClockHz = 4000000.0;
inline constexpr double kOneShotClockHz = 12000000.0;

}  // namespace korvo::protocol::dac
