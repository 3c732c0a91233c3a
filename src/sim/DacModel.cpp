// The DAC firmware of a simulated board: direct writes (179), the combined write with the digital
// outputs (140), the board range (183), the calibration reset (240), the block engine's control
// (176-178), and waveform receipt on the bulk pipes. See DacModel.h.
#include "sim/DacModel.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>

#include "KORVO.h"
#include "protocol/Products.h"
#include "protocol/Core.h"
#include "protocol/Dac.h"
#include "sim/DioModelInternal.h"
#include "sim/ModelSupport.h"
#include "sim/SimInternals.h"

namespace korvo::sim {
namespace {

constexpr uint8_t kIn = 0xC0, kOut = 0x40;
constexpr uint32_t kStall = KORVO_ERROR_TRANSFER_FAILED;
using namespace protocol::dac;

constexpr double kTickClockHz = 12000000.0;
// Received samples kept for TakeWaveform; beyond that the oldest go (a long-running application
// that never looks must not grow without bound).
constexpr size_t kReceivedCapacity = kOutPipeCapacity / 2;

struct DacBoard {
    explicit DacBoard(const Capabilities &caps)
        : Outputs(caps.ImmDACs, 0), StreamDac(caps.bDACDIOStream), BlockEngine(caps.bDACStream) {}

    std::vector<uint16_t> Outputs;
    bool StreamDac;      // fed through the digital stream
    bool BlockEngine;    // takes marked blocks on pipe 0x02
    uint32_t Range = 0;
    uint8_t RangePark = 2;
    bool Running = false;
    uint32_t NextChannel = 0;
    std::deque<uint16_t> Waiting;   // block-engine samples received before the start
    bool Interlock = false;
    uint16_t Divisor = 0;
    uint32_t Resets = 0, Arms = 0, Starts = 0;
    std::vector<uint16_t> CalibrationResets;
    double PlayRateHz = 0;
    std::deque<uint16_t> Received;
    int Carry2 = -1, Carry6 = -1;   // the first byte of a sample split between two transfers

    uint32_t Channels() const { return static_cast<uint32_t>(Outputs.size()); }

    void Keep(uint16_t sample) {
        Received.push_back(sample);
        if (Received.size() > kReceivedCapacity) Received.pop_front();
    }
    // One marked sample through the block engine.
    void PlayMarked(uint16_t sample) {
        Outputs[NextChannel % Channels()] = sample & kValueBits;
        NextChannel = (sample & kEndOfPoint) ? 0 : (NextChannel + 1) % Channels();
        if (sample & kEndOfOutput) Running = false;
    }
    void PlayWaiting() {
        while (Running && !Waiting.empty()) {
            PlayMarked(Waiting.front());
            Waiting.pop_front();
        }
    }
};

// --- The boards' states, for the accessors ----------------------------------------------------

std::shared_ptr<DacBoard> StateOf(const Board &board) { return ModelRegistry<DacBoard>::Instance().Find(board); }

// --- Waveform receipt -------------------------------------------------------------------------

// The samples that arrived on a pipe since it was last read, joined with a split first byte.
std::vector<uint16_t> Arrived(Board &board, uint8_t pipe, int &carry) {
    const std::vector<uint8_t> bytes = board.TakeOut(pipe);
    std::vector<uint16_t> samples;
    samples.reserve(bytes.size() / 2 + 1);
    for (const uint8_t byte : bytes) {
        if (carry < 0) {
            carry = byte;
        } else {
            samples.push_back(static_cast<uint16_t>(carry | byte << 8));
            carry = -1;
        }
    }
    return samples;
}

// Reads the waveform pipes (board's Mutex() held).
void Receive(Board &board, DacBoard &s) {
    if (s.StreamDac) {
        const std::vector<uint16_t> samples = Arrived(board, kPipeOut2, s.Carry2);
        if (samples.empty()) return;
        for (const uint16_t sample : samples) s.Keep(sample);
        s.Outputs[0] = samples.back();
        const std::shared_ptr<DioPort> port = DioPortOf(board);
        s.PlayRateHz = port ? port->WriteRateHz() : 0.0;
        return;
    }
    const std::vector<uint16_t> direct = Arrived(board, kPipeOut6, s.Carry6);
    if (!direct.empty()) {
        for (const uint16_t sample : direct) s.Keep(sample);
        s.Outputs[0] = direct.back();
        const uint16_t divisor = board.Maintenance.TickDivisor;
        s.PlayRateHz = divisor != 0 ? kTickClockHz / divisor : 0.0;
    }
    if (!s.BlockEngine) return;
    for (const uint16_t sample : Arrived(board, kPipeOut2, s.Carry2)) {
        s.Keep(sample);
        s.Waiting.push_back(sample);
    }
    s.PlayWaiting();
}

// --- Requests ---------------------------------------------------------------------------------

using DacHandler = uint32_t (*)(Board &, DacBoard &, const ControlRequest &, uint8_t *data, uint32_t &transferred);

// Every DAC request first takes in what arrived on the pipes before it.
RequestHandler Bind(const std::shared_ptr<DacBoard> &state, DacHandler handler) {
    return [state, handler](Board &board, const ControlRequest &rq, uint8_t *data, uint32_t &transferred) {
        Receive(board, *state);
        return handler(board, *state, rq, data, transferred);
    };
}

// Request 179: wValue the counts and wIndex the channel, or (with a data stage) groups of a
// presence mask and eight little-endian counts.
uint32_t AnswerDirect(Board &, DacBoard &s, const ControlRequest &rq, uint8_t *data, uint32_t &) {
    if (rq.RequestType != kOut) return kStall;
    if (rq.Length == 0) {
        if (rq.Index >= s.Channels()) return kStall;
        s.Outputs[rq.Index] = rq.Value;
        return KORVO_SUCCESS;
    }
    if (rq.Length % kGroupBytes != 0) return kStall;
    std::vector<uint16_t> outputs = s.Outputs;
    for (uint32_t g = 0; g < rq.Length / kGroupBytes; ++g) {
        const uint8_t *group = data + g * kGroupBytes;
        for (uint32_t k = 0; k < kGroupChannels; ++k) {
            if (!(group[0] >> k & 1)) continue;
            const uint32_t channel = g * kGroupChannels + k;
            if (channel >= s.Channels()) return kStall;
            outputs[channel] = static_cast<uint16_t>(group[1 + 2 * k] | group[2 + 2 * k] << 8);
        }
    }
    s.Outputs = std::move(outputs);
    return KORVO_SUCCESS;
}

// Request 140: the digital byte count and bytes, then the DAC byte count and words.
uint32_t AnswerCombined(Board &board, DacBoard &s, const ControlRequest &rq, uint8_t *data, uint32_t &) {
    const std::shared_ptr<DioPort> port = DioPortOf(board);
    if (rq.RequestType != kOut || !port || rq.Length < 2) return kStall;
    const uint32_t dio = data[0];
    if (dio != port->Bytes || rq.Length != 2 + dio + 2 * s.Channels() || data[1 + dio] != 2 * s.Channels())
        return kStall;
    dio::ChangePort(board, *port, [&] { std::copy_n(data + 1, dio, port->Latches.begin()); });
    const uint8_t *words = data + 2 + dio;
    for (uint32_t c = 0; c < s.Channels(); ++c) s.Outputs[c] = static_cast<uint16_t>(words[2 * c] | words[2 * c + 1] << 8);
    return KORVO_SUCCESS;
}

// Request 183. The digital-stream board switches between its two ranges on each write and
// answers a read with whether it wants its output parked first and whether it is bipolar now;
// the other boards take the range code in wValue.
uint32_t AnswerRange(Board &, DacBoard &s, const ControlRequest &rq, uint8_t *data, uint32_t &transferred) {
    if (rq.RequestType == kIn && s.StreamDac) {
        const uint8_t reply[2] = {s.RangePark, static_cast<uint8_t>(s.Range != 0)};
        transferred = std::min<uint32_t>(rq.Length, sizeof reply);
        std::memcpy(data, reply, transferred);
        return KORVO_SUCCESS;
    }
    if (rq.RequestType != kOut || rq.Length != 0) return kStall;
    s.Range = s.StreamDac ? (s.Range == 0 ? 1 : 0) : rq.Value;
    return KORVO_SUCCESS;
}

// Request 240: the channel goes back to uncorrected output, once its table is erased.
uint32_t AnswerCalibrationReset(Board &board, DacBoard &s, const ControlRequest &rq, uint8_t *, uint32_t &) {
    if (rq.RequestType != kOut || rq.Index >= s.Channels()) return kStall;
    const size_t first = static_cast<size_t>(rq.Index) * 2 * kFlashSectorBytes;
    if (board.Flash.size() < first + 2 * kFlashSectorBytes) return kStall;
    if (!std::all_of(board.Flash.begin() + first, board.Flash.begin() + first + 2 * kFlashSectorBytes,
                     [](uint8_t b) { return b == 0xFF; }))
        return kStall;
    s.CalibrationResets.push_back(rq.Index);
    return KORVO_SUCCESS;
}

// Request 176: reset (0x80: stop and forget what waits), start (1), interlock on (0x20) or off (0).
uint32_t AnswerControl(Board &, DacBoard &s, const ControlRequest &rq, uint8_t *, uint32_t &) {
    if (rq.RequestType != kOut || rq.Length != 0) return kStall;
    switch (rq.Value) {
        case kControlReset:
            ++s.Resets;
            s.Running = false;
            s.Waiting.clear();
            s.NextChannel = 0;
            return KORVO_SUCCESS;
        case kControlStart:
            ++s.Starts;
            s.Running = true;
            s.PlayWaiting();
            return KORVO_SUCCESS;
        case kControlInterlock:
        case 0:
            s.Interlock = rq.Value != 0;
            return KORVO_SUCCESS;
        default:
            return kStall;
    }
}

uint32_t AnswerArm(Board &, DacBoard &s, const ControlRequest &rq, uint8_t *, uint32_t &) {
    if (rq.RequestType != kOut || rq.Length != 0) return kStall;
    ++s.Arms;
    return KORVO_SUCCESS;
}

uint32_t AnswerDivisor(Board &, DacBoard &s, const ControlRequest &rq, uint8_t *, uint32_t &) {
    if (rq.RequestType != kOut || rq.Length != 0 || rq.Index == 0) return kStall;
    s.Divisor = rq.Index;
    return KORVO_SUCCESS;
}

// Runs `f` on the board's DAC state with the board's lock held, the pipes read first.
template <class F>
auto WithDacs(Board &board, F f) {
    const std::shared_ptr<DacBoard> state = StateOf(board);
    if (!state) throw std::out_of_range("the simulated board has no DACs");
    std::lock_guard<std::mutex> lock(board.Mutex());
    Receive(board, *state);
    return f(*state);
}

}  // namespace

uint32_t DacModel::Channels(Board &board) {
    const std::shared_ptr<DacBoard> state = StateOf(board);
    return state ? state->Channels() : 0;
}

DacModel::View DacModel::State(Board &board) {
    return WithDacs(board, [](DacBoard &s) {
        return View{s.Outputs, s.Range,  s.Running, s.Interlock,         s.Divisor,
                    s.Resets,  s.Arms,   s.Starts,  s.CalibrationResets, s.PlayRateHz};
    });
}

std::vector<uint16_t> DacModel::TakeWaveform(Board &board, size_t capacity) {
    return WithDacs(board, [capacity](DacBoard &s) {
        const size_t n = std::min(capacity, s.Received.size());
        std::vector<uint16_t> taken(s.Received.begin(), s.Received.begin() + static_cast<std::ptrdiff_t>(n));
        s.Received.erase(s.Received.begin(), s.Received.begin() + static_cast<std::ptrdiff_t>(n));
        return taken;
    });
}

void DacModel::SetRangeReport(Board &board, uint8_t park, bool bipolar) {
    WithDacs(board, [&](DacBoard &s) {
        s.RangePark = park;
        s.Range = bipolar ? 1 : 0;
    });
}

// Every board with DACs has the outputs; a running board answers their requests.
void InstallDacModel(Board &board) {
    const Capabilities caps = CapabilitiesOf(board.ProductId());
    if (caps.ImmDACs == 0) return;
    auto state = std::make_shared<DacBoard>(caps);
    ModelRegistry<DacBoard>::Instance().Register(board.Id(), state);
    if (board.Kind() == DriverKind::AwaitingFirmware) return;
    if (!caps.bDACDIOStream) board.SetHandler(kDirectWrite, Bind(state, AnswerDirect));
    if (caps.bDACBoardRange || caps.bDACDIOStream) board.SetHandler(kBoardRange, Bind(state, AnswerRange));
    if (caps.bDACChannelCal) board.SetHandler(kCalibrationReset, Bind(state, AnswerCalibrationReset));
    if (caps.DIOBytes != 0 && !caps.bDACDIOStream) board.SetHandler(kCombinedWrite, Bind(state, AnswerCombined));
    if (caps.bDACStream) {
        board.SetHandler(kOutputControl, Bind(state, AnswerControl));
        board.SetHandler(kOutputArm, Bind(state, AnswerArm));
        board.SetHandler(kOutputDivisor, Bind(state, AnswerDivisor));
    }
}

}  // namespace korvo::sim
