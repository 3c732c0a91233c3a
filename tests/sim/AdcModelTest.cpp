// The simulated converter at the wire: the configuration block, conversions in the eight ranges
// with the converter's error and the calibration tables, the internal references, arming and
// starting acquisitions, the immediate inputs, and the extension calls that drive the inputs.
#include <cmath>
#include <limits>

#include "adc/AdcFixture.h"
#include "sim/AdcModel.h"

namespace korvo::test {
namespace {

using sim::AdcModel;

constexpr uint8_t kOut = 0x40, kIn = 0xC0;

class AdcModelTest : public AdcFixture {
protected:
    // A vendor read of up to `length` bytes: what came back, or the failure's result code.
    std::vector<uint8_t> Read(uint8_t request, uint32_t length, uint32_t *result = nullptr) {
        std::vector<uint8_t> data(length);
        uint32_t size = length;
        const uint32_t r = GenericVendorRead(0, request, 0, 0, &size, data.data());
        if (result) *result = r;
        data.resize(r == 0 ? size : 0);
        return data;
    }
    uint32_t Write(uint8_t request, uint16_t value, uint16_t index, std::vector<uint8_t> data = {}) {
        return GenericVendorWrite(0, request, value, index, static_cast<uint32_t>(data.size()), data.data());
    }
    void Arm(uint32_t samples) {
        ASSERT_EQ(Write(188, static_cast<uint16_t>(samples >> 16), static_cast<uint16_t>(samples), {5, 0, 0, 0}), 0u);
    }
    void Start() { ASSERT_EQ(Write(191, 0, 0), 0u); }
    std::vector<uint16_t> Samples(uint32_t count) {
        std::vector<uint16_t> samples(count);
        uint32_t got = 0;
        EXPECT_EQ(OXU_GenericBulkIn(0, 0x86, samples.data(), 2 * count, &got), 0u);
        EXPECT_EQ(got, 2 * count);
        return samples;
    }
    // A block with every range code `range`, the scan of one channel, Oversample 0 and CalMode.
    std::vector<uint8_t> OneChannel(uint32_t channel, uint8_t range, uint8_t calMode = 0) {
        std::vector<uint8_t> block(board->ProductId() == k16Channels ? 20 : 21, range);
        block[16] = calMode;
        block[17] = 0;
        block[18] = static_cast<uint8_t>((channel & 0x0F) * 0x11);
        block[19] = 0;
        if (block.size() > 20) block[20] = static_cast<uint8_t>((channel >> 4) * 0x11);
        return block;
    }
    // One conversion of a channel under `block`, through the wire.
    uint16_t Convert(const std::vector<uint8_t> &block) {
        EXPECT_EQ(Write(190, 0, 0, block), 0u);
        Arm(1);
        Start();
        return Samples(1)[0];
    }
    void StoreReference(uint16_t h) {
        ASSERT_EQ(Write(162, 0x1DF2, 0, {static_cast<uint8_t>(h), static_cast<uint8_t>(h >> 8)}), 0u);
    }

    std::shared_ptr<sim::Board> board;
};

TEST_F(AdcModelTest, PowerOnBlockAndItsRequests) {
    struct Case {
        uint32_t pid;
        std::vector<uint8_t> tail;  // bytes 16 on
    };
    for (const Case &c : {Case{k16Channels, {0, 0, 0xF0, 0}}, Case{k64Channels, {0, 0, 0xF0, 0, 0x30}},
                          Case{k128Channels, {0, 0, 0xF0, 0, 0x70}}}) {
        SCOPED_TRACE(c.pid);
        board = Plug(c.pid);
        std::vector<uint8_t> expected(16, 0);
        expected.insert(expected.end(), c.tail.begin(), c.tail.end());
        EXPECT_EQ(Read(210, 64), expected);
        EXPECT_EQ(Read(210, 5), std::vector<uint8_t>(5, 0));

        // A write stores at most the block's length; a shorter one keeps the rest.
        std::vector<uint8_t> written(30);
        for (size_t i = 0; i < written.size(); ++i) written[i] = static_cast<uint8_t>(i + 1);
        ASSERT_EQ(Write(190, 0, 0, written), 0u);
        written.resize(expected.size());
        EXPECT_EQ(AdcModel::Block(*board), written);
        ASSERT_EQ(Write(190, 0, 0, {9, 9}), 0u);
        written[0] = written[1] = 9;
        EXPECT_EQ(Read(210, 64), written);
        KORVOSIM_DetachAll();
        KORVO_ReloadDeviceLinks();
    }
}

TEST_F(AdcModelTest, LevelsConvertInTheirRange) {
    board = Plug(k16Channels);
    struct Case {
        double volts;
        uint8_t range;
        uint16_t count;
    };
    for (const Case c : {Case{5.0, 0, 32768}, Case{0.0, 0, 0}, Case{9.99985, 0, 65535}, Case{12.0, 0, 65535},
                         Case{-0.5, 0, 0}, Case{-10.0, 1, 0}, Case{0.0, 1, 32768}, Case{-12.0, 1, 0},
                         Case{2.5, 3, 49152}, Case{2.5, 2, 32768}, Case{1.0, 4, 32768}, Case{-1.0, 5, 16384},
                         Case{0.25, 6, 16384}, Case{-1.0, 7, 0}, Case{1.0, 7, 65535},
                         // 0.1 V in 0-10 V is 655.36 counts, 1 V in +-10 V 36044.8.
                         Case{0.1, 0, 655}, Case{1.0, 1, 36045}}) {
        SCOPED_TRACE(::testing::Message() << c.volts << " V in range " << +c.range);
        ASSERT_EQ(KORVOSIM_SetAnalogInput(boardId, 7, c.volts), 0u);
        EXPECT_EQ(Convert(OneChannel(7, c.range)), c.count);
        EXPECT_EQ(AdcModel::Reading(*board, 7), c.count);
    }
}

TEST_F(AdcModelTest, ConverterErrorComesBeforeTheTable) {
    board = Plug(k16Channels);
    ASSERT_EQ(KORVOSIM_SetAnalogInput(boardId, 0, 5.0), 0u);
    struct Case {
        double gain, offset;
        uint16_t raw;
    };
    for (const Case c : {Case{1.01, -3.0, 33093}, Case{0.5, 0.25, 16384}, Case{1.0, -40000.0, 0},
                         Case{3.0, 0.0, 65535}}) {
        SCOPED_TRACE(::testing::Message() << c.gain << " " << c.offset);
        ASSERT_EQ(KORVOSIM_SetConverterError(boardId, c.gain, c.offset), 0u);
        EXPECT_EQ(Convert(OneChannel(0, 0)), c.raw);
    }
    // The unipolar table turns the raw 33093 into its entry.
    std::vector<uint16_t> table = AdcModel::Table(*board, false);
    table[33093] = 4321;
    AdcModel::SetTable(*board, false, table);
    ASSERT_EQ(KORVOSIM_SetConverterError(boardId, 1.01, -3.0), 0u);
    EXPECT_EQ(Convert(OneChannel(0, 0)), 4321);
}

// A block goes to the table that CalMode bit 2 selects; the table that converts is the one of the
// range's side.
TEST_F(AdcModelTest, TableBlocksLandInTheSideCalModeSelects) {
    board = Plug(k64Channels);
    auto upload = [&](uint8_t calMode, uint16_t offset, uint16_t entries, uint16_t base) {
        ASSERT_EQ(Write(190, 0, 0, OneChannel(0, 0, calMode)), 0u);
        std::vector<uint8_t> bytes = {0xEE, 0xEE, 0xEE};  // left over from an earlier transfer
        for (uint32_t i = 0; i < entries; ++i) {
            bytes.push_back(static_cast<uint8_t>(base + i));
            bytes.push_back(static_cast<uint8_t>((base + i) >> 8));
        }
        uint32_t sent = 0;
        ASSERT_EQ(OXU_GenericBulkOut(0, 0x02, bytes.data(), static_cast<uint32_t>(bytes.size()), &sent), 0u);
        ASSERT_EQ(Write(187, offset, entries), 0u);
    };
    upload(5, 1024, 1024, 0xA000);
    upload(1, 0, 1024, 0x1000);
    upload(4, 65280, 1024, 0x2000);  // runs past the end: only 256 entries fit
    const std::vector<uint16_t> bipolar = AdcModel::Table(*board, true), unipolar = AdcModel::Table(*board, false);
    EXPECT_EQ(bipolar[1023], 1023);
    EXPECT_EQ(bipolar[1024], 0xA000);
    EXPECT_EQ(bipolar[2047], 0xA3FF);
    EXPECT_EQ(bipolar[2048], 2048);
    EXPECT_EQ(bipolar[65280], 0x2000);
    EXPECT_EQ(bipolar[65535], 0x20FF);
    EXPECT_EQ(unipolar[0], 0x1000);
    EXPECT_EQ(unipolar[1023], 0x13FF);
    EXPECT_EQ(unipolar[1024], 1024);
    EXPECT_EQ(unipolar[65535], 65535);
    EXPECT_TRUE(board->TakeOut(0x02).empty());

    // Raw 1100 (0.1678 V in 0-10 V; -9.6643 V in +-10 V) reads through the table of its side.
    ASSERT_EQ(KORVOSIM_SetAnalogInput(boardId, 0, 1100 / 6553.6), 0u);
    EXPECT_EQ(Convert(OneChannel(0, 0)), 1100);
    ASSERT_EQ(KORVOSIM_SetAnalogInput(boardId, 0, 1100 / 3276.8 - 10.0), 0u);
    EXPECT_EQ(Convert(OneChannel(0, 1)), 0xA000 + 1100 - 1024);
}

TEST_F(AdcModelTest, ReferencesFollowTheStoredValue) {
    board = Plug(k16Channels);
    ASSERT_EQ(KORVOSIM_SetAnalogInput(boardId, 0, 3.0), 0u);  // not what a reference reading sees
    struct Case {
        uint16_t stored;
        uint16_t high0to10, highBipolar;
    };
    // H 65102.80704 (nothing stored) reads 65103 in 0-10 V and 32768 + 32551.40352 in +-10 V.
    for (const Case c : {Case{0xFE00, 0xFE00, 32768 + 0x7F00}, Case{0xFFFF, 65103, 65319}, Case{0, 65103, 65319},
                         Case{40000, 40000, 52768}}) {
        SCOPED_TRACE(c.stored);
        StoreReference(c.stored);
        EXPECT_EQ(Convert(OneChannel(0, 0, 1)), 0);
        EXPECT_EQ(Convert(OneChannel(0, 1, 5)), 32768);
        EXPECT_EQ(Convert(OneChannel(0, 0, 3)), c.high0to10);
        EXPECT_EQ(Convert(OneChannel(0, 1, 7)), c.highBipolar);
        EXPECT_EQ(Convert(OneChannel(0, 2, 3)), 65535);  // beyond 0-5 V
    }
    EXPECT_EQ(Convert(OneChannel(0, 0, 0)), 19661);  // 3 V: 19660.8 counts
}

// Channels start to end, each Oversample + 1 times, repeated up to the count; each channel in the
// range of its group's code (four channels per code byte on this board).
TEST_F(AdcModelTest, SamplesFollowTheScanLayout) {
    board = Plug(k64Channels);
    for (uint32_t c = 3; c <= 6; ++c) ASSERT_EQ(KORVOSIM_SetAnalogInput(boardId, c, c - 5.0), 0u);
    std::vector<uint8_t> block(21, 0);
    block[0] = 0;  // channels 0-3: 0-10 V
    block[1] = 1;  // channels 4-7: +-10 V
    block[18] = 0x63;
    block[19] = 1;
    ASSERT_EQ(Write(190, 0, 0, block), 0u);
    Arm(11);
    Start();
    const uint16_t ch3 = 0, ch4 = 29491, ch5 = 32768, ch6 = 36045;  // -2 V (floor), -1, 0, 1 V
    EXPECT_EQ(Samples(11), (std::vector<uint16_t>{ch3, ch3, ch4, ch4, ch5, ch5, ch6, ch6, ch3, ch3, ch4}));
    EXPECT_EQ(AdcModel::Acquisition(*board).SamplesSent, 11u);
}

// A range the library would refuse: only the channels on the board are converted.
TEST_F(AdcModelTest, ScanRangesOffTheBoardNeverReachBeyondIt) {
    board = Plug(k32Channels);
    for (uint32_t c = 0; c < 32; ++c) ASSERT_EQ(KORVOSIM_SetAnalogInput(boardId, c, c * 0.25), 0u);
    std::vector<uint8_t> block(21, 0);
    block[18] = 0x9E;  // start 30, end 41 (0x29)
    block[20] = 0x21;
    ASSERT_EQ(Write(190, 0, 0, block), 0u);
    Arm(5);
    Start();
    EXPECT_EQ(Samples(5), (std::vector<uint16_t>{49152, 50790, 49152, 50790, 49152}));  // 7.5 and 7.75 V

    block[18] = 0x05;  // start 5, end 0: nothing to convert
    block[20] = 0;
    ASSERT_EQ(Write(190, 0, 0, block), 0u);
    Arm(5);
    Start();
    const AdcModel::Acquisitions a = AdcModel::Acquisition(*board);
    EXPECT_EQ(a.Started, 2u);
    EXPECT_EQ(a.SamplesSent, 5u);
}

TEST_F(AdcModelTest, ArmAndStart) {
    board = Plug(k16Channels);
    ASSERT_EQ(KORVOSIM_SetAnalogInput(boardId, 0, 5.0), 0u);
    ASSERT_EQ(Write(190, 0, 0, OneChannel(0, 0)), 0u);
    Start();  // nothing armed: nothing starts
    EXPECT_EQ(AdcModel::Acquisition(*board).Started, 0u);

    Arm(3);
    Arm(0x10002);  // replaces the first arm: wValue carries the high half of the count
    EXPECT_EQ(AdcModel::Acquisition(*board).Armed, std::optional<uint64_t>(0x10002));
    EXPECT_EQ(Read(188, 4), std::vector<uint8_t>(4, 0));  // the FIFO level read leaves the arm alone
    Start();
    EXPECT_EQ(Samples(0x10002), std::vector<uint16_t>(0x10002, 32768));
    Start();  // the acquisition has started: a second start has nothing to start
    const AdcModel::Acquisitions a = AdcModel::Acquisition(*board);
    EXPECT_EQ(a.Started, 1u);
    EXPECT_EQ(a.Triggered, 0u);
    EXPECT_FALSE(a.Armed.has_value());
    EXPECT_EQ(a.LastCommand, (std::array<uint8_t, 4>{5, 0, 0, 0}));
    EXPECT_EQ(a.SamplesSent, 0x10002u);
}

// The stop ends an armed acquisition that has not started: a software start or a trigger edge
// after it starts nothing.
TEST_F(AdcModelTest, TheStopEndsAnArmedAcquisition) {
    board = Plug(k16Channels);
    std::vector<uint8_t> block = OneChannel(0, 0);
    block[17] = 0x02;  // external trigger
    ASSERT_EQ(Write(190, 0, 0, block), 0u);
    Arm(4);
    ASSERT_EQ(Write(188, 0, 0, {2, 0, 2, 0}), 0u);
    EXPECT_FALSE(AdcModel::Acquisition(*board).Armed.has_value());
    Start();
    EXPECT_EQ(KORVOSIM_TriggerADC(boardId), 0u);
    const AdcModel::Acquisitions a = AdcModel::Acquisition(*board);
    EXPECT_EQ(a.Started, 0u);
    EXPECT_EQ(a.Triggered, 0u);
    EXPECT_EQ(Read(188, 4), std::vector<uint8_t>(4, 0));
}

TEST_F(AdcModelTest, TriggerStartsOnlyWithTheExternalTriggerBit) {
    board = Plug(k16Channels);
    ASSERT_EQ(KORVOSIM_SetAnalogInput(boardId, 2, -1.0), 0u);
    std::vector<uint8_t> block = OneChannel(2, 1);
    block[17] = 0x04;  // scan bit: no external trigger
    ASSERT_EQ(Write(190, 0, 0, block), 0u);
    Arm(2);
    EXPECT_EQ(KORVOSIM_TriggerADC(boardId), 0u);
    EXPECT_EQ(AdcModel::Acquisition(*board).Started, 0u);

    block[17] = 0x06;
    ASSERT_EQ(Write(190, 0, 0, block), 0u);
    EXPECT_EQ(KORVOSIM_TriggerADC(boardId), 0u);
    EXPECT_EQ(Samples(2), (std::vector<uint16_t>{29491, 29491}));
    EXPECT_EQ(KORVOSIM_TriggerADC(boardId), 0u);  // nothing armed any more
    const AdcModel::Acquisitions a = AdcModel::Acquisition(*board);
    EXPECT_EQ(a.Started, 1u);
    EXPECT_EQ(a.Triggered, 1u);

    // The software start does not wait for the trigger.
    Arm(1);
    Start();
    EXPECT_EQ(Samples(1), std::vector<uint16_t>{29491});
}

TEST_F(AdcModelTest, ImmediateInputsRead0To5V) {
    board = Plug(kImmediateInputs);
    ASSERT_EQ(KORVOSIM_SetAnalogInput(boardId, 0, 2.5), 0u);
    ASSERT_EQ(KORVOSIM_SetAnalogInput(boardId, 1, 5.5), 0u);
    EXPECT_EQ(Read(191, 4), (std::vector<uint8_t>{0x00, 0x80, 0xFF, 0xFF}));
    EXPECT_EQ(Read(191, 1), std::vector<uint8_t>{0x00});
    ASSERT_EQ(KORVOSIM_SetConverterError(boardId, 0.5, 1.0), 0u);
    EXPECT_EQ(Read(191, 4), (std::vector<uint8_t>{0x01, 0x40, 0x00, 0x80}));
    uint32_t result = 0;
    Read(210, 20, &result);  // no configuration block on these boards
    EXPECT_NE(result, 0u);
}

TEST_F(AdcModelTest, CalibrationQueryAnswersTheBoardsOption) {
    board = Plug(k16Channels);
    EXPECT_EQ(Read(186, 1), std::vector<uint8_t>{0xBB});
    AdcModel::SetCalibrationReply(*board, {0xBA});
    EXPECT_EQ(Read(186, 1), std::vector<uint8_t>{0xBA});
    AdcModel::SetCalibrationReply(*board, {});
    EXPECT_TRUE(Read(186, 1).empty());
}

TEST_F(AdcModelTest, ExtensionCallResults) {
    const uint32_t bulk = Attach(k16Channels), immediate = Attach(kImmediateInputs), digital = Attach(kNoAnalog);
    const uint32_t waiting = Attach(k16Channels, KORVOSIM_AWAITING_FIRMWARE);
    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    EXPECT_EQ(KORVOSIM_SetAnalogInput(bulk, 15, -3.0), 0u);
    EXPECT_EQ(KORVOSIM_SetAnalogInput(bulk, 16, 1.0), 87u);
    EXPECT_EQ(KORVOSIM_SetAnalogInput(bulk, 0, nan), 87u);
    EXPECT_EQ(KORVOSIM_SetAnalogInput(immediate, 1, 1.0), 0u);
    EXPECT_EQ(KORVOSIM_SetAnalogInput(immediate, 2, 1.0), 87u);
    EXPECT_EQ(KORVOSIM_SetConverterError(bulk, inf, 0.0), 87u);
    EXPECT_EQ(KORVOSIM_SetConverterError(bulk, 1.0, nan), 87u);
    EXPECT_EQ(KORVOSIM_SetConverterError(immediate, 1.0, 2.0), 0u);
    EXPECT_EQ(KORVOSIM_TriggerADC(immediate), 0u);
    for (const uint32_t none : {digital, waiting}) {
        EXPECT_EQ(KORVOSIM_SetAnalogInput(none, 0, 1.0), 1349u);
        EXPECT_EQ(KORVOSIM_SetConverterError(none, 1.0, 0.0), 1349u);
        EXPECT_EQ(KORVOSIM_TriggerADC(none), 1349u);
    }
    EXPECT_EQ(KORVOSIM_SetAnalogInput(9999, 0, 1.0), 2u);
    EXPECT_EQ(KORVOSIM_SetConverterError(9999, 1.0, 0.0), 2u);
    EXPECT_EQ(KORVOSIM_TriggerADC(9999), 2u);
    EXPECT_EQ(AdcModel::Input(*Board(bulk), 15), -3.0);
}

}  // namespace
}  // namespace korvo::test
