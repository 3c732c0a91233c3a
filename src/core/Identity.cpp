// Identity queries: what a board reports about itself.
#include <algorithm>
#include <vector>

#include "core/CoreExports.h"
#include "core/Guard.h"

namespace korvo {

namespace {

// The name string is string descriptor 2, asked for with vendor request 6.
constexpr uint8_t kNameRequest = 6;
constexpr uint16_t kNameDescriptor = 0x0302;
// A request moves at most 65535 bytes; no descriptor is longer than 255.
constexpr uint32_t kMaxNameUnits = 32767;

// Names are converted to 8-bit text as Latin-1: code units below 256 stand for themselves, any
// other character becomes "?".
char NarrowChar(uint16_t unit) { return unit < 256 ? static_cast<char>(unit) : '?'; }

}  // namespace

}  // namespace korvo

using namespace korvo;

uint32_t QueryDeviceInfo(uint32_t DeviceIndex, uint32_t *pPID, uint32_t *pNameSize, char *pName,
                         uint32_t *pDIOBytes, uint32_t *pCounters) {
    uint32_t result = CheckDeviceIndex(DeviceIndex);
    if (result != KORVO_SUCCESS) return result;
    KORVO_GUARD_BEGIN
    TDeviceData &d = DeviceTable[DeviceIndex];
    if (!d.bGotHandle) EnumerateDevices();
    result = FillDeviceCapabilities(DeviceIndex);
    if (result != KORVO_SUCCESS) return result;
    if (pPID) *pPID = d.PID;
    if (pDIOBytes) *pDIOBytes = d.DIOBytes;
    if (pCounters) *pCounters = d.Counters;
    if (pNameSize == nullptr) return KORVO_SUCCESS;
    if (!d.bGetName) {
        *pNameSize = 0;
        return KORVO_SUCCESS;
    }

    const uint32_t capacity = *pNameSize;
    const uint32_t units = std::min(capacity, kMaxNameUnits - 1) + 1;
    std::vector<uint16_t> reply(units, 0);
    uint32_t length = units * 2;
    result = GenericVendorRead(DeviceIndex, kNameRequest, kNameDescriptor, 0, &length, reply.data());
    if (result != KORVO_SUCCESS) return result;

    // Byte 0 of the reply is the descriptor's length: a 2-byte header, then the characters.
    const uint32_t bLength = static_cast<uint8_t>(reply[0] & 0xFF);
    uint32_t characters = bLength / 2;
    if (characters == 0) {
        *pNameSize = 0;
        return KORVO_SUCCESS;
    }
    characters -= 1;
    if (pName) {
        const uint32_t n = std::min({capacity, characters + 1, units - 1});
        for (uint32_t i = 0; i < n; ++i) {
            const uint8_t *unit = reinterpret_cast<const uint8_t *>(&reply[1 + i]);
            pName[i] = NarrowChar(static_cast<uint16_t>(unit[0] | unit[1] << 8));
        }
        // Room for more than the name: the byte after it terminates it.
        if (capacity > characters) pName[characters] = '\0';
    }
    *pNameSize = characters;
    return KORVO_SUCCESS;
    KORVO_GUARD_END
}
