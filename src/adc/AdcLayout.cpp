// What a caller needs to turn the converter's raw counts into volts itself (bulk acquisitions and
// continuous buffers arrive as counts): how many inputs the board has, and how many consecutive
// channels one range-code byte of the configuration block governs.
#include "KORVO.h"
#include "core/Core.h"
#include "core/Guard.h"

using namespace korvo;

uint32_t KORVO_GetAnalogInputLayout(uint32_t DeviceIndex, uint32_t *pChannels, uint32_t *pChannelsPerRangeCode) {
    KORVO_GUARD_BEGIN
    const uint32_t result = PrepareDevice(DeviceIndex);
    if (result != KORVO_SUCCESS) return result;
    const TDeviceData &d = DeviceTable[DeviceIndex];
    const uint32_t channels = d.bADCBulk ? d.ADCMUXChannels : d.ImmADCs;
    if (channels == 0) return KORVO_ERROR_FEATURE_MISSING;
    if (pChannels == nullptr || pChannelsPerRangeCode == nullptr) return KORVO_ERROR_INVALID_PARAMETER;
    *pChannels = channels;
    // The immediate inputs have no block: each reads 0-5 V on its own.
    *pChannelsPerRangeCode = d.bADCBulk ? 1u << d.RangeShift : 1u;
    return KORVO_SUCCESS;
    KORVO_GUARD_END
}
