// Continuous acquisition through the exports: the checks of the starts, the requests on the wire,
// delivery in order without loss when the callback falls behind, the pool's counts, and the end
// in every state of the board (streaming, silent, unplugged, closed).
#include <cmath>
#include <limits>

#include "acquisition/ContFixture.h"

namespace korvo::test {
namespace {

constexpr uint8_t kIn = 0xC0, kOut = 0x40;
constexpr uint32_t kBuf = 4096;          // bytes per buffer in these tests
constexpr uint32_t kBufSamples = kBuf / 2;

const Request kStartRequest{kOut, 188, 0, 0, {0x07, 0x00, 0x00, 0x01}};
const Request kStopRequest{kOut, 188, 0, 0, {0x02, 0x00, 0x02, 0x00}};
bool IsLevelRead(const Request &r) { return r.Type == kIn && r.Code == 188 && r.Value == 0 && r.Index == 0; }

class ContAcquisitionTest : public ContDriverTest {};
KORVO_BOTH_DRIVERS(ContAcquisitionTest);

TEST_P(ContAcquisitionTest, StartChecksSendNothing) {
    PlugCounting();
    double hz = 1000;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    double zero = 0, negative = -5, notANumber = nan;
    EXPECT_EQ(Start(1000, 4), 1784u);
    EXPECT_EQ(Start(0, 4), 1784u);
    EXPECT_EQ(Start(kBuf, 16777216), 14u);
    EXPECT_EQ(ADC_BulkContinuousCallbackStart(0, kBuf, 4, 0, nullptr), 87u);
    EXPECT_EQ(ADC_BulkContinuousCallbackStartClocked(0, 1000, 4, 0, &Delivery::Callback, &hz), 1784u);
    EXPECT_EQ(ADC_BulkContinuousCallbackStartClocked(0, kBuf, 4, 0, &Delivery::Callback, nullptr), 87u);
    for (double *rate : {&zero, &negative, &notANumber})
        EXPECT_EQ(ADC_BulkContinuousCallbackStartClocked(0, kBuf, 4, 0, &Delivery::Callback, rate), 87u);
    EXPECT_EQ(zero, 0.0);
    uint32_t counts[3];
    EXPECT_EQ(ADC_BulkContinuousDebug(0, &counts[0], &counts[1], &counts[2]), 38u);
    EXPECT_EQ(ADC_BulkContinuousEnd(0, nullptr), 38u);
    EXPECT_TRUE(trace.Take().empty());
    EXPECT_EQ(delivery.Calls().size(), 0u);
}

TEST_P(ContAcquisitionTest, OneAcquisitionAtATime) {
    PlugCounting();
    StopClock();
    ASSERT_EQ(Start(1024, 2), 0u);
    double hz = 1000;
    trace.Take();
    EXPECT_EQ(Start(1024, 2), 4u);
    EXPECT_EQ(ADC_BulkContinuousCallbackStartClocked(0, 1024, 2, 0, &Delivery::Callback, &hz), 4u);
    EXPECT_EQ(ADC_BulkContinuousRingStart(0, 65536, 0), 4u);
    EXPECT_TRUE(ControlRequests(trace.Take()).empty());
    uint32_t status = 99;
    EXPECT_EQ(ADC_BulkContinuousEnd(0, &status), 0u);
    EXPECT_EQ(status, 0u);
    EXPECT_EQ(ADC_BulkContinuousEnd(0, &status), 38u);
    EXPECT_EQ(delivery.Finals(), 1u);
    // A bulk acquisition with bytes still to come keeps every continuous start out, and the other
    // way round.
    std::vector<uint16_t> samples(50000);
    ASSERT_EQ(ADC_BulkAcquire(0, 100000, samples.data()), 0u);
    uint32_t size = 20;
    std::vector<uint8_t> block(20);
    trace.Take();
    EXPECT_EQ(Start(1024, 2), 4u);
    EXPECT_EQ(ADC_BulkContinuousCallbackStartClocked(0, 1024, 2, 0, &Delivery::Callback, &hz), 4u);
    EXPECT_EQ(ADC_BulkContinuousRingStart(0, 65536, 0), 4u);
    EXPECT_EQ(ADC_FullStartRing(0, block.data(), &size, nullptr, &hz, 65536, 0), 4u);
    EXPECT_TRUE(ControlRequests(trace.Take()).empty());
    ASSERT_EQ(ADC_BulkAbort(0), 0u);
    uint32_t left = 0;
    ASSERT_TRUE(WaitFor([&] { return ADC_BulkPoll(0, &left) == 995u; }));
    // Ended, the board takes the next one, and the finished bulk acquisition is gone with it.
    Delivery again;
    ASSERT_EQ(ADC_BulkContinuousCallbackStart(0, 1024, 2, again.Context(), &Delivery::Callback), 0u);
    EXPECT_EQ(ADC_BulkPoll(0, &left), 2u);
    EXPECT_EQ(ADC_BulkAcquire(0, 100000, samples.data()), 4u);
    EXPECT_EQ(ADC_BulkContinuousEnd(0, &status), 0u);
}

TEST_P(ContAcquisitionTest, StartAndEndOnTheWire) {
    auto board = PlugCounting();
    StopClock();
    ASSERT_EQ(Start(kBuf, 4), 0u);
    Convert(2 * kBufSamples);
    ASSERT_TRUE(delivery.WaitForBuffers(2));
    ASSERT_EQ(ADC_BulkContinuousEnd(0, nullptr), 0u);
    const std::vector<TracedTransfer> traced = trace.Take();
    const std::vector<Request> control = ControlRequests(traced);
    // The end stops the board and asks for its FIFO level (empty here, so the read waiting for
    // more is cancelled at once); the acquisition thread asks again before its drain.
    ASSERT_EQ(control.size(), 4u);
    EXPECT_EQ(control[0], kStartRequest);
    EXPECT_EQ(control[1], kStopRequest);
    for (size_t i : {2, 3}) {
        EXPECT_TRUE(IsLevelRead(control[i])) << control[i];
        EXPECT_EQ(control[i].Data, (std::vector<uint8_t>{0, 0, 0, 0}));
    }
    // Every read asks for a whole buffer from pipe 0x86.
    for (const TracedTransfer &t : traced)
        if (t.Kind == KORVO_TRACE_BULK_IN) {
            EXPECT_EQ(t.PipeID, 0x86u);
            EXPECT_EQ(t.Requested, kBuf);
        }
    EXPECT_EQ(sim::AdcModel::Acquisition(*board).Stops, 1u);
}

TEST_P(ContAcquisitionTest, ClockedStartProgramsTheCountersAndGivesTheRate) {
    auto board = PlugCounting();
    StopClock();
    struct Case {
        double hz;
        uint16_t a, b;
        double made;
    };
    for (const Case c : {Case{3e6, 2, 2, 2.5e6}, Case{1000, 100, 100, 1000},
                         Case{0.001, 65535, 65535, 1e7 / (65535.0 * 65535.0)}}) {
        SCOPED_TRACE(c.hz);
        double hz = c.hz;
        ASSERT_EQ(ADC_BulkContinuousCallbackStartClocked(0, kBuf, 2, delivery.Context(), &Delivery::Callback, &hz), 0u);
        EXPECT_DOUBLE_EQ(hz, c.made);
        EXPECT_DOUBLE_EQ(sim::AdcModel::Acquisition(*board).RateHz, c.made);
        ASSERT_EQ(ADC_BulkContinuousEnd(0, nullptr), 0u);
        const std::vector<Request> control = ControlRequests(trace.Take());
        ASSERT_GE(control.size(), 3u);
        // Counter 1 in mode 2, counter 2 in mode 3 (block 0), then the clocked start.
        EXPECT_EQ(control[0], (Request{kOut, 33, 0x7400, 0, {}}));
        EXPECT_EQ(control[1], (Request{kOut, 33, 0xB600, 0, {}}));
        EXPECT_EQ(control[2], (Request{kOut, 197, c.a, c.b, {}}));
    }
}

// Unpaced, the board streams as fast as the library reads: whatever the pool and the callback do,
// every sample arrives once, in order, and the final call comes last.
TEST_P(ContAcquisitionTest, EveryBufferArrivesInOrderThenTheFinalCall) {
    auto board = PlugCounting();
    ASSERT_EQ(KORVOSIM_SetStreamPacing(boardId, 0), 0u);
    ASSERT_EQ(Start(kBuf, 4), 0u);
    ASSERT_TRUE(delivery.WaitForBuffers(200));
    ASSERT_EQ(ADC_BulkContinuousEnd(0, nullptr), 0u);
    EXPECT_TRUE(delivery.InOrder());
    EXPECT_TRUE(delivery.FinalWasLast());
    // Everything the board handed over reached the callback, the end's drain included.
    EXPECT_EQ(delivery.Samples(), sim::AdcModel::Acquisition(*board).SamplesSent);
    for (const Delivery::Call &c : delivery.Calls()) {
        EXPECT_GT(c.Size, 0u);
        EXPECT_LE(c.Size, kBuf);
    }
}

TEST_P(ContAcquisitionTest, WithoutBaseBuffersTheFirstArriveAdded) {
    PlugCounting();
    StopClock();
    delivery.Hold();
    ASSERT_EQ(Start(kBuf, 0), 0u);
    ASSERT_TRUE(WaitFor([&] { return PoolNow() == Pool{0, 1, 0}; }));  // the buffer of the first read, added
    Convert(kBufSamples);
    // The first buffer in the held callback, a second one added for the next read.
    ASSERT_TRUE(WaitFor([&] { return PoolNow() == Pool{0, 2, 0}; }));
    delivery.Release();
    ASSERT_TRUE(delivery.WaitForBuffers(1));
    ASSERT_TRUE(WaitFor([&] { return PoolNow() == Pool{1, 1, 0}; }));
    Convert(kBufSamples);
    ASSERT_TRUE(delivery.WaitForBuffers(2));
    // From now on the pool has a blank buffer for every read.
    Convert(kBufSamples);
    ASSERT_TRUE(delivery.WaitForBuffers(3));
    ASSERT_EQ(ADC_BulkContinuousEnd(0, nullptr), 0u);
    EXPECT_EQ(delivery.Calls(), (std::vector<Delivery::Call>{{kBuf, 4}, {kBuf, 4}, {kBuf, 0}}));
    EXPECT_TRUE(delivery.InOrder());
}

// The application falls behind: the pool grows by buffers announced with flag 4, nothing is lost,
// and the callback gets every buffer in order once it catches up.
TEST_P(ContAcquisitionTest, ABlockedCallbackGrowsThePoolAndLosesNothing) {
    PlugCounting();
    StopClock();
    ASSERT_EQ(Start(kBuf, 2), 0u);
    delivery.Hold();
    Convert(10 * kBufSamples);
    // Buffer 1 in the held callback, 2-10 filled (3-10 added), 11 added for the read under way.
    const Pool behind{0, 2, 9};
    ASSERT_TRUE(WaitFor([&] { return PoolNow() == behind; })) << PoolNow().Blanks << " " << PoolNow().Accessings << " "
                                                              << PoolNow().GotDatas;
    EXPECT_EQ(behind.Size(), 11u);
    delivery.Release();
    ASSERT_TRUE(delivery.WaitForBuffers(10));
    ASSERT_TRUE(WaitFor([&] { return PoolNow() == Pool{10, 1, 0}; }));
    Convert(5 * kBufSamples);
    ASSERT_TRUE(delivery.WaitForBuffers(15));
    // The pool never shrinks while the acquisition runs; everything is back in it now (the buffer
    // of the next read, taken from the pool, counts as blank while it is filled).
    ASSERT_TRUE(WaitFor([&] { return PoolNow() == Pool{11, 0, 0}; }));
    ASSERT_EQ(ADC_BulkContinuousEnd(0, nullptr), 0u);
    std::vector<Delivery::Call> expected(15, {kBuf, 0});
    for (size_t i = 2; i <= 10; ++i) expected[i].Flags = 4;
    EXPECT_EQ(delivery.Calls(), expected);
    EXPECT_TRUE(delivery.InOrder());
    EXPECT_TRUE(delivery.FinalWasLast());
}

// The end stops the board first: the read under way completes with what the board still has, and
// those samples reach the callback before the final call.
TEST_P(ContAcquisitionTest, TheReadUnderWayIsDeliveredAtTheEnd) {
    PlugCounting();
    StopClock();
    ASSERT_EQ(Start(kBuf, 4), 0u);
    Convert(2 * kBufSamples + kBufSamples / 2);
    ASSERT_TRUE(delivery.WaitForBuffers(2));
    ASSERT_EQ(ADC_BulkContinuousEnd(0, nullptr), 0u);
    EXPECT_EQ(delivery.Calls(), (std::vector<Delivery::Call>{{kBuf, 0}, {kBuf, 0}, {kBuf / 2, 0}}));
    EXPECT_EQ(delivery.Samples(), 2 * kBufSamples + kBufSamples / 2);
    EXPECT_TRUE(delivery.InOrder());
    EXPECT_TRUE(delivery.FinalWasLast());
}

// A board that sends nothing (here: no time passes) must not keep the end waiting in a read.
TEST_P(ContAcquisitionTest, TheEndCancelsAReadThatNeverCompletes) {
    auto board = PlugCounting();
    StopClock();
    ASSERT_EQ(Start(kBuf, 4), 0u);
    ASSERT_TRUE(WaitFor([&] { return board->BlockedReads() == 1; }));
    uint32_t status = 99;
    ASSERT_EQ(ADC_BulkContinuousEnd(0, &status), 0u);
    EXPECT_EQ(status, 0u);
    EXPECT_EQ(board->BlockedReads(), 0u);
    EXPECT_TRUE(delivery.FinalWasLast());
    EXPECT_EQ(delivery.Buffers(), 0u);
    // The board was stopped and asked for its FIFO level.
    const std::vector<Request> control = ControlRequests(trace.Take());
    ASSERT_EQ(control.size(), 4u);
    EXPECT_EQ(control[1], kStopRequest);
    EXPECT_TRUE(IsLevelRead(control[2]));
    EXPECT_TRUE(IsLevelRead(control[3]));
    // Nothing is left over for the next reader of the pipe.
    Delivery again;
    ASSERT_EQ(ADC_BulkContinuousCallbackStart(0, kBuf, 4, again.Context(), &Delivery::Callback), 0u);
    Convert(kBufSamples);
    ASSERT_TRUE(again.WaitForBuffers(1));
    ASSERT_EQ(ADC_BulkContinuousEnd(0, &status), 0u);
    EXPECT_EQ(status, 0u);
    EXPECT_TRUE(again.InOrder());
}

// An unplug ends the acquisition by itself: the final call comes once, the end frees everything
// on the lost slot and reports 1617, and the slot starts again after a re-plug.
TEST_P(ContAcquisitionTest, AnUnplugEndsItAndTheEndFreesTheLostSlot) {
    PlugCounting();
    StopClock();
    ASSERT_EQ(Start(kBuf, 4), 0u);
    Convert(kBufSamples);
    ASSERT_TRUE(delivery.WaitForBuffers(1));
    ASSERT_EQ(KORVOSIM_DetachBoard(boardId), 0u);
    ASSERT_TRUE(delivery.WaitForFinal());
    // The pool is still there to be counted and ended, also behind a lost slot.
    EXPECT_EQ(PoolNow().Size(), 4u);
    EXPECT_EQ(Start(kBuf, 4), 1617u);
    uint32_t status = 0;
    EXPECT_EQ(ADC_BulkContinuousEnd(0, &status), 0u);
    EXPECT_EQ(status, 1617u);
    EXPECT_EQ(ADC_BulkContinuousEnd(0, &status), 1617u);  // the prologue's answer: nothing is left
    EXPECT_TRUE(delivery.FinalWasLast());
    EXPECT_EQ(delivery.Buffers(), 1u);

    Replug();
    Delivery again;
    ASSERT_EQ(ADC_BulkContinuousCallbackStart(0, kBuf, 4, again.Context(), &Delivery::Callback), 0u);
    Convert(kBufSamples);
    ASSERT_TRUE(again.WaitForBuffers(1));
    EXPECT_EQ(ADC_BulkContinuousEnd(0, &status), 0u);
    EXPECT_TRUE(again.InOrder());
}

TEST_P(ContAcquisitionTest, TheEndFreesAClosedSlot) {
    PlugCounting();
    StopClock();
    ASSERT_EQ(Start(kBuf, 4), 0u);
    ASSERT_EQ(KORVO_CloseDevice(0), 0u);
    uint32_t status = 0;
    EXPECT_EQ(ADC_BulkContinuousEnd(0, &status), 0u);
    EXPECT_TRUE(delivery.FinalWasLast());
    EXPECT_EQ(ADC_BulkContinuousEnd(0, &status), 2u);
}

TEST_F(ContFixture, BoardsWithoutTheConverter) {
    Plug(kImmediateInputs);
    EXPECT_EQ(Start(kBuf, 4), 1349u);
    EXPECT_EQ(ADC_BulkContinuousEnd(0, nullptr), 1349u);
    uint32_t counts[3];
    EXPECT_EQ(ADC_BulkContinuousDebug(0, &counts[0], &counts[1], &counts[2]), 1349u);
}

}  // namespace
}  // namespace korvo::test
