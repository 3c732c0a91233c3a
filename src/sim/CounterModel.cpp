// The counter firmware of a simulated board: its 8254 chips (requests 32-38) and, on boards with a
// selectable gate, the gate source (36) and the gate-wait engine (39 arms, 41 ends).
//
// The requests carry the chip in the low byte of wValue. Request 32 names the counter in the high
// byte (0-2), 33 and 35 send the 8254 control byte there, 34 the counter times 64; loads travel in
// wIndex. Request 37 answers every count, two bytes each, chip by chip; 38 latches every counter in
// one instant and answers the same image followed by the output pins of chip 0 in bits 0-2.
//
// The gate-wait engine watches two gates while armed and reports each rising edge of the first on
// pipe 0x82 and of the second on 0x86 (two bytes: the gate's count just before the edge). Arming
// empties both pipes of what an earlier watch left there. Ending the watch answers the read that
// waits on each pipe with a one-byte short packet (queued for the next read when none waits, once
// per pipe), so that a host blocked on a gate that never comes can be let go. These boards use the
// two pipes for gate waits only.
#include "sim/CounterModel.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <stdexcept>
#include <vector>

#include "KORVO.h"
#include "protocol/Products.h"
#include "protocol/Counter.h"
#include "sim/CounterChip.h"
#include "sim/ModelSupport.h"
#include "sim/SimInternals.h"

namespace korvo::sim {
namespace {

constexpr uint8_t kIn = 0xC0, kOut = 0x40;
constexpr uint32_t kStall = KORVO_ERROR_TRANSFER_FAILED;
namespace wire = protocol::counter;
constexpr uint32_t kPerChip = CounterChip::kCounters;
static_assert(kPerChip == wire::kCountersPerBlock);
constexpr uint64_t kNsPerSecond = 1'000'000'000;

struct CounterBoard {
    explicit CounterBoard(const Capabilities &caps)
        : Blocks(caps.Counters), Hz(static_cast<uint64_t>(caps.RootClock)), GateSelectable(caps.bGateSelectable),
          Chips(caps.Counters) {}

    uint32_t Blocks;
    uint64_t Hz;
    bool GateSelectable;
    std::vector<CounterChip> Chips;
    uint64_t ExtraTicks = 0;    // time added by SetTicksPerPoll
    uint64_t TicksPerPoll = 0;
    uint64_t Polls = 0;
    uint32_t SelectedGate = 0;
    bool Armed = false;
    uint8_t GateA = 0, GateB = 0;

    // Root-clock periods since the simulated clock's zero, exactly (no floating point).
    uint64_t Now() const {
        const uint64_t ns = Bus::Instance().Clock().NowNs();
        return ns / kNsPerSecond * Hz + ns % kNsPerSecond * Hz / kNsPerSecond + ExtraTicks;
    }
    uint32_t Gates() const { return Blocks * kPerChip; }
};

// --- The boards' states, for the accessors ----------------------------------------------------

std::shared_ptr<CounterBoard> StateOf(Board &board) { return ModelRegistry<CounterBoard>::Instance().Find(board); }

// Runs `f` on the board's counter state with the board's lock held, as the handlers do.
template <class F>
auto WithCounters(Board &board, F f) {
    const std::shared_ptr<CounterBoard> state = StateOf(board);
    if (!state) throw std::out_of_range("the simulated board has no counters");
    std::lock_guard<std::mutex> lock(board.Mutex());
    return f(*state);
}

void CheckCounter(const CounterBoard &s, uint32_t counter) {
    if (counter >= s.Gates()) throw std::out_of_range("no such counter on the simulated board");
}

// --- Requests ---------------------------------------------------------------------------------

void PutCount(std::vector<uint8_t> &out, uint16_t count) {
    out.push_back(static_cast<uint8_t>(count));
    out.push_back(static_cast<uint8_t>(count >> 8));
}

CounterChip *ChipOf(CounterBoard &s, const ControlRequest &rq) {
    const uint32_t block = rq.Value & 0xFF;
    return block < s.Blocks ? &s.Chips[block] : nullptr;
}

// An 8254 control byte: counter in bits 7-6 (3 is the read-back command, which the firmware does
// not pass on), access in bits 5-4 (0 latches the count; the firmware otherwise always moves the
// low byte, then the high byte), mode in bits 3-1 (6 and 7 are the chip's other names for 2 and
// 3), binary counting in bit 0. False for a byte the firmware refuses.
bool ParseControl(uint8_t control, uint32_t &counter, bool &latch, uint8_t &mode) {
    counter = control >> 6;
    const uint32_t access = control >> 4 & 3;
    mode = control >> 1 & 7;
    if (mode >= 6) mode = static_cast<uint8_t>(mode - 4);
    latch = access == 0;  // the rest of a latch command is not looked at
    return counter < kPerChip && (latch || (access == 3 && (control & 1) == 0));
}

uint32_t AnswerRead(CounterBoard &s, Board &, const ControlRequest &rq, uint8_t *data, uint32_t &transferred) {
    CounterChip *chip = ChipOf(s, rq);
    const uint32_t counter = rq.Value >> 8;
    if (rq.RequestType != kIn || chip == nullptr || counter >= kPerChip) return kStall;
    const uint64_t tick = s.Now();
    std::vector<uint8_t> reply;
    PutCount(reply, chip->ReadCount(counter, tick));
    reply.push_back(chip->Status(counter, tick));
    return ReplyBytes(reply.data(), reply.size(), rq, data, transferred);
}

// Requests 33 (write) and 35 (write, or read answered with the count).
uint32_t AnswerMode(CounterBoard &s, Board &, const ControlRequest &rq, uint8_t *data, uint32_t &transferred) {
    const bool withLoad = rq.Request == wire::kModeLoad;
    CounterChip *chip = ChipOf(s, rq);
    uint32_t counter;
    bool latch;
    uint8_t mode;
    if (chip == nullptr || !ParseControl(static_cast<uint8_t>(rq.Value >> 8), counter, latch, mode)) return kStall;
    if (rq.RequestType != kOut && !(withLoad && rq.RequestType == kIn)) return kStall;
    if (latch && withLoad) return kStall;
    const uint64_t tick = s.Now();
    if (latch) {
        chip->Latch(counter, tick);
        return KORVO_SUCCESS;
    }
    chip->WriteControl(counter, mode, tick);
    if (withLoad) chip->WriteLoad(counter, rq.Index, tick);
    if (rq.RequestType != kIn) return KORVO_SUCCESS;
    std::vector<uint8_t> reply;
    PutCount(reply, chip->Count(counter, tick));
    return ReplyBytes(reply.data(), reply.size(), rq, data, transferred);
}

uint32_t AnswerLoad(CounterBoard &s, Board &, const ControlRequest &rq, uint8_t *, uint32_t &) {
    CounterChip *chip = ChipOf(s, rq);
    const uint32_t counter = rq.Value >> 14;  // the counter field of a control byte
    if (rq.RequestType != kOut || chip == nullptr || counter >= kPerChip) return kStall;
    chip->WriteLoad(counter, rq.Index, s.Now());
    return KORVO_SUCCESS;
}

uint32_t AnswerSelectGate(CounterBoard &s, Board &, const ControlRequest &rq, uint8_t *, uint32_t &) {
    if (rq.RequestType != kOut || rq.Value >= s.Gates()) return kStall;
    s.SelectedGate = rq.Value;
    return KORVO_SUCCESS;
}

// Requests 37 (every count) and 38 (every count latched at once, then chip 0's output pins).
uint32_t AnswerReadAll(CounterBoard &s, Board &, const ControlRequest &rq, uint8_t *data, uint32_t &transferred) {
    if (rq.RequestType != kIn) return kStall;
    const bool latched = rq.Request == wire::kReadLatched;
    if (!latched) {
        s.ExtraTicks += s.TicksPerPoll;
        ++s.Polls;
    }
    const uint64_t tick = s.Now();
    std::vector<uint8_t> reply;
    for (CounterChip &chip : s.Chips)
        for (uint32_t c = 0; c < kPerChip; ++c) {
            if (latched) chip.Latch(c, tick);
            PutCount(reply, chip.ReadCount(c, tick));
        }
    if (latched) {
        uint8_t pins = 0;
        for (uint32_t c = 0; c < kPerChip; ++c) pins |= static_cast<uint8_t>(s.Chips[0].Output(c, tick) << c);
        reply.push_back(pins);
    }
    return ReplyBytes(reply.data(), reply.size(), rq, data, transferred);
}

// The gate-wait engine's pipes, as the firmware's endpoint buffers.
void FlushGatePipes(Board &board) {
    board.ClearIn(kPipeIn2);
    board.ClearIn(kPipeIn6);
}

// Reports are two bytes and nothing follows an end packet until the next arm, so a pipe that
// holds an odd number of bytes already carries its end packet.
void EndPendingWaits(Board &board) {
    Board::Internals &impl = board.Impl();
    for (const uint8_t pipeId : {kPipeIn2, kPipeIn6}) {
        bool ended;
        {
            std::lock_guard<std::mutex> lock(impl.pipeMutex);
            ended = impl.InQueue(pipeId)->size() % 2 != 0;
        }
        // The end packet is a transfer of its own: a wait that reads it completes short.
        if (!ended) board.QueueIn(pipeId, &wire::kEndOfWatch, 1);
    }
}

uint32_t AnswerArm(CounterBoard &s, Board &board, const ControlRequest &rq, uint8_t *, uint32_t &) {
    const uint8_t a = static_cast<uint8_t>(rq.Index), b = static_cast<uint8_t>(rq.Index >> 8);
    if (rq.RequestType != kOut || a >= s.Gates() || b >= s.Gates()) return kStall;
    FlushGatePipes(board);
    s.Armed = true;
    s.GateA = a;
    s.GateB = b;
    return KORVO_SUCCESS;
}

uint32_t AnswerEnd(CounterBoard &s, Board &board, const ControlRequest &rq, uint8_t *, uint32_t &) {
    if (rq.RequestType != kOut) return kStall;
    s.Armed = false;
    EndPendingWaits(board);
    return KORVO_SUCCESS;
}

}  // namespace

void InstallCounterModel(Board &board) {
    if (board.Kind() == DriverKind::AwaitingFirmware) return;  // the boot loader has no counters
    const Capabilities caps = CapabilitiesOf(board.ProductId());
    if (caps.Counters == 0) return;
    auto state = std::make_shared<CounterBoard>(caps);
    ModelRegistry<CounterBoard>::Instance().Register(board.Id(), state);
    auto bind = [&](uint8_t request, ModelAnswer<CounterBoard> answer) { BindAnswer(board, request, state, answer); };
    bind(wire::kRead, AnswerRead);
    bind(wire::kMode, AnswerMode);
    bind(wire::kLoad, AnswerLoad);
    bind(wire::kModeLoad, AnswerMode);
    bind(wire::kReadAll, AnswerReadAll);
    bind(wire::kReadLatched, AnswerReadAll);
    if (!caps.bGateSelectable) return;
    bind(wire::kSelectGate, AnswerSelectGate);
    bind(wire::kArmGateWait, AnswerArm);
    bind(wire::kEndGateWait, AnswerEnd);
}

// --- Accessors --------------------------------------------------------------------------------

uint32_t CounterModel::Blocks(Board &board) {
    const std::shared_ptr<CounterBoard> state = StateOf(board);
    return state ? state->Blocks : 0;  // fixed when the board is made: no lock needed
}

CounterModel::CounterView CounterModel::Counter(Board &board, uint32_t counter) {
    return WithCounters(board, [&](CounterBoard &s) {
        CheckCounter(s, counter);
        const CounterChip &chip = s.Chips[counter / kPerChip];
        const uint32_t c = counter % kPerChip;
        const uint64_t tick = s.Now();
        const CounterChip::Counter &k = chip.State(c);
        return CounterView{k.Mode, k.Loaded, k.Load, chip.Count(c, tick), chip.Status(c, tick), chip.Output(c, tick),
                           k.Gate};
    });
}

void CounterModel::SetGate(Board &board, uint32_t gate, bool high) {
    WithCounters(board, [&](CounterBoard &s) {
        CheckCounter(s, gate);
        CounterChip &chip = s.Chips[gate / kPerChip];
        const uint32_t c = gate % kPerChip;
        const uint64_t tick = s.Now();
        const bool rising = high && !chip.State(c).Gate;
        const uint16_t count = chip.Count(c, tick);
        chip.SetGate(c, high, tick);
        if (!rising || !s.Armed) return;
        const uint8_t report[2] = {static_cast<uint8_t>(count), static_cast<uint8_t>(count >> 8)};
        if (gate == s.GateA) board.QueueIn(kPipeIn2, report, sizeof report);
        if (gate == s.GateB) board.QueueIn(kPipeIn6, report, sizeof report);
    });
}

void CounterModel::PulseGate(Board &board, uint32_t gate) {
    SetGate(board, gate, false);
    SetGate(board, gate, true);
}

uint32_t CounterModel::SelectedGate(Board &board) {
    return WithCounters(board, [](CounterBoard &s) { return s.SelectedGate; });
}

CounterModel::GateWatch CounterModel::Watch(Board &board) {
    return WithCounters(board, [](CounterBoard &s) { return GateWatch{s.Armed, s.GateA, s.GateB}; });
}

void CounterModel::SetTicksPerPoll(Board &board, uint64_t ticks) {
    WithCounters(board, [&](CounterBoard &s) { s.TicksPerPoll = ticks; });
}

uint64_t CounterModel::Polls(Board &board) {
    return WithCounters(board, [](CounterBoard &s) { return s.Polls; });
}

bool CounterModel::PairRate(Board &board, uint32_t block, uint64_t &rootHz, uint64_t &divisor) {
    const std::shared_ptr<CounterBoard> state = StateOf(board);
    if (!state || block >= state->Blocks || state->Hz == 0) return false;
    const CounterChip &chip = state->Chips[block];
    auto periodic = [&](uint32_t c) {
        const CounterChip::Counter &k = chip.State(c);
        return k.Loaded && k.Gate && (k.Mode == 2 || k.Mode == 3);
    };
    if (!periodic(1) || !periodic(2)) return false;
    rootHz = state->Hz;
    divisor = static_cast<uint64_t>(chip.State(1).Load) * chip.State(2).Load;
    return true;
}

}  // namespace korvo::sim
