// The generic driver of the simulated bus: exclusive opens, interface handles, descriptors, the
// four bulk pipes.
#include "SimFixture.h"

namespace simtest {
namespace {

using korvo::UsbInterfaceInfo;
using korvo::UsbPipeInfo;
using korvo::UsbSetupPacket;

using GenericDriverTest = SimTest;

// The first handle comes straight from the back end, not through Open, because the test closes it
// itself and checks what closing does.
TEST_F(GenericDriverTest, ASecondOpenOfAHeldBoardIsRefused) {
    std::shared_ptr<Board> board = Attach(0x8001, DriverKind::Generic);
    PlatformHandle held = Backend().OpenPath(board->Path(), true);
    ASSERT_NE(held, kInvalidHandle);
    // A shared open is refused just like an exclusive one while the exclusive handle is held. The
    // last error is reset to 0 on each pass, so the 32 (sharing violation) must come from that
    // very call.
    for (bool exclusive : {true, false}) {
        korvo::SetThreadLastError(0);
        EXPECT_EQ(Backend().OpenPath(board->Path(), exclusive), kInvalidHandle);
        EXPECT_EQ(korvo::ThreadLastError(), 32u);
    }
    // The first close releases the board. A second close of the same value fails with 6 (invalid
    // handle) instead of passing silently.
    EXPECT_TRUE(Backend().CloseHandle(held));
    EXPECT_FALSE(Backend().CloseHandle(held));
    EXPECT_EQ(korvo::ThreadLastError(), 6u);
    PlatformHandle again = Open(*board, true);
    // The reopened board gets a new handle value, so a stale copy of the old one cannot stand for
    // the new open.
    EXPECT_NE(again, held);
    EXPECT_TRUE(Backend().OwnsHandle(again));

    // The vendor driver opens one shared handle per thread.
    std::shared_ptr<Board> vendor = Attach(0x8040, DriverKind::Vendor);
    // Open is shared unless told otherwise, so three handles coexist here. With them still open,
    // the exclusive request further down is refused with 32.
    for (int i = 0; i < 3; ++i) Open(*vendor);
    EXPECT_EQ(vendor->OpenHandles(), 3u);
    EXPECT_EQ(Backend().OpenPath(vendor->Path(), true), kInvalidHandle);
    EXPECT_EQ(korvo::ThreadLastError(), 32u);
}

TEST_F(GenericDriverTest, InterfaceHasOneSettingWithFourBulkPipes) {
    std::shared_ptr<Board> board = Attach(0x8001, DriverKind::Generic);
    // A non-zero start value shows that the failed call writes 0 to the output rather than leaving
    // it untouched.
    PlatformHandle iface = 7;
    EXPECT_FALSE(Backend().GenericInitialize(0x4B53000000FFFFFFull, &iface));
    EXPECT_EQ(korvo::ThreadLastError(), 6u);
    EXPECT_EQ(iface, 0u);
    // OpenInterface first opens the board exclusively and then initializes on that file, so the
    // board counts two handles: the file and the interface.
    iface = OpenInterface(*board);
    EXPECT_TRUE(Backend().OwnsHandle(iface));
    EXPECT_EQ(board->OpenHandles(), 2u);

    UsbInterfaceInfo info{};
    ASSERT_TRUE(Backend().GenericQueryInterfaceSettings(iface, 0, &info));
    EXPECT_EQ(info.InterfaceNumber, 0);
    EXPECT_EQ(info.AlternateSetting, 0);
    EXPECT_EQ(info.NumEndpoints, 4);
    EXPECT_EQ(info.InterfaceClass, 0xFF);
    // Setting 1 does not exist. Error 259 (no more items) is how a caller walking the settings, or
    // the pipes below, learns that it has reached the end.
    EXPECT_FALSE(Backend().GenericQueryInterfaceSettings(iface, 1, &info));
    EXPECT_EQ(korvo::ThreadLastError(), 259u);

    // The pipe index maps to a fixed order of IDs. Bit 7 marks the direction: 0x86 and 0x82 are
    // read by the host, 0x02 and 0x06 are written.
    const uint8_t ids[] = {0x86, 0x82, 0x02, 0x06};
    for (uint8_t i = 0; i < 4; ++i) {
        UsbPipeInfo pipe{};
        ASSERT_TRUE(Backend().GenericQueryPipe(iface, 0, i, &pipe));
        EXPECT_EQ(pipe.PipeType, korvo::kPipeBulk);
        EXPECT_EQ(pipe.PipeId, ids[i]);
        EXPECT_EQ(pipe.MaximumPacketSize, 512);
    }
    UsbPipeInfo pipe{};
    EXPECT_FALSE(Backend().GenericQueryPipe(iface, 0, 4, &pipe));
    EXPECT_EQ(korvo::ThreadLastError(), 259u);

    EXPECT_TRUE(Backend().GenericFree(iface));
    EXPECT_FALSE(Backend().GenericFree(iface));
    EXPECT_EQ(korvo::ThreadLastError(), 6u);
    // Pipe 0 was valid a moment ago, so the 6 here, and not 259, shows that the freed handle is
    // checked before the index.
    EXPECT_FALSE(Backend().GenericQueryPipe(iface, 0, 0, &pipe));
    EXPECT_EQ(korvo::ThreadLastError(), 6u);
    // The handle is already freed, so it is dropped from the fixture's list and TearDown does not
    // free it again. The file under it stays in files_ and is closed there.
    interfaces_.clear();

    // Only a generic-driver board has the generic driver.
    std::shared_ptr<Board> vendor = Attach(0x8040, DriverKind::Vendor);
    EXPECT_FALSE(Backend().GenericInitialize(Open(*vendor), &iface));
    EXPECT_EQ(korvo::ThreadLastError(), 50u);
}

TEST_F(GenericDriverTest, DescriptorsAndControlTransfers) {
    std::shared_ptr<Board> board = Attach(0x8004, DriverKind::Generic, 42);
    PlatformHandle iface = OpenInterface(*board);
    uint8_t d[64] = {};
    uint32_t n = 0;
    ASSERT_TRUE(Backend().GenericGetDescriptor(iface, 1, 0, 0x0409, d, 18, &n));
    EXPECT_EQ(n, 18u);
    EXPECT_EQ(d[0], 18);
    // Bytes 10 and 11 hold the product ID, low byte first: 0x04 | 0x80 << 8 = 0x8004.
    EXPECT_EQ(d[10] | d[11] << 8, 0x8004);
    // String 2 is 18 bytes long: 2 of header and 8 UTF-16 characters of 2 bytes. Character k
    // starts at 2 + 2k, so d[16] is the eighth and last one.
    ASSERT_TRUE(Backend().GenericGetDescriptor(iface, 3, 2, 0x0409, d, sizeof d, &n));
    EXPECT_EQ(n, 18u);
    EXPECT_EQ(d[0], 18);
    EXPECT_EQ(d[1], 3);
    EXPECT_EQ(d[2], 'S');
    EXPECT_EQ(d[16], '4');
    // The configuration descriptor (type 2) is not answered and fails with 31, yet the request
    // still reaches the firmware and is counted in the wire log below.
    EXPECT_FALSE(Backend().GenericGetDescriptor(iface, 2, 0, 0, d, sizeof d, &n));
    EXPECT_EQ(korvo::ThreadLastError(), 31u);

    uint8_t serial[8] = {};
    // The serial number is stored low byte first, so 42 lands in the first of its eight bytes.
    ASSERT_TRUE(Backend().GenericControlTransfer(iface, UsbSetupPacket{0xC0, 162, 0x1DF8, 0, 8}, serial, 8, &n));
    EXPECT_EQ(n, 8u);
    EXPECT_EQ(serial[0], 42);
    uint8_t user[2] = {0x12, 0x34};
    ASSERT_TRUE(Backend().GenericControlTransfer(iface, UsbSetupPacket{0x40, 162, 0x1E00, 0, 2}, user, 2, &n));
    EXPECT_EQ(n, 2u);
    uint8_t back[2] = {};
    ASSERT_TRUE(Backend().GenericControlTransfer(iface, UsbSetupPacket{0xC0, 162, 0x1E00, 0, 2}, back, 2, &n));
    EXPECT_EQ(back[1], 0x34);
    // wLength larger than the buffer is the caller's mistake.
    EXPECT_FALSE(Backend().GenericControlTransfer(iface, UsbSetupPacket{0xC0, 162, 0, 0, 9}, back, 2, &n));
    EXPECT_EQ(korvo::ThreadLastError(), 87u);

    std::vector<korvo::sim::ControlRequest> log = board->WireLog();
    // Six entries: three descriptor reads, including the one that failed, then the serial read,
    // the write and the read back. The transfer refused with 87 adds none.
    ASSERT_EQ(log.size(), 6u);  // the descriptor reads reach the firmware as GET_DESCRIPTOR
    EXPECT_TRUE(SameRequest(log[0], {0x80, 6, 0x0100, 0x0409, 18}));
    EXPECT_TRUE(SameRequest(log[1], {0x80, 6, 0x0302, 0x0409, 64}));
    EXPECT_TRUE(SameRequest(log[5], {0xC0, 162, 0x1E00, 0, 2}));
}

TEST_F(GenericDriverTest, PipesReadWhatIsQueuedAndCollectWrites) {
    std::shared_ptr<Board> board = Attach(0x8001, DriverKind::Generic);
    PlatformHandle iface = OpenInterface(*board);
    const uint8_t out[] = {1, 2, 3, 4};
    uint32_t n = 0;
    ASSERT_TRUE(Backend().GenericWritePipe(iface, 0x06, out, 4, &n));
    EXPECT_EQ(n, 4u);
    EXPECT_EQ(board->TakeOut(0x06), (std::vector<uint8_t>{1, 2, 3, 4}));
    // Three bytes are waiting and 512 are asked for. The read completes short with n = 3 instead
    // of waiting for a full buffer.
    board->QueueIn(0x86, out, 3);
    uint8_t in[512] = {};
    ASSERT_TRUE(Backend().GenericReadPipe(iface, 0x86, in, sizeof in, &n));
    EXPECT_EQ(n, 3u);
    EXPECT_EQ(in[2], 3);
    // A read of an OUT pipe and a write to an IN pipe are both refused as a bad parameter.
    EXPECT_FALSE(Backend().GenericReadPipe(iface, 0x02, in, sizeof in, &n));
    EXPECT_EQ(korvo::ThreadLastError(), 87u);
    EXPECT_FALSE(Backend().GenericWritePipe(iface, 0x82, out, 4, &n));
    EXPECT_EQ(korvo::ThreadLastError(), 87u);
}

}  // namespace
}  // namespace simtest
