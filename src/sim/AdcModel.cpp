// The analog-input firmware of a simulated board.
//
// Bulk-converter boards keep their converter set-up in one configuration block of ConfigBytes
// bytes: request 210 answers it (cut to the host's length), request 190 stores the bytes sent (at
// most ConfigBytes; a shorter write keeps the rest). At power-on every range code is 0 (0-10 V),
// CalMode, TriggerMode and Oversample are 0, and the scan runs from channel 0 to the last channel.
//
// Acquisitions. Request 188 written with the command 05 00 00 00 arms an acquisition of
// wValue << 16 | wIndex samples; a later arm replaces one that has not started. With TriggerMode
// bit 0 set (conversions paced by counter block 0) it starts at once. Otherwise the software
// start (request 191 written, wIndex naming a channel the converter does not look at) starts it
// whatever TriggerMode says (the host forces a triggered scan with it when no trigger comes), and
// an edge on the trigger input starts it when TriggerMode has bit 1 set. A start with nothing
// armed does nothing. Continuous acquisition: request 188 with 07 00 00 01 starts it (paced by
// counter block 0 when TriggerMode bit 0 is set, else by the converter's own clock), request 197
// (wValue A, wIndex B, no data) starts it at RootClock / (A x B) (a load of 0 counts 65536), and
// 188 with 02 00 02 00 stops whatever acquisition runs (an armed one that has not started stays
// armed: a later start or trigger starts it). Request 188 read answers the FIFO level:
// four bytes, little-endian, the bytes converted and not yet read (at most 32768). Other commands
// of request 188 are accepted and left alone. How the samples stream is in AdcStream.cpp.
//
// The FIFO. Converted samples stay in the board's FIFO until the host reads them or clears the
// FIFO. A start takes the converter from the acquisition before it, which stops converting; what
// it left in the FIFO (at most 32768 bytes with what earlier ones left) is handed over first, the
// read that reaches its end completing short, and then the new acquisition's samples. The stop
// ends conversion and any acquisition, one armed and not started too, and leaves the FIFO as it
// is. The FIFO-clear requests (52, 53, 54 and 56 written, no data: every
// method empties the board's FIFOs) empty it; an acquisition that runs goes on converting, and an
// armed one stays armed. The maintenance firmware records the clears as on every board.
//
// Fast-scan mode: request 212 written with wValue 30 and one byte, 1 to enter and 0 to leave. The
// board records it; it converts the same in either mode.
//
// Calibration tables. Request 186 answers one byte, 0xBB, on a board with tables. The host sends
// a block of entries (little-endian words) on pipe 0x02 and then request 187 with the block's
// offset in entries in wValue and its number of entries in wIndex: the board takes the last
// wIndex x 2 bytes received on the pipe and stores them at that offset in the table that CalMode
// bit 2 of the current block selects (set: bipolar); entries beyond the table are dropped.
//
// Immediate inputs (boards without the bulk converter): request 191 read answers one count per
// input, low byte first, cut to the host's length.
//
// Requests 187 and 188 belong to the digital stream engine on the boards that stream digital
// data; they are registered here only on the converter boards, which have no such engine.
#include "sim/AdcModel.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <mutex>
#include <stdexcept>

#include "KORVO.h"
#include "protocol/Adc.h"
#include "protocol/Products.h"
#include "sim/AdcStream.h"
#include "sim/ModelSupport.h"
#include "sim/SimInternals.h"

namespace korvo::sim {
namespace converter {

using namespace korvo::protocol::adc;

AdcBoard::AdcBoard(const Capabilities &caps)
    : Bulk(caps.bADCBulk), BlockBytes(caps.ConfigBytes), RangeShift(caps.RangeShift),
      Inputs(caps.bADCBulk ? caps.ADCMUXChannels : caps.ImmADCs), CounterBlocks(caps.Counters),
      RootHz(static_cast<uint64_t>(caps.RootClock)), Levels(Inputs, 0.0), Signals(Inputs), CalReply{kCalTablesAnswer} {
    if (!Bulk) return;
    Block.assign(BlockBytes, 0);
    const uint32_t last = Inputs - 1;
    Block[kScanChannelsByte] = ScanChannelsLow(0, last);
    if (BlockBytes >= kLongBlock) Block[kScanChannelsHighByte] = ScanChannelsHigh(0, last);
    for (std::vector<uint16_t> &table : Tables) {
        table.resize(AdcModel::kTableEntries);
        for (uint32_t i = 0; i < AdcModel::kTableEntries; ++i) table[i] = static_cast<uint16_t>(i);
    }
}

}  // namespace converter

namespace {

using namespace korvo::protocol::adc;
using namespace korvo::sim::converter;

constexpr uint8_t kIn = 0xC0, kOut = 0x40;
constexpr uint32_t kStall = KORVO_ERROR_TRANSFER_FAILED;
constexpr uint8_t kImmediateRange = kHalfSpanBit;  // the immediate inputs read 0-5 V
constexpr double kPi = 3.14159265358979323846;

// --- The boards' states, for the accessors ----------------------------------------------------

std::shared_ptr<AdcBoard> StateOf(const Board &board) { return ModelRegistry<AdcBoard>::Instance().Find(board); }

// Runs `f` on the board's converter with the board's lock held, as the handlers do. A board
// without analog inputs, or without the bulk converter when `bulk` says it is needed, throws.
template <class F>
auto WithConverter(Board &board, bool bulk, F f) {
    const std::shared_ptr<AdcBoard> state = StateOf(board);
    if (!state || (bulk && !state->Bulk)) throw std::out_of_range("the simulated board has no such converter");
    std::lock_guard<std::mutex> lock(board.Mutex());
    return f(*state);
}

void CheckChannel(const AdcBoard &s, uint32_t channel) {
    if (channel >= s.Inputs) throw std::out_of_range("no such analog input on the simulated board");
}

void CheckFinite(double value) {
    if (!std::isfinite(value)) throw std::invalid_argument("not a finite number");
}

// --- The converter ----------------------------------------------------------------------------

// The nearest count, halves to even (std::nearbyint in the default floating-point environment).
uint16_t LimitedCount(double counts) { return static_cast<uint16_t>(std::clamp(std::nearbyint(counts), 0.0, 65535.0)); }

// The count-to-volts rule of the range code run backwards.
uint16_t IdealCount(double volts, uint8_t rangeCode) {
    double x = volts;
    if (!(rangeCode & kFifthSpanBit)) x /= 5.0;
    if (!(rangeCode & kHalfSpanBit)) x /= 2.0;
    if (rangeCode & kBipolarBit) x = (x + 1.0) / 2.0;
    return LimitedCount(x * 65536.0);
}

uint16_t RawCount(const AdcBoard &s, double volts, uint8_t rangeCode) {
    return LimitedCount(IdealCount(volts, rangeCode) * s.Gain + s.Offset);
}

// H: the ideal 0-10 V count of the high reference, from the board's EEPROM.
double ReferenceCounts(const Board &board) {
    const uint16_t stored = static_cast<uint16_t>(board.Eeprom[kReferenceAddress] | board.Eeprom[kReferenceAddress + 1] << 8);
    return stored == 0 || stored == kErasedWord ? kNominalReferenceCounts : stored;
}

// The waveforms, each of period 2 pi and height 1, in phase with the sine.
double Shape(uint32_t shape, double x) {
    const double sine = std::sin(x);
    switch (shape) {
        case 1: return sine;
        case 2: return sine >= 0.0 ? 1.0 : -1.0;
        default: return std::asin(std::clamp(sine, -1.0, 1.0)) * (2.0 / kPi);  // triangle
    }
}

bool StartArmed(AdcBoard &s, Board &board, bool triggered) {
    if (!s.Stats.Armed) return false;
    const uint64_t samples = *s.Stats.Armed;
    s.Stats.Armed.reset();
    const bool counterPaced = (s.Block[kTriggerModeByte] & kCounterPacedBit) != 0;
    StartRun(s, board, samples, false, counterPaced ? ClockSource::Counters : ClockSource::Internal);
    if (triggered) ++s.Stats.Triggered;
    return true;
}

}  // namespace

namespace converter {

uint16_t Convert(const AdcBoard &s, const Board &board, const std::vector<uint8_t> &block, uint32_t channel,
                 double volts) {
    const uint8_t rangeCode = RangeCodeOf(block.data(), channel, s.RangeShift) & kRangeCodeBits;
    const uint8_t calMode = block[kCalModeByte];
    if (calMode & kMeasureReference) volts = calMode & kHighReference ? CountsToVolts(ReferenceCounts(board), 0) : 0.0;
    const uint16_t raw = RawCount(s, volts, rangeCode);
    return s.Tables[rangeCode & kBipolarBit][raw];
}

namespace {

// The sample of a recording at `t` on the bus clock: floor((t - t0) x rate) modulo its length,
// also before t0 (the loop runs back as it runs on). The time since t0 is taken in whole
// nanoseconds first, so that it is exact however long the clock has run; a conversion that falls
// within a millionth of a sample below a sample's start still counts as in that sample, so that
// the rounding of the fraction never moves a conversion made exactly at a boundary into the
// sample before.
double RecordedVolts(const Signal &g, BusTime t) {
    const std::vector<double> &samples = *g.Samples;
    const double count = static_cast<double>(samples.size());
    const double elapsed =
        static_cast<double>(static_cast<int64_t>(t.Ns - g.StartNs)) / 1e9 + t.ExtraSeconds;
    double k = std::fmod(std::floor(elapsed * g.Hz + 1e-6), count);
    if (k < 0) k += count;
    return samples[std::min(static_cast<size_t>(k), samples.size() - 1)];
}

}  // namespace

double VoltsAt(const AdcBoard &s, uint32_t channel, BusTime t) {
    const Signal &g = s.Signals[channel];
    if (g.Shape == 0) return s.Levels[channel];
    if (g.Shape == kRecordingShape) return RecordedVolts(g, t);
    return g.Offset + g.Amplitude * Shape(g.Shape, 2.0 * kPi * g.Hz * t.Seconds());
}

ScanLayout LayoutOf(const AdcBoard &s, const std::vector<uint8_t> &block) {
    const ScanRange range = DecodeScanRange(block.data(), s.BlockBytes);
    const uint32_t end = std::min<uint32_t>(range.End, s.Inputs - 1);
    ScanLayout layout;
    layout.First = range.Start;
    layout.Channels = range.Start <= end ? end - range.Start + 1 : 0;
    layout.Repeats = block[kOversampleByte] + 1u;
    return layout;
}

}  // namespace converter

namespace {

BusTime Now() { return BusTime{Bus::Instance().Clock().NowNs()}; }

// --- Requests ---------------------------------------------------------------------------------

void StoreBlock(AdcBoard &s, const uint8_t *bytes, size_t size) {
    std::copy_n(bytes, std::min<size_t>(size, s.BlockBytes), s.Block.begin());
}

uint32_t AnswerReadBlock(AdcBoard &s, Board &, const ControlRequest &rq, uint8_t *data, uint32_t &transferred) {
    if (rq.RequestType != kIn) return kStall;
    return ReplyBytes(s.Block.data(), s.Block.size(), rq, data, transferred);
}

uint32_t AnswerWriteBlock(AdcBoard &s, Board &, const ControlRequest &rq, uint8_t *data, uint32_t &) {
    if (rq.RequestType != kOut) return kStall;
    StoreBlock(s, data, rq.Length);
    return KORVO_SUCCESS;
}

bool IsCommand(const uint8_t *data, const uint8_t (&command)[kCommandBytes]) { return std::equal(data, data + kCommandBytes, command); }

// Request 188: the acquisition commands (written) or the FIFO level (read).
uint32_t AnswerAcquire(AdcBoard &s, Board &board, const ControlRequest &rq, uint8_t *data, uint32_t &transferred) {
    if (rq.RequestType == kIn) {
        const uint32_t level = static_cast<uint32_t>(FifoLevel(s, board));
        const uint8_t reply[kFifoLevelBytes] = {static_cast<uint8_t>(level), static_cast<uint8_t>(level >> 8),
                                  static_cast<uint8_t>(level >> 16), static_cast<uint8_t>(level >> 24)};
        return ReplyBytes(reply, sizeof reply, rq, data, transferred);
    }
    if (rq.RequestType != kOut || rq.Length != kCommandBytes) return kStall;
    std::copy_n(data, kCommandBytes, s.Stats.LastCommand.begin());
    if (IsCommand(data, kArmCommand)) {
        s.Stats.Armed = SampleCount(rq.Value, rq.Index);
        // Counter-paced conversions need no start: they begin with the counters' pulses.
        if (s.Block[kTriggerModeByte] & kCounterPacedBit) StartArmed(s, board, false);
    } else if (IsCommand(data, kContinuousCommand)) {
        const bool counterPaced = (s.Block[kTriggerModeByte] & kCounterPacedBit) != 0;
        StartRun(s, board, 0, true, counterPaced ? ClockSource::Counters : ClockSource::Internal);
    } else if (IsCommand(data, kStopCommand)) {
        // The stop ends any acquisition: one armed and waiting for its start is ended too, so a
        // later software start or trigger edge finds nothing to start.
        s.Stats.Armed.reset();
        StopRun(s, board);
    }
    return KORVO_SUCCESS;
}

// Request 197: continuous acquisition at RootClock / (A x B), the divisors in wValue and wIndex.
uint32_t AnswerClockedStart(AdcBoard &s, Board &board, const ControlRequest &rq, uint8_t *, uint32_t &) {
    if (rq.RequestType != kOut) return kStall;
    const uint64_t divisor = static_cast<uint64_t>(DivisorLoad(rq.Value)) * DivisorLoad(rq.Index);
    const Rate rate = s.RootHz != 0 ? Rate{s.RootHz, divisor} : kInternalRate;
    StartRun(s, board, 0, true, ClockSource::Divisors, rate);
    return KORVO_SUCCESS;
}

uint32_t AnswerStart(AdcBoard &s, Board &board, const ControlRequest &rq, uint8_t *, uint32_t &) {
    if (rq.RequestType != kOut) return kStall;
    StartArmed(s, board, false);
    return KORVO_SUCCESS;
}

uint32_t AnswerFastScanMode(AdcBoard &s, Board &, const ControlRequest &rq, uint8_t *data, uint32_t &) {
    if (rq.RequestType != kOut || rq.Value != kFastScanModeValue || rq.Length != 1) return kStall;
    s.Stats.FastScanMode = data[0] != 0;
    return KORVO_SUCCESS;
}

uint32_t AnswerCalQuery(AdcBoard &s, Board &, const ControlRequest &rq, uint8_t *data, uint32_t &transferred) {
    if (rq.RequestType != kIn) return kStall;
    return ReplyBytes(s.CalReply.data(), s.CalReply.size(), rq, data, transferred);
}

uint32_t AnswerCalBlock(AdcBoard &s, Board &board, const ControlRequest &rq, uint8_t *, uint32_t &) {
    if (rq.RequestType != kOut) return kStall;
    const std::vector<uint8_t> received = board.TakeOut(kTablePipe);
    const size_t entries = std::min<size_t>(rq.Index, received.size() / 2);
    const uint8_t *first = received.data() + received.size() - 2 * entries;
    std::vector<uint16_t> &table = s.Tables[s.Block[kCalModeByte] & kBipolarSide ? 1 : 0];
    for (size_t i = 0; i < entries && rq.Value + i < table.size(); ++i)
        table[rq.Value + i] = static_cast<uint16_t>(first[2 * i] | first[2 * i + 1] << 8);
    ++s.InputsVersion;
    return KORVO_SUCCESS;
}

// The FIFO clears of the maintenance firmware, which this handler takes over on the converter
// boards (the models are installed after the maintenance model).
constexpr uint8_t kFifoClearRequests[] = {52, 53, 54, 56};

uint32_t AnswerFifoClear(AdcBoard &s, Board &board, const ControlRequest &rq, uint8_t *, uint32_t &) {
    if (rq.RequestType != kOut) return kStall;
    board.Maintenance.FifoClears.push_back(rq.Request);
    ClearFifo(s, board);
    return KORVO_SUCCESS;
}

uint32_t AnswerImmediate(AdcBoard &s, Board &, const ControlRequest &rq, uint8_t *data, uint32_t &transferred) {
    if (rq.RequestType != kIn) return kStall;
    std::vector<uint8_t> reply;
    const BusTime now = Now();
    for (uint32_t channel = 0; channel < s.Inputs; ++channel) {
        const uint16_t count = RawCount(s, VoltsAt(s, channel, now), kImmediateRange);
        reply.push_back(static_cast<uint8_t>(count));
        reply.push_back(static_cast<uint8_t>(count >> 8));
    }
    return ReplyBytes(reply.data(), reply.size(), rq, data, transferred);
}

}  // namespace

void InstallAdcModel(Board &board) {
    if (board.Kind() == DriverKind::AwaitingFirmware) return;  // the boot loader converts nothing
    const Capabilities caps = CapabilitiesOf(board.ProductId());
    if (!caps.bADCBulk && caps.ImmADCs == 0) return;
    auto state = std::make_shared<AdcBoard>(caps);
    ModelRegistry<AdcBoard>::Instance().Register(board.Id(), state);
    if (state->Bulk) board.Impl().in6Source = MakeSource(state);
    auto bind = [&](uint8_t request, ModelAnswer<AdcBoard> answer) { BindAnswer(board, request, state, answer); };
    if (!state->Bulk) {
        bind(kStartRequest, AnswerImmediate);
        return;
    }
    bind(kReadConfigRequest, AnswerReadBlock);
    bind(kWriteConfigRequest, AnswerWriteBlock);
    bind(kAcquireRequest, AnswerAcquire);
    bind(kStartRequest, AnswerStart);
    bind(kCalQueryRequest, AnswerCalQuery);
    bind(kCalBlockRequest, AnswerCalBlock);
    bind(kClockedStartRequest, AnswerClockedStart);
    bind(kFastScanModeRequest, AnswerFastScanMode);
    for (const uint8_t request : kFifoClearRequests) bind(request, AnswerFifoClear);
}

// --- Accessors --------------------------------------------------------------------------------

uint32_t AdcModel::Inputs(Board &board) {
    const std::shared_ptr<AdcBoard> state = StateOf(board);
    return state ? state->Inputs : 0;  // fixed when the board is made: no lock needed
}

bool AdcModel::HasBulkConverter(Board &board) {
    const std::shared_ptr<AdcBoard> state = StateOf(board);
    return state && state->Bulk;
}

void AdcModel::SetInput(Board &board, uint32_t channel, double volts) {
    WithConverter(board, false, [&](AdcBoard &s) {
        CheckChannel(s, channel);
        CheckFinite(volts);
        s.Levels[channel] = volts;
        ++s.InputsVersion;
    });
}

double AdcModel::Input(Board &board, uint32_t channel) {
    return WithConverter(board, false, [&](AdcBoard &s) {
        CheckChannel(s, channel);
        return s.Levels[channel];
    });
}

void AdcModel::SetConverterError(Board &board, double gain, double offset) {
    WithConverter(board, false, [&](AdcBoard &s) {
        CheckFinite(gain);
        CheckFinite(offset);
        s.Gain = gain;
        s.Offset = offset;
        ++s.InputsVersion;
    });
}

std::vector<uint8_t> AdcModel::Block(Board &board) {
    return WithConverter(board, true, [](AdcBoard &s) { return s.Block; });
}

void AdcModel::SetBlock(Board &board, const std::vector<uint8_t> &bytes) {
    WithConverter(board, true, [&](AdcBoard &s) { StoreBlock(s, bytes.data(), bytes.size()); });
}

std::vector<uint16_t> AdcModel::Table(Board &board, bool bipolar) {
    return WithConverter(board, true, [&](AdcBoard &s) { return s.Tables[bipolar ? 1 : 0]; });
}

void AdcModel::SetTable(Board &board, bool bipolar, const std::vector<uint16_t> &entries) {
    WithConverter(board, true, [&](AdcBoard &s) {
        std::vector<uint16_t> &table = s.Tables[bipolar ? 1 : 0];
        std::copy_n(entries.begin(), std::min(entries.size(), table.size()), table.begin());
        ++s.InputsVersion;
    });
}

uint16_t AdcModel::Reading(Board &board, uint32_t channel) {
    return WithConverter(board, false, [&](AdcBoard &s) {
        CheckChannel(s, channel);
        const double volts = VoltsAt(s, channel, Now());
        return s.Bulk ? Convert(s, board, s.Block, channel, volts) : RawCount(s, volts, kImmediateRange);
    });
}

AdcModel::Acquisitions AdcModel::Acquisition(Board &board) {
    return WithConverter(board, true, [&](AdcBoard &s) {
        Acquisitions a = s.Stats;
        a.Running = Running(s);
        a.RateHz = RateHz(s, board);
        return a;
    });
}

void AdcModel::SetCalibrationReply(Board &board, const std::vector<uint8_t> &reply) {
    WithConverter(board, true, [&](AdcBoard &s) { s.CalReply = reply; });
}

bool AdcModel::Trigger(Board &board) {
    return WithConverter(board, true, [&](AdcBoard &s) {
        return (s.Block[kTriggerModeByte] & kExternalTriggerBit) != 0 && StartArmed(s, board, true);
    });
}

void AdcModel::SetSignal(Board &board, uint32_t channel, uint32_t shape, double hz, double amplitude, double offset) {
    WithConverter(board, false, [&](AdcBoard &s) {
        CheckChannel(s, channel);
        for (const double value : {hz, amplitude, offset}) CheckFinite(value);
        if (shape > 3) throw std::invalid_argument("no such waveform");
        s.Signals[channel] = Signal{shape, hz, amplitude, offset, nullptr, 0};
        ++s.InputsVersion;
    });
}

void AdcModel::SetSamples(Board &board, uint32_t channel, std::vector<double> volts, double rate) {
    for (const double value : volts) CheckFinite(value);
    if (!volts.empty() && !(std::isfinite(rate) && rate > 0)) throw std::invalid_argument("no such sample rate");
    Signal g;
    if (!volts.empty()) {
        g.Shape = kRecordingShape;
        g.Hz = rate;
        g.Samples = std::make_shared<const std::vector<double>>(std::move(volts));
        g.StartNs = Bus::Instance().Clock().NowNs();
    }
    WithConverter(board, false, [&](AdcBoard &s) {
        CheckChannel(s, channel);
        s.Signals[channel] = std::move(g);
        ++s.InputsVersion;
    });
}

void AdcModel::SetStreamSource(Board &board, uint32_t source) {
    if (source > 1) throw std::invalid_argument("no such stream source");
    WithConverter(board, true, [&](AdcBoard &s) { s.StreamSource = source; });
}

void AdcModel::SetStreamPacing(Board &board, bool paced) {
    WithConverter(board, true, [&](AdcBoard &s) { SetPaced(s, board, paced); });
}

uint32_t AdcModel::FifoLevel(Board &board) {
    return WithConverter(board, true, [&](AdcBoard &s) { return static_cast<uint32_t>(converter::FifoLevel(s, board)); });
}

}  // namespace korvo::sim
