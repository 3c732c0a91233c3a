// The run: settings, random numbers, the threads and their sequences, the failure report.
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <thread>

#include "model/Model.h"

namespace korvo::model {

namespace {

// Turns environment settings into a repeatable random test run and reports where the library
// departs from the model. Run::Go starts one Driver per thread, and a Driver plugs in its boards,
// then draws weighted steps from its own generator until the steps or the time run out or a
// failure stops it. The seed and the thread number fix that generator, so a thread's sequence can
// be replayed alone. Threads share the board table under TableLock, the failure list under its own
// lock, and a barrier at which the drivers end their work before the device links are reloaded.
uint64_t SplitMix(uint64_t &x) {
    uint64_t z = (x += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

// Returns nothing for a variable that is unset, empty or not wholly a number, so that callers can
// supply a default with value_or. Base 0 lets strtoull read the hexadecimal seed that Replay
// prints; it also reads a leading zero as octal, so 010 means 8.
std::optional<uint64_t> Number(const char *name) {
    const char *text = std::getenv(name);
    if (text == nullptr || *text == '\0') return std::nullopt;
    char *end = nullptr;
    const uint64_t value = std::strtoull(text, &end, 0);
    if (end == text || *end != '\0') {
        std::fprintf(stderr, "%s=%s is not a number; ignored\n", name, text);
        return std::nullopt;
    }
    return value;
}

// Steps of a family, by weight; a family the board lacks does nothing in its step.
struct Family {
    // A step gets the driver for its random numbers and checks, and the one board it is to act on.
    void (*Step)(Driver &, BoardModel &);
    uint32_t Weight;
};
// The weights add up to 76. A draw of 30 passes MemoryStep (30 - 10 = 20) and DigitalStep (20 - 14
// = 6) and lands in DigitalStreamStep, as 6 is below 8.
constexpr Family kFamilies[] = {
    {MemoryStep, 10},       {DigitalStep, 14},      {DigitalStreamStep, 8}, {AnalogOutStep, 10},
    {AnalogConfigStep, 14}, {AcquisitionStep, 16},  {LifeStep, 4},
};

// How many lines of history a failure or hang report shows.
constexpr size_t kRecentSteps = 16;

}  // namespace

Settings Settings::FromEnvironment(uint64_t defaultSteps, double defaultSeconds) {
    Settings s;
    // Without a given seed, two clocks are mixed so that runs differ; Go prints the result for a
    // replay.
    s.Seed = Number("KORVO_MODEL_SEED").value_or(
        static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
        static_cast<uint64_t>(std::chrono::system_clock::now().time_since_epoch().count()));
    s.Threads = static_cast<uint32_t>(Number("KORVO_MODEL_THREADS").value_or(4));
    // A count outside 1 to 16 falls back to 4. The upper limit matters elsewhere: the callbacks'
    // stream table has 64 places, four for each of 16 threads.
    if (s.Threads == 0 || s.Threads > 16) s.Threads = 4;
    s.Steps = Number("KORVO_MODEL_STEPS").value_or(defaultSteps);
    const char *seconds = std::getenv("KORVO_MODEL_SECONDS");
    s.Seconds = seconds != nullptr && *seconds != '\0' ? std::strtod(seconds, nullptr) : defaultSeconds;
    // Seconds of 0 turns the time limit off in TimeUp. A time given explicitly still holds beside
    // a step count.
    if (Number("KORVO_MODEL_STEPS") && !seconds) s.Seconds = 0;  // a replay runs all its steps
    if (const auto only = Number("KORVO_MODEL_THREAD")) s.OnlyThread = static_cast<int>(*only);
    s.Strict = Number("KORVO_MODEL_STRICT").value_or(1) != 0;
    s.Verbose = Number("KORVO_MODEL_VERBOSE").value_or(0) != 0;
    return s;
}

// Builds the command line that repeats a run. A negative thread leaves the thread variable out, so
// the whole set of threads runs again.
std::string Settings::Replay(uint64_t steps, int thread) const {
    char text[256];
    std::snprintf(text, sizeof text, "KORVO_MODEL_SEED=0x%016" PRIx64 " KORVO_MODEL_THREADS=%u KORVO_MODEL_STEPS=%" PRIu64,
                  Seed, Threads, steps);
    std::string replay = text;
    if (thread >= 0) replay += " KORVO_MODEL_THREAD=" + std::to_string(thread);
    return replay + " tests/korvo_tests_model --gtest_filter=Model.RandomSequences";
}

Rng::Rng(uint64_t seed) {
    // SplitMix advances the seed by an odd constant and mixes it reversibly, so the four words
    // differ from one another. The state therefore cannot be all zero, the one state from which
    // this generator would yield nothing but zeros.
    for (uint64_t &word : s_) word = SplitMix(seed);
}

// This is xoshiro256**. The result is taken from the old state, and t must be saved before s_[1]
// changes; reordering the updates would give another sequence and make printed seeds useless.
uint64_t Rng::Next() {
    const auto rotl = [](uint64_t x, int k) { return (x << k) | (x >> (64 - k)); };
    const uint64_t result = rotl(s_[1] * 5, 7) * 9;
    const uint64_t t = s_[1] << 17;
    s_[2] ^= s_[0];
    s_[3] ^= s_[1];
    s_[1] ^= s_[2];
    s_[0] ^= s_[3];
    s_[2] ^= t;
    s_[3] = rotl(s_[3], 45);
    return result;
}

// A bound of 0 gives 0 without drawing, so it leaves the sequence where it was.
uint32_t Rng::Below(uint32_t n) { return n == 0 ? 0 : static_cast<uint32_t>(Next() % n); }
// Both ends are included: Between(8, 1024) is 8 + Below(1017). Needs low <= high.
uint32_t Rng::Between(uint32_t low, uint32_t high) { return low + Below(high - low + 1); }
bool Rng::Chance(uint32_t percent) { return Below(100) < percent; }
// Keeps the upper 53 bits, as many as a double holds exactly, and divides by 2^53, giving a value
// from 0 up to but not including 1.
double Rng::Unit() { return static_cast<double>(Next() >> 11) / 9007199254740992.0; }

uint64_t ThreadSeed(uint64_t seed, uint32_t thread) {
    // The + 1 makes thread 0 differ from the bare seed too. The number of threads does not enter,
    // which is what lets one thread be replayed without the others.
    uint64_t x = seed ^ (0xD1B54A32D192ED03ull * (thread + 1));
    return SplitMix(x);
}

const char *KnownFaultName(KnownFault fault) {
    switch (fault) {
    case KnownFault::None: return "none";
    case KnownFault::AbortLeavesConverterRunning:
        return "an abort leaves the converter running with the aborted acquisition's samples";
    case KnownFault::EndLeavesFifo: return "a continuous end leaves samples in the board's FIFO";
    case KnownFault::CancelOfAnotherThread:
        return "freeing a finished bulk acquisition cancels a read of another thread";
    }
    return "?";
}

std::vector<BoardSpec> BoardsOfThread(uint32_t thread) {
    // Every family is driven by some thread; boards of both driver kinds. A thread beyond the
    // fourth repeats the pattern.
    static const std::vector<BoardSpec> kByThread[] = {
        {{0x8140, KORVOSIM_GENERIC_DRIVER}},                                    // 16 channels, 2 DACs, counters
        {{0x8070, KORVOSIM_GENERIC_DRIVER}, {0x8006, KORVOSIM_VENDOR_DRIVER}},  // 16 DACs, flash; counters
        {{0x8068, KORVOSIM_GENERIC_DRIVER}, {0x800C, KORVOSIM_GENERIC_DRIVER}},  // DAC through the stream; streams
        {{0x8145, KORVOSIM_VENDOR_DRIVER}},                                     // 64 channels, vendor driver
    };
    return kByThread[thread % 4];
}

// --- the driver --------------------------------------------------------------------------------

Driver::Driver(Run &run, uint32_t thread) : run_(run), thread_(thread), rng_(ThreadSeed(run.Config().Seed, thread)) {
    const std::vector<BoardSpec> specs = BoardsOfThread(thread);
    for (size_t i = 0; i < specs.size(); ++i) {
        BoardModel b;
        b.Spec = specs[i];
        // Sixteen serial numbers are set aside per thread, so boards of different threads cannot
        // clash: the second board of thread 1 gets the base plus 18.
        b.Serial = 0x4B4F00000000ull + thread * 16 + i + 1;
        boards_.push_back(std::move(b));
    }
}

std::mutex &Driver::TableLock() { return run_.TableLock(); }

void Driver::Note(const std::string &what) {
    const std::string line = "step " + std::to_string(step_) + ": " + what;
    if (run_.Config().Verbose) std::fprintf(stderr, "[thread %u] %s\n", thread_, line.c_str());
    // The lock is needed because Run::Go may read these lines from the main thread while this
    // thread is still running, or hanging.
    std::lock_guard<std::mutex> lock(recentLock_);
    recent_.push_back(line);
    if (recent_.size() > kRecentSteps) recent_.pop_front();
}

std::string Driver::Recent() const {
    std::lock_guard<std::mutex> lock(recentLock_);
    std::string text;
    for (const std::string &line : recent_) text += "    " + line + "\n";
    return text;
}

void Driver::Fail(const std::string &text, KnownFault known) {
    // After a stopping failure the model no longer matches the board, so later mismatches, those
    // of the clean-up included, are not reported.
    if (failed_) return;
    // A fault that is known and being mended is recorded, and the sequence goes on: the checks
    // after it still count (KORVO_MODEL_STRICT=1 stops there as at any other failure).
    if (known == KnownFault::None || run_.Config().Strict) failed_ = true;
    std::ostringstream report;
    report << "thread " << thread_ << " (boards";
    for (const BoardModel &b : boards_)
        report << " 0x" << std::hex << b.Spec.ProductId << std::dec << (b.Spec.Kind == KORVOSIM_VENDOR_DRIVER ? " vendor" : "")
               << " in slot " << b.Slot;
    report << "), step " << step_ << ": " << text << "\n";
    if (known != KnownFault::None) report << "  known fault: " << KnownFaultName(known) << "\n";
    report << "  the last steps:\n" << Recent();
    // Steps count from 0, so a failure in step 37 needs 38 steps to come round again.
    report << "  replay: " << run_.Config().Replay(step_ + 1) << "\n";
    report << "  this thread alone: " << run_.Config().Replay(step_ + 1, static_cast<int>(thread_)) << "\n";
    run_.Report({thread_, step_, known, report.str(), 1});
}

// False also comes back for a known fault that lets the sequence go on, so callers must heed the
// result and not just Failed().
bool Driver::Expect(const std::string &what, uint32_t result, uint32_t expected, KnownFault known) {
    if (result == expected) return true;
    Fail(what + " gave " + std::to_string(result) + ", the model expected " + std::to_string(expected), known);
    return false;
}

bool Driver::ExpectOneOf(const std::string &what, uint32_t result, std::initializer_list<uint32_t> allowed) {
    std::string list;
    for (uint32_t code : allowed) {
        if (result == code) return true;
        list += (list.empty() ? "" : " or ") + std::to_string(code);
    }
    Fail(what + " gave " + std::to_string(result) + ", the model expected " + list);
    return false;
}

void Driver::Go() {
    GoOn();
    // Only now, with its boards gone, do the others' reloads no longer wait for this thread: a
    // reload must never close a slot under the clean-up of a thread whose time is up.
    run_.Leave();
    // Run::Go polls this flag and joins once it is set for each driver, so it must come last.
    done_.store(true, std::memory_order_release);
}

void Driver::GoOn() {
    for (BoardModel &b : boards_) {
        PlugBoard(*this, b);
        if (failed_) break;
    }
    uint32_t totalWeight = 0;
    for (const Family &f : kFamilies) totalWeight += f.Weight;
    for (step_ = 0; !failed_ && step_ < run_.Config().Steps && !run_.TimeUp(); ++step_) {
        if (step_ != 0 && step_ % Run::kReloadEvery == 0) {
            // The reload may close slots, so this thread's acquisitions and streams are ended
            // before it meets the others.
            for (BoardModel &b : boards_) EndEverything(*this, b);
            if (failed_) break;
            Note("KORVO_ReloadDeviceLinks, with every thread");
            // Blocks until the other drivers have come to the barrier or left it.
            run_.MeetForReload();
            // Slots may have changed with the reload, so the model looks its boards up again
            // before the next step.
            for (BoardModel &b : boards_)
                if (!failed_) FindAfterReload(*this, b);
            if (failed_) break;
        }
        BoardModel &b = boards_[rng_.Below(static_cast<uint32_t>(boards_.size()))];
        uint32_t pick = rng_.Below(totalWeight);
        for (const Family &f : kFamilies) {
            if (pick < f.Weight) {
                f.Step(*this, b);
                break;
            }
            pick -= f.Weight;
        }
        run_.CountStep();
    }
    // Whatever happened, end what runs and take the boards away, so that the next run starts clean.
    const bool failedBefore = failed_;
    for (BoardModel &b : boards_) EndEverything(*this, b);
    if (failedBefore) return;
    std::lock_guard<std::mutex> lock(TableLock());
    for (BoardModel &b : boards_) {
        if (b.BoardId != 0) KORVOSIM_DetachBoard(b.BoardId);
        if (b.Slot < 32) KORVO_CloseDevice(b.Slot);
        b.BoardId = 0;
        // Slots run from 0 to 31; 32 stands for no slot.
        b.Slot = 32;
    }
}

// --- the run -----------------------------------------------------------------------------------

Run::Run(const Settings &settings) : settings_(settings) {}

// The barrier runs this once per phase, on one thread, before it lets the waiting ones go, so no
// driver is in a step meanwhile. A phase completed with nobody counted as waiting needs no reload.
void Run::Reload::operator()() noexcept {
    if (run->waiting_.exchange(0) == 0) return;
    std::lock_guard<std::mutex> lock(run->TableLock());
    KORVO_ReloadDeviceLinks();
}

bool Run::TimeUp() const {
    if (settings_.Seconds <= 0) return false;
    return std::chrono::steady_clock::now() - start_ > std::chrono::duration<double>(settings_.Seconds);
}

void Run::Report(Failure failure) {
    std::lock_guard<std::mutex> lock(failuresLock_);
    if (failure.Known != KnownFault::None && !settings_.Strict) {
        // Each known fault once per thread in full; the rest are counted.
        for (Failure &f : failures_)
            if (f.Known == failure.Known && f.Thread == failure.Thread) {
                ++f.Count;
                return;
            }
    }
    std::fprintf(stderr, "model: %s", failure.Text.c_str());
    failures_.push_back(std::move(failure));
}

std::vector<Failure> Run::Go() {
    std::printf("model: seed 0x%016" PRIx64 ", %u threads, %" PRIu64 " steps each%s (replay: %s)\n", settings_.Seed,
                settings_.Threads, settings_.Steps, settings_.Seconds > 0 ? ", time-limited" : "",
                settings_.Replay(settings_.Steps).c_str());
    std::fflush(stdout);
    start_ = std::chrono::steady_clock::now();
    std::vector<std::unique_ptr<Driver>> drivers;
    for (uint32_t t = 0; t < settings_.Threads; ++t)
        if (settings_.OnlyThread < 0 || static_cast<uint32_t>(settings_.OnlyThread) == t)
            drivers.push_back(std::make_unique<Driver>(*this, t));
    // The barrier must expect exactly as many drivers as were made, which is one when a single
    // thread is replayed, and must exist before a thread starts.
    meet_ = std::make_unique<std::barrier<Reload>>(static_cast<std::ptrdiff_t>(drivers.size()), Reload{this});
    std::vector<std::thread> threads;
    for (auto &d : drivers) threads.emplace_back([&d] { d->Go(); });
    // A thread that hangs in the library cannot be joined: report its last steps and end.
    const auto limit = std::chrono::duration<double>(settings_.Seconds > 0 ? settings_.Seconds + 60 : 1800);
    for (;;) {
        bool all = true;
        for (auto &d : drivers) all = all && d->Done();
        if (all) break;
        if (std::chrono::steady_clock::now() - start_ > limit) {
            for (auto &d : drivers)
                if (!d->Done())
                    std::fprintf(stderr, "model: thread %u hangs (seed 0x%016" PRIx64 "); its last steps:\n%s", d->Thread(),
                                 settings_.Seed, d->Recent().c_str());
            std::fflush(stderr);
            // Ends without destructors or exit handlers, which could block on, or pull objects
            // from under, the hanging thread.
            std::_Exit(EXIT_FAILURE);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    for (std::thread &t : threads) t.join();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    std::printf("model: %" PRIu64 " steps in %.1f s\n", StepsDone(), seconds);
    std::lock_guard<std::mutex> lock(failuresLock_);
    return failures_;
}

}  // namespace korvo::model
