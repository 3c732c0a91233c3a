// The user EEPROM area and the flash memory of the boards.
//
// User EEPROM: 256 bytes at board EEPROM addresses 0x1E00-0x1EFF, request 162, written 32 bytes
// per request. Flash: 2 MiB of 65536-byte sectors addressed in 16-bit words; request 181 reads
// and writes (4096 bytes per write), 252 erases a sector. The word address has 20 bits: its low
// 16 go in wValue and the rest in wIndex.
#include <algorithm>

#include "core/Core.h"
#include "core/Guard.h"
#include "core/MemorySizes.h"
#include "protocol/Core.h"
#include "transport/BoardTransfers.h"

namespace korvo {
namespace {

constexpr uint32_t kUserEepromSize = kUserEepromBytes;
constexpr uint32_t kEepromChunk = 32;

constexpr uint32_t kFlashReadLimit = 0x100000;
constexpr uint32_t kFlashChunk = 4096;

uint16_t FlashWordAddress(uint32_t byteAddress) { return static_cast<uint16_t>(byteAddress / 2); }
uint16_t FlashHighBits(uint32_t byteAddress) { return static_cast<uint16_t>(byteAddress >> 17); }

// Sends `size` bytes in requests of at most `chunk` bytes (one request with no data for size 0);
// `request` sends one piece at an offset. Stops at the first failure.
template <class Send>
uint32_t SendInChunks(uint32_t size, uint32_t chunk, Send request) {
    uint32_t offset = 0;
    while (size - offset > chunk) {
        const uint32_t result = request(offset, chunk);
        if (result != KORVO_SUCCESS) return result;
        offset += chunk;
    }
    return request(offset, size - offset);
}

uint32_t RequireFlash(uint32_t &DeviceIndex) {
    return PrepareCapability(DeviceIndex, [](const TDeviceData &d) { return d.FlashSectors != 0; });
}

}  // namespace

uint32_t FlashWrite(BoardRef board, uint32_t start, uint32_t size, const void *data) {
    if (board.Record().FlashSectors == 0) return KORVO_ERROR_FEATURE_MISSING;
    if (start >= kFlashSize) return KORVO_ERROR_OUT_OF_AREA;
    if (size > kFlashSize - start) return KORVO_ERROR_BAD_LENGTH;
    size &= ~1u;
    const uint8_t *bytes = static_cast<const uint8_t *>(data);
    return SendInChunks(size, kFlashChunk, [&](uint32_t offset, uint32_t chunk) {
        const uint32_t address = start + offset;
        return VendorWrite(board, kFlashRequest, FlashWordAddress(address), FlashHighBits(address), chunk,
                           bytes ? bytes + offset : nullptr);
    });
}

uint32_t FlashEraseSector(BoardRef board, int32_t sector) {
    if (sector < 0 || sector >= board.Record().FlashSectors) return KORVO_ERROR_OUT_OF_AREA;
    return VendorWrite(board, kFlashEraseRequest, 0, static_cast<uint16_t>(sector), 0, nullptr);
}

}  // namespace korvo

using namespace korvo;

// The range checks come before the index is resolved: a bad address is reported even for an
// index that names no board.
uint32_t CustomEEPROMRead(uint32_t DeviceIndex, uint32_t StartAddress, uint32_t *DataSize, void *pData) {
    KORVO_GUARD_BEGIN
    if (StartAddress >= kUserEepromSize) return KORVO_ERROR_OUT_OF_AREA;
    if (DataSize == nullptr) return KORVO_ERROR_INVALID_PARAMETER;
    if (*DataSize > kUserEepromSize - StartAddress) return KORVO_ERROR_BAD_LENGTH;
    const uint32_t result = PrepareDevice(DeviceIndex);
    if (result != KORVO_SUCCESS) return result;
    return VendorRead(BoardRef{DeviceIndex}, kEepromRequest, static_cast<uint16_t>(kUserEepromBase + StartAddress), 0,
                      DataSize, pData);
    KORVO_GUARD_END
}

uint32_t CustomEEPROMWrite(uint32_t DeviceIndex, uint32_t StartAddress, uint32_t DataSize, void *pData) {
    KORVO_GUARD_BEGIN
    if (StartAddress >= kUserEepromSize) return KORVO_ERROR_OUT_OF_AREA;
    if (DataSize > kUserEepromSize - StartAddress) return KORVO_ERROR_BAD_LENGTH;
    const uint32_t result = PrepareDevice(DeviceIndex);
    if (result != KORVO_SUCCESS) return result;
    const uint8_t *bytes = static_cast<const uint8_t *>(pData);
    return SendInChunks(DataSize, kEepromChunk, [&](uint32_t offset, uint32_t size) {
        return VendorWrite(BoardRef{DeviceIndex}, kEepromRequest,
                           static_cast<uint16_t>(kUserEepromBase + StartAddress + offset), 0, size,
                           bytes ? bytes + offset : nullptr);
    });
    KORVO_GUARD_END
}

uint32_t KORVO_FlashRead(uint32_t DeviceIndex, uint32_t StartAddress, uint32_t *DataSize, void *pData) {
    KORVO_GUARD_BEGIN
    const uint32_t result = RequireFlash(DeviceIndex);
    if (result != KORVO_SUCCESS) return result;
    if (StartAddress >= kFlashReadLimit) return KORVO_ERROR_OUT_OF_AREA;
    if (DataSize == nullptr) return KORVO_ERROR_INVALID_PARAMETER;
    if (*DataSize > kFlashReadLimit - StartAddress) return KORVO_ERROR_BAD_LENGTH;
    *DataSize &= ~1u;  // whole words only
    // The high address bits go in wIndex as for writes; a board that ignores wIndex on reads
    // reads the same below 0x20000. Read in pieces of 4096 bytes, as the writes go: the systems'
    // USB stacks take no longer control transfer (Linux's libusb refuses one as an invalid parameter). A piece
    // that comes back short ends the read there.
    uint8_t *bytes = static_cast<uint8_t *>(pData);
    const uint32_t wanted = *DataSize;
    uint32_t delivered = 0;
    for (;;) {
        const uint32_t address = StartAddress + delivered;
        const uint32_t asked = std::min(wanted - delivered, kFlashChunk);
        uint32_t got = asked;
        const uint32_t r = VendorRead(BoardRef{DeviceIndex}, kFlashRequest, FlashWordAddress(address),
                                      FlashHighBits(address), &got, bytes ? bytes + delivered : nullptr);
        *DataSize = delivered + got;
        if (r != KORVO_SUCCESS) return r;
        delivered += got;
        if (got < asked || delivered == wanted) return KORVO_SUCCESS;
    }
    KORVO_GUARD_END
}

uint32_t KORVO_FlashWrite(uint32_t DeviceIndex, uint32_t StartAddress, uint32_t DataSize, void *pData) {
    KORVO_GUARD_BEGIN
    const uint32_t result = RequireFlash(DeviceIndex);
    if (result != KORVO_SUCCESS) return result;
    return FlashWrite(BoardRef{DeviceIndex}, StartAddress, DataSize, pData);
    KORVO_GUARD_END
}

uint32_t KORVO_FlashEraseSector(uint32_t DeviceIndex, int32_t Sector) {
    KORVO_GUARD_BEGIN
    const uint32_t result = RequireFlash(DeviceIndex);
    if (result != KORVO_SUCCESS) return result;
    return FlashEraseSector(BoardRef{DeviceIndex}, Sector);
    KORVO_GUARD_END
}
