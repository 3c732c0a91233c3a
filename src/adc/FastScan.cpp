// The fast repeated scans. A plain scan reads and writes the configuration block and sets the
// converter up afresh on every call; a fast scan family prepares a working block once, installs it
// on the board and keeps it in the analog-input state of the opening with the block it replaced. Each scan is then one
// bulk acquisition of one scan's samples, reduced to volts from the kept working block, with no
// configuration transfer. The conversions are paced by counter block 0 (the working blocks select
// it), so the caller sets the counters up; the board is armed for the scan's samples by the bulk
// acquisition.
//
// Two families:
//  - FastIT: channels 0 to n - 1 (n at most 64 when initialised, any count of the board's later),
//    at least 3 extra conversions per channel, and the board's fast-scan mode (request 212,
//    wValue 30, one byte: 1 on, 0 off). After starting each acquisition counter 2 of block 0 is
//    set to mode 0 and then mode 1. Its first channel group settles longer: four conversions of
//    each of its channels are dropped, one of every other channel's.
//  - ZEB: the scan range of the block it replaced, at least 1 extra conversion per channel, one
//    conversion of each channel dropped; no mode request and no counter write.
// The working blocks are not seen by the other analog-input operations, and changes those make on
// the board are not seen by the conversion. One thread drives a family on a board.
#include <algorithm>
#include <chrono>
#include <vector>

#include "acquisition/BulkWorker.h"
#include "adc/AdcInternal.h"
#include "adc/AdcState.h"
#include "core/Guard.h"
#include "counter/CounterInternal.h"
#include "transport/BoardTransfers.h"

namespace korvo::adc {
namespace {

// A scan's acquisition is given this long to deliver its samples.
constexpr std::chrono::milliseconds kScanWait{1000};
// TriggerMode of the working blocks: conversions paced by counter block 0, as a scan, with bit 4
// of the replaced block kept.
constexpr uint8_t kKeptTriggerBits = 0x10;
constexpr uint8_t kWorkingTriggerMode = kCounterPacedBit | kScanBit;
// FastIT scans at most this many channels from its initialiser.
constexpr uint32_t kFastITInitialChannels = 64;

// What tells the families apart.
struct Family {
    std::vector<uint8_t> AdcState::*Working;
    std::vector<uint8_t> AdcState::*Saved;
    bool FastIT;
    uint8_t MinOversample;
};
constexpr Family kFastIT{&AdcState::FastITConfig, &AdcState::FastITBakConfig, true, 3};
constexpr Family kZEB{&AdcState::ZEB_FastConfig, &AdcState::ZEB_FastBakConfig, false, 1};

uint32_t PrepareFastScan(uint32_t &DeviceIndex) { return PrepareCapability(DeviceIndex, HasConverterBlock); }

// A kept block, copied under the state's lock.
std::vector<uint8_t> Kept(BoardRef board, std::vector<uint8_t> AdcState::*block) {
    const std::shared_ptr<AdcState> state = AdcStateOf(board.Slot);
    std::lock_guard<std::mutex> lock(state->Lock);
    return (*state).*block;
}

// The whole-block write with a kept block. An empty block (its family never initialised) gives
// KORVO_ERROR_BUFFER_TOO_SMALL and sends nothing.
uint32_t WriteBlock(BoardRef board, std::vector<uint8_t> block) {
    uint32_t length = static_cast<uint32_t>(block.size());
    return WriteConfig(board, block.data(), &length);
}

uint32_t SetFastScanMode(BoardRef board, uint8_t on) {
    return VendorWrite(board, kFastScanModeRequest, kFastScanModeValue, 0, 1, &on);
}

// Channels 0 to n - 1 (n at least 1). Blocks without byte 20 take the low nibble of the end only.
void SetScanToFirst(std::vector<uint8_t> &block, uint32_t n) {
    const auto end = static_cast<uint8_t>(n - 1);
    block[kScanChannelsByte] = static_cast<uint8_t>(end << 4);
    if (block.size() >= kLongBlock) block[kScanChannelsHighByte] = end & 0xF0;
}

std::vector<uint8_t> WorkingBlock(const TDeviceData &d, const std::vector<uint8_t> &saved, const Family &family) {
    std::vector<uint8_t> block(saved.size(), 0);
    std::copy_n(saved.begin(), kRangeCodeBytes, block.begin());
    block[kTriggerModeByte] = static_cast<uint8_t>((saved[kTriggerModeByte] & kKeptTriggerBits) | kWorkingTriggerMode);
    block[kOversampleByte] = std::max(saved[kOversampleByte], family.MinOversample);
    if (family.FastIT) {
        SetScanToFirst(block, std::min(d.ADCMUXChannels, kFastITInitialChannels));
    } else {
        block[kScanChannelsByte] = saved[kScanChannelsByte];
        if (block.size() >= kLongBlock) block[kScanChannelsHighByte] = saved[kScanChannelsHighByte];
    }
    return block;
}

// Saves the board's block, installs the working block and, for FastIT, switches the mode on. A
// block or mode the board refuses puts the saved block back; the first failure is the result. The
// saved block is kept only once it has been read whole.
uint32_t InitFastScan(BoardRef board, const Family &family) {
    const TDeviceData &d = board.Record();
    std::vector<uint8_t> saved(d.ConfigBytes, 0);
    uint32_t length = d.ConfigBytes;
    uint32_t result = ReadConfig(board, saved.data(), &length);
    if (result != KORVO_SUCCESS) return result;
    const std::vector<uint8_t> working = WorkingBlock(d, saved, family);
    {
        const std::shared_ptr<AdcState> state = AdcStateOf(board.Slot);
        std::lock_guard<std::mutex> lock(state->Lock);
        (*state).*family.Saved = saved;
        (*state).*family.Working = working;
    }
    result = WriteBlock(board, working);
    if (result == KORVO_SUCCESS && family.FastIT) result = SetFastScanMode(board, 1);
    if (result != KORVO_SUCCESS) WriteBlock(board, saved);
    return result;
}

uint32_t ResetFastScan(BoardRef board, const Family &family) {
    uint32_t result = WriteBlock(board, Kept(board, family.Saved));
    if (result == KORVO_SUCCESS && family.FastIT) result = SetFastScanMode(board, 0);
    return result;
}

// The volts of the k-th channel of the scan, channel c: the mean of its conversions from the
// first kept one on, in the range of its range-code byte.
double ChannelVolts(const std::vector<uint8_t> &raw, const std::vector<uint8_t> &block, uint32_t k, uint32_t c,
                    uint8_t rangeShift, bool fastIT) {
    const uint32_t oversample = block[kOversampleByte];
    const uint32_t firstGroup = (c >> rangeShift) == 0;
    const uint32_t first = std::min(fastIT && firstGroup ? 4u : 1u, oversample);
    const size_t base = static_cast<size_t>(k) * (oversample + 1);
    uint64_t sum = 0;
    for (size_t i = base + first; i <= base + oversample; ++i) sum += raw[2 * i] | raw[2 * i + 1] << 8;
    const double average = static_cast<double>(sum) / static_cast<double>(oversample - first + 1);
    return CountsToVolts(average, RangeCodeOf(block.data(), c, rangeShift));
}

// The scan's samples live in the scan call: its acquisition has ended before the call returns,
// however it returns (an aborted worker stops the converter and drains its FIFO before it ends).
struct EndOfAcquisition {
    TADCWorker &Worker;
    ~EndOfAcquisition() {
        if (Worker.Ended()) return;
        Worker.Abort();
        Worker.WaitFor();
    }
};

// One scan on the family's working block. The acquisition's worker gets kScanWait to deliver;
// one that has not is aborted and waited for (its buffer is this call's), and the result is KORVO_ERROR_TIMEOUT.
// Nothing reaches pBuf unless every sample came.
uint32_t FastScan(BoardRef board, double *pBuf, const Family &family) {
    if (pBuf == nullptr) return KORVO_ERROR_INVALID_PARAMETER;
    const TDeviceData &d = board.Record();
    const std::vector<uint8_t> block = Kept(board, family.Working);
    if (block.size() < kShortBlock) return KORVO_ERROR_INTERNAL;  // the family was never initialised
    const TScanRange range = DecodeScanRange(block.data(), static_cast<uint32_t>(block.size()));
    // A block kept from a board that had more channels than this one.
    if (range.Start > range.End || range.End >= d.ADCMUXChannels) return KORVO_ERROR_INVALID_PARAMETER;
    const uint32_t channels = range.End - range.Start + 1;
    std::vector<uint8_t> raw(static_cast<size_t>(channels) * (block[kOversampleByte] + 1u) * 2);

    std::shared_ptr<TADCWorker> worker;
    uint32_t result = acquisition::BulkAcquire(board, static_cast<uint32_t>(raw.size()),
                                               reinterpret_cast<uint16_t *>(raw.data()), &worker);
    if (result != KORVO_SUCCESS) return result;
    if (family.FastIT) {
        (void)counter::Mode8254(board, 0, 2, 0);
        (void)counter::Mode8254(board, 0, 2, 1);
    }
    const EndOfAcquisition ending{*worker};
    if (!worker->WaitForEnd(kScanWait)) return KORVO_ERROR_TIMEOUT;
    // The count first: a worker sets its result before its count falls to 0.
    const uint32_t left = worker->BytesLeft.load(std::memory_order_acquire);
    result = worker->Result();
    if (result != KORVO_SUCCESS) return result;
    if (left != 0) return KORVO_ERROR_SHORT;
    for (uint32_t c = range.Start; c <= range.End; ++c)
        pBuf[c] = ChannelVolts(raw, block, c - range.Start, c, d.RangeShift, family.FastIT);
    return KORVO_SUCCESS;
}

}  // namespace
}  // namespace korvo::adc

using namespace korvo;
using namespace korvo::adc;

// The exports: the prologue (a board with a whole block), then the family's operation.
template <class Operation>
uint32_t FastScanExport(uint32_t DeviceIndex, Operation operation) {
    const uint32_t result = PrepareFastScan(DeviceIndex);
    if (result != KORVO_SUCCESS) return result;
    return operation(BoardRef{DeviceIndex});
}

uint32_t ADC_InitFastITScanV(uint32_t DeviceIndex) {
    KORVO_GUARD_BEGIN
    return FastScanExport(DeviceIndex, [](BoardRef board) { return InitFastScan(board, kFastIT); });
    KORVO_GUARD_END
}

// Not capped at 64 channels: any count up to the board's. 0 channels would make the end channel
// wrap to the top of the nibbles, a range the scan cannot take (KORVO_ERROR_INVALID_PARAMETER).
// Before the family is initialised: KORVO_ERROR_QUEUE_FULL.
uint32_t ADC_SetFastITScanVChannels(uint32_t DeviceIndex, uint32_t NewChannels) {
    KORVO_GUARD_BEGIN
    return FastScanExport(DeviceIndex, [NewChannels](BoardRef board) {
        std::vector<uint8_t> block;
        {
            const std::shared_ptr<AdcState> state = AdcStateOf(board.Slot);
            std::lock_guard<std::mutex> lock(state->Lock);
            if (state->FastITConfig.size() < kShortBlock) return KORVO_ERROR_QUEUE_FULL;
            if (NewChannels == 0) return KORVO_ERROR_INVALID_PARAMETER;
            SetScanToFirst(state->FastITConfig, std::min(NewChannels, board.Record().ADCMUXChannels));
            block = state->FastITConfig;
        }
        return WriteBlock(board, block);
    });
    KORVO_GUARD_END
}

uint32_t ADC_GetFastITScanV(uint32_t DeviceIndex, double *pBuf) {
    KORVO_GUARD_BEGIN
    return FastScanExport(DeviceIndex, [pBuf](BoardRef board) { return FastScan(board, pBuf, kFastIT); });
    KORVO_GUARD_END
}

uint32_t ADC_ResetFastITScanV(uint32_t DeviceIndex) {
    KORVO_GUARD_BEGIN
    return FastScanExport(DeviceIndex, [](BoardRef board) { return ResetFastScan(board, kFastIT); });
    KORVO_GUARD_END
}

// One FastIT scan with the board's own block around it: the block is put back and the mode
// switched off whatever the scan gave; the scan's failure comes first.
uint32_t ADC_GetITScanV(uint32_t DeviceIndex, double *pBuf) {
    KORVO_GUARD_BEGIN
    return FastScanExport(DeviceIndex, [pBuf](BoardRef board) {
        if (pBuf == nullptr) return KORVO_ERROR_INVALID_PARAMETER;
        uint32_t result = InitFastScan(board, kFastIT);
        if (result != KORVO_SUCCESS) return result;
        result = FastScan(board, pBuf, kFastIT);
        const uint32_t reset = ResetFastScan(board, kFastIT);
        return result != KORVO_SUCCESS ? result : reset;
    });
    KORVO_GUARD_END
}

uint32_t ADC_ZEB_InitFastScanV(uint32_t DeviceIndex) {
    KORVO_GUARD_BEGIN
    return FastScanExport(DeviceIndex, [](BoardRef board) { return InitFastScan(board, kZEB); });
    KORVO_GUARD_END
}

uint32_t ADC_ZEB_GetFastScanV(uint32_t DeviceIndex, double *pBuf) {
    KORVO_GUARD_BEGIN
    return FastScanExport(DeviceIndex, [pBuf](BoardRef board) { return FastScan(board, pBuf, kZEB); });
    KORVO_GUARD_END
}

uint32_t ADC_ZEB_ResetFastScanV(uint32_t DeviceIndex) {
    KORVO_GUARD_BEGIN
    return FastScanExport(DeviceIndex, [](BoardRef board) { return ResetFastScan(board, kZEB); });
    KORVO_GUARD_END
}
