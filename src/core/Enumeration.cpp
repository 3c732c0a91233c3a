// Finding boards: two passes over the interfaces the drivers publish (vendor-driver boards first,
// then generic-driver boards), each new board taking the lowest free slot. A lost slot is never
// handed out until its loss has been acknowledged, so a board that was unplugged and plugged in
// again comes back in another slot and the caller's old index keeps answering KORVO_ERROR_DEVICE_REMOVED.
#include "core/Core.h"
#include "core/FamilyState.h"
#include "core/Guard.h"
#include "protocol/Core.h"
#include "transport/BoardTransfers.h"

namespace korvo {

namespace {

// The lowest slot that is neither held nor lost, or kMaxDevices.
uint32_t LowestFreeSlot() {
    for (uint32_t slot = 0; slot < kMaxDevices; ++slot)
        if (!DeviceTable[slot].bGotHandle && !DeviceTable[slot].bDeviceWasHere) return slot;
    return kMaxDevices;
}

// A generic-driver board's slot keeps the DevPath of the vendor-driver board that held it before;
// only vendor-driver slots are compared, or that board could never be found again there.
bool HeldByPath(const std::string &path) {
    for (const TDeviceData &d : DeviceTable)
        if (d.bGotHandle && d.bCyUSB && d.DevPath == path) return true;
    return false;
}

bool Opened(PlatformHandle handle) { return handle != 0 && handle != kInvalidHandle; }

// The slot's stream state starts over with the new board; the handle is published last.
void TakeSlot(uint32_t slot, PlatformHandle transferHandle, PlatformHandle file, bool vendorDriver) {
    TDeviceData &d = DeviceTable[slot];
    AddThreadHandle(slot, transferHandle);
    d.hWinUSBFile = file;
    d.bCyUSB = vendorDriver;
    d.bOpen = false;
    // The command-set probe answered for the board that held the slot before; this one is asked
    // again on its first use of the newer requests.
    d.bFirmware20 = false;
    OpenFamilyStates(slot);  // the last board's family states go; this board's are made on first use
    d.bGotHandle = true;
}

void VendorDriverPass(Platform &platform) {
    for (const std::string &path : EnumerateInterfacePaths(InterfaceClass::VendorDriver)) {
        if (HeldByPath(path)) continue;
        const PlatformHandle handle = platform.OpenPath(path, false);
        if (!Opened(handle)) continue;
        const uint32_t slot = LowestFreeSlot();
        if (slot == kMaxDevices) {
            platform.CloseHandle(handle);
            return;
        }
        DeviceTable[slot].DevPath = path;
        TakeSlot(slot, handle, 0, true);
    }
}

void GenericDriverPass(Platform &platform) {
    // A board already held is opened exclusively by this library, so the open below fails for it
    // and it is skipped; DevPath is not set for these boards.
    for (const std::string &path : EnumerateInterfacePaths(InterfaceClass::GenericDriver)) {
        const PlatformHandle file = platform.OpenPath(path, true);
        if (!Opened(file)) continue;
        PlatformHandle iface = 0;
        if (!platform.GenericInitialize(file, &iface)) {
            platform.CloseHandle(file);
            continue;
        }
        const uint32_t slot = LowestFreeSlot();
        if (slot == kMaxDevices) {
            platform.GenericFree(iface);
            platform.CloseHandle(file);
            return;
        }
        TakeSlot(slot, iface, file, false);
    }
}

}  // namespace

TStringArray EnumerateInterfacePaths(InterfaceClass cls) { return ThePlatform().InterfacePaths(cls); }

void EnumerateDevices() {
    Platform &platform = ThePlatform();
    VendorDriverPass(platform);
    if (platform.GenericDriverBound()) GenericDriverPass(platform);
}

}  // namespace korvo

using namespace korvo;

uint32_t GetDevices(void) {
    try {
        EnsureLibraryAttached();
        EnumerateDevices();
    } catch (...) {
        LetThreadEnd();
        // Enumeration reports nothing; the boards it did take are in the mask below.
    }
    uint32_t mask = 0;
    for (uint32_t slot = 0; slot < kMaxDevices; ++slot) {
        try {
            if (FillDeviceCapabilities(slot) == KORVO_SUCCESS) mask |= 1u << slot;
        } catch (...) {
            LetThreadEnd();
        }
    }
    return mask;
}

uint32_t ClearDevices(void) {
    KORVO_GUARD_BEGIN
    EnsureLibraryAttached();
    for (uint32_t slot = kMaxDevices; slot-- > 0;) {
        TDeviceData &d = DeviceTable[slot];
        if (!d.bGotHandle) {
            d.bDeviceWasHere = false;
            continue;
        }
        if (!d.bGetName || FillDeviceCapabilities(slot) != KORVO_SUCCESS) continue;
        // A board that still answers its name request is present; one that does not is examined
        // by HandleTransferError, which closes and marks it when it has gone.
        static thread_local uint8_t scratch[514];
        uint32_t length = sizeof scratch;
        if (VendorRead(BoardRef{slot}, kGetDescriptorRequest, kNameStringValue, 0, &length, scratch) != KORVO_SUCCESS)
            HandleTransferError(slot);
    }
    return KORVO_SUCCESS;
    KORVO_GUARD_END
}

uint32_t KORVO_ReloadDeviceLinks(void) {
    KORVO_GUARD_BEGIN
    EnsureLibraryAttached();
    for (uint32_t slot = 0; slot < kMaxDevices; ++slot) {
        try {
            CloseBoard(slot);  // a slot whose close faults does not keep the others open
        } catch (...) {
            LetThreadEnd();
        }
    }
    EnumerateDevices();
    return KORVO_SUCCESS;
    KORVO_GUARD_END
}
