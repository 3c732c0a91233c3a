// Transfers over both driver paths. The board's bCyUSB flag picks the path:
//  - the vendor driver: every request is a device I/O control carrying the 38-byte header; each
//    thread has its own handle, opened from the board's path on the thread's first transfer;
//  - the generic driver: setup packets and pipe calls on one interface handle that all threads
//    share.
// Control reads through the vendor driver report their error and keep the slot (a board that
// answers a request with a stall is not gone); every other failure goes through
// HandleTransferError, which closes and marks the slot when the board has gone.
#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <vector>

#include "protocol/Core.h"
#include "transport/DriverHeader.h"
#include "transport/Trace.h"
#include "transport/Transport.h"

namespace korvo {

namespace {

// The buffer a control transfer copies through (the driver header and the data), lent from a
// small pool for the length of one transfer and given back, keeping its capacity: a thread that
// polls a board (the pulse-width thread, a scan loop) allocates nothing once its largest request
// has been made. The pool is a fixed array of atomic pointers, constant-initialised and never
// destroyed, so transfers work at any moment of the process's life, from atexit handlers and static
// destructors too. No buffer belongs to a thread, on purpose: with the Windows toolchain's emulated
// thread-local storage a thread's storage is released before the destructors of its thread_local
// objects run, so such a destructor works on freed memory as the thread ends (the fault it raised
// there was swallowed by the system's thread-exit code and left a runtime lock taken, and the
// process then hung in its exit).
class PooledTransferBuffer {
public:
    explicit PooledTransferBuffer(size_t size) {
        for (auto &slot : gFree) {
            if (slot.load(std::memory_order_relaxed) == nullptr) continue;
            if ((bytes_ = slot.exchange(nullptr, std::memory_order_acquire)) != nullptr) break;
        }
        if (bytes_ == nullptr) bytes_ = new std::vector<uint8_t>;
        bytes_->resize(size);
    }
    ~PooledTransferBuffer() {
        for (auto &slot : gFree) {
            std::vector<uint8_t> *empty = nullptr;
            if (slot.compare_exchange_strong(empty, bytes_, std::memory_order_release, std::memory_order_relaxed))
                return;
        }
        delete bytes_;  // the pool is full: as many transfers as its slots were under way at once
    }
    PooledTransferBuffer(const PooledTransferBuffer &) = delete;
    PooledTransferBuffer &operator=(const PooledTransferBuffer &) = delete;

    std::vector<uint8_t> &Bytes() { return *bytes_; }

private:
    // At most 64 KiB and a header each, so the pool keeps about 1 MiB at the very most.
    static inline std::atomic<std::vector<uint8_t> *> gFree[16] = {};
    std::vector<uint8_t> *bytes_ = nullptr;
};

// A control transfer carries at most 65535 data bytes (its wLength is 16 bits): a longer request
// cannot be expressed and is refused before anything is copied or sent.
constexpr uint32_t kMaxControlLength = 0xFFFF;

// The checks of a control transfer's buffer, before anything is copied or sent: KORVO_ERROR_BAD_BUFFER
// for a null buffer with a length, KORVO_ERROR_BAD_LENGTH for a length that wLength cannot carry.
uint32_t CheckControlBuffer(const void *buffer, uint32_t length) {
    if (buffer == nullptr && length != 0) return KORVO_ERROR_BAD_BUFFER;
    return length > kMaxControlLength ? KORVO_ERROR_BAD_LENGTH : KORVO_SUCCESS;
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
    if (length == nullptr) return KORVO_ERROR_BAD_BUFFER;
    if (const uint32_t check = CheckControlBuffer(buffer, *length); check != KORVO_SUCCESS) return check;
    const uint32_t requested = *length;
    PooledTransferBuffer lease(kDriverHeaderSize + static_cast<size_t>(requested));
    std::vector<uint8_t> &transfer = lease.Bytes();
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

// --- Cancelling bulk reads ---------------------------------------------------------------------
//
// The platform cancels the reads of a handle, and keeps a cancel that finds no read for the
// handle's next one. The transport narrows that to one thread's reads, and keeps a cancel for a
// thread that is not reading itself:
//  - every bulk read is registered here from before it goes to the platform until it is back;
//  - a cancel for a thread that is reading goes to the platform for that read's handle; one for a
//    thread that is not is kept here, for that thread's next read (and only while the thread that
//    had the identifier at the time of the cancel has it: identifiers are given to new threads);
//  - a read that such a platform cancel ended although it was meant for another thread (all
//    threads share one interface handle on a generic-driver board) is made again;
//  - a platform cancel that came when its read had already completed is left kept on the handle;
//    the handle is marked, and the next read through it that fails with KORVO_ERROR_ABORTED at once is made
//    again.

struct Reading {
    ThreadTag Thread;
    PlatformHandle Handle;
    bool Targeted = false;  // a cancel meant for this read came
    uint32_t Hits = 0;      // platform cancels of its handle made while it was registered
};

struct KeptCancel {
    ThreadTag Thread;       // the thread it is kept for: identifier and serial
};

struct SlotReads {
    std::mutex Mutex;
    std::vector<Reading *> Reads;
    std::vector<KeptCancel> Kept;
    std::vector<PlatformHandle> Spent;  // handles that may hold a platform cancel nobody used
};

SlotReads &ReadsOf(uint32_t slot) {
    static auto *reads = new std::array<SlotReads, kMaxDevices>;  // never destroyed: see ThePlatform()
    return (*reads)[slot];
}

template <class T, class Match>
bool EraseFirst(std::vector<T> &items, Match match) {
    auto it = std::find_if(items.begin(), items.end(), match);
    if (it == items.end()) return false;
    items.erase(it);
    return true;
}

// A bulk read as the platform makes it.
bool PlatformBulk(const TDeviceData &d, PlatformHandle handle, bool in, uint32_t pipeId, void *data, uint32_t size,
                  uint32_t *moved) {
    if (d.bCyUSB) {
        const DriverTransferHeader header = BulkHeader(pipeId);
        return ThePlatform().DeviceIoControl(handle, kIoctlBulkTransfer, header.data(), kDriverHeaderSize, data, size,
                                             moved);
    }
    // The generic driver may fail without an error number of its own; KORVO_ERROR_TRANSFER_FAILED stands
    // in for it.
    SetThreadLastError(KORVO_ERROR_TRANSFER_FAILED);
    const uint8_t pipe = static_cast<uint8_t>(pipeId);
    return in ? ThePlatform().GenericReadPipe(handle, pipe, static_cast<uint8_t *>(data), size, moved)
              : ThePlatform().GenericWritePipe(handle, pipe, static_cast<const uint8_t *>(data), size, moved);
}

// A bulk read, registered while it is under way. False (last error KORVO_ERROR_ABORTED) when a cancel kept for
// the calling thread ends it before it starts.
bool RegisteredRead(uint32_t slot, PlatformHandle handle, uint32_t pipeId, void *data, uint32_t size,
                    uint32_t *moved) {
    SlotReads &reads = ReadsOf(slot);
    Reading me{CurrentThreadTag(), handle};
    bool spent;
    {
        std::lock_guard<std::mutex> lock(reads.Mutex);
        bool cancelled = false;
        EraseFirst(reads.Kept, [&](const KeptCancel &k) {
            if (k.Thread.Id != me.Thread.Id) return false;
            // Else meant for another holder of the identifier: dropped, it can reach no one now.
            cancelled = k.Thread.Serial == me.Thread.Serial;
            return true;
        });
        if (cancelled) {
            SetThreadLastError(KORVO_ERROR_ABORTED);
            return false;
        }
        spent = EraseFirst(reads.Spent, [&](PlatformHandle h) { return h == handle; });
        reads.Reads.push_back(&me);
    }
    for (;;) {
        const bool ok = PlatformBulk(DeviceTable[slot], handle, true, pipeId, data, size, moved);
        const uint32_t error = ok ? 0 : ThreadLastError();
        std::lock_guard<std::mutex> lock(reads.Mutex);
        const bool aborted = error == KORVO_ERROR_ABORTED;
        if (aborted && !me.Targeted && (spent || me.Hits != 0)) {
            // Ended by a cancel meant for another read, or one left over on the handle: again
            // (watching for a second one when two may have been kept).
            spent = (spent ? 1u : 0u) + me.Hits > 1;
            me.Hits = 0;
            continue;
        }
        // Platform cancels beyond the one that ended this read may still be kept on the handle.
        const bool marked = std::find(reads.Spent.begin(), reads.Spent.end(), handle) != reads.Spent.end();
        if (me.Hits > (aborted && !spent ? 1u : 0u) && !marked) reads.Spent.push_back(handle);
        EraseFirst(reads.Reads, [&](const Reading *r) { return r == &me; });
        SetThreadLastError(error);
        return ok;
    }
}

uint32_t BulkTransfer(uint32_t slot, bool in, uint32_t pipeId, void *data, uint32_t size, uint32_t *count) {
    // A pipe ID is an endpoint address whose bit 7 gives the direction. The vendor driver takes
    // the direction from the address alone, so an IN pipe named for a write would read into the
    // caller's buffer (and an OUT pipe named for a read would send it): refused, as is an ID
    // beyond 8 bits.
    if (pipeId > 0xFF || ((pipeId & 0x80) != 0) != in) return KORVO_ERROR_INVALID_PARAMETER;
    if (data == nullptr && size != 0) return KORVO_ERROR_BAD_BUFFER;
    uint32_t moved = 0;
    const PlatformHandle handle = ThreadDeviceHandle(slot);
    const bool ok = in ? RegisteredRead(slot, handle, pipeId, data, size, &moved)
                       : PlatformBulk(DeviceTable[slot], handle, false, pipeId, data, size, &moved);
    uint32_t result = KORVO_SUCCESS;
    if (ok) {
        if (moved > size) moved = size;
    } else {
        moved = 0;
        result = HandleTransferError(slot, handle);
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
    // as on a closed handle. So too for a worker of an earlier opening of the slot: the board
    // there now is not the one it was started for.
    if (!d.bGotHandle || !ThreadMayTransfer(slot)) return kInvalidHandle;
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

    if (length == nullptr) return KORVO_ERROR_BAD_BUFFER;
    if (const uint32_t check = CheckControlBuffer(buffer, *length); check != KORVO_SUCCESS) return check;
    const uint32_t requested = *length;
    PooledTransferBuffer lease(requested);
    std::vector<uint8_t> &transfer = lease.Bytes();
    if (requested) std::memcpy(transfer.data(), buffer, requested);
    const UsbSetupPacket setup{0xC0, bRequest, wValue, wIndex, static_cast<uint16_t>(requested)};
    uint32_t transferred = 0;
    uint32_t result = KORVO_SUCCESS;
    const PlatformHandle handle = ThreadDeviceHandle(slot);
    if (ThePlatform().GenericControlTransfer(handle, setup, transfer.data(), requested, &transferred)) {
        if (transferred > requested) transferred = requested;
        *length = transferred;
        if (transferred) std::memcpy(buffer, transfer.data(), transferred);
    } else {
        transferred = 0;
        result = HandleTransferError(slot, handle);
    }
    TraceControl(slot, 0xC0, bRequest, wValue, wIndex, requested, transferred, transfer.data(), result);
    return result;
}

uint32_t RawVendorWrite(uint32_t slot, uint8_t bRequest, uint16_t wValue, uint16_t wIndex, uint32_t length,
                        const void *data) {
    if (const uint32_t check = CheckControlBuffer(data, length); check != KORVO_SUCCESS) return check;
    TDeviceData &d = DeviceTable[slot];
    // The vendor driver takes its header in front of the data; the generic driver the data alone.
    const size_t offset = d.bCyUSB ? kDriverHeaderSize : 0;
    PooledTransferBuffer lease(offset + static_cast<size_t>(length));
    std::vector<uint8_t> &transfer = lease.Bytes();
    if (length) std::memcpy(transfer.data() + offset, data, length);
    bool ok;
    const PlatformHandle handle = ThreadDeviceHandle(slot);
    if (d.bCyUSB) {
        uint32_t delivered = 0;
        ok = VendorControl(handle, 0x40, bRequest, wValue, wIndex, transfer, &delivered);
    } else {
        const UsbSetupPacket setup{0x40, bRequest, wValue, wIndex, static_cast<uint16_t>(length)};
        uint32_t transferred = 0;
        ok = ThePlatform().GenericControlTransfer(handle, setup, transfer.data(), length, &transferred);
    }
    const uint8_t *const sent = transfer.data() + offset;
    const uint32_t result = ok ? KORVO_SUCCESS : HandleTransferError(slot, handle);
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
    if (const uint32_t check = CheckControlBuffer(data, length); check != KORVO_SUCCESS) return check;
    PooledTransferBuffer lease(kDriverHeaderSize + static_cast<size_t>(length));
    std::vector<uint8_t> &transfer = lease.Bytes();
    if (length) std::memcpy(transfer.data() + kDriverHeaderSize, data, length);
    uint32_t delivered = 0;
    const bool ok = VendorControl(handle, 0x40, bRequest, wValue, wIndex, transfer, &delivered);
    const uint32_t result = ok ? KORVO_SUCCESS : ErrorOr31();
    TraceControl(0xFFFFFFFFu, 0x40, bRequest, wValue, wIndex, length, ok ? length : 0,
                 transfer.data() + kDriverHeaderSize, result);
    return result;
}

uint32_t CancelBulkReads(uint32_t slot, ThreadTag thread) {
    if (slot >= kMaxDevices) return KORVO_ERROR_INDEX_OUT_OF_RANGE;
    SlotReads &reads = ReadsOf(slot);
    std::lock_guard<std::mutex> lock(reads.Mutex);
    std::vector<PlatformHandle> handles;
    for (Reading *r : reads.Reads) {
        if (r->Thread != thread) continue;
        r->Targeted = true;
        if (std::find(handles.begin(), handles.end(), r->Handle) == handles.end()) handles.push_back(r->Handle);
    }
    if (handles.empty()) {
        EraseFirst(reads.Kept, [&](const KeptCancel &k) { return k.Thread.Id == thread.Id; });
        reads.Kept.push_back({thread});
        return KORVO_SUCCESS;
    }
    uint32_t result = KORVO_SUCCESS;
    for (const PlatformHandle handle : handles) {
        for (Reading *r : reads.Reads)
            if (r->Handle == handle) ++r->Hits;
        // Under the lock, so that no registered read can leave before its hit is counted.
        if (!ThePlatform().CancelReads(handle) && result == KORVO_SUCCESS) result = ErrorOr31();
    }
    return result;
}

uint32_t ReadDeviceDescriptor(uint32_t slot, uint8_t (&descriptor)[18]) {
    TDeviceData &d = DeviceTable[slot];
    if (d.bCyUSB) {
        uint32_t length = sizeof descriptor;
        const uint32_t result = DriverControlRead(slot, 0, kGetDescriptorRequest, kDeviceDescriptorValue, 0, &length,
                                                  descriptor);
        if (result != KORVO_SUCCESS) return result;
        return length < sizeof descriptor ? KORVO_ERROR_SHORT_DESCRIPTOR : KORVO_SUCCESS;
    }
    // Through the generic driver the returned length is not looked at: the product ID is in the
    // first twelve bytes, and a board that answers at all answers those.
    uint32_t transferred = 0;
    const PlatformHandle handle = ThreadDeviceHandle(slot);
    const bool ok = ThePlatform().GenericGetDescriptor(handle, 1, 0, kLanguageUsEnglish, descriptor, sizeof descriptor,
                                                       &transferred);
    const uint32_t result = ok ? KORVO_SUCCESS : HandleTransferError(slot, handle);
    TraceControl(slot, kStandardIn, kGetDescriptorRequest, kDeviceDescriptorValue, kLanguageUsEnglish,
                 sizeof descriptor, ok ? transferred : 0, descriptor, result);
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
