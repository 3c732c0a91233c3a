// The libusb back end's transfers against the fake libusb: control and bulk transfers on the
// generic path, and the vendor driver's requests decoded from their header, as the device sees them.
#if defined(KORVO_WITH_LIBUSB)
#include "libusbfake/FakeFixture.h"

namespace korvo::fakeusb {
namespace {

using Bytes = std::vector<uint8_t>;
using Wire = std::array<uint8_t, 8>;

// A vendor-driver control request: the header, then its data stage.
Bytes DriverRequest(uint8_t type, uint8_t request, uint16_t value, uint16_t index, const Bytes &data) {
    // The size of data becomes the length in the header. For a device-to-host request, data is
    // only zeroed room for the reply.
    const DriverTransferHeader header = ControlHeader(type, request, value, index, static_cast<uint32_t>(data.size()));
    Bytes b(kDriverHeaderSize + data.size());
    std::copy(header.begin(), header.end(), b.begin());
    std::copy(data.begin(), data.end(), b.begin() + kDriverHeaderSize);
    return b;
}

// Sends each setup packet through the generic path and compares three things: what the device saw,
// how many bytes were reported, and what reached the caller's buffer.
TEST_F(LibusbFake, ControlTransfersInBothDirections) {
    struct Case {
        const char *What;
        UsbSetupPacket Setup;
        Bytes Send;   // host to device
        Bytes Reply;  // what the device answers a device-to-host request with
        Wire OnWire;
        Bytes Received;
    };
    // The read case shows both conversions: the value 0x1234 appears on the wire as 0x34, 0x12,
    // and a reply of five bytes is cut to the requested four.
    const Case cases[] = {
        {"read", {0xC0, 0x12, 0x1234, 0x5678, 4}, {}, {0xAA, 0xBB, 0xCC, 0xDD, 0xEE},
         {0xC0, 0x12, 0x34, 0x12, 0x78, 0x56, 0x04, 0x00}, {0xAA, 0xBB, 0xCC, 0xDD}},
        {"short read", {0xC0, 0x13, 0, 1, 8}, {}, {1, 2, 3}, {0xC0, 0x13, 0, 0, 1, 0, 8, 0}, {1, 2, 3}},
        {"write", {0x40, 0x14, 0xBEEF, 0x0102, 3}, {7, 8, 9}, {}, {0x40, 0x14, 0xEF, 0xBE, 0x02, 0x01, 3, 0}, {}},
        {"write without data", {0x40, 0x15, 1, 0, 0}, {}, {}, {0x40, 0x15, 1, 0, 0, 0, 0, 0}, {}},
    };
    OpenInterface();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.What);
        ReplyWith(c.Reply);
        // The buffer is larger than any of the transfers and filled with 0xEE, so a byte written
        // beyond the reply can be seen.
        Bytes buffer(16, 0xEE);
        std::copy(c.Send.begin(), c.Send.end(), buffer.begin());
        uint32_t moved = 99;
        ASSERT_TRUE(backend->GenericControlTransfer(iface, c.Setup, buffer.data(), 16, &moved)) << ThreadLastError();
        const bool toHost = (c.Setup.RequestType & 0x80) != 0;
        EXPECT_EQ(moved, toHost ? c.Received.size() : c.Send.size());
        // Taking the records also empties the list, so each case must find exactly one. The first
        // case thereby shows that opening the interface sent no control transfer.
        std::vector<ControlRecord> sent = TakeControls();
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].On, Board::Running);
        EXPECT_EQ(sent[0].Setup, c.OnWire);
        EXPECT_EQ(sent[0].Data, c.Send);
        EXPECT_EQ(sent[0].TimeoutMs, 42000u);  // the generic path bounds every control transfer
        if (toHost) {
            EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + moved), c.Received);
            EXPECT_EQ(buffer[moved], 0xEE);  // nothing written past what came
        }
    }
    CloseInterface();
}

TEST_F(LibusbFake, FailedControlTransfers) {
    OpenInterface();
    // Answers go by request code and hold for the whole loop. Request 0x10 is left at Normal, so
    // the last two cases can fail only in the back end.
    AnswerRequest(0x30, Answer::Stall);
    AnswerRequest(0x31, Answer::Never);
    struct Case {
        const char *What;
        UsbSetupPacket Setup;
        uint32_t Size;
        bool NullData;
        uint32_t Error;
        bool ReachesTheDevice;
    };
    // The unanswered case ends at once, because the fake times out a transfer that has a time-out
    // without waiting for it. The last two are refused before submission: five bytes do not fit a
    // buffer of four, and a null buffer cannot supply four.
    const Case cases[] = {
        {"stalled", {0xC0, 0x30, 0, 0, 4}, 4, false, 31, true},
        {"never answered", {0xC0, 0x31, 0, 0, 4}, 4, false, 1460, true},
        {"wLength beyond the buffer", {0xC0, 0x10, 0, 0, 5}, 4, false, 87, false},
        {"no buffer for the data", {0x40, 0x10, 0, 0, 4}, 4, true, 87, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.What);
        uint8_t buffer[8] = {};
        uint32_t moved = 99;
        // Cleared so that an error left by the previous case cannot pass for this one's.
        SetThreadLastError(0);
        EXPECT_FALSE(backend->GenericControlTransfer(iface, c.Setup, c.NullData ? nullptr : buffer, c.Size, &moved));
        EXPECT_EQ(ThreadLastError(), c.Error);
        EXPECT_EQ(moved, 0u);
        // The stalled and the unanswered request count as received, since the fake records a
        // request before it decides on the answer.
        EXPECT_EQ(TakeControls().size(), c.ReachesTheDevice ? 1u : 0u);
    }
    CloseInterface();
}

TEST_F(LibusbFake, BulkWritesAndReadsIncludingAShortRead) {
    OpenInterface();
    const Bytes block = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    uint32_t moved = 0;
    ASSERT_TRUE(backend->GenericWritePipe(iface, 0x02, block.data(), 10, &moved));
    EXPECT_EQ(moved, 10u);
    EXPECT_EQ(TakeOut(Board::Running, 0x02), block);
    // The other OUT pipe must stay empty, which shows that the endpoint address was passed on.
    EXPECT_EQ(TakeOut(Board::Running, 0x06), Bytes{});

    // Each pipe reads its own data; a read that gets less than it asked for succeeds with less.
    Bytes small(100), large(600);
    // The product wraps at 256, so byte 37 is 259 - 256 = 3. The repeat length of 256 makes
    // shifted or misplaced data show up.
    for (size_t i = 0; i < large.size(); ++i) large[i] = static_cast<uint8_t>(i * 7);
    small.assign(large.begin(), large.begin() + 100);
    // Queued first but read last, so a back end that mixed up the two IN pipes would return the
    // wrong bytes.
    QueueIn(Board::Running, 0x82, {0x82});
    QueueIn(Board::Running, 0x86, small);
    QueueIn(Board::Running, 0x86, large);
    // The two chunks for 0x86 are delivered one per read: 100 bytes into a buffer of 512 are a
    // short read, while the 600 of the next one overflow it.
    Outcome read = ReadPipe(iface, 0x86, 512);
    ASSERT_TRUE(read.Ok) << read.Error;
    EXPECT_EQ(read.Data, small);
    // More than the buffer holds: the board overflowed the read.
    read = ReadPipe(iface, 0x86, 512);
    EXPECT_FALSE(read.Ok);
    EXPECT_EQ(read.Error, 234u);
    read = ReadPipe(iface, 0x82, 512);
    ASSERT_TRUE(read.Ok);
    EXPECT_EQ(read.Data, Bytes{0x82});

    // A pipe used against its direction sends nothing.
    EXPECT_FALSE(backend->GenericWritePipe(iface, 0x86, block.data(), 10, &moved));
    EXPECT_EQ(ThreadLastError(), 87u);
    EXPECT_FALSE(ReadPipe(iface, 0x02, 8).Ok);
    EXPECT_EQ(ThreadLastError(), 87u);
    EXPECT_EQ(WaitingTransfers(), 0u);
    EXPECT_EQ(TakeOut(Board::Running, 0x86), Bytes{});
    CloseInterface();
}

TEST_F(LibusbFake, TheDriverHeaderBecomesAControlTransfer) {
    // Opened shared and used without GenericInitialize: driver requests go to the file handle
    // itself, not to an interface handle.
    PlatformHandle h = backend->OpenPath(kRunningPath, false);
    ASSERT_NE(h, kInvalidHandle);
    uint32_t returned = 0;

    // Device to host, in place: the header stays, the reply follows it.
    ReplyWith({0x11, 0x22, 0x33, 0x44, 0x55, 0x66});
    Bytes request = DriverRequest(0xC0, 0x20, 0x0302, 0x0004, Bytes(6, 0));
    // Copied before the call, because request serves as both input and output and could be
    // overwritten.
    const Bytes header(request.begin(), request.begin() + kDriverHeaderSize);
    ASSERT_TRUE(backend->DeviceIoControl(h, kIoctlControlTransfer, request.data(), 44, request.data(), 44, &returned));
    // The count includes the 38 header bytes: 38 + 6 = 44.
    EXPECT_EQ(returned, 44u);
    EXPECT_EQ(Bytes(request.begin(), request.begin() + kDriverHeaderSize), header);
    EXPECT_EQ(Bytes(request.begin() + kDriverHeaderSize, request.end()), (Bytes{0x11, 0x22, 0x33, 0x44, 0x55, 0x66}));

    // Into another buffer: it gets the header too.
    const Bytes in = DriverRequest(0xC0, 0x20, 0x0302, 0x0004, Bytes(6, 0));
    // Filled with 0xEE so that the header found at the front must have been written by the call.
    Bytes reply(44, 0xEE);
    ReplyWith({9, 8});
    ASSERT_TRUE(backend->DeviceIoControl(h, kIoctlControlTransfer, in.data(), 44, reply.data(), 44, &returned));
    EXPECT_EQ(returned, 40u);  // a short reply
    EXPECT_EQ(Bytes(reply.begin(), reply.begin() + kDriverHeaderSize), header);
    EXPECT_EQ(reply[38], 9);
    EXPECT_EQ(reply[39], 8);

    // Host to device, with the header's time-out of 0: no time-out at all.
    request = DriverRequest(0x40, 0x21, 5, 6, {1, 2, 3});
    // Bytes 8 to 11 of the header hold the time-out. Left as ControlHeader fills them they give
    // the 42000 ms checked for the first request below.
    std::fill(request.begin() + 8, request.begin() + 12, 0);
    ASSERT_TRUE(backend->DeviceIoControl(h, kIoctlControlTransfer, request.data(), 41, request.data(), 41, &returned));
    EXPECT_EQ(returned, 41u);

    std::vector<ControlRecord> sent = TakeControls();
    ASSERT_EQ(sent.size(), 3u);
    // The header's value 0x0302 reaches the wire as 0x02, 0x03.
    EXPECT_EQ(sent[0].Setup, (Wire{0xC0, 0x20, 0x02, 0x03, 0x04, 0x00, 6, 0}));
    EXPECT_EQ(sent[0].TimeoutMs, 42000u);
    EXPECT_EQ(sent[2].Setup, (Wire{0x40, 0x21, 5, 0, 6, 0, 3, 0}));
    EXPECT_EQ(sent[2].Data, (Bytes{1, 2, 3}));
    EXPECT_EQ(sent[2].TimeoutMs, 0u);

    // A header cut short, or a code the driver does not know, sends nothing.
    EXPECT_FALSE(backend->DeviceIoControl(h, kIoctlControlTransfer, request.data(), 37, request.data(), 41, &returned));
    EXPECT_EQ(ThreadLastError(), 87u);
    EXPECT_FALSE(backend->DeviceIoControl(h, 0x220024, request.data(), 41, request.data(), 41, &returned));
    EXPECT_EQ(ThreadLastError(), 50u);
    // The list was emptied by the TakeControls above, so any record here would come from the two
    // refused calls.
    EXPECT_EQ(TakeControls().size(), 0u);
    EXPECT_TRUE(backend->CloseHandle(h));
}

TEST_F(LibusbFake, TheDriverHeaderBecomesABulkTransfer) {
    PlatformHandle h = backend->OpenPath(kRunningPath, false);
    ASSERT_NE(h, kInvalidHandle);
    const Bytes block = {0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7};
    const DriverTransferHeader out = BulkHeader(0x06);
    uint32_t returned = 0;
    // A bulk request has its header in the input buffer and its data in the output buffer, even
    // for a write, hence the const_cast on a block that is only read.
    ASSERT_TRUE(backend->DeviceIoControl(h, kIoctlBulkTransfer, out.data(), kDriverHeaderSize,
                                         const_cast<uint8_t *>(block.data()), 7, &returned));
    // Only the data is counted here, unlike a control request, whose count includes the header.
    EXPECT_EQ(returned, 7u);
    EXPECT_EQ(TakeOut(Board::Running, 0x06), block);

    QueueIn(Board::Running, 0x86, {5, 4, 3});
    Outcome read = DriverRead(h, 0x86, 64);
    ASSERT_TRUE(read.Ok) << read.Error;
    EXPECT_EQ(read.Data, (Bytes{5, 4, 3}));

    // Endpoint 0 is not a bulk pipe.
    read = DriverRead(h, 0x80, 64);
    EXPECT_FALSE(read.Ok);
    EXPECT_EQ(read.Error, 87u);
    EXPECT_EQ(WaitingTransfers(), 0u);
    EXPECT_TRUE(backend->CloseHandle(h));
}

TEST_F(LibusbFake, FirmwareIsWrittenToABoardWaitingForIt) {
    // The upload opens the firmware interface shared, one handle per thread, and writes with
    // request 160: hold the CPU in reset at 0xE600, load the code, let the CPU run.
    const std::vector<std::string> paths = backend->InterfacePaths(InterfaceClass::Firmware);
    // Of the four boards on the bus only the waiting one may be listed: the others are already
    // running or belong to another vendor.
    ASSERT_EQ(paths, std::vector<std::string>{kWaitingPath});
    PlatformHandle first = backend->OpenPath(kWaitingPath, false), second = backend->OpenPath(kWaitingPath, false);
    ASSERT_NE(first, kInvalidHandle);
    ASSERT_NE(second, kInvalidHandle);
    Bytes code(16);
    for (size_t i = 0; i < code.size(); ++i) code[i] = static_cast<uint8_t>(0x90 + i);
    // The target address travels in the request's value field and the bytes to write are the data
    // stage.
    const Bytes writes[] = {DriverRequest(0x40, 160, 0xE600, 0, {1}), DriverRequest(0x40, 160, 0x0000, 0, code),
                            DriverRequest(0x40, 160, 0xE600, 0, {0})};
    int n = 0;
    // Each request is copied because the call uses it as its output buffer too.
    for (Bytes request : writes) {
        uint32_t returned = 0;
        const uint32_t size = static_cast<uint32_t>(request.size());
        // The handles alternate first, second, first, so the upload is spread over both while the
        // device must still see the writes in order.
        ASSERT_TRUE(backend->DeviceIoControl(n++ % 2 ? second : first, kIoctlControlTransfer, request.data(), size,
                                             request.data(), size, &returned));
        // Header and data together: 39 bytes for the one-byte writes and 54 for the 16 bytes of
        // code.
        EXPECT_EQ(returned, size);
    }
    std::vector<ControlRecord> sent = TakeControls();
    ASSERT_EQ(sent.size(), 3u);
    for (const ControlRecord &r : sent) EXPECT_EQ(r.On, Board::Waiting);
    // Address 0xE600 goes out low byte first, as 0x00, 0xE6, and the length of 1 follows in byte
    // 6.
    EXPECT_EQ(sent[0].Setup, (Wire{0x40, 160, 0x00, 0xE6, 0, 0, 1, 0}));
    EXPECT_EQ(sent[0].Data, Bytes{1});
    EXPECT_EQ(sent[1].Setup, (Wire{0x40, 160, 0, 0, 0, 0, 16, 0}));
    EXPECT_EQ(sent[1].Data, code);
    EXPECT_EQ(sent[2].Data, Bytes{0});
    EXPECT_TRUE(backend->CloseHandle(first));
    EXPECT_TRUE(backend->CloseHandle(second));
}

}  // namespace
}  // namespace korvo::fakeusb
#endif
