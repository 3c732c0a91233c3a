// What the converter model's files share: the state of a simulated converter board, one
// conversion, and the acquisition engine that streams the samples on pipe 0x86.
//
// An acquisition ("run") is a timeline, not a buffer: sample k of it is computed when a read asks
// for it, straight into the host's buffer, so that its length costs no memory (an endless
// continuous run, or 2^32 - 1 samples) and an unpaced one moves as fast as the host reads. Paced,
// it has converted ConvertedAtEpoch samples at EpochNs on the bus clock and one more every period
// of its rate since; a read completes when the samples it asks for exist.
//
// Every function here runs with the board's Mutex() held (the request handlers, the accessors and
// the pipe source take it), except MakeSource.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "protocol/Adc.h"
#include "protocol/Products.h"
#include "sim/AdcModel.h"
#include "sim/SimInternals.h"

namespace korvo::sim::converter {

// Which channels an acquisition converts, and how often in a row each.
struct ScanLayout {
    uint32_t First = 0;
    uint32_t Channels = 0;  // 0: none of the range is on the board
    uint32_t Repeats = 1;   // Oversample + 1
};

// A conversion rate as the board makes it: Hz / Divisor conversions per second, exactly.
struct Rate {
    uint64_t Hz = 0;
    uint64_t Divisor = 1;
    bool operator==(const Rate &) const = default;
    double InHz() const { return static_cast<double>(Hz) / static_cast<double>(Divisor); }
};

// The rate of the converter's own clock: unclocked continuous starts, software and trigger
// starts, and counter-paced conversions while counter block 0 does not run.
inline constexpr Rate kInternalRate{1'000'000, 1};

// The board's FIFO: what a stopped acquisition still holds for the host at most.
inline constexpr uint64_t kFifoBytes = protocol::adc::kFifoBytes;

// Where the conversion clock of an acquisition comes from.
enum class ClockSource : uint8_t {
    Internal,  // kInternalRate
    Counters,  // the output of counter block 0 (TriggerMode bit 0), looked at as the run goes
    Divisors,  // RootClock / (A x B) of a clocked continuous start
};

// A waveform on an input instead of its level: a shape, or a recording played in a loop.
inline constexpr uint32_t kRecordingShape = 4;
struct Signal {
    uint32_t Shape = 0;  // 0 none, 1 sine, 2 square, 3 triangle, kRecordingShape a recording
    double Hz = 0.0, Amplitude = 0.0, Offset = 0.0;
    // A recording: sample k holds for [k / Hz, (k + 1) / Hz) after StartNs on the bus clock.
    // Shared, not copied, when the state is copied; never changed once set.
    std::shared_ptr<const std::vector<double>> Samples;
    uint64_t StartNs = 0;
};

// One acquisition from its start.
struct Run {
    bool Exists = false;
    bool Continuous = false;
    bool Stopped = false;        // a stop came: TotalBytes is what is left to hand over
    ClockSource Clock = ClockSource::Internal;
    std::vector<uint8_t> Block;  // the configuration block as it was at the start
    ScanLayout Layout;
    uint64_t TotalBytes = 0;     // UINT64_MAX while a continuous run converts
    uint64_t SentBytes = 0;      // handed to the host
    // The conversion timeline (see the top of the file). An unpaced run converts a sample when
    // the host reads it; its timeline then only dates the samples for the waveforms.
    Rate Pace;
    bool Paced = true;
    uint64_t EpochNs = 0;
    uint64_t ConvertedAtEpoch = 0;
    uint64_t LastLookNs = 0;     // when the rate was last looked at, and what had converted then
    uint64_t ConvertedAtLastLook = 0;
    // One pass over the layout at the inputs' levels, little-endian, built when first needed and
    // again after the inputs changed.
    std::vector<uint8_t> Cycle;
    uint64_t CycleVersion = UINT64_MAX;
};

struct AdcBoard {
    explicit AdcBoard(const Capabilities &caps);

    bool Bulk;
    uint32_t BlockBytes;
    uint8_t RangeShift;
    uint32_t Inputs;
    uint32_t CounterBlocks;
    uint64_t RootHz;               // the counters' root clock (0 on a board without counters)
    std::vector<double> Levels;
    std::vector<Signal> Signals;
    double Gain = 1.0, Offset = 0.0;
    std::vector<uint8_t> Block;
    std::vector<uint16_t> Tables[2];  // unipolar, bipolar
    std::vector<uint8_t> CalReply;
    uint64_t InputsVersion = 0;       // counts the changes of levels, signals, error and tables
    uint32_t StreamSource = 0;        // 0 the channels' levels, 1 the counting pattern
    bool Paced = true;
    AdcModel::Acquisitions Stats;
    // The FIFO: the samples of earlier acquisitions not yet read (stopped runs, oldest first, at
    // most kFifoBytes in all), then those of the current one.
    std::deque<Run> Held;
    Run Current;
    std::atomic<uint64_t> Generation{0};  // the pipe source's
};

// --- The converter (AdcModel.cpp) ------------------------------------------------------------

// One conversion of the bulk converter under `block`, of `volts` on `channel` (the internal
// references instead when CalMode says so).
uint16_t Convert(const AdcBoard &s, const Board &board, const std::vector<uint8_t> &block, uint32_t channel,
                 double volts);
// A time on the bus clock: a nanosecond count and a fraction beyond it, kept apart so that the
// time since a recording started is exact however long the clock has run.
struct BusTime {
    uint64_t Ns = 0;
    double ExtraSeconds = 0.0;
    double Seconds() const { return static_cast<double>(Ns) / 1e9 + ExtraSeconds; }
};
// The volts on an input at `t` on the bus clock: its waveform or recording, or its level.
double VoltsAt(const AdcBoard &s, uint32_t channel, BusTime t);
ScanLayout LayoutOf(const AdcBoard &s, const std::vector<uint8_t> &block);

// --- The acquisition engine (AdcStream.cpp) ---------------------------------------------------

// Starts a run of `samples` samples, or without end when `continuous`, in place of the current
// one: that one stops converting, and what it left in the FIFO is handed over before the new
// run's samples. `divisors` is the rate of a Divisors clock.
void StartRun(AdcBoard &s, Board &board, uint64_t samples, bool continuous, ClockSource clock,
              Rate divisors = kInternalRate);
// Ends the conversions of the current run: what it has converted and not handed over stays for
// the host, at most kFifoBytes in the FIFO in all. (The stop command also ends an armed
// acquisition that has not started: AnswerAcquire.)
void StopRun(AdcBoard &s, Board &board);
// Bytes converted and not yet handed over, at most kFifoBytes.
uint64_t FifoLevel(AdcBoard &s, Board &board);
// Empties the FIFO: every byte converted and not yet handed over is gone. A run that converts
// goes on converting; an armed acquisition stays armed.
void ClearFifo(AdcBoard &s, Board &board);
void SetPaced(AdcBoard &s, Board &board, bool paced);
// A continuous run that has not been stopped, or samples left to hand over.
bool Running(const AdcBoard &s);
// The current run's conversion rate now; 0 before the first run.
double RateHz(AdcBoard &s, Board &board);
// The pipe source that hands the runs' samples to the host's reads.
std::shared_ptr<PipeSource> MakeSource(const std::shared_ptr<AdcBoard> &state);

}  // namespace korvo::sim::converter
