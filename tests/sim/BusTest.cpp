// Plugging simulated boards in and out: IDs, interface paths, and what an unplug does to the
// handles, the blocked reads and later opens.
#include <cstdio>
#include <string>
#include <thread>

#include "KORVO.h"
#include "SimFixture.h"

namespace simtest {
namespace {

using korvo::InterfaceClass;

using BusTest = SimTest;

// Builds the path by hand instead of asking the board, so the tests pin the exact format. The
// product ID is four uppercase hex digits and the board ID is decimal, zero-padded to at least
// four places: 0x8040 and 7 give PID_8040 and BOARD_0007. The class value indexes the GUID table,
// so enumerators and table must keep the same order.
std::string ExpectedPath(uint16_t pid, uint32_t id, InterfaceClass cls) {
    char text[160];
    std::snprintf(text, sizeof text, "\\\\?\\KORVOSIM#VID_0000&PID_%04X#BOARD_%04u#%s", pid, id,
                  korvo::kInterfaceClassGuid[static_cast<int>(cls)]);
    return text;
}

// Each of the three refused attaches breaks one argument only: an unknown driver, a null ID
// pointer, and a product ID wider than 16 bits. Cut to 16 bits, 0x18040 would become the valid
// 0x8040, so the 87 shows that the value is checked before any narrowing.
TEST_F(BusTest, ExtensionApiResults) {
    uint32_t id = 0;
    EXPECT_EQ(KORVOSIM_AttachBoard(0x8040, 0, 3, &id), 87u);
    EXPECT_EQ(KORVOSIM_AttachBoard(0x8040, 0, KORVOSIM_VENDOR_DRIVER, nullptr), 87u);
    EXPECT_EQ(KORVOSIM_AttachBoard(0x18040, 0, KORVOSIM_VENDOR_DRIVER, &id), 87u);
    ASSERT_EQ(KORVOSIM_AttachBoard(0x8040, 0, KORVOSIM_VENDOR_DRIVER, &id), 0u);
    EXPECT_NE(id, 0u);
    EXPECT_EQ(KORVOSIM_DetachBoard(id), 0u);
    // A second detach gives the same 2 as an ID that matches no board; an unplugged board leaves
    // no special state behind.
    EXPECT_EQ(KORVOSIM_DetachBoard(id), 2u);
    EXPECT_EQ(KORVOSIM_DetachBoard(0xFFFFFFFF), 2u);
    uint32_t next = 0;
    ASSERT_EQ(KORVOSIM_AttachBoard(0x8040, 0, KORVOSIM_GENERIC_DRIVER, &next), 0u);
    EXPECT_GT(next, id);  // never reused
    // The second board is still attached here, so the lookup below shows that DetachAll really
    // removed it.
    EXPECT_EQ(KORVOSIM_DetachAll(), 0u);
    EXPECT_EQ(Bus::Instance().Find(next), nullptr);
}

TEST_F(BusTest, PathsCarryProductIdBoardAndClassAndListInAttachOrder) {
    std::shared_ptr<Board> a = Attach(0x8040, DriverKind::Vendor);
    std::shared_ptr<Board> g = Attach(0x80AB, DriverKind::Generic);
    std::shared_ptr<Board> w = Attach(0x8070, DriverKind::AwaitingFirmware);
    std::shared_ptr<Board> b = Attach(0x8001, DriverKind::Vendor);
    EXPECT_EQ(a->Path(), ExpectedPath(0x8040, a->Id(), InterfaceClass::VendorDriver));
    EXPECT_EQ(g->Path(), ExpectedPath(0x80AB, g->Id(), InterfaceClass::GenericDriver));
    EXPECT_EQ(w->Path(), ExpectedPath(0x0070, w->Id(), InterfaceClass::Firmware));  // bit 15 clear while waiting
    // The order checked is that of attaching: b has the lower product ID (0x8001 against 0x8040),
    // so a list sorted by path would put it first and fail.
    EXPECT_EQ(Backend().InterfacePaths(InterfaceClass::VendorDriver), (std::vector<std::string>{a->Path(), b->Path()}));
    EXPECT_EQ(Backend().InterfacePaths(InterfaceClass::GenericDriver), std::vector<std::string>{g->Path()});
    EXPECT_EQ(Backend().InterfacePaths(InterfaceClass::Firmware), std::vector<std::string>{w->Path()});
    EXPECT_TRUE(Backend().OwnsPath(a->Path()));
    // Ownership goes by the path's prefix, whatever its case: {x} is no real class GUID, yet the
    // path is accepted. The next path also has pid_8040 but starts with another bus name, and is
    // refused.
    EXPECT_TRUE(Backend().OwnsPath("\\\\?\\korvosim#vid_0000&pid_8040#board_0001#{x}"));
    EXPECT_FALSE(Backend().OwnsPath("\\\\?\\usb#vid_1234&pid_8040#5&1a2b#{x}"));
    EXPECT_FALSE(Backend().OwnsHandle(0x1234));
    EXPECT_FALSE(Backend().OwnsHandle(korvo::kInvalidHandle));

    ASSERT_EQ(Bus::Instance().Detach(a->Id()), 0u);
    EXPECT_EQ(Backend().InterfacePaths(InterfaceClass::VendorDriver), std::vector<std::string>{b->Path()});
    // Clears the thread's error first, so that the 2 below must come from the failed open.
    korvo::SetThreadLastError(0);
    EXPECT_EQ(Backend().OpenPath(a->Path(), false), kInvalidHandle);
    EXPECT_EQ(korvo::ThreadLastError(), 2u);
    EXPECT_EQ(Backend().OpenPath("\\\\?\\KORVOSIM#nothing", false), kInvalidHandle);
    EXPECT_EQ(korvo::ThreadLastError(), 2u);
}

// While waiting for firmware the board accepts request 160 as a write (0x40, host to device), but
// the same request as a read (0xC0) fails with 31. Standard descriptor requests are still
// answered.
TEST_F(BusTest, BoardWaitingForFirmwareTakesControllerWrites) {
    std::shared_ptr<Board> w = Attach(0x8040, DriverKind::AwaitingFirmware);
    PlatformHandle h = Open(*w);
    EXPECT_TRUE(Control(h, 0x40, 160, 0xE600, 0, 1, {1}).ok);
    EXPECT_TRUE(Control(h, 0x40, 160, 0x0000, 0, 3, {2, 0x20, 0x30}).ok);
    EXPECT_EQ(Control(h, 0xC0, 160, 0xE600, 0, 1).error, 31u);
    Result d = Control(h, 0x80, 6, 0x0100, 0, 18);
    ASSERT_TRUE(d.ok);
    // Bytes 10 and 11 of a USB device descriptor hold the product ID, low byte first: 0x40 | 0x00
    // << 8 gives 0x0040, which is 0x8040 without bit 15, as in the path.
    EXPECT_EQ(d.data[10] | d.data[11] << 8, 0x0040);
}

// Unplugging under each driver path: a blocked read wakes with 1167, everything later on the old
// handles fails with 1167, the path is gone (2), and the handles still close once.
class DetachTest : public SimTest, public ::testing::WithParamInterface<DriverKind> {};

// The board is held by a shared_ptr, so its counters and path can still be checked after the bus
// has dropped it.
TEST_P(DetachTest, UnplugWakesTheBlockedReadAndFailsEverythingAfter) {
    const bool generic = GetParam() == DriverKind::Generic;
    std::shared_ptr<Board> board = Attach(0x8040, GetParam());
    const PlatformHandle h = generic ? OpenInterface(*board) : Open(*board);
    Result blocked;
    std::thread reader([&] {
        if (generic) {
            uint8_t buffer[64];
            blocked.ok = Backend().GenericReadPipe(h, 0x86, buffer, sizeof buffer, &blocked.returned);
            // The last error belongs to the calling thread, so it has to be fetched here on the
            // reader; the test's thread would see its own value.
            blocked.error = blocked.ok ? 0 : korvo::ThreadLastError();
        } else {
            blocked = BulkRead(h, 0x86, 64);
        }
    });
    // Without this wait the unplug could come before the read, which would then fail without ever
    // having blocked, and the wake-up would go untested.
    ASSERT_TRUE(WaitFor([&] { return board->BlockedReads() == 1; }));
    ASSERT_EQ(Bus::Instance().Detach(board->Id()), 0u);
    // Returns only if the unplug woke the read, and makes it safe to look at the result the reader
    // wrote.
    reader.join();
    EXPECT_FALSE(blocked.ok);
    EXPECT_EQ(blocked.error, 1167u);
    EXPECT_EQ(board->BlockedReads(), 0u);
    EXPECT_TRUE(board->Detached());
    EXPECT_EQ(Bus::Instance().Find(board->Id()), nullptr);

    uint32_t n = 0;
    uint8_t byte = 0;
    if (generic) {
        EXPECT_FALSE(Backend().GenericControlTransfer(h, {0xC0, 162, 0, 0, 1}, &byte, 1, &n));
        EXPECT_EQ(korvo::ThreadLastError(), 1167u);
        EXPECT_FALSE(Backend().GenericWritePipe(h, 0x02, &byte, 1, &n));
        EXPECT_EQ(korvo::ThreadLastError(), 1167u);
        EXPECT_FALSE(Backend().GenericGetDescriptor(h, 1, 0, 0, &byte, 1, &n));
        EXPECT_EQ(korvo::ThreadLastError(), 1167u);
    } else {
        EXPECT_EQ(Control(h, 0xC0, 162, 0, 0, 1).error, 1167u);
        EXPECT_EQ(BulkWrite(h, 0x02, {1}).error, 1167u);
        EXPECT_EQ(BulkRead(h, 0x86, 1).error, 1167u);
    }
    korvo::SetThreadLastError(0);
    EXPECT_EQ(Backend().OpenPath(board->Path(), generic), kInvalidHandle);
    EXPECT_EQ(korvo::ThreadLastError(), 2u);

    // The interface handle is freed before the file handle beneath it. Handles released by hand
    // are also taken off the fixture's lists, so that they are not released a second time from
    // there.
    if (generic) {
        EXPECT_TRUE(Backend().GenericFree(h));
        interfaces_.clear();
    }
    ASSERT_EQ(files_.size(), 1u);
    EXPECT_TRUE(Backend().CloseHandle(files_[0]));
    EXPECT_FALSE(Backend().CloseHandle(files_[0]));
    EXPECT_EQ(korvo::ThreadLastError(), 6u);
    files_.clear();
    // Closing still counts down on an unplugged board, on both driver paths.
    EXPECT_EQ(board->OpenHandles(), 0u);
}

// The name function calls everything but Vendor "Generic", and GoogleTest needs unique names, so
// adding a third driver kind here means extending it too.
INSTANTIATE_TEST_SUITE_P(BothDrivers, DetachTest, ::testing::Values(DriverKind::Vendor, DriverKind::Generic),
                         [](const auto &info) { return info.param == DriverKind::Vendor ? "Vendor" : "Generic"; });

TEST_F(BusTest, DetachAllWakesEveryBlockedRead) {
    std::shared_ptr<Board> a = Attach(0x8040, DriverKind::Vendor);
    std::shared_ptr<Board> b = Attach(0x8041, DriverKind::Vendor);
    PlatformHandle ha = Open(*a), hb = Open(*b);
    Result ra, rb;
    std::thread ta([&] { ra = BulkRead(ha, 0x82, 8); });
    std::thread tb([&] { rb = BulkRead(hb, 0x86, 8); });
    // Both reads must be pending, on two boards and two different pipes, before the one DetachAll
    // call; a wake-up that reached only one board would leave a join below hanging.
    ASSERT_TRUE(WaitFor([&] { return a->BlockedReads() == 1 && b->BlockedReads() == 1; }));
    EXPECT_EQ(Bus::Instance().DetachAll(), 0u);
    ta.join();
    tb.join();
    EXPECT_EQ(ra.error, 1167u);
    EXPECT_EQ(rb.error, 1167u);
    EXPECT_TRUE(Backend().InterfacePaths(InterfaceClass::VendorDriver).empty());
}

}  // namespace
}  // namespace simtest
