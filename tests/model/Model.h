// Model-based random testing: several threads, each driving boards of its own through random
// sequences of real operations, every result checked against a model of what the board must hold
// and of the result each state must give.
//
// A thread's sequence is a function of the run's seed and its thread number alone: the choice of
// each step depends on the thread's random numbers and on the model's state, which changes only
// by the steps chosen, never by timing. So a seed replays every thread's sequence (the interleaving
// of the threads is the machine's), and one thread can be replayed alone to tell a fault of its
// own sequence from one that needs the others.
//
// The threads share the library (its table, its transport, its worker threads, its thread
// identifiers) and nothing else: each board has one controlling thread, as the library asks.
// Plugging, enumerating and closing change the table that every thread resolves through, so they
// run under one lock, held by one thread at a time (the library does not serialise them against
// other calls on the same board; callers order them).
#pragma once

#include <array>
#include <atomic>
#include <barrier>
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "KORVO.h"

namespace korvo::model {

// What the run does: from the environment, with defaults for the suite's bounded run.
struct Settings {
    uint64_t Seed = 0;
    uint32_t Threads = 4;
    uint64_t Steps = 0;      // per thread
    double Seconds = 0;      // stop every thread after this long (0: no time limit)
    int OnlyThread = -1;     // replay one thread's sequence alone
    bool Strict = true;      // report the faults listed as being mended as failures too (0: skip on them)
    bool Verbose = false;    // print every step

    // KORVO_MODEL_SEED (decimal or 0x hex; default: from the clock), KORVO_MODEL_THREADS,
    // KORVO_MODEL_STEPS, KORVO_MODEL_SECONDS, KORVO_MODEL_THREAD, KORVO_MODEL_STRICT,
    // KORVO_MODEL_VERBOSE.
    static Settings FromEnvironment(uint64_t defaultSteps, double defaultSeconds);
    // The command line that replays this run up to `steps` steps per thread.
    std::string Replay(uint64_t steps, int thread = -1) const;
};

// xoshiro256** seeded by splitmix64: the same numbers on every machine and library.
class Rng {
public:
    explicit Rng(uint64_t seed);
    uint64_t Next();
    uint32_t Below(uint32_t n);                     // 0 .. n-1
    uint32_t Between(uint32_t low, uint32_t high);  // low .. high
    bool Chance(uint32_t percent);
    double Unit();                                  // [0, 1)

private:
    std::array<uint64_t, 4> s_{};
};

uint64_t ThreadSeed(uint64_t seed, uint32_t thread);

// The faults that are known and being mended elsewhere: a check whose failure is one of these is
// recorded under its name, and the run is skipped with it (not passed) unless Strict is set.
enum class KnownFault {
    None,
    AbortLeavesConverterRunning,  // a scan after an abort returns at once with the aborted samples
    EndLeavesFifo,                // a scan after a continuous end returns at once with its samples
    CancelOfAnotherThread,        // a read fails with 995 though nothing of its board was aborted
};
const char *KnownFaultName(KnownFault fault);

// A board of a thread: what it is, where it is, and what it must hold.
struct BoardSpec {
    uint32_t ProductId;
    uint32_t Kind;  // KORVOSIM_GENERIC_DRIVER or KORVOSIM_VENDOR_DRIVER
};

// The counting-pattern callback of a continuous acquisition (sample k = k mod 65536). Written by
// the library's callback thread; read by the controlling thread after the final call.
struct ContinuousStream {
    std::atomic<uint64_t> Samples{0};
    std::atomic<uint32_t> Finals{0};
    std::atomic<uint32_t> AfterFinal{0};
    std::atomic<uint64_t> FirstBreak{~uint64_t{0}};
    std::atomic<uint32_t> BadSize{0};
    std::atomic<bool> ShortSeen{false};
    uint32_t BufSize = 0;
};

struct BoardModel {
    BoardSpec Spec;
    uint64_t Serial = 0;
    uint32_t BoardId = 0;
    uint32_t Slot = 32;
    bool Lost = false;  // unplugged, the loss not yet acknowledged

    // What the board holds (-1: not known since it was plugged).
    std::array<int16_t, 256> Eeprom{};
    std::vector<int16_t> Flash;
    bool DioConfigured = false;
    std::vector<uint8_t> DioImage;
    std::vector<int32_t> Dac;
    std::vector<int32_t> CounterMode;
    std::vector<uint8_t> Block;  // the converter's configuration block; empty: not known
    std::vector<double> Levels;  // the level on each analog input

    // What runs on it.
    enum class Stream { None, Continuous, Ring, DioRead, DioWrite } Running = Stream::None;
    std::unique_ptr<ContinuousStream> Cont;
    std::vector<uint8_t> RingBlock;     // the block the ring converts
    uint64_t RingSamplesTaken = 0;      // samples returned by ADC_ReadData
    uint64_t RingLost = 0;              // KORVO_GetRingLoss after the last read
    uint32_t RingBytes = 0;
    uint16_t DioLevel = 0;              // what a digital read stream must deliver
    // How the last acquisition ended: what a scan that misbehaves after it points to.
    enum class Ended { Nothing, Complete, Aborted, ContinuousEnd } LastEnd = Ended::Nothing;
    enum class BulkHistory { None, Had, Unknown } Bulk = BulkHistory::None;

    // The capabilities this model uses (from KORVO_DescribeBoard at the first plug).
    uint32_t DioBytes = 0, Counters = 0, Dacs = 0, AnalogInputs = 0, FlashBytes = 0, Features = 0;
    uint32_t ConfigBytes = 0, RangeShift = 0;
};

// What a thread found: the first failure with the steps that led to it.
struct Failure {
    uint32_t Thread;
    uint64_t Step;
    KnownFault Known;
    std::string Text;
    uint32_t Count;  // a known fault: how often the thread met it
};

class Run;

// One thread's sequence.
class Driver {
public:
    Driver(Run &run, uint32_t thread);
    void Go();  // the whole sequence, until its steps are done, the time is up or it failed

    // --- used by the steps -----------------------------------------------------------------
    Rng &R() { return rng_; }
    std::vector<BoardModel> &Boards() { return boards_; }
    // Records a step's description for the failure report.
    void Note(const std::string &what);
    // Checks a result: false (and a failure recorded) when it is not `expected`.
    bool Expect(const std::string &what, uint32_t result, uint32_t expected, KnownFault known = KnownFault::None);
    bool ExpectOneOf(const std::string &what, uint32_t result, std::initializer_list<uint32_t> allowed);
    // Records a failure of the model's own check.
    void Fail(const std::string &text, KnownFault known = KnownFault::None);
    bool Failed() const { return failed_; }
    bool Done() const { return done_.load(std::memory_order_acquire); }
    std::string Recent() const;
    // The code an operation on the board must give when its board is not lost: 1617 when it is.
    static uint32_t Or(const BoardModel &b, uint32_t code) { return b.Lost ? KORVO_ERROR_DEVICE_REMOVED : code; }
    std::mutex &TableLock();
    uint32_t Thread() const { return thread_; }
    // Runs a call on the driver's thread or, now and then, on a new thread of its own that ends
    // right after it (a thread's first call takes an identifier that an ended thread had).
    template <typename F> void OnSomeThread(F &&call) {
        if (rng_.Chance(15)) {
            std::thread([&] { call(); }).join();
        } else {
            call();
        }
    }

private:
    void GoOn();
    Run &run_;
    uint32_t thread_;
    Rng rng_;
    uint64_t step_ = 0;
    bool failed_ = false;
    std::vector<BoardModel> boards_;
    mutable std::mutex recentLock_;  // the watchdog reads the steps of a thread that hangs
    std::deque<std::string> recent_;
    std::atomic<bool> done_{false};
};

class Run {
public:
    // Every this many steps the threads meet, each with nothing running on its boards, and the
    // device table is reloaded (KORVO_ReloadDeviceLinks: every slot closed, lost boards
    // acknowledged, every board found afresh).
    static constexpr uint64_t kReloadEvery = 700;

    explicit Run(const Settings &settings);
    void MeetForReload() {
        waiting_.fetch_add(1);
        meet_->arrive_and_wait();
    }
    void Leave() { meet_->arrive_and_drop(); }
    // Runs every thread's sequence; the failures found (at most one per thread).
    std::vector<Failure> Go();
    const Settings &Config() const { return settings_; }
    std::mutex &TableLock() { return table_; }
    void Report(Failure failure);
    bool TimeUp() const;
    uint64_t StepsDone() const { return stepsDone_.load(); }
    void CountStep() { stepsDone_.fetch_add(1, std::memory_order_relaxed); }

private:
    Settings settings_;
    std::mutex table_;
    std::mutex failuresLock_;
    std::vector<Failure> failures_;
    std::atomic<uint64_t> stepsDone_{0};
    std::chrono::steady_clock::time_point start_;
    struct Reload {
        Run *run;
        void operator()() noexcept;
    };
    std::unique_ptr<std::barrier<Reload>> meet_;
    std::atomic<uint32_t> waiting_{0};  // a phase that the last threads leave reloads nothing
};

// The boards each thread drives, by thread number.
std::vector<BoardSpec> BoardsOfThread(uint32_t thread);

// --- the steps, one file per family (Steps*.cpp) ------------------------------------------
// Each makes one step of its family on the board, chosen with the driver's random numbers, and
// checks it; it does nothing on a board that lacks the family.
void PlugBoard(Driver &d, BoardModel &b);        // plugs (again) and finds the board, sets it up
void FindAfterReload(Driver &d, BoardModel &b);  // finds the board again (plugs it again if it was lost)
void LifeStep(Driver &d, BoardModel &b);         // close and reopen, unplug, acknowledge and re-plug
void MemoryStep(Driver &d, BoardModel &b);       // EEPROM, flash
void DigitalStep(Driver &d, BoardModel &b);      // digital I/O, counters
void DigitalStreamStep(Driver &d, BoardModel &b);
void AnalogOutStep(Driver &d, BoardModel &b);    // DAC direct writes, waveforms
void AnalogConfigStep(Driver &d, BoardModel &b); // configuration block, scans
void AcquisitionStep(Driver &d, BoardModel &b);  // bulk, continuous, ring
void EndEverything(Driver &d, BoardModel &b);    // ends what runs, at the end of the sequence
void EndAcquisition(Driver &d, BoardModel &b);   // ends a continuous or ring acquisition, checked
void EndDigitalStream(Driver &d, BoardModel &b); // closes the digital stream, checked
void AwaitLossNoticed(Driver &d, BoardModel &b); // waits until a running acquisition has seen the unplug

// Helpers the families share.
double CountsToVolts(uint32_t rangeCode, double counts);
uint32_t VoltsToCounts(uint32_t rangeCode, double volts);
uint32_t RangeCodeOf(const BoardModel &b, const std::vector<uint8_t> &block, uint32_t channel);
uint32_t StartChannel(const BoardModel &b, const std::vector<uint8_t> &block);
uint32_t EndChannel(const BoardModel &b, const std::vector<uint8_t> &block);
bool HoldsConverter(const BoardModel &b);  // a continuous or ring acquisition exists
// A configuration block for the board: random ranges, a scan range of at most `maxChannels`,
// Oversample 0 to 8, CalMode 0 and the TriggerMode given.
std::vector<uint8_t> RandomBlock(Rng &rng, const BoardModel &b, uint8_t triggerMode, uint32_t maxChannels);
// Writes the block (ADC_SetConfig) and, when the board took it, makes it the model's.
bool WriteBlock(Driver &d, BoardModel &b, const std::vector<uint8_t> &block);
// Makes every digital line an output with a random image (DIO_Configure): the model then knows
// what every line reads. False when the board did not take it (or is lost).
bool ConfigureAllOutputs(Driver &d, BoardModel &b);
// The digital-stream board plays what its write stream carries on DAC channel 0.
void NoteDigitalStreamSamples(BoardModel &b, const std::vector<uint16_t> &samples);
std::string Hex(const void *data, size_t size);

}  // namespace korvo::model
