// The bus: plugging boards in and out, their IDs and interface paths.
#include <cstdio>
#include <utility>

#include "KORVO.h"
#include "sim/SimInternals.h"

namespace korvo::sim {

namespace {

// "\\?\KORVOSIM#VID_0000&PID_8040#BOARD_0001#{class}": the product ID where the library looks
// for it ("PID_" and four hex digits), the board ID for uniqueness, the class GUID last, as in
// the system's own interface paths.
std::string PathFor(uint32_t id, uint16_t busProductId, DriverKind kind) {
    char tail[96];
    std::snprintf(tail, sizeof tail, "VID_0000&PID_%04X#BOARD_%04u#%s", static_cast<unsigned>(busProductId),
                  static_cast<unsigned>(id), kInterfaceClassGuid[static_cast<int>(ClassOf(kind))]);
    return std::string(kPathPrefix) + tail;
}

}  // namespace

uint16_t BusProductId(uint16_t productId, DriverKind kind) {
    return kind == DriverKind::AwaitingFirmware ? static_cast<uint16_t>(productId & 0x7FFF) : productId;
}

InterfaceClass ClassOf(DriverKind kind) {
    switch (kind) {
        case DriverKind::Generic: return InterfaceClass::GenericDriver;
        case DriverKind::Vendor: return InterfaceClass::VendorDriver;
        case DriverKind::AwaitingFirmware: break;
    }
    return InterfaceClass::Firmware;
}

Bus &Bus::Instance() {
    // Never destroyed: host threads may still be inside a transfer when the library unloads.
    static Bus *bus = new Bus(*new Bus::State);
    return *bus;
}

uint32_t Bus::Attach(uint32_t productId, uint64_t serial, uint32_t kind, uint32_t *boardId) {
    if (boardId == nullptr || kind > static_cast<uint32_t>(DriverKind::AwaitingFirmware) || productId > 0xFFFF)
        return KORVO_ERROR_INVALID_PARAMETER;
    const auto driverKind = static_cast<DriverKind>(kind);
    const auto pid = static_cast<uint16_t>(productId);
    uint32_t id;
    {
        std::lock_guard<std::mutex> lock(state_.mutex);
        id = state_.nextBoardId++;
    }
    // The board is built and its firmware installed before anyone can see it.
    auto board = std::make_shared<Board>(id, pid, serial, driverKind, PathFor(id, BusProductId(pid, driverKind), driverKind));
    InstallModels(*board);
    {
        std::lock_guard<std::mutex> lock(state_.mutex);
        state_.boards.emplace(id, std::move(board));
    }
    *boardId = id;
    return KORVO_SUCCESS;
}

uint32_t Bus::Detach(uint32_t boardId) {
    std::shared_ptr<Board> board;
    {
        std::lock_guard<std::mutex> lock(state_.mutex);
        auto it = state_.boards.find(boardId);
        if (it == state_.boards.end()) return KORVO_ERROR_NO_BOARD;
        board = std::move(it->second);
        state_.boards.erase(it);
    }
    // Handles keep the board alive; from now on they only fail (and can be closed).
    board->Impl().MarkDetached();
    state_.clock.Wake();
    board->Impl().JoinModelThread();
    return KORVO_SUCCESS;
}

uint32_t Bus::DetachAll() {
    std::map<uint32_t, std::shared_ptr<Board>> boards;
    {
        std::lock_guard<std::mutex> lock(state_.mutex);
        boards.swap(state_.boards);
    }
    for (auto &entry : boards) entry.second->Impl().MarkDetached();
    state_.clock.Wake();
    for (auto &entry : boards) entry.second->Impl().JoinModelThread();
    return KORVO_SUCCESS;
}

std::shared_ptr<Board> Bus::Find(uint32_t boardId) {
    std::lock_guard<std::mutex> lock(state_.mutex);
    auto it = state_.boards.find(boardId);
    return it == state_.boards.end() ? nullptr : it->second;
}

SimClock &Bus::Clock() { return state_.clock; }

Platform &Bus::Backend() {
    static SimBackend *backend = new SimBackend(state_);
    return *backend;
}

}  // namespace korvo::sim
