// Finding the boards through the kernel's host stack: the listing by class, the identity a board
// reports, and the exact bytes of control requests as the board received them.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "GuestFixture.h"
#include "core/Core.h"

namespace korvo::usbgadget {
namespace {

bool Listed(InterfaceClass cls, const std::string &head) {
    const TStringArray paths = EnumerateInterfacePaths(cls);
    return std::any_of(paths.begin(), paths.end(), [&](const std::string &p) { return p.rfind(head, 0) == 0; });
}

TEST(GuestEnumeration, RunningBoardsUnderTheGenericClassWithTheirIdentity) {
    // usbfs gives the bus and the hub ports; dummy_hcd has one root port per bus.
    EXPECT_TRUE(Listed(InterfaceClass::GenericDriver, "usb:VID_1234&PID_8040&BUS_"));
    EXPECT_TRUE(Listed(InterfaceClass::GenericDriver, "usb:VID_1234&PID_8070&BUS_"));
    EXPECT_FALSE(Listed(InterfaceClass::VendorDriver, "usb:"));
    for (const GuestBoard *board : {&kAnalogBoard, &kFlashBoard}) {
        SCOPED_TRACE(board->Name);
        const int slot = AwaitSlot(board->ProductId);
        ASSERT_GE(slot, 0);
        char name[64] = {};
        uint32_t nameSize = sizeof name, dioBytes = 0, counters = 0, pid = 0;
        ASSERT_EQ(QueryDeviceInfo(slot, &pid, &nameSize, name, &dioBytes, &counters), 0u);
        EXPECT_EQ(pid, board->ProductId);
        char want[16];
        std::snprintf(want, sizeof want, "SIM-%04X", static_cast<unsigned>(board->ProductId));
        EXPECT_STREQ(name, want);  // the board's firmware answered the name request
        EXPECT_EQ(nameSize, std::strlen(want));
        uint64_t serial = 0;
        ASSERT_EQ(GetDeviceSerialNumber(slot, &serial), 0u);
        EXPECT_EQ(serial, board->Serial);
    }
}

// The loader board waits for its firmware until GuestFirmware (linked last) loads it.
TEST(GuestEnumeration, ABoardWaitingForFirmwareIsListedUnderTheFirmwareClassOnly) {
    EXPECT_TRUE(WaitFor([] { return Listed(InterfaceClass::Firmware, "usb:VID_1234&PID_0045&BUS_"); }));
    EXPECT_FALSE(Listed(InterfaceClass::GenericDriver, "usb:VID_1234&PID_0045"));
    EXPECT_EQ(SlotOf(0x0045), -1);
}

}  // namespace
}  // namespace korvo::usbgadget
