// The maintenance firmware of a simulated board: flash (requests 181 and 252), the command-set
// probe (163), stream status (180), FIFO clears (52-56), the power-on defaults and the global tick
// divisor (request 60 sub-commands), and the USB controller's memory (160) with its CPU-reset
// register at 0xE600, through which a board waiting for firmware is loaded.
#include <algorithm>
#include <cstring>

#include "KORVO.h"
#include "protocol/Core.h"
#include "sim/SimInternals.h"

namespace korvo::sim {
namespace {

constexpr uint8_t kIn = 0xC0, kOut = 0x40;
constexpr uint32_t kStall = KORVO_ERROR_TRANSFER_FAILED;

// Flash byte address of a request: the word address has its low 16 bits in wValue and the rest in
// wIndex. Formed in 64 bits, so that no wIndex wraps around onto the start of the flash.
uint64_t FlashAddress(const ControlRequest &rq) { return (static_cast<uint64_t>(rq.Index) << 16 | rq.Value) * 2; }

uint32_t AnswerFlash(Board &board, const ControlRequest &rq, uint8_t *data, uint32_t &transferred) {
    const uint64_t address = FlashAddress(rq);
    if (board.Flash.empty() || address + rq.Length > board.Flash.size()) return kStall;
    if (rq.RequestType == kIn) {
        std::memcpy(data, board.Flash.data() + address, rq.Length);
        transferred = rq.Length;
        return KORVO_SUCCESS;
    }
    if (rq.RequestType != kOut) return kStall;
    // Flash programs bits from 1 to 0 only; an erase brings them back.
    for (uint32_t i = 0; i < rq.Length; ++i) board.Flash[address + i] &= data[i];
    return KORVO_SUCCESS;
}

uint32_t AnswerFlashErase(Board &board, const ControlRequest &rq, uint8_t *, uint32_t &) {
    const uint64_t sector = rq.Index;
    if (rq.RequestType != kOut || board.Flash.empty() || (sector + 1) * kFlashSectorBytes > board.Flash.size()) return kStall;
    std::fill_n(board.Flash.begin() + sector * kFlashSectorBytes, kFlashSectorBytes, 0xFF);
    return KORVO_SUCCESS;
}

// The probe: byte 0 the command-set version, byte 2 feature bits (bit 1: the newer command set).
uint32_t AnswerCommandSetProbe(Board &board, const ControlRequest &rq, uint8_t *data, uint32_t &transferred) {
    if (rq.RequestType != kIn) return kStall;
    const uint8_t reply[3] = {static_cast<uint8_t>(board.Maintenance.NewerCommandSet ? 3 : 2), 0,
                              static_cast<uint8_t>(board.Maintenance.NewerCommandSet ? 2 : 0)};
    transferred = std::min<uint32_t>(rq.Length, sizeof reply);
    std::memcpy(data, reply, transferred);
    return KORVO_SUCCESS;
}

uint32_t AnswerStreamStatus(Board &board, const ControlRequest &rq, uint8_t *data, uint32_t &transferred) {
    if (rq.RequestType != kIn) return kStall;
    const uint32_t status = board.Maintenance.StreamStatus;
    const uint8_t reply[4] = {static_cast<uint8_t>(status), static_cast<uint8_t>(status >> 8),
                              static_cast<uint8_t>(status >> 16), static_cast<uint8_t>(status >> 24)};
    transferred = std::min<uint32_t>(rq.Length, sizeof reply);
    std::memcpy(data, reply, transferred);
    return KORVO_SUCCESS;
}

uint32_t AnswerFifoClear(Board &board, const ControlRequest &rq, uint8_t *, uint32_t &) {
    if (rq.RequestType != kOut) return kStall;
    board.Maintenance.FifoClears.push_back(rq.Request);
    return KORVO_SUCCESS;
}

// The stored defaults change only for a request that carries the guard.
bool Guarded(const ControlRequest &rq) { return rq.RequestType == kOut && rq.Value == kDefaultsGuard; }

uint32_t AnswerSaveDefaults(Board &board, const ControlRequest &rq, uint8_t *, uint32_t &) {
    if (!Guarded(rq) || !board.Maintenance.NewerCommandSet) return kStall;
    ++board.Maintenance.DefaultsSaves;
    return KORVO_SUCCESS;
}

uint32_t AnswerRestoreDefaults(Board &board, const ControlRequest &rq, uint8_t *, uint32_t &) {
    if (!Guarded(rq) || !board.Maintenance.NewerCommandSet) return kStall;
    ++board.Maintenance.FactoryRestores;
    board.Maintenance.DefaultsTable.clear();
    return KORVO_SUCCESS;
}

uint32_t AnswerReadDefaults(Board &board, const ControlRequest &rq, uint8_t *data, uint32_t &transferred) {
    if (rq.RequestType != kIn || rq.Value != 0 || !board.Maintenance.NewerCommandSet) return kStall;
    const std::vector<uint8_t> &table = board.Maintenance.DefaultsTable;
    transferred = std::min<uint32_t>(rq.Length, static_cast<uint32_t>(table.size()));
    if (transferred) std::memcpy(data, table.data(), transferred);
    return KORVO_SUCCESS;
}

uint32_t AnswerWriteDefaults(Board &board, const ControlRequest &rq, uint8_t *data, uint32_t &) {
    if (!Guarded(rq) || !board.Maintenance.NewerCommandSet || rq.Length > kDefaultsTableMax) return kStall;
    board.Maintenance.DefaultsTable.assign(data, data + rq.Length);
    return KORVO_SUCCESS;
}

// The tick divisor arrives as its ones' complement.
uint32_t AnswerTickDivisor(Board &board, const ControlRequest &rq, uint8_t *, uint32_t &) {
    if (rq.RequestType != kOut || !board.Maintenance.NewerCommandSet) return kStall;
    board.Maintenance.TickDivisor = static_cast<uint16_t>(0xFFFF - rq.Value);
    return KORVO_SUCCESS;
}

// The USB controller's memory. Holding the CPU in reset and letting it run again restarts the
// board; a board waiting for firmware that was loaded while held leaves the bus and comes back
// running that firmware. Released without an image, it stays where it is.
uint32_t AnswerControllerMemory(Board &board, const ControlRequest &rq, uint8_t *data, uint32_t &) {
    if (rq.RequestType != kOut) return kStall;
    Board::MaintenanceState &m = board.Maintenance;
    if (rq.Value == kCpuResetRegister) {
        if (rq.Length != 1) return kStall;
        if (data[0] == 1) {
            m.CpuHeld = true;
            m.ImageBytesLoaded = 0;
        } else if (data[0] == 0 && m.CpuHeld) {
            m.CpuHeld = false;
            ++m.CpuResets;
            if (board.Kind() == DriverKind::AwaitingFirmware && m.ImageBytesLoaded != 0)
                board.Impl().restartPending.store(true, std::memory_order_release);
        }
        return KORVO_SUCCESS;
    }
    // Code and data may be stored only while the CPU is held.
    if (!m.CpuHeld || rq.Value + rq.Length > kControllerMemorySize) return kStall;
    if (m.ControllerMemory.empty()) m.ControllerMemory.assign(kControllerMemorySize, 0);
    std::memcpy(m.ControllerMemory.data() + rq.Value, data, rq.Length);
    m.ImageBytesLoaded += rq.Length;
    return KORVO_SUCCESS;
}

}  // namespace

void InstallMaintenanceModel(Board &board) {
    board.SetHandler(kControllerMemoryRequest, AnswerControllerMemory);
    if (board.Kind() == DriverKind::AwaitingFirmware) return;  // the boot loader knows nothing else
    board.SetHandler(kFlashRequest, AnswerFlash);
    board.SetHandler(kFlashEraseRequest, AnswerFlashErase);
    board.SetHandler(kCommandSetProbeRequest, AnswerCommandSetProbe);
    board.SetHandler(kStreamStatusRequest, AnswerStreamStatus);
    for (uint8_t fifoClear : {52, 53, 54, 56}) board.SetHandler(fifoClear, AnswerFifoClear);
    board.SetSubHandler(kSettingsRequest, kSaveDefaults, AnswerSaveDefaults);
    board.SetSubHandler(kSettingsRequest, kRestoreFactoryDefaults, AnswerRestoreDefaults);
    board.SetSubHandler(kSettingsRequest, kReadDefaultsTable, AnswerReadDefaults);
    board.SetSubHandler(kSettingsRequest, kWriteDefaultsTable, AnswerWriteDefaults);
    board.SetSubHandler(kSettingsRequest, kTickDivisorSetting, AnswerTickDivisor);
}

void RestartLoadedBoards(Bus::State &state) {
    std::vector<std::shared_ptr<Board>> loaded;
    {
        std::lock_guard<std::mutex> lock(state.mutex);
        for (auto it = state.boards.begin(); it != state.boards.end();) {
            if (it->second->Impl().restartPending.load(std::memory_order_acquire)) {
                loaded.push_back(std::move(it->second));
                it = state.boards.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (const std::shared_ptr<Board> &board : loaded) {
        board->Impl().MarkDetached();
        uint32_t id = 0;
        Bus::Instance().Attach(static_cast<uint32_t>(board->ProductId()) | 0x8000u, board->Impl().serial,
                               static_cast<uint32_t>(DriverKind::Vendor), &id);
    }
}

}  // namespace korvo::sim
