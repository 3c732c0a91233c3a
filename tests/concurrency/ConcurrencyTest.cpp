// Many threads at once: every family of one board driven from threads of their own while the
// board streams, and several boards streaming and scanning while other boards are plugged in,
// found, used, unplugged and acknowledged from a thread of their own.
//
// What may run at once is what the library promises: any thread may call any operation, but
// enumeration, closing and reconfiguring a board are not serialised against other calls on that
// same board. So the boards under drive are found and configured before their threads start and
// are never unplugged; the boards that come and go belong to the one thread that enumerates, and
// no other thread touches them. The enumerating thread does reach the driven boards (GetDevices
// looks at every slot, ClearDevices asks every present board for its name), which is what the
// library must carry.
//
// Each test runs its threads until every one has done enough rounds and the streams have
// delivered enough samples, then stops them; a thread that does not finish within a generous
// deadline fails the whole program rather than hanging it. The streams carry the counting
// pattern: every sample must arrive, once and in order.
#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/CoreExports.h"
#include "sim/DioModel.h"
#include "support/SimFixture.h"

namespace korvo::test {
namespace {

using Bytes = std::vector<uint8_t>;
using Codes = std::initializer_list<uint32_t>;

constexpr uint32_t kAnalogBoard = 0x8140;  // 2 DIO bytes, one 8254, 16-channel converter, 2 DACs
constexpr uint32_t kChannels = 16;
constexpr uint32_t kBufferBytes = 16 * 512;  // 4096 samples: 4 ms of the paced stream
// Eight seconds of the paced stream: a ring reader that a loaded machine holds up that long
// loses samples, as documented.
constexpr uint32_t kRingBytes = 16 << 20;
constexpr uint64_t kStreamSamples = 400'000;  // per stream, before the threads are stopped
constexpr uint64_t kRounds = 100;              // per driving thread, before they are stopped
constexpr auto kDeadline = std::chrono::seconds(90);

// Results that were not among those an operation may give, with what was asked. Any thread.
class Findings {
public:
    bool Expect(const std::string &what, uint32_t result, Codes allowed = {KORVO_SUCCESS}) {
        for (uint32_t code : allowed)
            if (result == code) return true;
        Add(what + " gave " + std::to_string(result));
        return false;
    }
    void Add(const std::string &finding) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (list_.size() < 20) list_.push_back(finding);
    }
    std::string Text() const {
        std::lock_guard<std::mutex> lock(mutex_);
        std::string text;
        for (const std::string &f : list_) text += "  " + f + "\n";
        return text;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> list_;
};

// A continuous acquisition's callback checking the counting pattern (sample k = k mod 65536).
// Written by the library's callback thread only; other threads read the atomics while it runs and
// the rest after ADC_BulkContinuousEnd has returned.
class CountingStream {
public:
    static void Callback(uint16_t *pBuf, uint32_t BufSize, uint32_t Flags, uint32_t Context) {
        CountingStream &s = *streams_[Context];
        if (Flags == KORVO_CONT_FLAG_FINAL) {
            s.finals_.fetch_add(1, std::memory_order_relaxed);
            return;
        }
        if (s.finals_.load(std::memory_order_relaxed) != 0) s.callAfterFinal_ = true;
        const uint64_t n = BufSize / 2;
        for (uint64_t i = 0; i < n; ++i) {
            if (pBuf[i] != static_cast<uint16_t>(s.next_ + i) && s.firstBreak_ == kNoBreak) s.firstBreak_ = s.next_ + i;
        }
        s.next_ += n;
        s.samples_.store(s.next_, std::memory_order_release);
    }

    explicit CountingStream(uint32_t context) : context_(context) { streams_.at(context) = this; }
    ~CountingStream() { streams_[context_] = nullptr; }
    uint32_t Context() const { return context_; }
    uint64_t Samples() const { return samples_.load(std::memory_order_acquire); }
    uint32_t Finals() const { return finals_.load(std::memory_order_relaxed); }

    // After the end: every sample in order, one final call, nothing after it.
    ::testing::AssertionResult Intact() const {
        if (firstBreak_ != kNoBreak)
            return ::testing::AssertionFailure() << "the counting pattern broke at sample " << firstBreak_;
        if (finals_.load() != 1 || callAfterFinal_)
            return ::testing::AssertionFailure() << finals_.load() << " final calls, a buffer after one: "
                                                 << callAfterFinal_;
        return ::testing::AssertionSuccess();
    }

private:
    static constexpr uint64_t kNoBreak = ~uint64_t{0};
    static inline std::array<CountingStream *, 8> streams_{};
    const uint32_t context_;
    uint64_t next_ = 0;
    uint64_t firstBreak_ = kNoBreak;
    bool callAfterFinal_ = false;
    std::atomic<uint64_t> samples_{0};
    std::atomic<uint32_t> finals_{0};
};

// Threads that each repeat one round of work until told to stop.
class Crew {
public:
    // `round` does one round and gives its number of successes (0 when it found a fault).
    void Add(std::string name, std::function<void(uint64_t round)> round) {
        members_.push_back(std::make_unique<Member>(std::move(name), std::move(round)));
    }

    // Runs every member until `enough` holds and each has done `rounds` rounds, then stops them
    // all (`stopping` then lets go of a member that waits on the board). A member still running at
    // the deadline ends the program: its thread cannot be joined.
    bool Run(uint64_t rounds, const std::function<bool()> &enough, const std::function<void()> &stopping = {}) {
        for (auto &m : members_) {
            m->Thread = std::thread([this, member = m.get()] {
                for (uint64_t r = 0; !stop_.load(std::memory_order_acquire); ++r) {
                    member->Round(r);
                    member->Rounds.store(r + 1, std::memory_order_release);
                }
                member->Done.store(true, std::memory_order_release);
            });
        }
        const bool reached = WaitFor(
            [&] {
                for (auto &m : members_)
                    if (m->Rounds.load(std::memory_order_acquire) < rounds) return false;
                return enough();
            },
            kDeadline);
        stop_.store(true, std::memory_order_release);
        if (stopping) stopping();
        const bool ended = WaitFor(
            [&] {
                for (auto &m : members_)
                    if (!m->Done.load(std::memory_order_acquire)) return false;
                return true;
            },
            kDeadline);
        if (!ended) {
            for (auto &m : members_)
                if (!m->Done.load()) std::fprintf(stderr, "thread '%s' did not end (a deadlock or a hang)\n", m->Name.c_str());
            std::fflush(stderr);
            std::_Exit(EXIT_FAILURE);
        }
        for (auto &m : members_) m->Thread.join();
        if (!reached)
            for (auto &m : members_)
                std::fprintf(stderr, "thread '%s': %llu rounds\n", m->Name.c_str(),
                             static_cast<unsigned long long>(m->Rounds.load()));
        return reached;
    }

private:
    struct Member {
        Member(std::string name, std::function<void(uint64_t)> round) : Name(std::move(name)), Round(std::move(round)) {}
        std::string Name;
        std::function<void(uint64_t)> Round;
        std::thread Thread;
        std::atomic<uint64_t> Rounds{0};
        std::atomic<bool> Done{false};
    };
    std::vector<std::unique_ptr<Member>> members_;
    std::atomic<bool> stop_{false};
};

class ManyThreadsTest : public SimFixture {
protected:
    void SetUp() override {
        SimFixture::SetUp();
        KORVO_SetTraceCallback(nullptr, nullptr);  // the streams would fill the trace for nothing
    }
    void TearDown() override {
        for (uint32_t slot = 0; slot < 32; ++slot) ADC_BulkContinuousEnd(slot, nullptr);
        // A finished bulk acquisition stays with its board until the next one; on a board found
        // gone (ClearDevices asks each) the abort frees it.
        KORVOSIM_DetachAll();
        ClearDevices();
        for (uint32_t slot = 0; slot < 32; ++slot) ADC_BulkAbort(slot);
        SimFixture::TearDown();
    }

    // Plugs a board and finds it; returns its slot.
    uint32_t Plug(uint32_t productId, uint32_t kind, uint32_t &boardId) {
        const uint32_t before = GetDevices();
        boardId = Attach(productId, kind);
        const uint32_t added = GetDevices() & ~before;
        EXPECT_EQ(std::popcount(added), 1);
        return added != 0 ? static_cast<uint32_t>(std::countr_zero(added)) : 32;
    }

    // A board whose every family is ready: all lines outputs, a known EEPROM, levels on the
    // inputs, the converter scanning channels 0-15 once each in 0-10 V, paced by the bus clock.
    // A streaming board's samples are the counting pattern (its scans then read that too).
    uint32_t PlugAnalog(uint32_t kind, uint32_t &boardId, bool counting = true) {
        const uint32_t slot = Plug(kAnalogBoard, kind, boardId);
        const uint8_t outputs = 0xFF;
        Bytes zero(2, 0);
        EXPECT_EQ(DIO_Configure(slot, 0, &outputs, zero.data()), 0u);
        Bytes eeprom = Eeprom();
        EXPECT_EQ(CustomEEPROMWrite(slot, 0, 256, eeprom.data()), 0u);
        for (uint32_t c = 0; c < kChannels; ++c) EXPECT_EQ(KORVOSIM_SetAnalogInput(boardId, c, Level(c)), 0u);
        uint8_t ranges[16] = {};
        EXPECT_EQ(ADC_RangeAll(slot, ranges, 0), 0u);
        EXPECT_EQ(ADC_SetScanLimits(slot, 0, kChannels - 1), 0u);
        EXPECT_EQ(ADC_SetOversample(slot, 0), 0u);
        if (counting) {
            EXPECT_EQ(KORVOSIM_SetStreamSource(boardId, 1), 0u);
        }
        return slot;
    }

    static Bytes Eeprom() {
        Bytes bytes(256);
        for (uint32_t i = 0; i < 256; ++i) bytes[i] = static_cast<uint8_t>(i * 7 + 3);
        return bytes;
    }
    static double Level(uint32_t channel) { return 0.5 + 0.5 * channel; }

    // --- one round of each family, checked ---------------------------------------------------

    void DigitalRound(uint32_t slot, uint32_t boardId, uint64_t round) {
        const Bytes image = {static_cast<uint8_t>(round), static_cast<uint8_t>(~round * 3)};
        Bytes port(2, 0xEE), wires(2, 0xEE);
        if (!findings.Expect("DIO_WriteAll", DIO_WriteAll(slot, image.data()))) return;
        if (findings.Expect("DIO_ReadAll", DIO_ReadAll(slot, port.data())) && port != image)
            findings.Add("DIO_ReadAll read back other bytes than written");
        KORVOSIM_GetDigitalOutputs(boardId, wires.data(), 2);
        if (wires != image) findings.Add("the board drives other lines than written");
    }

    // Counter `counter` (flat numbering) in the round's mode; its status must report that mode.
    void CounterRound(uint32_t slot, uint64_t round, uint32_t counter = 0) {
        const uint32_t mode = static_cast<uint32_t>(round % 6);
        uint16_t count = 0;
        uint8_t status = 0;
        if (!findings.Expect("CTR_8254ModeLoad", CTR_8254ModeLoad(slot, 0, counter, mode, 1000))) return;
        if (findings.Expect("CTR_8254ReadStatus", CTR_8254ReadStatus(slot, 0, counter, &count, &status)) &&
            (status >> 1 & 7) != mode)
            findings.Add("counter " + std::to_string(counter) + " reports mode " + std::to_string(status >> 1 & 7) +
                         ", not " + std::to_string(mode));
    }

    void AnalogOutputRound(uint32_t slot, uint32_t boardId, uint64_t round) {
        const uint16_t channel = static_cast<uint16_t>(round % 2);
        const uint16_t counts = static_cast<uint16_t>(round * 257);
        uint16_t outputs[2] = {};
        if (!findings.Expect("DACDirect", DACDirect(slot, channel, counts))) return;
        KORVOSIM_GetAnalogOutputs(boardId, outputs, 2);
        if (outputs[channel] != counts) findings.Add("a DAC output is not what was written");
    }

    void EepromRound(uint32_t slot, uint64_t round) {
        static const Bytes expected = Eeprom();
        const uint32_t address = static_cast<uint32_t>(round * 37 % 200);
        uint32_t size = 1 + static_cast<uint32_t>(round % 56);
        Bytes read(size, 0);
        if (findings.Expect("CustomEEPROMRead", CustomEEPROMRead(slot, address, &size, read.data())) &&
            (size != read.size() || !std::equal(read.begin(), read.end(), expected.begin() + address)))
            findings.Add("CustomEEPROMRead read other bytes than the EEPROM holds");
    }

    // One scan by `scan` (a plain, triggered or fast scan), which must give `expected`; every
    // channel must then read the level on its input. A fast scan may also give 1460: its samples
    // are given a second, which a loaded machine can take from it.
    void ScanRound(const char *what, const std::function<uint32_t(double *)> &scan, uint32_t expected = KORVO_SUCCESS,
                   bool mayTimeOut = false) {
        std::array<double, kChannels> volts;
        volts.fill(-1);
        const uint32_t result = scan(volts.data());
        if (mayTimeOut && result == KORVO_ERROR_TIMEOUT) return;
        if (!findings.Expect(what, result, {expected})) return;
        for (uint32_t c = 0; c < kChannels; ++c)
            if (std::fabs(volts[c] - Level(c)) > 2e-4) {
                findings.Add(std::string(what) + " channel " + std::to_string(c) + " read " + std::to_string(volts[c]));
                return;
            }
    }

    // Ends the continuous acquisition of `slot` after the crew has run: a clean end, every sample
    // of the stream in order, every thread's results as documented.
    void EndChecked(uint32_t slot, const CountingStream &stream, bool reached) {
        uint32_t status = ~0u;
        EXPECT_EQ(ADC_BulkContinuousEnd(slot, &status), 0u);
        EXPECT_EQ(status, 0u);
        EXPECT_TRUE(reached) << "the threads did not all get their rounds done in time";
        EXPECT_TRUE(stream.Intact());
        EXPECT_GE(stream.Samples(), kStreamSamples);
        EXPECT_EQ(findings.Text(), "");
    }

    Findings findings;
};

// Every family of one board from a thread of its own while the board streams continuously: no
// reply reaches the wrong caller, no sample of the stream is lost.
class ManyThreadsOnOneBoardTest : public ManyThreadsTest, public ::testing::WithParamInterface<uint32_t> {};
KORVO_BOTH_DRIVERS(ManyThreadsOnOneBoardTest);

TEST_P(ManyThreadsOnOneBoardTest, EveryFamilyAtOnceWhileTheBoardStreams) {
    uint32_t id = 0;
    const uint32_t slot = PlugAnalog(GetParam(), id);
    CountingStream stream(0);
    ASSERT_EQ(ADC_BulkContinuousCallbackStart(slot, kBufferBytes, 8, stream.Context(), &CountingStream::Callback), 0u);

    Crew crew;
    crew.Add("digital I/O", [&](uint64_t r) { DigitalRound(slot, id, r); });
    crew.Add("counter", [&](uint64_t r) { CounterRound(slot, r); });
    crew.Add("analog output", [&](uint64_t r) { AnalogOutputRound(slot, id, r); });
    crew.Add("EEPROM", [&](uint64_t r) { EepromRound(slot, r); });
    crew.Add("identity", [&](uint64_t) {
        uint32_t pid = 0, nameSize = 0, dioBytes = 0, counters = 0;
        findings.Expect("QueryDeviceInfo", QueryDeviceInfo(slot, &pid, &nameSize, nullptr, &dioBytes, &counters));
        if (pid != kAnalogBoard || dioBytes != 2 || counters != 1) findings.Add("QueryDeviceInfo described another board");
        uint32_t blanks = 0, accessings = 0, gotDatas = 0;
        findings.Expect("ADC_BulkContinuousDebug", ADC_BulkContinuousDebug(slot, &blanks, &accessings, &gotDatas));
        // The one converter is the stream's: the other acquisitions are refused.
        uint16_t sample = 0;
        findings.Expect("ADC_BulkAcquire", ADC_BulkAcquire(slot, 2, &sample), {KORVO_ERROR_BUSY});
        findings.Expect("ADC_BulkContinuousRingStart", ADC_BulkContinuousRingStart(slot, kRingBytes, 0),
                        {KORVO_ERROR_BUSY});
    });
    EndChecked(slot, stream, crew.Run(kRounds, [&] { return stream.Samples() >= kStreamSamples; }));
}

// Three boards driven at once, of both driver kinds: scans and outputs on one, a continuous
// stream on another, a ring read back on the third; meanwhile a fourth thread plugs boards in,
// finds them, uses them, unplugs them and acknowledges the losses, a lost slot standing beside the
// next board's new one.
TEST_F(ManyThreadsTest, SeveralBoardsWithUnplugsAndReplugsBetween) {
    uint32_t idA = 0, idB = 0, idC = 0;
    const uint32_t a = PlugAnalog(KORVOSIM_GENERIC_DRIVER, idA, false);
    const uint32_t b = PlugAnalog(KORVOSIM_VENDOR_DRIVER, idB);
    const uint32_t c = PlugAnalog(KORVOSIM_GENERIC_DRIVER, idC);
    const uint32_t driven = 1u << a | 1u << b | 1u << c;

    CountingStream stream(1);
    ASSERT_EQ(ADC_BulkContinuousCallbackStart(b, kBufferBytes, 4, stream.Context(), &CountingStream::Callback), 0u);
    uint8_t block[20];
    uint32_t blockSize = sizeof block;
    ASSERT_EQ(ADC_GetConfig(c, block, &blockSize), 0u);
    ASSERT_EQ(ADC_BulkContinuousRingStart(c, kRingBytes, 0), 0u);

    Crew crew;
    crew.Add("scans", [&](uint64_t) { ScanRound("ADC_GetScanV", [&](double *v) { return ADC_GetScanV(a, v); }); });
    crew.Add("digital I/O and outputs", [&](uint64_t r) {
        DigitalRound(a, idA, r);
        AnalogOutputRound(a, idA, r);
    });
    crew.Add("EEPROM of the streaming board", [&](uint64_t r) { EepromRound(b, r); });
    crew.Add("counter of the ring's board", [&](uint64_t r) { CounterRound(c, r); });

    // The ring's reader: whole scans of the counting pattern in 0-10 V, none skipped.
    std::atomic<uint64_t> ringSamples{0};
    uint64_t ringNext = 0;
    bool ringInOrder = true;
    std::vector<double> volts(512 * kChannels);
    crew.Add("ring reader", [&](uint64_t) {
        uint32_t scans = 512;
        if (!findings.Expect("ADC_ReadData", ADC_ReadData(c, block, &scans, volts.data(), 0.2), {0, KORVO_ERROR_TIMEOUT}))
            return;
        for (uint32_t i = 0; i < scans * kChannels; ++i, ++ringNext)
            if (std::lround(volts[i] * 6553.6) != static_cast<long>(ringNext % 65536)) ringInOrder = false;
        ringSamples.store(ringNext, std::memory_order_release);
    });

    // The boards that come and go, on both driver kinds. Each round plugs one in, finds it in a
    // new slot (the last round's lost slot is still reserved), uses it, acknowledges the last
    // round's loss by ClearDevices or by closing the slot, unplugs it (an analog board in the
    // middle of a stream, the counter board while its pulse-width thread runs) and sees the loss.
    constexpr uint32_t kComing[] = {0x8001, 0x8040, 0x4001, 0x8140};
    uint32_t lostSlot = 32;
    crew.Add("plug and unplug", [&](uint64_t r) {
        uint32_t id = 0;
        const uint32_t pid = kComing[r % 4];
        const uint32_t kind = static_cast<uint32_t>(r / 4 % 2);
        if (!findings.Expect("KORVOSIM_AttachBoard", KORVOSIM_AttachBoard(pid, 1000 + r, kind, &id)))
            return;
        const uint32_t present = GetDevices();
        if ((present & driven) != driven) findings.Add("GetDevices lost a driven board");
        const uint32_t added = present & ~driven;
        if (std::popcount(added) != 1 || (lostSlot < 32 && (added & 1u << lostSlot))) {
            findings.Add("GetDevices found the new board in mask " + std::to_string(added));
            KORVOSIM_DetachBoard(id);
            return;
        }
        const uint32_t slot = static_cast<uint32_t>(std::countr_zero(added));
        uint32_t foundPid = 0;
        findings.Expect("QueryDeviceInfo", QueryDeviceInfo(slot, &foundPid, nullptr, nullptr, nullptr, nullptr));
        if (foundPid != pid) findings.Add("the new board reports another product ID");
        uint64_t serial = 0;
        findings.Expect("GetDeviceSerialNumber", GetDeviceSerialNumber(slot, &serial));
        if (serial != 1000 + r) findings.Add("the new board reports another serial number");
        // The lookup reads every present board, the driven ones among them.
        if (GetDeviceBySerialNumber(1000 + r) != slot) findings.Add("GetDeviceBySerialNumber did not find the new board");
        uint8_t byte = 0;
        uint32_t size = 1;
        findings.Expect("CustomEEPROMRead", CustomEEPROMRead(slot, 0, &size, &byte));

        // The last round's loss is acknowledged while this board is present (ClearDevices probes
        // it, and every driven board, with the name request).
        if (lostSlot < 32) {
            if (r % 4 < 2)
                findings.Expect("ClearDevices", ClearDevices());
            else
                findings.Expect("KORVO_CloseDevice of a lost slot", KORVO_CloseDevice(lostSlot));
            findings.Expect("KORVO_CloseDevice of an acknowledged slot", KORVO_CloseDevice(lostSlot),
                            {KORVO_ERROR_NOT_OPEN});
        }
        // An analog board streams when it goes, the counter board measures pulse widths.
        const bool streams = pid == 0x8040 || pid == 0x8140, measures = pid == 0x8001;
        std::optional<CountingStream> going;
        if (streams) {
            going.emplace(4);
            findings.Expect("KORVOSIM_SetStreamSource", KORVOSIM_SetStreamSource(id, 1));
            findings.Expect("the start of the going board's stream",
                            ADC_BulkContinuousCallbackStart(slot, kBufferBytes, 2, going->Context(), &CountingStream::Callback));
            if (!WaitFor([&] { return going->Samples() >= kBufferBytes; })) findings.Add("the going board did not stream");
        }
        if (measures) findings.Expect("CTR_StartMeasuringPulseWidth", CTR_StartMeasuringPulseWidth(slot));

        findings.Expect("KORVOSIM_DetachBoard", KORVOSIM_DetachBoard(id));
        if (streams) {
            // The stream fails on its own, makes its final call and waits for its end, which
            // reports why.
            if (!WaitFor([&] { return going->Finals() != 0; })) findings.Add("the unplugged stream made no final call");
            uint32_t status = 0;
            findings.Expect("ADC_BulkContinuousEnd of an unplugged board", ADC_BulkContinuousEnd(slot, &status));
            findings.Expect("the unplugged stream's status", status, {KORVO_ERROR_DEVICE_REMOVED});
            if (!going->Intact()) findings.Add("the unplugged board's stream broke before it went");
        }
        if (measures) findings.Expect("CTR_StopMeasuringPulseWidth", CTR_StopMeasuringPulseWidth(slot));
        // A control read through the vendor driver reports the driver's error and keeps the slot;
        // any other failed transfer (the stream's reads among them) finds the board gone and
        // makes the slot lost.
        const bool vendor = kind == KORVOSIM_VENDOR_DRIVER && !streams;
        size = 1;
        findings.Expect("CustomEEPROMRead of an unplugged board", CustomEEPROMRead(slot, 0, &size, &byte),
                        {vendor ? KORVO_ERROR_NOT_CONNECTED : KORVO_ERROR_DEVICE_REMOVED});
        findings.Expect("CustomEEPROMWrite of an unplugged board", CustomEEPROMWrite(slot, 0, 1, &byte),
                        {KORVO_ERROR_DEVICE_REMOVED});
        findings.Expect("QueryDeviceInfo of a lost slot", QueryDeviceInfo(slot, &foundPid, nullptr, nullptr, nullptr, nullptr),
                        {KORVO_ERROR_DEVICE_REMOVED});
        lostSlot = slot;
    });

    // The transfer trace switched on and off meanwhile: every transfer of every thread reports to
    // it while it is on.
    static std::atomic<uint64_t> traced{0};
    crew.Add("trace switch", [&](uint64_t r) {
        const KORVO_TRACE_CALLBACK count = [](const KORVO_TRACE_RECORD *, void *) { traced.fetch_add(1); };
        findings.Expect("KORVO_SetTraceCallback", KORVO_SetTraceCallback(r % 2 == 0 ? count : nullptr, nullptr));
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    });

    const bool reached = crew.Run(kRounds, [&] {
        return stream.Samples() >= kStreamSamples && ringSamples.load(std::memory_order_acquire) >= kStreamSamples;
    });
    KORVO_SetTraceCallback(nullptr, nullptr);
    EXPECT_GT(traced.load(), 0u);

    uint64_t lost = ~uint64_t{0};
    EXPECT_EQ(KORVO_GetRingLoss(c, &lost), 0u);
    EXPECT_EQ(lost, 0u);
    uint32_t status = ~0u;
    EXPECT_EQ(ADC_BulkContinuousEnd(c, &status), 0u);
    EXPECT_EQ(status, 0u);
    EXPECT_TRUE(ringInOrder) << "the ring returned samples out of the counting pattern";
    EndChecked(b, stream, reached);
    EXPECT_EQ(GetDevices() & driven, driven);
}

// One thread starts and ends acquisitions on a board, by turns continuous and ring, while others
// watch it: the pool's counts, the ring's loss and its read-back, each with the code of the moment
// (the acquisition there or not), never a fault.
TEST_F(ManyThreadsTest, AcquisitionWatchedWhileAnotherThreadStartsAndEndsIt) {
    uint32_t id = 0;
    const uint32_t slot = PlugAnalog(KORVOSIM_GENERIC_DRIVER, id);
    uint8_t block[20];
    uint32_t blockSize = sizeof block;
    ASSERT_EQ(ADC_GetConfig(slot, block, &blockSize), 0u);
    CountingStream stream(2);

    Crew crew;
    crew.Add("pool counts", [&](uint64_t) {
        uint32_t blanks = 0, accessings = 0, gotDatas = 0;
        findings.Expect("ADC_BulkContinuousDebug", ADC_BulkContinuousDebug(slot, &blanks, &accessings, &gotDatas),
                        {0, KORVO_ERROR_SHORT});
    });
    crew.Add("ring watcher", [&](uint64_t r) {
        uint64_t lost = 0;
        findings.Expect("KORVO_GetRingLoss", KORVO_GetRingLoss(slot, &lost), {0, KORVO_ERROR_NOT_SUPPORTED});
        // Now, for a while, and without limit: a wait that the end does not wake hangs the test.
        const double timeouts[] = {0, 0.01, -0.01, std::numeric_limits<double>::infinity()};
        std::array<double, 4 * kChannels> volts;
        uint32_t scans = 4;
        findings.Expect("ADC_ReadData", ADC_ReadData(slot, block, &scans, volts.data(), timeouts[r % 4]),
                        {0, KORVO_ERROR_TIMEOUT, KORVO_ERROR_ABORTED, KORVO_ERROR_NOT_SUPPORTED});
    });
    std::atomic<uint64_t> cycles{0};
    crew.Add("start and end", [&](uint64_t r) {
        const uint32_t started = r % 2 == 0 ? ADC_BulkContinuousCallbackStart(slot, kBufferBytes, 2, stream.Context(),
                                                                              &CountingStream::Callback)
                                            : ADC_BulkContinuousRingStart(slot, 65536, 0);
        if (!findings.Expect("a start", started)) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        uint32_t status = ~0u;
        findings.Expect("ADC_BulkContinuousEnd", ADC_BulkContinuousEnd(slot, &status));
        findings.Expect("the acquisition's status", status);
        cycles.store(r + 1, std::memory_order_release);
    });
    EXPECT_TRUE(crew.Run(kRounds, [] { return true; }));
    EXPECT_EQ(findings.Text(), "");
}

// Every kind of thread the library starts, each on a board of its own, all at once: queued
// waveform output, the pulse-width thread, gate waits, triggered scans with their time-out
// thread, bulk acquisitions and fast scans (each a bulk acquisition), a continuous stream, and
// digital stream frames beside them.
TEST_F(ManyThreadsTest, EveryThreadOfTheLibraryAtOnce) {
    uint32_t idWave = 0, idPulse = 0, idGate = 0, idTrig = 0, idBulk = 0, idCont = 0, idDigital = 0, idFast = 0;
    const uint32_t wave = Plug(0x4001, KORVOSIM_GENERIC_DRIVER, idWave);  // 8 DACs with the block engine
    const uint32_t pulse = Plug(0x8001, KORVOSIM_VENDOR_DRIVER, idPulse);  // three 8254s
    const uint32_t gate = Plug(0x8020, KORVOSIM_GENERIC_DRIVER, idGate);   // five 8254s, gate waits
    const uint32_t trig = PlugAnalog(KORVOSIM_VENDOR_DRIVER, idTrig, false);
    const uint32_t bulk = PlugAnalog(KORVOSIM_GENERIC_DRIVER, idBulk);
    const uint32_t cont = PlugAnalog(KORVOSIM_VENDOR_DRIVER, idCont);
    const uint32_t digital = Plug(0x800C, KORVOSIM_VENDOR_DRIVER, idDigital);  // the digital stream engine
    const uint32_t fast = PlugAnalog(KORVOSIM_GENERIC_DRIVER, idFast, false);

    DeviceTable[wave].bDACSlowWaveStream = false;  // the queued way, with its thread
    Bytes eeprom = Eeprom();
    ASSERT_EQ(CustomEEPROMWrite(wave, 0, 256, eeprom.data()), 0u);
    ASSERT_EQ(CTR_8254ModeLoad(pulse, 0, 0, 2, 3000), 0u);
    ASSERT_EQ(CTR_StartMeasuringPulseWidth(pulse), 0u);
    ASSERT_EQ(CTR_8254ModeLoad(gate, 0, 0, 2, 5000), 0u);
    ASSERT_EQ(CTR_SetWaitGates(gate, 0, 1), 0u);
    ASSERT_EQ(ADC_ADMode(trig, 2, 0), 0u);  // scans wait for the trigger input, which never comes
    ASSERT_EQ(ADC_ADMode(bulk, 1, 0), 0u);  // acquisitions start at once
    ASSERT_EQ(DIO_StreamOpen(digital, 0), 0u);
    CountingStream stream(3);
    ASSERT_EQ(ADC_BulkContinuousCallbackStart(cont, kBufferBytes, 4, stream.Context(), &CountingStream::Callback), 0u);

    Crew crew;
    crew.Add("digital stream", [&](uint64_t r) {
        std::vector<uint16_t> frame(1000 + r % 100 * 37);
        for (size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<uint16_t>(r * 1000 + i);
        uint32_t bytes = 0;
        if (!findings.Expect("DIO_StreamFrame", DIO_StreamFrame(digital, static_cast<uint32_t>(frame.size()), frame.data(), &bytes)))
            return;
        if (bytes != 2 * frame.size() || sim::TakeWrittenSamples(*Board(idDigital)) != frame)
            findings.Add("the board received another digital frame than was sent");
    });
    crew.Add("fast scans", [&](uint64_t) {
        if (!findings.Expect("ADC_ZEB_InitFastScanV", ADC_ZEB_InitFastScanV(fast))) return;
        for (int i = 0; i < 3; ++i)
            ScanRound("ADC_ZEB_GetFastScanV", [&](double *v) { return ADC_ZEB_GetFastScanV(fast, v); }, 0, true);
        findings.Expect("ADC_ZEB_ResetFastScanV", ADC_ZEB_ResetFastScanV(fast));
    });
    crew.Add("queued waveform", [&](uint64_t r) {
        double hz = 100000;
        if (!findings.Expect("DACOutputOpen", DACOutputOpen(wave, &hz))) return;
        findings.Expect("DACOutputSetCount", DACOutputSetCount(wave, 1));
        std::vector<uint16_t> frame(3000 + r % 7);
        for (size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<uint16_t>((r * 31 + i) & 0x0FFF);
        findings.Expect("DACOutputFrameRaw", DACOutputFrameRaw(wave, static_cast<uint32_t>(frame.size()), frame.data()));
        findings.Expect("DACOutputClose", DACOutputClose(wave));
        frame.back() |= 0x8000;  // the close marks the end of the output
        std::vector<uint16_t> played(frame.size() + 1);
        uint32_t count = 0;
        findings.Expect("KORVOSIM_TakeWaveform", KORVOSIM_TakeWaveform(idWave, played.data(), 
                        static_cast<uint32_t>(played.size()), &count));
        played.resize(count);
        if (played != frame) findings.Add("the board received another waveform than was handed over");
    });
    // The waveform board's other requests meanwhile: direct writes are refused while an output
    // is open or closing, EEPROM reads go on.
    crew.Add("direct writes of the waveform board", [&](uint64_t r) {
        findings.Expect("DACDirect", DACDirect(wave, static_cast<uint16_t>(r % 8), 0x0800), {0, KORVO_ERROR_BUSY});
        EepromRound(wave, r);
    });
    crew.Add("pulse widths", [&](uint64_t r) {
        findings.Expect("KORVOSIM_SetCounterGate", KORVOSIM_SetCounterGate(idPulse, 0, r % 2));
        uint16_t width = 0;
        findings.Expect("CTR_GetPulseWidthMeasurement", CTR_GetPulseWidthMeasurement(pulse, 0, 0, &width),
                        {0, KORVO_ERROR_NO_MEASUREMENT});
    });
    crew.Add("counter of the pulse board", [&](uint64_t r) { CounterRound(pulse, r, 7); });
    crew.Add("gate waits", [&](uint64_t) {
        uint8_t content[2];
        findings.Expect("CTR_WaitForGate", CTR_WaitForGate(gate, 0, content), {0, KORVO_ERROR_ABORTED});
    });
    crew.Add("gate edges", [&](uint64_t) {
        findings.Expect("KORVOSIM_SetCounterGate low", KORVOSIM_SetCounterGate(idGate, 0, 0));
        findings.Expect("KORVOSIM_SetCounterGate high", KORVOSIM_SetCounterGate(idGate, 0, 1));
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    });
    crew.Add("triggered scans", [&](uint64_t) {
        ScanRound("ADC_GetTrigScanV", [&](double *v) { return ADC_GetTrigScanV(trig, v, 1); }, KORVO_ERROR_TIMEOUT);
    });
    std::vector<uint16_t> samples(4096);
    crew.Add("bulk acquisitions", [&](uint64_t) {
        std::fill(samples.begin(), samples.end(), 0xEEEE);
        if (!findings.Expect("ADC_BulkAcquire", ADC_BulkAcquire(bulk, 2 * static_cast<uint32_t>(samples.size()),
                                                                samples.data())))
            return;
        uint32_t left = 1;
        uint32_t polled = KORVO_SUCCESS;
        const bool ended = WaitFor([&] { return (polled = ADC_BulkPoll(bulk, &left)) != KORVO_SUCCESS || left == 0; });
        if (!ended || !findings.Expect("ADC_BulkPoll", polled)) {
            ADC_BulkAbort(bulk);
            return;
        }
        for (size_t i = 0; i < samples.size(); ++i)
            if (samples[i] != static_cast<uint16_t>(i)) {
                findings.Add("bulk acquisition sample " + std::to_string(i) + " broke the counting pattern");
                return;
            }
    });
    const bool reached = crew.Run(
        kRounds / 4, [&] { return stream.Samples() >= kStreamSamples; },
        [&] { CTR_EndWaitGates(gate); });

    EXPECT_EQ(CTR_StopMeasuringPulseWidth(pulse), 0u);
    EXPECT_EQ(DIO_StreamClose(digital), 0u);
    EndChecked(cont, stream, reached);
}

// Closing a slot is the controlling thread's to order, but the library's own threads on that
// board run on meanwhile: closing must end or release each of them (a stream, a ring and its
// waiting reader, the pulse-width thread, a gate wait, queued waveform output) within a bounded
// time, while the stream of another board goes on untouched.
TEST_F(ManyThreadsTest, SlotsClosedUnderTheirThreads) {
    uint32_t idKeep = 0, idStream = 0, idRing = 0, idGate = 0, idWave = 0;
    const uint32_t keep = PlugAnalog(KORVOSIM_GENERIC_DRIVER, idKeep);
    const uint32_t streaming = PlugAnalog(KORVOSIM_VENDOR_DRIVER, idStream);
    const uint32_t ring = PlugAnalog(KORVOSIM_GENERIC_DRIVER, idRing);
    const uint32_t gate = Plug(0x8020, KORVOSIM_VENDOR_DRIVER, idGate);
    const uint32_t wave = Plug(0x4001, KORVOSIM_GENERIC_DRIVER, idWave);

    CountingStream kept(5), closed(6);
    ASSERT_EQ(ADC_BulkContinuousCallbackStart(keep, kBufferBytes, 4, kept.Context(), &CountingStream::Callback), 0u);
    ASSERT_EQ(ADC_BulkContinuousCallbackStart(streaming, kBufferBytes, 4, closed.Context(), &CountingStream::Callback), 0u);
    ASSERT_EQ(CTR_StartMeasuringPulseWidth(streaming), 0u);
    uint8_t block[20];
    uint32_t blockSize = sizeof block;
    ASSERT_EQ(ADC_GetConfig(ring, block, &blockSize), 0u);
    ASSERT_EQ(ADC_BulkContinuousRingStart(ring, kRingBytes, 0), 0u);
    ASSERT_EQ(CTR_SetWaitGates(gate, 0, 1), 0u);
    DeviceTable[wave].bDACSlowWaveStream = false;
    double hz = 1000;  // slow: the blocks wait in the queue
    ASSERT_EQ(DACOutputOpen(wave, &hz), 0u);
    ASSERT_EQ(DACOutputSetCount(wave, 1), 0u);
    std::vector<uint16_t> frame(6000, 0x0123);
    ASSERT_EQ(DACOutputFrameRaw(wave, static_cast<uint32_t>(frame.size()), frame.data()), 0u);

    // The waits, each on a thread of its own: ring reads without a time limit, one after another,
    // and a gate wait that no gate answers.
    std::atomic<uint32_t> readResult{~0u}, waitResult{~0u};
    std::thread reader([&] {
        std::vector<double> volts(4096 * kChannels);
        uint32_t result;
        do {
            uint32_t scans = 4096;
            result = ADC_ReadData(ring, block, &scans, volts.data(), std::numeric_limits<double>::infinity());
        } while (result == KORVO_SUCCESS);
        readResult = result;
    });
    std::thread waiter([&] {
        uint8_t content[2];
        waitResult = CTR_WaitForGate(gate, 0, content);
    });
    ASSERT_TRUE(WaitFor([&] {
        return closed.Samples() >= kBufferBytes && kept.Samples() >= kBufferBytes && Board(idGate)->BlockedReads() == 1;
    }));

    for (uint32_t slot : {streaming, ring, gate, wave}) EXPECT_EQ(KORVO_CloseDevice(slot), 0u);
    const bool released = WaitFor([&] { return readResult != ~0u && waitResult != ~0u && closed.Finals() == 1; },
                                  std::chrono::seconds(30));
    if (!released) {
        std::fprintf(stderr, "a wait did not end when its slot was closed\n");
        std::fflush(stderr);
        std::_Exit(EXIT_FAILURE);
    }
    reader.join();
    waiter.join();
    // The read waiting when its acquisition stopped reports the stop; a read after the close the
    // closed slot.
    EXPECT_TRUE(readResult == KORVO_ERROR_ABORTED || readResult == KORVO_ERROR_NO_BOARD) << readResult;
    EXPECT_EQ(waitResult, KORVO_ERROR_ABORTED);
    // The stream stopped on the error of its read: cancelled by the close (995), or begun on the
    // closed handle (6).
    uint32_t status = 0;
    EXPECT_EQ(ADC_BulkContinuousEnd(streaming, &status), 0u);
    EXPECT_TRUE(status == KORVO_ERROR_ABORTED || status == KORVO_ERROR_NOT_OPEN) << status;
    EXPECT_TRUE(closed.Intact());
    EXPECT_EQ(ADC_BulkContinuousEnd(ring, &status), 0u);
    EXPECT_EQ(CTR_StopMeasuringPulseWidth(streaming), 0u);
    // The queued output's worker ends; its write of the rest, on the handle closed under it, failed
    // with 6, and that is the result.
    EXPECT_EQ(DACOutputClose(wave), KORVO_ERROR_NOT_OPEN);
    EXPECT_EQ(DeviceTable[wave].WorkerThread, nullptr);

    ASSERT_TRUE(WaitFor([&] { return kept.Samples() >= kStreamSamples; }));
    EndChecked(keep, kept, true);
}

}  // namespace
}  // namespace korvo::test
