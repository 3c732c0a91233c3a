// The analog-input converter on the wire, shared by the library's analog operations (src/adc,
// src/acquisition) and the simulated boards' converter (src/sim/Adc*). Only the bulk-converter
// boards speak these requests; the boards with a few immediate inputs answer only kStartRequest
// read.
//
// The configuration block (kShortBlock or kLongBlock bytes). kReadConfigRequest reads it whole,
// kWriteConfigRequest writes it (the bytes sent, at most the block; a shorter write keeps the
// rest):
//   bytes 0-15   one range code per group of 2^RangeShift neighbouring channels (kBipolarBit,
//                kHalfSpanBit, kFifthSpanBit)
//   byte 16      CalMode: the internal references instead of the channel (kMeasureReference,
//                kHighReference) and the calibration table a table block goes to (kBipolarSide)
//   byte 17      TriggerMode: what starts and paces the conversions (kCounterPacedBit,
//                kExternalTriggerBit, kScanBit)
//   byte 18      the start channel (low nibble) and end channel (high nibble), bits 0-3
//   byte 19      Oversample: extra conversions per channel
//   byte 20      bits 4-7 of the start (low nibble) and end channel (high nibble); long blocks only
//
// Acquisitions. kAcquireRequest written carries a kCommandBytes command: kArmCommand arms an
// acquisition of wValue << 16 | wIndex samples (SampleCountValue, SampleCountIndex), which starts
// at once when counter-paced, else at the software start (kStartRequest written, no data) or,
// with kExternalTriggerBit, at an edge of the trigger input. kContinuousCommand starts continuous
// acquisition; kClockedStartRequest (divisors A in wValue and B in wIndex, no data; a divisor of
// 0 counts 65536) starts it at RootClock / (A x B). kStopCommand stops whatever acquisition runs.
// The samples come on kSamplePipe, 16-bit little-endian, in the scan layout of the block: the
// channels from start to end, each Oversample + 1 times in a row, over and over.
//
// The FIFO. The board keeps converted samples in its FIFO (kFifoBytes) until the host reads them
// from kSamplePipe. kAcquireRequest read answers kFifoLevelBytes: the bytes in the FIFO,
// little-endian (the host looks at the low 16 bits). After the stop the FIFO holds what was
// converted and not read; reading it out to empty leaves the converter with nothing for the next
// acquisition's reads.
//
// Calibration. kCalQueryRequest read answers one byte, kCalTablesAnswer on a board with
// calibration tables. A table (kCalEntries little-endian words) goes up in blocks on kTablePipe,
// each followed by kCalBlockRequest with the block's first entry in wValue and its number of
// entries in wIndex; the board stores tables in pages of kCalPageEntries.
//
// Fast-scan mode: kFastScanModeRequest written with wValue kFastScanModeValue and one byte, 1 to
// enter and 0 to leave.
#pragma once

#include <cstdint>

namespace korvo::protocol::adc {

// --- Requests ---------------------------------------------------------------------------------

inline constexpr uint8_t kCalQueryRequest = 186;     // read: one byte
inline constexpr uint8_t kCalBlockRequest = 187;     // write: where the table block just sent belongs
inline constexpr uint8_t kAcquireRequest = 188;      // write: a command; read: the FIFO level
inline constexpr uint8_t kWriteConfigRequest = 190;  // write: the configuration block
inline constexpr uint8_t kStartRequest = 191;        // write: software start; read: immediate inputs
inline constexpr uint8_t kClockedStartRequest = 197; // write: continuous at RootClock / (A x B)
inline constexpr uint8_t kReadConfigRequest = 210;   // read: the configuration block
inline constexpr uint8_t kFastScanModeRequest = 212; // write: one byte, wValue kFastScanModeValue
inline constexpr uint16_t kFastScanModeValue = 30;

// --- The commands of kAcquireRequest ----------------------------------------------------------

inline constexpr uint32_t kCommandBytes = 4;
inline constexpr uint8_t kArmCommand[kCommandBytes] = {0x05, 0x00, 0x00, 0x00};
inline constexpr uint8_t kContinuousCommand[kCommandBytes] = {0x07, 0x00, 0x00, 0x01};
inline constexpr uint8_t kStopCommand[kCommandBytes] = {0x02, 0x00, 0x02, 0x00};

// The sample count of kArmCommand: its high half in wValue, its low half in wIndex.
constexpr uint16_t SampleCountValue(uint32_t samples) { return static_cast<uint16_t>(samples >> 16); }
constexpr uint16_t SampleCountIndex(uint32_t samples) { return static_cast<uint16_t>(samples); }
constexpr uint32_t SampleCount(uint16_t value, uint16_t index) { return static_cast<uint32_t>(value) << 16 | index; }

// A divisor of kClockedStartRequest as the counters load it: 0 counts 65536.
constexpr uint32_t DivisorLoad(uint16_t divisor) { return divisor == 0 ? 65536u : divisor; }

// --- The FIFO and the pipes -------------------------------------------------------------------

inline constexpr uint32_t kFifoBytes = 32768;
inline constexpr uint32_t kFifoLevelBytes = 4;
// The FIFO level of a kAcquireRequest read reply (kFifoLevelBytes bytes): its low 16 bits.
constexpr uint32_t FifoLevelOf(const uint8_t *reply) { return reply[0] | static_cast<uint32_t>(reply[1]) << 8; }

inline constexpr uint32_t kSamplePipe = 0x86;  // the samples, board to host
inline constexpr uint32_t kTablePipe = 0x02;   // calibration table blocks, host to board

// --- The configuration block ------------------------------------------------------------------

inline constexpr uint32_t kRangeCodeBytes = 16;
inline constexpr uint32_t kCalModeByte = 16;
inline constexpr uint32_t kTriggerModeByte = 17;
inline constexpr uint32_t kScanChannelsByte = 18;
inline constexpr uint32_t kOversampleByte = 19;
inline constexpr uint32_t kScanChannelsHighByte = 20;
inline constexpr uint32_t kLongBlock = 21;   // blocks this long carry byte 20
inline constexpr uint32_t kShortBlock = 20;  // the shortest block: every byte above but 20

// Range-code bits.
inline constexpr uint8_t kBipolarBit = 1;    // -x to +x instead of 0 to x
inline constexpr uint8_t kHalfSpanBit = 2;   // 5 V instead of 10 V
inline constexpr uint8_t kFifthSpanBit = 4;  // a fifth of the span
inline constexpr uint8_t kRangeCodeBits = 7;

// CalMode bits.
inline constexpr uint8_t kMeasureReference = 1;  // convert an internal reference, not the channel
inline constexpr uint8_t kHighReference = 2;     // the high reference (else the low one, 0 V)
inline constexpr uint8_t kBipolarSide = 4;       // the bipolar table (table blocks, references)

// TriggerMode bits.
inline constexpr uint8_t kCounterPacedBit = 0x01;     // conversions paced by counter block 0
inline constexpr uint8_t kExternalTriggerBit = 0x02;  // the start waits for the trigger input
inline constexpr uint8_t kScanBit = 0x04;             // set by every scan and reference measurement

// The scan range a block holds: start and end channel, inclusive. The high nibbles (byte 20)
// count only in blocks that have them.
struct ScanRange {
    uint32_t Start, End;
};
constexpr ScanRange DecodeScanRange(const uint8_t *block, uint32_t blockBytes) {
    const uint32_t low = block[kScanChannelsByte];
    ScanRange r{low & 0x0Fu, low >> 4};
    if (blockBytes >= kLongBlock) {
        r.Start |= (block[kScanChannelsHighByte] & 0x0Fu) << 4;
        r.End |= block[kScanChannelsHighByte] & 0xF0u;
    }
    return r;
}
// Bytes 18 and 20 of a block scanning `start` to `end`.
constexpr uint8_t ScanChannelsLow(uint32_t start, uint32_t end) { return static_cast<uint8_t>((start & 0x0F) | end << 4); }
constexpr uint8_t ScanChannelsHigh(uint32_t start, uint32_t end) {
    return static_cast<uint8_t>(start >> 4 | (end & 0xF0));
}

// The range-code byte that governs `channel`: one byte covers 2^rangeShift neighbouring channels.
constexpr uint8_t RangeCodeOf(const uint8_t *block, uint32_t channel, uint8_t rangeShift) {
    return block[channel >> rangeShift];
}

// Volts of an average count in the range that `rangeCode` names (bits 0-2; the rest ignored).
// Counts run over 65536 steps, so the top count is one step below the top of the span.
constexpr double CountsToVolts(double average, uint8_t rangeCode) {
    double x = average / 65536.0;
    if (rangeCode & kBipolarBit) x = 2.0 * x - 1.0;
    if (!(rangeCode & kHalfSpanBit)) x = 2.0 * x;
    if (!(rangeCode & kFifthSpanBit)) x = 5.0 * x;
    return x;
}

// --- Calibration ------------------------------------------------------------------------------

inline constexpr uint8_t kCalTablesAnswer = 0xBB;
inline constexpr uint32_t kCalEntries = 65536;
inline constexpr uint32_t kCalTableBytes = 2 * kCalEntries;
inline constexpr uint32_t kCalPageEntries = 256;

// The EEPROM word (little-endian) that holds H, the ideal 0-10 V count of the board's high
// reference; 0 or kErasedWord there means none is stored, and kNominalReferenceCounts applies.
inline constexpr uint16_t kReferenceAddress = 0x1DF2;
inline constexpr uint16_t kErasedWord = 0xFFFF;
inline constexpr double kNominalReferenceCounts = 65102.80704;

}  // namespace korvo::protocol::adc
