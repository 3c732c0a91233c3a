// Every exported name under hostile arguments. The operations come from the operation table, their
// arguments from their parameter types and names (HostileArguments.h), and the results each may
// give from the comments of include/KORVO.h (DocumentedResults.h). Each name is resolved from the
// built shared library and called on one board of every row of the product-ID table, on an empty
// slot, on a lost slot and with device indices that name no slot: no call may crash, hang or return
// a code its comment does not document. Whatever a call starts is stopped after it with the
// family's stop, abort or close call, and each operation begins on a freshly plugged board.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <mutex>
#include <ostream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "KORVO.h"
#include "core/ProductTable.h"
#include "hostile/DocumentedResults.h"
#include "hostile/HostileArguments.h"
#include "hostile/SharedLibrary.h"

#include "support/SimFixture.h"

namespace korvo::hostile {
namespace {

// The lookups whose return value is an index, a mask or a count, not a result code. Those that
// report a status in the thread's last-error value are checked there.
const std::map<std::string, bool> kValueLookups = {
    {"GetDevices", false},           {"ResolveDeviceIndex", true},   {"GetDeviceBySerialNumber", false},
    {"GetDeviceByEEPROMByte", true}, {"GetDeviceByEEPROMData", true}, {"KORVO_UploadD15LoFirmwaresByPID", true},
    {"KORVO_GetLastError", false},   {"KORVO_GetVersionNumber", false},
};

// The text lookups that answer NULL for some arguments, as their comments say (a range code or a
// signal shape with no name).
const std::set<std::string> kTextMayBeNull = {"KORVO_RangeName", "KORVOSIM_SignalShapeName"};

// The operations that wait for the board without a limit of their own, as their comments say (a
// bulk read blocks until the board sends, and so does a frame of a read stream the board does not
// deliver): the watchdog ends such a wait by unplugging the board at once.
const std::set<std::string> kWaitsForTheBoard = {"OXU_GenericBulkIn", "DIO_StreamFrame"};

// What the calls are aimed at.
struct Target {
    enum Kind { Board, Empty, Lost, Index, TwoBoards } kind;
    std::string label;
    uint32_t productId = 0;
    uint32_t driver = KORVOSIM_GENERIC_DRIVER;
    uint32_t deviceIndex = 0;
};

void PrintTo(const Target &target, std::ostream *os) { *os << target.label; }

constexpr uint32_t kUnknownBoard = 0x7FFF0000u;

std::vector<Target> Targets() {
    std::vector<Target> targets;
    const std::vector<ProductIdRange> rows = ProductIdRanges();
    for (size_t i = 0; i < rows.size(); ++i) {
        // Every other row on the vendor driver, so that both transfer paths meet every family.
        const uint32_t driver = i % 2 ? KORVOSIM_VENDOR_DRIVER : KORVOSIM_GENERIC_DRIVER;
        char label[48];
        std::snprintf(label, sizeof label, "Product%04X%s", static_cast<unsigned>(rows[i].First),
                      driver == KORVOSIM_VENDOR_DRIVER ? "Vendor" : "Generic");
        targets.push_back({Target::Board, label, rows[i].First, driver, 0});
    }
    targets.push_back({Target::Empty, "EmptySlot", 0, 0, 7});
    targets.push_back({Target::Lost, "LostSlot", 0x8140, KORVOSIM_GENERIC_DRIVER, 0});
    targets.push_back({Target::Index, "FirstPresentWithoutBoards", 0, 0, KORVO_FIRST_DEVICE});
    targets.push_back({Target::Index, "OnlyPresentWithoutBoards", 0, 0, KORVO_ONLY_DEVICE});
    targets.push_back({Target::Index, "Index32", 0, 0, 32});
    targets.push_back({Target::Index, "IndexAllOnes", 0, 0, 0xFFFFFFFFu});
    targets.push_back({Target::TwoBoards, "OnlyPresentWithTwoBoards", 0x8140, KORVOSIM_VENDOR_DRIVER, KORVO_ONLY_DEVICE});
    return targets;
}

// Bounds every call: a call still running after a while is helped the ways a caller can end a
// wait from another thread (an edge on the trigger input, the end of the gate watch, the end of a
// ring acquisition); a call that needs more is helped by unplugging its board; a call that still
// does not return is a hang and ends the run.
class Watchdog {
public:
    Watchdog() : thread_([this] { Run(); }) {}
    ~Watchdog() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
        }
        wake_.notify_all();
        thread_.join();
    }
    void Arm(const Aim &aim, const std::string &what, bool waitsForTheBoard) {
        std::lock_guard<std::mutex> lock(mutex_);
        aim_ = aim;
        waitsForTheBoard_ = waitsForTheBoard;
        what_ = what;
        started_ = std::chrono::steady_clock::now();
        armed_ = true;
        helped_ = unplugged_ = false;
        wake_.notify_all();
    }
    // Ends the watch; true when the call needed help, `unplugged` when it needed the unplug.
    // Waits for help still under way: the next call must not begin (a start, say) while the
    // watchdog's own calls for this one (an end from another thread) are still running.
    bool Disarm(bool &unplugged) {
        std::unique_lock<std::mutex> lock(mutex_);
        wake_.wait(lock, [this] { return !helping_; });
        armed_ = false;
        unplugged = unplugged_;
        return helped_;
    }

private:
    void Run() {
        using namespace std::chrono;
        std::unique_lock<std::mutex> lock(mutex_);
        while (!stop_) {
            if (!armed_) {
                wake_.wait(lock);
                continue;
            }
            const auto started = started_;
            wake_.wait_for(lock, milliseconds(20));
            if (!armed_ || started != started_) continue;
            const auto waited = steady_clock::now() - started;
            if (waited < milliseconds(waitsForTheBoard_ ? 50 : 200)) continue;
            const Aim aim = aim_;
            if (waited > seconds(60)) {
                std::fprintf(stderr, "hostile: %s does not return: a hang\n", what_.c_str());
                std::abort();
            }
            const bool unplug = (waitsForTheBoard_ || waited > seconds(3)) && !unplugged_;
            helped_ = true;
            helping_ = true;
            unplugged_ = unplugged_ || unplug;
            lock.unlock();
            KORVO_LOADED(KORVOSIM_TriggerADC)(aim.BoardID);
            KORVO_LOADED(CTR_EndWaitGates)(aim.DeviceIndex);
            KORVO_LOADED(ADC_BulkContinuousEnd)(aim.DeviceIndex, nullptr);
            if (unplug) KORVO_LOADED(KORVOSIM_DetachBoard)(aim.BoardID);
            lock.lock();
            helping_ = false;
            wake_.notify_all();
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    bool stop_ = false, armed_ = false, helped_ = false, helping_ = false, unplugged_ = false, waitsForTheBoard_ = false;
    Aim aim_{};
    std::string what_;
    std::chrono::steady_clock::time_point started_;
    std::thread thread_;
};

// Unplugs everything and sets up the target afresh.
Aim Establish(const Target &target) {
    KORVO_LOADED(KORVOSIM_DetachAll)();
    KORVO_LOADED(KORVO_ReloadDeviceLinks)();
    Aim aim{target.deviceIndex, kUnknownBoard};
    auto attach = [&](uint32_t productId, uint32_t driver, uint64_t serial) {
        uint32_t id = kUnknownBoard;
        EXPECT_EQ(KORVO_LOADED(KORVOSIM_AttachBoard)(productId, serial, driver, &id), KORVO_SUCCESS);
        return id;
    };
    switch (target.kind) {
        case Target::Board: {
            aim.BoardID = attach(target.productId, target.driver, 0x1234);
            EXPECT_EQ(KORVO_LOADED(GetDevices)() & 1u, 1u);
            // Conversions paced by counter block 0 (TriggerMode bit 0) start with their
            // acquisition: acquisitions deliver, and a fast scan whose working block the library
            // kept from an earlier board in this slot completes instead of waiting out its time-out
            // for a software start it never sends. (1349 on a board without the converter.)
            KORVO_LOADED(ADC_ADMode)(0, 1, 0);
            break;
        }
        case Target::Lost:
            aim.BoardID = attach(target.productId, target.driver, 0x1234);
            EXPECT_EQ(KORVO_LOADED(GetDevices)() & 1u, 1u);
            KORVO_LOADED(KORVOSIM_DetachBoard)(aim.BoardID);
            KORVO_LOADED(ClearDevices)();  // the probe finds it gone: the slot is lost
            break;
        case Target::TwoBoards:
            aim.BoardID = attach(target.productId, target.driver, 0x1234);
            attach(0x8001, KORVOSIM_GENERIC_DRIVER, 0x5678);
            EXPECT_EQ(KORVO_LOADED(GetDevices)() & 3u, 3u);
            break;
        case Target::Empty:
        case Target::Index:
            break;
    }
    return aim;
}

// Stops whatever a call may have started on the aimed board (a slot of 32 or above names none).
void StopEverything(const Aim &aim) {
    const uint32_t index = aim.DeviceIndex;
    KORVO_LOADED(KORVO_SetTraceCallback)(nullptr, nullptr);
    if (index >= 32 && index != KORVO_FIRST_DEVICE && index != KORVO_ONLY_DEVICE) return;
    KORVO_LOADED(ADC_BulkAbort)(index);
    KORVO_LOADED(ADC_BulkContinuousEnd)(index, nullptr);
    KORVO_LOADED(DACOutputClose)(index);
    KORVO_LOADED(CTR_StopMeasuringPulseWidth)(index);
    KORVO_LOADED(DIO_StreamClose)(index);
}

size_t ChoiceLabelled(const Parameter &p, std::initializer_list<const char *> labels) {
    for (const char *label : labels)
        for (size_t i = 0; i < p.choices.size(); ++i)
            if (p.choices[i].label == label) return i;
    return 0;
}

// The argument vectors of one operation: the two baselines (all zero, all modest), all null, all
// 0xFF and, when `every`, each value of each parameter on each baseline.
std::vector<std::vector<size_t>> Vectors(const std::vector<Parameter> &parameters, bool every) {
    std::vector<size_t> zero(parameters.size(), 0), modest(parameters.size()), null(parameters.size()),
        ff(parameters.size());
    for (size_t i = 0; i < parameters.size(); ++i) {
        modest[i] = ChoiceLabelled(parameters[i], {"1", "1.0", "-> 1", "-> 1000.0"});
        null[i] = parameters[i].nullChoice;
        ff[i] = parameters[i].ffChoice;
    }
    std::set<std::vector<size_t>> seen;
    std::vector<std::vector<size_t>> vectors;
    auto add = [&](const std::vector<size_t> &v) {
        if (seen.insert(v).second) vectors.push_back(v);
    };
    for (const auto &v : {zero, modest, null, ff}) add(v);
    if (every) {
        for (const auto &base : {zero, modest})
            for (size_t i = 0; i < parameters.size(); ++i)
                for (size_t c = 0; c < parameters[i].choices.size(); ++c) {
                    std::vector<size_t> v = base;
                    v[i] = c;
                    add(v);
                }
    }
    return vectors;
}

std::string CodeList(const std::set<uint32_t> &codes) {
    std::string out;
    for (uint32_t code : codes) {
        if (!out.empty()) out += ' ';
        out += std::to_string(code);
    }
    return out;
}

class Hostile : public korvo::test::SimFixture, public ::testing::WithParamInterface<Target> {
protected:
    void SetUp() override {
        SimFixture::SetUp();
        const SharedLibrary &library = SharedLibrary::Instance();
        ASSERT_TRUE(library.Loaded()) << library.Error();
        ASSERT_TRUE(DocumentedResults::Instance().Parsed()) << DocumentedResults::Instance().Error();
    }
    void TearDown() override {
        KORVO_LOADED(KORVOSIM_DetachAll)();
        KORVO_LOADED(KORVO_ReloadDeviceLinks)();
        SimFixture::TearDown();
    }
};

// Calls operations under the watchdog and collects what the header does not document.
class Runner {
public:
    explicit Runner(const Target &target) : target_(target) {}

    // Calls the names of `op` (all of them, or the plain one alone) with its vectors, each after
    // `prepare` (when given; a prepare that fails skips the call) and each followed by the stops.
    // The board is plugged in afresh first.
    void Exercise(const Operation &op, bool allNames, const std::function<bool(const Aim &)> &prepare = {}) {
        ASSERT_TRUE(documented_.Declared(op.name)) << op.name << " has no declaration in KORVO.h";
        const std::set<uint32_t> allowed = documented_.Allowed(op.name, op.TakesDeviceIndex());
        const auto lookup = kValueLookups.find(op.name);
        Aim aim = Establish(target_);
        std::vector<Parameter> parameters = op.make(op.name, op.parameters, aim);
        for (size_t n = 0; n < (allNames ? op.names.size() : 1); ++n) {
            void *entry = SharedLibrary::Instance().Find(op.names[n]);
            ASSERT_NE(entry, nullptr) << op.names[n] << " is not exported";
            // The plain name meets every vector; its underscore and VB forms the four wholesale ones.
            for (const std::vector<size_t> &pick : Vectors(parameters, n == 0)) {
                if (prepare && !prepare(aim)) {
                    StopEverything(aim);
                    return;
                }
                const std::string call = op.names[n] + Describe(parameters, pick);
                if (verbose_) std::fprintf(stderr, "hostile: %s\n", call.c_str());
                watchdog_.Arm(aim, call, kWaitsForTheBoard.count(op.name) != 0);
                const auto began = std::chrono::steady_clock::now();
                const Outcome outcome = op.call(entry, parameters, pick);
                const uint32_t lastError = KORVO_LOADED(KORVO_GetLastError)();
                StopEverything(aim);
                bool unplug = false;
                watchdog_.Disarm(unplug);
                if (verbose_)
                    std::fprintf(stderr, "hostile: %lld ms -> %u%s\n",
                                 static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                            std::chrono::steady_clock::now() - began)
                                                            .count()),
                                 outcome.code, unplug ? ", once unplugged" : "");
                ++calls_;
                if (unplug) {
                    if (!kWaitsForTheBoard.count(op.name)) unplugged_.emplace(op.names[n], call);
                    aim = Establish(target_);
                }
                if (outcome.isText) {
                    if (!kTextMayBeNull.count(op.name)) {
                        EXPECT_FALSE(outcome.textNull) << call;
                    }
                    continue;
                }
                uint32_t code = outcome.code;
                if (lookup != kValueLookups.end()) {
                    if (!lookup->second) continue;
                    code = lastError;
                }
                if (!allowed.count(code)) undocumented_[op.name].emplace(code, call);
            }
        }
    }

    // Reports every finding as a failure of the test.
    void Report() {
        for (const auto &[name, codes] : undocumented_) {
            for (const auto &[code, call] : codes) {
                ADD_FAILURE() << name << " returned " << code << " (" << KORVO_ErrorText(code)
                              << "), which KORVO.h does not document for it (documented: "
                              << CodeList(documented_.Allowed(name, true)) << "); first seen in " << call;
            }
        }
        for (const auto &[name, call] : unplugged_)
            ADD_FAILURE() << name << " returned only once its board was unplugged: " << call;
        ::testing::Test::RecordProperty("calls", static_cast<int>(calls_));
    }

private:
    const Target &target_;
    const DocumentedResults &documented_ = DocumentedResults::Instance();
    Watchdog watchdog_;
    // operation -> code -> the first call that returned it
    std::map<std::string, std::map<uint32_t, std::string>> undocumented_;
    std::map<std::string, std::string> unplugged_;
    size_t calls_ = 0;
    // KORVO_HOSTILE_VERBOSE set: every call is printed before it is made (to find a crash).
    const bool verbose_ = std::getenv("KORVO_HOSTILE_VERBOSE") != nullptr;
};

TEST_P(Hostile, EveryNameReturnsADocumentedCodeWithoutCrashOrHang) {
    Runner runner(GetParam());
    for (const Operation &op : Operations()) runner.Exercise(op, true);
    runner.Report();
}

// The board in a started state: a stream or an output open, an acquisition running, the fast scans
// set up, a gate watch armed, the pulse-width thread running. The operations of that family then
// meet their hostile arguments where they do their real work (a frame of an open stream, a ring
// read-back of a running ring); the state is set up again before every call.
struct StartedState {
    const char *Label;
    std::vector<const char *> Prefixes;  // the operations whose names begin so are exercised
    std::function<bool(const Aim &)> Start;
};

std::vector<uint16_t> &AcquisitionBuffer() {
    static std::vector<uint16_t> buffer(32768);  // outlives every bulk acquisition (each is aborted)
    return buffer;
}

void NoSamples(uint16_t *, uint32_t, uint32_t, uint32_t) {}

// With both oscillators running, so that a frame moves (a stream without a clock waits for the
// board as a bulk read does).
bool OpenDigitalStream(const Aim &aim, uint32_t bIsRead) {
    double read = 1e6, write = 1e6;
    return KORVO_LOADED(DIO_StreamSetClocks)(aim.DeviceIndex, &read, &write) == KORVO_SUCCESS &&
           KORVO_LOADED(DIO_StreamOpen)(aim.DeviceIndex, bIsRead) == KORVO_SUCCESS;
}

const std::vector<StartedState> &StartedStates() {
    static const std::vector<StartedState> states = {
        {"digital stream open for reading", {"DIO_Stream"}, [](const Aim &a) { return OpenDigitalStream(a, 1); }},
        {"digital stream open for writing", {"DIO_Stream"}, [](const Aim &a) { return OpenDigitalStream(a, 0); }},
        {"waveform output open", {"DACOutput"},
         [](const Aim &a) {
             double hz = 1000;
             return KORVO_LOADED(DACOutputOpen)(a.DeviceIndex, &hz) == KORVO_SUCCESS;
         }},
        {"ring acquisition running", {"ADC_ReadData", "KORVO_GetRingLoss", "ADC_BulkContinuous", "ADC_Bulk", "ADC_FullStartRing", "ADC_GetScan"},
         [](const Aim &a) { return KORVO_LOADED(ADC_BulkContinuousRingStart)(a.DeviceIndex, 65536, 0) == KORVO_SUCCESS; }},
        {"continuous acquisition running", {"ADC_ReadData", "ADC_BulkContinuous", "ADC_Bulk"},
         [](const Aim &a) {
             return KORVO_LOADED(ADC_BulkContinuousCallbackStart)(a.DeviceIndex, 512, 4, 0, &NoSamples) == KORVO_SUCCESS;
         }},
        {"bulk acquisition running", {"ADC_Bulk", "ADC_GetScan", "ADC_GetImmediate"},
         [](const Aim &a) {
             return KORVO_LOADED(ADC_BulkAcquire)(a.DeviceIndex, 65536, AcquisitionBuffer().data()) == KORVO_SUCCESS;
         }},
        {"fast scans set up", {"ADC_GetFastITScanV", "ADC_SetFastITScanVChannels", "ADC_ResetFastITScanV", "ADC_ZEB_"},
         [](const Aim &a) {
             return KORVO_LOADED(ADC_InitFastITScanV)(a.DeviceIndex) == KORVO_SUCCESS &&
                    KORVO_LOADED(ADC_ZEB_InitFastScanV)(a.DeviceIndex) == KORVO_SUCCESS;
         }},
        {"gate watch armed", {"CTR_WaitForGate", "CTR_EndWaitGates", "CTR_SetWaitGates"},
         [](const Aim &a) { return KORVO_LOADED(CTR_SetWaitGates)(a.DeviceIndex, 0, 1) == KORVO_SUCCESS; }},
        {"pulse-width thread running", {"CTR_GetPulseWidthMeasurement", "CTR_StartMeasuringPulseWidth"},
         [](const Aim &a) { return KORVO_LOADED(CTR_StartMeasuringPulseWidth)(a.DeviceIndex) == KORVO_SUCCESS; }},
    };
    return states;
}

class HostileStarted : public Hostile {};

TEST_P(HostileStarted, InAStartedStateEveryFamilyCallReturnsADocumentedCode) {
    Runner runner(GetParam());
    for (const StartedState &state : StartedStates()) {
        SCOPED_TRACE(state.Label);
        for (const Operation &op : Operations()) {
            bool inFamily = false;
            for (const char *prefix : state.Prefixes) inFamily = inFamily || op.name.rfind(prefix, 0) == 0;
            if (inFamily) runner.Exercise(op, false, state.Start);
        }
    }
    runner.Report();
}

std::string TargetName(const ::testing::TestParamInfo<Target> &info) { return info.param.label; }

std::vector<Target> BoardTargets() {
    std::vector<Target> boards;
    for (const Target &t : Targets())
        if (t.kind == Target::Board) boards.push_back(t);
    return boards;
}

INSTANTIATE_TEST_SUITE_P(Targets, Hostile, ::testing::ValuesIn(Targets()), TargetName);
// Nothing can be started without a board.
INSTANTIATE_TEST_SUITE_P(Boards, HostileStarted, ::testing::ValuesIn(BoardTargets()), TargetName);

}  // namespace
}  // namespace korvo::hostile
