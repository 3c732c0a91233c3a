// Internals of the simulated bus shared by its source files: a board's wire-side state, the bus's
// tables, the platform back end, and the transfer engine that both driver paths run through.
//
// Locks, always taken in this order and never held while a host thread waits for data:
//   Bus::State::mutex       boards, paths, handles, open counts (never held while calling a board)
//   Board::Mutex()          the model state; held while a request handler runs
//   Internals::stateMutex   handlers, armed faults, wire log, last driver header
//   Internals::pipeMutex    the bulk queues and the handles' read gates; a blocked read waits on
//                           pipeCv with it released
//   the bus clock's lock    a read waiting for a paced stream waits on the clock with no lock held
// A handler may queue bulk data, register handlers or wake the clock (the later locks) while it
// runs; a pipe source takes the board's lock itself, called with none held.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "sim/SimBus.h"

namespace korvo::sim {

// Every handle of the bus carries this tag in its top 16 bits; system handles never do.
inline constexpr PlatformHandle kHandleTag = 0x4B53000000000000ull;
inline constexpr PlatformHandle kHandleTagMask = 0xFFFF000000000000ull;

// The prefix of every simulated board's interface path.
inline constexpr const char *kPathPrefix = "\\\\?\\KORVOSIM#";

// Faults armed for the next transfers; see Board's fault-injection members.
struct ArmedFaults {
    bool fail = false;
    uint32_t failError = 0;
    bool shortReply = false;
    uint32_t shortBytes = 0;
    uint32_t descriptorLength = UINT32_MAX;  // persistent
    bool detachOnBulkRead = false;
    uint32_t overReport = 0;
};

// What one transfer picked up of the armed faults.
struct TransferFaults {
    bool fail = false;
    uint32_t failError = 0;
    bool shortReply = false;
    uint32_t shortBytes = 0;
    bool detachOnBulkRead = false;
    uint32_t overReport = 0;
};

// A board-side source of pipe 0x86 that makes its data straight into the host's buffer as a read
// asks for them, instead of queuing them: the converter's acquisitions stream this way, so that a
// long or endless acquisition costs no memory and an unpaced one runs at memory speed. Bytes
// queued on the pipe (QueueIn, StreamIn) still come first.
class PipeSource {
public:
    virtual ~PipeSource() = default;

    struct Answer {
        bool complete = false;             // the read is done with `bytes` bytes
        uint32_t bytes = 0;
        uint64_t askAgainNs = UINT64_MAX;  // otherwise: the bus-clock time to ask again (never: wait for a change)
        uint64_t generation = 0;           // Generation() as the answer was given
    };
    // A read of `size` bytes (at least 1) into `data`. Writes `data` only when it completes the
    // read: with all `size` bytes, or with fewer where the board ends its transfer. Called with no
    // lock of the bus or the board held; takes the board's Mutex() itself. May throw.
    virtual Answer Read(Board &board, uint8_t *data, uint32_t size) = 0;
    // Changes whenever what the source would answer changes other than by the passing of time (a
    // run starts or stops, pacing is switched). The source then wakes the reads waiting on it.
    virtual uint64_t Generation() const = 0;
};

struct Board::Internals {
    uint64_t serial = 0;                      // as given at attach; the base model stores it
    std::atomic<bool> detached{false};        // written with pipeMutex held, read anywhere
    std::atomic<uint32_t> blockedReads{0};
    std::atomic<uint32_t> openHandles{0};     // files and interfaces
    std::shared_ptr<PipeSource> in6Source;    // set while the board is built, then never changed

    // Guarded by Bus::State::mutex.
    uint32_t openFiles = 0;
    bool exclusiveFile = false;

    // Guarded by stateMutex.
    std::mutex stateMutex;
    std::map<uint8_t, RequestHandler> handlers;
    std::map<uint32_t, RequestHandler> subHandlers;  // by request << 16 | wIndex
    std::atomic<bool> restartPending{false};         // loaded with firmware: comes back as a running board
    ArmedFaults faults;
    std::deque<ControlRequest> wireLog;
    std::vector<uint8_t> lastHeader;

    // Guarded by pipeMutex.
    std::mutex pipeMutex;
    std::condition_variable pipeCv;
    std::deque<uint8_t> in6, in2;             // pipes 0x86, 0x82
    std::deque<size_t> in6Ends, in2Ends;      // where the board ended a transfer, as offsets into the queue
    std::deque<uint8_t> out2, out6;           // pipes 0x02, 0x06, at most kOutPipeCapacity bytes each

    // The queue of a pipe, or null when the ID is not one of the board's pipes of that direction.
    std::deque<uint8_t> *InQueue(uint8_t pipeId);
    std::deque<size_t> *InEnds(uint8_t pipeId);  // the transfer ends of an IN queue
    std::deque<uint8_t> *OutQueue(uint8_t pipeId);

    // Takes the faults that a transfer of this kind matches (each applies once).
    TransferFaults TakeFaults(bool deviceToHost, bool bulkRead);
    // Unplugs the board: every later transfer fails and every blocked read wakes.
    void MarkDetached();
    // Wakes the reads waiting on the pipe source: its answers have changed.
    void SourceChanged();

    // The thread a model runs for the board (the digital read stream's clock). It ends by itself
    // once its work is done or the board has left the bus. Starting the next one joins the last
    // (which has ended by then); the bus joins it when the board leaves, so that no thread of a
    // gone board is still ending when the process exits (where Windows kills it halfway, inside
    // the loader's lock that the exit then waits for).
    void StartModelThread(std::function<void()> body);
    void JoinModelThread();
    ~Internals();

private:
    std::mutex modelThreadMutex_;
    std::thread modelThread_;
};

// What a bulk read through a handle looks at besides its pipe: the handle's closing and its
// cancels (Platform::CancelReads). Both end a waiting read with 995, as I/O pending on a handle
// is cancelled when the handle goes. Guarded by the board's pipeMutex.
struct ReadGate {
    bool closed = false;
    uint64_t cancels = 0;  // asked for
    uint64_t used = 0;     // the value of `cancels` that the last read ended by one saw
};

// One handle of the bus: a file opened on a board's path, or a generic-driver interface on it.
struct HandleRecord {
    std::shared_ptr<Board> board;
    bool iface = false;
    bool exclusive = false;
    std::shared_ptr<ReadGate> gate = std::make_shared<ReadGate>();
};

struct Bus::State {
    std::mutex mutex;
    uint32_t nextBoardId = 1;                              // ids are never reused
    uint64_t nextHandle = 1;
    std::map<uint32_t, std::shared_ptr<Board>> boards;     // attached boards by id: attach order
    std::unordered_map<PlatformHandle, HandleRecord> handles;
    SimClock clock;
};

// The outcome of one transfer on a board, before a driver path reports it.
struct Outcome {
    bool ok = false;
    uint32_t error = 0;   // when !ok: the thread's last error (0 is possible: an injected fault)
    uint32_t moved = 0;   // data bytes moved (for a host-to-device control request, wLength)
    uint32_t extra = 0;   // bytes to over-report on top of `moved`
    uint64_t generation = 0;  // bulk reads answered by the pipe's source: its Generation() as it made them
};

// Runs a control request against a board's firmware with the armed faults applied. For a
// device-to-host request `reply` receives up to rq.Length bytes; otherwise `hostData` holds the
// rq.Length bytes sent. The request is logged once it reaches the firmware.
Outcome ExecuteControl(Board &board, const ControlRequest &rq, const uint8_t *hostData, uint8_t *reply);
// One bulk read of up to `size` bytes from an IN pipe: blocks until data is there, the board is
// detached, or the handle it came through (`gate`, may be null) is closed or cancelled. One bulk
// write of `size` bytes to an OUT pipe.
Outcome BulkRead(Board &board, uint8_t pipeId, uint8_t *data, uint32_t size, ReadGate *gate = nullptr);
Outcome BulkWrite(Board &board, uint8_t pipeId, const uint8_t *data, uint32_t size);
// Closes a handle's gate, or cancels its reads, and wakes the reads waiting on it.
void CloseReads(const HandleRecord &record);
void CancelReads(const HandleRecord &record);

// The product ID as the board reports it on the bus: a board waiting for firmware shows its
// boot loader's, with bit 15 clear.
uint16_t BusProductId(uint16_t productId, DriverKind kind);
// The interface class that a board of this kind is published under.
InterfaceClass ClassOf(DriverKind kind);

// The firmware every board has (BoardModel.cpp): descriptor, name, EEPROM, flash.
void InstallBaseModel(Board &board);
// The name string a board answers, from the product ID it reports on the bus.
std::string BoardName(uint16_t busProductId);
// Flash, the command-set probe, stream status, FIFO clears, power-on defaults, the tick divisor,
// the controller reset register and the boot loader (MaintenanceModel.cpp).
void InstallMaintenanceModel(Board &board);
// The digital ports (DioModel.cpp) and the 8254 counters (CounterModel.cpp).
void InstallDioModel(Board &board);
void InstallCounterModel(Board &board);
// The analog-input converter and the immediate inputs (AdcModel.cpp).
void InstallAdcModel(Board &board);
// The analog outputs and their waveform receipt (DacModel.cpp).
void InstallDacModel(Board &board);
// Replaces every board that was loaded with firmware by the running board it becomes (the old
// one leaves the bus, the new one arrives under the vendor driver with bit 15 of its product ID
// set). Called before the paths are listed, so the next enumeration finds it.
void RestartLoadedBoards(Bus::State &state);

class SimBackend final : public Platform {
public:
    explicit SimBackend(Bus::State &state) : state_(state) {}

    std::vector<std::string> InterfacePaths(InterfaceClass cls) override;
    PlatformHandle OpenPath(const std::string &path, bool exclusive) override;
    bool CloseHandle(PlatformHandle handle) override;
    bool OwnsHandle(PlatformHandle handle) const override;
    bool OwnsPath(const std::string &path) const override;
    bool IsSimulated(PlatformHandle handle, const std::string &path) const override {
        return OwnsHandle(handle) || OwnsPath(path);
    }
    bool DeviceIoControl(PlatformHandle handle, uint32_t code, const void *in, uint32_t inSize, void *out,
                         uint32_t outSize, uint32_t *bytesReturned) override;
    bool GenericDriverBound() const override { return true; }
    bool GenericInitialize(PlatformHandle file, PlatformHandle *iface) override;
    bool GenericFree(PlatformHandle iface) override;
    bool GenericControlTransfer(PlatformHandle iface, const UsbSetupPacket &setup, uint8_t *data, uint32_t size,
                                uint32_t *transferred) override;
    bool GenericGetDescriptor(PlatformHandle iface, uint8_t type, uint8_t index, uint16_t language, uint8_t *data,
                              uint32_t size, uint32_t *transferred) override;
    bool GenericQueryInterfaceSettings(PlatformHandle iface, uint8_t altSetting, UsbInterfaceInfo *info) override;
    bool GenericQueryPipe(PlatformHandle iface, uint8_t altSetting, uint8_t pipeIndex, UsbPipeInfo *info) override;
    bool GenericReadPipe(PlatformHandle iface, uint8_t pipeId, uint8_t *data, uint32_t size,
                         uint32_t *transferred) override;
    bool GenericWritePipe(PlatformHandle iface, uint8_t pipeId, const uint8_t *data, uint32_t size,
                          uint32_t *transferred) override;
    bool CancelReads(PlatformHandle handle) override;

private:
    // The board behind an open handle of the given sort, or null after setting last error 6.
    std::shared_ptr<Board> Lookup(PlatformHandle handle, bool iface);
    // The same, with the handle's gate for a read to look at.
    std::shared_ptr<Board> Lookup(PlatformHandle handle, bool iface, std::shared_ptr<ReadGate> &gate);
    PlatformHandle NewHandle(const std::shared_ptr<Board> &board, bool iface, bool exclusive);  // state_.mutex held

    Bus::State &state_;
};

// Sets the thread's last error and returns false: every failing member ends this way.
inline bool Fail(uint32_t error) {
    SetThreadLastError(error);
    return false;
}

}  // namespace korvo::sim
