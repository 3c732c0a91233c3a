// The chief internal header: the device record, the table of 32 slots, and the internal
// operations that every family uses (prologue, transfers, capability fill, enumeration).
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <type_traits>
#include <vector>

#include "KORVO.h"
#include "transport/Platform.h"

namespace korvo {

inline constexpr uint32_t kMaxDevices = 32;
inline constexpr uint32_t kFirstPresentDevice = 0xFFFFFFFEu;  // -2
inline constexpr uint32_t kOnlyPresentDevice = 0xFFFFFFFDu;   // -3

// Thread and ring types that the family code defines; the record only refers to them.
class TDACWorker;
class TCtrMonitorThread;
class TADCWorker;
class TADCContAcqWorker;
class TADCContBufWorker;
struct TRingAcqData;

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
    std::atomic<bool> bOpen{false};
    std::atomic<bool> bDeviceWasHere{false};
    std::atomic<bool> bGotHandle{false};
    std::mutex hHandleTableMutex;                  // guards HandleTable; lives as long as the library
    std::vector<THandleEntry> HandleTable;
    uint64_t ExpandFromOldHandle = 0;              // kept for layout compatibility; unused
    PlatformHandle hWinUSBFile = 0;                // file handle of a generic-driver board
    bool bCyUSB = false;                           // driven through the vendor driver
    std::string DevPath;                           // interface path of a vendor-driver board
    uint32_t DIOBytes = 0;
    uint32_t DIOConfigBits = 0;
    std::vector<uint8_t> LastDIOData;
    uint32_t Counters = 0;
    uint32_t Tristates = 0;
    bool bGateSelectable = false;
    double RootClock = 0.0;
    uint16_t LastEventCount = 0;                   // unused
    uint32_t PID = 0;
    uint16_t CtrDivisor = 0;
    bool bGetName = false;
    uint32_t ConfigBytes = 0;
    uint32_t ImmDACs = 0;
    uint32_t ImmADCs = 0;
    bool bDACBoardRange = false;
    bool bDACChannelCal = false;
    bool bDACStream = false;
    bool bDACDIOStream = false;
    bool bDACSlowWaveStream = false;
    int32_t DACsUsed = 0;
    std::atomic<bool> bDACOpen{false};
    std::atomic<bool> bDACClosing{false};
    std::atomic<bool> bDACAborting{false};
    std::atomic<bool> bDACStarted{false};
    std::vector<std::string> DACData;
    std::mutex hDACDataMutex;
    uint64_t hDACDataSem = 0;                      // the queued-output family keeps its semaphore here
    std::string PendingDACData;
    TDACWorker *WorkerThread = nullptr;
    TCtrMonitorThread *CtrMonitorThread = nullptr;
    bool bADCBulk = false;
    uint32_t ADCChannels = 0;
    uint32_t ADCMUXChannels = 0;
    TADCWorker *ADCWorker = nullptr;
    TADCContAcqWorker *ADCContAcqWorker = nullptr;
    TADCContBufWorker *ADCContBufWorker = nullptr;
    TRingAcqData *pRingAcqData = nullptr;
    uint8_t RangeShift = 0;
    std::vector<uint8_t> FastITConfig;
    std::vector<uint8_t> FastITBakConfig;
    std::vector<uint8_t> ZEB_FastConfig;
    std::vector<uint8_t> ZEB_FastBakConfig;
    bool bDIOStream = false;
    bool bDIOOpen = false;
    bool bDIORead = false;
    uint32_t StreamingBlockSize = 0;
    bool bDIODebounce = false;
    bool bDIOSPI = false;
    bool bSetCustomClocks = false;
    uint32_t WDGBytes = 0;
    bool bClearFIFO = false;
    int32_t FlashSectors = 0;
    bool bFirmware20 = false;
};

// The 32 slots. Never moved or resized; zero (free) at load.
extern std::array<TDeviceData, kMaxDevices> &DeviceTable;

// --- Call frame (core/DeviceTable.cpp) -------------------------------------------------------

// Resolves -2 (first present board) and -3 (the only present board) and range-checks the index.
uint32_t CheckDeviceIndex(uint32_t &DeviceIndex);
// The prologue of every device operation: CheckDeviceIndex, then FillDeviceCapabilities.
uint32_t PrepareDevice(uint32_t &DeviceIndex);
// How many times any call has passed CheckDeviceIndex, the first step of every prologue, since
// load: an export makes one pass, and family code calls the internal functions that take the
// resolved board, not the exports (the tests measure this).
uint64_t ProloguePasses();
// A board that the prologue has resolved and checked. The families' internal functions take one,
// so an index that has not passed the prologue cannot reach them.
struct BoardRef {
    uint32_t Slot;
    TDeviceData &Record() const { return DeviceTable[Slot]; }
};
// The prologue, then a capability of the record: 1349 when the board lacks it. `has` is a flag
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
// The prologue, then the newer firmware command set (RequireFirmware20).
uint32_t PrepareFirmware20(uint32_t &DeviceIndex);
// Maps the calling thread's last platform error after a failed transfer. A board that is gone
// closes the slot and marks it lost (1617). Given the handle the transfer went through, a slot
// that no longer holds that handle (closed and taken by a board again since) is left as it is.
uint32_t HandleTransferError(uint32_t slot);
uint32_t HandleTransferError(uint32_t slot, PlatformHandle through);
// Builds the platform and enumerates the boards once, the first time it is called: at load on
// Linux, on the first call into the library on Windows (see exports/LibraryMain.cpp). Every entry
// point that reaches the table or the platform passes through it first (CheckDeviceIndex, the
// enumeration exports, the firmware upload).
void EnsureLibraryAttached();
// Releases the records' strings and arrays when the library is unloaded.
void ReleaseDeviceTable();

// --- Shared board services (core/BoardServices.cpp) -------------------------------------------

// 0 when the board's firmware has the newer command set (probed once per slot), else 50 or the
// probe's transfer code.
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

// --- Capability table (core/ProductTable.cpp) ------------------------------------------------

// Reads the product ID of the board in `slot` on first use and fills the capability fields.
uint32_t FillDeviceCapabilities(uint32_t slot);

// --- Enumeration (core/Enumeration.cpp) ------------------------------------------------------

using TStringArray = std::vector<std::string>;
TStringArray EnumerateInterfacePaths(InterfaceClass cls);
void EnumerateDevices();

// --- Transport (transport/Transport.cpp); `slot` is already resolved -------------------------

uint32_t RawVendorRead(uint32_t slot, uint8_t bRequest, uint16_t wValue, uint16_t wIndex, uint32_t *length,
                       void *buffer);
uint32_t RawVendorWrite(uint32_t slot, uint8_t bRequest, uint16_t wValue, uint16_t wIndex, uint32_t length,
                        const void *data);
uint32_t DriverControlRead(uint32_t slot, uint8_t requestTypeBits, uint8_t bRequest, uint16_t wValue,
                           uint16_t wIndex, uint32_t *length, void *buffer);
uint32_t HandleControlWrite(PlatformHandle handle, uint8_t bRequest, uint16_t wValue, uint16_t wIndex,
                            uint32_t length, const void *data);
uint32_t RawBulkIn(uint32_t slot, uint32_t pipeId, void *buffer, uint32_t size, uint32_t *bytesRead);
uint32_t RawBulkOut(uint32_t slot, uint32_t pipeId, const void *buffer, uint32_t size, uint32_t *bytesWritten);
PlatformHandle ThreadDeviceHandle(uint32_t slot);
void AddThreadHandle(uint32_t slot, PlatformHandle handle);
// Ends the bulk read that the thread `thread` (its CurrentThreadTag()) has under way on the board
// in `slot`: the read fails with 995. When the thread has none under way, its next bulk read on
// the board fails so instead, at once, so that a cancel that comes just before the read is not
// lost. The read ended uses the cancel up: the thread's read after it goes on as usual (a worker
// whose read after its stop request failed with 995 can read again to take what the board still
// holds). Reads of other threads go on, also on a generic-driver board where all threads share
// one interface handle. A cancel names one thread by identifier and serial: a thread given the
// same identifier later (or earlier) is never cancelled by it. Use: the worker records
// CurrentThreadTag() before it first looks at its stop flag; whoever stops it sets the flag, then
// calls this (also when the slot is lost or closed: nothing is sent to the board). 0; 1413 for a
// slot out of range; the platform's error when it cannot cancel (50 where the back end has no
// means yet).
uint32_t CancelBulkReads(uint32_t slot, ThreadTag thread);

}  // namespace korvo
