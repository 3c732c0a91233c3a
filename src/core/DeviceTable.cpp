// The device table and the call frame every device operation starts with: index resolution, the
// prologue, the mapping of transfer failures, and closing a slot.
#include <algorithm>

#include "core/CoreExports.h"
#include "core/FamilyState.h"
#include "core/Guard.h"

namespace korvo {

namespace {
// The table is never destroyed: the unload hook releases what the records own, and a thread still
// running at process exit finds the records where they were. Where the standard mutex can be
// built at compile time, the table is constant-initialised, so it exists before the load-time
// enumeration runs whatever the order of the library's initialisers. On Windows the mutex cannot,
// and the runtime initialises the table before it calls the DLL's entry point.
#if defined(_WIN32)
#define KORVO_TABLE_INIT
#define KORVO_TABLE_CONSTEXPR
#else
#define KORVO_TABLE_INIT constinit
#define KORVO_TABLE_CONSTEXPR constexpr
#endif
union TableStorage {
    std::array<TDeviceData, kMaxDevices> table;
    KORVO_TABLE_CONSTEXPR TableStorage() : table() {}
    ~TableStorage() {}
};
KORVO_TABLE_INIT TableStorage gTableStorage;
}  // namespace

std::array<TDeviceData, kMaxDevices> &DeviceTable = gTableStorage.table;

namespace {
std::atomic<uint64_t> gProloguePasses{0};
}  // namespace

uint64_t ProloguePasses() { return gProloguePasses.load(std::memory_order_relaxed); }

uint32_t CheckDeviceIndex(uint32_t &DeviceIndex) {
    gProloguePasses.fetch_add(1, std::memory_order_relaxed);
    EnsureLibraryAttached();
    if (DeviceIndex != kFirstPresentDevice && DeviceIndex != kOnlyPresentDevice)
        return DeviceIndex >= kMaxDevices ? KORVO_ERROR_INDEX_OUT_OF_RANGE : KORVO_SUCCESS;

    const bool onlyOne = DeviceIndex == kOnlyPresentDevice;
    uint32_t found = DeviceIndex;
    for (uint32_t slot = 0; slot < kMaxDevices; ++slot) {
        if (!DeviceTable[slot].bGotHandle) continue;
        if (found != DeviceIndex) return KORVO_ERROR_SEVERAL_BOARDS;  // a second board for -3
        found = slot;
        if (!onlyOne) break;
    }
    if (found == DeviceIndex) return KORVO_ERROR_NO_BOARD;
    DeviceIndex = found;
    return KORVO_SUCCESS;
}

uint32_t PrepareDevice(uint32_t &DeviceIndex) {
    const uint32_t result = CheckDeviceIndex(DeviceIndex);
    if (result != KORVO_SUCCESS) return result;
    return FillDeviceCapabilities(DeviceIndex);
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
// and nothing changes). Returns 0, or the platform's error (31 when it has none) when closing
// faults.
uint32_t CloseSlot(uint32_t slot, bool lost = false, const PlatformHandle *through = nullptr,
                   bool *kept = nullptr) {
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
        ReleaseFamilyStates(slot);
        return error != 0 ? error : KORVO_ERROR_TRANSFER_FAILED;
    }
    // With the handles closed, a worker's transfer fails at once; the families end what they run.
    ReleaseFamilyStates(slot);
    return KORVO_SUCCESS;
}

uint32_t MapTransferError(uint32_t slot, const PlatformHandle *through) {
    const uint32_t error = ThreadLastError();
    switch (error) {
        case 0:
            return KORVO_ERROR_TRANSFER_FAILED;
        // The platform's numbers for a board that has gone: the path is gone (2), the handle is
        // no longer valid (6), the device is not connected (1167), the device was removed (1617).
        case KORVO_ERROR_NO_BOARD:
        case KORVO_ERROR_NOT_OPEN:
        case KORVO_ERROR_NOT_CONNECTED:
        case KORVO_ERROR_DEVICE_REMOVED: {
            TDeviceData &d = DeviceTable[slot];
            // A slot closed by another call while this transfer was under way is left as it is:
            // lost when it was marked lost, free when it was closed.
            if (!d.bGotHandle) return d.bDeviceWasHere ? KORVO_ERROR_DEVICE_REMOVED : error;
            // The slot stays reserved, answering 1617, until the caller acknowledges the loss.
            bool kept = false;
            CloseSlot(slot, true, through, &kept);
            if (kept) return KORVO_ERROR_DEVICE_REMOVED;  // closed and taken again meanwhile
            d.bOpen = false;
            d.bDACOpen = false;
            d.bDACClosing = false;
            return KORVO_ERROR_DEVICE_REMOVED;
        }
        default:
            return error;
    }
}

}  // namespace

uint32_t HandleTransferError(uint32_t slot) { return MapTransferError(slot, nullptr); }

uint32_t HandleTransferError(uint32_t slot, PlatformHandle through) { return MapTransferError(slot, &through); }

void ReleaseDeviceTable() {
    for (TDeviceData &d : DeviceTable) {
        std::lock_guard<std::mutex> lock(d.hHandleTableMutex);
        std::string().swap(d.DevPath);
        std::vector<THandleEntry>().swap(d.HandleTable);
        std::vector<uint8_t>().swap(d.LastDIOData);
        std::vector<std::string>().swap(d.DACData);
        std::string().swap(d.PendingDACData);
        std::vector<uint8_t>().swap(d.FastITConfig);
        std::vector<uint8_t>().swap(d.FastITBakConfig);
        std::vector<uint8_t>().swap(d.ZEB_FastConfig);
        std::vector<uint8_t>().swap(d.ZEB_FastBakConfig);
    }
}

}  // namespace korvo

using namespace korvo;

uint32_t KORVO_CloseDevice(uint32_t DeviceIndex) {
    KORVO_GUARD_BEGIN
    const uint32_t result = CheckDeviceIndex(DeviceIndex);
    if (result != KORVO_SUCCESS) return result;
    TDeviceData &d = DeviceTable[DeviceIndex];
    if (!d.bGotHandle) {
        if (!d.bDeviceWasHere) return KORVO_ERROR_NOT_OPEN;
        d.bDeviceWasHere = false;  // the loss is acknowledged: the slot is free
        return KORVO_SUCCESS;
    }
    return CloseSlot(DeviceIndex);
    KORVO_GUARD_END
}
