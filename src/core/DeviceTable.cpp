// The call frame every device operation starts with (index resolution, the prologue), the
// library's attach, core's observer of the transport's slots, and closing a slot.
#include <atomic>
#include <mutex>

#include "core/Core.h"
#include "core/FamilyState.h"
#include "core/Guard.h"

namespace korvo {

namespace {

std::atomic<uint64_t> gProloguePasses{0};

// A slot closed or lost: its families end what they run for the board.
void SlotClosed(uint32_t slot, bool /*lost*/) { ReleaseFamilyStates(slot); }

void LibraryAttach() {
    try {
        SetSlotObserver({SlotClosed, ThreadMayUseOpening});
        ThePlatform();
        EnumerateDevices();
    } catch (...) {
        LetThreadEnd();
        // Loading never fails for want of boards; an enumeration that faulted finds them later.
    }
}

std::once_flag gAttachOnce;

}  // namespace

void EnsureLibraryAttached() { std::call_once(gAttachOnce, LibraryAttach); }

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

uint32_t CloseBoard(uint32_t slot) {
    TDeviceData &d = DeviceTable[slot];
    if (!d.bGotHandle) {
        if (!d.bDeviceWasHere) return KORVO_ERROR_NOT_OPEN;
        d.bDeviceWasHere = false;  // the loss is acknowledged: the slot is free
        return KORVO_SUCCESS;
    }
    return CloseSlot(slot);
}

uint32_t PrepareDevice(uint32_t &DeviceIndex) {
    const uint32_t result = CheckDeviceIndex(DeviceIndex);
    if (result != KORVO_SUCCESS) return result;
    return FillDeviceCapabilities(DeviceIndex);
}

}  // namespace korvo

using namespace korvo;

uint32_t KORVO_CloseDevice(uint32_t DeviceIndex) {
    KORVO_GUARD_BEGIN
    const uint32_t result = CheckDeviceIndex(DeviceIndex);
    if (result != KORVO_SUCCESS) return result;
    return CloseBoard(DeviceIndex);
    KORVO_GUARD_END
}
