// The converter's acquisition engine: the timeline of a run, its rate, and the samples made
// straight into the host's read buffer.
//
// Sample k of a run is converted when k + 1 periods of its rate have passed since the run began
// (periods counted on from wherever the rate last changed). A run clocked by counter block 0
// looks at the counters whenever it is asked about; a new rate counts from the last look, so a
// pair programmed in the same instant as the start, or between two reads, paces every sample of
// that stretch. The samples are those of the scan layout of the block as it was at the start:
// channels start to end, each Oversample + 1 times in a row, over and over; or, from the
// counting source, sample k = k mod 65536. The stream is a byte stream: a read of an odd length
// leaves the second byte of a sample for the next read.
//
// The FIFO is the runs' bytes converted and not yet read. A start stops the current run where it
// is and keeps it, cut to the FIFO's room, in the queue of earlier runs (Held); reads take the
// queue first, each run ending its last read short as a stopped run does, then the current run.
// A clear drops the queue and the current run's converted bytes (it reads on from where the
// conversions are).
#include <algorithm>
#include <cmath>
#include <cstring>

#include "sim/AdcStream.h"
#include "sim/CounterModel.h"

namespace korvo::sim::converter {
namespace {

constexpr uint64_t kNsPerSecond = 1'000'000'000;
constexpr uint64_t kNever = UINT64_MAX;

SimClock &BusClock() { return Bus::Instance().Clock(); }

// Periods of `hz` in `ns`, exactly (no floating point).
uint64_t TicksIn(uint64_t ns, uint64_t hz) { return ns / kNsPerSecond * hz + ns % kNsPerSecond * hz / kNsPerSecond; }

// Nanoseconds until `ticks` periods of `hz` have passed, rounded up; kNever when beyond the clock.
uint64_t NsFor(uint64_t ticks, uint64_t hz) {
    const uint64_t whole = ticks / hz;
    if (whole >= kNever / kNsPerSecond - 1) return kNever;
    return whole * kNsPerSecond + (ticks % hz * kNsPerSecond + hz - 1) / hz;
}

uint64_t SaturatedSum(uint64_t a, uint64_t b) { return b > kNever - a ? kNever : a + b; }
uint64_t SaturatedProduct(uint64_t a, uint64_t b) { return a != 0 && b > kNever / a ? kNever : a * b; }

// The conversion rate that a run on `clock` has now.
Rate RateOf(AdcBoard &s, Board &board, ClockSource clock, Rate divisors) {
    if (clock == ClockSource::Divisors) return divisors;
    Rate rate;
    if (clock == ClockSource::Counters && s.CounterBlocks != 0 &&
        CounterModel::PairRate(board, 0, rate.Hz, rate.Divisor) && rate.Hz != 0)
        return rate;
    return kInternalRate;
}

// Samples a paced run has converted by `now` (not limited to its length).
uint64_t ConvertedBy(const Run &r, uint64_t now) {
    const uint64_t elapsed = now > r.EpochNs ? now - r.EpochNs : 0;
    return SaturatedSum(r.ConvertedAtEpoch, TicksIn(elapsed, r.Pace.Hz) / r.Pace.Divisor);
}

// The bytes of the run that exist by `now`: converted (paced) or convertible on demand (unpaced).
uint64_t ExistingBytes(const Run &r, uint64_t now) {
    if (r.Stopped || !r.Paced) return r.TotalBytes;
    return std::min(r.TotalBytes, SaturatedProduct(2, ConvertedBy(r, now)));
}

// True once every byte of the run has been converted: a read then completes with what is left.
bool Ended(const Run &r, uint64_t now) {
    if (r.TotalBytes == 0) return true;
    return r.Continuous ? r.Stopped : ExistingBytes(r, now) == r.TotalBytes;
}

// When the run will have converted its first `bytes` bytes (limited to its length).
uint64_t TimeOfBytes(const Run &r, uint64_t bytes) {
    const uint64_t samples = std::min(r.TotalBytes, bytes) / 2 + std::min(r.TotalBytes, bytes) % 2;
    if (samples <= r.ConvertedAtEpoch) return r.EpochNs;
    const uint64_t ticks = SaturatedProduct(samples - r.ConvertedAtEpoch, r.Pace.Divisor);
    if (ticks == kNever) return kNever;
    return SaturatedSum(r.EpochNs, NsFor(ticks, r.Pace.Hz));
}

// Brings a counter-paced run up to date with the counters: a new rate counts from the last look.
void Look(AdcBoard &s, Board &board, Run &r, uint64_t now) {
    if (r.Clock == ClockSource::Counters) {
        const Rate rate = RateOf(s, board, r.Clock, r.Pace);
        if (!(rate == r.Pace)) {
            if (r.Paced) {
                r.EpochNs = r.LastLookNs;
                r.ConvertedAtEpoch = r.ConvertedAtLastLook;
            }
            r.Pace = rate;
        }
    }
    r.LastLookNs = now;
    if (r.Paced) r.ConvertedAtLastLook = ConvertedBy(r, now);
}

// Starts the timeline afresh at `now` with `converted` samples behind it.
void Rebase(Run &r, uint64_t now, uint64_t converted) {
    r.EpochNs = r.LastLookNs = now;
    r.ConvertedAtEpoch = r.ConvertedAtLastLook = converted;
}

// Bytes converted and not yet handed over: everything a paced or stopped run has made beyond the
// reads; unpaced, only the second byte of a sample half read (the rest is made as it is read).
uint64_t InFifo(const Run &r, uint64_t now) {
    return r.Stopped || r.Paced ? ExistingBytes(r, now) - r.SentBytes : r.SentBytes % 2;
}

// What a stopped run has left to hand over.
uint64_t Unsent(const Run &r) { return r.TotalBytes - r.SentBytes; }

// The bytes of earlier acquisitions still in the FIFO.
uint64_t HeldBytes(const AdcBoard &s) {
    uint64_t bytes = 0;
    for (const Run &r : s.Held) bytes += Unsent(r);
    return bytes;
}

// Ends the conversions of the current run: what it has converted and not handed over stays for the
// host, as much of it as the FIFO has room for beside what earlier acquisitions left there. False
// when the run had already ended its conversions (or there is none).
bool EndConversions(AdcBoard &s, Board &board) {
    Run &r = s.Current;
    if (!r.Exists || r.Stopped) return false;
    const uint64_t held = HeldBytes(s);
    const uint64_t now = BusClock().NowNs();
    Look(s, board, r, now);
    // Unpaced, the board has converted only what the host read (the rest of a sample half read).
    const uint64_t converted = r.Paced ? ExistingBytes(r, now) : std::min(r.TotalBytes, r.SentBytes + r.SentBytes % 2);
    const uint64_t room = held < kFifoBytes ? kFifoBytes - held : 0;
    r.TotalBytes = std::min(converted, SaturatedSum(r.SentBytes, room));
    r.Stopped = true;
    return true;
}

// A start takes the converter from the current run: the run stops converting, and what it left in
// the FIFO stays there, ahead of the new run's samples, until read or cleared.
void Retire(AdcBoard &s, Board &board) {
    EndConversions(s, board);
    if (s.Current.Exists && Unsent(s.Current) != 0) s.Held.push_back(std::move(s.Current));
    s.Current = Run{};
}

// The readers of the pipe must look again.
void Announce(AdcBoard &s, Board &board) {
    s.Generation.fetch_add(1, std::memory_order_acq_rel);
    board.Impl().SourceChanged();
}

// --- The samples ------------------------------------------------------------------------------

BusTime ConversionTime(const Run &r, uint64_t k) {
    const double periods = static_cast<double>(k) + 1.0 - static_cast<double>(r.ConvertedAtEpoch);
    return BusTime{r.EpochNs, periods / r.Pace.InHz()};
}

uint32_t ChannelOf(const Run &r, uint64_t k) {
    return r.Layout.First + static_cast<uint32_t>(k / r.Layout.Repeats % r.Layout.Channels);
}

void BuildCycle(const AdcBoard &s, const Board &board, Run &r) {
    const size_t length = static_cast<size_t>(r.Layout.Channels) * r.Layout.Repeats;
    r.Cycle.resize(2 * length);
    for (size_t p = 0; p < length; ++p) {
        const uint32_t channel = ChannelOf(r, p);
        const uint16_t sample = Convert(s, board, r.Block, channel, s.Levels[channel]);
        r.Cycle[2 * p] = static_cast<uint8_t>(sample);
        r.Cycle[2 * p + 1] = static_cast<uint8_t>(sample >> 8);
    }
    r.CycleVersion = s.InputsVersion;
}

bool HasSignal(const AdcBoard &s, uint32_t channel) { return s.Signals[channel].Shape != 0; }

// Sample k of the run, one at a time.
uint16_t SampleAt(const AdcBoard &s, const Board &board, const Run &r, uint64_t k) {
    if (s.StreamSource == 1) return static_cast<uint16_t>(k);
    const uint32_t channel = ChannelOf(r, k);
    if (HasSignal(s, channel)) return Convert(s, board, r.Block, channel, VoltsAt(s, channel, ConversionTime(r, k)));
    const size_t p = static_cast<size_t>(k % (r.Cycle.size() / 2));
    return static_cast<uint16_t>(r.Cycle[2 * p] | r.Cycle[2 * p + 1] << 8);
}

// The counting pattern's one pass, 65536 samples little-endian: copied, not computed, so that
// an unpaced stream runs at memory speed. Never destroyed: an acquisition thread may still read
// it while the process exits.
const std::vector<uint8_t> &CountingCycle() {
    static const std::vector<uint8_t> &cycle = *new std::vector<uint8_t>([] {
        std::vector<uint8_t> bytes(2 * 65536);
        for (uint32_t k = 0; k < 65536; ++k) {
            bytes[2 * k] = static_cast<uint8_t>(k);
            bytes[2 * k + 1] = static_cast<uint8_t>(k >> 8);
        }
        return bytes;
    }());
    return cycle;
}

// Samples first .. first + count - 1 into `out`, little-endian.
void FillSamples(const AdcBoard &s, const Board &board, const Run &r, uint8_t *out, uint64_t first, uint64_t count) {
    const std::vector<uint8_t> &bytes = s.StreamSource == 1 ? CountingCycle() : r.Cycle;
    const uint64_t cycle = bytes.size() / 2;
    for (uint64_t done = 0; done < count;) {
        const uint64_t p = (first + done) % cycle;
        const uint64_t n = std::min(count - done, cycle - p);
        std::memcpy(out + 2 * done, bytes.data() + 2 * p, static_cast<size_t>(2 * n));
        done += n;
    }
    const bool anySignal = std::any_of(s.Signals.begin(), s.Signals.end(), [](const Signal &g) { return g.Shape != 0; });
    if (s.StreamSource == 1 || !anySignal) return;
    for (uint64_t i = 0; i < count; ++i) {
        if (!HasSignal(s, ChannelOf(r, first + i))) continue;
        const uint16_t sample = SampleAt(s, board, r, first + i);
        out[2 * i] = static_cast<uint8_t>(sample);
        out[2 * i + 1] = static_cast<uint8_t>(sample >> 8);
    }
}

// Bytes `from` .. `from` + n - 1 of the run's stream into `out`.
void FillBytes(const AdcBoard &s, const Board &board, Run &r, uint8_t *out, uint64_t from, uint64_t n) {
    if (s.StreamSource != 1 && r.CycleVersion != s.InputsVersion) BuildCycle(s, board, r);
    uint64_t k = from / 2;
    if (from % 2 != 0 && n != 0) {
        *out++ = static_cast<uint8_t>(SampleAt(s, board, r, k++) >> 8);
        --n;
    }
    FillSamples(s, board, r, out, k, n / 2);
    if (n % 2 != 0) out[n - 1] = static_cast<uint8_t>(SampleAt(s, board, r, k + n / 2));
}

class ConverterSource final : public PipeSource {
public:
    explicit ConverterSource(std::shared_ptr<AdcBoard> state) : state_(std::move(state)) {}

    Answer Read(Board &board, uint8_t *data, uint32_t size) override {
        std::lock_guard<std::mutex> lock(board.Mutex());
        AdcBoard &s = *state_;
        Answer answer;
        answer.generation = s.Generation.load(std::memory_order_acquire);
        // The FIFO hands over the samples of earlier acquisitions first.
        while (!s.Held.empty() && Unsent(s.Held.front()) == 0) s.Held.pop_front();
        Run &r = s.Held.empty() ? s.Current : s.Held.front();
        if (!r.Exists) return answer;
        const uint64_t now = BusClock().NowNs();
        Look(s, board, r, now);
        const uint64_t available = ExistingBytes(r, now) - r.SentBytes;
        uint64_t n = size;
        if (available < size) {
            // A read completes when it is full, or short where the run's data end.
            if (!Ended(r, now)) {
                answer.askAgainNs = std::max(TimeOfBytes(r, SaturatedSum(r.SentBytes, size)), now + 1);
                return answer;
            }
            if (available == 0) return answer;  // nothing more from this run: wait for the next
            n = available;
        }
        FillBytes(s, board, r, data, r.SentBytes, n);
        s.Stats.SamplesSent += (r.SentBytes + n) / 2 - r.SentBytes / 2;
        r.SentBytes += n;
        answer.complete = true;
        answer.bytes = static_cast<uint32_t>(n);
        return answer;
    }

    uint64_t Generation() const override { return state_->Generation.load(std::memory_order_acquire); }

private:
    std::shared_ptr<AdcBoard> state_;
};

}  // namespace

void StartRun(AdcBoard &s, Board &board, uint64_t samples, bool continuous, ClockSource clock, Rate divisors) {
    Retire(s, board);
    Run r;
    r.Exists = true;
    r.Continuous = continuous;
    r.Clock = clock;
    r.Block = s.Block;
    r.Layout = LayoutOf(s, s.Block);
    r.TotalBytes = r.Layout.Channels == 0 ? 0 : continuous ? kNever : SaturatedProduct(2, samples);
    r.Pace = RateOf(s, board, clock, divisors);
    r.Paced = s.Paced;
    Rebase(r, BusClock().NowNs(), 0);
    s.Current = std::move(r);
    ++s.Stats.Started;
    s.Stats.Continuous = continuous;
    Announce(s, board);
}

void StopRun(AdcBoard &s, Board &board) {
    ++s.Stats.Stops;
    if (EndConversions(s, board)) Announce(s, board);
}

uint64_t FifoLevel(AdcBoard &s, Board &board) {
    Run &r = s.Current;
    uint64_t held = HeldBytes(s);
    if (r.Exists) {
        const uint64_t now = BusClock().NowNs();
        Look(s, board, r, now);
        held += InFifo(r, now);
    }
    return std::min(held, kFifoBytes);
}

void ClearFifo(AdcBoard &s, Board &board) {
    s.Held.clear();
    Run &r = s.Current;
    if (r.Exists) {
        const uint64_t now = BusClock().NowNs();
        Look(s, board, r, now);
        r.SentBytes += InFifo(r, now);
    }
    Announce(s, board);
}

void SetPaced(AdcBoard &s, Board &board, bool paced) {
    Run &r = s.Current;
    s.Paced = paced;
    if (!r.Exists || r.Paced == paced) return;
    const uint64_t now = BusClock().NowNs();
    // Unpaced, the board has converted exactly the samples handed over.
    if (paced) Rebase(r, now, r.SentBytes / 2 + r.SentBytes % 2);
    r.Paced = paced;
    Announce(s, board);
}

bool Running(const AdcBoard &s) {
    const Run &r = s.Current;
    if (HeldBytes(s) != 0) return true;
    return r.Exists && (r.Continuous ? !r.Stopped && r.TotalBytes != 0 : r.SentBytes < r.TotalBytes);
}

double RateHz(AdcBoard &s, Board &board) {
    Run &r = s.Current;
    if (!r.Exists) return 0.0;
    Look(s, board, r, BusClock().NowNs());
    return r.Pace.InHz();
}

std::shared_ptr<PipeSource> MakeSource(const std::shared_ptr<AdcBoard> &state) {
    return std::make_shared<ConverterSource>(state);
}

}  // namespace korvo::sim::converter
