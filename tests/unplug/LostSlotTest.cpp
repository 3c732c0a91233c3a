// What a slot keeps of a board that went away: it is lost at once for every other caller (no call
// on another thread sees it free while the failing transfer closes its handles), and nothing of
// the gone board's stream stays for the next board in the slot.
#include <atomic>
#include <thread>

#include "support/SimFixture.h"

namespace korvo::test {
namespace {

class LostSlotTest : public SimFixture, public ::testing::WithParamInterface<uint32_t> {};
KORVO_BOTH_DRIVERS(LostSlotTest);

TEST_P(LostSlotTest, NeverLooksFreeWhileItsBoardIsLost) {
    for (int round = 0; round < 500; ++round) {
        const uint32_t id = Attach(0x8040, GetParam());
        ASSERT_EQ(GetDevices(), 1u);
        std::atomic<bool> stop{false};
        std::atomic<uint32_t> sawFree{0};
        // Another thread asks the slot over and over: the prologue's answer, then 50 (no ring).
        std::thread watcher([&] {
            while (!stop.load()) {
                uint64_t lost = 0;
                if (KORVO_GetRingLoss(0, &lost) == KORVO_ERROR_NO_BOARD) sawFree.fetch_add(1);
            }
        });
        Board(id)->FailNextTransfer(KORVO_ERROR_DEVICE_REMOVED);
        uint8_t byte = 0;
        EXPECT_EQ(GenericVendorWrite(0, 0xA2, 0x1E00, 0, 1, &byte), 1617u);
        uint64_t lost = 0;
        EXPECT_EQ(KORVO_GetRingLoss(0, &lost), 1617u);
        stop = true;
        watcher.join();
        ASSERT_EQ(sawFree.load(), 0u) << "round " << round;
        ASSERT_EQ(KORVO_CloseDevice(0), 0u);  // acknowledged
        KORVOSIM_DetachAll();
    }
}

// The stream of a gone board is closed by its close call (which reports the loss), so the board
// that takes the slot once the loss is acknowledged opens a stream of its own.
TEST_P(LostSlotTest, TheStreamOfAGoneBoardIsClosed) {
    constexpr uint32_t kStreamingBoard = 0x800C;
    const uint32_t id = Attach(kStreamingBoard, GetParam());
    ASSERT_EQ(GetDevices(), 1u);
    ASSERT_EQ(DIO_StreamOpen(0, 1), 0u);
    ASSERT_EQ(KORVOSIM_DetachBoard(id), 0u);
    uint16_t frame[16];
    uint32_t bytes = 0;
    EXPECT_EQ(DIO_StreamFrame(0, 16, frame, &bytes), 1617u);
    EXPECT_EQ(DIO_StreamClose(0), 1617u);
    EXPECT_EQ(DIO_StreamClose(0), 1617u);
    ASSERT_EQ(KORVO_CloseDevice(0), 0u);
    Attach(kStreamingBoard, GetParam());
    ASSERT_EQ(GetDevices(), 1u);
    EXPECT_EQ(DIO_StreamOpen(0, 1), 0u);
    EXPECT_EQ(DIO_StreamClose(0), 0u);
}

}  // namespace
}  // namespace korvo::test
