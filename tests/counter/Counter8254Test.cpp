// Programming and reading the 8254s: the addressing, the three wValue layouts, the reads, gate
// selection, and the simulated chip counting on the simulated clock.
#include <functional>

#include "counter/CounterFixture.h"

namespace korvo::test {
namespace {

constexpr uint8_t kOut = 0x40, kIn = 0xC0;
using CounterModel = sim::CounterModel;

class Counter8254Test : public CounterDriverTest {};
KORVO_BOTH_DRIVERS(Counter8254Test);

// Which counter each (block, counter) pair names on a two-chip board, shown by the requests of
// every single-counter operation: request 32 carries the bare counter, 33 and 35 the control
// byte, 34 the counter times 64.
TEST_P(Counter8254Test, AddressingAndRequestLayouts) {
    auto board = Plug(kTwoBlocks);
    struct Case {
        uint32_t block, counter;
        int chip, index;  // -1: not on the board
    };
    for (const Case c : {Case{0, 0, 0, 0}, Case{0, 2, 0, 2}, Case{0, 4, 1, 1}, Case{0, 5, 1, 2},
                         Case{1, 2, 1, 2}, Case{1, 0, 1, 0}, Case{1, 4, -1, 0}, Case{0, 6, -1, 0},
                         Case{2, 0, -1, 0}, Case{1, 3, -1, 0}}) {
        SCOPED_TRACE(::testing::Message() << "block " << c.block << " counter " << c.counter);
        uint16_t count = 0;
        uint8_t status = 0;
        const uint32_t results[] = {CTR_8254Read(0, c.block, c.counter, &count),
                                    CTR_8254Mode(0, c.block, c.counter, 3),
                                    CTR_8254Load(0, c.block, c.counter, 0x1234),
                                    CTR_8254ModeLoad(0, c.block, c.counter, 1, 0x4321),
                                    CTR_8254ReadModeLoad(0, c.block, c.counter, 4, 7, &count),
                                    CTR_8254ReadStatus(0, c.block, c.counter, &count, &status)};
        if (c.chip < 0) {
            for (uint32_t result : results) EXPECT_EQ(result, 487u);
            EXPECT_TRUE(Requests(*board).empty());
            continue;
        }
        for (uint32_t result : results) EXPECT_EQ(result, 0u);
        const uint16_t chip = static_cast<uint16_t>(c.chip);
        const uint16_t control = static_cast<uint16_t>(c.index * 64 + 48);
        EXPECT_EQ(Requests(*board),
                  (std::vector<Request>{{kIn, 32, static_cast<uint16_t>(chip | c.index << 8), 0},
                                        {kOut, 33, static_cast<uint16_t>(chip | (control + 6) << 8), 0},
                                        {kOut, 34, static_cast<uint16_t>(chip | c.index * 64 << 8), 0x1234},
                                        {kOut, 35, static_cast<uint16_t>(chip | (control + 2) << 8), 0x4321},
                                        {kIn, 35, static_cast<uint16_t>(chip | (control + 8) << 8), 7},
                                        {kIn, 32, static_cast<uint16_t>(chip | c.index << 8), 0}}));
    }
}

TEST_P(Counter8254Test, ControlByteModesAndLoadBits) {
    auto board = Plug(kTwoBlocks);
    EXPECT_EQ(CTR_8254Mode(0, 0, 2, 5), 0u);
    EXPECT_EQ(CTR_8254Mode(0, 0, 2, 6), 487u);
    EXPECT_EQ(CTR_8254ModeLoad(0, 0, 2, 6, 1), 487u);
    uint16_t count = 0;
    EXPECT_EQ(CTR_8254ReadModeLoad(0, 0, 2, 9, 1, &count), 487u);
    EXPECT_EQ(CTR_8254Load(0, 1, 2, 0x12345), 0u);  // only the low 16 bits travel
    EXPECT_EQ(Requests(*board), (std::vector<Request>{{kOut, 33, 0xBA00, 0}, {kOut, 34, 0x8001, 0x2345}}));
    EXPECT_EQ(CounterModel::Counter(*board, 5).Load, 0x2345u);
}

// A load of 0 counts 65536 clocks, as on the 8254.
TEST_P(Counter8254Test, LoadOfZeroCounts65536) {
    Plug(kTwoBlocks);
    uint16_t count = 7;
    ASSERT_EQ(CTR_8254ModeLoad(0, 1, 0, 2, 0), 0u);
    Ticks10MHz(65535);
    ASSERT_EQ(CTR_8254Read(0, 1, 0, &count), 0u);
    EXPECT_EQ(count, 1);
    Ticks10MHz(1);
    ASSERT_EQ(CTR_8254Read(0, 1, 0, &count), 0u);
    EXPECT_EQ(count, 0);  // reloaded with 65536, which reads as 0
}

// The simulated chip counts down at the root clock; the reads deliver exact counts and the 8254
// status byte.
TEST_P(Counter8254Test, CountsFollowTheClock) {
    auto board = Plug(kTwoBlocks);
    uint16_t count = 0;
    ASSERT_EQ(CTR_8254ReadModeLoad(0, 1, 0, 2, 1000, &count), 0u);
    EXPECT_EQ(count, 1000);
    Ticks10MHz(123);
    EXPECT_EQ(CTR_8254Read(0, 0, 3, &count), 0u);
    EXPECT_EQ(count, 877);
    uint8_t status = 0;
    Ticks10MHz(876);  // count 1: the rate generator's output is low for this one clock
    EXPECT_EQ(CTR_8254ReadStatus(0, 1, 0, &count, &status), 0u);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(status, 0x34);  // output low, count loaded, low/high byte access, mode 2
    Ticks10MHz(1);
    EXPECT_EQ(CTR_8254ReadStatus(0, 1, 0, &count, &status), 0u);
    EXPECT_EQ(count, 1000);  // reloaded
    EXPECT_EQ(status, 0xB4);

    // A mode without a load stops the counter where it stands, with a null count.
    Ticks10MHz(10);
    EXPECT_EQ(CTR_8254Mode(0, 1, 0, 0), 0u);
    Ticks10MHz(500);
    EXPECT_EQ(CTR_8254ReadStatus(0, 1, 0, &count, &status), 0u);
    EXPECT_EQ(count, 990);
    EXPECT_EQ(status, 0x70);

    // A low gate holds a counter still; mode 0 counts on through 0.
    EXPECT_EQ(CTR_8254ModeLoad(0, 0, 1, 0, 5), 0u);
    CounterModel::SetGate(*board, 1, false);
    Ticks10MHz(100);
    EXPECT_EQ(CTR_8254Read(0, 0, 1, &count), 0u);
    EXPECT_EQ(count, 5);
    CounterModel::SetGate(*board, 1, true);
    Ticks10MHz(7);
    EXPECT_EQ(CTR_8254Read(0, 0, 1, &count), 0u);
    EXPECT_EQ(count, 0xFFFE);
    EXPECT_TRUE(CounterModel::Counter(*board, 1).Output);  // terminal count reached
}

TEST_P(Counter8254Test, ReadAllAndLatchedImages) {
    auto board = Plug(kTwoBlocks);
    for (uint32_t i = 0; i < 6; ++i) ASSERT_EQ(CTR_8254ModeLoad(0, 0, i, 0, static_cast<uint16_t>(100 * (i + 1))), 0u);
    Ticks10MHz(10);
    Requests(*board);
    // Counter 2 of a chip counts its counter 1's output, which has not risen yet.
    auto expected = [](int i) { return 100 * (i + 1) - (i % 3 == 2 ? 0 : 10); };
    uint16_t image[7] = {};
    image[6] = 0xBEEF;
    ASSERT_EQ(CTR_8254ReadAll(0, image), 0u);
    for (uint32_t i = 0; i < 6; ++i) EXPECT_EQ(image[i], expected(i)) << i;
    EXPECT_EQ(image[6], 0xBEEF);  // 12 bytes and not one more

    uint8_t latched[14] = {};
    latched[13] = 0x5A;
    ASSERT_EQ(CTR_8254ReadLatched(0, latched), 0u);
    for (uint32_t i = 0; i < 6; ++i) EXPECT_EQ(latched[2 * i] | latched[2 * i + 1] << 8, expected(i)) << i;
    EXPECT_EQ(latched[12], 0);     // block 0's outputs: all still counting towards terminal count
    EXPECT_EQ(latched[13], 0x5A);  // 13 bytes
    for (const sim::ControlRequest &rq : board->WireLog()) EXPECT_EQ(rq.Length, rq.Request == 37 ? 12 : 13);
    EXPECT_EQ(Requests(*board), (std::vector<Request>{{kIn, 37, 0, 0}, {kIn, 38, 0, 0}}));
}

// Counter 2 counts the edges of counter 1's output, so the pair divides the root clock by the
// product of their loads.
TEST_P(Counter8254Test, CounterTwoCountsCounterOnesOutput) {
    auto board = Plug(kTwoBlocks);
    double hz = 1000;
    ASSERT_EQ(CTR_StartOutputFreq(0, 1, &hz), 0u);
    Ticks10MHz(10000);  // one period of the output: 100 edges of counter 1
    EXPECT_EQ(CounterModel::Counter(*board, 5).Count, 100);
    Ticks10MHz(2500);
    EXPECT_EQ(CounterModel::Counter(*board, 5).Count, 50);
    EXPECT_TRUE(CounterModel::Counter(*board, 5).Output);
    Ticks10MHz(3000);  // past half the period
    EXPECT_FALSE(CounterModel::Counter(*board, 5).Output);
}

TEST_P(Counter8254Test, GateSelection) {
    auto gateBoard = Plug(kGateBoard);
    EXPECT_EQ(CTR_8254SelectGate(0, 14), 0u);
    EXPECT_EQ(CTR_8254SelectGate(0, 15), 487u);
    EXPECT_EQ(Requests(*gateBoard), (std::vector<Request>{{kOut, 36, 14, 0}}));
    EXPECT_EQ(CounterModel::SelectedGate(*gateBoard), 14u);

    KORVOSIM_DetachAll();
    KORVO_ReloadDeviceLinks();
    auto plain = Plug(kTwoBlocks);
    EXPECT_EQ(CTR_8254SelectGate(0, 0), 1349u);
    EXPECT_TRUE(Requests(*plain).empty());
}

class CounterChecksTest : public CounterFixture {};

// Every counter operation refuses a board without counters, and the reads refuse bad pointers,
// before anything is sent.
TEST_F(CounterChecksTest, RefusalsSendNothing) {
    auto board = Plug(kNoCounters);
    uint16_t words[16] = {};
    uint8_t bytes[16] = {};
    double hz = 100;
    const std::function<uint32_t()> calls[] = {
        [&] { return CTR_8254Mode(0, 0, 0, 0); },
        [&] { return CTR_8254Load(0, 0, 0, 1); },
        [&] { return CTR_8254ModeLoad(0, 0, 0, 0, 1); },
        [&] { return CTR_8254ReadModeLoad(0, 0, 0, 0, 1, words); },
        [&] { return CTR_8254Read(0, 0, 0, words); },
        [&] { return CTR_8254ReadStatus(0, 0, 0, words, bytes); },
        [&] { return CTR_8254ReadAll(0, words); },
        [&] { return CTR_8254ReadLatched(0, bytes); },
        [&] { return CTR_8254SelectGate(0, 0); },
        [&] { return CTR_StartOutputFreq(0, 0, &hz); },
        [&] { return CTR_SetWaitGates(0, 0, 0); },
        [&] { return CTR_EndWaitGates(0); },
        [&] { return CTR_WaitForGate(0, 0, bytes); },
        [&] { return CTR_StartMeasuringPulseWidth(0); },
        [&] { return CTR_StopMeasuringPulseWidth(0); },
        [&] { return CTR_GetPulseWidthMeasurement(0, 0, 0, words); },
    };
    for (const auto &call : calls) EXPECT_EQ(call(), 1349u);
    EXPECT_EQ(hz, 100);
    EXPECT_TRUE(Requests(*board).empty());

    KORVOSIM_DetachAll();
    KORVO_ReloadDeviceLinks();
    auto counters = Plug(kTwoBlocks);
    EXPECT_EQ(CTR_8254Read(0, 0, 0, nullptr), 998u);
    EXPECT_EQ(CTR_8254ReadModeLoad(0, 0, 0, 0, 1, nullptr), 998u);
    EXPECT_EQ(CTR_8254ReadStatus(0, 0, 0, nullptr, bytes), 87u);
    EXPECT_EQ(CTR_8254ReadStatus(0, 0, 0, words, nullptr), 87u);
    EXPECT_EQ(CTR_8254ReadAll(0, nullptr), 998u);
    EXPECT_EQ(CTR_8254ReadLatched(0, nullptr), 998u);
    // The pointers the operations check themselves go before the address (counter 6 and
    // block 2 are not on this board).
    EXPECT_EQ(CTR_8254ReadStatus(0, 0, 6, nullptr, bytes), 87u);
    EXPECT_EQ(CTR_StartOutputFreq(0, 2, nullptr), 87u);
    EXPECT_EQ(CTR_GetPulseWidthMeasurement(0, 0, 6, nullptr), 998u);
    EXPECT_TRUE(Requests(*counters).empty());
    EXPECT_EQ(CTR_8254Read(7, 0, 0, words), 2u);  // the prologue's own refusal
}

TEST_F(CounterChecksTest, SimulatedGateInputs) {
    auto board = Plug(kTwoBlocks);
    EXPECT_EQ(KORVOSIM_SetCounterGate(board->Id(), 5, 0), 0u);
    EXPECT_FALSE(sim::CounterModel::Counter(*board, 5).Gate);
    EXPECT_EQ(KORVOSIM_SetCounterGate(board->Id(), 6, 0), 487u);
    EXPECT_EQ(KORVOSIM_SetCounterGate(board->Id() + 100, 0, 0), 2u);
    const uint32_t plain = Attach(kNoCounters);
    EXPECT_EQ(KORVOSIM_SetCounterGate(plain, 0, 0), 1349u);
}

TEST_F(CounterChecksTest, FailedStatusReadKeepsTheOutputs) {
    auto board = Plug(kTwoBlocks, KORVOSIM_VENDOR_DRIVER);
    board->FailNextTransfer(1460);
    uint16_t count = 0x1111;
    uint8_t status = 0x22;
    EXPECT_EQ(CTR_8254ReadStatus(0, 0, 0, &count, &status), 1460u);
    EXPECT_EQ(count, 0x1111);
    EXPECT_EQ(status, 0x22);
}

}  // namespace
}  // namespace korvo::test
