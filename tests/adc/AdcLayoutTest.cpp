// The analog-input layout a caller converts raw counts with: channels and channels per range-code
// byte for each class of board.
#include "adc/AdcFixture.h"

namespace korvo::test {
namespace {

using AdcLayoutTest = AdcFixture;

TEST_F(AdcLayoutTest, EachClassOfBoard) {
    struct Case {
        uint32_t pid, channels, perRangeCode;
    };
    for (const Case c : {Case{k16Channels, 16, 1}, Case{k64Channels, 64, 4}, Case{k32Channels, 32, 8},
                         Case{k128Channels, 128, 8}, Case{kImmediateInputs, 2, 1}}) {
        SCOPED_TRACE(::testing::Message() << std::hex << c.pid);
        Plug(c.pid);
        uint32_t channels = 0, perRangeCode = 0;
        EXPECT_EQ(KORVO_GetAnalogInputLayout(0, &channels, &perRangeCode), 0u);
        EXPECT_EQ(channels, c.channels);
        EXPECT_EQ(perRangeCode, c.perRangeCode);
        EXPECT_EQ(KORVO_GetAnalogInputLayout(0, nullptr, &perRangeCode), 87u);
        KORVOSIM_DetachAll();
        KORVO_CloseDevice(0);
        ClearDevices();
    }
    Plug(kNoAnalog);
    uint32_t channels = 0, perRangeCode = 0;
    EXPECT_EQ(KORVO_GetAnalogInputLayout(0, &channels, &perRangeCode), 1349u);
    EXPECT_EQ(KORVO_GetAnalogInputLayout(40, &channels, &perRangeCode), 1413u);
}

}  // namespace
}  // namespace korvo::test
