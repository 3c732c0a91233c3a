// The older digital peripherals, each gated by a capability flag of the product table: the SPI
// master, the older debounce engine and the synchronisation generator; and the repeated port
// reading that fills a buffer with successive readings.
#include <cmath>

#include "core/Guard.h"
#include "dio/DioInternal.h"
#include "transport/BoardTransfers.h"

namespace korvo::dio {
namespace {

// The synchronisation generator counts a 3 kHz tick: the rate is 3000 Hz over an 8-bit divisor
// (0 switches it off), each timing value a count of thirds of a tick, at most 255.
constexpr double kSyncTick = kSyncTickHz;
constexpr double kSyncSlowest = kSyncTick / 255.5;  // below this the divisor would round past 255
constexpr double kThird = 0.3333333333333333;
constexpr double kMaxCount = 255.0;

uint16_t TwoBytes(uint8_t low, uint8_t high) { return static_cast<uint16_t>(low | high << 8); }

// Rounds to the nearest integer with halves to the even neighbour, at most `limit`.
uint8_t RoundedCount(double value, double limit) { return static_cast<uint8_t>(std::fmin(std::nearbyint(value), limit)); }

}  // namespace
}  // namespace korvo::dio

using namespace korvo;
using namespace korvo::dio;

// The two address bytes form the 16-bit address of the SPI peripheral, first byte high.
uint32_t DIO_SPI_Write(uint32_t DeviceIndex, uint8_t Address, uint8_t Reg, uint8_t Value) {
    KORVO_GUARD_BEGIN
    const uint32_t result = PrepareCapability(DeviceIndex, &TDeviceData::bDIOSPI);
    if (result != KORVO_SUCCESS) return result;
    return VendorWrite(BoardRef{DeviceIndex}, kSpiWrite, Value, TwoBytes(Reg, Address), 0, nullptr);
    KORVO_GUARD_END
}

uint32_t DIO_SPI_Read(uint32_t DeviceIndex, uint8_t Address, uint8_t Reg, uint8_t *pValue) {
    KORVO_GUARD_BEGIN
    const uint32_t result = PrepareCapability(DeviceIndex, &TDeviceData::bDIOSPI);
    if (result != KORVO_SUCCESS) return result;
    if (pValue == nullptr) return KORVO_ERROR_INVALID_PARAMETER;
    uint8_t value = 0;
    uint32_t length = 1;
    const uint32_t read = VendorRead(BoardRef{DeviceIndex}, kSpiRead, 0, TwoBytes(Reg, Address), &length, &value);
    if (read == KORVO_SUCCESS) *pValue = value;
    return read;
    KORVO_GUARD_END
}

namespace {
uint32_t PrepareOlderDebounce(uint32_t &DeviceIndex) {
    return PrepareCapability(DeviceIndex, [](const TDeviceData &d) { return d.DIOBytes != 0 && d.bDIODebounce; });
}
}  // namespace

uint32_t DIO_ZEB_DebounceSet(uint32_t DeviceIndex, uint16_t DebounceCounts) {
    KORVO_GUARD_BEGIN
    const uint32_t result = PrepareOlderDebounce(DeviceIndex);
    if (result != KORVO_SUCCESS) return result;
    return VendorWrite(BoardRef{DeviceIndex}, kOlderDebounce, DebounceCounts, kDebounceSet, 0, nullptr);
    KORVO_GUARD_END
}

// Two bytes per port byte, straight into the caller's buffer.
uint32_t DIO_ZEB_DebounceReadAll(uint32_t DeviceIndex, void *pData) {
    KORVO_GUARD_BEGIN
    const uint32_t result = PrepareOlderDebounce(DeviceIndex);
    if (result != KORVO_SUCCESS) return result;
    uint32_t length = 2 * DeviceTable[DeviceIndex].DIOBytes;
    return VendorRead(BoardRef{DeviceIndex}, kOlderDebounce, 0, kDebounceRead, &length, pData);
    KORVO_GUARD_END
}

// Rates below the slowest the divisor reaches switch the generator off (divisor 0, all counts 0)
// and zero all four values. Negative, infinite and NaN values have no setting and are refused
// before anything is sent. The caller's values change only once the board has taken the setting.
uint32_t DIO_ZEB_DoSync(uint32_t DeviceIndex, double *pRateHz, double *pTiming1, double *pTiming2,
                        double *pTiming3) {
    KORVO_GUARD_BEGIN
    const uint32_t result = PrepareCapability(DeviceIndex, &TDeviceData::bSetCustomClocks);
    if (result != KORVO_SUCCESS) return result;
    double *const timings[3] = {pTiming1, pTiming2, pTiming3};
    if (pRateHz == nullptr || !UsableRate(*pRateHz)) return KORVO_ERROR_INVALID_PARAMETER;
    for (double *t : timings)
        if (t == nullptr || !UsableRate(*t)) return KORVO_ERROR_INVALID_PARAMETER;

    const double rate = *pRateHz;
    uint8_t divisor;
    if (rate < kSyncSlowest)
        divisor = 0;
    else if (rate >= kSyncTick)
        divisor = 1;
    else
        divisor = RoundedCount(kSyncTick / rate, kMaxCount);
    double rateBack = 0.0;
    double timingsBack[3] = {};
    uint8_t counts[3] = {};
    if (divisor != 0) {
        rateBack = kSyncTick / divisor;
        for (int i = 0; i < 3; ++i) {
            counts[i] = RoundedCount(3.0 * *timings[i], kMaxCount);
            timingsBack[i] = counts[i] * kThird;
        }
    }
    const uint32_t sent = VendorWrite(BoardRef{DeviceIndex}, kSyncPulses, TwoBytes(divisor, counts[0]),
                                             TwoBytes(counts[1], counts[2]), 0, nullptr);
    if (sent != KORVO_SUCCESS) return sent;
    *pRateHz = rateBack;
    for (int i = 0; i < 3; ++i) *timings[i] = timingsBack[i];
    return KORVO_SUCCESS;
    KORVO_GUARD_END
}

// Fills the buffer with as many whole port readings as fit. *pSize is the buffer's size in and
// the bytes stored out, on every return (0 after an early failure). It runs the index check and
// the capability fill itself, so that the size is cleared on those failures too.
uint32_t DIO_ZEB_ReadAllString(uint32_t DeviceIndex, void *pBuffer, uint32_t *pSize) {
    if (pSize == nullptr) return KORVO_ERROR_INTERNAL;
    KORVO_GUARD_BEGIN
    try {
        uint32_t result = CheckDeviceIndex(DeviceIndex);
        if (result == KORVO_SUCCESS) result = FillDeviceCapabilities(DeviceIndex);
        if (result == KORVO_SUCCESS && DeviceTable[DeviceIndex].DIOBytes == 0) result = KORVO_ERROR_FEATURE_MISSING;
        if (result != KORVO_SUCCESS) {
            *pSize = 0;
            return result;
        }
        const uint32_t reading = DeviceTable[DeviceIndex].DIOBytes;
        auto *at = static_cast<uint8_t *>(pBuffer);
        uint32_t remaining = *pSize;
        uint32_t total = 0;
        while (remaining >= reading) {
            uint32_t length = reading;
            result = VendorRead(BoardRef{DeviceIndex}, kReadPort, 0, 0, &length, at);
            if (result != KORVO_SUCCESS || length < reading) break;  // a short reading is not counted
            total += reading;
            at += reading;
            remaining -= reading;
        }
        *pSize = total;
        return result;
    } catch (...) {
        *pSize = 0;
        throw;
    }
    KORVO_GUARD_END
}
