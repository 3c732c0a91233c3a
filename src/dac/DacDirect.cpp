// Direct analog output: one channel or many set at once, the board's output range, the range-limit
// block in EEPROM, and the combined write of every DAC channel and every digital port.
//
// Boards whose DAC hangs off the digital stream have no direct-write request: a direct write is
// played there as a two-sample waveform, which leaves the value on the output.
#include <algorithm>
#include <cstring>

#include "core/Guard.h"
#include "dac/DacInternal.h"
#include "protocol/Core.h"
#include "transport/BoardTransfers.h"

namespace korvo::dac {
namespace {

// The clock of the two-sample waveform that carries a direct write through the digital stream.
constexpr double kDirectViaStreamHz = 1048576.0;

uint32_t PrepareDacs(uint32_t &DeviceIndex) {
    return PrepareCapability(DeviceIndex, [](const TDeviceData &d) { return d.ImmDACs != 0; });
}

// A value through the digital stream: the same counts twice, played at once.
uint32_t DirectViaStream(BoardRef board, uint16_t counts) {
    double hz = kDirectViaStreamHz;
    const uint16_t samples[2] = {counts, counts};
    return ProcessOutput(board, hz, 2, samples);
}

}  // namespace

uint32_t Direct(BoardRef board, uint16_t channel, uint16_t counts) {
    const TDeviceData &d = board.Record();
    if (OutputBusy(board)) return KORVO_ERROR_BUSY;
    if (channel >= d.ImmDACs) return KORVO_ERROR_OUT_OF_RANGE;
    if (d.bDACDIOStream) return DirectViaStream(board, counts);
    return RawVendorWrite(board.Slot, kDirectWrite, counts, channel, 0, nullptr);
}

}  // namespace korvo::dac

using namespace korvo;
using namespace korvo::dac;

uint32_t DACDirect(uint32_t DeviceIndex, uint16_t Channel, uint16_t Counts) {
    KORVO_GUARD_BEGIN
    const uint32_t result = PrepareDacs(DeviceIndex);
    if (result != KORVO_SUCCESS) return result;
    return Direct(BoardRef{DeviceIndex}, Channel, Counts);
    KORVO_GUARD_END
}

// Each entry is two 16-bit words, channel then counts. Entries are applied in order, so a later
// entry for a channel wins.
uint32_t DACMultiDirect(uint32_t DeviceIndex, const uint16_t *pDACData, uint32_t DACDataCount) {
    KORVO_GUARD_BEGIN
    const uint32_t result = PrepareDacs(DeviceIndex);
    if (result != KORVO_SUCCESS) return result;
    const TDeviceData &d = DeviceTable[DeviceIndex];
    if (OutputBusy(BoardRef{DeviceIndex})) return KORVO_ERROR_BUSY;
    if (DACDataCount == 0) return KORVO_SUCCESS;
    if (pDACData == nullptr) return KORVO_ERROR_BAD_BUFFER;
    uint16_t highest = 0;
    for (uint32_t i = 0; i < DACDataCount; ++i) highest = std::max(highest, pDACData[2 * i]);
    if (highest >= d.ImmDACs) return KORVO_ERROR_OUT_OF_RANGE;
    if (d.bDACDIOStream) return DirectViaStream(BoardRef{DeviceIndex}, pDACData[2 * (DACDataCount - 1) + 1]);
    std::vector<uint8_t> packet(kGroupBytes * (highest / kGroupChannels + 1), 0);
    for (uint32_t i = 0; i < DACDataCount; ++i) {
        const uint32_t channel = pDACData[2 * i];
        const uint16_t counts = pDACData[2 * i + 1];
        const uint32_t at = channel / kGroupChannels + 2 * channel + 1;
        packet[at] = static_cast<uint8_t>(counts);
        packet[at + 1] = static_cast<uint8_t>(counts >> 8);
        packet[kGroupBytes * (channel / kGroupChannels)] |= static_cast<uint8_t>(1u << (channel % kGroupChannels));
    }
    return RawVendorWrite(DeviceIndex, kDirectWrite, 0, 0, static_cast<uint32_t>(packet.size()), packet.data());
    KORVO_GUARD_END
}

// The meaning of the range codes and of the two bytes read back belongs to the board.
uint32_t DACSetBoardRange(uint32_t DeviceIndex, uint32_t RangeCode) {
    KORVO_GUARD_BEGIN
    uint32_t result = PrepareDevice(DeviceIndex);
    if (result != KORVO_SUCCESS) return result;
    const TDeviceData &d = DeviceTable[DeviceIndex];
    if (d.bDACDIOStream) {
        uint8_t state[2] = {};
        uint32_t length = sizeof state;
        result = RawVendorRead(DeviceIndex, kBoardRange, 0, 0, &length, state);
        if (result != KORVO_SUCCESS) return result;
        if (state[0] >= kParkBeforeRangeChange) {
            // DACDirect after its prologue: the board has its DAC (it streams to it).
            result = Direct(BoardRef{DeviceIndex}, 0, state[1] != 0 ? kBipolarZero : 0);
            if (result != KORVO_SUCCESS) return result;
        }
        return RawVendorWrite(DeviceIndex, kBoardRange, 0, 0, 0, nullptr);
    }
    if (!d.bDACBoardRange) return KORVO_ERROR_FEATURE_MISSING;
    return RawVendorWrite(DeviceIndex, kBoardRange, static_cast<uint16_t>(RangeCode), 0, 0, nullptr);
    KORVO_GUARD_END
}

// The range limits are the caller's bytes; the library only stores them, behind a flag that says
// they are valid. The buffer is looked at before the index.
uint32_t DAC_ZEB_SetRangeLimits(uint32_t DeviceIndex, const uint8_t *pData) {
    KORVO_GUARD_BEGIN
    if (pData == nullptr) return KORVO_ERROR_BAD_BUFFER;
    uint8_t block[1 + kRangeLimitBytes];
    block[0] = 1;
    std::memcpy(block + 1, pData, kRangeLimitBytes);
    const uint32_t result = PrepareDevice(DeviceIndex);
    if (result != KORVO_SUCCESS) return result;
    return VendorWrite(BoardRef{DeviceIndex}, kEepromRequest, kRangeLimitAddress, 0, sizeof block, block);
    KORVO_GUARD_END
}

uint32_t DAC_ZEB_ClearRangeLimits(uint32_t DeviceIndex) {
    KORVO_GUARD_BEGIN
    const uint32_t result = PrepareDevice(DeviceIndex);
    if (result != KORVO_SUCCESS) return result;
    const uint8_t flag = 0;
    return VendorWrite(BoardRef{DeviceIndex}, kEepromRequest, kRangeLimitAddress, 0, 1, &flag);
    KORVO_GUARD_END
}

// The packet: the digital byte count, the digital bytes, the DAC byte count, the DAC words as the
// caller laid them out. A null buffer is a fault inside the operation (KORVO_ERROR_INTERNAL).
uint32_t DACDIO_WriteAll(uint32_t DeviceIndex, const uint16_t *pDACData, const uint8_t *pDIOData) {
    KORVO_GUARD_BEGIN
    const uint32_t result = PrepareDevice(DeviceIndex);
    if (result != KORVO_SUCCESS) return result;
    const TDeviceData &d = DeviceTable[DeviceIndex];
    if (d.DIOBytes == 0 || d.ImmDACs == 0 || d.bDACDIOStream) return KORVO_ERROR_FEATURE_MISSING;
    if (pDACData == nullptr || pDIOData == nullptr) return KORVO_ERROR_INTERNAL;
    const uint32_t dacBytes = 2 * d.ImmDACs;
    std::vector<uint8_t> packet(d.DIOBytes + dacBytes + 2);
    packet[0] = static_cast<uint8_t>(d.DIOBytes);
    std::memcpy(packet.data() + 1, pDIOData, d.DIOBytes);
    packet[1 + d.DIOBytes] = static_cast<uint8_t>(dacBytes);
    std::memcpy(packet.data() + 2 + d.DIOBytes, pDACData, dacBytes);
    return RawVendorWrite(DeviceIndex, kCombinedWrite, 0, 0, static_cast<uint32_t>(packet.size()), packet.data());
    KORVO_GUARD_END
}
