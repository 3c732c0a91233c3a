// Identity queries: what a board reports about itself.
#include <algorithm>
#include <vector>

#include "core/Core.h"
#include "core/Guard.h"
#include "protocol/Core.h"
#include "transport/BoardTransfers.h"

namespace korvo {

namespace {

// The name string is string descriptor 2, asked for with vendor request 6.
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
    result = VendorRead(BoardRef{DeviceIndex}, kGetDescriptorRequest, kNameStringValue, 0, &length, reply.data());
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

namespace korvo {
namespace {

// The serial number: 8 bytes little-endian at EEPROM address 0x1DF8. All zero means none.
constexpr uint64_t kNoSerialNumber = ~uint64_t{0};
constexpr uint32_t kNotFound = 0xFFFFFFFFu;

// Counts the slots for which `matches` holds: the first gives the result, a second makes the
// status KORVO_ERROR_SEVERAL_BOARDS, none leaves KORVO_ERROR_NO_BOARD. The status goes to the thread's last-error value.
template <class Match>
uint32_t FindOneSlot(Match matches) {
    uint32_t found = kNotFound;
    uint32_t status = KORVO_ERROR_NO_BOARD;
    for (uint32_t slot = 0; slot < kMaxDevices; ++slot) {
        if (!matches(slot)) continue;
        if (found == kNotFound) {
            found = slot;
            status = KORVO_SUCCESS;
        } else {
            status = KORVO_ERROR_SEVERAL_BOARDS;
        }
    }
    SetThreadLastError(status);
    return found;
}

// Reads `size` bytes of the user EEPROM area of a slot; true when exactly that many arrived.
bool ReadUserEeprom(uint32_t slot, uint32_t address, uint32_t size, uint8_t *data) {
    uint32_t got = size;
    return CustomEEPROMRead(slot, address, &got, data) == KORVO_SUCCESS && got == size;
}

}  // namespace
}  // namespace korvo

uint32_t ResolveDeviceIndex(uint32_t DeviceIndex) {
    const uint32_t result = CheckDeviceIndex(DeviceIndex);
    SetThreadLastError(result);
    return result == KORVO_SUCCESS ? DeviceIndex : kNotFound;
}

uint32_t GetDeviceSerialNumber(uint32_t DeviceIndex, uint64_t *pSerialNumber) {
    KORVO_GUARD_BEGIN
    const uint32_t result = PrepareDevice(DeviceIndex);
    if (result != KORVO_SUCCESS) return result;
    if (pSerialNumber == nullptr) return KORVO_ERROR_INVALID_PARAMETER;
    uint8_t bytes[8] = {};
    uint32_t length = sizeof bytes;
    // A reply of the wrong length is mapped like a failure; clearing the last error first keeps
    // an error left by an earlier call from being taken for this one's.
    SetThreadLastError(0);
    if (VendorRead(BoardRef{DeviceIndex}, kEepromRequest, kSerialNumberAddress, 0, &length, bytes) != KORVO_SUCCESS ||
        length != sizeof bytes)
        return HandleTransferError(DeviceIndex);
    uint64_t serial = 0;
    for (int i = 7; i >= 0; --i) serial = serial << 8 | bytes[i];
    if (serial == 0) serial = kNoSerialNumber;
    *pSerialNumber = serial;
    return serial == kNoSerialNumber ? KORVO_ERROR_NOT_SUPPORTED : KORVO_SUCCESS;
    KORVO_GUARD_END
}

uint32_t GetDeviceUniqueStr(uint32_t DeviceIndex, uint32_t *pStrLength, void *pUniqueStr) {
    KORVO_GUARD_BEGIN
    uint64_t serial = 0;
    const uint32_t result = GetDeviceSerialNumber(DeviceIndex, &serial);
    if (result != KORVO_SUCCESS) return result;
    if (pStrLength == nullptr || (pUniqueStr == nullptr && *pStrLength != 0)) return KORVO_ERROR_INVALID_PARAMETER;
    const uint32_t n = std::min<uint32_t>(*pStrLength, 8);
    for (uint32_t i = 0; i < n; ++i) static_cast<uint8_t *>(pUniqueStr)[i] = static_cast<uint8_t>(serial >> (8 * i));
    return KORVO_SUCCESS;
    KORVO_GUARD_END
}

uint32_t GetDeviceBySerialNumber(uint64_t SerialNumber) {
    try {
        for (uint32_t slot = 0; slot < kMaxDevices; ++slot) {
            uint64_t serial = 0;
            if (GetDeviceSerialNumber(slot, &serial) == KORVO_SUCCESS && serial == SerialNumber) return slot;
        }
    } catch (...) {
        LetThreadEnd();
    }
    return kNotFound;
}

uint32_t GetDeviceByEEPROMByte(uint8_t Data) {
    try {
        return FindOneSlot([&](uint32_t slot) {
            uint8_t byte = 0;
            return ReadUserEeprom(slot, 0, 1, &byte) && byte == Data;
        });
    } catch (...) {
        LetThreadEnd();
        SetThreadLastError(KORVO_ERROR_INTERNAL);
        return kNotFound;
    }
}

uint32_t GetDeviceByEEPROMData(uint32_t StartAddress, uint32_t DataSize, void *pData) {
    if (DataSize > 256) {
        SetThreadLastError(KORVO_ERROR_BAD_LENGTH);
        return kNotFound;
    }
    if (DataSize == 0) return ResolveDeviceIndex(kFirstPresentDevice);
    if (pData == nullptr) {
        SetThreadLastError(KORVO_ERROR_INVALID_PARAMETER);
        return kNotFound;
    }
    try {
        std::vector<uint8_t> bytes(DataSize);
        return FindOneSlot([&](uint32_t slot) {
            return ReadUserEeprom(slot, StartAddress, DataSize, bytes.data()) &&
                   std::equal(bytes.begin(), bytes.end(), static_cast<const uint8_t *>(pData));
        });
    } catch (...) {
        LetThreadEnd();
        SetThreadLastError(KORVO_ERROR_INTERNAL);
        return kNotFound;
    }
}
