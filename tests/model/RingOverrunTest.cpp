// A direct replay of what the random sequences found on small rings that the board laps: every
// scan ADC_ReadData returns must be the scan of the counting pattern at its place, the place being
// the samples returned before plus the samples KORVO_GetRingLoss counts, also while the board
// overwrites the ring under a reader that comes late.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <string>
#include <thread>
#include <chrono>
#include <vector>

#include "support/SimFixture.h"

namespace korvo::test {
namespace {

constexpr uint32_t kChannels = 16, kPerChannel = 3, kPerScan = kChannels * kPerChannel;
constexpr uint32_t kRingBytes = 15872;  // 165 scans and a part: neither divides the pattern's period

class RingOverrunTest : public SimFixture {};

// Counts to volts in range code `code`: bit 0 bipolar, bit 1 halves the span, bit 2 divides it by five.
double Volts(uint32_t code, double counts) {
    double v = counts / 65536.0;
    if (code & 1) v = 2 * v - 1;
    if (!(code & 2)) v *= 2;
    if (!(code & 4)) v *= 5;
    return v;
}

TEST_F(RingOverrunTest, EveryScanReturnedIsTheScanAtItsPlace) {
    const uint32_t boardId = Attach(0x8140);
    ASSERT_EQ(GetDevices(), 1u);
    // Each channel in a range of its own (the conversion must carry the channel across the
    // ring's end), channels 0-15, each three times, paced by the converter's clock.
    std::array<uint8_t, 20> block{};
    for (uint32_t c = 0; c < kChannels; ++c) block[c] = static_cast<uint8_t>(c % 8);
    block[18] = (kChannels - 1) << 4;
    block[19] = kPerChannel - 1;
    uint32_t size = block.size();
    ASSERT_EQ(ADC_SetConfig(0, block.data(), &size), 0u);
    ASSERT_EQ(KORVOSIM_SetStreamSource(boardId, 1), 0u);
    ASSERT_EQ(ADC_BulkContinuousRingStart(0, kRingBytes, 4), 0u);

    uint64_t taken = 0, torn = 0, reads = 0;
    std::string first;
    std::vector<double> volts(44 * kChannels);
    for (int i = 0; i < 300; ++i) {
        // Late on purpose, by 0 to 12 ms: the paced board (a million samples a second) laps the
        // ring of 7936 samples every 8 ms, by a different amount each time.
        std::this_thread::sleep_for(std::chrono::milliseconds(i % 7 * 2));
        uint32_t scans = 44;
        const uint32_t result = ADC_ReadData(0, block.data(), &scans, volts.data(), 0.0);
        if (result == KORVO_ERROR_TIMEOUT) continue;
        ASSERT_EQ(result, 0u);
        uint64_t lost = 0;
        ASSERT_EQ(KORVO_GetRingLoss(0, &lost), 0u);
        ASSERT_EQ(lost % kPerScan, 0u);
        ++reads;
        for (uint32_t s = 0; s < scans; ++s) {
            const uint64_t k0 = lost + taken + uint64_t{s} * kPerScan;
            for (uint32_t c = 0; c < kChannels; ++c) {
                double sum = 0;
                for (uint32_t j = 0; j < kPerChannel; ++j) sum += static_cast<double>((k0 + c * kPerChannel + j) & 0xFFFF);
                const double want = Volts(c % 8, sum / kPerChannel);
                if (std::fabs(volts[s * kChannels + c] - want) > 1e-9) {
                    if (torn++ == 0)
                        first = "read " + std::to_string(reads) + " scan " + std::to_string(s) + " channel " +
                                std::to_string(c) + ": " + std::to_string(volts[s * kChannels + c]) + " for " +
                                std::to_string(want) + " at sample " + std::to_string(k0);
                    break;
                }
            }
        }
        taken += uint64_t{scans} * kPerScan;
    }
    uint32_t status = 1;
    EXPECT_EQ(ADC_BulkContinuousEnd(0, &status), 0u);
    EXPECT_EQ(status, 0u);
    EXPECT_GT(reads, 0u);
    EXPECT_EQ(torn, 0u) << "the first: " << first;
}

}  // namespace
}  // namespace korvo::test
