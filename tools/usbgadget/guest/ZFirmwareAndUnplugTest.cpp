// What changes the bus, run after the other guest tests (this file links last): a board waiting
// for firmware loaded from an Intel HEX list and found again running, and a board unplugged in the
// middle of a stream and plugged in again.
#include <atomic>
#include <cstdio>
#include <fstream>

#include "GuestFixture.h"
#include "core/Core.h"
#include "transport/DriverHeader.h"
#include "transport/libusb/LibusbBackend.h"

namespace korvo::usbgadget {
namespace {

TEST(GuestFirmware, AWaitingBoardIsLoadedAndFoundAgainRunning) {
    GadgetLog log(kLoaderBoard);
    const TStringArray waiting = EnumerateInterfacePaths(InterfaceClass::Firmware);
    ASSERT_EQ(waiting.size(), 1u);
    EXPECT_EQ(waiting[0].rfind("usb:VID_1234&PID_0045&BUS_", 0), 0u) << waiting[0];
    // Two data records and the end record (count, address, type, data, checksum).
    const std::string image = "/tmp/korvo-loader.hex";
    std::ofstream(image) << ":03000000020010EB\r\n:01001000AA45\r\n:00000001FF\r\n";
    const std::string list = "; the loader board\n0045=" + image + "\n";
    EXPECT_EQ(KORVO_UploadD15LoFirmwaresByPID(list.c_str()), 1u);
    EXPECT_EQ(KORVO_GetLastError(), 0u);

    // The board leaves the bus and comes back with bit 15 of its product ID set.
    const int slot = AwaitSlot(0x8045);
    ASSERT_GE(slot, 0);
    uint64_t serial = 0;
    EXPECT_EQ(GetDeviceSerialNumber(slot, &serial), 0u);
    EXPECT_EQ(serial, kLoaderBoard.Serial);
    EXPECT_TRUE(EnumerateInterfacePaths(InterfaceClass::Firmware).empty());
    const std::vector<std::string> loads = log.Await("SETUP 40 a0", 4);
    EXPECT_EQ(loads, (std::vector<std::string>{
                         SetupLine(0x40, 0xA0, 0xE600, 0, 1, "ok", "\x01", 1),
                         SetupLine(0x40, 0xA0, 0x0000, 0, 3, "ok", "\x02\x00\x10", 3),
                         SetupLine(0x40, 0xA0, 0x0010, 0, 1, "ok", "\xAA", 1),
                         SetupLine(0x40, 0xA0, 0xE600, 0, 1, "ok", "\x00", 1),
                     }));
    EXPECT_EQ(log.Await("RESTART", 1).size(), 1u);
}

// On USB a read ends at a packet: one shorter than the packet the board sends overflows (234)
// and the rest of that packet is lost, where the simulated bus hands over what was asked for.
// (Here, before the unplug below starts the board afresh.)
TEST(GuestPackets, AReadShorterThanThePacketOverflows) {
    const int slot = AwaitSlot(kAnalogBoard.ProductId);
    ASSERT_GE(slot, 0);
    uint8_t block[20] = {};
    uint32_t size = sizeof block;
    ASSERT_EQ(ADC_GetConfig(slot, block, &size), 0u);
    block[17] = 0x01;  // starts as soon as it is armed
    ASSERT_EQ(ADC_SetConfig(slot, block, &size), 0u);
    uint8_t arm[4] = {0x05, 0, 0, 0};
    ASSERT_EQ(GenericVendorWrite(slot, 188, 0, 4096, 4, arm), 0u);
    std::vector<uint8_t> data(100);
    uint32_t moved = 0;
    EXPECT_EQ(OXU_GenericBulkIn(slot, 0x86, data.data(), 100, &moved), KORVO_ERROR_MORE_DATA);
    uint64_t serial = 0;  // a read error that is not the board gone keeps the slot
    EXPECT_EQ(GetDeviceSerialNumber(slot, &serial), 0u);
    uint8_t stop[4] = {0x02, 0, 0x02, 0};
    EXPECT_EQ(GenericVendorWrite(slot, 188, 0, 0, 4, stop), 0u);
}

std::atomic<uint32_t> gBuffers{0}, gFinals{0};
void Count(uint16_t *, uint32_t, uint32_t Flags, uint32_t) {
    if (Flags == KORVO_CONT_FLAG_FINAL) ++gFinals;
    else ++gBuffers;
}

TEST(GuestUnplug, AnUnplugInTheMiddleOfAStreamLosesTheSlotUntilAcknowledged) {
    const int slot = AwaitSlot(kAnalogBoard.ProductId);
    ASSERT_GE(slot, 0);
    std::string path;
    for (const std::string &p : EnumerateInterfacePaths(InterfaceClass::GenericDriver))
        if (p.find("PID_8040") != std::string::npos) path = p;
    ASSERT_FALSE(path.empty());
    ASSERT_EQ(ADC_BulkContinuousCallbackStart(slot, 64 * 512, 8, 0, &Count), 0u);
    ASSERT_TRUE(WaitFor([] { return gBuffers >= 4; }));
    // A second back end of our own watches the board through a shared handle of its own (the
    // library's handles are closed with the slot when it is lost).
    std::unique_ptr<Platform> own = libusb::CreateLibusbBackend(kGadgetVendorId);
    const PlatformHandle watcher = own->OpenPath(path, false);
    ASSERT_NE(watcher, kInvalidHandle);

    BindBoard(kAnalogBoard, false);
    // The stream's read fails: the final call comes without waiting for an end.
    EXPECT_TRUE(WaitFor([] { return gFinals == 1; }));
    uint32_t status = 0;
    EXPECT_EQ(ADC_BulkContinuousEnd(slot, &status), 0u);
    EXPECT_EQ(status, KORVO_ERROR_DEVICE_REMOVED);
    // Below the library, the back end reports the board gone as 1167 (the library's 1617).
    std::vector<uint8_t> request(kDriverHeaderSize + 2);
    const DriverTransferHeader header = ControlHeader(0x80, 0, 0, 0, 2);  // GET_STATUS
    std::copy(header.begin(), header.end(), request.begin());
    uint32_t returned = 0;
    EXPECT_FALSE(own->DeviceIoControl(watcher, kIoctlControlTransfer, request.data(), request.size(), request.data(),
                                      request.size(), &returned));
    EXPECT_EQ(ThreadLastError(), KORVO_ERROR_NOT_CONNECTED);
    EXPECT_TRUE(own->CloseHandle(watcher));

    // The board's path is gone (2), as for a path never seen.
    EXPECT_EQ(ThePlatform().OpenPath(path, false), kInvalidHandle);
    EXPECT_EQ(ThreadLastError(), KORVO_ERROR_NO_BOARD);

    // The slot stays lost, and is not given to anyone, until the loss is acknowledged.
    uint8_t byte = 0;
    uint32_t size = 1;
    EXPECT_EQ(GenericVendorRead(slot, 162, 0x1E00, 0, &size, &byte), KORVO_ERROR_DEVICE_REMOVED);
    EXPECT_EQ(GetDevices() >> slot & 1, 0u);
    EXPECT_EQ(GenericVendorRead(slot, 162, 0x1E00, 0, &size, &byte), KORVO_ERROR_DEVICE_REMOVED);
    EXPECT_EQ(KORVO_CloseDevice(slot), 0u);
    EXPECT_EQ(KORVO_CloseDevice(slot), KORVO_ERROR_NOT_OPEN);

    // Plugged in again: a fresh board, found by the next enumeration.
    BindBoard(kAnalogBoard, true);
    const int again = AwaitSlot(kAnalogBoard.ProductId);
    ASSERT_GE(again, 0);
    uint64_t serial = 0;
    EXPECT_EQ(GetDeviceSerialNumber(again, &serial), 0u);
    EXPECT_EQ(serial, kAnalogBoard.Serial);
}

}  // namespace
}  // namespace korvo::usbgadget
