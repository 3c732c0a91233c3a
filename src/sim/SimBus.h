// The simulated bus: boards that behave like the real ones on the wire, served through the same
// platform seam as real hardware, so every line above the seam runs unchanged against them.
//
// A Board is the firmware of a plausible board: its device descriptor, its name string, an 8 KiB
// EEPROM, flash where the product has flash sectors, bulk pipes, and request handlers that the
// family model files (DioModel, CounterModel, ...) register by request code. The Bus owns the
// boards, hands out their paths and handles, and is the platform back end that serves them.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "protocol/Core.h"
#include "transport/Platform.h"

namespace korvo::sim {

enum class DriverKind : uint32_t { Generic = 0, Vendor = 1, AwaitingFirmware = 2 };

// Board memory sizes and the EEPROM map the firmware keeps (the numbers the library uses too).
inline constexpr uint32_t kEepromSize = korvo::kEepromSize;
inline constexpr uint32_t kEepromReferenceAddress = 0x1DF2;
inline constexpr uint32_t kEepromSerialAddress = korvo::kSerialNumberAddress;
inline constexpr uint32_t kEepromUserAddress = korvo::kUserEepromBase;
inline constexpr uint32_t kFlashSize = korvo::kFlashSize;

// The bulk pipes every board has.
inline constexpr uint8_t kPipeIn6 = 0x86, kPipeIn2 = 0x82, kPipeOut2 = 0x02, kPipeOut6 = 0x06;

// How many control requests a board's wire log keeps, and how many bytes an OUT pipe collects
// until they are taken (beyond that the oldest are dropped: an application that streams to a
// simulated board for hours must not grow without bound).
inline constexpr size_t kWireLogCapacity = 65536;
inline constexpr size_t kOutPipeCapacity = 16u * 1024 * 1024;

// Time as the simulated boards see it. Real time by default; a test switches it to manual and
// steps it, so that counts and data rates come out exactly.
class SimClock {
public:
    uint64_t NowNs() const;
    void SetManual(bool manual);   // manual: time stands still until Advance
    void Advance(uint64_t ns);     // manual mode only; wakes everything waiting on time
    // Sleeps until NowNs() >= deadline, or until `stop()` holds (checked whenever time moves, on
    // Wake, and at least every few milliseconds in real time). `stop` is called without the
    // clock's lock held and may be empty.
    void WaitUntil(uint64_t deadlineNs, const std::function<bool()> &stop);
    // Makes every WaitUntil look at its `stop` again (a board was detached, a stream was ended).
    void Wake();

private:
    uint64_t NowLocked() const;

    mutable std::mutex mutex_;
    std::condition_variable moved_;
    bool manual_ = false;
    uint64_t manualNs_ = 0;
    uint64_t offsetNs_ = 0;     // real time: steady clock + offset (mod 2^64), so leaving manual mode never goes back
    uint64_t generation_ = 0;   // counts Advance, SetManual and Wake
};

class Board;

// A control request as the board's firmware receives it. For a device-to-host request (bit 7 of
// RequestType set) the handler fills up to Length bytes of `data` and sets `transferred`; for a
// host-to-device request `data` holds the Length bytes sent. The handler returns 0, or an error
// number to stall the request (the host sees that number as the transfer's error).
struct ControlRequest {
    uint8_t RequestType;
    uint8_t Request;
    uint16_t Value;
    uint16_t Index;
    uint16_t Length;
};
using RequestHandler = std::function<uint32_t(Board &, const ControlRequest &, uint8_t *data, uint32_t &transferred)>;

class Board {
public:
    Board(uint32_t id, uint16_t productId, uint64_t serial, DriverKind kind, std::string path);

    uint32_t Id() const { return id_; }
    uint16_t ProductId() const { return productId_; }
    DriverKind Kind() const { return kind_; }
    const std::string &Path() const { return path_; }
    bool Detached() const;

    // Model state. Handlers run with Mutex() held; tests and models take it to touch state.
    std::mutex &Mutex() { return mutex_; }
    std::vector<uint8_t> Eeprom;          // kEepromSize bytes, serial number little-endian at 0x1DF8
    std::vector<uint8_t> Flash;           // kFlashSize bytes of 0xFF where the product has flash
    std::u16string Name;                  // answered as string descriptor 2
    std::vector<uint8_t> Descriptor;      // the 18-byte device descriptor

    // What the maintenance requests act on (MaintenanceModel.cpp).
    struct MaintenanceState {
        bool NewerCommandSet = true;         // the command-set probe (163) announces the newer set
        std::vector<uint8_t> DefaultsTable;  // stored power-on defaults (request 60, 0x20 / 0x22)
        uint32_t DefaultsSaves = 0;          // request 60, 0x10
        uint32_t FactoryRestores = 0;        // request 60, 0x11
        uint16_t TickDivisor = 0;            // last divisor of the 12 MHz tick (request 60, 0x8001)
        uint32_t StreamStatus = 0;           // answered to request 180
        std::vector<uint8_t> FifoClears;     // request codes of the FIFO clears received (52-56)
        uint32_t CpuResets = 0;              // hold-and-release cycles of the CPU (request 160, 0xE600)
        bool CpuHeld = false;
        std::vector<uint8_t> ControllerMemory;  // 64 KiB of the USB controller, loaded by request 160
        uint32_t ImageBytesLoaded = 0;       // bytes stored while the CPU was held
    } Maintenance;

    // Registers the handler for a request code (vendor requests and request 6 of both types); an
    // empty handler removes it, and the request then stalls with 31. May be called from a handler.
    void SetHandler(uint8_t request, RequestHandler handler);
    // Registers the handler of one sub-command of a request, told apart by wIndex (request 60
    // carries its sub-command there). Tried before the request's own handler.
    void SetSubHandler(uint8_t request, uint16_t index, RequestHandler handler);

    // Bulk pipes. A host read completes, as on USB, when it has all the bytes it asked for or
    // when the board ends a transfer (a short packet). QueueIn sends `size` bytes as one transfer
    // of the board's: a read that reaches its end completes there, short. StreamIn sends bytes of
    // a continuous stream (full packets): reads complete only when they are full. ClearIn empties
    // an IN pipe. Data the host writes on an OUT pipe is collected until taken (the newest
    // kOutPipeCapacity bytes). All may be called with Mutex() held (from a handler); a pipe ID
    // that is not one of the board's IN or OUT pipes throws std::invalid_argument.
    void QueueIn(uint8_t pipeId, const uint8_t *data, size_t size);
    void StreamIn(uint8_t pipeId, const uint8_t *data, size_t size);
    void ClearIn(uint8_t pipeId);
    std::vector<uint8_t> TakeOut(uint8_t pipeId);
    // How many host threads are blocked in a bulk read on this board right now.
    uint32_t BlockedReads() const;

    // Fault injection; each applies once, to the next transfer it matches.
    void FailNextTransfer(uint32_t error);        // any transfer: fails with `error`
    void ShortNextReply(uint32_t bytes);          // next device-to-host transfer moves at most `bytes`
    void SetDescriptorLength(uint32_t bytes);     // the device descriptor answers this many bytes (persists)
    void DetachOnNextBulkRead();                  // the next bulk read blocks, then the board is unplugged
    void OverReportNextTransfer(uint32_t extra);  // next transfer reports `extra` bytes more than it moved

    // What reached the board, as its firmware decoded it from the wire: every control request in
    // order (cleared by ClearWireLog; the oldest entries are dropped beyond kWireLogCapacity, so a
    // long-running application does not grow without bound), and the raw 38-byte header of the
    // last vendor-driver request (as sent, also when the driver refused it).
    std::vector<ControlRequest> WireLog() const;
    void ClearWireLog();
    std::vector<uint8_t> LastDriverHeader() const;

    // Open handles to this board (files and interfaces), for tests of handle life cycles.
    uint32_t OpenHandles() const;

    // --- Used by the bus; not for tests -------------------------------------------------------
    struct Internals;
    Internals &Impl() { return *impl_; }

private:
    uint32_t id_;
    uint16_t productId_;
    DriverKind kind_;
    std::string path_;
    std::mutex mutex_;
    std::shared_ptr<Internals> impl_;
};

class Bus {
public:
    static Bus &Instance();   // created on first use, never destroyed

    // The extension API's calls (same results: 0, 87 for a bad kind or null id, 2 unknown id).
    uint32_t Attach(uint32_t productId, uint64_t serial, uint32_t kind, uint32_t *boardId);
    uint32_t Detach(uint32_t boardId);
    uint32_t DetachAll();

    // The board with this id, or null. Detached boards are not found.
    std::shared_ptr<Board> Find(uint32_t boardId);

    SimClock &Clock();

    // The platform back end that serves the simulated boards' paths and handles.
    Platform &Backend();

    // --- Used by the back end; not for tests ----------------------------------------------------
    struct State;
    State &Impl() { return state_; }

private:
    explicit Bus(State &state) : state_(state) {}
    Bus(const Bus &) = delete;
    Bus &operator=(const Bus &) = delete;

    State &state_;
};

// Installs the request handlers and state of every family model on a new board (src/sim/Models.cpp).
void InstallModels(Board &board);

}  // namespace korvo::sim
