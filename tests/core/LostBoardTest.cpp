// What a board that goes away does to its slot, on both driver paths.
#include <atomic>
#include <thread>

#include "core/Core.h"
#include "support/SimFixture.h"

namespace korvo::test {
namespace {

class LostBoardTest : public SimFixture, public ::testing::WithParamInterface<uint32_t> {
protected:
    void SetUp() override {
        SimFixture::SetUp();
        board = Attach(0x8008, GetParam());
        ASSERT_EQ(GetDevices(), 1u);
        trace.Take();
    }
    uint32_t Write() { return GenericVendorWrite(0, 0xA2, 0x1E00, 0, 1, byte); }
    uint32_t Read() {
        uint32_t size = 1;
        return GenericVendorRead(0, 0xA2, 0x1E00, 0, &size, byte);
    }
    uint8_t byte[1] = {0x5A};
    uint32_t board = 0;
};

TEST_P(LostBoardTest, UnpluggedBoardAnswers1617UntilAcknowledged) {
    ASSERT_EQ(KORVOSIM_DetachBoard(board), 0u);
    EXPECT_EQ(Write(), 1617u);
    trace.Take();
    EXPECT_EQ(Write(), 1617u);  // from the prologue, without touching USB
    EXPECT_EQ(Read(), 1617u);
    EXPECT_EQ(trace.Count(), 0u);
    EXPECT_EQ(GetDevices(), 0u);  // a lost slot is not present
    EXPECT_EQ(KORVO_CloseDevice(0), 0u);
    EXPECT_EQ(Write(), 2u);
    EXPECT_EQ(KORVO_CloseDevice(0), 6u);
}

TEST_P(LostBoardTest, DeviceGoneErrorsCloseTheSlot) {
    for (uint32_t error : {2u, 6u, 1167u, 1617u}) {
        SCOPED_TRACE(error);
        Board(board)->FailNextTransfer(error);
        EXPECT_EQ(Write(), 1617u);
        EXPECT_EQ(Write(), 1617u);
        EXPECT_EQ(ClearDevices(), 0u);  // acknowledges the loss
        ASSERT_EQ(GetDevices(), 1u);    // the board is still plugged in: found again
    }
}

TEST_P(LostBoardTest, OtherErrorsKeepTheBoardReady) {
    for (uint32_t error : {1460u, 31u, 87u}) {
        SCOPED_TRACE(error);
        Board(board)->FailNextTransfer(error);
        EXPECT_EQ(Write(), error);
        EXPECT_EQ(Write(), 0u);
    }
    Board(board)->FailNextTransfer(0);  // a failure without an error number
    EXPECT_EQ(Write(), 31u);
    EXPECT_EQ(Write(), 0u);
}

TEST_P(LostBoardTest, ControlReadFailure) {
    Board(board)->FailNextTransfer(1167);
    if (GetParam() == KORVOSIM_VENDOR_DRIVER) {
        // Control reads through the vendor driver report the error and keep the slot.
        EXPECT_EQ(Read(), 1167u);
        EXPECT_EQ(Read(), 0u);
    } else {
        EXPECT_EQ(Read(), 1617u);
        EXPECT_EQ(Read(), 1617u);
    }
}

TEST_P(LostBoardTest, UnplugDuringABlockedBulkRead) {
    uint8_t buffer[64];
    uint32_t got = 12345;
    uint32_t result = 0;
    std::thread reader([&] { result = OXU_GenericBulkIn(0, KORVO_PIPE_IN_6, buffer, sizeof buffer, &got); });
    ASSERT_TRUE(WaitFor([&] { return Board(board)->BlockedReads() == 1; }));
    // A control transfer goes out while the other thread waits in the bulk read.
    EXPECT_EQ(Write(), 0u);
    ASSERT_EQ(KORVOSIM_DetachBoard(board), 0u);
    reader.join();
    EXPECT_EQ(result, 1617u);
    EXPECT_EQ(got, 0u);
    EXPECT_EQ(Write(), 1617u);
}

TEST_P(LostBoardTest, ClosingTheSlotAbandonsABlockedBulkRead) {
    uint8_t buffer[16];
    uint32_t got = 7;
    uint32_t result = 0;
    std::thread reader([&] { result = OXU_GenericBulkIn(0, KORVO_PIPE_IN_6, buffer, sizeof buffer, &got); });
    ASSERT_TRUE(WaitFor([&] { return Board(board)->BlockedReads() == 1; }));
    EXPECT_EQ(KORVO_CloseDevice(0), 0u);
    reader.join();
    EXPECT_EQ(result, 995u);  // the read was cancelled with its handle; the board is not gone
    EXPECT_EQ(got, 0u);
    EXPECT_EQ(Write(), 2u);   // the slot is free, not lost
    EXPECT_EQ(GetDevices(), 1u);
}

TEST_P(LostBoardTest, InjectedDetachWhileABulkReadBlocks) {
    Board(board)->DetachOnNextBulkRead();
    uint8_t buffer[8];
    uint32_t got = 0;
    EXPECT_EQ(OXU_GenericBulkIn(0, KORVO_PIPE_IN_2, buffer, sizeof buffer, &got), 1617u);
    EXPECT_EQ(Board(board), nullptr);  // gone from the bus
}

TEST_P(LostBoardTest, ClearDevicesFindsBoardsThatNoLongerAnswer) {
    ASSERT_EQ(KORVOSIM_DetachBoard(board), 0u);
    EXPECT_EQ(ClearDevices(), 0u);  // the name probe fails: the slot becomes lost
    EXPECT_EQ(Write(), 1617u);
    EXPECT_EQ(ClearDevices(), 0u);  // and is acknowledged by the next clear
    EXPECT_EQ(Write(), 2u);
}

// A transfer made through the slot's handle of a board that has left since, and that fails only
// once the slot holds the next board, is that board's loss, not the new one's: it reports 1617
// and leaves the new board in its slot. (A thread still in a transfer while its caller closed the
// slot and found boards again, as after an abort that does not wait for its worker.)
TEST_P(LostBoardTest, ALateFailureOfTheBoardThatLeftLeavesTheNextBoardInItsSlot) {
    std::atomic<bool> entered{false}, release{false};
    Board(board)->SetHandler(0xF7, [&](sim::Board &, const sim::ControlRequest &, uint8_t *, uint32_t &) {
        entered = true;
        while (!release) std::this_thread::yield();
        return 1167u;  // the board is not connected any more
    });
    uint32_t result = 0;
    std::thread late([&] { result = GenericVendorWrite(0, 0xF7, 0, 0, 1, byte); });
    ASSERT_TRUE(WaitFor([&] { return entered.load(); }));
    ASSERT_EQ(KORVOSIM_DetachBoard(board), 0u);
    ASSERT_EQ(KORVO_ReloadDeviceLinks(), 0u);
    const uint32_t next = Attach(0x8008, GetParam(), 0x4242);
    ASSERT_EQ(GetDevices(), 1u);
    release = true;
    late.join();
    EXPECT_EQ(result, 1617u);
    EXPECT_EQ(GetDevices(), 1u);
    uint64_t serial = 0;
    EXPECT_EQ(GetDeviceSerialNumber(0, &serial), 0u);
    EXPECT_EQ(serial, 0x4242u);
    EXPECT_EQ(Write(), 0u);
    EXPECT_NE(Board(next), nullptr);
}

INSTANTIATE_TEST_SUITE_P(BothDrivers, LostBoardTest,
                         ::testing::Values(KORVOSIM_GENERIC_DRIVER, KORVOSIM_VENDOR_DRIVER),
                         [](const auto &info) { return std::string(KindName(info.param)); });

}  // namespace
}  // namespace korvo::test
