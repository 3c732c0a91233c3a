// Scans through the exports on the simulated converter: the requests of one scan, what the board
// keeps of it, which elements reach the caller, triggered scans with and without their trigger,
// one channel's volts, the reference measurement, the immediate inputs, and the scans that must
// end although the board does not deliver.
#include <atomic>
#include <bit>
#include <chrono>
#include <cmath>
#include <functional>
#include <thread>

#include "adc/AdcFixture.h"
#include "adc/ScanEngine.h"
#include "sim/AdcModel.h"

namespace korvo::test {
namespace {

using sim::AdcModel;

constexpr uint8_t kIn = 0xC0, kOut = 0x40;
constexpr uint16_t kUntouched = 0xBEEF;
constexpr double kUntouchedV = -99.0;
constexpr uint64_t kQuietNaN = 0xFFF8000000000000;

// A scan call on a thread of its own, for the scans that wait for a trigger. Should a test fail
// with the scan still waiting, the boards are unplugged so that the thread ends.
class PendingScan {
public:
    explicit PendingScan(std::function<uint32_t()> scan) {
        thread_ = std::thread([this, scan] {
            result_ = scan();
            done_ = true;
        });
    }
    ~PendingScan() {
        if (!WaitFor([&] { return done_.load(); }, std::chrono::seconds(30))) KORVOSIM_DetachAll();
        thread_.join();
    }
    // The result, once the scan has ended (0xFFFFFFFF when it did not end in time).
    uint32_t Result() {
        if (!WaitFor([&] { return done_.load(); })) return 0xFFFFFFFFu;
        return result_;
    }

private:
    std::atomic<bool> done_{false};
    uint32_t result_ = 0;
    std::thread thread_;
};

class AdcScanTest : public AdcDriverTest {
protected:
    // A block on the board: every range code `range`, channels start to end, `oversample`,
    // `triggerMode`; CalMode 0.
    void SetBlock(sim::Board &board, uint32_t start, uint32_t end, uint8_t oversample, uint8_t triggerMode = 0,
                  uint8_t range = 0) {
        std::vector<uint8_t> block(AdcModel::Block(board).size(), range);
        block[16] = 0;
        block[17] = triggerMode;
        block[18] = static_cast<uint8_t>((start & 0x0F) | (end & 0x0F) << 4);
        block[19] = oversample;
        if (block.size() > 20) block[20] = static_cast<uint8_t>(start >> 4 | (end & 0xF0));
        AdcModel::SetBlock(board, block);
    }
    // Channel c at `first` + c x `step` volts, for every channel of the board.
    void SetLevels(sim::Board &board, double first, double step) {
        for (uint32_t c = 0; c < AdcModel::Inputs(board); ++c)
            ASSERT_EQ(KORVOSIM_SetAnalogInput(board.Id(), c, first + c * step), 0u);
    }
    static bool Blocked(sim::Board &board) {
        return WaitFor([&] { return board.BlockedReads() == 1; });
    }
    // The data of the traced control requests with code `request`.
    std::vector<std::vector<uint8_t>> Sent(const std::vector<TracedTransfer> &traced, uint8_t request) {
        std::vector<std::vector<uint8_t>> out;
        for (const TracedTransfer &t : traced)
            if (t.Kind == KORVO_TRACE_CONTROL && t.Request == request) out.push_back(t.Data);
        return out;
    }
};
KORVO_BOTH_DRIVERS(AdcScanTest);

// The whole conversation of one scan, and the block the board keeps: TriggerMode bit 2 set and
// bits 0-1 cleared, Oversample 0 raised to 1, so 32 samples for 16 channels.
TEST_P(AdcScanTest, OneScanOnTheWire) {
    auto board = Plug(k16Channels);
    SetBlock(*board, 0, 15, 0, 0x13);
    SetLevels(*board, 0.25, 0.5);
    std::vector<uint16_t> counts(16, kUntouched);
    ASSERT_EQ(ADC_GetScan(0, counts.data()), 0u);
    EXPECT_EQ(AdcRequests(*board), (std::vector<AdcRequest>{
                                       {kIn, 210, 0, 0}, {kOut, 190, 0, 0}, {kOut, 188, 0, 32}, {kOut, 191, 0, 0}}));
    const auto traced = trace.Take();
    std::vector<uint8_t> written(16, 0);
    written.insert(written.end(), {0, 0x14, 0xF0, 1});
    EXPECT_EQ(Sent(traced, 190), std::vector<std::vector<uint8_t>>{written});
    EXPECT_EQ(Sent(traced, 188), (std::vector<std::vector<uint8_t>>{{5, 0, 0, 0}}));
    uint32_t bulkBytes = 0;
    for (const TracedTransfer &t : traced) {
        if (t.Kind != KORVO_TRACE_BULK_IN) continue;
        EXPECT_EQ(t.PipeID, 0x86u);
        bulkBytes += t.Transferred;
    }
    EXPECT_EQ(bulkBytes, 64u);
    EXPECT_EQ(AdcModel::Block(*board), written);
    for (uint32_t c = 0; c < 16; ++c) EXPECT_EQ(counts[c], AdcModel::Reading(*board, c)) << c;
    EXPECT_EQ(counts[3], 11469);  // 1.75 V of 10 V
}

// Oversample cut to fit 1024 samples, and only the scanned elements written, in both units.
TEST_P(AdcScanTest, SampleLimitAndScannedElements) {
    auto board = Plug(k128Channels);
    SetBlock(*board, 0, 127, 255);
    std::vector<uint16_t> counts(130, kUntouched);
    ASSERT_EQ(ADC_GetScan(0, counts.data()), 0u);
    EXPECT_EQ(AdcModel::Block(*board)[19], 7);
    EXPECT_EQ(AdcModel::Acquisition(*board).SamplesSent, 1024u);
    EXPECT_EQ(counts[127], 0u);
    EXPECT_EQ(counts[128], kUntouched);

    SetBlock(*board, 4, 6, 3);
    SetLevels(*board, 0.1, 0.125);
    std::fill(counts.begin(), counts.end(), kUntouched);
    ASSERT_EQ(ADC_GetScan(0, counts.data()), 0u);
    std::vector<double> volts(130, kUntouchedV);
    ASSERT_EQ(ADC_GetScanV(0, volts.data()), 0u);
    for (uint32_t c = 0; c < 130; ++c) {
        if (c >= 4 && c <= 6) {
            EXPECT_EQ(counts[c], AdcModel::Reading(*board, c)) << c;
            EXPECT_DOUBLE_EQ(volts[c], adc::CountsToVolts(counts[c], 0)) << c;
        } else {
            EXPECT_EQ(counts[c], kUntouched) << c;
            EXPECT_EQ(volts[c], kUntouchedV) << c;
        }
    }
    EXPECT_NEAR(volts[6], 0.1 + 6 * 0.125, 10.0 / 65536);
}

// Volts in the range of each channel's range-code byte: on a 64-channel board one byte governs
// four neighbouring channels.
TEST_P(AdcScanTest, VoltsInEachChannelsRange) {
    auto board = Plug(k64Channels);
    SetBlock(*board, 2, 13, 4);
    uint8_t codes[16] = {0, 1, 3, 7};
    ASSERT_EQ(ADC_RangeAll(0, codes, 0), 0u);
    SetLevels(*board, -0.9, 0.1);
    std::vector<double> volts(64, kUntouchedV);
    ASSERT_EQ(ADC_GetScanV(0, volts.data()), 0u);
    const double span[4] = {10, 20, 10, 2};
    for (uint32_t c = 2; c <= 13; ++c) {
        const double level = -0.9 + c * 0.1;
        const uint8_t code = codes[c >> 2];
        EXPECT_DOUBLE_EQ(volts[c], adc::CountsToVolts(AdcModel::Reading(*board, c), code)) << c;
        if (code != 0 || level >= 0) {
            EXPECT_NEAR(volts[c], level, span[c >> 2] / 65536) << c;
        }
    }
    EXPECT_EQ(volts[1], kUntouchedV);
    EXPECT_EQ(volts[14], kUntouchedV);
}

// A block written raw whose scan range is not on the board is refused right after it was read:
// nothing written back, nothing armed.
TEST_P(AdcScanTest, RawBlockOutsideTheBoardIsRefused) {
    struct Case {
        uint32_t pid, start, end;
    };
    for (const Case &c : {Case{k16Channels, 5, 4}, Case{k64Channels, 0, 64}, Case{k32Channels, 40, 200}}) {
        SCOPED_TRACE(c.start);
        auto board = Plug(c.pid);
        SetBlock(*board, c.start, c.end, 3);
        const std::vector<uint8_t> before = AdcModel::Block(*board);
        std::vector<uint16_t> counts(256, kUntouched);
        std::vector<double> volts(256, kUntouchedV);
        EXPECT_EQ(ADC_GetScan(0, counts.data()), 87u);
        EXPECT_EQ(ADC_GetTrigScanV(0, volts.data(), 5), 87u);
        double one = kUntouchedV;
        EXPECT_EQ(ADC_GetChannelV(0, 0, &one), 87u);
        EXPECT_EQ(AdcRequests(*board), (std::vector<AdcRequest>(3, {kIn, 210, 0, 0})));
        EXPECT_EQ(AdcModel::Block(*board), before);
        EXPECT_FALSE(AdcModel::Acquisition(*board).Armed.has_value());
        EXPECT_EQ(std::count(counts.begin(), counts.end(), kUntouched), 256);
        EXPECT_EQ(std::count(volts.begin(), volts.end(), kUntouchedV), 256);
        EXPECT_EQ(one, kUntouchedV);
        KORVOSIM_DetachAll();
        KORVO_ReloadDeviceLinks();
    }
}

// No trigger: the thread starts the conversions after the time-out (0 and below mean 1 ms), the
// result is 1460, the volts are written and the counts are not. The block keeps TriggerMode.
TEST_P(AdcScanTest, TriggerThatNeverComes) {
    auto board = Plug(k16Channels);
    SetBlock(*board, 0, 15, 2, 0x02);
    SetLevels(*board, 1.0, 0.25);
    for (int32_t timeout : {0, -5, 40}) {
        SCOPED_TRACE(timeout);
        std::vector<double> volts(17, kUntouchedV);
        const auto begin = std::chrono::steady_clock::now();
        EXPECT_EQ(ADC_GetTrigScanV(0, volts.data(), timeout), 1460u);
        EXPECT_GE(std::chrono::steady_clock::now() - begin, std::chrono::milliseconds(std::max(timeout, 1)));
        EXPECT_EQ(adc::RunningTimeoutThreads(), 0u);
        for (uint32_t c = 0; c < 16; ++c) EXPECT_NEAR(volts[c], 1.0 + c * 0.25, 10.0 / 65536) << c;
        EXPECT_EQ(volts[16], kUntouchedV);
        EXPECT_EQ(AdcRequests(*board), (std::vector<AdcRequest>{{kIn, 210, 0, 0}, {kOut, 190, 0, 0},
                                                                {kOut, 188, 0, 48}, {kOut, 191, 0, 0}}));
    }
    std::vector<uint16_t> counts(16, kUntouched);
    EXPECT_EQ(ADC_GetTrigScan(0, counts.data(), 1), 1460u);
    EXPECT_EQ(std::count(counts.begin(), counts.end(), kUntouched), 16);
    EXPECT_EQ(AdcModel::Block(*board)[17], 0x06);
    EXPECT_EQ(AdcModel::Acquisition(*board).Triggered, 0u);
    EXPECT_EQ(AdcModel::Acquisition(*board).Started, 4u);
}

// The trigger comes while the caller waits in the bulk read: the scan ends with 0 and the counts,
// and the library sent no start of its own.
TEST_P(AdcScanTest, TriggerFromAnotherThread) {
    auto board = Plug(k32Channels);
    SetBlock(*board, 8, 15, 1, 0x02);
    SetLevels(*board, 0.0, 0.3);
    std::vector<uint16_t> counts(32, kUntouched);
    {
        PendingScan scan([&] { return ADC_GetTrigScan(0, counts.data(), 20000); });
        ASSERT_TRUE(Blocked(*board));
        EXPECT_TRUE(WaitFor([] { return adc::RunningTimeoutThreads() == 1; }));
        EXPECT_EQ(KORVOSIM_TriggerADC(board->Id()), 0u);
        EXPECT_EQ(scan.Result(), 0u);
    }
    EXPECT_EQ(adc::RunningTimeoutThreads(), 0u);
    EXPECT_EQ(AdcModel::Acquisition(*board).Triggered, 1u);
    for (uint32_t c = 0; c < 32; ++c) {
        if (c >= 8 && c <= 15)
            EXPECT_EQ(counts[c], AdcModel::Reading(*board, c)) << c;
        else
            EXPECT_EQ(counts[c], kUntouched) << c;
    }
    EXPECT_EQ(AdcRequests(*board),
              (std::vector<AdcRequest>{{kIn, 210, 0, 0}, {kOut, 190, 0, 0}, {kOut, 188, 0, 16}}));
}

// A board unplugged while a triggered scan waits: the read fails, the thread is ended, the call
// returns 1617 without writing, and the lost slot answers 1617 from then on.
TEST_P(AdcScanTest, UnplugDuringATriggeredScan) {
    auto board = Plug(k64Channels);
    SetBlock(*board, 0, 63, 1, 0x02);
    std::vector<double> volts(64, kUntouchedV);
    {
        PendingScan scan([&] { return ADC_GetTrigScanV(0, volts.data(), 20000); });
        ASSERT_TRUE(Blocked(*board));
        EXPECT_EQ(KORVOSIM_DetachBoard(board->Id()), 0u);
        EXPECT_EQ(scan.Result(), 1617u);
    }
    EXPECT_EQ(adc::RunningTimeoutThreads(), 0u);
    EXPECT_EQ(std::count(volts.begin(), volts.end(), kUntouchedV), 64);
    EXPECT_EQ(ADC_GetScanV(0, volts.data()), 1617u);
    EXPECT_EQ(ADC_GetTrigScanV(0, volts.data(), 10), 1617u);
}

TEST_P(AdcScanTest, UnplugDuringAScan) {
    auto board = Plug(k16Channels);
    board->DetachOnNextBulkRead();
    std::vector<uint16_t> counts(16, kUntouched);
    EXPECT_EQ(ADC_GetScan(0, counts.data()), 1617u);
    EXPECT_EQ(std::count(counts.begin(), counts.end(), kUntouched), 16);
    EXPECT_EQ(ADC_GetScan(0, counts.data()), 1617u);
}

// Reads that succeed with nothing make no progress: a run of kMaxEmptyTransfers ends the scan
// with 31, a shorter run does not.
TEST_P(AdcScanTest, EmptyReadsEndTheScan) {
    auto board = Plug(k16Channels);
    SetBlock(*board, 0, 3, 1);
    std::vector<uint16_t> counts(16, kUntouched);
    for (uint32_t i = 0; i < adc::kMaxEmptyTransfers - 1; ++i) board->QueueIn(0x86, nullptr, 0);
    EXPECT_EQ(ADC_GetScan(0, counts.data()), 0u);
    EXPECT_EQ(counts[0], 0u);
    for (uint32_t i = 0; i < adc::kMaxEmptyTransfers; ++i) board->QueueIn(0x86, nullptr, 0);
    counts.assign(16, kUntouched);
    EXPECT_EQ(ADC_GetScan(0, counts.data()), 31u);
    EXPECT_EQ(std::count(counts.begin(), counts.end(), kUntouched), 16);
    board->ClearIn(0x86);
    double ref = kUntouchedV;
    for (uint32_t i = 0; i < adc::kMaxEmptyTransfers; ++i) board->QueueIn(0x86, nullptr, 0);
    EXPECT_EQ(ADC_GetCalRefV(0, 1, &ref), 31u);
    EXPECT_EQ(ref, kUntouchedV);
}

TEST_P(AdcScanTest, ChannelVolts) {
    auto board = Plug(k32Channels);
    SetBlock(*board, 4, 9, 2);
    SetLevels(*board, 0.5, 0.25);
    double volts = kUntouchedV;
    ASSERT_EQ(ADC_GetChannelV(0, 5, &volts), 0u);
    EXPECT_NEAR(volts, 1.75, 10.0 / 65536);
    ASSERT_EQ(ADC_GetChannelV(0, 31, &volts), 0u);  // on the board, outside the scan
    EXPECT_EQ(std::bit_cast<uint64_t>(volts), kQuietNaN);
    board->ClearWireLog();
    volts = kUntouchedV;
    EXPECT_EQ(ADC_GetChannelV(0, 32, &volts), 1413u);
    EXPECT_EQ(ADC_GetChannelV(0, 0xFFFFFFFF, &volts), 1413u);
    EXPECT_EQ(ADC_GetChannelV(0, 5, nullptr), 87u);
    EXPECT_EQ(volts, kUntouchedV);
    EXPECT_TRUE(AdcRequests(*board).empty());
}

// The reference measurement: 256 conversions of channel 0 on a block that selects the reference,
// in the range of range-code byte 0; the caller's block comes back whatever happens.
TEST_P(AdcScanTest, CalibrationReferences) {
    auto board = Plug(k128Channels);
    SetBlock(*board, 3, 70, 9, 0x12);
    const std::vector<uint8_t> before = AdcModel::Block(*board);
    double volts = kUntouchedV;
    ASSERT_EQ(ADC_GetCalRefV(0, 1, &volts), 0u);
    EXPECT_NEAR(volts, AdcModel::kNominalReference / 65536 * 10, 10.0 / 65536);
    EXPECT_EQ(AdcModel::Block(*board), before);
    auto traced = trace.Take();
    const auto blocks = Sent(traced, 190);
    ASSERT_EQ(blocks.size(), 3u);
    std::vector<uint8_t> working(21, 0);
    working[16] = 3;
    working[17] = 4;  // as the scan wrote it back
    working[19] = 255;
    EXPECT_EQ(blocks[1], working);
    EXPECT_EQ(blocks[2], before);
    EXPECT_EQ(Sent(traced, 188), (std::vector<std::vector<uint8_t>>{{5, 0, 0, 0}}));

    // A stored reference of the board, and the low one measured on the bipolar side.
    {
        std::lock_guard<std::mutex> lock(board->Mutex());
        board->Eeprom[0x1DF2] = 0x60;
        board->Eeprom[0x1DF3] = 0xEA;  // 60000
    }
    ASSERT_EQ(ADC_GetCalRefV(0, 1, &volts), 0u);
    EXPECT_NEAR(volts, 60000.0 / 65536 * 10, 10.0 / 65536);
    uint8_t bipolar[16] = {1};
    ASSERT_EQ(ADC_RangeAll(0, bipolar, 0), 0u);
    const std::vector<uint8_t> bipolarBlock = AdcModel::Block(*board);
    trace.Take();
    ASSERT_EQ(ADC_GetCalRefV(0, 0, &volts), 0u);
    EXPECT_NEAR(volts, 0.0, 20.0 / 65536);
    EXPECT_EQ(Sent(trace.Take(), 190)[0][16], 5);
    EXPECT_EQ(AdcModel::Block(*board), bipolarBlock);

    // An index that names no reference writes the block back as it was and measures nothing; a
    // null pointer sends nothing; a scan that fails still restores.
    board->ClearWireLog();
    volts = kUntouchedV;
    EXPECT_EQ(ADC_GetCalRefV(0, 2, &volts), 1413u);
    EXPECT_EQ(AdcRequests(*board), (std::vector<AdcRequest>{{0xC0, 210, 0, 0}, {0x40, 190, 0, 0}}));
    EXPECT_EQ(AdcModel::Block(*board), bipolarBlock);
    EXPECT_EQ(volts, kUntouchedV);
    EXPECT_EQ(ADC_GetCalRefV(0, 0, nullptr), 87u);
    EXPECT_TRUE(AdcRequests(*board).empty());
    board->SetHandler(188, [](sim::Board &, const sim::ControlRequest &, uint8_t *, uint32_t &) { return 121u; });
    EXPECT_EQ(ADC_GetCalRefV(0, 1, &volts), 121u);
    EXPECT_EQ(volts, kUntouchedV);
    EXPECT_EQ(AdcModel::Block(*board), bipolarBlock);
}

// A block that cannot be put back after the measurement leaves the board measuring the reference:
// the call fails with the write's result and gives no reading.
TEST_P(AdcScanTest, CalibrationReferenceWhoseBlockCannotBePutBack) {
    auto board = Plug(k128Channels);
    // The restoring write is the first transfer after the scan's samples have all arrived.
    struct Context {
        sim::Board *board;
        bool armed = true;
    } context{board.get()};
    KORVO_SetTraceCallback(
        [](const KORVO_TRACE_RECORD *r, void *p) {
            auto *c = static_cast<Context *>(p);
            if (c->armed && r->Kind == KORVO_TRACE_BULK_IN && r->Result == 0 && r->Transferred == r->Requested) {
                c->armed = false;
                c->board->FailNextTransfer(31);
            }
        },
        &context);
    double volts = kUntouchedV;
    EXPECT_EQ(ADC_GetCalRefV(0, 1, &volts), 31u);
    KORVO_SetTraceCallback(nullptr, nullptr);
    EXPECT_FALSE(context.armed);
    EXPECT_EQ(volts, kUntouchedV);
}

TEST_P(AdcScanTest, SoftwareStart) {
    auto board = Plug(k16Channels);
    uint16_t word = 77;
    EXPECT_EQ(ADC_GetImmediate(0, 0x12345, &word), 0u);
    EXPECT_EQ(word, 0u);
    EXPECT_EQ(ADC_GetImmediate(0, 1, nullptr), 998u);
    EXPECT_EQ(AdcRequests(*board), (std::vector<AdcRequest>{{kOut, 191, 0, 0x2345}}));
}

// Boards with the two immediate inputs: a scan is one reading of both, 0-5 V, no block.
TEST_P(AdcScanTest, ImmediateInputs) {
    auto board = Plug(kImmediateInputs);
    ASSERT_EQ(KORVOSIM_SetAnalogInput(board->Id(), 0, 1.25), 0u);
    ASSERT_EQ(KORVOSIM_SetAnalogInput(board->Id(), 1, 4.0), 0u);
    std::vector<double> volts(3, kUntouchedV);
    ASSERT_EQ(ADC_GetScanV(0, volts.data()), 0u);
    ASSERT_EQ(ADC_GetTrigScanV(0, volts.data(), 50), 0u);  // nothing to trigger
    std::vector<uint16_t> counts(3, kUntouched);
    ASSERT_EQ(ADC_GetScan(0, counts.data()), 0u);
    for (uint32_t c = 0; c < 2; ++c) {
        EXPECT_EQ(counts[c], AdcModel::Reading(*board, c));
        EXPECT_DOUBLE_EQ(volts[c], counts[c] * 5.0 / 65536);
    }
    EXPECT_EQ(counts[0], 16384);
    EXPECT_EQ(counts[2], kUntouched);
    EXPECT_EQ(volts[2], kUntouchedV);
    double one = 0;
    ASSERT_EQ(ADC_GetChannelV(0, 1, &one), 0u);
    EXPECT_EQ(one, volts[1]);
    EXPECT_EQ(ADC_GetChannelV(0, 2, &one), 1413u);
    EXPECT_EQ(AdcRequests(*board), std::vector<AdcRequest>(4, {kIn, 191, 0, 0}));
    EXPECT_EQ(ADC_GetImmediate(0, 0, counts.data()), 1349u);
    EXPECT_EQ(ADC_GetCalRefV(0, 0, &one), 1349u);
    EXPECT_TRUE(AdcRequests(*board).empty());

    // A reading that comes short would pass zeros off as readings: refused, nothing written.
    counts.assign(3, kUntouched);
    board->ShortNextReply(2);
    EXPECT_EQ(ADC_GetScan(0, counts.data()), 13u);
    EXPECT_EQ(counts, std::vector<uint16_t>(3, kUntouched));
    volts.assign(3, kUntouchedV);
    board->ShortNextReply(3);
    EXPECT_EQ(ADC_GetScanV(0, volts.data()), 13u);
    EXPECT_EQ(volts, std::vector<double>(3, kUntouchedV));
}

class AdcScanChecksTest : public AdcFixture {};

TEST_F(AdcScanChecksTest, RefusalsSendNothing) {
    auto board = Plug(kNoAnalog);
    uint16_t counts[16];
    double volts[16];
    EXPECT_EQ(ADC_GetImmediate(0, 0, counts), 1349u);
    EXPECT_EQ(ADC_GetScan(0, counts), 1349u);
    EXPECT_EQ(ADC_GetScanV(0, volts), 1349u);
    EXPECT_EQ(ADC_GetTrigScan(0, counts, 10), 1349u);
    EXPECT_EQ(ADC_GetTrigScanV(0, volts, 10), 1349u);
    EXPECT_EQ(ADC_GetChannelV(0, 0, volts), 1349u);
    EXPECT_EQ(ADC_GetCalRefV(0, 0, volts), 1349u);
    EXPECT_TRUE(AdcRequests(*board).empty());

    KORVOSIM_DetachAll();
    KORVO_ReloadDeviceLinks();
    auto analog = Plug(k16Channels);
    EXPECT_EQ(ADC_GetScan(0, nullptr), 87u);
    EXPECT_EQ(ADC_GetScanV(0, nullptr), 87u);
    EXPECT_EQ(ADC_GetTrigScan(0, nullptr, 10), 87u);
    EXPECT_EQ(ADC_GetTrigScanV(0, nullptr, 10), 87u);
    EXPECT_TRUE(AdcRequests(*analog).empty());
}

}  // namespace
}  // namespace korvo::test
