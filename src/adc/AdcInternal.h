// What the analog-input operations share: the converter's wire (from protocol/Adc.h), the rounding
// of counts, and the internal layer under the exports.
#pragma once

#include <cmath>
#include <cstdint>
#include <functional>

#include "core/Core.h"
#include "protocol/Adc.h"

namespace korvo::adc {

// The converter's wire: requests, commands, the FIFO, the pipes and the configuration block, as
// the boards speak them (protocol/Adc.h, shared with the simulated converter).
using protocol::adc::DecodeScanRange;
using protocol::adc::CountsToVolts;
using protocol::adc::RangeCodeOf;
using protocol::adc::SampleCountIndex;
using protocol::adc::SampleCountValue;
using protocol::adc::kAcquireRequest;
using protocol::adc::kArmCommand;
using protocol::adc::kBipolarBit;
using protocol::adc::kBipolarSide;
using protocol::adc::kCalBlockRequest;
using protocol::adc::kCalModeByte;
using protocol::adc::kCalQueryRequest;
using protocol::adc::kCalTablesAnswer;
using protocol::adc::kClockedStartRequest;
using protocol::adc::kContinuousCommand;
using protocol::adc::kCounterPacedBit;
using protocol::adc::kExternalTriggerBit;
using protocol::adc::kFastScanModeRequest;
using protocol::adc::kFastScanModeValue;
using protocol::adc::kFifthSpanBit;
using protocol::adc::kFifoLevelBytes;
using protocol::adc::kHalfSpanBit;
using protocol::adc::kHighReference;
using protocol::adc::kLongBlock;
using protocol::adc::kMeasureReference;
using protocol::adc::kOversampleByte;
using protocol::adc::kRangeCodeBytes;
using protocol::adc::kReadConfigRequest;
using protocol::adc::kSamplePipe;
using protocol::adc::kScanBit;
using protocol::adc::kScanChannelsByte;
using protocol::adc::kScanChannelsHighByte;
using protocol::adc::kShortBlock;
using protocol::adc::kStartRequest;
using protocol::adc::kStopCommand;
using protocol::adc::kTablePipe;
using protocol::adc::kTriggerModeByte;
using protocol::adc::kWriteConfigRequest;
using TScanRange = protocol::adc::ScanRange;

// The scans read the block into a buffer of this size.
inline constexpr uint32_t kScanConfigSize = 22;
// One scan moves at most this many samples.
inline constexpr uint32_t kMaxScanSamples = 1024;

// A transfer that succeeds without moving anything makes no progress; this many in a row end the
// loop that made them with a transfer error, so no call can spin on a board that sends nothing.
inline constexpr uint32_t kMaxEmptyTransfers = 8;

// The nearest integer, halves to the even neighbour (the rounding of every count the library
// computes). std::nearbyint rounds so in the default floating-point environment.
inline double RoundHalfEven(double value) { return std::nearbyint(value); }

// A board with the bulk converter and a whole configuration block: what the operations that
// change single bytes of the block need (KORVO_ERROR_FEATURE_MISSING without it).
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
