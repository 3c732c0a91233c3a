// What the analog-input operations share: the layout of the converter's configuration block, the
// requests that drive the converter, and the one conversion from counts to volts.
#pragma once

#include <cmath>
#include <cstdint>

namespace korvo::adc {

// The configuration block the board keeps (20 bytes on the 16-channel boards, 21 on the others).
inline constexpr uint32_t kRangeCodeBytes = 16;     // bytes 0-15: one range code per channel group
inline constexpr uint32_t kCalModeByte = 16;        // internal-reference selection
inline constexpr uint32_t kTriggerModeByte = 17;    // start and clock selection
inline constexpr uint32_t kScanChannelsByte = 18;   // start (low nibble) and end (high nibble), bits 0-3
inline constexpr uint32_t kOversampleByte = 19;     // extra conversions per channel
inline constexpr uint32_t kScanChannelsHighByte = 20;  // bits 4-7 of both, 21-byte blocks only
inline constexpr uint32_t kLongBlock = 21;          // blocks this long carry byte 20

// The scans read the block into a buffer of this size.
inline constexpr uint32_t kScanConfigSize = 22;
// One scan moves at most this many samples.
inline constexpr uint32_t kMaxScanSamples = 1024;

// Converter requests.
inline constexpr uint8_t kReadConfigRequest = 210;
inline constexpr uint8_t kWriteConfigRequest = 190;
inline constexpr uint8_t kStartRequest = 191;        // host to device: software start; device to host: immediate inputs
inline constexpr uint8_t kAcquireRequest = 188;      // sample count in wValue:wIndex, a 4-byte command
inline constexpr uint8_t kCalQueryRequest = 186;     // one byte, 0xBB on boards with calibration tables
inline constexpr uint8_t kCalBlockRequest = 187;     // where the table block just sent belongs

// The pipe the converter's samples arrive on, and the one calibration tables go out on.
inline constexpr uint32_t kSamplePipe = 0x86;
inline constexpr uint32_t kTablePipe = 0x02;

// A transfer that succeeds without moving anything makes no progress; this many in a row end the
// loop that made them with a transfer error, so no call can spin on a board that sends nothing.
inline constexpr uint32_t kMaxEmptyTransfers = 8;

// Range-code bits.
inline constexpr uint8_t kBipolarBit = 1;     // -x to +x instead of 0 to x
inline constexpr uint8_t kHalfSpanBit = 2;    // 5 V instead of 10 V
inline constexpr uint8_t kFifthSpanBit = 4;   // a fifth of the span

// Volts of an average count in the range that `rangeCode` names (bits 0-2; the rest ignored).
// Counts run over 65536 steps, so the top count is one step below the top of the span.
inline double CountsToVolts(double average, uint8_t rangeCode) {
    double x = average / 65536.0;
    if (rangeCode & kBipolarBit) x = 2.0 * x - 1.0;
    if (!(rangeCode & kHalfSpanBit)) x = 2.0 * x;
    if (!(rangeCode & kFifthSpanBit)) x = 5.0 * x;
    return x;
}

// The nearest integer, halves to the even neighbour (the rounding of every count the library
// computes). std::nearbyint rounds so in the default floating-point environment.
inline double RoundHalfEven(double value) { return std::nearbyint(value); }

}  // namespace korvo::adc
