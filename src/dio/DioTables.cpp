// The digital peripherals of the newer firmware command set: debounce configuration and
// debounced reading, input latches, the automap table and its tick, and the PWM table. Each is a
// sub-command of request 60 (in wIndex) or a plain read; every operation probes for the command
// set right after its prologue. The bytes of the tables are the board's: the library moves them.
//
// A caller's table or byte that cannot be read, or a buffer that cannot be written, gives
// KORVO_ERROR_BAD_BUFFER.
#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "core/Guard.h"
#include "dio/DioInternal.h"
#include "transport/BoardTransfers.h"

namespace korvo::dio {
namespace {

uint32_t SendSetting(uint32_t slot, uint16_t setting, uint32_t length, void *data) {
    return VendorWrite(BoardRef{slot}, kSettingsRequest, 0, setting, length, data);
}

// A one-byte setting from the caller's byte.
uint32_t SendByteSetting(uint32_t DeviceIndex, uint16_t setting, const uint8_t *pByte) {
    const uint32_t result = PrepareFirmware20(DeviceIndex);
    if (result != KORVO_SUCCESS) return result;
    if (pByte == nullptr) return KORVO_ERROR_BAD_BUFFER;
    uint8_t byte = *pByte;
    return SendSetting(DeviceIndex, setting, 1, &byte);
}

// Whether the caller's length can be read and, when it covers a whole entry, its table too. The
// pointers are looked at before the length's limit, so a refused call changes nothing.
bool TableReadable(const uint32_t *pLength, const void *pTable) {
    return pLength != nullptr && (pTable != nullptr || (*pLength & ~1u) == 0);
}

// The caller's table length against its limit (KORVO_ERROR_BAD_LENGTH above it), rounded down to whole 2-byte
// entries and written back before anything is sent.
uint32_t TakeTableLength(uint32_t *pLength, uint32_t limit, uint32_t &length) {
    if (*pLength > limit) return KORVO_ERROR_BAD_LENGTH;
    length = *pLength & ~1u;
    *pLength = length;
    return KORVO_SUCCESS;
}

// Reads the three latch groups (3 x DIOBytes bytes). The board clears its latches as it sends them.
uint32_t ReadLatches(uint32_t slot, std::vector<uint8_t> &latches, uint32_t &length) {
    latches.assign(3 * static_cast<size_t>(DeviceTable[slot].DIOBytes), 0);
    length = static_cast<uint32_t>(latches.size());
    return VendorRead(BoardRef{slot}, kReadLatches, 0, 0, &length, latches.data());
}

}  // namespace
}  // namespace korvo::dio

using namespace korvo;
using namespace korvo::dio;

uint32_t DIO_Deb_SetConfig(uint32_t DeviceIndex, const void *pConfig, const uint32_t *pLength) {
    KORVO_GUARD_BEGIN
    const uint32_t result = PrepareFirmware20(DeviceIndex);
    if (result != KORVO_SUCCESS) return result;
    if (pLength == nullptr) return KORVO_ERROR_BAD_BUFFER;
    const uint32_t length = *pLength;
    if (pConfig == nullptr && length != 0) return KORVO_ERROR_BAD_BUFFER;
    if (length > kDebounceConfigMax) return KORVO_ERROR_BAD_LENGTH;
    std::vector<uint8_t> config(length);
    if (length) std::memcpy(config.data(), pConfig, length);
    return SendSetting(DeviceIndex, kDebounceConfig, length, config.data());
    KORVO_GUARD_END
}

// The caller's bytes go into the buffer first, so bytes a short reply does not cover come back
// as they were.
uint32_t DIO_Deb_ReadAll(uint32_t DeviceIndex, void *pData) {
    KORVO_GUARD_BEGIN
    const uint32_t result = PrepareFirmware20(DeviceIndex);
    if (result != KORVO_SUCCESS) return result;
    const uint32_t bytes = DeviceTable[DeviceIndex].DIOBytes;
    if (pData == nullptr && bytes != 0) return KORVO_ERROR_BAD_BUFFER;
    std::vector<uint8_t> port(bytes);
    if (bytes) std::memcpy(port.data(), pData, bytes);
    uint32_t length = bytes;
    const uint32_t read = VendorRead(BoardRef{DeviceIndex}, kReadDebounced, 0, 0, &length, port.data());
    if (read != KORVO_SUCCESS) return read;
    if (length) std::memcpy(pData, port.data(), std::min(length, bytes));
    return KORVO_SUCCESS;
    KORVO_GUARD_END
}

uint32_t DIO_Latch_SetDivisor(uint32_t DeviceIndex, const uint8_t *pDivisor) {
    KORVO_GUARD_BEGIN
    return SendByteSetting(DeviceIndex, kLatchDivisor, pDivisor);
    KORVO_GUARD_END
}

uint32_t DIO_Latch_Reset(uint32_t DeviceIndex) {
    KORVO_GUARD_BEGIN
    const uint32_t result = PrepareFirmware20(DeviceIndex);
    if (result != KORVO_SUCCESS) return result;
    std::vector<uint8_t> latches;
    uint32_t length = 0;
    return ReadLatches(DeviceIndex, latches, length);
    KORVO_GUARD_END
}

// The reply holds three groups of DIOBytes bytes; the caller's buffers receive, in order, the
// groups at offsets DIOBytes, 2 x DIOBytes and 0, each cut to the caller's length. The length
// comes back as the port's size, however much was copied.
uint32_t DIO_Latch_Read(uint32_t DeviceIndex, void *pFirst, void *pSecond, void *pThird, uint32_t *pLength) {
    KORVO_GUARD_BEGIN
    const uint32_t result = PrepareFirmware20(DeviceIndex);
    if (result != KORVO_SUCCESS) return result;
    if (pLength == nullptr) return KORVO_ERROR_BAD_BUFFER;
    const uint32_t bytes = DeviceTable[DeviceIndex].DIOBytes;
    const uint32_t n = std::min(*pLength, bytes);
    void *const buffers[3] = {pFirst, pSecond, pThird};
    if (n != 0 && std::any_of(std::begin(buffers), std::end(buffers), [](void *b) { return b == nullptr; }))
        return KORVO_ERROR_BAD_BUFFER;
    std::vector<uint8_t> latches;
    uint32_t length = 0;
    const uint32_t read = ReadLatches(DeviceIndex, latches, length);
    if (read != KORVO_SUCCESS) return read;
    if (length < latches.size()) return KORVO_ERROR_INVALID_DATA;
    const uint32_t offsets[3] = {bytes, 2 * bytes, 0};
    for (int i = 0; i < 3; ++i)
        if (n) std::memcpy(buffers[i], latches.data() + offsets[i], n);
    *pLength = bytes;
    return KORVO_SUCCESS;
    KORVO_GUARD_END
}

uint32_t DIO_Automap_ClearTable(uint32_t DeviceIndex) {
    KORVO_GUARD_BEGIN
    const uint32_t result = PrepareFirmware20(DeviceIndex);
    if (result != KORVO_SUCCESS) return result;
    return SendSetting(DeviceIndex, kAutomapClear, 0, nullptr);
    KORVO_GUARD_END
}

uint32_t DIO_Automap_SetTable(uint32_t DeviceIndex, const void *pTable, uint32_t *pLength) {
    KORVO_GUARD_BEGIN
    uint32_t result = PrepareFirmware20(DeviceIndex);
    if (result != KORVO_SUCCESS) return result;
    if (!TableReadable(pLength, pTable)) return KORVO_ERROR_BAD_BUFFER;
    uint32_t length = 0;
    result = TakeTableLength(pLength, kAutomapTableMax, length);
    if (result != KORVO_SUCCESS) return result;
    std::vector<uint8_t> table(length);
    if (length) std::memcpy(table.data(), pTable, length);
    return SendSetting(DeviceIndex, kAutomapTable, length, table.data());
    KORVO_GUARD_END
}

// The entry travels low byte first.
uint32_t DIO_Automap_AddEntry(uint32_t DeviceIndex, const uint16_t *pEntry) {
    KORVO_GUARD_BEGIN
    const uint32_t result = PrepareFirmware20(DeviceIndex);
    if (result != KORVO_SUCCESS) return result;
    if (pEntry == nullptr) return KORVO_ERROR_BAD_BUFFER;
    uint8_t entry[2] = {static_cast<uint8_t>(*pEntry), static_cast<uint8_t>(*pEntry >> 8)};
    return SendSetting(DeviceIndex, kAutomapEntry, sizeof entry, entry);
    KORVO_GUARD_END
}

uint32_t DIO_Automap_SetTickDivisor(uint32_t DeviceIndex, const uint8_t *pDivisor) {
    KORVO_GUARD_BEGIN
    return SendByteSetting(DeviceIndex, kAutomapTick, pDivisor);
    KORVO_GUARD_END
}

// The board always receives the whole block, entry count included, so a short table reaches it
// whole with its count and the entries beyond it zero.
uint32_t DIO_PWM_SetAll(uint32_t DeviceIndex, const uint8_t *pLeading, const void *pTable, uint32_t *pLength) {
    KORVO_GUARD_BEGIN
    uint32_t result = PrepareFirmware20(DeviceIndex);
    if (result != KORVO_SUCCESS) return result;
    if (pLeading == nullptr || !TableReadable(pLength, pTable)) return KORVO_ERROR_BAD_BUFFER;
    uint32_t length = 0;
    result = TakeTableLength(pLength, kPwmTableMax, length);
    if (result != KORVO_SUCCESS) return result;
    std::array<uint8_t, kPwmBlockSize> block{};
    block[0] = *pLeading;
    if (length) std::memcpy(block.data() + 1, pTable, length);
    block[kPwmBlockSize - 1] = static_cast<uint8_t>(length / 2);
    return SendSetting(DeviceIndex, kPwmTable, kPwmBlockSize, block.data());
    KORVO_GUARD_END
}
