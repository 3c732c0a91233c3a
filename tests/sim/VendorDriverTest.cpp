// The vendor driver of the simulated bus: the 38-byte header decoded field by field, the rules
// that refuse a malformed header, and the bulk pipes behind code 0x22004B.
#include "SimFixture.h"

namespace simtest {
namespace {

using korvo::sim::ControlRequest;

// Fixture with one vendor-driver board, opened shared, whose request 0x77 records what the
// firmware side receives so that tests can compare it with the header they sent.
class VendorDriverTest : public SimTest {
protected:
    void SetUp() override {
        SimTest::SetUp();
        // Eight different serial bytes make their storage order visible when the EEPROM is read
        // back.
        board = Attach(0x8040, DriverKind::Vendor, 0x1122334455667788ull);
        handle = Open(*board);
        // A request of our own, so that every decoded field and the data's place are visible.
        board->SetHandler(0x77, [this](Board &, const ControlRequest &rq, uint8_t *data, uint32_t &transferred) {
            // Bit 7 of the request type gives the direction. A read is filled with 0xA0, 0xA1 and
            // so on and reports its length; a write is copied to sent.
            seen = rq;
            if (rq.RequestType & 0x80) {
                for (uint32_t i = 0; i < rq.Length; ++i) data[i] = static_cast<uint8_t>(0xA0 + i);
                transferred = rq.Length;
            } else {
                sent.assign(data, data + rq.Length);
            }
            return 0u;
        });
    }

    std::shared_ptr<Board> board;
    PlatformHandle handle = 0;
    // The last 0x77 request as the handler got it; all zero until one arrives.
    ControlRequest seen{};
    std::vector<uint8_t> sent;
};

TEST_F(VendorDriverTest, ControlHeaderIsDecodedFieldByFieldAndLogged) {
    std::vector<uint8_t> buffer = ControlBuffer(0x40, 0x77, 0x1234, 0xBEEF, 3, {1, 2, 3});
    // SendControl takes its buffer by value, so buffer still holds the header as sent and can be
    // compared with the driver's copy below.
    Result w = SendControl(handle, buffer);
    ASSERT_TRUE(w.ok) << w.error;
    // For control transfers the returned count includes the 38-byte header in both directions: 38
    // + 3 for this write, 38 + 4 for the read below.
    EXPECT_EQ(w.returned, 38u + 3);
    EXPECT_TRUE(SameRequest(seen, ControlRequest{0x40, 0x77, 0x1234, 0xBEEF, 3}));
    EXPECT_EQ(sent, (std::vector<uint8_t>{1, 2, 3}));
    EXPECT_EQ(board->LastDriverHeader(), std::vector<uint8_t>(buffer.begin(), buffer.begin() + 38));

    Result r = Control(handle, 0xC0, 0x77, 0x0102, 0x0304, 4);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.returned, 38u + 4);
    EXPECT_EQ(r.data, (std::vector<uint8_t>{0xA0, 0xA1, 0xA2, 0xA3}));

    std::vector<ControlRequest> log = board->WireLog();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_TRUE(SameRequest(log[0], ControlRequest{0x40, 0x77, 0x1234, 0xBEEF, 3}));
    EXPECT_TRUE(SameRequest(log[1], ControlRequest{0xC0, 0x77, 0x0102, 0x0304, 4}));
    board->ClearWireLog();
    EXPECT_TRUE(board->WireLog().empty());
}

TEST_F(VendorDriverTest, MalformedControlRequestFailsWith87AndNeverReachesTheBoard) {
    // One way to spoil a valid request: a 32-bit header field to overwrite, or byte counts added
    // to the input and output sizes passed to the driver.
    struct Case {
        const char *what;
        size_t offset;      // field to overwrite (SIZE_MAX: none)
        uint32_t value;
        int inDelta, outDelta;
    };
    // The base request reads 4 bytes, so 3 and 5 are one off its wLength. 0x01000004 has the right
    // low bytes, so it is caught only if all 32 bits of the length field are compared.
    const Case cases[] = {
        {"data offset 0", 30, 0, 0, 0},
        {"data offset 37", 30, 37, 0, 0},
        {"data offset 39", 30, 39, 0, 0},
        {"data length wLength - 1", 34, 3, 0, 0},
        {"data length wLength + 1", 34, 5, 0, 0},
        {"data length with a high byte", 34, 0x01000004, 0, 0},
        {"input one byte longer", SIZE_MAX, 0, 1, 1},
        {"output one byte shorter", SIZE_MAX, 0, 0, -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> b = ControlBuffer(0xC0, 0x77, 0, 0, 4);
        if (c.offset != SIZE_MAX) PutLE(b, c.offset, c.value, 4);
        // One spare byte keeps the case with a longer input, 43 bytes, inside the vector.
        b.resize(b.size() + 1);
        const auto inSize = static_cast<uint32_t>(38 + 4 + c.inDelta), outSize = static_cast<uint32_t>(38 + 4 + c.outDelta);
        uint32_t returned = 99;
        EXPECT_FALSE(Backend().DeviceIoControl(handle, korvo::kIoctlControlTransfer, b.data(), inSize, b.data(), outSize,
                                               &returned));
        EXPECT_EQ(korvo::ThreadLastError(), 87u);
        // The driver keeps the header even of a request it refuses. That the board was not reached
        // is shown by the empty wire log at the end.
        EXPECT_EQ(board->LastDriverHeader(), std::vector<uint8_t>(b.begin(), b.begin() + 38));
    }
    // One byte less than a header fails too, with no room for the fields to be complete.
    std::vector<uint8_t> shortHeader(37, 0);
    EXPECT_FALSE(Backend().DeviceIoControl(handle, korvo::kIoctlControlTransfer, shortHeader.data(), 37,
                                           shortHeader.data(), 37, nullptr));
    EXPECT_EQ(korvo::ThreadLastError(), 87u);
    // This buffer is a well-formed request without data, so the 87 below comes from the control
    // code 0x220024 alone.
    std::vector<uint8_t> b = ControlBuffer(0xC0, 0x77, 0, 0, 0);
    EXPECT_FALSE(Backend().DeviceIoControl(handle, 0x220024, b.data(), 38, b.data(), 38, nullptr));
    EXPECT_EQ(korvo::ThreadLastError(), 87u);
    EXPECT_TRUE(board->WireLog().empty());
}

TEST_F(VendorDriverTest, BulkHeaderMustBeZeroButTheEndpoint) {
    // Data is waiting for every attempt, so a header that slipped through would complete (and
    // fail the test) instead of blocking.
    const std::vector<uint8_t> queued(16 * 38, 0x5A);
    board->QueueIn(0x86, queued.data(), queued.size());
    std::vector<uint8_t> data(16);
    for (size_t offset = 0; offset < 38; ++offset) {
        // Byte 13 holds the endpoint, the one byte that may differ from zero.
        if (offset == 13) continue;
        SCOPED_TRACE(offset);
        std::vector<uint8_t> h = BulkHeader(0x86);
        h[offset] = 1;
        uint32_t returned = 0;
        EXPECT_FALSE(Backend().DeviceIoControl(handle, korvo::kIoctlBulkTransfer, h.data(), 38, data.data(), 16, &returned));
        EXPECT_EQ(korvo::ThreadLastError(), 87u);
    }
    std::vector<uint8_t> h = BulkHeader(0x86);
    // The same zero-padded header is passed as 39 and then as 37 bytes: the size must be exactly
    // 38.
    h.resize(39);
    EXPECT_FALSE(Backend().DeviceIoControl(handle, korvo::kIoctlBulkTransfer, h.data(), 39, data.data(), 16, nullptr));
    EXPECT_EQ(korvo::ThreadLastError(), 87u);
    EXPECT_FALSE(Backend().DeviceIoControl(handle, korvo::kIoctlBulkTransfer, h.data(), 37, data.data(), 16, nullptr));
    EXPECT_EQ(korvo::ThreadLastError(), 87u);
    // None of these is among the board's four bulk pipes. Bit 7 picks the helper, so 0x81 is tried
    // as a read, 0x00 and 0x04 as writes.
    for (uint8_t endpoint : {uint8_t{0x00}, uint8_t{0x81}, uint8_t{0x04}}) {
        Result r = endpoint & 0x80 ? BulkRead(handle, endpoint, 16) : BulkWrite(handle, endpoint, {1});
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.error, 87u) << int(endpoint);
    }
    // All 608 queued bytes are still there, so no refused attempt consumed data.
    Result r = BulkRead(handle, 0x86, 1024);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.data, queued);
}

TEST_F(VendorDriverTest, BulkPipesAreQueues) {
    ASSERT_TRUE(BulkWrite(handle, 0x02, {1, 2, 3}).ok);
    ASSERT_TRUE(BulkWrite(handle, 0x06, {9}).ok);
    // Writes to one endpoint are joined in order and kept apart from those to 0x06. Write
    // boundaries are lost: 0x02 yields five bytes in one piece.
    Result w = BulkWrite(handle, 0x02, {4, 5});
    ASSERT_TRUE(w.ok);
    // Unlike a control transfer, a bulk transfer counts its data alone, without the header.
    EXPECT_EQ(w.returned, 2u);
    EXPECT_EQ(board->TakeOut(0x02), (std::vector<uint8_t>{1, 2, 3, 4, 5}));
    EXPECT_EQ(board->TakeOut(0x06), (std::vector<uint8_t>{9}));
    // TakeOut empties the queue, so a second call finds nothing.
    EXPECT_TRUE(board->TakeOut(0x02).empty());

    const uint8_t bytes[] = {10, 11, 12, 13, 14, 15};
    board->QueueIn(0x82, bytes, 6);
    // A read smaller than the queue takes the front and leaves the other two bytes for the next
    // read.
    Result first = BulkRead(handle, 0x82, 4);
    ASSERT_TRUE(first.ok);
    EXPECT_EQ(first.data, (std::vector<uint8_t>{10, 11, 12, 13}));
    Result rest = BulkRead(handle, 0x82, 512);  // what is queued, as one short transfer
    ASSERT_TRUE(rest.ok);
    EXPECT_EQ(rest.returned, 2u);
    EXPECT_EQ(rest.data, (std::vector<uint8_t>{14, 15}));
    // Queuing input on an OUT endpoint is a mistake of the test code, reported by an exception and
    // not by an error code.
    EXPECT_THROW(board->QueueIn(0x02, bytes, 1), std::invalid_argument);
}

TEST_F(VendorDriverTest, BaseFirmwareAnswersDescriptorNameAndEeprom) {
    // A GET_DESCRIPTOR for the device descriptor: the type is in the high byte of wValue, the
    // index in the low byte.
    Result d = Control(handle, 0x80, 6, 0x0100, 0, 18);
    ASSERT_TRUE(d.ok) << d.error;
    ASSERT_EQ(d.data.size(), 18u);
    EXPECT_EQ(d.data[0], 18);
    EXPECT_EQ(d.data[1], 1);
    EXPECT_EQ(d.data[2] | d.data[3] << 8, 0x0200);
    EXPECT_EQ(d.data[4], 0xFF);
    EXPECT_EQ(d.data[7], 64);
    EXPECT_EQ(d.data[8] | d.data[9] << 8, 0);
    EXPECT_EQ(d.data[10] | d.data[11] << 8, 0x8040);
    EXPECT_EQ(d.data[17], 1);

    // Length 18 (2 + 8 characters of 2 bytes), type 3, then the name in UTF-16 with the product ID
    // as its digits.
    const std::vector<uint8_t> name = {18, 3, 'S', 0, 'I', 0, 'M', 0, '-', 0, '8', 0, '0', 0, '4', 0, '0', 0};
    // The name is answered for both the vendor and the standard request type. Asking for 514 bytes
    // still returns 18.
    for (uint8_t type : {uint8_t{0xC0}, uint8_t{0x80}}) {
        Result n = Control(handle, type, 6, 0x0302, 0, 514);
        ASSERT_TRUE(n.ok) << n.error;
        EXPECT_EQ(n.data, name);
    }
    // A shorter wLength cuts the answer, but its first byte still gives the full length, 18.
    Result cut = Control(handle, 0xC0, 6, 0x0302, 0, 6);
    ASSERT_TRUE(cut.ok);
    EXPECT_EQ(cut.data, std::vector<uint8_t>(name.begin(), name.begin() + 6));

    Result serial = Control(handle, 0xC0, 162, 0x1DF8, 0, 8);
    ASSERT_TRUE(serial.ok);
    EXPECT_EQ(serial.data, (std::vector<uint8_t>{0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11}));
    // EEPROM bytes that nothing has written read as 0xFF.
    Result blank = Control(handle, 0xC0, 162, 0x1E00, 0, 4);
    EXPECT_EQ(blank.data, (std::vector<uint8_t>{0xFF, 0xFF, 0xFF, 0xFF}));
    ASSERT_TRUE(Control(handle, 0x40, 162, 0x1FFE, 0, 2, {7, 8}).ok);  // the last two bytes
    // Starting one byte before the write shows that the neighbour at 0x1FFD was left at 0xFF.
    EXPECT_EQ(Control(handle, 0xC0, 162, 0x1FFD, 0, 3).data, (std::vector<uint8_t>{0xFF, 7, 8}));
    {
        // Direct access to the board's memory is made under its mutex; the block ends the lock
        // before the next transfer.
        std::lock_guard<std::mutex> lock(board->Mutex());
        EXPECT_EQ(board->Eeprom[0x1FFF], 8);
    }
    // Past the end of the 8 KiB, and requests the firmware does not know, stall.
    EXPECT_EQ(Control(handle, 0xC0, 162, 0x1FFF, 0, 2).error, 31u);
    // 0x1FF0 + 17 = 0x2001, one byte past the end, so the whole write is refused.
    EXPECT_EQ(Control(handle, 0x40, 162, 0x1FF0, 0, 17).error, 31u);
    EXPECT_EQ(Control(handle, 0xC0, 0x55, 0, 0, 1).error, 31u);
    EXPECT_EQ(Control(handle, 0x80, 6, 0x0200, 0, 9).error, 31u);
}

TEST_F(VendorDriverTest, SerialZeroLeavesTheBytesZeroAndOnlyOutputBoardsHaveFlash) {
    std::shared_ptr<Board> plain = Attach(0x8001, DriverKind::Vendor, 0);
    // Serial 0 is written as eight zero bytes, which differ from the 0xFF of blank EEPROM.
    EXPECT_EQ(Control(Open(*plain), 0xC0, 162, 0x1DF8, 0, 8).data, std::vector<uint8_t>(8, 0));
    // 0x806F and 0x8080 sit just outside 0x8070 to 0x807F and pin both edges of that range.
    const std::pair<uint16_t, bool> flash[] = {{0x8060, true}, {0x8070, true}, {0x807F, true},
                                               {0x8040, false}, {0x806F, false}, {0x8080, false}};
    for (auto [pid, has] : flash) {
        std::shared_ptr<Board> b = Attach(pid, DriverKind::Vendor);
        // Declared after b, the lock is released before this reference to the board is dropped.
        std::lock_guard<std::mutex> lock(b->Mutex());
        EXPECT_EQ(b->Flash.size(), has ? korvo::sim::kFlashSize : 0u) << std::hex << pid;
        // Without flash the vector is empty, so it may be indexed only on boards that have it.
        if (has) {
            EXPECT_EQ(b->Flash[12345], 0xFF);
        }
    }
}

TEST_F(VendorDriverTest, HandlesThatAreNotVendorFilesAreRefused) {
    uint32_t returned = 0;
    // The request itself is valid, 38 + 8 = 46 bytes, so the failures below are due to the
    // handles.
    std::vector<uint8_t> b = ControlBuffer(0xC0, 162, 0x1DF8, 0, 8);
    EXPECT_FALSE(Backend().DeviceIoControl(0x4B53FFFFFFFFFFFFull, korvo::kIoctlControlTransfer, b.data(), 46, b.data(), 46,
                                           &returned));
    EXPECT_EQ(korvo::ThreadLastError(), 6u);
    std::shared_ptr<Board> generic = Attach(0x8001, DriverKind::Generic);
    // An open file of the wrong driver gives 50 (not supported), while an interface handle, which
    // is no file, gives 6 like an unknown value.
    EXPECT_FALSE(SendControl(Open(*generic, true), b).ok);
    EXPECT_EQ(korvo::ThreadLastError(), 50u);
    EXPECT_FALSE(SendControl(OpenInterface(*Attach(0x8002, DriverKind::Generic)), b).ok);
    EXPECT_EQ(korvo::ThreadLastError(), 6u);
}

}  // namespace
}  // namespace simtest
