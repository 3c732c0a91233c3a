// Enumeration: slot assignment, both driver passes, lost slots, the 32-board limit.
#include "core/Core.h"
#include "support/SimFixture.h"

namespace korvo::test {
namespace {

// Simulated boards are plugged in and pulled out, and the mask GetDevices returns (bit n for slot
// n) shows which slot each one got. Attach only changes the bus; a board gets its slot when a
// later call enumerates. A slot whose board is lost drops out of the mask but stays reserved until
// KORVO_CloseDevice, ClearDevices or a reload frees it, so several tests force a failing transfer
// first to make the loss known.
class EnumerationTest : public SimFixture {
protected:
    // Uses EXPECT because ASSERT cannot be used in a function that returns a value; a failed query
    // that writes nothing yields 0, which no test here expects.
    uint32_t PidInSlot(uint32_t slot) {
        uint32_t pid = 0;
        EXPECT_EQ(QueryDeviceInfo(slot, &pid, nullptr, nullptr, nullptr, nullptr), 0u);
        return pid;
    }
};

TEST_F(EnumerationTest, VendorDriverBoardsComeFirstThenGenericBoardsInListOrder) {
    Attach(0x8001, KORVOSIM_GENERIC_DRIVER);
    Attach(0x8002, KORVOSIM_VENDOR_DRIVER);
    Attach(0x8003, KORVOSIM_GENERIC_DRIVER);
    Attach(0x8004, KORVOSIM_VENDOR_DRIVER);
    Attach(0x0040, KORVOSIM_AWAITING_FIRMWARE);  // not a running board: not in either pass
    ASSERT_EQ(GetDevices(), 0xFu);
    EXPECT_EQ(PidInSlot(0), 0x8002u);
    EXPECT_EQ(PidInSlot(1), 0x8004u);
    EXPECT_EQ(PidInSlot(2), 0x8001u);
    EXPECT_EQ(PidInSlot(3), 0x8003u);
    EXPECT_TRUE(DeviceTable[0].bCyUSB);
    EXPECT_FALSE(DeviceTable[2].bCyUSB);
}

TEST_F(EnumerationTest, EnumeratingAgainOpensNothingNew) {
    const uint32_t vendor = Attach(0x8008, KORVOSIM_VENDOR_DRIVER);
    const uint32_t generic = Attach(0x8008, KORVOSIM_GENERIC_DRIVER);
    ASSERT_EQ(GetDevices(), 0x3u);
    const uint32_t vendorHandles = Board(vendor)->OpenHandles();
    const uint32_t genericHandles = Board(generic)->OpenHandles();
    // Empties the trace, so the count below covers the second enumeration alone.
    trace.Take();
    EXPECT_EQ(GetDevices(), 0x3u);
    EXPECT_EQ(trace.Count(), 0u);  // filled records are not read again
    EXPECT_EQ(Board(vendor)->OpenHandles(), vendorHandles);
    EXPECT_EQ(Board(generic)->OpenHandles(), genericHandles);
}

TEST_F(EnumerationTest, ReplugGetsANewSlotWhileTheLostSlotWaits) {
    uint32_t ids[3];
    for (uint32_t &id : ids) id = Attach(0x8008);
    ASSERT_EQ(GetDevices(), 0x7u);
    KORVOSIM_DetachBoard(ids[2]);
    // This failing transfer is what marks slot 2 as lost.
    EXPECT_EQ(GenericVendorWrite(2, 0xA2, 0x1E00, 0, 0, nullptr), 1617u);
    Attach(0x8008);  // the same kind of board plugged in again
    // 0xB is binary 1011: slots 0, 1 and 3 are present, while slot 2 is neither reported nor
    // reused.
    EXPECT_EQ(GetDevices(), 0xBu);  // slot 3, not 2
    EXPECT_EQ(GenericVendorWrite(2, 0xA2, 0x1E00, 0, 0, nullptr), 1617u);
    EXPECT_EQ(KORVO_CloseDevice(2), 0u);
    Attach(0x8008);
    EXPECT_EQ(GetDevices(), 0xFu);  // the acknowledged slot is free again
}

TEST_F(EnumerationTest, AGenericBoardInAVendorBoardsOldSlotDoesNotHideIt) {
    Attach(0x8003, KORVOSIM_GENERIC_DRIVER);
    ASSERT_EQ(GetDevices(), 1u);
    Attach(0x8002, KORVOSIM_VENDOR_DRIVER);
    const auto paths = EnumerateInterfacePaths(InterfaceClass::VendorDriver);
    ASSERT_EQ(paths.size(), 1u);
    // Slot 0 carries the path of the vendor-driver board that held it before the generic-driver
    // board took it (a generic-driver board does not set DevPath): the same board, plugged in
    // again on its port, must still be found.
    DeviceTable[0].DevPath = paths[0];
    // Mask 3 means the vendor-driver board was opened in slot 1. A search that compared DevPath
    // alone would take slot 0 for this board, skip it and leave the mask at 1.
    EXPECT_EQ(GetDevices(), 3u);
}

TEST_F(EnumerationTest, AThirtyThirdBoardIsNotOpened) {
    for (int i = 0; i < 32; ++i) Attach(0x8008, i % 2 ? KORVOSIM_VENDOR_DRIVER : KORVOSIM_GENERIC_DRIVER);
    ASSERT_EQ(GetDevices(), 0xFFFFFFFFu);
    // One extra board for each driver pass, since both must stop at a full table.
    const uint32_t extraGeneric = Attach(0x8008, KORVOSIM_GENERIC_DRIVER);
    const uint32_t extraVendor = Attach(0x8008, KORVOSIM_VENDOR_DRIVER);
    EXPECT_EQ(GetDevices(), 0xFFFFFFFFu);
    // The mask has no bit for a 33rd board, so only the handle count can show that one was opened
    // and then dropped.
    EXPECT_EQ(Board(extraGeneric)->OpenHandles(), 0u);
    EXPECT_EQ(Board(extraVendor)->OpenHandles(), 0u);
    EXPECT_EQ(GetDevices(), 0xFFFFFFFFu);
}

TEST_F(EnumerationTest, ClearDevicesWithoutBoardsFreesEveryLostSlot) {
    Attach(0x8008);
    Attach(0x8008, KORVOSIM_VENDOR_DRIVER);
    ASSERT_EQ(GetDevices(), 0x3u);
    KORVOSIM_DetachAll();
    // Both losses must be known before the clear: on a slot not yet marked, ClearDevices would
    // only mark it lost, and a second clear would be needed.
    EXPECT_EQ(GenericVendorWrite(0, 0xA2, 0x1E00, 0, 0, nullptr), 1617u);
    EXPECT_EQ(GenericVendorWrite(1, 0xA2, 0x1E00, 0, 0, nullptr), 1617u);
    EXPECT_EQ(ClearDevices(), 0u);
    // 6 is the answer for a free slot; closing a slot that was still lost would give 0.
    EXPECT_EQ(KORVO_CloseDevice(0), 6u);
    EXPECT_EQ(KORVO_CloseDevice(1), 6u);
}

TEST_F(EnumerationTest, ReloadRenumbersFromZero) {
    Attach(0x8001);
    const uint32_t second = Attach(0x8002);
    Attach(0x8003);
    ASSERT_EQ(GetDevices(), 0x7u);
    // Closing frees slot 0 but leaves its board plugged in, so the reload must find that board
    // again.
    ASSERT_EQ(KORVO_CloseDevice(0), 0u);
    KORVOSIM_DetachBoard(second);
    EXPECT_EQ(KORVO_ReloadDeviceLinks(), 0u);
    EXPECT_EQ(GetDevices(), 0x3u);
    EXPECT_EQ(PidInSlot(0), 0x8001u);
    // This board moves from slot 2 to slot 1, so an index kept from before a reload may mean
    // another board.
    EXPECT_EQ(PidInSlot(1), 0x8003u);
}

TEST_F(EnumerationTest, QueryDeviceInfoOnAnEmptySlotEnumerates) {
    Attach(0x8020, KORVOSIM_VENDOR_DRIVER);
    // dio starts at 99 so that the 0 expected below proves it was written: this board has no DIO
    // bytes.
    uint32_t pid = 0, dio = 99, counters = 0;
    EXPECT_EQ(QueryDeviceInfo(0, &pid, nullptr, nullptr, &dio, &counters), 0u);
    EXPECT_EQ(pid, 0x8020u);
    EXPECT_EQ(dio, 0u);
    EXPECT_EQ(counters, 5u);
}

}  // namespace
}  // namespace korvo::test
