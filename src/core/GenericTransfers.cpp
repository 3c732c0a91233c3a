// The exported generic transfers: each runs the prologue, then one transfer of the transport.
#include "core/Core.h"
#include "core/Guard.h"
#include "transport/BoardTransfers.h"

using namespace korvo;

// When the prologue fails, its code is returned before anything is requested, and pDataSize and
// pData are left as the caller had them.
uint32_t GenericVendorRead(uint32_t DeviceIndex, uint8_t Request, uint16_t Value, uint16_t Index,
                           uint32_t *pDataSize, void *pData) {
    KORVO_GUARD_BEGIN
    const uint32_t result = PrepareDevice(DeviceIndex);
    if (result != KORVO_SUCCESS) return result;
    return RawVendorRead(DeviceIndex, Request, Value, Index, pDataSize, pData);
    KORVO_GUARD_END
}

uint32_t GenericVendorWrite(uint32_t DeviceIndex, uint8_t Request, uint16_t Value, uint16_t Index,
                            uint32_t DataSize, void *pData) {
    KORVO_GUARD_BEGIN
    const uint32_t result = PrepareDevice(DeviceIndex);
    if (result != KORVO_SUCCESS) return result;
    return RawVendorWrite(DeviceIndex, Request, Value, Index, DataSize, pData);
    KORVO_GUARD_END
}

uint32_t OXU_GenericBulkIn(uint32_t DeviceIndex, uint32_t PipeID, void *pData, uint32_t DataSize,
                           uint32_t *pBytesRead) {
    KORVO_GUARD_BEGIN
    const uint32_t result = PrepareDevice(DeviceIndex);
    if (result != KORVO_SUCCESS) return result;
    return RawBulkIn(DeviceIndex, PipeID, pData, DataSize, pBytesRead);
    KORVO_GUARD_END
}

uint32_t OXU_GenericBulkOut(uint32_t DeviceIndex, uint32_t PipeID, void *pData, uint32_t DataSize,
                            uint32_t *pBytesWritten) {
    KORVO_GUARD_BEGIN
    const uint32_t result = PrepareDevice(DeviceIndex);
    if (result != KORVO_SUCCESS) return result;
    return RawBulkOut(DeviceIndex, PipeID, pData, DataSize, pBytesWritten);
    KORVO_GUARD_END
}

// On entry *pPipeCount is the room in pPipes; on return it is the board's endpoint count, which
// can exceed the entries written. With room for 2 and 5 endpoints, two entries are filled and the
// count becomes 5.
uint32_t GetPipes(uint32_t DeviceIndex, uint32_t *pPipeCount, uint32_t *pPipes) {
    KORVO_GUARD_BEGIN
    uint32_t result = PrepareDevice(DeviceIndex);
    if (result != KORVO_SUCCESS) return result;
    // The queries below need the interface handle that GenericInitialize gives, which a
    // vendor-driver slot does not have. This answer comes before the pointer check.
    if (DeviceTable[DeviceIndex].bCyUSB) return KORVO_ERROR_NOT_SUPPORTED;
    if (pPipeCount == nullptr) return KORVO_ERROR_INVALID_PARAMETER;
    Platform &platform = ThePlatform();
    const PlatformHandle handle = ThreadDeviceHandle(DeviceIndex);
    // Replaces an error left by an earlier call, so a query that fails without setting one is not
    // judged by a stale value.
    platform.SetLastError(KORVO_ERROR_TRANSFER_FAILED);
    UsbInterfaceInfo info{};
    if (!platform.GenericQueryInterfaceSettings(handle, 0, &info)) {
        *pPipeCount = 0;
        return HandleTransferError(DeviceIndex, handle);
    }
    // A null pPipes means no room, so the caller can ask for the count alone.
    const uint32_t capacity = pPipes ? *pPipeCount : 0;
    const uint32_t n = capacity < info.NumEndpoints ? capacity : info.NumEndpoints;
    *pPipeCount = info.NumEndpoints;
    // Marks every entry first: if the query for pipe 2 of 4 fails, entries 2 and 3 still hold the
    // marker, though the count already says 4.
    for (uint32_t i = 0; i < n; ++i) pPipes[i] = 0xFFFFFFFFu;
    for (uint32_t i = 0; i < n; ++i) {
        UsbPipeInfo pipe{};
        if (!platform.GenericQueryPipe(handle, 0, static_cast<uint8_t>(i), &pipe))
            return HandleTransferError(DeviceIndex, handle);
        // The pipe ID sits in the low byte and the type starts at bit 8: ID 0x81 with type 2 gives
        // 0x281.
        pPipes[i] = static_cast<uint32_t>(pipe.PipeId) | static_cast<uint32_t>(pipe.PipeType) << 8;
    }
    return KORVO_SUCCESS;
    KORVO_GUARD_END
}

// Gives the calling thread's transfer handle, cut to its low 32 bits.
uint32_t GetDeviceHandle(uint32_t DeviceIndex, uint32_t *pHandle) {
    KORVO_GUARD_BEGIN
    const uint32_t result = PrepareDevice(DeviceIndex);
    if (result != KORVO_SUCCESS) return result;
    if (pHandle == nullptr) return KORVO_ERROR_INVALID_PARAMETER;
    *pHandle = static_cast<uint32_t>(ThreadDeviceHandle(DeviceIndex));
    return KORVO_SUCCESS;
    KORVO_GUARD_END
}

// Never succeeds: a prologue error takes precedence over the refusal, and the interface number is
// ignored.
uint32_t DEB_SetInterface(uint32_t DeviceIndex, uint16_t /*Interface*/) {
    KORVO_GUARD_BEGIN
    const uint32_t result = PrepareDevice(DeviceIndex);
    return result != KORVO_SUCCESS ? result : KORVO_ERROR_NOT_SUPPORTED;
    KORVO_GUARD_END
}

// Runs no prologue, so the answer is the same even for an index that names no board.
uint32_t DEB_BulkIn(uint32_t, uint32_t, void *, uint32_t) { return KORVO_ERROR_NOT_SUPPORTED; }

// The null count means a caller learns only the result code, not how many bytes went out.
uint32_t DEB_BulkOut(uint32_t DeviceIndex, uint32_t PipeID, void *pData, uint32_t DataSize) {
    KORVO_GUARD_BEGIN
    const uint32_t result = PrepareDevice(DeviceIndex);
    if (result != KORVO_SUCCESS) return result;
    return BulkOut(BoardRef{DeviceIndex}, PipeID, pData, DataSize, nullptr);
    KORVO_GUARD_END
}
