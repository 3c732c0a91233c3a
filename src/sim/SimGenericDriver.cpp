// The generic driver of the simulated bus: an interface handle on an exclusively opened file,
// control transfers with a setup packet, descriptors, the interface's four bulk pipes.
#include <algorithm>
#include <iterator>

#include "KORVO.h"
#include "sim/SimInternals.h"

namespace korvo::sim {

namespace {

// The one interface of every board: vendor class, four bulk endpoints.
constexpr uint8_t kPipeIds[] = {kPipeIn6, kPipeIn2, kPipeOut2, kPipeOut6};
// The bulk packet size of high-speed USB, reported alike for all four pipes.
constexpr uint16_t kBulkMaxPacket = 512;

}  // namespace

// Adds an interface handle beside the file handle. Each needs its own release, since GenericFree
// refuses file handles and CloseHandle refuses interface handles.
bool SimBackend::GenericInitialize(PlatformHandle file, PlatformHandle *iface) {
    if (iface == nullptr) return Fail(KORVO_ERROR_INVALID_PARAMETER);
    *iface = 0;
    // Lookup locks state_.mutex itself, and that mutex is not recursive, so it has to run before
    // the lock below.
    std::shared_ptr<Board> board = Lookup(file, false);
    if (!board) return false;
    if (board->Kind() != DriverKind::Generic) return Fail(KORVO_ERROR_NOT_SUPPORTED);
    if (board->Detached()) return Fail(KORVO_ERROR_NOT_CONNECTED);
    // NewHandle changes the handle table without locking and relies on its caller to hold this
    // mutex.
    std::lock_guard<std::mutex> lock(state_.mutex);
    *iface = NewHandle(board, true, false);
    return true;
}

bool SimBackend::GenericFree(PlatformHandle iface) {
    std::lock_guard<std::mutex> lock(state_.mutex);
    auto it = state_.handles.find(iface);
    if (it == state_.handles.end() || !it->second.iface) return Fail(KORVO_ERROR_NOT_OPEN);
    // Only the handle count drops; openFiles and the exclusive flag belong to the file handle and
    // change in CloseHandle.
    it->second.board->Impl().openHandles.fetch_sub(1, std::memory_order_acq_rel);
    // Must come before the erase, which destroys the record. Reads still under way keep the gate
    // through their own shared pointer and see it closed.
    CloseReads(it->second);
    state_.handles.erase(it);
    return true;
}

bool SimBackend::GenericControlTransfer(PlatformHandle iface, const UsbSetupPacket &setup, uint8_t *data,
                                        uint32_t size, uint32_t *transferred) {
    std::shared_ptr<Board> board = Lookup(iface, true);
    if (!board) return false;
    if (transferred != nullptr) *transferred = 0;
    // The buffer may be larger than the setup packet's Length but not smaller: Length 64 with size
    // 32 is refused. Null data is accepted when Length is 0.
    if (setup.Length > size || (setup.Length != 0 && data == nullptr)) return Fail(KORVO_ERROR_INVALID_PARAMETER);
    const ControlRequest rq{setup.RequestType, setup.Request, setup.Value, setup.Index, setup.Length};
    // One buffer serves as both source and destination; bit 7 of RequestType tells which way the
    // bytes go.
    const Outcome o = ExecuteControl(*board, rq, data, data);
    if (!o.ok) return Fail(o.error);
    if (transferred != nullptr) *transferred = o.moved + o.extra;
    return true;
}

// The descriptor type goes in the high byte of Value and the index in the low byte, so string
// descriptor 2 (type 3) is asked for as 0x0302. Length has 16 bits, hence the cap on size: 70000
// would otherwise wrap to 4464.
bool SimBackend::GenericGetDescriptor(PlatformHandle iface, uint8_t type, uint8_t index, uint16_t language,
                                      uint8_t *data, uint32_t size, uint32_t *transferred) {
    std::shared_ptr<Board> board = Lookup(iface, true);
    if (!board) return false;
    if (transferred != nullptr) *transferred = 0;
    if (size != 0 && data == nullptr) return Fail(KORVO_ERROR_INVALID_PARAMETER);
    // The driver asks the board with a standard GET_DESCRIPTOR, which the firmware answers.
    const ControlRequest rq{0x80, 6, static_cast<uint16_t>((type << 8) | index), language,
                            static_cast<uint16_t>(std::min<uint32_t>(size, 0xFFFF))};
    const Outcome o = ExecuteControl(*board, rq, nullptr, data);
    if (!o.ok) return Fail(o.error);
    // With an over-report armed, the reported count can exceed the bytes moved, and even `size`.
    if (transferred != nullptr) *transferred = o.moved + o.extra;
    return true;
}

bool SimBackend::GenericQueryInterfaceSettings(PlatformHandle iface, uint8_t altSetting, UsbInterfaceInfo *info) {
    std::shared_ptr<Board> board = Lookup(iface, true);
    if (!board) return false;
    if (info == nullptr) return Fail(KORVO_ERROR_INVALID_PARAMETER);
    if (board->Detached()) return Fail(KORVO_ERROR_NOT_CONNECTED);
    // There is only setting 0, so a caller stepping through the settings ends at 1.
    if (altSetting != 0) return Fail(KORVO_ERROR_NO_MORE_ITEMS);
    *info = UsbInterfaceInfo{0, 0, static_cast<uint8_t>(std::size(kPipeIds)), 0xFF, 0, 0};
    return true;
}

bool SimBackend::GenericQueryPipe(PlatformHandle iface, uint8_t altSetting, uint8_t pipeIndex, UsbPipeInfo *info) {
    std::shared_ptr<Board> board = Lookup(iface, true);
    if (!board) return false;
    if (info == nullptr) return Fail(KORVO_ERROR_INVALID_PARAMETER);
    if (board->Detached()) return Fail(KORVO_ERROR_NOT_CONNECTED);
    // Indexes 0 to 3 follow the order of kPipeIds, so 2 gives kPipeOut2; index 4 ends an
    // enumeration.
    if (altSetting != 0 || pipeIndex >= std::size(kPipeIds)) return Fail(KORVO_ERROR_NO_MORE_ITEMS);
    *info = UsbPipeInfo{kPipeBulk, kPipeIds[pipeIndex], kBulkMaxPacket, 0};
    return true;
}

bool SimBackend::GenericReadPipe(PlatformHandle iface, uint8_t pipeId, uint8_t *data, uint32_t size,
                                 uint32_t *transferred) {
    // Shared ownership keeps the gate valid if another thread frees the handle while this read is
    // blocked.
    std::shared_ptr<ReadGate> gate;
    std::shared_ptr<Board> board = Lookup(iface, true, gate);
    if (!board) return false;
    if (transferred != nullptr) *transferred = 0;
    if (size != 0 && data == nullptr) return Fail(KORVO_ERROR_INVALID_PARAMETER);
    // state_.mutex is not held here, so other threads can cancel the read, free the handle or
    // unplug the board while it waits.
    const Outcome o = BulkRead(*board, pipeId, data, size, gate.get());
    if (!o.ok) return Fail(o.error);
    if (transferred != nullptr) *transferred = o.moved + o.extra;
    return true;
}

bool SimBackend::GenericWritePipe(PlatformHandle iface, uint8_t pipeId, const uint8_t *data, uint32_t size,
                                  uint32_t *transferred) {
    // Writes take no gate: cancelling or closing through the gate concerns reads only.
    std::shared_ptr<Board> board = Lookup(iface, true);
    if (!board) return false;
    if (transferred != nullptr) *transferred = 0;
    if (size != 0 && data == nullptr) return Fail(KORVO_ERROR_INVALID_PARAMETER);
    const Outcome o = BulkWrite(*board, pipeId, data, size);
    if (!o.ok) return Fail(o.error);
    if (transferred != nullptr) *transferred = o.moved + o.extra;
    return true;
}

}  // namespace korvo::sim
