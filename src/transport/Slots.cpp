// The slot's link to its board: closing it, and what a failed transfer does to it. A board that
// has gone closes its slot and leaves it lost until the caller acknowledges the loss; the layer
// above hears of every close through the observer it installed.
#include <algorithm>
#include <atomic>

#include "core/Guard.h"
#include "transport/Transport.h"

namespace korvo {

namespace {

// Written once before the first enumeration, read by every thread that closes a slot or opens a
// handle; atomic so that a thread that never passed the attach reads them cleanly.
std::atomic<void (*)(uint32_t, bool)> gClosed{nullptr};
std::atomic<bool (*)(uint32_t)> gMayTransfer{nullptr};

void TellClosed(uint32_t slot, bool lost) {
    if (auto closed = gClosed.load(std::memory_order_acquire)) closed(slot, lost);
}

}  // namespace

void SetSlotObserver(const SlotObserver &observer) {
    gClosed.store(observer.Closed, std::memory_order_release);
    gMayTransfer.store(observer.MayTransfer, std::memory_order_release);
}

bool ThreadMayTransfer(uint32_t slot) {
    auto mayTransfer = gMayTransfer.load(std::memory_order_acquire);
    return mayTransfer == nullptr || mayTransfer(slot);
}

namespace {

// True when `handle` is one of the slot's handles now. hHandleTableMutex held.
bool HoldsHandle(const TDeviceData &d, PlatformHandle handle) {
    if (!d.bCyUSB && handle == d.hWinUSBFile) return true;
    return std::any_of(d.HandleTable.begin(), d.HandleTable.end(),
                       [&](const THandleEntry &entry) { return entry.hDevice == handle; });
}

// Closes what the slot holds; the slot is then free, or lost when `lost` (marked before the
// handle goes, so that no other call sees the slot free in between). With `through`, only when
// that handle is still one of the slot's: a transfer made through a handle of an earlier opening
// of the slot speaks for the board that had it, not for the one there now (`*kept` is then set
// and nothing changes). Returns 0, or the platform's error (KORVO_ERROR_TRANSFER_FAILED when it
// has none) when closing faults.
uint32_t CloseSlotFor(uint32_t slot, bool lost, const PlatformHandle *through = nullptr, bool *kept = nullptr) {
    // The slot is emptied under the handle-table lock, so a thread that is about to transfer
    // either got its handle before (its transfer then fails on the closed handle) or finds the
    // slot closed and opens nothing into it. The handles are closed afterwards.
    TDeviceData &d = DeviceTable[slot];
    std::vector<THandleEntry> handles;
    PlatformHandle file;
    {
        std::lock_guard<std::mutex> lock(d.hHandleTableMutex);
        if (through != nullptr && !HoldsHandle(d, *through)) {
            *kept = true;
            return KORVO_SUCCESS;
        }
        d.bDeviceWasHere = lost;
        handles.swap(d.HandleTable);
        file = d.hWinUSBFile;
        d.hWinUSBFile = 0;
        d.bGotHandle = false;
    }
    try {
        Platform &platform = ThePlatform();
        for (const THandleEntry &entry : handles) {
            if (entry.hDevice == 0 || entry.hDevice == kInvalidHandle) continue;
            if (d.bCyUSB)
                platform.CloseHandle(entry.hDevice);
            else
                platform.GenericFree(entry.hDevice);
        }
        if (!d.bCyUSB && file != 0) platform.CloseHandle(file);
    } catch (...) {
        LetThreadEnd();
        const uint32_t error = ThreadLastError();
        TellClosed(slot, lost);
        return error != 0 ? error : KORVO_ERROR_TRANSFER_FAILED;
    }
    // With the handles closed, a worker's transfer fails at once; the layer above ends what runs.
    TellClosed(slot, lost);
    return KORVO_SUCCESS;
}

uint32_t MapTransferError(uint32_t slot, const PlatformHandle *through) {
    const uint32_t error = ThreadLastError();
    switch (error) {
        case 0:
            return KORVO_ERROR_TRANSFER_FAILED;
        // The platform's numbers for a board that has gone: the path is gone, the handle is no
        // longer valid, the device is not connected, the device was removed.
        case KORVO_ERROR_NO_BOARD:
        case KORVO_ERROR_NOT_OPEN:
        case KORVO_ERROR_NOT_CONNECTED:
        case KORVO_ERROR_DEVICE_REMOVED: {
            TDeviceData &d = DeviceTable[slot];
            // A slot closed by another call while this transfer was under way is left as it is:
            // lost when it was marked lost, free when it was closed.
            if (!d.bGotHandle) return d.bDeviceWasHere ? KORVO_ERROR_DEVICE_REMOVED : error;
            // The slot stays reserved, answering KORVO_ERROR_DEVICE_REMOVED, until the caller
            // acknowledges the loss.
            bool kept = false;
            CloseSlotFor(slot, true, through, &kept);
            if (kept) return KORVO_ERROR_DEVICE_REMOVED;  // closed and taken again meanwhile
            d.bOpen = false;
            return KORVO_ERROR_DEVICE_REMOVED;
        }
        default:
            return error;
    }
}

}  // namespace

uint32_t CloseSlot(uint32_t slot) { return CloseSlotFor(slot, false); }

uint32_t HandleTransferError(uint32_t slot) { return MapTransferError(slot, nullptr); }

uint32_t HandleTransferError(uint32_t slot, PlatformHandle through) { return MapTransferError(slot, &through); }

}  // namespace korvo
