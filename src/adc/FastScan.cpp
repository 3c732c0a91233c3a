// The fast repeated scans. A plain scan reads and writes the configuration block and sets the
// converter up afresh on every call; a fast scan family prepares a working block once, installs it
// on the board and keeps it in the device record with the block it replaced. Each scan is then one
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
#include "core/Guard.h"

namespace korvo::adc {
namespace {

constexpr uint8_t kFastScanModeRequest = 212;
constexpr uint16_t kFastScanModeValue = 30;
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
    std::vector<uint8_t> TDeviceData::*Working;
    std::vector<uint8_t> TDeviceData::*Saved;
    bool FastIT;
    uint8_t MinOversample;
};
constexpr Family kFastIT{&TDeviceData::FastITConfig, &TDeviceData::FastITBakConfig, true, 3};
constexpr Family kZEB{&TDeviceData::ZEB_FastConfig, &TDeviceData::ZEB_FastBakConfig, false, 1};

uint32_t PrepareFastScan(uint32_t &DeviceIndex) { return PrepareCapability(DeviceIndex, HasConverterBlock); }

// ADC_SetConfig with a kept block. An empty block (its family never initialised) gives 122 and
// sends nothing.
uint32_t WriteBlock(uint32_t slot, std::vector<uint8_t> block) {
    uint32_t length = static_cast<uint32_t>(block.size());
    return ADC_SetConfig(slot, block.data(), &length);
}

uint32_t SetFastScanMode(uint32_t slot, uint8_t on) {
    return GenericVendorWrite(slot, kFastScanModeRequest, kFastScanModeValue, 0, 1, &on);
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
uint32_t InitFastScan(uint32_t DeviceIndex, const Family &family) {
    uint32_t result = PrepareFastScan(DeviceIndex);
    if (result != KORVO_SUCCESS) return result;
    TDeviceData &d = DeviceTable[DeviceIndex];
    std::vector<uint8_t> saved(d.ConfigBytes, 0);
    uint32_t length = d.ConfigBytes;
    result = ADC_GetConfig(DeviceIndex, saved.data(), &length);
    if (result != KORVO_SUCCESS) return result;
    d.*family.Saved = saved;
    d.*family.Working = WorkingBlock(d, saved, family);
    result = WriteBlock(DeviceIndex, d.*family.Working);
    if (result == KORVO_SUCCESS && family.FastIT) result = SetFastScanMode(DeviceIndex, 1);
    if (result != KORVO_SUCCESS) WriteBlock(DeviceIndex, saved);
    return result;
}

uint32_t ResetFastScan(uint32_t DeviceIndex, const Family &family) {
    uint32_t result = PrepareFastScan(DeviceIndex);
    if (result != KORVO_SUCCESS) return result;
    result = WriteBlock(DeviceIndex, DeviceTable[DeviceIndex].*family.Saved);
    if (result == KORVO_SUCCESS && family.FastIT) result = SetFastScanMode(DeviceIndex, 0);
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
// however it returns.
struct EndOfAcquisition {
    TADCWorker &Worker;
    ~EndOfAcquisition() {
        if (Worker.Ended()) return;
        Worker.Abort();
        Worker.WaitFor();
    }
};

// One scan on the family's working block. The acquisition's worker gets kScanWait to deliver;
// one that has not is aborted and waited for (its buffer is this call's), and the result is 1460.
// Nothing reaches pBuf unless every sample came.
uint32_t FastScan(uint32_t DeviceIndex, double *pBuf, const Family &family) {
    uint32_t result = PrepareFastScan(DeviceIndex);
    if (result != KORVO_SUCCESS) return result;
    if (pBuf == nullptr) return KORVO_ERROR_INVALID_PARAMETER;
    TDeviceData &d = DeviceTable[DeviceIndex];
    const std::vector<uint8_t> block = d.*family.Working;
    if (block.size() < kShortBlock) return KORVO_ERROR_INTERNAL;  // the family was never initialised
    const TScanRange range = DecodeScanRange(block.data(), static_cast<uint32_t>(block.size()));
    // A block kept from a board that had more channels than this one.
    if (range.Start > range.End || range.End >= d.ADCMUXChannels) return KORVO_ERROR_INVALID_PARAMETER;
    const uint32_t channels = range.End - range.Start + 1;
    std::vector<uint8_t> raw(static_cast<size_t>(channels) * (block[kOversampleByte] + 1u) * 2);

    result = ADC_BulkAcquire(DeviceIndex, static_cast<uint32_t>(raw.size()), reinterpret_cast<uint16_t *>(raw.data()));
    if (result != KORVO_SUCCESS) return result;
    if (family.FastIT) {
        CTR_8254Mode(DeviceIndex, 0, 2, 0);
        CTR_8254Mode(DeviceIndex, 0, 2, 1);
    }
    const EndOfAcquisition ending{*d.ADCWorker};
    if (!ending.Worker.WaitForEnd(kScanWait)) return KORVO_ERROR_TIMEOUT;
    uint32_t left = 0;
    result = ADC_BulkPoll(DeviceIndex, &left);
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

uint32_t ADC_InitFastITScanV(uint32_t DeviceIndex) {
    KORVO_GUARD_BEGIN
    return InitFastScan(DeviceIndex, kFastIT);
    KORVO_GUARD_END
}

// Not capped at 64 channels: any count up to the board's. 0 channels would make the end channel
// wrap to the top of the nibbles, a range the scan cannot take (87).
uint32_t ADC_SetFastITScanVChannels(uint32_t DeviceIndex, uint32_t NewChannels) {
    KORVO_GUARD_BEGIN
    const uint32_t result = PrepareFastScan(DeviceIndex);
    if (result != KORVO_SUCCESS) return result;
    TDeviceData &d = DeviceTable[DeviceIndex];
    if (d.FastITConfig.size() < kShortBlock) return KORVO_ERROR_QUEUE_FULL;  // not initialised: 21
    if (NewChannels == 0) return KORVO_ERROR_INVALID_PARAMETER;
    SetScanToFirst(d.FastITConfig, std::min(NewChannels, d.ADCMUXChannels));
    return WriteBlock(DeviceIndex, d.FastITConfig);
    KORVO_GUARD_END
}

uint32_t ADC_GetFastITScanV(uint32_t DeviceIndex, double *pBuf) {
    KORVO_GUARD_BEGIN
    return FastScan(DeviceIndex, pBuf, kFastIT);
    KORVO_GUARD_END
}

uint32_t ADC_ResetFastITScanV(uint32_t DeviceIndex) {
    KORVO_GUARD_BEGIN
    return ResetFastScan(DeviceIndex, kFastIT);
    KORVO_GUARD_END
}

// One FastIT scan with the board's own block around it: the block is put back and the mode
// switched off whatever the scan gave; the scan's failure comes first.
uint32_t ADC_GetITScanV(uint32_t DeviceIndex, double *pBuf) {
    KORVO_GUARD_BEGIN
    uint32_t result = PrepareFastScan(DeviceIndex);
    if (result != KORVO_SUCCESS) return result;
    if (pBuf == nullptr) return KORVO_ERROR_INVALID_PARAMETER;
    result = InitFastScan(DeviceIndex, kFastIT);
    if (result != KORVO_SUCCESS) return result;
    result = FastScan(DeviceIndex, pBuf, kFastIT);
    const uint32_t reset = ResetFastScan(DeviceIndex, kFastIT);
    return result != KORVO_SUCCESS ? result : reset;
    KORVO_GUARD_END
}

uint32_t ADC_ZEB_InitFastScanV(uint32_t DeviceIndex) {
    KORVO_GUARD_BEGIN
    return InitFastScan(DeviceIndex, kZEB);
    KORVO_GUARD_END
}

uint32_t ADC_ZEB_GetFastScanV(uint32_t DeviceIndex, double *pBuf) {
    KORVO_GUARD_BEGIN
    return FastScan(DeviceIndex, pBuf, kZEB);
    KORVO_GUARD_END
}

uint32_t ADC_ZEB_ResetFastScanV(uint32_t DeviceIndex) {
    KORVO_GUARD_BEGIN
    return ResetFastScan(DeviceIndex, kZEB);
    KORVO_GUARD_END
}
