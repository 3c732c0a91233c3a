// A bulk read that waits for data, against the fake libusb: other transfers go on meanwhile, and
// closing its handle, cancelling its handle's reads or unplugging its board wakes it.
#if defined(KORVO_WITH_LIBUSB)
#include "libusbfake/FakeFixture.h"

namespace korvo::fakeusb {
namespace {

using Bytes = std::vector<uint8_t>;

// The two ways a board is read: through the generic driver's interface handle, or through the
// vendor driver's header on the file handle.
struct Case {
    const char *What;
    bool Driver;
};

TEST_F(LibusbFake, ControlAndBulkTransfersGoOnWhileAnotherThreadWaitsInARead) {
    OpenInterface();
    std::shared_future<Outcome> read = OnThread([this] { return ReadPipe(iface, 0x86, 512); });
    ASSERT_TRUE(AwaitWaiting(1));

    // The waiting thread handles libusb's events; this thread's transfers still complete.
    ReplyWith({0x42, 0x43});
    uint8_t reply[2] = {};
    uint32_t moved = 0;
    ASSERT_TRUE(backend->GenericControlTransfer(iface, UsbSetupPacket{0xC0, 0x50, 0, 0, 2}, reply, 2, &moved));
    EXPECT_EQ(moved, 2u);
    EXPECT_EQ(reply[1], 0x43);
    const Bytes block(64, 0x5A);
    ASSERT_TRUE(backend->GenericWritePipe(iface, 0x02, block.data(), 64, &moved));
    EXPECT_EQ(TakeOut(Board::Running, 0x02), block);
    EXPECT_EQ(read.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
    EXPECT_EQ(WaitingTransfers(), 1u);

    QueueIn(Board::Running, 0x86, Bytes(300, 0x77));
    Outcome o = Result(read);
    ASSERT_TRUE(o.Ok) << o.Error;
    EXPECT_EQ(o.Data, Bytes(300, 0x77));
    CloseInterface();
}

TEST_F(LibusbFake, ClosingAHandleWakesItsWaitingReadsWith995) {
    for (const Case c : {Case{"interface freed under generic reads", false}, Case{"file closed under driver reads", true}}) {
        SCOPED_TRACE(c.What);
        OpenInterface();
        const PlatformHandle reader = c.Driver ? file : iface;
        auto read = [this, c, reader](uint8_t pipe) {
            return OnThread([=, this] { return ReadOn(c.Driver, reader, pipe, 512); });
        };
        std::shared_future<Outcome> reads[] = {read(0x86), read(0x82)};
        ASSERT_TRUE(AwaitWaiting(2));

        if (c.Driver) {
            EXPECT_TRUE(backend->CloseHandle(file));
        } else {
            EXPECT_TRUE(backend->GenericFree(iface));
        }
        for (const std::shared_future<Outcome> &r : reads) {
            Outcome o = Result(r);
            EXPECT_FALSE(o.Ok);
            EXPECT_EQ(o.Error, 995u);
        }
        EXPECT_EQ(WaitingTransfers(), 0u);
        // The closed handle is gone; data that comes later is not taken by anyone.
        Outcome after = ReadOn(c.Driver, reader, 0x86, 8);
        EXPECT_FALSE(after.Ok);
        EXPECT_EQ(after.Error, 6u);
        if (c.Driver) {
            EXPECT_TRUE(backend->GenericFree(iface));
        } else {
            EXPECT_TRUE(backend->CloseHandle(file));
        }
        EXPECT_EQ(OpenHandles(), 0);
        EXPECT_FALSE(Claimed(Board::Running));
    }
}

TEST_F(LibusbFake, CancelReadsEndsTheReadsOfOneHandleAndKeepsItsOtherTransfers) {
    for (const Case c : {Case{"generic reads on the interface", false}, Case{"driver reads on the file", true}}) {
        SCOPED_TRACE(c.What);
        OpenInterface();
        const PlatformHandle reader = c.Driver ? file : iface, other = c.Driver ? iface : file;
        auto read = [this, c](PlatformHandle h, uint8_t pipe) {
            return OnThread([=, this] { return ReadOn(c.Driver, h, pipe, 512); });
        };
        std::shared_future<Outcome> reads[] = {read(reader, 0x86), read(reader, 0x82)};
        // A read on the board's other handle is not this handle's.
        std::shared_future<Outcome> elsewhere = OnThread([this, c, other] { return ReadOn(!c.Driver, other, 0x86, 8); });
        ASSERT_TRUE(AwaitWaiting(3));

        ASSERT_TRUE(backend->CancelReads(reader));
        for (const std::shared_future<Outcome> &r : reads) {
            Outcome o = Result(r);
            EXPECT_FALSE(o.Ok);
            EXPECT_EQ(o.Error, 995u);
        }
        EXPECT_EQ(WaitingTransfers(), 1u);
        QueueIn(Board::Running, 0x86, {7});
        EXPECT_TRUE(Result(elsewhere).Ok);

        // The cancelled reads took the cancel up: the handle's next read gets the board's data.
        QueueIn(Board::Running, 0x82, {8, 9});
        Outcome next = ReadOn(c.Driver, reader, 0x82, 512);
        EXPECT_TRUE(next.Ok) << next.Error;
        EXPECT_EQ(next.Data, (Bytes{8, 9}));

        // Control transfers and writes on the handle go on.
        ReplyWith({0x42});
        uint8_t reply[1] = {};
        uint32_t moved = 0;
        EXPECT_TRUE(backend->GenericControlTransfer(iface, UsbSetupPacket{0xC0, 0x50, 0, 0, 1}, reply, 1, &moved));
        const Bytes block(16, 0x5A);
        if (c.Driver) {
            const DriverTransferHeader header = BulkHeader(0x02);
            Bytes data = block;
            EXPECT_TRUE(backend->DeviceIoControl(file, kIoctlBulkTransfer, header.data(), kDriverHeaderSize,
                                                 data.data(), 16, &moved));
        } else {
            EXPECT_TRUE(backend->GenericWritePipe(iface, 0x02, block.data(), 16, &moved));
        }
        EXPECT_EQ(TakeOut(Board::Running, 0x02), block);
        CloseInterface();
    }
}

TEST_F(LibusbFake, ACancelJustBeforeAReadStartsEndsThatReadOnly) {
    OpenInterface();
    ASSERT_TRUE(backend->CancelReads(iface));
    QueueIn(Board::Running, 0x86, {1, 2, 3});  // would satisfy the read at once
    Outcome o = ReadPipe(iface, 0x86, 512);
    EXPECT_FALSE(o.Ok);
    EXPECT_EQ(o.Error, 995u);
    EXPECT_EQ(WaitingTransfers(), 0u);
    // The data are still there for the read after it.
    o = ReadPipe(iface, 0x86, 512);
    EXPECT_TRUE(o.Ok) << o.Error;
    EXPECT_EQ(o.Data, (Bytes{1, 2, 3}));
    CloseInterface();

    SetThreadLastError(0);
    EXPECT_FALSE(backend->CancelReads(iface));
    EXPECT_EQ(ThreadLastError(), 6u);
}

TEST_F(LibusbFake, UnplugWakesWaitingReadsWith1167AndThePathIsGone) {
    OpenInterface();
    PlatformHandle neighbourFile = backend->OpenPath(kSecondRunningPath, true);
    ASSERT_NE(neighbourFile, kInvalidHandle);
    std::shared_future<Outcome> reads[] = {
        OnThread([this] { return ReadPipe(iface, 0x86, 512); }),
        OnThread([this] { return DriverRead(file, 0x82, 512); }),
    };
    std::shared_future<Outcome> neighbour = OnThread([this, neighbourFile] { return DriverRead(neighbourFile, 0x86, 8); });
    ASSERT_TRUE(AwaitWaiting(3));

    Unplug(Board::Running);
    for (const std::shared_future<Outcome> &r : reads) {
        Outcome o = Result(r);
        EXPECT_FALSE(o.Ok);
        EXPECT_EQ(o.Error, 1167u);
    }
    // The other board's read is still waiting, and still gets its data.
    EXPECT_EQ(WaitingTransfers(), 1u);
    QueueIn(Board::SecondRunning, 0x86, {1});
    EXPECT_TRUE(Result(neighbour).Ok);

    // Every later transfer on the handles fails the same way; the path is no longer there.
    uint8_t data[4] = {};
    uint32_t moved = 0;
    EXPECT_FALSE(backend->GenericControlTransfer(iface, UsbSetupPacket{0xC0, 0x50, 0, 0, 4}, data, 4, &moved));
    EXPECT_EQ(ThreadLastError(), 1167u);
    EXPECT_FALSE(backend->GenericWritePipe(iface, 0x02, data, 4, &moved));
    EXPECT_EQ(ThreadLastError(), 1167u);
    for (bool exclusive : {true, false}) {
        SetThreadLastError(0);
        EXPECT_EQ(backend->OpenPath(kRunningPath, exclusive), kInvalidHandle);
        EXPECT_EQ(ThreadLastError(), 2u);
    }
    EXPECT_EQ(backend->InterfacePaths(InterfaceClass::GenericDriver), std::vector<std::string>{kSecondRunningPath});

    // The handles of the lost board still close, and let go of libusb's handle.
    CloseInterface();
    EXPECT_TRUE(backend->CloseHandle(neighbourFile));
    EXPECT_EQ(OpenHandles(), 0);
}

}  // namespace
}  // namespace korvo::fakeusb

namespace korvo::fakeusb {
namespace {

// A board pulled out in the middle of a read: the controller reports a transaction error first,
// the disconnect only afterwards. The read is reported as the board gone once the board, asked
// for its status, is found gone; a board that answers keeps the error as it was.
TEST_F(LibusbFake, ATransactionErrorIsTheBoardGoneOnlyWhenTheBoardHasLeft) {
    OpenInterface();
    for (bool unplugged : {false, true}) {
        SCOPED_TRACE(unplugged ? "unplugged" : "still there");
        std::shared_future<Outcome> read = OnThread([this] { return ReadPipe(iface, 0x86, 512); });
        ASSERT_TRUE(AwaitWaiting(1));
        TakeControls();
        TransactionError(Board::Running, unplugged);
        const Outcome o = Result(read);
        EXPECT_FALSE(o.Ok);
        EXPECT_EQ(o.Error, unplugged ? 1167u : 31u);
        const std::vector<ControlRecord> asked = TakeControls();
        if (!unplugged) {
            ASSERT_EQ(asked.size(), 1u);  // GET_STATUS, to the device
            EXPECT_EQ(asked[0].Setup, (std::array<uint8_t, 8>{0x80, 0x00, 0, 0, 0, 0, 2, 0}));
        }
    }
}

}  // namespace
}  // namespace korvo::fakeusb

#endif
