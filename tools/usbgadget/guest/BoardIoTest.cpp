// Control transfers through usbfs: the bytes each way as the board's firmware received and sent
// them, the EEPROM, flash and digital ports round trips, and what the kernel does with a request
// the board refuses.
#include <numeric>

#include "GuestFixture.h"
#include "core/Core.h"

namespace korvo::usbgadget {
namespace {

std::vector<uint8_t> Pattern(size_t size, uint8_t seed) {
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(seed + i * 7);
    return bytes;
}

class GuestBoardIo : public ::testing::Test {
protected:
    void SetUp() override {
        analog = AwaitSlot(kAnalogBoard.ProductId);
        ASSERT_GE(analog, 0);
    }
    int analog = -1;
};

TEST_F(GuestBoardIo, ControlReadsAndWritesCarryTheExactBytes) {
    GadgetLog log(kAnalogBoard);
    const std::vector<uint8_t> sent = Pattern(32, 0x31);
    std::vector<uint8_t> copy = sent;
    ASSERT_EQ(GenericVendorWrite(analog, 162, 0x1E20, 0, 32, copy.data()), 0u);
    std::vector<uint8_t> got(32, 0);
    uint32_t size = 32;
    ASSERT_EQ(GenericVendorRead(analog, 162, 0x1E20, 0, &size, got.data()), 0u);
    EXPECT_EQ(size, 32u);
    EXPECT_EQ(got, sent);
    EXPECT_EQ(log.Await("SETUP", 2),
              (std::vector<std::string>{SetupLine(0x40, 162, 0x1E20, 0, 32, "ok", sent.data(), 32),
                                        SetupLine(0xC0, 162, 0x1E20, 0, 32, "ok", sent.data(), 32)}));
}

TEST_F(GuestBoardIo, ARefusedRequestIsAStallThatLeavesTheBoardInItsSlot) {
    GadgetLog log(kAnalogBoard);
    uint8_t buffer[4] = {};
    uint32_t size = sizeof buffer;
    EXPECT_EQ(GenericVendorRead(analog, 0x77, 1, 2, &size, buffer), KORVO_ERROR_TRANSFER_FAILED);
    EXPECT_EQ(GenericVendorWrite(analog, 0x77, 3, 4, 0, nullptr), KORVO_ERROR_TRANSFER_FAILED);
    EXPECT_EQ(log.Await("SETUP", 2), (std::vector<std::string>{SetupLine(0xC0, 0x77, 1, 2, 4, "stall", nullptr, 0),
                                                               SetupLine(0x40, 0x77, 3, 4, 0, "stall", nullptr, 0)}));
    uint64_t serial = 0;  // the endpoint's halt is cleared with the next setup packet
    EXPECT_EQ(GetDeviceSerialNumber(analog, &serial), 0u);
    EXPECT_EQ(serial, kAnalogBoard.Serial);
}

TEST_F(GuestBoardIo, UserEepromRoundTripInChunks) {
    GadgetLog log(kAnalogBoard);
    const std::vector<uint8_t> sent = Pattern(256, 0x5A);
    std::vector<uint8_t> copy = sent, got(256, 0);
    ASSERT_EQ(CustomEEPROMWrite(analog, 0, 256, copy.data()), 0u);
    uint32_t size = 256;
    ASSERT_EQ(CustomEEPROMRead(analog, 0, &size, got.data()), 0u);
    EXPECT_EQ(got, sent);
    EXPECT_EQ(log.Await("SETUP 40 a2", 8).size(), 8u);  // 32 bytes a request
}

TEST_F(GuestBoardIo, FlashEraseWriteAndReadBack) {
    const int flash = AwaitSlot(kFlashBoard.ProductId);
    ASSERT_GE(flash, 0);
    GadgetLog log(kFlashBoard);
    ASSERT_EQ(KORVO_FlashEraseSector(flash, 3), 0u);
    const uint32_t at = 3 * 65536 + 512;
    const std::vector<uint8_t> sent = Pattern(8192, 0x11);
    std::vector<uint8_t> copy = sent, got(4096, 0);
    ASSERT_EQ(KORVO_FlashWrite(flash, at, 8192, copy.data()), 0u);
    EXPECT_EQ(log.Await("SETUP 40 fc", 1).size(), 1u);
    EXPECT_EQ(log.Await("SETUP 40 b5", 2).size(), 2u);  // 4096 bytes a request
    for (uint32_t offset : {0u, 4096u}) {
        uint32_t size = 4096;
        ASSERT_EQ(KORVO_FlashRead(flash, at + offset, &size, got.data()), 0u);
        EXPECT_EQ(size, 4096u);
        EXPECT_TRUE(std::equal(got.begin(), got.end(), sent.begin() + offset)) << "at offset " << offset;
    }
    uint32_t size = 2;  // just before the write: erased
    ASSERT_EQ(KORVO_FlashRead(flash, at - 2, &size, got.data()), 0u);
    EXPECT_EQ(got[0], 0xFF);
    EXPECT_EQ(got[1], 0xFF);
}

// Linux's libusb takes at most 4096 data bytes in one control transfer (the fake takes any
// wLength): a longer request is refused before it goes out, and a flash read longer than that
// goes in pieces.
TEST_F(GuestBoardIo, ControlTransfersAreAPageAtMost) {
    const int flash = AwaitSlot(kFlashBoard.ProductId);
    ASSERT_GE(flash, 0);
    GadgetLog log(kFlashBoard);
    std::vector<uint8_t> sent = Pattern(8192, 0x77), got(8192, 0);
    ASSERT_EQ(KORVO_FlashEraseSector(flash, 5), 0u);
    ASSERT_EQ(KORVO_FlashWrite(flash, 5 * 65536, 8192, sent.data()), 0u);
    uint32_t size = 4097;
    EXPECT_EQ(GenericVendorRead(flash, 181, 0x8000, 2, &size, got.data()), KORVO_ERROR_INVALID_PARAMETER);
    size = 8192;
    ASSERT_EQ(KORVO_FlashRead(flash, 5 * 65536, &size, got.data()), 0u);
    EXPECT_EQ(size, 8192u);
    EXPECT_EQ(got, sent);
    EXPECT_EQ(log.Await("SETUP c0 b5", 2).size(), 2u);  // the refused one never reached the board
}

TEST_F(GuestBoardIo, DigitalPortsReadWhatTheyDrive) {
    GadgetLog log(kAnalogBoard);
    const uint8_t mask = 0x03;  // both groups outputs
    uint8_t data[2] = {0xA5, 0x3C};
    ASSERT_EQ(DIO_Configure(analog, 0, &mask, data), 0u);
    uint8_t read[2] = {};
    ASSERT_EQ(DIO_ReadAll(analog, read), 0u);
    EXPECT_EQ(read[0], 0xA5);
    EXPECT_EQ(read[1], 0x3C);
    uint8_t next[2] = {0x0F, 0xF0};
    ASSERT_EQ(DIO_WriteAll(analog, next), 0u);
    ASSERT_EQ(DIO_ReadAll(analog, read), 0u);
    EXPECT_EQ(read[0], 0x0F);
    EXPECT_EQ(read[1], 0xF0);
    // What the board received: the configuration with the data, then the write.
    const std::vector<std::string> writes = log.Await("SETUP 40", 2);
    ASSERT_EQ(writes.size(), 2u);
    EXPECT_NE(writes[0].find("a53c"), std::string::npos) << writes[0];
    EXPECT_EQ(writes[1].rfind("SETUP 40 10 ", 0), 0u) << writes[1];
    EXPECT_NE(writes[1].find(" 0ff0"), std::string::npos) << writes[1];
}

// Bulk writes reach the board's pipe 0x02 byte for byte, whether the last packet is short or full
// (a write that fills its last packet ends without a short packet on the wire).
TEST_F(GuestBoardIo, BulkWritesReachTheBoardByteForByte) {
    for (uint32_t size : {1000u, 1024u}) {
        SCOPED_TRACE(size);
        GadgetLog log(kAnalogBoard);
        std::vector<uint8_t> sent = Pattern(size, static_cast<uint8_t>(size));
        uint32_t written = 0;
        ASSERT_EQ(OXU_GenericBulkOut(analog, 0x02, sent.data(), size, &written), 0u);
        EXPECT_EQ(written, size);
        const std::vector<std::string> packets = log.Await("OUT 02", 2);
        ASSERT_EQ(packets.size(), 2u);
        EXPECT_EQ(packets[0], "OUT 02 512 ok " + Hex(sent.data(), 512));
        EXPECT_EQ(packets[1], "OUT 02 " + std::to_string(size - 512) + " ok " + Hex(sent.data() + 512, size - 512));
    }
}

TEST_F(GuestBoardIo, ThePipesAreTheOnesTheKernelDescribes) {
    // The interface as the active configuration describes it, read through the generic driver's
    // pipe query: the controller's numbers for the board's pipes.
    const PlatformHandle iface = ThreadDeviceHandle(analog);
    ASSERT_NE(iface, 0u);
    UsbInterfaceInfo info{};
    ASSERT_TRUE(ThePlatform().GenericQueryInterfaceSettings(iface, 0, &info));
    EXPECT_EQ(info.NumEndpoints, 4u);
    EXPECT_EQ(info.InterfaceClass, 0xFFu);
    std::vector<uint8_t> pipes;
    for (uint8_t i = 0; i < info.NumEndpoints; ++i) {
        UsbPipeInfo pipe{};
        ASSERT_TRUE(ThePlatform().GenericQueryPipe(iface, 0, i, &pipe));
        EXPECT_EQ(pipe.PipeType, 2u);  // bulk
        EXPECT_EQ(pipe.MaximumPacketSize, 512u);  // dummy_hcd runs at high speed
        pipes.push_back(pipe.PipeId);
    }
    EXPECT_EQ(pipes, (std::vector<uint8_t>{0x81, 0x86, 0x02, 0x07}));
}

}  // namespace
}  // namespace korvo::usbgadget
