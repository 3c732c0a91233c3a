// The device record: one slot of the table of 32 for each board the library holds, with the
// handles that the transport sends through. The transport owns the slot's link to its board (the
// flags, the handles, the driver path); the layers above keep their fields in the same record.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "protocol/Products.h"
#include "transport/Platform.h"

namespace korvo {

inline constexpr uint32_t kMaxDevices = 32;
inline constexpr uint32_t kFirstPresentDevice = 0xFFFFFFFEu;  // -2
inline constexpr uint32_t kOnlyPresentDevice = 0xFFFFFFFDu;   // -3

// One handle through which a thread's transfers to a board go.
struct THandleEntry {
    uint32_t ThreadID = 0;        // owner thread; 0 for the shared generic-driver handle made on demand
    PlatformHandle hDevice = 0;
};

// One slot of the device table. The three flags bGotHandle, bDeviceWasHere and bOpen give the
// slot's state: free (neither of the first two), attached (handle, not yet filled), ready
// (handle and filled), lost (gone during a transfer, waiting to be acknowledged). The flags are
// read by worker threads while callers change them, hence atomic (single bytes, relaxed).
struct TDeviceData {
    // The slot's link to its board (the transport's).
    std::atomic<bool> bOpen{false};
    std::atomic<bool> bDeviceWasHere{false};
    std::atomic<bool> bGotHandle{false};
    std::mutex hHandleTableMutex;                  // guards HandleTable; lives as long as the library
    std::vector<THandleEntry> HandleTable;
    PlatformHandle hWinUSBFile = 0;                // file handle of a generic-driver board
    std::atomic<bool> bCyUSB{false};               // driven through the vendor driver (read by workers as a slot is taken)
    std::string DevPath;                           // interface path of a vendor-driver board
    // What the board's product carries: the capability fields of the product table, filled from
    // its entry on the board's first use (zero, like the rest of the record, at load).
#define KORVO_RECORD_CAPABILITY(type, name, reset) type name{};
    KORVO_CAPABILITY_FIELDS(KORVO_RECORD_CAPABILITY)
#undef KORVO_RECORD_CAPABILITY
    // The board's product ID and what the families keep in the record: the output image (kept across a
    // reopen), the DACs in use, the bulk reads' block size and the command-set probe.
    std::vector<uint8_t> LastDIOData;
    uint32_t PID = 0;
    int32_t DACsUsed = 0;
    uint32_t StreamingBlockSize = 0;
    bool bFirmware20 = false;
};

// The 32 slots. Never moved or resized; zero (free) at load.
extern std::array<TDeviceData, kMaxDevices> &DeviceTable;
// Releases the records' strings and arrays when the library is unloaded.
void ReleaseDeviceTable();

// A board that the prologue has resolved and checked. The families' internal functions take one,
// so an index that has not passed the prologue cannot reach them.
struct BoardRef {
    uint32_t Slot;
    TDeviceData &Record() const { return DeviceTable[Slot]; }
};

}  // namespace korvo
