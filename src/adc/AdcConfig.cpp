// The converter's configuration block: reading and writing it whole, and the operations that
// change single fields of it by reading the block from the board, changing their bytes and
// writing the whole block back. The board is the only keeper of the block; nothing is cached
// here, so every change starts from what the board holds now.
#include <algorithm>
#include <vector>

#include "adc/AdcInternal.h"
#include "core/Guard.h"
#include "transport/BoardTransfers.h"

namespace korvo::adc {
namespace {

// Boards that hold a block at all (the whole-block transfers test only this).
bool HasConfigBlock(const TDeviceData &d) { return d.ConfigBytes != 0; }

// Request 210 for the whole block. A reply shorter than the block is refused
// (KORVO_ERROR_INVALID_DATA): the caller would take the bytes that never came for the board's.
uint32_t ReadBlock(BoardRef board, uint8_t *block) {
    const uint32_t length = board.Record().ConfigBytes;
    uint32_t delivered = length;
    const uint32_t result = VendorRead(board, kReadConfigRequest, 0, 0, &delivered, block);
    if (result != KORVO_SUCCESS) return result;
    return delivered < length ? KORVO_ERROR_INVALID_DATA : KORVO_SUCCESS;
}

uint32_t WriteBlock(BoardRef board, uint8_t *block) {
    return VendorWrite(board, kWriteConfigRequest, 0, 0, board.Record().ConfigBytes, block);
}

// The input-mode flag as the board takes it: times eight, cut to a byte, so 1 sets bit 3 (and
// other values reach the high bits).
uint8_t WithInputMode(uint8_t gainCode, uint32_t bInputMode) {
    return static_cast<uint8_t>(gainCode | static_cast<uint8_t>(bInputMode * 8));
}

// A whole-block transfer (ReadBlock or WriteBlock) after the checks both make, in their order: a
// board with a block (KORVO_ERROR_FEATURE_MISSING), a size that holds it
// (KORVO_ERROR_BUFFER_TOO_SMALL with the needed size returned), a buffer. On success the size
// becomes the block's length.
uint32_t TransferWholeBlock(BoardRef board, uint8_t *pConfigBuf, uint32_t *ConfigBufSize,
                            uint32_t (*transfer)(BoardRef board, uint8_t *block)) {
    if (!HasConfigBlock(board.Record())) return KORVO_ERROR_FEATURE_MISSING;
    if (ConfigBufSize == nullptr) return KORVO_ERROR_INVALID_PARAMETER;
    const uint32_t length = board.Record().ConfigBytes;
    if (*ConfigBufSize < length) {
        *ConfigBufSize = length;
        return KORVO_ERROR_BUFFER_TOO_SMALL;
    }
    if (pConfigBuf == nullptr) return KORVO_ERROR_INVALID_PARAMETER;
    const uint32_t result = transfer(board, pConfigBuf);
    if (result == KORVO_SUCCESS) *ConfigBufSize = length;
    return result;
}

bool ValidCalMode(uint8_t calMode) {
    return calMode == 0 || calMode == 1 || calMode == 3 || calMode == 5 || calMode == 7;
}

// The prologue of the exports that change fields of the block.
uint32_t PrepareBlockChange(uint32_t &DeviceIndex) { return PrepareCapability(DeviceIndex, HasConverterBlock); }

}  // namespace

uint32_t ReadConfig(BoardRef board, uint8_t *pConfigBuf, uint32_t *ConfigBufSize) {
    return TransferWholeBlock(board, pConfigBuf, ConfigBufSize, ReadBlock);
}

uint32_t WriteConfig(BoardRef board, uint8_t *pConfigBuf, uint32_t *ConfigBufSize) {
    return TransferWholeBlock(board, pConfigBuf, ConfigBufSize, WriteBlock);
}

uint32_t ModifyConfigBlock(BoardRef board, const std::function<void(uint8_t *block)> &change) {
    std::vector<uint8_t> block(board.Record().ConfigBytes);
    const uint32_t result = ReadBlock(board, block.data());
    if (result != KORVO_SUCCESS) return result;
    change(block.data());
    return WriteBlock(board, block.data());
}

}  // namespace korvo::adc

using namespace korvo;
using namespace korvo::adc;

// The block's capability is the internal call's first check, after the prologue.
uint32_t ADC_GetConfig(uint32_t DeviceIndex, uint8_t *pConfigBuf, uint32_t *ConfigBufSize) {
    KORVO_GUARD_BEGIN
    const uint32_t result = PrepareDevice(DeviceIndex);
    if (result != KORVO_SUCCESS) return result;
    return ReadConfig(BoardRef{DeviceIndex}, pConfigBuf, ConfigBufSize);
    KORVO_GUARD_END
}

// Exactly the board's block length goes out, however large the caller says the buffer is. The
// bytes are the caller's business; the scans check the scan range they find.
uint32_t ADC_SetConfig(uint32_t DeviceIndex, uint8_t *pConfigBuf, uint32_t *ConfigBufSize) {
    KORVO_GUARD_BEGIN
    const uint32_t result = PrepareDevice(DeviceIndex);
    if (result != KORVO_SUCCESS) return result;
    return WriteConfig(BoardRef{DeviceIndex}, pConfigBuf, ConfigBufSize);
    KORVO_GUARD_END
}

uint32_t ADC_RangeAll(uint32_t DeviceIndex, uint8_t *pGainCodes, uint32_t bInputMode) {
    KORVO_GUARD_BEGIN
    const uint32_t result = PrepareCapability(
        DeviceIndex, [](const TDeviceData &d) { return d.ADCChannels != 0 && HasConverterBlock(d); });
    if (result != KORVO_SUCCESS) return result;
    if (pGainCodes == nullptr) return KORVO_ERROR_INVALID_PARAMETER;
    const uint32_t groups = std::min(DeviceTable[DeviceIndex].ADCChannels, kRangeCodeBytes);
    if (std::any_of(pGainCodes, pGainCodes + groups, [](uint8_t code) { return code > 7; }))
        return KORVO_ERROR_INVALID_DATA;
    return ModifyConfigBlock(BoardRef{DeviceIndex}, [&](uint8_t *block) {
        for (uint32_t i = 0; i < groups; ++i) block[i] = WithInputMode(pGainCodes[i], bInputMode);
    });
    KORVO_GUARD_END
}

// ChannelGroup names a range-code byte, not a channel: on the multiplexed boards one byte
// governs 4 or 8 neighbouring channels.
uint32_t ADC_Range1(uint32_t DeviceIndex, uint32_t ChannelGroup, uint8_t GainCode, uint32_t bInputMode) {
    KORVO_GUARD_BEGIN
    const uint32_t result = PrepareBlockChange(DeviceIndex);
    if (result != KORVO_SUCCESS) return result;
    if (ChannelGroup >= std::min(DeviceTable[DeviceIndex].ADCChannels, kRangeCodeBytes))
        return KORVO_ERROR_OUT_OF_RANGE;
    if (GainCode > 7) return KORVO_ERROR_INVALID_PARAMETER;
    return ModifyConfigBlock(BoardRef{DeviceIndex},
                             [&](uint8_t *block) { block[ChannelGroup] = WithInputMode(GainCode, bInputMode); });
    KORVO_GUARD_END
}

uint32_t ADC_ADMode(uint32_t DeviceIndex, uint8_t TriggerMode, uint8_t CalMode) {
    KORVO_GUARD_BEGIN
    const uint32_t result = PrepareBlockChange(DeviceIndex);
    if (result != KORVO_SUCCESS) return result;
    if (!ValidCalMode(CalMode)) return KORVO_ERROR_INVALID_PARAMETER;
    return ModifyConfigBlock(BoardRef{DeviceIndex}, [&](uint8_t *block) {
        block[kCalModeByte] = CalMode;
        block[kTriggerModeByte] = TriggerMode;
    });
    KORVO_GUARD_END
}

// The start and end channel each split into a low nibble (byte 18) and, in the 21-byte blocks,
// a high nibble (byte 20). The 16-channel boards' 20-byte block has no room for high nibbles.
uint32_t ADC_SetScanLimits(uint32_t DeviceIndex, uint32_t StartChannel, uint32_t EndChannel) {
    KORVO_GUARD_BEGIN
    const uint32_t result = PrepareBlockChange(DeviceIndex);
    if (result != KORVO_SUCCESS) return result;
    const TDeviceData &d = DeviceTable[DeviceIndex];
    if (StartChannel > EndChannel || EndChannel >= d.ADCMUXChannels) return KORVO_ERROR_INVALID_PARAMETER;
    const bool longBlock = d.ConfigBytes >= kLongBlock;
    return ModifyConfigBlock(BoardRef{DeviceIndex}, [&](uint8_t *block) {
        if (longBlock) {
            block[kScanChannelsByte] = static_cast<uint8_t>((StartChannel & 0x0F) | EndChannel << 4);
            block[kScanChannelsHighByte] = static_cast<uint8_t>(StartChannel >> 4 | (EndChannel & 0xF0));
        } else {
            block[kScanChannelsByte] = static_cast<uint8_t>(StartChannel | EndChannel << 4);
        }
    });
    KORVO_GUARD_END
}

uint32_t ADC_SetOversample(uint32_t DeviceIndex, uint8_t Oversample) {
    KORVO_GUARD_BEGIN
    const uint32_t result = PrepareBlockChange(DeviceIndex);
    if (result != KORVO_SUCCESS) return result;
    return ModifyConfigBlock(BoardRef{DeviceIndex}, [&](uint8_t *block) { block[kOversampleByte] = Oversample; });
    KORVO_GUARD_END
}
