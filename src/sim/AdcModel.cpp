// The analog-input firmware of a simulated board.
//
// Bulk-converter boards keep their converter set-up in one configuration block of ConfigBytes
// bytes: request 210 answers it (cut to the host's length), request 190 stores the bytes sent (at
// most ConfigBytes; a shorter write keeps the rest). At power-on every range code is 0 (0-10 V),
// CalMode, TriggerMode and Oversample are 0, and the scan runs from channel 0 to the last channel.
//
// Acquisitions. Request 188 written with the command 05 00 00 00 arms an acquisition of
// wValue << 16 | wIndex samples; a later arm replaces one that has not started. The software
// start (request 191 written, wIndex naming a channel the converter does not look at) starts the
// armed acquisition whatever TriggerMode says: the host forces a triggered scan with it when no
// trigger comes. An edge on the trigger input starts it only when TriggerMode has bit 1 set. A
// start with nothing armed does nothing. The samples follow the scan layout of the block as it
// is at the start: channels start to end, each Oversample + 1 times in a row, over and over until
// the count is reached, 16-bit little-endian on pipe 0x86, queued at once as one transfer of the
// board's. Channels of the range that the board does not have are left out; a range with none
// on the board (start above end, or start beyond the last channel) converts nothing. Other
// commands of request 188 are accepted and left alone; request 188 read answers the FIFO level,
// always 0 here, as four bytes.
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
#include "adc/AdcInternal.h"
#include "core/ProductTable.h"
#include "sim/ModelSupport.h"
#include "sim/SimInternals.h"

namespace korvo::sim {
namespace {

using namespace korvo::adc;

constexpr uint8_t kIn = 0xC0, kOut = 0x40;
constexpr uint32_t kStall = KORVO_ERROR_TRANSFER_FAILED;
constexpr uint8_t kCalReplyByte = 0xBB;
constexpr uint8_t kArmCommand[4] = {0x05, 0x00, 0x00, 0x00};
constexpr uint8_t kImmediateRange = kHalfSpanBit;  // the immediate inputs read 0-5 V

// CalMode bits.
constexpr uint8_t kMeasureReference = 1, kHighReference = 2, kBipolarSide = 4;
// TriggerMode bit of the external trigger input.
constexpr uint8_t kExternalTrigger = 2;

// Which channels an acquisition converts, and how often in a row each.
struct ScanLayout {
    uint32_t First = 0;
    uint32_t Channels = 0;  // 0: none of the range is on the board
    uint32_t Repeats = 1;   // Oversample + 1
};

// One acquisition from its start: what it converts and how far it got. Sample k of it is
// SampleOf(k), so a paced or continuous engine can hand the samples out as time goes by.
struct Run {
    std::vector<uint8_t> Block;  // the block as it was at the start
    ScanLayout Layout;
    uint64_t Samples = 0;
    uint64_t Sent = 0;
};

struct AdcBoard {
    explicit AdcBoard(const Capabilities &caps)
        : Bulk(caps.bADCBulk), BlockBytes(caps.ConfigBytes), RangeShift(caps.RangeShift),
          Inputs(caps.bADCBulk ? caps.ADCMUXChannels : caps.ImmADCs), Levels(Inputs, 0.0) {
        if (!Bulk) return;
        Block.assign(BlockBytes, 0);
        const uint32_t last = Inputs - 1;
        Block[kScanChannelsByte] = static_cast<uint8_t>(last << 4);
        if (BlockBytes >= kLongBlock) Block[kScanChannelsHighByte] = static_cast<uint8_t>(last & 0xF0);
        for (std::vector<uint16_t> &table : Tables) {
            table.resize(AdcModel::kTableEntries);
            for (uint32_t i = 0; i < AdcModel::kTableEntries; ++i) table[i] = static_cast<uint16_t>(i);
        }
    }

    bool Bulk;
    uint32_t BlockBytes;
    uint8_t RangeShift;
    uint32_t Inputs;
    std::vector<double> Levels;
    double Gain = 1.0, Offset = 0.0;
    std::vector<uint8_t> Block;
    std::vector<uint16_t> Tables[2];  // unipolar, bipolar
    std::vector<uint8_t> CalReply{kCalReplyByte};
    AdcModel::Acquisitions Stats;
    Run Current;
};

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

uint16_t LimitedCount(double counts) { return static_cast<uint16_t>(std::clamp(RoundHalfEven(counts), 0.0, 65535.0)); }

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
    const uint16_t stored = static_cast<uint16_t>(board.Eeprom[kEepromReferenceAddress] |
                                                  board.Eeprom[kEepromReferenceAddress + 1] << 8);
    return stored == 0 || stored == 0xFFFF ? AdcModel::kNominalReference : stored;
}

// One conversion of the bulk converter under `block`.
uint16_t Convert(const AdcBoard &s, const Board &board, const std::vector<uint8_t> &block, uint32_t channel) {
    const uint8_t rangeCode = block[channel >> s.RangeShift] & 7;
    const uint8_t calMode = block[kCalModeByte];
    double volts = s.Levels[channel];
    if (calMode & kMeasureReference) volts = calMode & kHighReference ? CountsToVolts(ReferenceCounts(board), 0) : 0.0;
    const uint16_t raw = RawCount(s, volts, rangeCode);
    return s.Tables[rangeCode & kBipolarBit][raw];
}

ScanLayout LayoutOf(const AdcBoard &s, const std::vector<uint8_t> &block) {
    const uint8_t low = block[kScanChannelsByte];
    const uint8_t high = s.BlockBytes >= kLongBlock ? block[kScanChannelsHighByte] : 0;
    const uint32_t start = (low & 0x0F) | (high & 0x0F) << 4;
    const uint32_t end = std::min<uint32_t>((low >> 4) | (high & 0xF0), s.Inputs - 1);
    ScanLayout layout;
    layout.First = start;
    layout.Channels = start <= end ? end - start + 1 : 0;
    layout.Repeats = block[kOversampleByte] + 1u;
    return layout;
}

uint16_t SampleOf(const AdcBoard &s, const Board &board, const Run &run, uint64_t k) {
    const ScanLayout &l = run.Layout;
    const uint32_t channel = l.First + static_cast<uint32_t>(k / l.Repeats % l.Channels);
    return Convert(s, board, run.Block, channel);
}

// Hands the started acquisition's samples to the pipe: all of them at once, as one transfer.
void Deliver(AdcBoard &s, Board &board) {
    Run &run = s.Current;
    const uint64_t count = run.Layout.Channels == 0 ? 0 : run.Samples - run.Sent;
    if (count == 0) return;
    std::vector<uint8_t> bytes;
    bytes.reserve(2 * count);
    for (uint64_t k = run.Sent; k < run.Samples; ++k) {
        const uint16_t sample = SampleOf(s, board, run, k);
        bytes.push_back(static_cast<uint8_t>(sample));
        bytes.push_back(static_cast<uint8_t>(sample >> 8));
    }
    run.Sent = run.Samples;
    s.Stats.SamplesSent += count;
    board.QueueIn(kPipeIn6, bytes.data(), bytes.size());
}

// Starts the armed acquisition; false when none is armed.
bool Start(AdcBoard &s, Board &board, bool triggered) {
    if (!s.Stats.Armed) return false;
    s.Current = Run{s.Block, LayoutOf(s, s.Block), *s.Stats.Armed, 0};
    s.Stats.Armed.reset();
    ++s.Stats.Started;
    if (triggered) ++s.Stats.Triggered;
    Deliver(s, board);
    return true;
}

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

// Request 188: the acquisition command (written) or the FIFO level (read).
uint32_t AnswerAcquire(AdcBoard &s, Board &, const ControlRequest &rq, uint8_t *data, uint32_t &transferred) {
    if (rq.RequestType == kIn) {
        static constexpr uint8_t kEmptyFifo[4] = {};
        return ReplyBytes(kEmptyFifo, sizeof kEmptyFifo, rq, data, transferred);
    }
    if (rq.RequestType != kOut || rq.Length != sizeof kArmCommand) return kStall;
    std::copy_n(data, sizeof kArmCommand, s.Stats.LastCommand.begin());
    if (std::equal(data, data + sizeof kArmCommand, kArmCommand))
        s.Stats.Armed = static_cast<uint64_t>(rq.Value) << 16 | rq.Index;
    return KORVO_SUCCESS;
}

uint32_t AnswerStart(AdcBoard &s, Board &board, const ControlRequest &rq, uint8_t *, uint32_t &) {
    if (rq.RequestType != kOut) return kStall;
    Start(s, board, false);
    return KORVO_SUCCESS;
}

uint32_t AnswerCalQuery(AdcBoard &s, Board &, const ControlRequest &rq, uint8_t *data, uint32_t &transferred) {
    if (rq.RequestType != kIn) return kStall;
    return ReplyBytes(s.CalReply.data(), s.CalReply.size(), rq, data, transferred);
}

uint32_t AnswerCalBlock(AdcBoard &s, Board &board, const ControlRequest &rq, uint8_t *, uint32_t &) {
    if (rq.RequestType != kOut) return kStall;
    const std::vector<uint8_t> received = board.TakeOut(kPipeOut2);
    const size_t entries = std::min<size_t>(rq.Index, received.size() / 2);
    const uint8_t *first = received.data() + received.size() - 2 * entries;
    std::vector<uint16_t> &table = s.Tables[s.Block[kCalModeByte] & kBipolarSide ? 1 : 0];
    for (size_t i = 0; i < entries && rq.Value + i < table.size(); ++i)
        table[rq.Value + i] = static_cast<uint16_t>(first[2 * i] | first[2 * i + 1] << 8);
    return KORVO_SUCCESS;
}

uint32_t AnswerImmediate(AdcBoard &s, Board &, const ControlRequest &rq, uint8_t *data, uint32_t &transferred) {
    if (rq.RequestType != kIn) return kStall;
    std::vector<uint8_t> reply;
    for (const double level : s.Levels) {
        const uint16_t count = RawCount(s, level, kImmediateRange);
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
    });
}

uint16_t AdcModel::Reading(Board &board, uint32_t channel) {
    return WithConverter(board, false, [&](AdcBoard &s) {
        CheckChannel(s, channel);
        return s.Bulk ? Convert(s, board, s.Block, channel) : RawCount(s, s.Levels[channel], kImmediateRange);
    });
}

AdcModel::Acquisitions AdcModel::Acquisition(Board &board) {
    return WithConverter(board, true, [](AdcBoard &s) { return s.Stats; });
}

void AdcModel::SetCalibrationReply(Board &board, const std::vector<uint8_t> &reply) {
    WithConverter(board, true, [&](AdcBoard &s) { s.CalReply = reply; });
}

bool AdcModel::Trigger(Board &board) {
    return WithConverter(board, true, [&](AdcBoard &s) {
        return (s.Block[kTriggerModeByte] & kExternalTrigger) != 0 && Start(s, board, true);
    });
}

}  // namespace korvo::sim
