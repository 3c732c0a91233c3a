// Fault injection: each fault acts on the next transfer it matches, once (the descriptor length
// persists), on either driver path.
#include "SimFixture.h"

namespace simtest {
namespace {

class FaultTest : public SimTest {
protected:
    void SetUp() override {
        SimTest::SetUp();
        board = Attach(0x8040, DriverKind::Vendor, 0x0807060504030201ull);
        handle = Open(*board);
    }
    Result ReadSerial() { return Control(handle, 0xC0, 162, 0x1DF8, 0, 8); }

    std::shared_ptr<Board> board;
    PlatformHandle handle = 0;
};

TEST_F(FaultTest, FailNextTransferFailsOnceWithTheGivenError) {
    for (uint32_t error : {5u, 0u, 1460u}) {
        SCOPED_TRACE(error);
        board->FailNextTransfer(error);
        Result failed = ReadSerial();
        EXPECT_FALSE(failed.ok);
        EXPECT_EQ(failed.error, error);  // 0 too: the library must make that 31
        EXPECT_TRUE(ReadSerial().ok);
    }
    board->FailNextTransfer(121);
    Result bulk = BulkWrite(handle, 0x02, {1, 2});
    EXPECT_FALSE(bulk.ok);
    EXPECT_EQ(bulk.error, 121u);
    EXPECT_TRUE(board->TakeOut(0x02).empty());
    // A failed transfer did not reach the firmware.
    EXPECT_EQ(board->WireLog().size(), 3u);
}

TEST_F(FaultTest, ShortNextReplyCutsTheNextDeviceToHostTransfer) {
    board->ShortNextReply(3);
    ASSERT_TRUE(Control(handle, 0x40, 162, 0x1E00, 0, 1, {9}).ok);  // host to device: not matched
    Result cut = ReadSerial();
    ASSERT_TRUE(cut.ok);
    EXPECT_EQ(cut.returned, 38u + 3);
    EXPECT_EQ(cut.data, (std::vector<uint8_t>{1, 2, 3}));
    EXPECT_EQ(ReadSerial().returned, 38u + 8);

    const uint8_t queued[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    board->QueueIn(0x86, queued, sizeof queued);
    board->ShortNextReply(4);
    EXPECT_EQ(BulkRead(handle, 0x86, 10).returned, 4u);
    board->QueueIn(0x86, queued, 1);
    Result rest = BulkRead(handle, 0x86, 10);
    EXPECT_EQ(rest.data, (std::vector<uint8_t>{5, 6, 7, 8, 9, 10}));  // the rest stayed queued, up to its transfer's end
    EXPECT_EQ(BulkRead(handle, 0x86, 10).data, (std::vector<uint8_t>{1}));
}

TEST_F(FaultTest, DescriptorLengthPersistsOnBothPaths) {
    board->SetDescriptorLength(12);
    for (int i = 0; i < 2; ++i) {
        Result d = Control(handle, 0x80, 6, 0x0100, 0, 18);
        ASSERT_TRUE(d.ok);
        EXPECT_EQ(d.returned, 38u + 12);
    }
    EXPECT_EQ(Control(handle, 0xC0, 6, 0x0302, 0, 64).returned, 38u + 18);  // the name is not cut
    std::shared_ptr<Board> generic = Attach(0x8001, DriverKind::Generic);
    generic->SetDescriptorLength(0);
    uint8_t d[18];
    uint32_t n = 99;
    ASSERT_TRUE(Backend().GenericGetDescriptor(OpenInterface(*generic), 1, 0, 0x0409, d, 18, &n));
    EXPECT_EQ(n, 0u);
}

TEST_F(FaultTest, OverReportAddsToTheNextCountOnly) {
    board->OverReportNextTransfer(5);
    Result over = ReadSerial();
    ASSERT_TRUE(over.ok);
    EXPECT_EQ(over.returned, 38u + 8 + 5);
    EXPECT_EQ(over.data[0], 1);
    EXPECT_EQ(ReadSerial().returned, 38u + 8);

    const uint8_t queued[] = {1, 2};
    board->QueueIn(0x82, queued, 2);
    board->OverReportNextTransfer(100);
    Result bulk = BulkRead(handle, 0x82, 16);
    ASSERT_TRUE(bulk.ok);
    EXPECT_EQ(bulk.returned, 102u);

    std::shared_ptr<Board> generic = Attach(0x8001, DriverKind::Generic);
    PlatformHandle iface = OpenInterface(*generic);
    generic->OverReportNextTransfer(1);
    uint32_t n = 0;
    ASSERT_TRUE(Backend().GenericWritePipe(iface, 0x02, queued, 2, &n));
    EXPECT_EQ(n, 3u);
}

TEST_F(FaultTest, DetachOnNextBulkReadUnplugsTheBoardUnderTheRead) {
    const uint8_t queued[] = {1};
    board->QueueIn(0x86, queued, 1);  // even with data waiting, the read is caught by the unplug
    board->DetachOnNextBulkRead();
    EXPECT_TRUE(ReadSerial().ok);  // control transfers are not matched
    Result read = BulkRead(handle, 0x86, 8);
    EXPECT_FALSE(read.ok);
    EXPECT_EQ(read.error, 1167u);
    EXPECT_TRUE(board->Detached());
    EXPECT_EQ(board->BlockedReads(), 0u);
    EXPECT_EQ(Bus::Instance().Find(board->Id()), nullptr);
    EXPECT_TRUE(Backend().InterfacePaths(korvo::InterfaceClass::VendorDriver).empty());
}

// Pipes behave like USB bulk endpoints: a read completes when it is full or when the board ends a
// transfer; a streamed board ends none, so a read waits for all its bytes.
TEST_F(FaultTest, ReadsCompleteWhenFullOrAtTheEndOfATransfer) {
    const uint8_t bytes[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    board->StreamIn(0x86, bytes, 4);
    Result full;
    std::thread reader([&] { full = BulkRead(handle, 0x86, 8); });
    ASSERT_TRUE(WaitFor([&] { return board->BlockedReads() == 1; }));
    board->StreamIn(0x86, bytes + 4, 4);
    reader.join();
    EXPECT_EQ(full.data, std::vector<uint8_t>(bytes, bytes + 8));

    board->QueueIn(0x86, bytes, 0);  // a zero-length packet ends an empty transfer
    EXPECT_EQ(BulkRead(handle, 0x86, 8).returned, 0u);
    board->StreamIn(0x86, bytes, 8);
    board->ClearIn(0x86);
    board->QueueIn(0x86, bytes, 2);
    EXPECT_EQ(BulkRead(handle, 0x86, 8).data, std::vector<uint8_t>(bytes, bytes + 2));
}

}  // namespace
}  // namespace simtest
