// Pulse-width measurement: the thread's collection cycle, and starting and stopping it cleanly,
// also when its board goes away under it.
#include <atomic>
#include <mutex>

#include "counter/CounterFixture.h"

namespace korvo::test {
namespace {

using CounterModel = sim::CounterModel;

class PulseWidthTest : public CounterDriverTest {
protected:
    void TearDown() override {
        CTR_StopMeasuringPulseWidth(0);  // a failed test must not leave its thread behind
        CounterDriverTest::TearDown();
    }

    // Two chips; counter 1 (chip 0) stands at 750 and counter 5 (chip 1, counter 2) at 4000
    // (a counter 2 counts its counter 1's output, which has not risen yet).
    std::shared_ptr<sim::Board> PlugCounting() {
        auto board = Plug(kTwoBlocks);
        EXPECT_EQ(CTR_8254ModeLoad(0, 0, 1, 0, 1000), 0u);
        EXPECT_EQ(CTR_8254ModeLoad(0, 1, 2, 0, 4000), 0u);
        Ticks10MHz(250);
        return board;
    }
    // Waits until the thread has polled `more` times beyond now.
    static bool PolledAgain(sim::Board &board, uint64_t more = 2) {
        const uint64_t seen = CounterModel::Polls(board);
        return WaitFor([&] { return CounterModel::Polls(board) >= seen + more; });
    }
    // Collects until the entry holds a value, or the deadline passes (1104 then).
    static uint32_t Collect(uint32_t block, uint32_t counter, uint16_t &value) {
        uint32_t result = 0;
        WaitFor([&] { return (result = CTR_GetPulseWidthMeasurement(0, block, counter, &value)) != 1104u; });
        return result;
    }
};
KORVO_BOTH_DRIVERS(PulseWidthTest);

TEST_P(PulseWidthTest, CollectionCycle) {
    auto board = PlugCounting();
    uint16_t value = 0xFFFF;
    {
        // With the board's firmware held up, the thread has not completed a poll: nothing yet.
        std::lock_guard<std::mutex> hold(board->Mutex());
        ASSERT_EQ(CTR_StartMeasuringPulseWidth(0), 0u);
        EXPECT_EQ(CTR_GetPulseWidthMeasurement(0, 0, 1, &value), 1104u);
        EXPECT_EQ(value, 0);
    }
    EXPECT_EQ(Collect(0, 1, value), 0u);
    EXPECT_EQ(value, 750);
    // Collected, the entry fills again from the next polls while the counter stands still.
    EXPECT_EQ(Collect(0, 1, value), 0u);
    EXPECT_EQ(value, 750);
    // Block 0, counter 5 is entry 5: chip 1, counter 2.
    EXPECT_EQ(Collect(0, 5, value), 0u);
    EXPECT_EQ(value, 4000);
    EXPECT_EQ(Collect(1, 2, value), 0u);
    EXPECT_EQ(value, 4000);
    // A counter never loaded stands at 0, which is no measurement.
    ASSERT_TRUE(PolledAgain(*board));
    EXPECT_EQ(CTR_GetPulseWidthMeasurement(0, 1, 0, &value), 1104u);
    EXPECT_EQ(CTR_GetPulseWidthMeasurement(0, 2, 0, &value), 487u);
    EXPECT_EQ(CTR_GetPulseWidthMeasurement(0, 0, 1, nullptr), 998u);

    EXPECT_EQ(CTR_StopMeasuringPulseWidth(0), 0u);
    EXPECT_EQ(CTR_StopMeasuringPulseWidth(0), 2u);
    EXPECT_EQ(CTR_GetPulseWidthMeasurement(0, 0, 1, &value), 2u);
    // Stopped means stopped: no poll goes out any more.
    const uint64_t polls = CounterModel::Polls(*board);
    EXPECT_EQ(CTR_8254Mode(0, 0, 0, 0), 0u);  // a round trip to the board
    EXPECT_EQ(CounterModel::Polls(*board), polls);
}

// Only a counter that reads the same in two polls in a row is recorded; one that moves on between
// polls (its gate open) is left alone, one whose gate holds it still is recorded.
TEST_P(PulseWidthTest, CountingCountersAreNotRecorded) {
    auto board = PlugCounting();
    CounterModel::SetTicksPerPoll(*board, 1);
    CounterModel::SetGate(*board, 5, false);
    ASSERT_EQ(CTR_StartMeasuringPulseWidth(0), 0u);
    uint16_t value = 0;
    EXPECT_EQ(Collect(1, 2, value), 0u);
    EXPECT_EQ(value, 4000);
    ASSERT_TRUE(PolledAgain(*board, 20));
    EXPECT_EQ(CTR_GetPulseWidthMeasurement(0, 0, 1, &value), 1104u);
}

// Counter 1 is recorded by the first thread and then starts to move: only the entries of the
// first thread can hold it.
TEST_P(PulseWidthTest, StartAgainRestartsWithEmptyEntries) {
    auto board = PlugCounting();
    CounterModel::SetGate(*board, 5, false);
    ASSERT_EQ(CTR_StartMeasuringPulseWidth(0), 0u);
    ASSERT_TRUE(PolledAgain(*board, 3));  // the scan after the second poll is done
    CounterModel::SetTicksPerPoll(*board, 1);
    ASSERT_EQ(CTR_StartMeasuringPulseWidth(0), 0u);
    uint16_t value = 0;
    EXPECT_EQ(Collect(1, 2, value), 0u);
    EXPECT_EQ(value, 4000);
    EXPECT_EQ(CTR_GetPulseWidthMeasurement(0, 0, 1, &value), 1104u);
}

TEST_P(PulseWidthTest, UnpluggedWhilePolling) {
    auto board = PlugCounting();
    ASSERT_EQ(CTR_StartMeasuringPulseWidth(0), 0u);
    ASSERT_TRUE(PolledAgain(*board));
    trace.Take();
    KORVOSIM_DetachAll();
    EXPECT_TRUE(WaitFor([&] {
        for (const TracedTransfer &t : trace.Take())
            if (t.Request == 37 && t.Result != 0) return true;
        return false;
    }));
    EXPECT_EQ(CTR_StopMeasuringPulseWidth(0), 0u);
    if (GetParam() == KORVOSIM_GENERIC_DRIVER) {
        // The failed poll found the board gone: the slot is lost and the thread's stop was the
        // only call that still got through.
        EXPECT_EQ(CTR_StopMeasuringPulseWidth(0), 1617u);
        EXPECT_EQ(KORVO_CloseDevice(0), 0u);  // the loss is acknowledged and stays so
    } else {
        // Behind the vendor driver a failed read keeps the slot; the next write finds it gone.
        EXPECT_EQ(CTR_StopMeasuringPulseWidth(0), 2u);
        EXPECT_EQ(CTR_8254Mode(0, 0, 0, 0), 1617u);
    }
    EXPECT_EQ(CTR_StopMeasuringPulseWidth(0), GetParam() == KORVOSIM_GENERIC_DRIVER ? 2u : 1617u);
}

// Behind the vendor driver an unplugged board keeps its slot, and the thread's polls fail: what it
// read before the failure is never recorded again as a new measurement.
TEST_P(PulseWidthTest, FailedPollsRecordNothing) {
    if (GetParam() != KORVOSIM_VENDOR_DRIVER) GTEST_SKIP() << "the generic driver loses the slot instead";
    auto board = PlugCounting();
    ASSERT_EQ(CTR_StartMeasuringPulseWidth(0), 0u);
    uint16_t value = 0;
    ASSERT_EQ(Collect(0, 1, value), 0u);
    trace.Take();
    KORVOSIM_DetachAll();
    auto failedPolls = [&](int wanted) {
        int seen = 0;
        return WaitFor([&] {
            for (const TracedTransfer &t : trace.Take())
                if (t.Request == 37 && t.Result != 0) ++seen;
            return seen >= wanted;
        });
    };
    // Once a failed poll is on the wire, the last good polls' comparison is done: take its record.
    ASSERT_TRUE(failedPolls(1));
    CTR_GetPulseWidthMeasurement(0, 0, 1, &value);
    // Two more failed polls: the comparison after the first of them is done when the second goes out.
    ASSERT_TRUE(failedPolls(2));
    EXPECT_EQ(CTR_GetPulseWidthMeasurement(0, 0, 1, &value), 1104u);
}

// The slot is closed while a poll is on the wire; the thread then rests until it is stopped.
TEST_P(PulseWidthTest, ClosedWhilePolling) {
    auto board = PlugCounting();
    std::atomic<bool> inPoll{false}, release{false};
    board->SetHandler(37, [&](sim::Board &, const sim::ControlRequest &, uint8_t *, uint32_t &transferred) {
        inPoll = true;
        WaitFor([&] { return release.load(); });
        transferred = 0;
        return 0u;
    });
    ASSERT_EQ(CTR_StartMeasuringPulseWidth(0), 0u);
    EXPECT_TRUE(WaitFor([&] { return inPoll.load(); }));
    EXPECT_EQ(KORVO_CloseDevice(0), 0u);
    release = true;
    EXPECT_EQ(CTR_StopMeasuringPulseWidth(0), 0u);
    EXPECT_EQ(CTR_StopMeasuringPulseWidth(0), 2u);
}

// A thread that was never stopped stays the slot's until it is stopped, but it belongs to the board
// it started on: when the next board takes the slot, its polls fail and that board is never read.
TEST_P(PulseWidthTest, TheThreadNeverPollsTheNextBoardInTheSlot) {
    auto board = PlugCounting();
    ASSERT_EQ(CTR_StartMeasuringPulseWidth(0), 0u);
    ASSERT_TRUE(PolledAgain(*board));
    KORVOSIM_DetachAll();
    EXPECT_EQ(CTR_8254Mode(0, 0, 0, 0), 1617u);  // the loss is noticed and the slot held as lost
    EXPECT_EQ(KORVO_CloseDevice(0), 0u);
    auto next = Plug(kTwoBlocks);
    EXPECT_TRUE(WaitFor([&] {
        for (const TracedTransfer &t : trace.Take())
            if (t.Request == 37 && t.Result != 0) return true;
        return false;
    }));
    EXPECT_EQ(CounterModel::Polls(*next), 0u);
    EXPECT_EQ(CTR_StopMeasuringPulseWidth(0), 0u);
    EXPECT_EQ(CTR_StopMeasuringPulseWidth(0), 2u);
    EXPECT_EQ(CounterModel::Polls(*next), 0u);
}

}  // namespace
}  // namespace korvo::test
