// Direct replays of what the random sequences found around aborted acquisitions: after an abort
// the converter must be idle with its FIFO empty, whatever the acquisition had got to (armed and
// waiting for its trigger, or running), so that the next scan converts the inputs as they are.
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "support/SimFixture.h"

namespace korvo::test {
namespace {

constexpr uint32_t kChannels = 4;
constexpr double kLevel = 0.625;  // 4096 counts in 0-10 V exactly

class AbortedAcquisitionTest : public SimFixture, public ::testing::WithParamInterface<bool> {
protected:
    void SetUp() override {
        SimFixture::SetUp();
        boardId = Attach(0x8140);
        ASSERT_EQ(GetDevices(), 1u);
        for (uint32_t c = 0; c < 16; ++c) ASSERT_EQ(KORVOSIM_SetAnalogInput(boardId, c, kLevel), 0u);
    }
    void TearDown() override {
        SimFixture::TearDown();
        ADC_BulkAbort(0);  // on the closed slot: frees the ended acquisition and joins its thread
    }
    // Ranges 0-10 V, channels 0-3 once each after the settling conversion, the trigger mode given.
    void SetBlock(uint8_t triggerMode) {
        std::array<uint8_t, 20> block{};
        block[17] = triggerMode;
        block[18] = (kChannels - 1) << 4;
        block[19] = 1;
        uint32_t size = block.size();
        ASSERT_EQ(ADC_SetConfig(0, block.data(), &size), 0u);
    }
    uint32_t boardId = 0;
};

// Armed for the trigger input (TriggerMode 2) or counter-paced from the start (1), aborted, then
// a software start (ADC_GetImmediate) and a triggered scan that no trigger starts: the scan's own
// time-out must start it (1460), and it must read the level on the inputs.
TEST_P(AbortedAcquisitionTest, TheNextTriggeredScanConvertsTheInputs) {
    const bool waitsForTrigger = GetParam();
    SetBlock(waitsForTrigger ? 2 : 1);
    ASSERT_EQ(KORVOSIM_SetStreamSource(boardId, 1), 0u);  // the aborted samples would be the counting pattern
    std::vector<uint16_t> buf(32000);
    ASSERT_EQ(ADC_BulkAcquire(0, 2 * buf.size(), buf.data()), 0u);
    ASSERT_EQ(ADC_BulkAbort(0), 0u);
    uint32_t poll = 0, left = 1;
    ASSERT_TRUE(WaitFor([&] {
        poll = ADC_BulkPoll(0, &left);
        return poll != 0 || left == 0;
    }));
    EXPECT_EQ(poll, KORVO_ERROR_ABORTED);
    ASSERT_EQ(KORVOSIM_SetStreamSource(boardId, 0), 0u);

    uint16_t immediate = 0xEEEE;
    ASSERT_EQ(ADC_GetImmediate(0, 0, &immediate), 0u);
    ASSERT_EQ(ADC_ADMode(0, 6, 0), 0u);
    std::array<double, 16> volts;
    volts.fill(-7);
    EXPECT_EQ(ADC_GetTrigScanV(0, volts.data(), 20), KORVO_ERROR_TIMEOUT);
    std::array<double, 16> expected;
    expected.fill(-7);
    for (uint32_t c = 0; c < kChannels; ++c) expected[c] = kLevel;
    EXPECT_EQ(volts, expected);
}

INSTANTIATE_TEST_SUITE_P(Armed, AbortedAcquisitionTest, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool> &info) {
                             return info.param ? "WaitingForItsTrigger" : "Running";
                         });

}  // namespace
}  // namespace korvo::test
