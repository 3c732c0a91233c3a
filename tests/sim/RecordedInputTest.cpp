// KORVOSIM_SetAnalogSamples: a recording looped into an analog input, sample
// floor((t - t0) x Rate) mod Count at each conversion's time t on the bus clock (t0 the call's),
// as streamed acquisitions and immediate scans both see it.
#include <atomic>
#include <cmath>
#include <limits>
#include <thread>
#include <vector>

#include "adc/AdcFixture.h"
#include "sim/AdcModel.h"

namespace korvo::test {
namespace {

using sim::AdcModel;

constexpr uint8_t kArm[] = {5, 0, 0, 0};
// Volts that convert exactly in 0-10 V: 0, 16384, 32768, 49152 and 65535 counts.
const std::vector<double> kVolts = {0.0, 2.5, 5.0, 7.5, 10.0};
const std::vector<uint16_t> kCounts = {0, 16384, 32768, 49152, 65535};

class RecordedInputTest : public AdcFixture {
protected:
    void SetUp() override {
        AdcFixture::SetUp();
        board = Plug(k16Channels);
        Clock().SetManual(true);
    }
    void TearDown() override {
        Clock().SetManual(false);
        AdcFixture::TearDown();
    }
    static sim::SimClock &Clock() { return sim::Bus::Instance().Clock(); }

    // Channels `first` to `last`, each `repeats` times in a row, started by the software start.
    void Layout(uint32_t first, uint32_t last, uint8_t oversample) {
        std::vector<uint8_t> block(AdcModel::Block(*board).size(), 0);
        block[18] = static_cast<uint8_t>(first | last << 4);
        block[19] = oversample;
        AdcModel::SetBlock(*board, block);
    }
    uint32_t Record(uint32_t channel, const std::vector<double> &volts, double rate) {
        return KORVOSIM_SetAnalogSamples(boardId, channel, volts.data(), static_cast<uint32_t>(volts.size()), rate);
    }
    // An acquisition of `samples` samples started now; the clock moves on until all exist, and
    // they are read.
    std::vector<uint16_t> Acquire(uint32_t samples) {
        EXPECT_EQ(GenericVendorWrite(0, 188, 0, static_cast<uint16_t>(samples), 4, const_cast<uint8_t *>(kArm)), 0u);
        EXPECT_EQ(GenericVendorWrite(0, 191, 0, 0, 0, nullptr), 0u);
        Clock().Advance(1000ull * samples);
        std::vector<uint8_t> bytes(2 * samples);
        uint32_t got = 0;
        EXPECT_EQ(OXU_GenericBulkIn(0, 0x86, bytes.data(), 2 * samples, &got), 0u);
        EXPECT_EQ(got, 2 * samples);
        std::vector<uint16_t> out(samples);
        for (uint32_t k = 0; k < samples; ++k) out[k] = static_cast<uint16_t>(bytes[2 * k] | bytes[2 * k + 1] << 8);
        return out;
    }

    std::shared_ptr<sim::Board> board;
};

// Channel 1 carries the recording at 200 kHz (5 us a sample) beside channel 0 at a level. At
// 1 MHz, conversion k comes (k + 1) us after the start, so channel 1's conversions (odd k) take
// sample (k + 1) / 5 rounded down, mod 5: some samples twice, some three times, the loop back at
// k = 25; conversion 69 falls exactly on sample 14's start (70 us), where seconds in a double
// would come out a hair before it. The recording keeps its own time: a later acquisition finds
// it where it got to.
TEST_F(RecordedInputTest, StreamedConversionsTakeTheSampleOfTheirTime) {
    Layout(0, 1, 0);
    ASSERT_EQ(KORVOSIM_SetAnalogInput(boardId, 0, 2.5), 0u);
    ASSERT_EQ(Record(1, kVolts, 200'000.0), 0u);
    const std::vector<uint16_t> got = Acquire(72);
    std::vector<uint16_t> expected;
    for (uint32_t k = 0; k < 72; ++k) expected.push_back(k % 2 == 0 ? 16384 : kCounts[(k + 1) / 5 % 5]);
    EXPECT_EQ(got, expected);

    // Started 203 us after the call: channel 1 converts at 205 us and 207 us (samples 41 and
    // 41.4: 1 both).
    Clock().Advance(203'000 - 72'000);
    EXPECT_EQ(Acquire(4), (std::vector<uint16_t>{16384, kCounts[1], 16384, kCounts[1]}));
}

// An immediate scan converts the recording's sample of the scan's time: at 1 kHz, 2.5 ms after
// the call every conversion of the scan falls in sample 2, and 4.5 ms after it in sample 4 mod 4.
TEST_F(RecordedInputTest, ImmediateScansTakeTheSampleOfTheirTime) {
    Layout(5, 5, 3);
    const uint64_t t0 = Clock().NowNs();
    ASSERT_EQ(Record(5, {1.25, 2.5, 5.0, 7.5}, 1000.0), 0u);
    for (const auto &[at, volts] : {std::pair{2'500'000ull, 5.0}, std::pair{4'500'000ull, 1.25}}) {
        SCOPED_TRACE(at);
        Clock().Advance(t0 + at - Clock().NowNs());
        std::vector<double> scan(16, -99.0);
        std::atomic<bool> done{false};
        uint32_t result = 0xFFFFFFFF;
        std::thread scanner([&] {
            result = ADC_GetScanV(0, scan.data());
            done = true;
        });
        // The scan's samples come on the bus clock: move it on while the scan waits for them.
        WaitFor([&] {
            if (board->BlockedReads() != 0) Clock().Advance(10'000);
            return done.load();
        });
        scanner.join();
        EXPECT_EQ(result, 0u);
        EXPECT_EQ(scan[5], volts);
        EXPECT_EQ(scan[4], -99.0);
    }
}

// Count 0 puts the level back; a waveform replaces a recording and a recording a waveform.
TEST_F(RecordedInputTest, LevelsAndWaveformsTakeTurns) {
    ASSERT_EQ(KORVOSIM_SetAnalogInput(boardId, 2, 7.5), 0u);
    ASSERT_EQ(Record(2, {5.0}, 10.0), 0u);
    EXPECT_EQ(AdcModel::Reading(*board, 2), 32768);
    ASSERT_EQ(KORVOSIM_SetAnalogSamples(boardId, 2, nullptr, 0, 0.0), 0u);
    EXPECT_EQ(AdcModel::Reading(*board, 2), 49152);
    ASSERT_EQ(Record(2, {2.5}, 10.0), 0u);
    ASSERT_EQ(KORVOSIM_SetAnalogSignal(boardId, 2, 2, 1.0, 0.0, 10.0), 0u);  // a square of no amplitude
    EXPECT_EQ(AdcModel::Reading(*board, 2), 65535);
    ASSERT_EQ(Record(2, {2.5}, 10.0), 0u);
    EXPECT_EQ(AdcModel::Reading(*board, 2), 16384);
}

// The boards with immediate inputs play recordings too, at the time of each reading.
TEST_F(RecordedInputTest, ImmediateInputs) {
    const uint32_t id = Attach(kImmediateInputs);
    ASSERT_EQ(GetDevices(), 3u);  // slot 1
    ASSERT_EQ(KORVOSIM_SetAnalogSamples(id, 1, kVolts.data(), 2, 100.0), 0u);  // 0 V, then 2.5 V
    ASSERT_EQ(KORVOSIM_SetAnalogInput(id, 0, 1.25), 0u);
    for (const auto &[advance, count] : {std::pair{0ull, 0}, std::pair{15'000'000ull, 32768}, std::pair{10'000'000ull, 0}}) {
        Clock().Advance(advance);
        uint16_t counts[2] = {};
        ASSERT_EQ(ADC_GetScan(1, counts), 0u);
        EXPECT_EQ(counts[0], 16384);  // 1.25 V of 0-5 V
        EXPECT_EQ(counts[1], count) << advance;
    }
}

TEST_F(RecordedInputTest, Refusals) {
    const uint32_t digital = Attach(kNoAnalog);
    const double inf = std::numeric_limits<double>::infinity(), nan = std::numeric_limits<double>::quiet_NaN();
    const double one[] = {1.0};
    EXPECT_EQ(KORVOSIM_SetAnalogSamples(9999, 0, one, 1, 10.0), 2u);
    EXPECT_EQ(KORVOSIM_SetAnalogSamples(digital, 0, one, 1, 10.0), 1349u);
    EXPECT_EQ(KORVOSIM_SetAnalogSamples(boardId, 16, one, 1, 10.0), 87u);
    EXPECT_EQ(KORVOSIM_SetAnalogSamples(boardId, 0, nullptr, 1, 10.0), 87u);
    for (const double rate : {0.0, -1.0, inf, nan}) EXPECT_EQ(KORVOSIM_SetAnalogSamples(boardId, 0, one, 1, rate), 87u);
    for (const double bad : {inf, -inf, nan}) {
        const double volts[] = {1.0, bad};
        EXPECT_EQ(KORVOSIM_SetAnalogSamples(boardId, 0, volts, 2, 10.0), 87u);
    }
    EXPECT_EQ(AdcModel::Reading(*board, 0), 0);  // nothing refused took
}

}  // namespace
}  // namespace korvo::test
