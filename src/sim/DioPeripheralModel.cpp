// The peripherals around a simulated board's digital port. The older ones follow the product
// table: the SPI master (requests 192 and 193), the older debounce engine (24) and the
// synchronisation generator (196). The newer ones answer only firmware with the newer command
// set: latches (20), the debounced reading (21) and the sub-commands of request 60 for the
// debounce configuration, the latch divisor, the PWM block and the automap table.
#include "sim/DioModelInternal.h"

namespace korvo::sim::dio {
namespace {

// --- SPI master: one register byte per 16-bit address in wIndex -----------------------------

uint32_t AnswerSpiWrite(Board &, DioPort &port, const ControlRequest &rq, uint8_t *, uint32_t &) {
    if (rq.RequestType != kOut || rq.Length != 0) return kStall;
    port.SpiRegisters[rq.Index] = static_cast<uint8_t>(rq.Value);
    return KORVO_SUCCESS;
}

uint32_t AnswerSpiRead(Board &, DioPort &port, const ControlRequest &rq, uint8_t *data, uint32_t &transferred) {
    if (rq.RequestType != kIn) return kStall;
    const auto it = port.SpiRegisters.find(rq.Index);
    return Reply({it == port.SpiRegisters.end() ? uint8_t{0} : it->second}, rq, data, transferred);
}

// --- Older debounce: wIndex kDebounceSet sets, kDebounceRead reads the debounced lines and the change flags

uint32_t AnswerOlderDebounce(Board &, DioPort &port, const ControlRequest &rq, uint8_t *data, uint32_t &transferred) {
    if (rq.RequestType == kOut && rq.Index == kDebounceSet && rq.Length == 0) {
        port.DebounceSetting = rq.Value;
        return KORVO_SUCCESS;
    }
    if (rq.RequestType != kIn || rq.Index != kDebounceRead) return kStall;
    std::vector<uint8_t> reply = port.Reading();
    reply.insert(reply.end(), port.DebounceChanged.begin(), port.DebounceChanged.end());
    std::fill(port.DebounceChanged.begin(), port.DebounceChanged.end(), 0);
    return Reply(reply, rq, data, transferred);
}

// --- Synchronisation generator: wValue divisor + 256 x count 1, wIndex count 2 + 256 x count 3 ---

uint32_t AnswerSync(Board &, DioPort &port, const ControlRequest &rq, uint8_t *, uint32_t &) {
    if (rq.RequestType != kOut || rq.Length != 0) return kStall;
    port.SyncDivisor = static_cast<uint8_t>(rq.Value);
    port.SyncCounts = {static_cast<uint8_t>(rq.Value >> 8), static_cast<uint8_t>(rq.Index),
                       static_cast<uint8_t>(rq.Index >> 8)};
    ++port.SyncRequests;
    return KORVO_SUCCESS;
}

// --- The newer command set ---------------------------------------------------------------------

bool NewerSet(const Board &board) { return board.Maintenance.NewerCommandSet; }

// A setting written with request 60: host to device, newer firmware, a length within [min, max].
bool SettingOk(const Board &board, const ControlRequest &rq, uint32_t min, uint32_t max) {
    return rq.RequestType == kOut && NewerSet(board) && rq.Length >= min && rq.Length <= max;
}

// Request 20: the latches, any change first, then rising and falling edges; reading clears them.
uint32_t AnswerLatches(Board &board, DioPort &port, const ControlRequest &rq, uint8_t *data, uint32_t &transferred) {
    if (rq.RequestType != kIn || !NewerSet(board)) return kStall;
    std::vector<uint8_t> reply;
    for (std::vector<uint8_t> *group : {&port.LatchAny, &port.LatchRising, &port.LatchFalling}) {
        reply.insert(reply.end(), group->begin(), group->end());
        std::fill(group->begin(), group->end(), 0);
    }
    return Reply(reply, rq, data, transferred);
}

// Request 21: the debounced lines. The simulated lines do not bounce: they read as the port does.
uint32_t AnswerDebounced(Board &board, DioPort &port, const ControlRequest &rq, uint8_t *data, uint32_t &transferred) {
    if (rq.RequestType != kIn || !NewerSet(board)) return kStall;
    return Reply(port.Reading(), rq, data, transferred);
}

uint32_t AnswerDebounceConfig(Board &board, DioPort &port, const ControlRequest &rq, uint8_t *data, uint32_t &) {
    if (!SettingOk(board, rq, 0, kDebounceConfigMax)) return kStall;
    port.DebounceConfig.assign(data, data + rq.Length);
    return KORVO_SUCCESS;
}

// A one-byte setting.
uint32_t StoreByte(const Board &board, const ControlRequest &rq, const uint8_t *data, uint8_t &to) {
    if (!SettingOk(board, rq, 1, 1)) return kStall;
    to = data[0];
    return KORVO_SUCCESS;
}

uint32_t AnswerLatchDivisor(Board &board, DioPort &port, const ControlRequest &rq, uint8_t *data, uint32_t &) {
    return StoreByte(board, rq, data, port.LatchDivisor);
}

// The whole block: leading byte, 16 table bytes, the entry count (at most 8).
uint32_t AnswerPwm(Board &board, DioPort &port, const ControlRequest &rq, uint8_t *data, uint32_t &) {
    if (!SettingOk(board, rq, kPwmBlockSize, kPwmBlockSize) || data[kPwmBlockSize - 1] > kPwmEntriesMax)
        return kStall;
    port.PwmLeading = data[0];
    std::copy_n(data + 1, port.PwmTable.size(), port.PwmTable.begin());
    port.PwmEntries = data[kPwmBlockSize - 1];
    return KORVO_SUCCESS;
}

uint32_t AnswerAutomapTable(Board &board, DioPort &port, const ControlRequest &rq, uint8_t *data, uint32_t &) {
    if (!SettingOk(board, rq, 0, kAutomapTableMax) || rq.Length % 2 != 0) return kStall;
    port.AutomapTable.assign(data, data + rq.Length);
    return KORVO_SUCCESS;
}

uint32_t AnswerAutomapClear(Board &board, DioPort &port, const ControlRequest &rq, uint8_t *, uint32_t &) {
    if (!SettingOk(board, rq, 0, 0)) return kStall;
    port.AutomapTable.clear();
    return KORVO_SUCCESS;
}

uint32_t AnswerAutomapTick(Board &board, DioPort &port, const ControlRequest &rq, uint8_t *data, uint32_t &) {
    return StoreByte(board, rq, data, port.AutomapTickDivisor);
}

// One more entry; a full table refuses it.
uint32_t AnswerAutomapEntry(Board &board, DioPort &port, const ControlRequest &rq, uint8_t *data, uint32_t &) {
    if (!SettingOk(board, rq, 2, 2) || port.AutomapTable.size() >= kAutomapTableMax) return kStall;
    port.AutomapTable.insert(port.AutomapTable.end(), data, data + 2);
    return KORVO_SUCCESS;
}

}  // namespace

void InstallDioPeripherals(Board &board, const std::shared_ptr<DioPort> &port, const Capabilities &caps) {
    if (caps.bDIOSPI) {
        board.SetHandler(kSpiWrite, Bind(port, AnswerSpiWrite));
        board.SetHandler(kSpiRead, Bind(port, AnswerSpiRead));
    }
    if (caps.bDIODebounce) board.SetHandler(kOlderDebounce, Bind(port, AnswerOlderDebounce));
    if (caps.bSetCustomClocks) board.SetHandler(kSyncPulses, Bind(port, AnswerSync));
    board.SetHandler(kReadLatches, Bind(port, AnswerLatches));
    board.SetHandler(kReadDebounced, Bind(port, AnswerDebounced));
    board.SetSubHandler(kSettingsRequest, kDebounceConfig, Bind(port, AnswerDebounceConfig));
    board.SetSubHandler(kSettingsRequest, kLatchDivisor, Bind(port, AnswerLatchDivisor));
    board.SetSubHandler(kSettingsRequest, kPwmTable, Bind(port, AnswerPwm));
    board.SetSubHandler(kSettingsRequest, kAutomapTable, Bind(port, AnswerAutomapTable));
    board.SetSubHandler(kSettingsRequest, kAutomapClear, Bind(port, AnswerAutomapClear));
    board.SetSubHandler(kSettingsRequest, kAutomapTick, Bind(port, AnswerAutomapTick));
    board.SetSubHandler(kSettingsRequest, kAutomapEntry, Bind(port, AnswerAutomapEntry));
}

}  // namespace korvo::sim::dio
