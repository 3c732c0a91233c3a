// The firmware of a simulated board's digital port: the output latches and the port reading
// (requests 16 and 17), the configuration in its three forms (18 plain and with a tristate mask,
// 31 masked) and its query (19), and the offline words (80). The peripherals and the stream
// engine are in DioPeripheralModel.cpp and DioStreamModel.cpp.
#include <mutex>

#include "sim/DioModelInternal.h"
#include "sim/ModelSupport.h"

namespace korvo::sim {
namespace {

bool Bit(const std::vector<uint8_t> &bytes, uint32_t bit) {
    return bit / 8 < bytes.size() && (bytes[bit / 8] >> (bit % 8) & 1);
}

// Whether the group bit that governs `line` is set, with `bits` groups over `lines` lines.
bool GroupBit(const std::vector<uint8_t> &mask, uint32_t bits, uint32_t lines, uint32_t line) {
    if (bits == 0) return false;
    const uint32_t perGroup = (lines + bits - 1) / bits;
    return Bit(mask, line / perGroup);
}

}  // namespace

bool DioPort::IsOutput(uint32_t line) const { return GroupBit(Direction, ConfigBits, 8 * Bytes, line); }
bool DioPort::IsFloating(uint32_t line) const { return GroupBit(Tristate, Tristates, 8 * Bytes, line); }

std::vector<uint8_t> DioPort::Reading() const {
    std::vector<uint8_t> port(Bytes, 0);
    for (uint32_t line = 0; line < 8 * Bytes; ++line) {
        const bool drives = IsOutput(line) && !IsFloating(line);
        if (Bit(drives ? Latches : Inputs, line)) port[line / 8] |= static_cast<uint8_t>(1u << (line % 8));
    }
    return port;
}

std::vector<uint8_t> DioPort::Driven() const {
    std::vector<uint8_t> port(Bytes, 0);
    for (uint32_t line = 0; line < 8 * Bytes; ++line)
        if (IsOutput(line) && !IsFloating(line) && Bit(Latches, line))
            port[line / 8] |= static_cast<uint8_t>(1u << (line % 8));
    return port;
}

std::shared_ptr<DioPort> DioPortOf(const Board &board) { return ModelRegistry<DioPort>::Instance().Find(board); }

std::vector<uint16_t> TakeWrittenSamples(Board &board) {
    const std::vector<uint8_t> bytes = board.TakeOut(kPipeOut2);
    std::vector<uint16_t> samples(bytes.size() / 2);
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<uint16_t>(bytes[2 * i] | bytes[2 * i + 1] << 8);
    return samples;
}

namespace dio {

void ChangePort(Board &board, DioPort &port, const std::function<void()> &change) {
    ClockReadStream(board, port);
    const std::vector<uint8_t> before = port.Reading();
    change();
    const std::vector<uint8_t> after = port.Reading();
    for (uint32_t i = 0; i < port.Bytes; ++i) {
        const auto changed = static_cast<uint8_t>(before[i] ^ after[i]);
        port.LatchAny[i] |= changed;
        port.LatchRising[i] |= changed & after[i];
        port.LatchFalling[i] |= changed & before[i];
        port.DebounceChanged[i] |= changed;
    }
}

namespace {

uint32_t MaskLength(uint32_t bits) { return (bits + 7) / 8; }

// Fills `to` from the request's data at `offset`, moving the offset on.
void Take(const uint8_t *data, uint32_t &offset, std::vector<uint8_t> &to) {
    std::copy_n(data + offset, to.size(), to.begin());
    offset += static_cast<uint32_t>(to.size());
}

// Applies a mask block then a value block: a set mask bit takes the value bit.
void TakeMasked(const uint8_t *data, uint32_t &offset, std::vector<uint8_t> &to) {
    const size_t n = to.size();
    for (size_t i = 0; i < n; ++i)
        to[i] = static_cast<uint8_t>((to[i] & ~data[offset + i]) | (data[offset + n + i] & data[offset + i]));
    offset += static_cast<uint32_t>(2 * n);
}

uint32_t AnswerWrite(Board &board, DioPort &port, const ControlRequest &rq, uint8_t *data, uint32_t &) {
    if (rq.RequestType != kOut || rq.Length != port.Bytes) return kStall;
    ChangePort(board, port, [&] { std::copy_n(data, port.Bytes, port.Latches.begin()); });
    return KORVO_SUCCESS;
}

uint32_t AnswerRead(Board &, DioPort &port, const ControlRequest &rq, uint8_t *data, uint32_t &transferred) {
    if (rq.RequestType != kIn) return kStall;
    return Reply(port.Reading(), rq, data, transferred);
}

// Request 18. wIndex 0: data, direction mask, and as many bytes again that the board ignores,
// with every tristate group floated by a non-zero wValue. wIndex = the port size: data,
// direction mask, tristate mask.
uint32_t AnswerConfigure(Board &board, DioPort &port, const ControlRequest &rq, uint8_t *data, uint32_t &) {
    const uint32_t direction = MaskLength(port.ConfigBits), tristate = MaskLength(port.Tristates);
    const bool withMask = rq.Index != 0;
    if (rq.RequestType != kOut || (withMask && rq.Index != port.Bytes)) return kStall;
    if (rq.Length != port.Bytes + direction + (withMask ? tristate : direction)) return kStall;
    ChangePort(board, port, [&] {
        uint32_t offset = 0;
        Take(data, offset, port.Latches);
        Take(data, offset, port.Direction);
        if (withMask)
            Take(data, offset, port.Tristate);
        else
            std::fill(port.Tristate.begin(), port.Tristate.end(), rq.Value != 0 ? 0xFF : 0x00);
    });
    return KORVO_SUCCESS;
}

uint32_t AnswerQuery(Board &, DioPort &port, const ControlRequest &rq, uint8_t *data, uint32_t &transferred) {
    if (rq.RequestType != kIn || rq.Index != port.Bytes) return kStall;
    std::vector<uint8_t> masks = port.Direction;
    masks.insert(masks.end(), port.Tristate.begin(), port.Tristate.end());
    return Reply(masks, rq, data, transferred);
}

// Request 31: mask and value blocks of the direction, the data and the tristate state.
uint32_t AnswerMasked(Board &board, DioPort &port, const ControlRequest &rq, uint8_t *data, uint32_t &) {
    const uint32_t length = 2 * (MaskLength(port.ConfigBits) + port.Bytes + MaskLength(port.Tristates));
    if (rq.RequestType != kOut || rq.Length != length) return kStall;
    ChangePort(board, port, [&] {
        uint32_t offset = 0;
        TakeMasked(data, offset, port.Direction);
        TakeMasked(data, offset, port.Latches);
        TakeMasked(data, offset, port.Tristate);
    });
    return KORVO_SUCCESS;
}

// Request 80: one 16-bit word, low byte first, at the location wIndex * 65536 + wValue.
uint32_t AnswerOffline(Board &, DioPort &port, const ControlRequest &rq, uint8_t *data, uint32_t &transferred) {
    const uint32_t location = static_cast<uint32_t>(rq.Index) << 16 | rq.Value;
    if (rq.Length != 2) return kStall;
    if (rq.RequestType == kOut) {
        port.OfflineWords[location] = static_cast<uint16_t>(data[0] | data[1] << 8);
        return KORVO_SUCCESS;
    }
    if (rq.RequestType != kIn) return kStall;
    const auto it = port.OfflineWords.find(location);
    const uint16_t word = it == port.OfflineWords.end() ? 0 : it->second;
    return Reply({static_cast<uint8_t>(word), static_cast<uint8_t>(word >> 8)}, rq, data, transferred);
}

}  // namespace
}  // namespace dio

// Every board has the offline words; the port and what surrounds it follow the product table.
// The port exists also on a board waiting for firmware (its lines can be driven), but only a
// running board answers requests.
void InstallDioModel(Board &board) {
    using namespace dio;
    const Capabilities caps = CapabilitiesOf(board.ProductId());
    auto port = std::make_shared<DioPort>();
    port->Bytes = caps.DIOBytes;
    port->ConfigBits = caps.DIOConfigBits;
    port->Tristates = caps.Tristates;
    for (std::vector<uint8_t> *bytes : {&port->Latches, &port->Inputs, &port->DebounceChanged, &port->LatchAny,
                                        &port->LatchRising, &port->LatchFalling})
        bytes->assign(caps.DIOBytes, 0);
    port->Direction.assign(MaskLength(caps.DIOConfigBits), 0);
    port->Tristate.assign(MaskLength(caps.Tristates), 0);
    if (caps.DIOBytes != 0) ModelRegistry<DioPort>::Instance().Register(board.Id(), port);
    if (board.Kind() == DriverKind::AwaitingFirmware) return;

    board.SetHandler(kOfflineWord, Bind(port, AnswerOffline));
    if (caps.DIOBytes == 0) return;
    board.SetHandler(kWritePort, Bind(port, AnswerWrite));
    board.SetHandler(kReadPort, Bind(port, AnswerRead));
    board.SetHandler(kConfigurePort, Bind(port, AnswerConfigure));
    board.SetHandler(kQueryConfiguration, Bind(port, AnswerQuery));
    board.SetHandler(kConfigureMasked, Bind(port, AnswerMasked));
    InstallDioPeripherals(board, port, caps);
    if (caps.bDIOStream) InstallDioStream(board, port);
}

}  // namespace korvo::sim
