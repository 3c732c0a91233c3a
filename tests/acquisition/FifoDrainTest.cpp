// What an acquisition leaves in the converter's FIFO when it ends early or behind: an aborted bulk
// acquisition and a fast scan that gave up stop the converter and read the FIFO out, so the next
// triggered scan waits for its own trigger; a continuous end whose acquisition thread is buffers
// behind delivers all the FIFO holds, in order, before the final call.
#include <array>
#include <chrono>
#include <thread>

#include "acquisition/AcquisitionState.h"
#include "acquisition/BulkWorker.h"
#include "acquisition/ContFixture.h"
#include "acquisition/TraceHold.h"

namespace korvo::test {
namespace {

using sim::AdcModel;

const Request kStop{0x40, 188, 0, 0, {0x02, 0x00, 0x02, 0x00}};

bool IsLevelRead(const Request &r) { return r.Type == 0xC0 && r.Code == 188 && r.Value == 0 && r.Index == 0; }
// The FIFO level a level read answered.
uint32_t LevelOf(const Request &r) { return r.Data.size() < 2 ? 0xFFFFFFFFu : r.Data[0] | r.Data[1] << 8; }

uint32_t BytesRead(const std::vector<TracedTransfer> &traced) {
    uint32_t bytes = 0;
    for (const TracedTransfer &t : traced)
        if (t.Kind == KORVO_TRACE_BULK_IN && t.PipeID == 0x86) bytes += t.Transferred;
    return bytes;
}

class FifoDrainTest : public ContDriverTest {
protected:
    void TearDown() override {
        Clock().SetManual(false);
        KORVOSIM_DetachAll();
        acquisition::DestroyFinishedBulkWorker(0);
        ContDriverTest::TearDown();
    }

    // The counting board with its block's trigger bits, on the stopped bus clock.
    std::shared_ptr<sim::Board> PlugWithTrigger(uint8_t triggerMode) {
        auto board = PlugCounting();
        std::vector<uint8_t> block = AdcModel::Block(*board);
        block[17] = triggerMode;
        block[18] = 0xF0;  // channels 0 to 15
        block[19] = 0;
        AdcModel::SetBlock(*board, block);
        StopClock();
        board->ClearWireLog();
        trace.Take();
        return board;
    }

    // After the converter was left idle: a triggered scan on the running clock gets no trigger,
    // so the library starts it itself at its time-out (KORVO_ERROR_TIMEOUT), with fresh samples.
    // Samples an aborted acquisition left in the FIFO would answer it at once instead.
    static void ExpectTriggeredScanWaits(sim::Board &board) {
        Clock().SetManual(false);
        std::array<double, 16> volts{};
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(ADC_GetTrigScanV(0, volts.data(), 100), KORVO_ERROR_TIMEOUT);
        EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(100));
        // The counting pattern of the scan's own acquisition: two conversions per channel, the
        // first settling, so channel c reads sample 2c + 1 in the range of its code.
        const std::vector<uint8_t> block = AdcModel::Block(board);
        for (uint32_t c = 0; c < 16; ++c)
            EXPECT_DOUBLE_EQ(volts[c], protocol::adc::CountsToVolts(2 * c + 1, block[c])) << c;
        EXPECT_EQ(AdcModel::FifoLevel(board), 0u);
    }
};
KORVO_BOTH_DRIVERS(FifoDrainTest);

// The abort ends the worker's read; the worker then sends the stop, asks for the FIFO level and
// reads exactly that much before it counts as ended.
TEST_P(FifoDrainTest, BulkAbortStopsTheConverterAndReadsTheFifoOut) {
    auto board = PlugWithTrigger(0x02);
    std::vector<uint16_t> samples(4096);
    ASSERT_EQ(ADC_BulkAcquire(0, 8192, samples.data()), 0u);
    ASSERT_TRUE(WaitFor([&] { return board->BlockedReads() == 1; }));
    ASSERT_EQ(KORVOSIM_TriggerADC(board->Id()), 0u);
    Convert(700);  // less than the worker's first read asks for: all of it stays in the FIFO
    ASSERT_EQ(AdcModel::FifoLevel(*board), 1400u);
    trace.Take();
    const std::shared_ptr<TADCWorker> worker = acquisition::BulkWorkerOf(0);
    ASSERT_EQ(ADC_BulkAbort(0), 0u);
    ASSERT_TRUE(WaitFor([&] { return worker->Ended(); }));
    EXPECT_EQ(worker->Result(), KORVO_ERROR_ABORTED);

    const std::vector<TracedTransfer> traced = trace.Take();
    const std::vector<Request> control = ControlRequests(traced);
    EXPECT_EQ(control, (std::vector<Request>{kStop, {0xC0, 188, 0, 0, {0x78, 0x05, 0, 0}}}));  // 1400 bytes
    EXPECT_EQ(BytesRead(traced), 1400u);
    EXPECT_EQ(AdcModel::FifoLevel(*board), 0u);
    ExpectTriggeredScanWaits(*board);
}

// An acquisition aborted while it waits for its trigger is ended on the board too: the software
// start that comes next (ADC_GetImmediate) starts nothing, and the next acquisition's buffer is
// its own counting pattern from sample 0, not the aborted one's samples ahead of it.
TEST_P(FifoDrainTest, AbortBeforeTheTriggerLeavesNothingToStart) {
    auto board = PlugWithTrigger(0x02);
    std::vector<uint16_t> aborted(4096);
    ASSERT_EQ(ADC_BulkAcquire(0, 8192, aborted.data()), 0u);
    ASSERT_TRUE(WaitFor([&] { return board->BlockedReads() == 1; }));
    const std::shared_ptr<TADCWorker> worker = acquisition::BulkWorkerOf(0);
    ASSERT_EQ(ADC_BulkAbort(0), 0u);
    ASSERT_TRUE(WaitFor([&] { return worker->Ended(); }));
    EXPECT_EQ(worker->Result(), KORVO_ERROR_ABORTED);

    uint16_t immediate = 0xEEEE;
    ASSERT_EQ(ADC_GetImmediate(0, 0, &immediate), 0u);
    Convert(700);  // time in which a run started by it would fill the FIFO
    EXPECT_EQ(AdcModel::FifoLevel(*board), 0u);

    constexpr uint32_t kSamples = 1024;
    std::vector<uint16_t> next(kSamples, 0xA5A5);
    ASSERT_EQ(ADC_BulkAcquire(0, 2 * kSamples, next.data()), 0u);
    ASSERT_TRUE(WaitFor([&] { return board->BlockedReads() == 1; }));
    ASSERT_EQ(KORVOSIM_TriggerADC(board->Id()), 0u);
    Convert(kSamples);
    ASSERT_TRUE(WaitFor([] {
        uint32_t left = 1;
        return ADC_BulkPoll(0, &left) != 0 || left == 0;
    }));
    uint32_t left = 1;
    EXPECT_EQ(ADC_BulkPoll(0, &left), 0u);
    std::vector<uint16_t> counting(kSamples);
    for (uint32_t k = 0; k < kSamples; ++k) counting[k] = static_cast<uint16_t>(k);
    EXPECT_EQ(next, counting);
}

// A fast scan whose samples do not all come in time aborts its acquisition the same way.
TEST_P(FifoDrainTest, FastScanThatGivesUpLeavesTheConverterIdle) {
    auto board = PlugWithTrigger(0x02);
    ASSERT_EQ(ADC_ZEB_InitFastScanV(0), 0u);
    std::thread feeder([&] {
        // Three samples of the scan's 32 once its worker waits for them.
        if (WaitFor([&] { return board->BlockedReads() == 1; })) Convert(3);
    });
    std::array<double, 16> volts{};
    EXPECT_EQ(ADC_ZEB_GetFastScanV(0, volts.data()), KORVO_ERROR_TIMEOUT);
    feeder.join();
    const std::vector<Request> control = ControlRequests(trace.Take());
    ASSERT_GE(control.size(), 2u);
    EXPECT_EQ(control[control.size() - 2], kStop);
    EXPECT_TRUE(IsLevelRead(control.back()));
    EXPECT_EQ(AdcModel::FifoLevel(*board), 0u);
    ASSERT_EQ(ADC_ZEB_ResetFastScanV(0), 0u);
    ExpectTriggeredScanWaits(*board);
}

// The acquisition thread is held in its first read's completion while the board converts 32
// buffers; the end comes meanwhile and stops the board with 31 buffers in its FIFO. All of them
// reach the callback in order, before the final call, and the FIFO is empty afterwards.
TEST_P(FifoDrainTest, EndDeliversEverythingTheFifoHolds) {
    auto board = PlugCounting();
    StopClock();
    constexpr uint32_t kBuf = 512, kSamples = 32 * kBuf / 2;
    TraceHold hold([](const KORVO_TRACE_RECORD &r) { return r.Kind == KORVO_TRACE_BULK_IN; }, TraceHold::IsStopRequest);
    ASSERT_EQ(Start(kBuf, 4), 0u);
    Convert(kSamples);
    ASSERT_TRUE(hold.Holding());
    uint32_t status = 99;
    ASSERT_EQ(ADC_BulkContinuousEnd(0, &status), 0u);
    EXPECT_EQ(status, 0u);
    EXPECT_EQ(delivery.Samples(), kSamples);
    EXPECT_TRUE(delivery.InOrder());
    EXPECT_TRUE(delivery.FinalWasLast());
    EXPECT_EQ(delivery.Finals(), 1u);
    EXPECT_EQ(AdcModel::FifoLevel(*board), 0u);
    const std::vector<Request> control = ControlRequests(hold.Take());
    ASSERT_EQ(control.size(), 4u);
    EXPECT_EQ(control[1], kStop);
    EXPECT_EQ(LevelOf(control[2]), 2 * kSamples - kBuf);  // the end's look, after the stop
    EXPECT_EQ(LevelOf(control[3]), 2 * kSamples - kBuf);  // the drain's, before it reads
}

}  // namespace
}  // namespace korvo::test
