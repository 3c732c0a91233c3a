// Core's header, which every family includes: the device record and the transport's operations
// (from the layer below), the call frame (the prologue every export starts with), the shared board
// services, the capability fill and enumeration.
#pragma once

#include <cstdint>
#include <string>
#include <type_traits>
#include <vector>

#include "KORVO.h"
#include "transport/DeviceRecord.h"
#include "transport/Transport.h"

namespace korvo {

// --- Call frame (core/DeviceTable.cpp) -------------------------------------------------------

// Resolves -2 (first present board) and -3 (the only present board) and range-checks the index.
uint32_t CheckDeviceIndex(uint32_t &DeviceIndex);
// The prologue of every device operation: CheckDeviceIndex, then FillDeviceCapabilities.
uint32_t PrepareDevice(uint32_t &DeviceIndex);
// How many times any call has passed CheckDeviceIndex, the first step of every prologue, since
// load: an export makes one pass, and family code calls the internal functions that take the
// resolved board, not the exports (the tests measure this).
uint64_t ProloguePasses();
// The prologue, then a capability of the record: KORVO_ERROR_FEATURE_MISSING when the board lacks
// it. `has` is a flag
// member of TDeviceData or a test of the record.
template <class Has>
uint32_t PrepareCapability(uint32_t &DeviceIndex, Has has) {
    const uint32_t result = PrepareDevice(DeviceIndex);
    if (result != KORVO_SUCCESS) return result;
    const TDeviceData &d = DeviceTable[DeviceIndex];
    bool present;
    if constexpr (std::is_member_object_pointer_v<Has>)
        present = d.*has;
    else
        present = has(d);
    return present ? KORVO_SUCCESS : KORVO_ERROR_FEATURE_MISSING;
}
// KORVO_CloseDevice on a resolved slot: closes the board there, or acknowledges its loss (the
// slot is then free); KORVO_ERROR_NOT_OPEN for a free slot.
uint32_t CloseBoard(uint32_t slot);
// The prologue, then the newer firmware command set (RequireFirmware20).
uint32_t PrepareFirmware20(uint32_t &DeviceIndex);
// Builds the platform, installs core's observer of the slots and enumerates the boards once, the
// first time it is called: at load on Linux, on the first call into the library on Windows (see
// exports/LibraryMain.cpp). Every entry point that reaches the table or the platform passes
// through it first (CheckDeviceIndex, the enumeration exports, the firmware upload).
void EnsureLibraryAttached();

// --- Shared board services (core/BoardServices.cpp) -------------------------------------------

// 0 when the board's firmware has the newer command set (probed once per slot), else
// KORVO_ERROR_NOT_SUPPORTED or the probe's transfer code.
uint32_t RequireFirmware20(uint32_t slot);
// Sends the divisor of the 12 MHz base clock nearest to `frequency` and writes back the rate it
// gives.
uint32_t WriteClockDivisor(uint32_t slot, double &frequency);
// The programmable oscillator's 16-bit control word (bytes in board order) for `frequency`, which
// is written back as the rate the oscillator will make.
uint16_t OscillatorControlWord(double &frequency);
// The rates the two clocks above make, lowest and highest (the board description reports them).
struct ClockLimits {
    double Lowest, Highest;
};
ClockLimits TickClockLimits();
ClockLimits OscillatorLimits();

// --- Flash (core/Memory.cpp): KORVO_FlashWrite and KORVO_FlashEraseSector after their prologue ---

// The flash's checks in the exports' order (1349 without flash, 9 past the end, 24 a length past
// it), then the write in chunks; an odd last byte is not written.
uint32_t FlashWrite(BoardRef board, uint32_t start, uint32_t size, const void *data);
// 9 for a sector not on the board.
uint32_t FlashEraseSector(BoardRef board, int32_t sector);

// --- Capability table (core/ProductTable.cpp) ------------------------------------------------

// Reads the product ID of the board in `slot` on first use and fills the capability fields.
uint32_t FillDeviceCapabilities(uint32_t slot);

// --- Enumeration (core/Enumeration.cpp) ------------------------------------------------------

using TStringArray = std::vector<std::string>;
TStringArray EnumerateInterfacePaths(InterfaceClass cls);
void EnumerateDevices();

}  // namespace korvo
