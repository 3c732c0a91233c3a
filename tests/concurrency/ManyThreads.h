// What the concurrency tests share: the result check, the counting-pattern callback, the crew of
// threads with its deadline, and the fixture with a board of every family and one round of each.
//
// What may run at once is what the library promises: any thread may call any operation, but
// enumeration, closing and reconfiguring a board are not serialised against other calls on that
// same board. So the boards under drive are found and configured before their threads start and
// are never unplugged or closed while other threads drive them; the boards that come and go
// belong to the one thread that enumerates, and no other thread touches them. The enumerating
// thread does reach the driven boards (GetDevices looks at every slot, ClearDevices asks every
// present board for its name), which is what the library must carry.
//
// Each test runs its threads until every one has done enough rounds and the streams have
// delivered enough samples, then stops them; a thread that does not finish within a generous
// deadline fails the whole program rather than hanging it. The streams carry the counting
// pattern: every sample must arrive, once and in order.
#pragma once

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
#include "core/Core.h"
#include "sim/DioModel.h"
#include "support/SimFixture.h"

namespace korvo::test {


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
                if (!m->Done.load())
                    std::fprintf(stderr, "thread '%s' did not end (a deadlock or a hang)\n", m->Name.c_str());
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
        Member(std::string name, std::function<void(uint64_t)> round)
            : Name(std::move(name)), Round(std::move(round)) {}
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

}  // namespace korvo::test
