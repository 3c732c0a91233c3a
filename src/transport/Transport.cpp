// Transfers over both driver paths. The board's bCyUSB flag picks the path:
//  - the vendor driver: every request is a device I/O control carrying the 38-byte header; each
//    thread has its own handle, opened from the board's path on the thread's first transfer;
//  - the generic driver: setup packets and pipe calls on one interface handle that all threads
//    share.
// Control reads through the vendor driver report their error and keep the slot (a board that
// answers a request with a stall is not gone); every other failure goes through
// HandleTransferError, which closes and marks the slot when the board has gone.
#include <cstring>
#include <vector>

#include "core/CoreExports.h"
#include "transport/DriverHeader.h"
#include "transport/Trace.h"

namespace korvo {

namespace {

// The calling thread's transfer buffer, `size` bytes long. Kept from transfer to transfer, so a
// thread that polls a board (the pulse-width thread, a scan loop) allocates nothing once it has
// made its largest request. Nothing that runs during a transfer makes another one on the same
// thread (the trace callback must not call into the library).
std::vector<uint8_t> &TransferBuffer(size_t size) {
    thread_local std::vector<uint8_t> buffer;
    buffer.resize(size);
    return buffer;
}

uint32_t ErrorOr31() {
    const uint32_t error = ThreadLastError();
    return error != 0 ? error : KORVO_ERROR_TRANSFER_FAILED;
}

// One endpoint-0 request through the vendor driver: header and data in one buffer, sent as input
// and output. On success *delivered is the data the driver returned after the header.
bool VendorControl(PlatformHandle handle, uint8_t requestType, uint8_t request, uint16_t value, uint16_t index,
                   std::vector<uint8_t> &buffer, uint32_t *delivered) {
    const uint32_t size = static_cast<uint32_t>(buffer.size());
    const DriverTransferHeader header =
        ControlHeader(requestType, request, value, index, size - kDriverHeaderSize);
    std::memcpy(buffer.data(), header.data(), header.size());
    uint32_t returned = 0;
    if (!ThePlatform().DeviceIoControl(handle, kIoctlControlTransfer, buffer.data(), size, buffer.data(), size,
                                       &returned))
        return false;
    const uint32_t n = returned < size ? returned : size;
    *delivered = n > kDriverHeaderSize ? n - kDriverHeaderSize : 0;
    return true;
}

// The vendor-driver control read shared by RawVendorRead and DriverControlRead.
uint32_t VendorDriverRead(uint32_t slot, uint8_t requestType, uint8_t bRequest, uint16_t wValue, uint16_t wIndex,
                          uint32_t *length, void *buffer) {
    if (length == nullptr || (buffer == nullptr && *length != 0)) return KORVO_ERROR_BAD_BUFFER;
    const uint32_t requested = *length;
    std::vector<uint8_t> &transfer = TransferBuffer(kDriverHeaderSize + static_cast<size_t>(requested));
    if (requested) std::memcpy(transfer.data() + kDriverHeaderSize, buffer, requested);
    uint32_t delivered = 0;
    uint32_t result = KORVO_SUCCESS;
    if (VendorControl(ThreadDeviceHandle(slot), requestType, bRequest, wValue, wIndex, transfer, &delivered)) {
        *length = delivered;
        if (delivered) std::memcpy(buffer, transfer.data() + kDriverHeaderSize, delivered);
    } else {
        result = ErrorOr31();
    }
    TraceControl(slot, requestType, bRequest, wValue, wIndex, requested, result ? 0 : delivered,
                 transfer.data() + kDriverHeaderSize, result);
    return result;
}

uint32_t BulkTransfer(uint32_t slot, bool in, uint32_t pipeId, void *data, uint32_t size, uint32_t *count) {
    if (data == nullptr && size != 0) return KORVO_ERROR_BAD_BUFFER;
    uint32_t moved = 0;
    bool ok;
    const PlatformHandle handle = ThreadDeviceHandle(slot);
    TDeviceData &d = DeviceTable[slot];
    if (d.bCyUSB) {
        const DriverTransferHeader header = BulkHeader(pipeId);
        ok = ThePlatform().DeviceIoControl(handle, kIoctlBulkTransfer, header.data(), kDriverHeaderSize, data, size,
                                           &moved);
    } else {
        // The generic driver may fail without an error number of its own; 31 stands in for it.
        SetThreadLastError(KORVO_ERROR_TRANSFER_FAILED);
        const uint8_t pipe = static_cast<uint8_t>(pipeId);
        ok = in ? ThePlatform().GenericReadPipe(handle, pipe, static_cast<uint8_t *>(data), size, &moved)
                : ThePlatform().GenericWritePipe(handle, pipe, static_cast<const uint8_t *>(data), size, &moved);
    }
    uint32_t result = KORVO_SUCCESS;
    if (ok) {
        if (moved > size) moved = size;
    } else {
        moved = 0;
        result = HandleTransferError(slot);
    }
    if (count) *count = moved;
    TraceBulk(slot, in, pipeId, size, moved, data, result);
    return result;
}

}  // namespace

PlatformHandle ThreadDeviceHandle(uint32_t slot) {
    TDeviceData &d = DeviceTable[slot];
    std::lock_guard<std::mutex> lock(d.hHandleTableMutex);
    // Closed since the caller's prologue: nothing is opened into a free slot, the transfer fails
    // as on a closed handle.
    if (!d.bGotHandle) return kInvalidHandle;
    if (d.bCyUSB) {
        const uint32_t thread = CurrentThreadId();
        for (THandleEntry &entry : d.HandleTable) {
            if (entry.ThreadID != thread) continue;
            // A failed open earlier left the invalid handle here: try the path again in place, so
            // repeated failures do not grow the table.
            if (entry.hDevice == kInvalidHandle) entry.hDevice = ThePlatform().OpenPath(d.DevPath, false);
            return entry.hDevice;
        }
        const PlatformHandle handle = ThePlatform().OpenPath(d.DevPath, false);
        d.HandleTable.push_back({thread, handle});
        return handle;
    }
    if (d.HandleTable.empty()) {
        PlatformHandle iface = 0;
        ThePlatform().GenericInitialize(d.hWinUSBFile, &iface);  // a failure leaves 0: the transfer fails
        d.HandleTable.push_back({0, iface});
    }
    return d.HandleTable.front().hDevice;
}

void AddThreadHandle(uint32_t slot, PlatformHandle handle) {
    TDeviceData &d = DeviceTable[slot];
    std::lock_guard<std::mutex> lock(d.hHandleTableMutex);
    d.HandleTable.push_back({CurrentThreadId(), handle});
}

uint32_t RawVendorRead(uint32_t slot, uint8_t bRequest, uint16_t wValue, uint16_t wIndex, uint32_t *length,
                       void *buffer) {
    TDeviceData &d = DeviceTable[slot];
    if (d.bCyUSB) return VendorDriverRead(slot, 0xC0, bRequest, wValue, wIndex, length, buffer);

    if (length == nullptr || (buffer == nullptr && *length != 0)) return KORVO_ERROR_BAD_BUFFER;
    const uint32_t requested = *length;
    std::vector<uint8_t> &transfer = TransferBuffer(requested);
    if (requested) std::memcpy(transfer.data(), buffer, requested);
    const UsbSetupPacket setup{0xC0, bRequest, wValue, wIndex, static_cast<uint16_t>(requested)};
    uint32_t transferred = 0;
    uint32_t result = KORVO_SUCCESS;
    if (ThePlatform().GenericControlTransfer(ThreadDeviceHandle(slot), setup, transfer.data(), requested,
                                             &transferred)) {
        if (transferred > requested) transferred = requested;
        *length = transferred;
        if (transferred) std::memcpy(buffer, transfer.data(), transferred);
    } else {
        transferred = 0;
        result = HandleTransferError(slot);
    }
    TraceControl(slot, 0xC0, bRequest, wValue, wIndex, requested, transferred, transfer.data(), result);
    return result;
}

uint32_t RawVendorWrite(uint32_t slot, uint8_t bRequest, uint16_t wValue, uint16_t wIndex, uint32_t length,
                        const void *data) {
    if (data == nullptr && length != 0) return KORVO_ERROR_BAD_BUFFER;
    TDeviceData &d = DeviceTable[slot];
    bool ok;
    const uint8_t *sent;
    if (d.bCyUSB) {
        std::vector<uint8_t> &transfer = TransferBuffer(kDriverHeaderSize + static_cast<size_t>(length));
        if (length) std::memcpy(transfer.data() + kDriverHeaderSize, data, length);
        uint32_t delivered = 0;
        ok = VendorControl(ThreadDeviceHandle(slot), 0x40, bRequest, wValue, wIndex, transfer, &delivered);
        sent = transfer.data() + kDriverHeaderSize;
    } else {
        std::vector<uint8_t> &transfer = TransferBuffer(length);
        if (length) std::memcpy(transfer.data(), data, length);
        const UsbSetupPacket setup{0x40, bRequest, wValue, wIndex, static_cast<uint16_t>(length)};
        uint32_t transferred = 0;
        ok = ThePlatform().GenericControlTransfer(ThreadDeviceHandle(slot), setup, transfer.data(), length,
                                                  &transferred);
        sent = transfer.data();
    }
    const uint32_t result = ok ? KORVO_SUCCESS : HandleTransferError(slot);
    TraceControl(slot, 0x40, bRequest, wValue, wIndex, length, ok ? length : 0, sent, result);
    return result;
}

uint32_t DriverControlRead(uint32_t slot, uint8_t requestTypeBits, uint8_t bRequest, uint16_t wValue,
                           uint16_t wIndex, uint32_t *length, void *buffer) {
    return VendorDriverRead(slot, static_cast<uint8_t>(0x80 | requestTypeBits), bRequest, wValue, wIndex, length,
                            buffer);
}

uint32_t HandleControlWrite(PlatformHandle handle, uint8_t bRequest, uint16_t wValue, uint16_t wIndex,
                            uint32_t length, const void *data) {
    if (data == nullptr && length != 0) return KORVO_ERROR_BAD_BUFFER;
    std::vector<uint8_t> &transfer = TransferBuffer(kDriverHeaderSize + static_cast<size_t>(length));
    if (length) std::memcpy(transfer.data() + kDriverHeaderSize, data, length);
    uint32_t delivered = 0;
    const bool ok = VendorControl(handle, 0x40, bRequest, wValue, wIndex, transfer, &delivered);
    const uint32_t result = ok ? KORVO_SUCCESS : ErrorOr31();
    TraceControl(0xFFFFFFFFu, 0x40, bRequest, wValue, wIndex, length, ok ? length : 0,
                 transfer.data() + kDriverHeaderSize, result);
    return result;
}

uint32_t RawBulkIn(uint32_t slot, uint32_t pipeId, void *buffer, uint32_t size, uint32_t *bytesRead) {
    return BulkTransfer(slot, true, pipeId, buffer, size, bytesRead);
}

uint32_t RawBulkOut(uint32_t slot, uint32_t pipeId, const void *buffer, uint32_t size, uint32_t *bytesWritten) {
    // The platform's pipe calls take a mutable pointer for both directions; an OUT transfer
    // never writes through it.
    return BulkTransfer(slot, false, pipeId, const_cast<void *>(buffer), size, bytesWritten);
}

}  // namespace korvo
