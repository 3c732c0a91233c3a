// What the analog-input operations share: the layout of the converter's configuration block, the
// requests that drive the converter, and the one conversion from counts to volts.
#pragma once

#include <cmath>
#include <cstdint>
#include <functional>

#include "core/CoreExports.h"

namespace korvo::adc {

// The configuration block the board keeps (20 bytes on the 16-channel boards, 21 on the others).
inline constexpr uint32_t kRangeCodeBytes = 16;     // bytes 0-15: one range code per channel group
inline constexpr uint32_t kCalModeByte = 16;        // internal-reference selection
inline constexpr uint32_t kTriggerModeByte = 17;    // start and clock selection
inline constexpr uint32_t kScanChannelsByte = 18;   // start (low nibble) and end (high nibble), bits 0-3
inline constexpr uint32_t kOversampleByte = 19;     // extra conversions per channel
inline constexpr uint32_t kScanChannelsHighByte = 20;  // bits 4-7 of both, 21-byte blocks only
inline constexpr uint32_t kLongBlock = 21;          // blocks this long carry byte 20
inline constexpr uint32_t kShortBlock = 20;         // the shortest block: every byte above but 20

// The scans read the block into a buffer of this size.
inline constexpr uint32_t kScanConfigSize = 22;
// One scan moves at most this many samples.
inline constexpr uint32_t kMaxScanSamples = 1024;

// Converter requests.
inline constexpr uint8_t kReadConfigRequest = 210;
inline constexpr uint8_t kWriteConfigRequest = 190;
inline constexpr uint8_t kStartRequest = 191;        // host to device: software start; device to host: immediate inputs
inline constexpr uint8_t kAcquireRequest = 188;      // sample count in wValue:wIndex, a 4-byte command
// The command of request 188 that arms an acquisition of a fixed number of samples.
inline constexpr uint8_t kArmCommand[4] = {0x05, 0x00, 0x00, 0x00};
inline constexpr uint8_t kCalQueryRequest = 186;     // one byte, 0xBB on boards with calibration tables
inline constexpr uint8_t kCalBlockRequest = 187;     // where the table block just sent belongs

// The pipe the converter's samples arrive on, and the one calibration tables go out on.
inline constexpr uint32_t kSamplePipe = 0x86;
inline constexpr uint32_t kTablePipe = 0x02;

// A transfer that succeeds without moving anything makes no progress; this many in a row end the
// loop that made them with a transfer error, so no call can spin on a board that sends nothing.
inline constexpr uint32_t kMaxEmptyTransfers = 8;

// TriggerMode bits.
inline constexpr uint8_t kCounterPacedBit = 0x01;    // conversions paced by counter block 0
inline constexpr uint8_t kExternalTriggerBit = 0x02; // the start waits for the trigger input
inline constexpr uint8_t kScanBit = 0x04;            // set by every scan and reference measurement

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

// The scan range a block holds: start and end channel, inclusive. The high nibbles (byte 20)
// count only in blocks that have them.
struct TScanRange {
    uint32_t Start, End;
};
inline TScanRange DecodeScanRange(const uint8_t *block, uint32_t configBytes) {
    const uint32_t low = block[kScanChannelsByte];
    TScanRange r{low & 0x0Fu, low >> 4};
    if (configBytes >= kLongBlock) {
        r.Start |= (block[kScanChannelsHighByte] & 0x0Fu) << 4;
        r.End |= block[kScanChannelsHighByte] & 0xF0u;
    }
    return r;
}

// The range-code byte that governs `channel`: one byte covers 2^rangeShift neighbouring channels.
// `block` holds at least kShortBlock bytes: enough for the highest channel of every board.
inline uint8_t RangeCodeOf(const uint8_t *block, uint32_t channel, uint8_t rangeShift) {
    return block[channel >> rangeShift];
}

// A board with the bulk converter and a whole configuration block: what the operations that
// change single bytes of the block need (1349 without it).
inline bool HasConverterBlock(const TDeviceData &d) { return d.bADCBulk && d.ConfigBytes >= kShortBlock; }

// The internal layer of the analog-input operations: what the exports do after their prologue,
// on the board it resolved. Other operations of the library call these, never the exports, so
// that one exported call passes the prologue once; their transfers take a second look at the
// slot (transport/BoardTransfers.h), so a board lost between two steps gives
// KORVO_ERROR_DEVICE_REMOVED as the exports would.

// ADC_GetConfig and ADC_SetConfig after the prologue: KORVO_ERROR_FEATURE_MISSING for a board
// without a block, then the size and buffer checks, then the whole block (request 210 or 190).
uint32_t ReadConfig(BoardRef board, uint8_t *pConfigBuf, uint32_t *ConfigBufSize);
uint32_t WriteConfig(BoardRef board, uint8_t *pConfigBuf, uint32_t *ConfigBufSize);

// The read-modify-write of the board's block that every configuration change makes: reads the
// block (request 210), lets `change` alter its bytes, writes the whole block back (request 190).
// A failed read writes nothing; so does a read that delivers less than the whole block
// (KORVO_ERROR_INVALID_DATA), as writing it back would overwrite the bytes that did not come.
// The write's result is returned. No lock is taken.
uint32_t ModifyConfigBlock(BoardRef board, const std::function<void(uint8_t *block)> &change);

// ADC_GetImmediate after the prologue: the software start (request 191) of a board with the bulk
// converter that no acquisition holds.
uint32_t SoftwareStart(BoardRef board, uint32_t channel, uint16_t *pData);

// ADC_GetScanV after the prologue: a board that can scan, a buffer, then one scan in volts.
uint32_t GetScanV(BoardRef board, double *pBuf);

// ADC_SetCalAndSave after the prologue (the save file may be null).
uint32_t SetCalAndSave(BoardRef board, const char *CalFileName, const char *SaveFileName);

// Arms the converter for `samples` samples (request 188 with the count in wValue:wIndex and the
// arm command); the request's result.
uint32_t ArmAcquisition(BoardRef board, uint32_t samples);
// Reads `size` bytes from the sample pipe. A read that succeeds without data makes no progress;
// kMaxEmptyTransfers of them in a row mean that the board is not delivering
// (KORVO_ERROR_TRANSFER_FAILED). A failed read's result otherwise; *received (may be null) is
// what arrived either way.
uint32_t ReadSamplePipe(BoardRef board, uint8_t *data, uint32_t size, uint32_t *received = nullptr);

// The converter's FIFO, as the continuous end and every abort leave it. The slot is resolved; the
// calling thread's transfers go through the transport directly (a worker's reach only its
// opening's board).
// The stop request (188 with the stop command): the converter converts no more; what it has
// converted stays in its FIFO until read.
uint32_t StopConverter(uint32_t slot);
// The FIFO-level request (188, device to host, 4 bytes): the low 16 bits of the little-endian
// value are the bytes still in the FIFO.
uint32_t ReadFifoLevel(uint32_t slot, uint32_t &level);
// After an acquisition that did not take all it armed (an abort, a scan that gave up): the stop,
// then the FIFO level and the FIFO read out and dropped, so that the converter is idle and the
// next acquisition reads only its own samples. The first failed request ends it (its result).
uint32_t StopAndDrain(uint32_t slot);

}  // namespace korvo::adc
