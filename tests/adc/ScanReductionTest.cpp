// The arithmetic of the scans, without a board: counts to volts, the Oversample a scan runs
// with, the decoding of the scan range, and the reduction of samples to one value per channel.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "adc/ScanEngine.h"

namespace korvo::adc {
namespace {

TEST(CountsToVoltsTest, WorkedValues) {
    struct Case {
        double average;
        uint8_t code;
        double volts;
    };
    const Case cases[] = {
        {32768, 0, 5.0},   {32768, 1, 0.0},    {0, 1, -10.0},  {49152, 3, 2.5},
        {0, 7, -1.0},      {65535, 0, 10.0 * 65535 / 65536}, {65535, 2, 5.0 * 65535 / 65536},
        {16384, 4, 0.5},   {16384, 6, 0.25},   {16384, 5, -1.0},
        {32768, 0xF8, 5.0},  // only bits 0-2 count
        {32768.5, 0, 5.0 * 32768.5 / 32768},  // an average, not rounded first
    };
    for (const Case &c : cases) EXPECT_DOUBLE_EQ(CountsToVolts(c.average, c.code), c.volts) << c.average << " " << +c.code;
    EXPECT_LT(CountsToVolts(65535, 0), 10.0);
    EXPECT_NEAR(CountsToVolts(65535, 0), 9.9998474, 1e-7);
}

TEST(ScanOversampleTest, RaisedToOneAndCutToTheSampleLimit) {
    struct Case {
        uint8_t requested;
        uint32_t channels;
        uint8_t used;
    };
    const Case cases[] = {
        {0, 16, 1}, {1, 16, 1}, {63, 16, 63}, {64, 16, 63}, {255, 16, 63},
        {255, 128, 7}, {7, 128, 7}, {255, 1, 255}, {255, 160, 5}, {0, 256, 1}, {255, 256, 3},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(ScanOversample(c.requested, c.channels), c.used) << +c.requested << " " << c.channels;
        EXPECT_LE(c.channels * (ScanOversample(c.requested, c.channels) + 1u), kMaxScanSamples);
    }
}

TEST(ScanRangeTest, HighNibblesOnlyInLongBlocks) {
    uint8_t block[kScanConfigSize] = {};
    block[kScanChannelsByte] = 0x63;
    block[kScanChannelsHighByte] = 0x40;
    const TScanRange long_ = DecodeScanRange(block, 21), short_ = DecodeScanRange(block, 20);
    EXPECT_EQ(long_.Start, 3u);
    EXPECT_EQ(long_.End, 70u);
    EXPECT_EQ(short_.Start, 3u);
    EXPECT_EQ(short_.End, 6u);
    block[kScanChannelsHighByte] = 0xF1;
    EXPECT_EQ(DecodeScanRange(block, 21).Start, 19u);
    EXPECT_EQ(DecodeScanRange(block, 21).End, 246u);
}

// A scan of channels 4-6 with Oversample 4: the first sample of each channel is dropped, the mean
// of the other four kept; counts round halves to even; the other elements stay as they were.
TEST(ScanReductionTest, SettlingSampleDroppedAndOnlyScannedElementsWritten) {
    TScan scan;
    scan.StartChannel = 4;
    scan.EndChannel = 6;
    scan.Config[kOversampleByte] = 4;
    scan.Config[0] = 0;  // channels 4-6 with RangeShift 2 are all governed by byte 1
    scan.Config[1] = 1;
    // channel 4: mean 1000.5 after the settling 9999 -> 1000 (even); channel 5: 3.5 -> 4;
    // channel 6: 65535 exactly.
    scan.Samples = {9999, 1000, 1001, 1000, 1001, 0, 3, 4, 3, 4, 0, 65535, 65535, 65535, 65535};
    EXPECT_DOUBLE_EQ(ChannelAverage(scan.Samples, 0, 4), 1000.5);
    EXPECT_DOUBLE_EQ(ChannelAverage(scan.Samples, 1, 4), 3.5);

    std::vector<uint16_t> counts(10, 0xBEEF);
    StoreCounts(scan, counts.data());
    EXPECT_EQ(counts, (std::vector<uint16_t>{0xBEEF, 0xBEEF, 0xBEEF, 0xBEEF, 1000, 4, 65535, 0xBEEF, 0xBEEF, 0xBEEF}));

    std::vector<double> volts(10, -99.0);
    StoreVolts(scan, 2, volts.data());
    for (int c : {0, 1, 2, 3, 7, 8, 9}) EXPECT_EQ(volts[c], -99.0) << c;
    EXPECT_DOUBLE_EQ(volts[4], CountsToVolts(1000.5, 1));
    EXPECT_DOUBLE_EQ(volts[5], CountsToVolts(3.5, 1));
    EXPECT_DOUBLE_EQ(volts[6], 10.0 * 65535 / 65536 * 2 - 10.0);
    StoreVolts(scan, 0, volts.data());  // RangeShift 0: byte 4 onwards, code 0
    EXPECT_DOUBLE_EQ(volts[4], CountsToVolts(1000.5, 0));
}

// Oversample 1: every second sample is the value (the 32-sample scan of 16 channels).
TEST(ScanReductionTest, OversampleOneKeepsEverySecondSample) {
    TScan scan;
    scan.EndChannel = 15;
    scan.Config[kOversampleByte] = 1;
    for (uint16_t i = 0; i < 32; ++i) scan.Samples.push_back(static_cast<uint16_t>(i * 100));
    std::vector<uint16_t> counts(16);
    StoreCounts(scan, counts.data());
    for (uint16_t c = 0; c < 16; ++c) EXPECT_EQ(counts[c], (2 * c + 1) * 100) << c;
}

// The immediate inputs: Oversample 0, one sample per input, 0-5 V.
TEST(ScanReductionTest, ImmediateInputsAreTheirOwnValue) {
    TScan scan;
    scan.EndChannel = 1;
    std::fill(scan.Config.begin(), scan.Config.begin() + 16, uint8_t{2});
    scan.Samples = {13107, 65535};
    std::vector<uint16_t> counts(2);
    StoreCounts(scan, counts.data());
    EXPECT_EQ(counts, (std::vector<uint16_t>{13107, 65535}));
    std::vector<double> volts(2);
    StoreVolts(scan, 0, volts.data());
    EXPECT_DOUBLE_EQ(volts[0], 13107 * 5.0 / 65536);
    EXPECT_DOUBLE_EQ(volts[1], 65535 * 5.0 / 65536);
}

}  // namespace
}  // namespace korvo::adc
