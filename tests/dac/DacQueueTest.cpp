// The queued way of waveform output: frame marks, the blocks and the pending tail, the worker
// that writes them, closing, and failures of its writes.
#include <numeric>
#include <thread>

#include "core/WorkerThread.h"
#include "dac/DacFixture.h"
#include "dac/DacInternal.h"

namespace korvo::test {
namespace {

class DacQueueTest : public DacFixture {
protected:
    // Opens a queued output on the block-engine board at 4 kHz.
    void Open(uint32_t kind = KORVOSIM_GENERIC_DRIVER) {
        Plug(kEngineBoard, kind);
        UseQueuedWay();
        double hz = 4000;
        ASSERT_EQ(DACOutputOpen(0, &hz), 0u);
        EXPECT_DOUBLE_EQ(hz, 4000.0);
        ASSERT_NE(dac::DacStateOf(0)->Worker, nullptr);
    }
    // The sizes of the bulk writes to pipe 0x02 traced so far (accumulated across calls).
    std::vector<uint32_t> &Blocks() {
        for (const TracedTransfer &t : trace.Take())
            if (t.Kind == KORVO_TRACE_BULK_OUT && t.PipeID == 0x02) blocks.push_back(t.Requested);
        return blocks;
    }
    bool WaitForBlocks(size_t n) {
        return WaitFor([&] { return Blocks().size() >= n; });
    }
    std::vector<uint32_t> blocks;
};

TEST_F(DacQueueTest, OpenProgramsTheEngine) {
    Open(KORVOSIM_VENDOR_DRIVER);
    const auto s = sim::DacModel::State(*board);
    EXPECT_EQ(s.Resets, 1u);
    EXPECT_EQ(s.Arms, 1u);
    EXPECT_EQ(s.Divisor, 1000);
    EXPECT_EQ(dac::DacStateOf(0)->Divisor, 1000);
    double hz = 3e6;  // rounds to divisor 1
    ASSERT_EQ(DACOutputSetClock(0, &hz), 0u);
    EXPECT_DOUBLE_EQ(hz, 4e6);
    // The divisor of the 4 MHz engine clock is the nearest, halves to even, and the rate it
    // makes comes back: fractions at and around .5 tell rounding from truncation.
    struct Case {
        double asked;
        uint16_t divisor;
    };
    for (const Case c : {Case{2999, 1334}, Case{3001, 1333}, Case{4e6 / 2.5, 2}, Case{4e6 / 12.5, 12},
                         Case{4e6 / 1000.4, 1000}, Case{4e6 / 1000.6, 1001}}) {
        SCOPED_TRACE(c.asked);
        hz = c.asked;
        ASSERT_EQ(DACOutputSetClock(0, &hz), 0u);
        EXPECT_EQ(sim::DacModel::State(*board).Divisor, c.divisor);
        EXPECT_EQ(dac::DacStateOf(0)->Divisor, c.divisor);
        EXPECT_DOUBLE_EQ(hz, 4e6 / c.divisor);
    }
    hz = 0.001;  // beyond the divisor: the slowest
    ASSERT_EQ(DACOutputSetClock(0, &hz), 0u);
    EXPECT_EQ(sim::DacModel::State(*board).Divisor, 0xFFFF);
    hz = -1;
    EXPECT_EQ(DACOutputSetClock(0, &hz), 87u);
    ASSERT_EQ(DACOutputSetInterlock(0, 7), 0u);
    EXPECT_TRUE(sim::DacModel::State(*board).Interlock);
    ASSERT_EQ(DACOutputSetInterlock(0, 0), 0u);
    EXPECT_FALSE(sim::DacModel::State(*board).Interlock);
    EXPECT_EQ(DACOutputStart(0), 0u);
    EXPECT_EQ(DACOutputStart(0), 183u);
    EXPECT_EQ(sim::DacModel::State(*board).Starts, 1u);
    ASSERT_EQ(DACOutputClose(0), 0u);
    EXPECT_EQ(dac::DacStateOf(0)->Worker, nullptr);
    EXPECT_FALSE(dac::DacStateOf(0)->Queue->Started);
    EXPECT_FALSE(dac::DacStateOf(0)->Queue->Closing);
    EXPECT_EQ(DACOutputStart(0), 2u);
}

TEST_F(DacQueueTest, FramesAreMarked) {
    Open();
    EXPECT_EQ(DACOutputSetCount(0, 9), 14u);
    EXPECT_EQ(DACOutputSetCount(0, 0), 87u);
    ASSERT_EQ(DACOutputSetCount(0, 2), 0u);
    const Samples frame(6, 0x1FFF);
    ASSERT_EQ(DACOutputFrame(0, 3, frame.data()), 0u);
    const Samples marked{0x0FFF, 0x2FFF, 0x0FFF, 0x2FFF, 0x0FFF, 0x6FFF};
    EXPECT_EQ(dac::DacStateOf(0)->Pending.size(), 12u);
    ASSERT_EQ(DACOutputCloseNoEnd(0), 0u);
    EXPECT_EQ(Waveform(), marked);
    // Raw frames go unchanged; the close marks the end of the output.
    double hz = 4000;
    ASSERT_EQ(DACOutputOpen(0, &hz), 0u);
    ASSERT_EQ(DACOutputFrameRaw(0, 3, frame.data()), 0u);
    ASSERT_EQ(DACOutputClose(0), 0u);
    Samples ended = frame;
    ended.back() |= 0x8000;
    EXPECT_EQ(Waveform(), ended);
}

TEST_F(DacQueueTest, CloseRightAfterOpenQueuesTheEndSample) {
    Open();
    ASSERT_EQ(DACOutputClose(0), 0u);
    EXPECT_EQ(Waveform(), Samples{0xE000});
    double hz = 4000;
    ASSERT_EQ(DACOutputOpen(0, &hz), 0u);
    ASSERT_EQ(DACOutputCloseNoEnd(0), 0u);
    EXPECT_TRUE(Waveform().empty());
}

TEST_F(DacQueueTest, TailAndBlocks) {
    Open();
    ASSERT_EQ(DeviceTable[0].DACsUsed, 5);
    const Samples frame(2500, 0x0123);
    ASSERT_EQ(DACOutputFrame(0, 500, frame.data()), 0u);
    EXPECT_EQ(dac::DacStateOf(0)->Pending.size(), 5000u);
    ASSERT_EQ(DACOutputFrame(0, 500, frame.data()), 0u);
    EXPECT_EQ(dac::DacStateOf(0)->Pending.size(), 1808u);
    ASSERT_TRUE(WaitForBlocks(1));
    EXPECT_EQ(Blocks(), std::vector<uint32_t>{8192});
    ASSERT_EQ(DACOutputSetCount(0, 1), 0u);
    const Samples big(6401, 1);
    EXPECT_EQ(DACOutputFrame(0, 6401, big.data()), 14u);
    EXPECT_EQ(DACOutputFrameRaw(0, 6401, big.data()), 14u);
    EXPECT_EQ(DACOutputFrame(0, 0, big.data()), 87u);
    EXPECT_EQ(DACOutputFrame(0, 1, nullptr), 998u);
    ASSERT_EQ(DACOutputFrame(0, 6400, big.data()), 0u);
    ASSERT_EQ(DACOutputClose(0), 0u);
    // 1808 + 12800 bytes: one more whole block, then the end-marked rest, last.
    EXPECT_EQ(Blocks(), (std::vector<uint32_t>{8192, 8192, 6416}));
}

// Every block a frame call accepted reaches the board, in order, the end-marked one last; the
// worker starts the board itself after 160 KiB.
TEST_F(DacQueueTest, CloseWritesEveryQueuedBlock) {
    Open(KORVOSIM_VENDOR_DRIVER);
    ASSERT_EQ(DACOutputSetCount(0, 4), 0u);
    Samples expected;
    Samples frame(4 * 6000);
    for (int f = 0; f < 12; ++f) {
        for (size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<uint16_t>((f * 7 + i) & 0x0FFF);
        uint32_t result;
        while ((result = DACOutputFrame(0, 6000, frame.data())) == 21u) std::this_thread::yield();
        ASSERT_EQ(result, 0u);
        for (size_t i = 0; i < frame.size(); ++i)
            expected.push_back(static_cast<uint16_t>(frame[i] | ((i + 1) % 4 == 0 ? 0x2000 : 0) |
                                                     (i + 1 == frame.size() ? 0x4000 : 0)));
    }
    expected.back() |= 0x8000;
    ASSERT_EQ(DACOutputClose(0), 0u);
    EXPECT_EQ(Waveform(), expected);
    const auto s = sim::DacModel::State(*board);
    EXPECT_EQ(s.Starts, 1u);
    EXPECT_FALSE(s.Running);  // played to the end mark
    EXPECT_EQ(Outputs()[3], expected.back() & 0x0FFF);
    const std::vector<uint32_t> sizes = Blocks();
    ASSERT_FALSE(sizes.empty());
    EXPECT_EQ(std::accumulate(sizes.begin(), sizes.end(), size_t{0}), 2 * expected.size());
    for (size_t i = 0; i + 1 < sizes.size(); ++i) EXPECT_EQ(sizes[i], 8192u);
}

TEST_F(DacQueueTest, AFailedWriteIsReportedByTheNextCalls) {
    Open();
    ASSERT_EQ(DACOutputSetCount(0, 1), 0u);
    const Samples frame(4096, 5);
    board->FailNextTransfer(31);
    ASSERT_EQ(DACOutputFrame(0, 4096, frame.data()), 0u);
    ASSERT_TRUE(WaitFor([] { return dac::WorkerFailure(*dac::DacStateOf(0)) != 0; }));
    EXPECT_EQ(DACOutputFrame(0, 1, frame.data()), 31u);
    EXPECT_EQ(DACOutputStart(0), 31u);
    EXPECT_EQ(DACOutputClose(0), 31u);
    EXPECT_EQ(dac::DacStateOf(0)->Worker, nullptr);
    double hz = 4000;
    ASSERT_EQ(DACOutputOpen(0, &hz), 0u);  // a new output starts clean
    ASSERT_EQ(DACOutputClose(0), 0u);
}

TEST_F(DacQueueTest, UnplugEndsTheWorker) {
    Open();
    ASSERT_EQ(DACOutputSetCount(0, 1), 0u);
    const Samples frame(6400, 9);
    ASSERT_EQ(DACOutputFrame(0, 6400, frame.data()), 0u);
    ASSERT_TRUE(WaitForBlocks(1));
    ASSERT_EQ(KORVOSIM_DetachBoard(boardId), 0u);
    // Nothing has noticed yet: the frame is accepted, and its block fails in the worker.
    EXPECT_EQ(DACOutputFrame(0, 6400, frame.data()), 0u);
    EXPECT_EQ(DACOutputClose(0), 1617u);
    EXPECT_EQ(dac::DacStateOf(0)->Worker, nullptr);
    EXPECT_FALSE(dac::DacStateOf(0)->Queue->Closing);
    EXPECT_FALSE(dac::DacStateOf(0)->Open);
}

// The output of a board that went away belongs to that board: the next board in the slot opens
// its own at once, the old worker ends without its close, and none of its writes reaches the new
// board.
TEST_F(DacQueueTest, TheNextBoardInTheSlotStartsWithoutTheLostOutput) {
    Open();
    ASSERT_EQ(DACOutputSetCount(0, 1), 0u);
    const uint32_t threads = WorkerThread::LiveThreads();
    ASSERT_EQ(KORVOSIM_DetachBoard(boardId), 0u);
    EXPECT_EQ(DACOutputStart(0), 1617u);  // the loss is noticed and the slot held as lost
    EXPECT_EQ(KORVO_CloseDevice(0), 0u);  // acknowledged; the output was never closed
    Plug(kEngineBoard);
    UseQueuedWay();
    EXPECT_TRUE(WaitFor([&] { return WorkerThread::LiveThreads() == threads - 1; }));
    double hz = 4000;
    ASSERT_EQ(DACOutputOpen(0, &hz), 0u);
    ASSERT_EQ(DACOutputSetCount(0, 1), 0u);  // the fill gave this board its five channels per point
    const Samples frame(4096, 3);             // one whole block
    ASSERT_EQ(DACOutputFrame(0, 4096, frame.data()), 0u);
    ASSERT_TRUE(WaitForBlocks(1));
    ASSERT_EQ(DACOutputClose(0), 0u);  // the end goes as a sample of its own
    EXPECT_EQ(Blocks(), (std::vector<uint32_t>{8192, 2}));
    EXPECT_EQ(sim::DacModel::State(*board).Resets, 1u);
}

}  // namespace
}  // namespace korvo::test
