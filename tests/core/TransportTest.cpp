// Transfers over both driver paths, checked on the wire (what the simulated board decoded) and in
// the trace (what the library reports), and the caller's buffers.
#include <thread>

#include "core/Core.h"
#include "support/SimFixture.h"
#include "support/VBNames.h"

namespace korvo::test {
namespace {

using Bytes = std::vector<uint8_t>;

class TransportTest : public SimFixture, public ::testing::WithParamInterface<uint32_t> {
protected:
    void SetUp() override {
        SimFixture::SetUp();
        id = Attach(0x8008, GetParam(), 0x1122334455667788ull);
        ASSERT_EQ(GetDevices(), 1u);
        board = Board(id);
        board->ClearWireLog();
        trace.Take();
    }
    bool Vendor() const { return GetParam() == KORVOSIM_VENDOR_DRIVER; }
    uint32_t id = 0;
    std::shared_ptr<sim::Board> board;
};

TEST_P(TransportTest, VendorReadDeliversTheBoardsBytes) {
    uint8_t serial[8] = {};
    uint32_t size = sizeof serial;
    ASSERT_EQ(GenericVendorRead(0, 0xA2, 0x1DF8, 0, &size, serial), 0u);
    EXPECT_EQ(size, 8u);
    EXPECT_EQ(Bytes(serial, serial + 8), (Bytes{0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11}));
    const auto wire = board->WireLog();
    ASSERT_EQ(wire.size(), 1u);
    EXPECT_EQ(wire[0].RequestType, 0xC0);
    EXPECT_EQ(wire[0].Request, 0xA2);
    EXPECT_EQ(wire[0].Value, 0x1DF8);
    EXPECT_EQ(wire[0].Index, 0);
    EXPECT_EQ(wire[0].Length, 8);
    EXPECT_EQ(trace.Take(), (std::vector<TracedTransfer>{
                                {0, KORVO_TRACE_CONTROL, 0xC0, 0xA2, 0x1DF8, 0, 0, 8, 8, 0, Bytes(serial, serial + 8)}}));

    // A reply the driver says is longer than asked never goes past the caller's buffer.
    uint8_t guarded[12];
    std::fill(std::begin(guarded), std::end(guarded), 0xEE);
    size = 8;
    board->OverReportNextTransfer(100);
    ASSERT_EQ(GenericVendorRead(0, 0xA2, 0x1DF8, 3, &size, guarded), 0u);
    EXPECT_EQ(size, 8u);
    EXPECT_EQ(Bytes(guarded, guarded + 8), Bytes(serial, serial + 8));
    EXPECT_EQ(Bytes(guarded + 8, guarded + 12), Bytes(4, 0xEE));
    EXPECT_EQ(trace.Take(), (std::vector<TracedTransfer>{
                                {0, KORVO_TRACE_CONTROL, 0xC0, 0xA2, 0x1DF8, 3, 0, 8, 8, 0, Bytes(serial, serial + 8)}}));
}

// A transfer that fails is traced with what it asked for, what it sent, and the failure: nothing
// moved. The caller's count says so too.
TEST_P(TransportTest, FailedTransfersAreTracedAsMovingNothing) {
    uint8_t data[3] = {1, 2, 3};
    board->FailNextTransfer(31);
    EXPECT_EQ(GenericVendorWrite(0, 0xA2, 0x1E10, 0x0007, sizeof data, data), 31u);
    board->FailNextTransfer(31);
    uint8_t reply[4] = {9, 9, 9, 9};
    uint32_t size = sizeof reply;
    EXPECT_EQ(GenericVendorRead(0, 0xA2, 0x1E20, 0x0005, &size, reply), 31u);
    EXPECT_EQ(size, 4u);
    EXPECT_EQ(Bytes(reply, reply + 4), Bytes(4, 9));
    board->FailNextTransfer(31);
    uint32_t moved = 77;
    uint8_t in[16];
    EXPECT_EQ(OXU_GenericBulkIn(0, KORVO_PIPE_IN_6, in, sizeof in, &moved), 31u);
    EXPECT_EQ(moved, 0u);
    board->FailNextTransfer(31);
    moved = 77;
    EXPECT_EQ(OXU_GenericBulkOut(0, KORVO_PIPE_OUT_2, data, sizeof data, &moved), 31u);
    EXPECT_EQ(moved, 0u);
    EXPECT_EQ(trace.Take(), (std::vector<TracedTransfer>{
                                {0, KORVO_TRACE_CONTROL, 0x40, 0xA2, 0x1E10, 7, 0, 3, 0, 31, {}},
                                {0, KORVO_TRACE_CONTROL, 0xC0, 0xA2, 0x1E20, 5, 0, 4, 0, 31, {}},
                                {0, KORVO_TRACE_BULK_IN, 0, 0, 0, 0, KORVO_PIPE_IN_6, 16, 0, 31, {}},
                                {0, KORVO_TRACE_BULK_OUT, 0, 0, 0, 0, KORVO_PIPE_OUT_2, 3, 0, 31, {}}}));
    // The board is still there: the next transfer goes through.
    EXPECT_EQ(GenericVendorWrite(0, 0xA2, 0x1E10, 0, sizeof data, data), 0u);
}

TEST_P(TransportTest, VendorWriteReachesTheBoard) {
    uint8_t data[3] = {1, 2, 3};
    ASSERT_EQ(GenericVendorWrite(0, 0xA2, 0x1E10, 0x0007, sizeof data, data), 0u);
    {
        std::lock_guard<std::mutex> lock(board->Mutex());
        EXPECT_EQ(Bytes(board->Eeprom.begin() + 0x1E10, board->Eeprom.begin() + 0x1E13), (Bytes{1, 2, 3}));
    }
    const auto wire = board->WireLog();
    ASSERT_EQ(wire.size(), 1u);
    EXPECT_EQ(wire[0].RequestType, 0x40);
    EXPECT_EQ(wire[0].Index, 7);
    EXPECT_EQ(wire[0].Length, 3);
    // The VB variant is the same operation.
    ASSERT_EQ(VBGenericVendorWrite(0, 0xA2, 0x1E10, 0x0007, sizeof data, data), 0u);
    EXPECT_EQ(board->WireLog().size(), 2u);
}

TEST_P(TransportTest, ZeroLengthAndShortReplies) {
    uint8_t buffer[16];
    uint32_t size = 0;
    EXPECT_EQ(GenericVendorRead(0, 0xA2, 0x1E00, 0, &size, nullptr), 0u);
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(board->WireLog().back().Length, 0);

    board->ShortNextReply(5);
    size = sizeof buffer;
    EXPECT_EQ(GenericVendorRead(0, 0xA2, 0x1E00, 0, &size, buffer), 0u);
    EXPECT_EQ(size, 5u);

    board->ShortNextReply(0);  // through the vendor driver: the header alone comes back
    size = sizeof buffer;
    EXPECT_EQ(GenericVendorRead(0, 0xA2, 0x1E00, 0, &size, buffer), 0u);
    EXPECT_EQ(size, 0u);
}

TEST_P(TransportTest, CallersBuffersThatCannotBeUsedGive998AndSendNothing) {
    uint32_t size = 4;
    EXPECT_EQ(GenericVendorRead(0, 0xA2, 0x1E00, 0, nullptr, nullptr), 998u);
    EXPECT_EQ(GenericVendorRead(0, 0xA2, 0x1E00, 0, &size, nullptr), 998u);
    EXPECT_EQ(GenericVendorWrite(0, 0xA2, 0x1E00, 0, 4, nullptr), 998u);
    EXPECT_EQ(OXU_GenericBulkOut(0, KORVO_PIPE_OUT_2, nullptr, 4, &size), 998u);
    EXPECT_EQ(OXU_GenericBulkIn(0, KORVO_PIPE_IN_6, nullptr, 4, &size), 998u);
    // A pipe of the other direction, or no pipe at all, is refused before the driver. (Bytes
    // wait on the IN pipe and the write comes first: behind the vendor driver the pipe's address
    // alone gives the direction, and a read that reached an empty pipe would wait for ever.)
    uint8_t bytes[4] = {};
    board->QueueIn(KORVO_PIPE_IN_6, bytes, sizeof bytes);
    ASSERT_EQ(OXU_GenericBulkOut(0, KORVO_PIPE_IN_6, bytes, 4, &size), 87u);
    board->ClearIn(KORVO_PIPE_IN_6);
    ASSERT_EQ(OXU_GenericBulkIn(0, 0x186, bytes, 4, &size), 87u);
    EXPECT_EQ(OXU_GenericBulkIn(0, KORVO_PIPE_OUT_2, bytes, 4, &size), 87u);
    EXPECT_TRUE(board->WireLog().empty());
    EXPECT_EQ(trace.Count(), 0u);
    // A caller that does not want the count passes none.
    const uint8_t queued[2] = {0x31, 0x32};
    board->QueueIn(KORVO_PIPE_IN_6, queued, sizeof queued);
    uint8_t in[2] = {};
    EXPECT_EQ(OXU_GenericBulkIn(0, KORVO_PIPE_IN_6, in, sizeof in, nullptr), 0u);
    EXPECT_EQ(Bytes(in, in + 2), Bytes(queued, queued + 2));
}

TEST_P(TransportTest, BulkTransfersMoveTheCallersBytes) {
    uint8_t out[5] = {9, 8, 7, 6, 5};
    uint32_t written = 0;
    ASSERT_EQ(OXU_GenericBulkOut(0, KORVO_PIPE_OUT_6, out, sizeof out, &written), 0u);
    EXPECT_EQ(written, 5u);
    EXPECT_EQ(board->TakeOut(KORVO_PIPE_OUT_6), Bytes(out, out + 5));
    ASSERT_EQ(DEB_BulkOut(0, KORVO_PIPE_OUT_2, out, 2), 0u);
    EXPECT_EQ(board->TakeOut(KORVO_PIPE_OUT_2), Bytes(out, out + 2));

    const uint8_t queued[3] = {0xAA, 0xBB, 0xCC};
    board->QueueIn(KORVO_PIPE_IN_6, queued, sizeof queued);
    uint8_t in[16] = {};
    uint32_t read = 0;
    ASSERT_EQ(OXU_GenericBulkIn(0, KORVO_PIPE_IN_6, in, sizeof in, &read), 0u);  // a short transfer
    EXPECT_EQ(read, 3u);
    EXPECT_EQ(Bytes(in, in + 3), Bytes(queued, queued + 3));

    board->QueueIn(KORVO_PIPE_IN_2, queued, sizeof queued);
    board->OverReportNextTransfer(100);
    ASSERT_EQ(OXU_GenericBulkIn(0, KORVO_PIPE_IN_2, in, 2, &read), 0u);
    EXPECT_EQ(read, 2u);  // never more than was asked for

    const auto records = trace.Take();
    ASSERT_EQ(records.size(), 4u);
    EXPECT_EQ(records[0].Kind, KORVO_TRACE_BULK_OUT);
    EXPECT_EQ(records[0].PipeID, KORVO_PIPE_OUT_6);
    EXPECT_EQ(records[2].Kind, KORVO_TRACE_BULK_IN);
    EXPECT_EQ(records[2].Requested, 16u);
    EXPECT_EQ(records[2].Transferred, 3u);
}

TEST_P(TransportTest, GetPipes) {
    uint32_t count = 0;
    uint32_t pipes[8];
    std::fill(std::begin(pipes), std::end(pipes), 0x12345678u);
    if (Vendor()) {
        EXPECT_EQ(GetPipes(0, &count, pipes), 50u);
        EXPECT_EQ(pipes[0], 0x12345678u);
        return;
    }
    ASSERT_EQ(GetPipes(0, &count, pipes), 0u);  // no room: nothing written, the count told
    EXPECT_EQ(count, 4u);
    EXPECT_EQ(pipes[0], 0x12345678u);
    count = 2;
    ASSERT_EQ(GetPipes(0, &count, pipes), 0u);
    EXPECT_EQ(count, 4u);
    EXPECT_EQ(pipes[0], 0x286u);  // bulk (2) << 8 | 0x86
    EXPECT_EQ(pipes[1], 0x282u);
    EXPECT_EQ(pipes[2], 0x12345678u);
    count = 8;
    ASSERT_EQ(GetPipes(0, &count, pipes), 0u);
    EXPECT_EQ(std::vector<uint32_t>(pipes, pipes + 4), (std::vector<uint32_t>{0x286, 0x282, 0x202, 0x206}));
    EXPECT_EQ(pipes[4], 0x12345678u);
}

TEST_P(TransportTest, DeviceHandleAndUnsupportedCalls) {
    uint32_t handle = 0xDEADBEEF;
    EXPECT_EQ(GetDeviceHandle(5, &handle), 2u);  // unprepared: the prologue's code, nothing written
    EXPECT_EQ(handle, 0xDEADBEEFu);
    EXPECT_EQ(GetDeviceHandle(0, &handle), 0u);
    EXPECT_NE(handle, 0xDEADBEEFu);
    EXPECT_EQ(DEB_SetInterface(0, 1), 50u);
    EXPECT_EQ(DEB_SetInterface(5, 1), 2u);
    EXPECT_EQ(DEB_BulkIn(0, 0x86, nullptr, 0), 50u);
    EXPECT_EQ(SelectDeviceViaUI(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), 50u);
    EXPECT_EQ(VBSelectDeviceViaUI(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), 50u);
}

TEST_P(TransportTest, ThreadsGetTheirOwnVendorDriverHandles) {
    const uint32_t before = board->OpenHandles();
    std::thread other([] { EXPECT_EQ(GenericVendorWrite(0, 0xA2, 0x1E00, 0, 0, nullptr), 0u); });
    other.join();
    EXPECT_EQ(GenericVendorWrite(0, 0xA2, 0x1E00, 0, 0, nullptr), 0u);
    // The vendor driver opens one handle per thread; the generic driver shares one.
    EXPECT_EQ(board->OpenHandles(), before + (Vendor() ? 1u : 0u));
#if !defined(_WIN32)
    // A thread that starts after another has ended takes over its identifier and its handle, so a
    // stream's threads coming and going do not pile up handles (the system reuses identifiers
    // similarly on Windows, though not always at once).
    for (int i = 0; i < 3; ++i) {
        std::thread next([] { EXPECT_EQ(GenericVendorWrite(0, 0xA2, 0x1E00, 0, 0, nullptr), 0u); });
        next.join();
    }
    EXPECT_EQ(board->OpenHandles(), before + (Vendor() ? 1u : 0u));
#endif
    ASSERT_EQ(KORVO_CloseDevice(0), 0u);
    EXPECT_EQ(board->OpenHandles(), 0u);  // closing the slot closes every thread's handle
}

INSTANTIATE_TEST_SUITE_P(BothDrivers, TransportTest,
                         ::testing::Values(KORVOSIM_GENERIC_DRIVER, KORVOSIM_VENDOR_DRIVER),
                         [](const auto &info) { return std::string(KindName(info.param)); });

// The exact bytes of the vendor driver's request header.
class DriverHeaderTest : public SimFixture {};

TEST_F(DriverHeaderTest, ControlAndBulkHeadersAreExact) {
    const uint32_t id = Attach(0x8008, KORVOSIM_VENDOR_DRIVER);
    ASSERT_EQ(GetDevices(), 1u);
    auto board = Board(id);
    uint8_t data[0x21] = {};
    uint32_t size = sizeof data;
    ASSERT_EQ(GenericVendorRead(0, 0xA2, 0x1E34, 0x0102, &size, data), 0u);
    const Bytes control = {0xC0, 0xA2, 0x34, 0x1E, 0x02, 0x01, 0x21, 0x00,  // type, request, value, index, length
                           42,   0,    0,    0,                             // time-out
                           0,    0,                                         // reserved, endpoint
                           0,    0,    0,    0,    0, 0, 0, 0,              // driver and USB status
                           0,    0,    0,    0,    0, 0, 0, 0,              // isochronous offset and length
                           38,   0,    0,    0,                             // data offset
                           0x21, 0,    0,    0};                            // data length
    EXPECT_EQ(board->LastDriverHeader(), control);

    ASSERT_EQ(GenericVendorWrite(0, 0xA2, 0x1ECD, 0x8001, 0, nullptr), 0u);
    Bytes write = control;
    write[0] = 0x40, write[2] = 0xCD, write[4] = 0x01, write[5] = 0x80;
    write[6] = 0, write[34] = 0;
    EXPECT_EQ(board->LastDriverHeader(), write);

    uint32_t moved = 0;
    ASSERT_EQ(OXU_GenericBulkOut(0, KORVO_PIPE_OUT_6, data, 4, &moved), 0u);
    Bytes bulk(38, 0);
    bulk[13] = 0x06;
    EXPECT_EQ(board->LastDriverHeader(), bulk);
}

TEST_F(DriverHeaderTest, DescriptorReadThroughTheVendorDriver) {
    const uint32_t id = Attach(0x8062, KORVOSIM_VENDOR_DRIVER);
    Board(id)->SetDescriptorLength(12);
    EXPECT_EQ(GetDevices(), 0u);
    EXPECT_EQ(GenericVendorWrite(0, 0xA2, 0x1E00, 0, 0, nullptr), 30u);  // stays unfilled; tried again
    EXPECT_EQ(DeviceTable[0].PID, 0xFFFFFFFFu);
    Board(id)->SetDescriptorLength(18);
    EXPECT_EQ(GenericVendorWrite(0, 0xA2, 0x1E00, 0, 0, nullptr), 0u);
    EXPECT_EQ(DeviceTable[0].PID, 0x8062u);
    const auto wire = Board(id)->WireLog();
    ASSERT_GE(wire.size(), 2u);
    EXPECT_EQ(wire[0].RequestType, 0x80);
    EXPECT_EQ(wire[0].Request, 6);
    EXPECT_EQ(wire[0].Value, 0x0100);
    EXPECT_EQ(wire[0].Length, 18);
}

}  // namespace
}  // namespace korvo::test
