// The capability fill: a board's product ID, read once per opening from its device descriptor,
// picks its entry of the product table, which is copied into the record.
#include "core/ProductTable.h"

#include "core/Core.h"

namespace korvo {

uint32_t FillDeviceCapabilities(uint32_t slot) {
    TDeviceData &d = DeviceTable[slot];
    if (!d.bGotHandle) return d.bDeviceWasHere ? KORVO_ERROR_DEVICE_REMOVED : KORVO_ERROR_NO_BOARD;
    if (d.bOpen) return KORVO_SUCCESS;

    d.PID = 0xFFFFFFFFu;
    uint8_t descriptor[18] = {};
    const uint32_t result = ReadDeviceDescriptor(slot, descriptor);
    if (result != KORVO_SUCCESS) return result;
    d.PID = static_cast<uint32_t>(descriptor[10]) | static_cast<uint32_t>(descriptor[11]) << 8;

    const Capabilities c = CapabilitiesOf(d.PID);
#define KORVO_COPY_CAPABILITY(type, name, reset) d.name = c.name;
    KORVO_CAPABILITY_FIELDS(KORVO_COPY_CAPABILITY)
#undef KORVO_COPY_CAPABILITY
    if (c.bSetsDACsUsed) d.DACsUsed = c.DACsUsed;
    d.StreamingBlockSize = kDefaultStreamingBlockSize;
    d.LastDIOData.resize(d.DIOBytes, 0);
    d.bOpen = true;
    return KORVO_SUCCESS;
}

}  // namespace korvo
