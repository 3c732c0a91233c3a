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
// Releases the records' strings and arrays when the library is unloaded.
void ReleaseDeviceTable();

// A board that the prologue has resolved and checked. The families' internal functions take one,
// so an index that has not passed the prologue cannot reach them.
struct BoardRef {
    uint32_t Slot;
    TDeviceData &Record() const { return DeviceTable[Slot]; }
};

}  // namespace korvo
