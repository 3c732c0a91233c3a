// Ring acquisition through the exports: the start's sizes, ADC_ReadData's three time-outs, an
// overrun that loses whole scans and is counted, volts from the board's inputs, the one-call
// set-up, and an unplug while a reader waits.
#include <cmath>
#include <future>
#include <limits>

#include "acquisition/ContFixture.h"
#include "acquisition/RingBuffer.h"

namespace korvo::test {
namespace {

constexpr uint8_t kOut = 0x40;
constexpr double kForever = std::numeric_limits<double>::infinity();

// A 16-channel block: channels first-last, Oversample, one range code for every group.
std::vector<uint8_t> Block(uint32_t first, uint32_t last, uint8_t oversample = 0, uint8_t range = 0) {
    std::vector<uint8_t> block(20, range);
    block[16] = 0;
    block[17] = 0;
    block[18] = static_cast<uint8_t>(first | last << 4);
    block[19] = oversample;
    return block;
}

// The stream position a 0-10 V value of the counting pattern came from.
uint32_t Position(double volts) { return static_cast<uint32_t>(std::lround(volts * 65536.0 / 10.0)); }

// True when `values` are the counting pattern from `first` on, one sample per value.
::testing::AssertionResult Counts(const std::vector<double> &values, size_t n, uint32_t first) {
    for (size_t i = 0; i < n; ++i)
        if (Position(values[i]) != (first + i) % 65536)
            return ::testing::AssertionFailure() << "value " << i << " came from " << Position(values[i]) << ", not "
                                                 << first + i;
    return ::testing::AssertionSuccess();
}

class RingAcquisitionTest : public ContDriverTest {
protected:
    uint32_t Read(uint32_t &scans, double timeout, const std::vector<uint8_t> &block = Block(0, 15)) {
        values.assign(std::max<size_t>(scans, 1) * 16, -1.0);
        return ADC_ReadData(0, block.data(), &scans, values.data(), timeout);
    }
    std::vector<double> values;
};
KORVO_BOTH_DRIVERS(RingAcquisitionTest);

TEST_P(RingAcquisitionTest, StartSizes) {
    auto board = PlugCounting();
    StopClock();
    EXPECT_EQ(ADC_BulkContinuousRingStart(0, 4000, 0), 1784u);  // 3584 after rounding down
    EXPECT_EQ(ADC_BulkContinuousRingStart(0, 65536, 129), 1784u);
    EXPECT_TRUE(trace.Take().empty());
    struct Case {
        uint32_t ring, packets, buffer;
    };
    for (const Case c : {Case{4096, 0, 512}, Case{4607, 0, 512}, Case{65536, 0, 8192}, Case{65536, 128, 65536},
                         Case{65536, 3, 1536}}) {
        SCOPED_TRACE(::testing::Message() << c.ring << " bytes, " << c.packets << " packets");
        ASSERT_EQ(ADC_BulkContinuousRingStart(0, c.ring, c.packets), 0u);
        // Three buffers, one of them taken for the first read.
        EXPECT_TRUE(WaitFor([] { return PoolNow() == Pool{3, 0, 0}; }));
        const uint64_t sent = sim::AdcModel::Acquisition(*board).SamplesSent;
        Convert(c.buffer);
        ASSERT_TRUE(WaitFor([&] { return sim::AdcModel::Acquisition(*board).SamplesSent >= sent + c.buffer / 2; }));
        ASSERT_EQ(ADC_BulkContinuousEnd(0, nullptr), 0u);
        const std::vector<uint32_t> reads = BulkReads(trace.Take());
        ASSERT_FALSE(reads.empty());
        // Every read asks for a buffer; the drain after the stop, for what the FIFO holds.
        for (size_t i = 0; i + 1 < reads.size(); ++i) EXPECT_EQ(reads[i], c.buffer);
        EXPECT_LE(reads.back(), c.buffer);
    }
}

TEST_P(RingAcquisitionTest, ReadDataNeedsARunningRing) {
    PlugCounting();
    StopClock();
    uint32_t scans = 1;
    EXPECT_EQ(Read(scans, 0), 50u);
    ASSERT_EQ(Start(4096, 2), 0u);
    EXPECT_EQ(Read(scans, 0), 50u);  // a callback acquisition has no ring
    uint64_t lost = 7;
    EXPECT_EQ(KORVO_GetRingLoss(0, &lost), 50u);
    ASSERT_EQ(ADC_BulkContinuousEnd(0, nullptr), 0u);
    ASSERT_EQ(ADC_BulkContinuousRingStart(0, 8192, 1), 0u);  // 4096 samples
    scans = 0;
    EXPECT_EQ(Read(scans, std::numeric_limits<double>::quiet_NaN()), 0u);  // nothing asked: nothing looked at
    scans = 1;
    EXPECT_EQ(Read(scans, std::numeric_limits<double>::quiet_NaN()), 87u);
    EXPECT_EQ(Read(scans, 0, Block(5, 4)), 87u);
    EXPECT_EQ(ADC_ReadData(0, nullptr, &scans, values.data(), 0), 87u);
    EXPECT_EQ(ADC_ReadData(0, Block(0, 15).data(), nullptr, values.data(), 0), 87u);
    // A scan longer than the ring, or a request that must be whole and cannot fit.
    std::vector<double> big(16);
    EXPECT_EQ(ADC_ReadData(0, Block(0, 15, 255).data(), &scans, big.data(), 0), 1460u);  // 4096 samples fit
    scans = 1;
    ASSERT_EQ(ADC_BulkContinuousEnd(0, nullptr), 0u);
    ASSERT_EQ(ADC_BulkContinuousRingStart(0, 4096, 1), 0u);  // 2048 samples
    EXPECT_EQ(ADC_ReadData(0, Block(0, 15, 255).data(), &scans, big.data(), 0), 87u);
    scans = 129;
    EXPECT_EQ(Read(scans, -1), 87u);
    EXPECT_EQ(KORVO_GetRingLoss(0, nullptr), 87u);
    EXPECT_EQ(KORVO_GetRingLoss(0, &lost), 0u);
    EXPECT_EQ(lost, 0u);
}

// 16 channels, one sample each: a buffer of 512 bytes brings 16 scans.
TEST_P(RingAcquisitionTest, TheThreeTimeouts) {
    PlugCounting();
    StopClock();
    ASSERT_EQ(ADC_BulkContinuousRingStart(0, 8192, 1), 0u);
    uint32_t scans = 5;
    EXPECT_EQ(Read(scans, 0), 1460u);
    EXPECT_EQ(scans, 0u);
    Convert(256);
    // Negative: waits for all of them.
    scans = 10;
    ASSERT_EQ(Read(scans, -20), 0u);
    EXPECT_EQ(scans, 10u);
    EXPECT_TRUE(Counts(values, 160, 0));
    // Zero: what is there, at most what was asked.
    scans = 4;
    ASSERT_EQ(Read(scans, 0), 0u);
    EXPECT_EQ(scans, 4u);
    EXPECT_TRUE(Counts(values, 64, 160));
    // Negative, not all there in time: nothing taken.
    scans = 5;
    EXPECT_EQ(Read(scans, -0.05), 1460u);
    EXPECT_EQ(scans, 0u);
    // Positive: what came within the time.
    scans = 5;
    ASSERT_EQ(Read(scans, 0.05), 0u);
    EXPECT_EQ(scans, 2u);
    EXPECT_TRUE(Counts(values, 32, 224));
    scans = 3;
    EXPECT_EQ(Read(scans, 0.05), 1460u);
    EXPECT_EQ(scans, 0u);
    // Waits that data arriving end: the rest of a positive request comes in as it arrives.
    for (const double timeout : {-kForever, kForever, -20.0, 20.0}) {
        SCOPED_TRACE(timeout);
        scans = 16;
        std::vector<double> out(16 * 16);
        auto reader = std::async(std::launch::async, [&] {
            return ADC_ReadData(0, Block(0, 15).data(), &scans, out.data(), timeout);
        });
        const uint64_t before = sim::AdcModel::Acquisition(*Board(boardId)).SamplesSent;
        Convert(256);
        ASSERT_EQ(reader.get(), 0u);
        EXPECT_EQ(scans, 16u);
        EXPECT_TRUE(Counts(out, 256, static_cast<uint32_t>(before)));
    }
    uint64_t lost = 7;
    EXPECT_EQ(KORVO_GetRingLoss(0, &lost), 0u);
    EXPECT_EQ(lost, 0u);
}

// Time-outs too long for the clock to count to their end wait as an infinite one does (they
// saturate), for the data that then come.
TEST_P(RingAcquisitionTest, TimeoutsBeyondTheClockWait) {
    PlugCounting();
    StopClock();
    ASSERT_EQ(ADC_BulkContinuousRingStart(0, 8192, 1), 0u);
    for (const double timeout : {1e10, -1e10, 9.3e12, 1e300, -1e300}) {
        SCOPED_TRACE(timeout);
        const uint64_t waits = acquisition::FindRing(0)->ReaderWaits.load();
        uint32_t scans = 16;
        std::vector<double> out(16 * 16);
        auto reader = std::async(std::launch::async, [&] {
            return ADC_ReadData(0, Block(0, 15).data(), &scans, out.data(), timeout);
        });
        ASSERT_TRUE(WaitFor([&] { return acquisition::FindRing(0)->ReaderWaits.load() > waits; }));
        EXPECT_EQ(reader.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout) << "did not wait";
        const uint64_t before = sim::AdcModel::Acquisition(*Board(boardId)).SamplesSent;
        Convert(256);
        ASSERT_EQ(reader.get(), 0u);
        EXPECT_EQ(scans, 16u);
        EXPECT_TRUE(Counts(out, 256, static_cast<uint32_t>(before)));
    }
    ASSERT_EQ(ADC_BulkContinuousEnd(0, nullptr), 0u);
}

// The reader falls three rings behind: the samples overwritten are skipped in whole scans and
// counted, and every scan returned is whole and begins with the start channel.
TEST_P(RingAcquisitionTest, AnOverrunLosesWholeScansAndIsCounted) {
    PlugCounting();
    StopClock();
    ASSERT_EQ(ADC_BulkContinuousRingStart(0, 4096, 1), 0u);  // 2048 samples, buffers of 256
    Convert(3 * 2048);
    // Once the writer is done, the ring holds the newest 2048 samples.
    ASSERT_TRUE(WaitFor([] { return acquisition::FindRing(0)->SamplesWritten.load() == 3 * 2048; }));
    uint32_t scans = 128;
    ASSERT_EQ(Read(scans, -20), 0u);
    EXPECT_EQ(scans, 128u);
    EXPECT_TRUE(Counts(values, 2048, 4096));
    uint64_t lost = 0;
    EXPECT_EQ(KORVO_GetRingLoss(0, &lost), 0u);
    EXPECT_EQ(lost, 4096u);
    // Caught up, the next scans follow on.
    Convert(256);
    scans = 16;
    ASSERT_EQ(Read(scans, -20), 0u);
    EXPECT_TRUE(Counts(values, 256, 6144));
    EXPECT_EQ(KORVO_GetRingLoss(0, &lost), 0u);
    EXPECT_EQ(lost, 4096u);
}

// An unplug while a reader waits: the wait ends with 1617, the end frees the lost slot, and the
// slot runs a ring again after a re-plug.
TEST_P(RingAcquisitionTest, AnUnplugEndsAWaitingRead) {
    for (const double timeout : {-kForever, kForever}) {
        SCOPED_TRACE(timeout);
        Replug();
        StopClock();
        ASSERT_EQ(ADC_BulkContinuousRingStart(0, 8192, 1), 0u);
        uint32_t scans = 10;
        std::vector<double> out(160);
        auto reader = std::async(std::launch::async, [&] {
            return ADC_ReadData(0, Block(0, 15).data(), &scans, out.data(), timeout);
        });
        ASSERT_TRUE(WaitFor([] { return acquisition::FindRing(0)->ReaderWaits.load() != 0; }));
        ASSERT_EQ(KORVOSIM_DetachBoard(boardId), 0u);
        EXPECT_EQ(reader.get(), 1617u);
        EXPECT_EQ(scans, 0u);
        uint32_t status = 0;
        EXPECT_EQ(ADC_BulkContinuousEnd(0, &status), 0u);
        EXPECT_EQ(status, 1617u);
    }
    Replug();
    StopClock();
    ASSERT_EQ(ADC_BulkContinuousRingStart(0, 8192, 1), 0u);
    Convert(256);
    uint32_t scans = 16;
    ASSERT_EQ(Read(scans, -20), 0u);
    EXPECT_TRUE(Counts(values, 256, 0));
}

// The board's own levels through the whole path: the block written by the one-call set-up, the
// board's scans in the ring, volts out.
TEST_P(RingAcquisitionTest, ScansInVoltsFromTheInputs) {
    Plug(k16Channels, GetParam());
    const double levels[4] = {1.0, -2.0, 2.5, -1.25};
    for (uint32_t c = 0; c < 4; ++c) ASSERT_EQ(KORVOSIM_SetAnalogInput(boardId, 4 + c, levels[c]), 0u);
    std::vector<uint8_t> block = Block(4, 7, 3);
    for (uint32_t c = 0; c < 4; ++c) block[4 + c] = static_cast<uint8_t>(c);  // 0-10, +-10, 0-5, +-5 V
    uint32_t size = 20;
    ASSERT_EQ(ADC_FullStartRing(0, block.data(), &size, nullptr, nullptr, 65536, 0), 0u);
    uint32_t scans = 50;
    std::vector<double> out(50 * 4);
    ASSERT_EQ(ADC_ReadData(0, block.data(), &scans, out.data(), -20), 0u);
    ASSERT_EQ(scans, 50u);
    const double step[4] = {10.0 / 65536, 20.0 / 65536, 5.0 / 65536, 10.0 / 65536};
    for (size_t i = 0; i < out.size(); ++i) EXPECT_NEAR(out[i], levels[i % 4], step[i % 4]) << i;
}

TEST_P(RingAcquisitionTest, FullStartChecksFirst) {
    PlugCounting();
    std::vector<uint8_t> block = Block(0, 15);
    block[17] = 1;  // counter-paced
    double hz = 1000;
    uint32_t size = 19;
    EXPECT_EQ(ADC_FullStartRing(0, block.data(), &size, nullptr, &hz, 65536, 0), 122u);
    EXPECT_EQ(size, 20u);
    EXPECT_EQ(ADC_FullStartRing(0, block.data(), nullptr, nullptr, &hz, 65536, 0), 87u);
    EXPECT_EQ(ADC_FullStartRing(0, nullptr, &size, nullptr, &hz, 65536, 0), 87u);
    EXPECT_EQ(ADC_FullStartRing(0, block.data(), &size, nullptr, nullptr, 65536, 0), 87u);
    EXPECT_EQ(ADC_FullStartRing(0, block.data(), &size, nullptr, &hz, 4000, 0), 1784u);
    EXPECT_TRUE(trace.Take().empty());
    // A running acquisition keeps its block and its pipe: nothing is sent.
    ASSERT_EQ(Start(4096, 2), 0u);
    trace.Take();
    EXPECT_EQ(ADC_FullStartRing(0, block.data(), &size, nullptr, &hz, 65536, 0), 4u);
    EXPECT_TRUE(ControlRequests(trace.Take()).empty());
    ASSERT_EQ(ADC_BulkContinuousEnd(0, nullptr), 0u);
    // A calibration that fails stops the set-up before the ring starts.
    EXPECT_EQ(ADC_FullStartRing(0, block.data(), &size, ":NOSUCH:", &hz, 65536, 0), 126u);
    uint32_t scans = 1;
    EXPECT_EQ(Read(scans, 0), 50u);
}

TEST_P(RingAcquisitionTest, FullStartOnTheWire) {
    auto board = PlugCounting();
    std::vector<uint8_t> block = Block(0, 3, 1);
    block[17] = 1;  // conversions paced by counter block 0
    double hz = 3e6;
    uint32_t size = 64;
    ASSERT_EQ(ADC_FullStartRing(0, block.data(), &size, ":NONE:", &hz, 65536, 0), 0u);
    EXPECT_EQ(size, 20u);
    EXPECT_EQ(hz, 2.5e6);
    EXPECT_EQ(sim::AdcModel::Block(*board), block);
    std::vector<Request> control = ControlRequests(trace.Take());
    // The counter clock stopped, the block written, ..., the ring started, the clock started.
    ASSERT_GE(control.size(), 7u);
    EXPECT_EQ(control[0], (Request{kOut, 33, 0x7400, 0, {}}));
    EXPECT_EQ(control[1], (Request{kOut, 33, 0xB600, 0, {}}));
    EXPECT_EQ(control[2], (Request{kOut, 190, 0, 0, block}));
    const size_t n = control.size();
    EXPECT_EQ(control[n - 3], (Request{kOut, 188, 0, 0, {0x07, 0x00, 0x00, 0x01}}));
    EXPECT_EQ(control[n - 2], (Request{kOut, 35, 0x7400, 2, {}}));
    EXPECT_EQ(control[n - 1], (Request{kOut, 35, 0xB600, 2, {}}));
    uint32_t scans = 8;
    std::vector<double> out(8 * 4);
    ASSERT_EQ(ADC_ReadData(0, block.data(), &scans, out.data(), -20), 0u);
    EXPECT_EQ(scans, 8u);
}

}  // namespace
}  // namespace korvo::test
