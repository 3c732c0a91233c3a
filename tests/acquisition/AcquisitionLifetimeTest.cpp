// The acquisitions' state and its workers through the exports: scans asking for the converter
// while another thread starts and ends acquisitions (the thread sanitizer build shows a race
// here), a freed bulk worker whose clean-up must not reach the thread that took its identifier,
// and a worker of a closed slot that must not reach the board that took the slot next.
#include <array>
#include <atomic>
#include <thread>
#include <vector>

#include "acquisition/BulkFixture.h"
#include "acquisition/TraceHold.h"
#include "transport/Platform.h"

namespace korvo::test {
namespace {

class AcquisitionLifetimeTest : public BulkFixture {};
KORVO_BOTH_DRIVERS(AcquisitionLifetimeTest);

void NoCallback(uint16_t *, uint32_t, uint32_t, uint32_t) {}

// 200 continuous starts and ends on this thread, 200 scans on another; the scans go on until the
// rounds are done, and the rounds until the scans are, so no scan waits for samples that never
// come. A scan finds the converter taken (KORVO_ERROR_BUSY) or scans; a start always starts.
TEST_P(AcquisitionLifetimeTest, ScansBesideContinuousStartsAndEnds) {
    auto board = Plug(k16Channels);
    ASSERT_EQ(KORVOSIM_SetStreamSource(board->Id(), 1), 0u);
    std::atomic<bool> scansDone{false};
    std::vector<uint32_t> scanResults;
    std::thread scanner([&] {
        std::array<double, 16> volts{};
        for (int i = 0; i < 200; ++i) scanResults.push_back(ADC_GetScanV(0, volts.data()));
        scansDone = true;
    });
    std::vector<uint32_t> startResults, endResults;
    for (int round = 0; round < 200 || !scansDone; ++round) {
        startResults.push_back(ADC_BulkContinuousCallbackStart(0, 512, 2, 0, &NoCallback));
        uint32_t status = 0;
        endResults.push_back(ADC_BulkContinuousEnd(0, &status));
    }
    scanner.join();
    for (const uint32_t r : scanResults) EXPECT_TRUE(r == KORVO_SUCCESS || r == KORVO_ERROR_BUSY) << r;
    EXPECT_EQ(startResults, std::vector<uint32_t>(startResults.size(), KORVO_SUCCESS));
    EXPECT_EQ(endResults, std::vector<uint32_t>(endResults.size(), KORVO_SUCCESS));
}

// Acquisition 1 ends; thread B's first call takes the identifier its worker had; acquisition 2
// frees the worker of 1, whose clean-up cancels the reads of that worker's thread: exactly that
// thread, so B's next scan reads as usual.
TEST_P(AcquisitionLifetimeTest, FreedWorkerCancelsNoOtherThread) {
#if defined(_WIN32)
    GTEST_SKIP() << "thread identifiers are the system's here: a new thread cannot be made to take an old one";
#endif
    auto board = PlugTriggered(k16Channels);
    std::vector<uint16_t> buffer(512);
    ASSERT_EQ(AcquireOnce(*board, buffer.data(), 1024), 0u);
    std::shared_ptr<TADCWorker> first = acquisition::BulkWorkerOf(0);
    ASSERT_NE(first, nullptr);
    const ThreadTag firstTag = first->Tag();
    first->WaitFor();  // its thread has ended and handed its identifier back
    first.reset();

    // Thread B: the first of the new threads that gets the old identifier (the others, which took
    // smaller free ones, wait meanwhile, keeping theirs).
    std::atomic<int> step{0};
    std::atomic<uint32_t> scan{0xFFFFFFFFu};
    std::vector<std::thread> others;
    std::atomic<bool> found{false}, othersGo{false};
    std::thread b;
    for (int i = 0; i < 64 && !found; ++i) {
        std::atomic<bool> decided{false}, mine{false};
        std::thread t([&] {
            const bool isB = CurrentThreadTag().Id == firstTag.Id;
            mine = isB;
            decided = true;  // this iteration's flags are not looked at after this
            if (!isB) {
                while (!othersGo) std::this_thread::yield();
                return;
            }
            // B's first call into the library; a scan here would clear the block's trigger bits
            // that acquisition 2 waits for.
            std::array<uint8_t, 20> block{};
            uint32_t size = 20;
            ADC_GetConfig(0, block.data(), &size);
            step = 1;
            std::array<double, 16> volts{};
            while (step != 2) std::this_thread::yield();
            scan = ADC_GetScanV(0, volts.data());
        });
        while (!decided) std::this_thread::yield();
        if (mine) {
            found = true;
            b = std::move(t);
        } else {
            others.push_back(std::move(t));
        }
    }
    othersGo = true;
    for (std::thread &t : others) t.join();
    ASSERT_TRUE(found) << "no new thread took identifier " << firstTag.Id;
    ASSERT_TRUE(WaitFor([&] { return step == 1; }));

    // Acquisition 2 frees the worker of 1 and runs to its end.
    ASSERT_EQ(AcquireOnce(*board, buffer.data(), 1024), 0u);
    step = 2;
    b.join();
    EXPECT_EQ(scan, KORVO_SUCCESS);
}

// An aborted worker held before its next transfer while its slot is closed and taken by another
// board: its stop and drain must not reach the new board, nor open a handle there.
TEST_P(AcquisitionLifetimeTest, WorkerOfAClosedSlotNeverReachesItsNextBoard) {
    auto board = PlugTriggered(k16Channels);
    std::vector<uint16_t> buffer(512);
    TraceHold hold(TraceHold::IsStopRequest, [](const KORVO_TRACE_RECORD &) { return false; });
    ASSERT_EQ(ADC_BulkAcquire(0, 1024, buffer.data()), 0u);
    ASSERT_TRUE(Waiting(*board));
    const std::shared_ptr<TADCWorker> worker = acquisition::BulkWorkerOf(0);
    ASSERT_EQ(ADC_BulkAbort(0), 0u);
    ASSERT_TRUE(hold.Holding());  // the worker, after its stop request

    ASSERT_EQ(KORVO_CloseDevice(0), 0u);
    ASSERT_EQ(KORVOSIM_DetachBoard(board->Id()), 0u);
    const uint32_t nextId = Attach(k16Channels, GetParam());
    ASSERT_EQ(GetDevices(), 1u);
    uint32_t slot = 0;
    ASSERT_EQ(PrepareDevice(slot), 0u);
    const std::shared_ptr<sim::Board> next = Board(nextId);
    next->ClearWireLog();
    const uint32_t handles = next->OpenHandles();

    hold.Release();
    ASSERT_TRUE(WaitFor([&] { return worker->Ended(); }));
    EXPECT_TRUE(next->WireLog().empty());
    EXPECT_EQ(next->OpenHandles(), handles);
    EXPECT_EQ(next->BlockedReads(), 0u);
}

}  // namespace
}  // namespace korvo::test
