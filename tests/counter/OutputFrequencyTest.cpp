// The divisor search and the frequency output built on it.
#include <cmath>
#include <limits>

#include "counter/ClockDivisors.h"
#include "counter/CounterFixture.h"

namespace korvo::test {
namespace {

constexpr uint8_t kOut = 0x40;
constexpr double k10MHz = 10e6, k3MHz = 3e6;
constexpr double kSlowest10MHz = k10MHz / (65535.0 * 65535.0);

TEST(ClockDivisorsTest, Table) {
    struct Case {
        double hz, root;
        uint16_t a, b;
        double produced;
    };
    for (const Case c : {
             Case{1000, k10MHz, 100, 100, 1000},
             Case{12345, k10MHz, 30, 27, k10MHz / 810},  // 12345.679 Hz
             Case{7, k10MHz, 18797, 76, k10MHz / (18797.0 * 76)},  // 6.9999972 Hz
             Case{2.4e6, k10MHz, 2, 2, 2.5e6},
             Case{0.01, k10MHz, 32000, 31250, 0.01},
             Case{60, k3MHz, 250, 200, 60},
             Case{2.5e6, k10MHz, 2, 2, 2.5e6},  // exactly RootClock / 4: the fastest branch
             Case{3e6, k10MHz, 2, 2, 2.5e6},
             Case{std::numeric_limits<double>::infinity(), k10MHz, 2, 2, 2.5e6},
             // The slowest pair, reached exactly and clamped to below it.
             Case{kSlowest10MHz, k10MHz, 65535, 65535, kSlowest10MHz},
             Case{0.001, k10MHz, 65535, 65535, kSlowest10MHz},
             Case{1e-300, k10MHz, 65535, 65535, kSlowest10MHz},
             Case{0.0024, k10MHz, 64957, 64145, k10MHz / (64957.0 * 64145)},  // just above the clamp
             // The largest load is a load: this pair is exact and found only at 65535.
             Case{k10MHz / (65535.0 * 65521), k10MHz, 65535, 65521, k10MHz / (65535.0 * 65521)},
             // Halves go to the even neighbour: 10 MHz / 2 MHz = 5 = 2 x 2.5 gives 2 and 2, not 3
             // and 2 (which a half rounded up would make), and 13 = 4 x 3.25 gives 3 and 4.
             Case{2e6, k10MHz, 2, 2, 2.5e6},
             Case{k10MHz / 13, k10MHz, 3, 4, k10MHz / 12},
         }) {
        SCOPED_TRACE(::testing::Message() << c.hz << " Hz from " << c.root);
        double hz = c.hz;
        uint16_t a = 0, b = 0;
        ASSERT_EQ(ComputeClockDivisors(hz, c.root, a, b), 0u);
        EXPECT_EQ(a, c.a);
        EXPECT_EQ(b, c.b);
        EXPECT_EQ(hz, c.produced);
    }
    EXPECT_NEAR(k10MHz / 810, 12345.679, 1e-3);
    EXPECT_NEAR(k10MHz / (18797.0 * 76), 6.9999972, 1e-7);
}

TEST(ClockDivisorsTest, RefusesWhatIsNoRate) {
    for (const double bad : {std::nan(""), 0.0, -1.0}) {
        double hz = bad;
        uint16_t a = 11, b = 22;
        EXPECT_EQ(ComputeClockDivisors(hz, k10MHz, a, b), 13u);
        EXPECT_EQ(a, 11);
        EXPECT_EQ(b, 22);
    }
    double hz = 1000;
    uint16_t a = 0, b = 0;
    EXPECT_EQ(ComputeClockDivisors(hz, 0, a, b), 13u);
    EXPECT_EQ(hz, 1000);
}

class OutputFrequencyTest : public CounterDriverTest {};
KORVO_BOTH_DRIVERS(OutputFrequencyTest);

TEST_P(OutputFrequencyTest, ProgramsThePair) {
    auto board = Plug(kTwoBlocks);
    double hz = 12345;
    ASSERT_EQ(CTR_StartOutputFreq(0, 1, &hz), 0u);
    EXPECT_EQ(hz, k10MHz / 810);
    // Counter 1 in mode 2 (control 0x74) with 30, counter 2 in mode 3 (0xB6) with 27, on chip 1.
    EXPECT_EQ(Requests(*board), (std::vector<Request>{{kOut, 35, 0x7401, 30}, {kOut, 35, 0xB601, 27}}));

    hz = 0.001;  // below the slowest pair: clamped to it, never to loads cut to 16 bits
    ASSERT_EQ(CTR_StartOutputFreq(0, 0, &hz), 0u);
    EXPECT_EQ(hz, kSlowest10MHz);
    EXPECT_EQ(Requests(*board), (std::vector<Request>{{kOut, 35, 0x7400, 0xFFFF}, {kOut, 35, 0xB600, 0xFFFF}}));

    // The second load still goes out when the first fails, and the first's failure is the call's:
    // the pair does not run as asked.
    hz = 1000;
    board->FailNextTransfer(1460);
    EXPECT_EQ(CTR_StartOutputFreq(0, 0, &hz), 1460u);
    EXPECT_EQ(Requests(*board).size(), 1u);
    hz = 1000;
    EXPECT_EQ(CTR_StartOutputFreq(0, 0, &hz), 0u);
    EXPECT_EQ(Requests(*board).size(), 2u);
}

TEST_P(OutputFrequencyTest, StopsOnZeroAndNegativeRates) {
    auto board = Plug(kTwoBlocks);
    for (const double rate : {0.0, -50.0, -std::numeric_limits<double>::infinity()}) {
        double hz = rate;
        ASSERT_EQ(CTR_StartOutputFreq(0, 1, &hz), 0u);
        EXPECT_EQ(hz, rate);
        EXPECT_EQ(Requests(*board), (std::vector<Request>{{kOut, 33, 0x7401, 0}, {kOut, 33, 0xB601, 0}}));
    }
    EXPECT_FALSE(sim::CounterModel::Counter(*board, 5).Loaded);  // the output has stopped
}

TEST_P(OutputFrequencyTest, Refusals) {
    auto board = Plug(kTwoBlocks);
    double hz = 1000;
    EXPECT_EQ(CTR_StartOutputFreq(0, 2, &hz), 487u);  // blocks only: no flat addressing here
    EXPECT_EQ(CTR_StartOutputFreq(0, 0, nullptr), 87u);
    hz = std::nan("");
    EXPECT_EQ(CTR_StartOutputFreq(0, 0, &hz), 13u);
    EXPECT_TRUE(std::isnan(hz));
    EXPECT_TRUE(Requests(*board).empty());
}

TEST_P(OutputFrequencyTest, ThreeMegahertzBoard) {
    auto board = Plug(kThreeMHzBoard);
    double hz = 60;
    ASSERT_EQ(CTR_StartOutputFreq(0, 2, &hz), 0u);
    EXPECT_EQ(hz, 60);
    EXPECT_EQ(Requests(*board), (std::vector<Request>{{kOut, 35, 0x7402, 250}, {kOut, 35, 0xB602, 200}}));
    Clock().Advance(16'667'000);  // 50001 clocks: just past one period of the output
    EXPECT_EQ(sim::CounterModel::Counter(*board, 8).Count, 200);
}

}  // namespace
}  // namespace korvo::test
