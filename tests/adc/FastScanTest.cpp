// The fast repeated scans through the exports: the working blocks the initialisers install and
// the resets take back, the channel-count setter, the calls made out of turn, and scans that do
// not get their samples (no pacing, an unplug).
#include <atomic>
#include <thread>

#include "acquisition/BulkFixture.h"
#include "adc/AdcFixture.h"
#include "adc/AdcInternal.h"
#include "adc/AdcState.h"
#include "sim/AdcModel.h"

namespace korvo::test {
namespace {

using sim::AdcModel;

constexpr uint8_t kIn = 0xC0, kOut = 0x40;
constexpr double kUntouchedV = -99.0;

class FastScanTest : public AdcDriverTest {
protected:
    void TearDown() override {
        EndBulkAcquisitions();
        Clock().SetManual(false);
        AdcDriverTest::TearDown();
    }

    // Stopped, the bus clock lets no paced sample come.
    static sim::SimClock &Clock() { return sim::Bus::Instance().Clock(); }

    // A board with the block `saved` on it: every range
    // code its group's index mod 8, CalMode 5, TriggerMode 0x13, channels 3 to 9, `oversample`.
    // The record's blocks start empty (they outlive the board that was in the slot before).
    std::shared_ptr<sim::Board> PlugFast(uint32_t pid, uint8_t oversample = 1) {
        auto board = Plug(pid);
        adc::AdcState &d = *adc::AdcStateOf(0);
        for (auto *kept : {&d.FastITConfig, &d.FastITBakConfig, &d.ZEB_FastConfig, &d.ZEB_FastBakConfig}) kept->clear();
        saved.assign(AdcModel::Block(*board).size(), 0);
        for (uint32_t i = 0; i < 16; ++i) saved[i] = static_cast<uint8_t>(i % 8);
        saved[16] = 5;
        saved[17] = 0x13;
        saved[18] = 0x93;
        saved[19] = oversample;
        AdcModel::SetBlock(*board, saved);
        board->ClearWireLog();
        return board;
    }

    // The data of the traced fast-scan mode requests.
    std::vector<std::vector<uint8_t>> ModeRequests() {
        std::vector<std::vector<uint8_t>> out;
        for (const TracedTransfer &t : trace.Take()) {
            if (t.Kind != KORVO_TRACE_CONTROL || t.Request != 212) continue;
            EXPECT_EQ(t.Value, 30);
            EXPECT_EQ(t.Index, 0);
            out.push_back(t.Data);
        }
        return out;
    }

    // `saved` as the working block of the table: range codes kept, CalMode 0, TriggerMode 0x15,
    // `oversample`, the scan range bytes given.
    std::vector<uint8_t> Working(uint8_t oversample, uint8_t scan, uint8_t scanHigh) const {
        std::vector<uint8_t> block = saved;
        block[16] = 0;
        block[17] = 0x15;
        block[18] = scan;
        block[19] = oversample;
        if (block.size() > 20) block[20] = scanHigh;
        return block;
    }

    std::vector<uint8_t> saved;
};
KORVO_BOTH_DRIVERS(FastScanTest);

// FastIT: channels 0 to 63 at most, Oversample at least 3, the mode on; the setter moves the end
// channel anywhere on the board; the reset puts the board's block back and the mode off.
TEST_P(FastScanTest, FastITWorkingBlock) {
    struct Case {
        uint32_t pid;
        uint8_t scan, high;          // after the initialiser
        uint32_t channels;           // then given to the setter
        uint8_t setScan, setHigh;    // what the setter leaves
    };
    const Case cases[] = {
        {k128Channels, 0xF0, 0x30, 100, 0x30, 0x60},
        {k128Channels, 0xF0, 0x30, 500, 0xF0, 0x70},
        {k64Channels, 0xF0, 0x30, 500, 0xF0, 0x30},
        {k32Channels, 0xF0, 0x10, 1, 0x00, 0x00},
        {k16Channels, 0xF0, 0, 9, 0x80, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.pid);
        auto board = PlugFast(c.pid);
        trace.Take();
        ASSERT_EQ(ADC_InitFastITScanV(0), 0u);
        EXPECT_EQ(AdcRequests(*board), (std::vector<AdcRequest>{{kIn, 210, 0, 0}, {kOut, 190, 0, 0}, {kOut, 212, 30, 0}}));
        EXPECT_EQ(ModeRequests(), (std::vector<std::vector<uint8_t>>{{1}}));
        EXPECT_TRUE(AdcModel::Acquisition(*board).FastScanMode);
        EXPECT_EQ(AdcModel::Block(*board), Working(3, c.scan, c.high));
        EXPECT_EQ(adc::AdcStateOf(0)->FastITBakConfig, saved);

        ASSERT_EQ(ADC_SetFastITScanVChannels(0, c.channels), 0u);
        EXPECT_EQ(AdcModel::Block(*board), Working(3, c.setScan, c.setHigh));
        board->ClearWireLog();
        EXPECT_EQ(ADC_SetFastITScanVChannels(0, 0), 87u);
        EXPECT_TRUE(board->WireLog().empty());

        ASSERT_EQ(ADC_ResetFastITScanV(0), 0u);
        EXPECT_EQ(AdcModel::Block(*board), saved);
        EXPECT_EQ(ModeRequests(), (std::vector<std::vector<uint8_t>>{{0}}));
        EXPECT_FALSE(AdcModel::Acquisition(*board).FastScanMode);
        KORVOSIM_DetachAll();
        KORVO_ReloadDeviceLinks();
    }
}

// ZEB: the board's scan range kept, Oversample at least 1, no mode request; a reset writes the
// same saved block every time.
TEST_P(FastScanTest, ZEBWorkingBlock) {
    for (uint8_t oversample : {0, 1, 7}) {
        SCOPED_TRACE(+oversample);
        auto board = PlugFast(k64Channels, oversample);
        saved[20] = 0x21;  // channels 19 to 41
        AdcModel::SetBlock(*board, saved);
        trace.Take();
        ASSERT_EQ(ADC_ZEB_InitFastScanV(0), 0u);
        EXPECT_EQ(AdcModel::Block(*board), Working(std::max<uint8_t>(oversample, 1), 0x93, 0x21));
        EXPECT_EQ(AdcRequests(*board), (std::vector<AdcRequest>{{kIn, 210, 0, 0}, {kOut, 190, 0, 0}}));
        for (int i = 0; i < 2; ++i) {
            ASSERT_EQ(ADC_ZEB_ResetFastScanV(0), 0u);
            EXPECT_EQ(AdcModel::Block(*board), saved);
        }
        EXPECT_EQ(AdcRequests(*board), (std::vector<AdcRequest>(2, {kOut, 190, 0, 0})));
        EXPECT_TRUE(ModeRequests().empty());
        KORVOSIM_DetachAll();
        KORVO_ReloadDeviceLinks();
    }
}

// Before its initialiser a family has nothing to scan with or put back; boards without the bulk
// converter have no fast scans.
TEST_P(FastScanTest, CallsOutOfTurn) {
    auto board = PlugFast(k16Channels);
    std::vector<double> volts(16, kUntouchedV);
    EXPECT_EQ(ADC_SetFastITScanVChannels(0, 4), 21u);
    EXPECT_EQ(ADC_GetFastITScanV(0, volts.data()), 1359u);
    EXPECT_EQ(ADC_ZEB_GetFastScanV(0, volts.data()), 1359u);
    EXPECT_EQ(ADC_ResetFastITScanV(0), 122u);
    EXPECT_EQ(ADC_ZEB_ResetFastScanV(0), 122u);
    EXPECT_EQ(ADC_GetITScanV(0, nullptr), 87u);
    ASSERT_EQ(ADC_ZEB_InitFastScanV(0), 0u);
    board->ClearWireLog();
    EXPECT_EQ(ADC_ZEB_GetFastScanV(0, nullptr), 87u);
    EXPECT_TRUE(board->WireLog().empty());
    EXPECT_EQ(volts, std::vector<double>(16, kUntouchedV));

    KORVOSIM_DetachAll();
    KORVO_ReloadDeviceLinks();
    for (uint32_t pid : {kImmediateInputs, kNoAnalog}) {
        SCOPED_TRACE(pid);
        auto other = Plug(pid);
        EXPECT_EQ(ADC_InitFastITScanV(0), 1349u);
        EXPECT_EQ(ADC_ZEB_InitFastScanV(0), 1349u);
        EXPECT_EQ(ADC_SetFastITScanVChannels(0, 4), 1349u);
        EXPECT_EQ(ADC_GetITScanV(0, volts.data()), 1349u);
        EXPECT_EQ(ADC_ZEB_GetFastScanV(0, volts.data()), 1349u);
        EXPECT_EQ(ADC_ResetFastITScanV(0), 1349u);
        EXPECT_TRUE(other->WireLog().empty());
        KORVOSIM_DetachAll();
        KORVO_ReloadDeviceLinks();
    }
}

// A refused step of an initialiser is its result. A block that could not be read changes
// nothing and keeps no saved block; a refused mode puts the saved block back.
TEST_P(FastScanTest, InitialiserFailures) {
    auto board = PlugFast(k64Channels);
    board->FailNextTransfer(KORVO_ERROR_TRANSFER_FAILED);
    EXPECT_EQ(ADC_InitFastITScanV(0), 31u);
    EXPECT_EQ(AdcModel::Block(*board), saved);
    EXPECT_TRUE(adc::AdcStateOf(0)->FastITBakConfig.empty());
    EXPECT_EQ(ADC_ResetFastITScanV(0), 122u);

    board->SetHandler(212, {});  // the board stalls the mode request
    board->ClearWireLog();
    EXPECT_EQ(ADC_InitFastITScanV(0), 31u);
    EXPECT_EQ(AdcRequests(*board),
              (std::vector<AdcRequest>{{kIn, 210, 0, 0}, {kOut, 190, 0, 0}, {kOut, 212, 30, 0}, {kOut, 190, 0, 0}}));
    EXPECT_EQ(AdcModel::Block(*board), saved);
}

// Each channel's value is the mean of its conversions after the settling ones: with the counting
// pattern (sample k of an acquisition is k) the kept positions show in the volts. FastIT drops
// four conversions of the first channel group (never the last) and one of the others, ZEB one.
// A scan sends the arm request and, for FastIT, the two counter modes, and nothing else.
TEST_P(FastScanTest, SettlingDiscard) {
    struct Case {
        bool fastIT;
        uint32_t pid;
        uint8_t savedOversample;
        uint32_t first, last;
        // The mean of channel c (k = c - first) in counts.
        double (*mean)(uint32_t c, uint32_t k);
    };
    const Case cases[] = {
        {true, k64Channels, 3, 0, 63, [](uint32_t c, uint32_t k) { return c < 4 ? 4.0 * k + 3 : 4.0 * k + 2; }},
        {true, k64Channels, 5, 0, 63, [](uint32_t c, uint32_t k) { return c < 4 ? 6.0 * k + 4.5 : 6.0 * k + 3; }},
        {true, k32Channels, 3, 0, 31, [](uint32_t c, uint32_t k) { return c < 8 ? 4.0 * k + 3 : 4.0 * k + 2; }},
        {false, k16Channels, 0, 3, 9, [](uint32_t, uint32_t k) { return 2.0 * k + 1; }},
        {false, k64Channels, 2, 3, 9, [](uint32_t, uint32_t k) { return 3.0 * k + 1.5; }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.pid << " " << +c.savedOversample);
        auto board = PlugFast(c.pid, c.savedOversample);
        ASSERT_EQ(KORVOSIM_SetStreamSource(board->Id(), 1), 0u);
        ASSERT_EQ(KORVOSIM_SetStreamPacing(board->Id(), 0), 0u);
        ASSERT_EQ(c.fastIT ? ADC_InitFastITScanV(0) : ADC_ZEB_InitFastScanV(0), 0u);
        const uint32_t samples = (c.last - c.first + 1) * (AdcModel::Block(*board)[19] + 1u);
        const uint8_t rangeShift = DeviceTable[0].RangeShift;
        for (int scan = 0; scan < 2; ++scan) {
            board->ClearWireLog();
            std::vector<double> volts(66, kUntouchedV);
            ASSERT_EQ(c.fastIT ? ADC_GetFastITScanV(0, volts.data()) : ADC_ZEB_GetFastScanV(0, volts.data()), 0u);
            std::vector<AdcRequest> expected{{kOut, 188, 0, static_cast<uint16_t>(samples)}};
            if (c.fastIT) expected.insert(expected.end(), {{kOut, 33, 0xB000, 0}, {kOut, 33, 0xB200, 0}});
            EXPECT_EQ(AdcRequests(*board), expected);
            for (uint32_t ch = 0; ch < volts.size(); ++ch) {
                if (ch < c.first || ch > c.last) {
                    EXPECT_EQ(volts[ch], kUntouchedV) << ch;
                    continue;
                }
                const uint8_t code = saved[ch >> rangeShift];
                EXPECT_DOUBLE_EQ(volts[ch], adc::CountsToVolts(c.mean(ch, ch - c.first), code)) << ch;
            }
        }
        EndBulkAcquisitions();
        KORVO_ReloadDeviceLinks();
    }
}

// A scan whose samples never come (the bus clock stands still) gives up after 1000 ms with
// 1460: its acquisition is ended, nothing is written, and ADC_GetITScanV has put the board's
// block back and the mode off. The board then acquires again.
TEST_P(FastScanTest, ScanThatGetsNoSamples) {
    auto board = PlugFast(k16Channels);
    Clock().SetManual(true);
    std::vector<double> volts(16, kUntouchedV);
    trace.Take();
    EXPECT_EQ(ADC_GetITScanV(0, volts.data()), 1460u);
    EXPECT_EQ(volts, std::vector<double>(16, kUntouchedV));
    EXPECT_EQ(AdcModel::Block(*board), saved);
    EXPECT_EQ(ModeRequests(), (std::vector<std::vector<uint8_t>>{{1}, {0}}));
    EXPECT_FALSE(AdcModel::Acquisition(*board).FastScanMode);
    uint32_t left = 0;
    EXPECT_EQ(ADC_BulkPoll(0, &left), 995u);
    std::vector<uint16_t> samples(16);
    EXPECT_EQ(ADC_BulkAcquire(0, 32, samples.data()), 0u);
}

// An unplug while a scan waits for its samples ends the scan with 1617, at once; the board
// plugged in again scans in the same slot once the loss is acknowledged.
TEST_P(FastScanTest, UnplugDuringAScan) {
    auto board = PlugFast(k16Channels);
    Clock().SetManual(true);
    ASSERT_EQ(ADC_ZEB_InitFastScanV(0), 0u);
    std::vector<double> volts(16, kUntouchedV);
    std::atomic<uint32_t> result{0xFFFFFFFFu};
    std::thread scan([&] { result = ADC_ZEB_GetFastScanV(0, volts.data()); });
    const bool waiting = WaitFor([&] { return board->BlockedReads() == 1; });
    KORVOSIM_DetachBoard(board->Id());
    scan.join();
    ASSERT_TRUE(waiting);
    EXPECT_EQ(result.load(), 1617u);
    EXPECT_EQ(volts, std::vector<double>(16, kUntouchedV));
    EXPECT_EQ(ADC_BulkAbort(0), 1617u);

    EXPECT_EQ(ClearDevices(), 0u);
    auto again = PlugFast(k16Channels);
    EXPECT_EQ(ADC_ZEB_InitFastScanV(0), 0u);
}

}  // namespace
}  // namespace korvo::test
