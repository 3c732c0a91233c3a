// The scan exports: the software start, scans in counts and in volts, triggered scans with their
// time-out, one channel's volts, and the measurement of the internal calibration references.
// All of them run the one scan engine (ScanEngine.cpp) and differ in what they make of its
// samples and when they hand them to the caller.
#include <bit>
#include <limits>
#include <vector>

#include "acquisition/AcquisitionState.h"
#include "adc/ScanEngine.h"
#include "core/Guard.h"
#include "transport/BoardTransfers.h"

namespace korvo::adc {

namespace {

// What the element of a channel that a scan did not reach holds: the quiet NaN of sign 1.
const double kNotScanned = std::bit_cast<double>(uint64_t{0xFFF8000000000000});

// Boards that can scan: the bulk converter, or immediate inputs.
bool CanScan(const TDeviceData &d) { return d.bADCBulk || d.ImmADCs != 0; }

// The checks every scan makes before the engine: a board that can scan, a buffer.
uint32_t CheckScan(BoardRef board, const void *pBuf) {
    if (!CanScan(board.Record())) return KORVO_ERROR_FEATURE_MISSING;
    return pBuf == nullptr ? KORVO_ERROR_INVALID_PARAMETER : KORVO_SUCCESS;
}

// Counts reach the caller only from a scan that succeeded: after a forced start they would not
// be what the trigger was to capture.
uint32_t ScanCounts(BoardRef board, uint16_t *pBuf, int32_t TimeoutMS) {
    uint32_t result = CheckScan(board, pBuf);
    if (result != KORVO_SUCCESS) return result;
    TScan scan;
    result = RunScan(board, scan, TimeoutMS);
    if (result == KORVO_SUCCESS) StoreCounts(scan, pBuf);
    return result;
}

// Volts also after a forced start (KORVO_ERROR_TIMEOUT): the samples are there, and the result
// says how they were started.
uint32_t ScanVolts(BoardRef board, double *pBuf, int32_t TimeoutMS) {
    uint32_t result = CheckScan(board, pBuf);
    if (result != KORVO_SUCCESS) return result;
    TScan scan;
    result = RunScan(board, scan, TimeoutMS);
    if (result == KORVO_SUCCESS || result == KORVO_ERROR_TIMEOUT) StoreVolts(scan, board.Record().RangeShift, pBuf);
    return result;
}

// The prologue of the scan exports, then the scan.
template <class Scan, class Buffer>
uint32_t ScanExport(uint32_t DeviceIndex, Buffer *pBuf, int32_t TimeoutMS, Scan scan) {
    const uint32_t result = PrepareDevice(DeviceIndex);
    if (result != KORVO_SUCCESS) return result;
    return scan(BoardRef{DeviceIndex}, pBuf, TimeoutMS);
}

// A triggered scan always has a time-out: 0 and below mean the shortest.
int32_t TriggerTimeout(int32_t TimeoutMS) { return TimeoutMS > 0 ? TimeoutMS : 1; }

// The working block of a reference measurement: every byte 0 but the range code of the first
// channel group, the reference selection, and Oversample 255 over a scan of channel 0 alone. A
// reference read in a bipolar range is measured on the bipolar side.
std::vector<uint8_t> ReferenceBlock(const std::vector<uint8_t> &saved, uint32_t CalRefIndex) {
    std::vector<uint8_t> block(saved.size(), 0);
    block[0] = saved[0];
    block[kCalModeByte] = static_cast<uint8_t>(kMeasureReference | (CalRefIndex == 1 ? kHighReference : 0) |
                                               (saved[0] & kBipolarBit ? kBipolarSide : 0));
    block[kOversampleByte] = 255;
    return block;
}

}  // namespace

uint32_t SoftwareStart(BoardRef board, uint32_t channel, uint16_t *pData) {
    if (!board.Record().bADCBulk) return KORVO_ERROR_FEATURE_MISSING;
    if (acquisition::ConverterTaken(board)) return KORVO_ERROR_BUSY;
    if (pData == nullptr) return KORVO_ERROR_BAD_BUFFER;
    *pData = 0;
    return VendorWrite(board, kStartRequest, 0, static_cast<uint16_t>(channel), 0, nullptr);
}

uint32_t GetScanV(BoardRef board, double *pBuf) { return ScanVolts(board, pBuf, 0); }

// Measures a reference through an ordinary scan of channel 0 on a block that selects it, and
// puts the caller's block back afterwards, whatever the scan gave. A working block that did not
// reach the board would measure the channels instead, and a block that could not be put back
// leaves the board measuring the reference: both are failures, not readings.
uint32_t GetCalRefV(BoardRef board, uint32_t CalRefIndex, double *pVolts) {
    if (!HasConverterBlock(board.Record())) return KORVO_ERROR_FEATURE_MISSING;
    if (pVolts == nullptr) return KORVO_ERROR_INVALID_PARAMETER;
    const TDeviceData &d = board.Record();
    std::vector<uint8_t> saved(d.ConfigBytes, 0);
    uint32_t length = d.ConfigBytes;
    uint32_t result = ReadConfig(board, saved.data(), &length);
    if (result != KORVO_SUCCESS) return result;
    // The index is looked at once the block is in hand, as the reference selection is built from
    // it; an index that names no reference puts the block back unchanged.
    if (CalRefIndex > 1) {
        WriteConfig(board, saved.data(), &length);
        return KORVO_ERROR_INDEX_OUT_OF_RANGE;
    }
    std::vector<uint8_t> working = ReferenceBlock(saved, CalRefIndex);
    std::vector<double> volts(d.ADCMUXChannels, kNotScanned);
    result = WriteConfig(board, working.data(), &length);
    if (result == KORVO_SUCCESS) result = GetScanV(board, volts.data());
    const uint32_t restored = WriteConfig(board, saved.data(), &length);
    if (result == KORVO_SUCCESS) result = restored;
    if (result == KORVO_SUCCESS) *pVolts = volts[0];
    return result;
}

}  // namespace korvo::adc

using namespace korvo;
using namespace korvo::adc;

// The conversions this starts go to the bulk pipe; nothing comes back in *pData.
uint32_t ADC_GetImmediate(uint32_t DeviceIndex, uint32_t Channel, uint16_t *pData) {
    KORVO_GUARD_BEGIN
    const uint32_t result = PrepareDevice(DeviceIndex);
    if (result != KORVO_SUCCESS) return result;
    return SoftwareStart(BoardRef{DeviceIndex}, Channel, pData);
    KORVO_GUARD_END
}

uint32_t ADC_GetScan(uint32_t DeviceIndex, uint16_t *pBuf) {
    KORVO_GUARD_BEGIN
    return ScanExport(DeviceIndex, pBuf, 0, ScanCounts);
    KORVO_GUARD_END
}

uint32_t ADC_GetScanV(uint32_t DeviceIndex, double *pBuf) {
    KORVO_GUARD_BEGIN
    return ScanExport(DeviceIndex, pBuf, 0, ScanVolts);
    KORVO_GUARD_END
}

uint32_t ADC_GetTrigScan(uint32_t DeviceIndex, uint16_t *pBuf, int32_t TimeoutMS) {
    KORVO_GUARD_BEGIN
    return ScanExport(DeviceIndex, pBuf, TriggerTimeout(TimeoutMS), ScanCounts);
    KORVO_GUARD_END
}

uint32_t ADC_GetTrigScanV(uint32_t DeviceIndex, double *pBuf, int32_t TimeoutMS) {
    KORVO_GUARD_BEGIN
    return ScanExport(DeviceIndex, pBuf, TriggerTimeout(TimeoutMS), ScanVolts);
    KORVO_GUARD_END
}

// A whole scan, of which the caller wants one channel. A channel on the board but outside the
// block's scan range is not converted and reads as the NaN.
uint32_t ADC_GetChannelV(uint32_t DeviceIndex, uint32_t ChannelIndex, double *pVolts) {
    KORVO_GUARD_BEGIN
    uint32_t result = PrepareDevice(DeviceIndex);
    if (result != KORVO_SUCCESS) return result;
    const TDeviceData &d = DeviceTable[DeviceIndex];
    const uint32_t channels = d.bADCBulk ? d.ADCMUXChannels : d.ImmADCs;
    if (channels == 0) return KORVO_ERROR_FEATURE_MISSING;
    if (pVolts == nullptr) return KORVO_ERROR_INVALID_PARAMETER;
    if (ChannelIndex >= channels) return KORVO_ERROR_INDEX_OUT_OF_RANGE;
    std::vector<double> volts(channels, kNotScanned);
    result = GetScanV(BoardRef{DeviceIndex}, volts.data());
    if (result == KORVO_SUCCESS) *pVolts = volts[ChannelIndex];
    return result;
    KORVO_GUARD_END
}

uint32_t ADC_GetCalRefV(uint32_t DeviceIndex, uint32_t CalRefIndex, double *pVolts) {
    KORVO_GUARD_BEGIN
    const uint32_t result = PrepareDevice(DeviceIndex);
    if (result != KORVO_SUCCESS) return result;
    return GetCalRefV(BoardRef{DeviceIndex}, CalRefIndex, pVolts);
    KORVO_GUARD_END
}
