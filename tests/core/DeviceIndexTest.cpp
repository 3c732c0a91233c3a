// Device indices, the prologue and closing slots, through the exported entry points.
#include "core/Core.h"
#include "support/SimFixture.h"

namespace korvo::test {
namespace {

class DeviceIndexTest : public SimFixture {
protected:
    // Plugs in `count` boards and returns the mask GetDevices reports.
    uint32_t PlugIn(uint32_t count) {
        for (uint32_t i = 0; i < count; ++i) Attach(0x8008, i % 2 ? KORVOSIM_VENDOR_DRIVER : KORVOSIM_GENERIC_DRIVER);
        return GetDevices();
    }
    // The slot the last control transfer went to.
    uint32_t LastSlot() {
        auto records = trace.Take();
        return records.empty() ? 0xFFFFFFFFu : records.back().DeviceIndex;
    }
    uint32_t Touch(uint32_t index) { return GenericVendorWrite(index, 0xA2, 0x1E00, 0, 0, nullptr); }
};

TEST_F(DeviceIndexTest, IndicesOutOfRangeGive1413BeforeAnythingElse) {
    PlugIn(1);
    trace.Take();
    for (uint32_t index : {32u, 33u, 0x80000000u, 0xFFFFFFFFu, 0xFFFFFFFCu}) {
        SCOPED_TRACE(index);
        EXPECT_EQ(Touch(index), 1413u);
        EXPECT_EQ(KORVO_CloseDevice(index), 1413u);
    }
    EXPECT_EQ(trace.Count(), 0u);
}

TEST_F(DeviceIndexTest, WithoutBoardsEveryIndexFindsNothing) {
    EXPECT_EQ(GetDevices(), 0u);
    EXPECT_EQ(Touch(KORVO_FIRST_DEVICE), 2u);
    EXPECT_EQ(Touch(KORVO_ONLY_DEVICE), 2u);
    EXPECT_EQ(Touch(0), 2u);
    EXPECT_EQ(KORVO_CloseDevice(0), 6u);
}

TEST_F(DeviceIndexTest, SpecialIndicesResolveToPresentSlots) {
    ASSERT_EQ(PlugIn(8), 0xFFu);
    for (uint32_t slot : {0u, 1u, 2u, 4u, 5u, 6u}) ASSERT_EQ(KORVO_CloseDevice(slot), 0u);
    // Boards in slots 3 and 7.
    EXPECT_EQ(Touch(KORVO_FIRST_DEVICE), 0u);
    EXPECT_EQ(LastSlot(), 3u);
    EXPECT_EQ(Touch(KORVO_ONLY_DEVICE), 52u);
    // Only slot 7 left.
    EXPECT_EQ(KORVO_CloseDevice(KORVO_FIRST_DEVICE), 0u);  // closes the lowest present board, 3
    EXPECT_EQ(Touch(3), 2u);
    EXPECT_EQ(Touch(KORVO_ONLY_DEVICE), 0u);
    EXPECT_EQ(LastSlot(), 7u);
}

TEST_F(DeviceIndexTest, CloseFreesTheSlotAndASecondCloseGives6) {
    PlugIn(1);
    EXPECT_EQ(Touch(0), 0u);
    EXPECT_EQ(KORVO_CloseDevice(0), 0u);
    EXPECT_EQ(Touch(0), 2u);
    EXPECT_EQ(KORVO_CloseDevice(0), 6u);
}

TEST_F(DeviceIndexTest, SecondPrologueOnAFilledBoardReadsNothing) {
    PlugIn(1);
    trace.Take();
    EXPECT_EQ(Touch(0), 0u);
    auto records = trace.Take();
    ASSERT_EQ(records.size(), 1u);  // only the write itself: the capability record was filled by GetDevices
    EXPECT_EQ(records[0].Request, 0xA2);
}

}  // namespace
}  // namespace korvo::test
