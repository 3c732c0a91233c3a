// Immediate reads and writes of the digital port, and the two offline-word transfers.
//
// Line n is bit (n mod 8) of byte (n div 8). Every write sends the whole output image: the
// library keeps the bytes it last sent (LastDIOData) and changes one bit or byte of them, so a
// write costs one transfer and the port is never read back first. The image is changed before
// the transfer and stays changed when the transfer fails. Reads never touch it.
//
// No lock guards the image: two threads writing single bits of one board can each send an image
// without the other's change, so callers serialise the writes of a board.
#include <cstring>
#include <vector>

#include "core/Guard.h"
#include "dio/DioInternal.h"
#include "transport/BoardTransfers.h"

namespace korvo::dio {
namespace {

uint32_t SendImage(uint32_t slot) {
    TDeviceData &d = DeviceTable[slot];
    return VendorWrite(BoardRef{slot}, kWritePort, 0, 0, d.DIOBytes, d.LastDIOData.data());
}

// Reads the state of every line into a buffer of the library's own. The bytes a short reply does
// not cover read 0.
uint32_t ReadPort(uint32_t slot, std::vector<uint8_t> &port) {
    port.assign(DeviceTable[slot].DIOBytes, 0);
    uint32_t length = static_cast<uint32_t>(port.size());
    return VendorRead(BoardRef{slot}, kReadPort, 0, 0, &length, port.data());
}

}  // namespace
}  // namespace korvo::dio

using namespace korvo;
using namespace korvo::dio;

// The operations below whose caller's pointer is missing give the code of a fault inside them
// (KORVO_ERROR_INTERNAL) and send nothing; the pointer is looked at before the index.

uint32_t DIO_Write1(uint32_t DeviceIndex, uint32_t BitIndex, uint8_t bData) {
    KORVO_GUARD_BEGIN
    const uint32_t result = PrepareDigitalPort(DeviceIndex);
    if (result != KORVO_SUCCESS) return result;
    TDeviceData &d = DeviceTable[DeviceIndex];
    if (BitIndex / 8 >= d.DIOBytes) return KORVO_ERROR_OUT_OF_RANGE;
    const auto bit = static_cast<uint8_t>(1u << (BitIndex % 8));
    uint8_t &byte = d.LastDIOData[BitIndex / 8];
    byte = bData ? static_cast<uint8_t>(byte | bit) : static_cast<uint8_t>(byte & ~bit);
    return SendImage(DeviceIndex);
    KORVO_GUARD_END
}

uint32_t DIO_Write8(uint32_t DeviceIndex, uint32_t ByteIndex, uint8_t Data) {
    KORVO_GUARD_BEGIN
    const uint32_t result = PrepareDigitalPort(DeviceIndex);
    if (result != KORVO_SUCCESS) return result;
    TDeviceData &d = DeviceTable[DeviceIndex];
    if (ByteIndex >= d.DIOBytes) return KORVO_ERROR_OUT_OF_RANGE;
    d.LastDIOData[ByteIndex] = Data;
    return SendImage(DeviceIndex);
    KORVO_GUARD_END
}

uint32_t DIO_WriteAll(uint32_t DeviceIndex, const void *pData) {
    KORVO_GUARD_BEGIN
    const uint32_t result = PrepareDigitalPort(DeviceIndex);
    if (result != KORVO_SUCCESS) return result;
    if (pData == nullptr) return KORVO_ERROR_INTERNAL;
    TDeviceData &d = DeviceTable[DeviceIndex];
    std::memcpy(d.LastDIOData.data(), pData, d.DIOBytes);
    return SendImage(DeviceIndex);
    KORVO_GUARD_END
}

uint32_t DIO_Read1(uint32_t DeviceIndex, uint32_t BitIndex, uint8_t *pBit) {
    KORVO_GUARD_BEGIN
    const uint32_t result = PrepareDigitalPort(DeviceIndex);
    if (result != KORVO_SUCCESS) return result;
    if (pBit == nullptr) return KORVO_ERROR_INTERNAL;
    if (BitIndex / 8 >= DeviceTable[DeviceIndex].DIOBytes) return KORVO_ERROR_OUT_OF_RANGE;
    std::vector<uint8_t> port;
    const uint32_t read = ReadPort(DeviceIndex, port);
    if (read == KORVO_SUCCESS) *pBit = (port[BitIndex / 8] >> (BitIndex % 8)) & 1;
    return read;
    KORVO_GUARD_END
}

uint32_t DIO_Read8(uint32_t DeviceIndex, uint32_t ByteIndex, uint8_t *pData) {
    KORVO_GUARD_BEGIN
    const uint32_t result = PrepareDigitalPort(DeviceIndex);
    if (result != KORVO_SUCCESS) return result;
    if (pData == nullptr) return KORVO_ERROR_INTERNAL;
    if (ByteIndex >= DeviceTable[DeviceIndex].DIOBytes) return KORVO_ERROR_OUT_OF_RANGE;
    std::vector<uint8_t> port;
    const uint32_t read = ReadPort(DeviceIndex, port);
    if (read == KORVO_SUCCESS) *pData = port[ByteIndex];
    return read;
    KORVO_GUARD_END
}

// Straight into the caller's buffer: the transfer reports KORVO_ERROR_BAD_BUFFER for one it
// cannot write.
uint32_t DIO_ReadAll(uint32_t DeviceIndex, void *pData) {
    KORVO_GUARD_BEGIN
    const uint32_t result = PrepareDigitalPort(DeviceIndex);
    if (result != KORVO_SUCCESS) return result;
    uint32_t length = DeviceTable[DeviceIndex].DIOBytes;
    return VendorRead(BoardRef{DeviceIndex}, kReadPort, 0, 0, &length, pData);
    KORVO_GUARD_END
}

// The 32-bit location of an offline word goes in the two 16-bit fields of the request: the low
// half in wValue, the high half in wIndex. The word itself travels low byte first. What the board
// keeps at a location is its own affair; these work on every board.
uint32_t KORVO_OfflineWrite1(uint32_t DeviceIndex, uint32_t Location, uint16_t Value) {
    KORVO_GUARD_BEGIN
    const uint32_t result = PrepareDevice(DeviceIndex);
    if (result != KORVO_SUCCESS) return result;
    uint8_t word[2] = {static_cast<uint8_t>(Value), static_cast<uint8_t>(Value >> 8)};
    return VendorWrite(BoardRef{DeviceIndex}, kOfflineWord, static_cast<uint16_t>(Location),
                              static_cast<uint16_t>(Location >> 16), sizeof word, word);
    KORVO_GUARD_END
}

uint32_t KORVO_OfflineRead1(uint32_t DeviceIndex, uint32_t Location, uint16_t *pValue) {
    KORVO_GUARD_BEGIN
    const uint32_t result = PrepareDevice(DeviceIndex);
    if (result != KORVO_SUCCESS) return result;
    if (pValue == nullptr) return KORVO_ERROR_INVALID_PARAMETER;
    uint8_t word[2] = {};
    uint32_t length = sizeof word;
    const uint32_t read = VendorRead(BoardRef{DeviceIndex}, kOfflineWord, static_cast<uint16_t>(Location),
                                            static_cast<uint16_t>(Location >> 16), &length, word);
    if (read == KORVO_SUCCESS) *pValue = static_cast<uint16_t>(word[0] | word[1] << 8);
    return read;
    KORVO_GUARD_END
}
