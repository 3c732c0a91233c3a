// Settings that concern the board as a whole: FIFO clearing, stream status, the streaming block
// size, the controller reset, the power-on defaults and the global tick rate. All but the block
// size are single vendor requests; request 60 carries its sub-command in wIndex.
#include <cstring>
#include <vector>

#include "core/Core.h"
#include "core/Guard.h"
#include "protocol/Core.h"
#include "transport/BoardTransfers.h"

namespace korvo {
namespace {


// Equals 31 x 1,048,576 bytes, a multiple of both 512 and 256, so a size that passes this limit
// cannot be rounded up beyond it.
constexpr uint32_t kMaxStreamingBlock = 0x1F00000;

// Shared by the save and restore calls, which differ only in the sub-command. The guard value
// travels in wValue and there is no data stage.
uint32_t SendDefaultsCommand(uint32_t DeviceIndex, uint16_t command) {
    const uint32_t result = PrepareFirmware20(DeviceIndex);
    if (result != KORVO_SUCCESS) return result;
    return VendorWrite(BoardRef{DeviceIndex}, kSettingsRequest, kDefaultsGuard, command, 0, nullptr);
}

// Integer division drops the remainder after the sum has been pushed past the next multiple: 1000
// with 512 gives 1511 / 512 = 2, so 1024. Exact multiples and 0 come back unchanged. The sum must
// not wrap, so callers limit the value first.
uint32_t RoundUp(uint32_t value, uint32_t multiple) { return (value + multiple - 1) / multiple * multiple; }

}  // namespace
}  // namespace korvo

using namespace korvo;

uint32_t KORVO_ClearFIFO(uint32_t DeviceIndex, uint32_t Method) {
    KORVO_GUARD_BEGIN
    const uint32_t result = PrepareCapability(DeviceIndex, &TDeviceData::bClearFIFO);
    if (result != KORVO_SUCCESS) return result;
    uint8_t request;
    // The method codes are sparse and do not follow the request order (0 gives 53, 1 gives 52), so
    // each pair is spelled out. Any other code returns before a clear request is sent.
    switch (Method) {
        case 0: request = 53; break;
        case 1: request = 52; break;
        case 5: request = 56; break;
        case 86: request = 54; break;
        default: return KORVO_ERROR_INVALID_PARAMETER;
    }
    return VendorWrite(BoardRef{DeviceIndex}, request, 0, 0, 0, nullptr);
    KORVO_GUARD_END
}

// Gated on the same capability as the FIFO clear. That check comes before the pointer check, so
// its error wins when both would fail.
uint32_t KORVO_GetStreamStatus(uint32_t DeviceIndex, uint32_t *pStatus) {
    KORVO_GUARD_BEGIN
    const uint32_t result = PrepareCapability(DeviceIndex, &TDeviceData::bClearFIFO);
    if (result != KORVO_SUCCESS) return result;
    if (pStatus == nullptr) return KORVO_ERROR_INVALID_PARAMETER;
    // Zeroed so that any byte a successful short reply leaves out counts as 0 in the status.
    uint8_t bytes[4] = {};
    uint32_t length = sizeof bytes;
    const uint32_t read = VendorRead(BoardRef{DeviceIndex}, kStreamStatusRequest, 0, 0, &length, bytes);
    // The caller's variable changes only on success. The bytes are little-endian, and the top one
    // is widened to unsigned before its shift because 0x80 or more would not fit a signed int: 01
    // 02 03 80 gives 0x80030201.
    if (read == KORVO_SUCCESS)
        *pStatus = bytes[0] | bytes[1] << 8 | bytes[2] << 16 | static_cast<uint32_t>(bytes[3]) << 24;
    return read;
    KORVO_GUARD_END
}

// Sends no streaming request itself: the size is kept in the device's table entry. Rounding is
// silent, so the size in force can be larger than the one passed.
uint32_t KORVO_SetStreamingBlockSize(uint32_t DeviceIndex, uint32_t BlockSize) {
    KORVO_GUARD_BEGIN
    const uint32_t result =
        PrepareCapability(DeviceIndex, [](const TDeviceData &d) { return d.bDIOStream || d.bADCBulk; });
    if (result != KORVO_SUCCESS) return result;
    TDeviceData &d = DeviceTable[DeviceIndex];
    // Zero has to be refused here, since rounding would leave it at 0.
    if (BlockSize == 0 || BlockSize > kMaxStreamingBlock) return KORVO_ERROR_INVALID_PARAMETER;
    // Analog blocks are whole 512-byte USB packets; digital blocks whole 256-sample packets.
    if (d.bADCBulk) BlockSize = RoundUp(BlockSize, 512);
    // On a board with both features the 512 rounding already satisfies this one. A request of 700
    // becomes 1024 with the bulk converter, but 768 with digital streaming alone.
    if (d.bDIOStream) BlockSize = RoundUp(BlockSize, 256);
    d.StreamingBlockSize = BlockSize;
    return KORVO_SUCCESS;
    KORVO_GUARD_END
}

uint32_t KORVO_ResetChip(uint32_t DeviceIndex) {
    KORVO_GUARD_BEGIN
    uint32_t result = PrepareDevice(DeviceIndex);
    if (result != KORVO_SUCCESS) return result;
    // The controller's processor held in reset, then let run: the board starts its firmware again.
    const BoardRef board{DeviceIndex};
    // The hold must succeed before the run byte is sent; both write one byte to the same register.
    result = VendorWrite(board, kControllerMemoryRequest, kCpuResetRegister, 0, 1, &kCpuHold);
    if (result != KORVO_SUCCESS) return result;
    return VendorWrite(board, kControllerMemoryRequest, kCpuResetRegister, 0, 1, &kCpuRun);
    KORVO_GUARD_END
}

uint32_t KORVO_SaveStateAsDefaults(uint32_t DeviceIndex) {
    KORVO_GUARD_BEGIN
    return SendDefaultsCommand(DeviceIndex, kSaveDefaults);
    KORVO_GUARD_END
}

uint32_t KORVO_RestoreFactoryDefaults(uint32_t DeviceIndex) {
    KORVO_GUARD_BEGIN
    return SendDefaultsCommand(DeviceIndex, kRestoreFactoryDefaults);
    KORVO_GUARD_END
}

uint32_t KORVO_SetDefaultsTable(uint32_t DeviceIndex, void *pTable, uint32_t *pLength) {
    KORVO_GUARD_BEGIN
    const uint32_t result = PrepareFirmware20(DeviceIndex);
    if (result != KORVO_SUCCESS) return result;
    if (pLength == nullptr) return KORVO_ERROR_BAD_BUFFER;
    const uint32_t length = *pLength;
    // Checked before the buffer is sized, so an oversized request allocates nothing.
    if (length > kDefaultsTableMax) return KORVO_ERROR_BAD_LENGTH;
    // A null table is accepted with length 0, which is why the copy below is skipped in that case.
    if (pTable == nullptr && length != 0) return KORVO_ERROR_BAD_BUFFER;
    std::vector<uint8_t> table(length);
    if (length) std::memcpy(table.data(), pTable, length);
    return VendorWrite(BoardRef{DeviceIndex}, kSettingsRequest, kDefaultsGuard, kWriteDefaultsTable, length,
                              table.data());
    KORVO_GUARD_END
}

// On entry *pLength is the room in pTable, on success the number of bytes copied there. A failed
// read leaves both untouched.
uint32_t KORVO_GetDefaultsTable(uint32_t DeviceIndex, void *pTable, uint32_t *pLength) {
    KORVO_GUARD_BEGIN
    const uint32_t result = PrepareFirmware20(DeviceIndex);
    if (result != KORVO_SUCCESS) return result;
    if (pLength == nullptr) return KORVO_ERROR_BAD_BUFFER;
    const uint32_t asked = *pLength;
    if (asked > kDefaultsTableMax) return KORVO_ERROR_BAD_LENGTH;
    if (pTable == nullptr && asked != 0) return KORVO_ERROR_BAD_BUFFER;
    // The caller's bytes go into the buffer first, so bytes the board does not send stay as they were.
    std::vector<uint8_t> table(asked);
    if (asked) std::memcpy(table.data(), pTable, asked);
    uint32_t length = asked;
    const uint32_t read =
        VendorRead(BoardRef{DeviceIndex}, kSettingsRequest, 0, kReadDefaultsTable, &length, table.data());
    if (read != KORVO_SUCCESS) return read;
    // Keeps the copy inside the caller's buffer whatever length the read reports. With 16 asked
    // and 10 received, 10 bytes are copied and reported.
    if (length > asked) length = asked;
    if (length) std::memcpy(pTable, table.data(), length);
    *pLength = length;
    return KORVO_SUCCESS;
    KORVO_GUARD_END
}

uint32_t KORVO_SetGlobalTickRate(uint32_t DeviceIndex, double *pRate) {
    KORVO_GUARD_BEGIN
    const uint32_t result = PrepareFirmware20(DeviceIndex);
    if (result != KORVO_SUCCESS) return result;
    if (pRate == nullptr) return KORVO_ERROR_INVALID_PARAMETER;
    // Only the pointer is checked here; the outcome for the rate itself is whatever
    // WriteClockDivisor returns.
    return WriteClockDivisor(DeviceIndex, *pRate);
    KORVO_GUARD_END
}
