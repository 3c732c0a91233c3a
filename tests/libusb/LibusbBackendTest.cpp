// The libusb back end without hardware: vendor ID 0, libusb unavailable, a board not plugged in.
// (LibusbBoardTest.cpp has the tests against a board.)
#if __has_include(<libusb.h>)  // built with the libusb back end only
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "transport/libusb/LibusbBackend.h"

namespace {

using namespace korvo;
using namespace korvo::libusb;

std::atomic<int> gInitCalls{0};

int FailingInit(libusb_context **) {
    gInitCalls++;
    return LIBUSB_ERROR_OTHER;
}

const InterfaceClass kClasses[] = {InterfaceClass::VendorDriver, InterfaceClass::GenericDriver,
                                   InterfaceClass::Firmware};

// Every handle-taking member on a handle the back end never issued: false and 6.
void ExpectHandleCallsFail(Platform &p, PlatformHandle h) {
    uint8_t buffer[64] = {};
    uint32_t count = 123;
    SetThreadLastError(0);
    EXPECT_FALSE(p.CloseHandle(h));
    EXPECT_EQ(ThreadLastError(), 6u);
    PlatformHandle iface = 77;
    EXPECT_FALSE(p.GenericInitialize(h, &iface));
    EXPECT_EQ(iface, 0u);
    EXPECT_EQ(ThreadLastError(), 6u);
    EXPECT_FALSE(p.DeviceIoControl(h, kIoctlBulkTransfer, buffer, 38, buffer, 8, &count));
    EXPECT_EQ(ThreadLastError(), 6u);
    EXPECT_EQ(count, 0u);
    EXPECT_FALSE(p.GenericControlTransfer(h, UsbSetupPacket{0xC0, 1, 0, 0, 4}, buffer, sizeof buffer, &count));
    EXPECT_EQ(ThreadLastError(), 6u);
    EXPECT_FALSE(p.GenericReadPipe(h, 0x86, buffer, sizeof buffer, &count));
    EXPECT_EQ(ThreadLastError(), 6u);
    EXPECT_FALSE(p.GenericWritePipe(h, 0x02, buffer, sizeof buffer, &count));
    EXPECT_EQ(ThreadLastError(), 6u);
    UsbInterfaceInfo info{};
    EXPECT_FALSE(p.GenericQueryInterfaceSettings(h, 0, &info));
    EXPECT_EQ(ThreadLastError(), 6u);
    EXPECT_FALSE(p.GenericFree(h));
    EXPECT_EQ(ThreadLastError(), 6u);
}

TEST(LibusbBackend, VendorIdZeroFindsNothingAndNeverStartsLibusb) {
    gInitCalls = 0;
    std::unique_ptr<Platform> p = CreateLibusbBackend(0, FailingInit);
    for (InterfaceClass cls : kClasses) EXPECT_TRUE(p->InterfacePaths(cls).empty());
    EXPECT_FALSE(p->GenericDriverBound());

    SetThreadLastError(0);
    EXPECT_EQ(p->OpenPath(FormatDevicePath({0, 0x8040, 1, {1}}), true), kInvalidHandle);
    EXPECT_EQ(ThreadLastError(), 2u);
    for (PlatformHandle h : {PlatformHandle{0}, kInvalidHandle, kHandleTag | 1}) ExpectHandleCallsFail(*p, h);
    EXPECT_EQ(gInitCalls, 0);
}

TEST(LibusbBackend, FailedInitListsNothingAndFailsCleanly) {
    gInitCalls = 0;
    std::unique_ptr<Platform> p = CreateLibusbBackend(0x1234, FailingInit);
    // The first calls race to initialise; libusb is tried once.
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i) threads.emplace_back([&] { EXPECT_FALSE(p->GenericDriverBound()); });
    for (std::thread &t : threads) t.join();
    EXPECT_EQ(gInitCalls, 1);

    for (InterfaceClass cls : kClasses) EXPECT_TRUE(p->InterfacePaths(cls).empty());
    SetThreadLastError(0);
    EXPECT_EQ(p->OpenPath(FormatDevicePath({0x1234, 0x8040, 1, {1}}), false), kInvalidHandle);
    EXPECT_EQ(ThreadLastError(), 31u);
    // A path of another vendor, or not ours at all, is simply not there.
    EXPECT_EQ(p->OpenPath(FormatDevicePath({0x4321, 0x8040, 1, {1}}), false), kInvalidHandle);
    EXPECT_EQ(ThreadLastError(), 2u);
    EXPECT_EQ(p->OpenPath("sim:board", false), kInvalidHandle);
    EXPECT_EQ(ThreadLastError(), 2u);
    ExpectHandleCallsFail(*p, kHandleTag | 1);
    EXPECT_EQ(gInitCalls, 1);
}

TEST(LibusbBackend, PathOfABoardNotPluggedInIsNotThere) {
    // 0xFFFF is a vendor ID no board carries. With a usable libusb the path is simply absent;
    // where the system has no USB at all, libusb is unavailable.
    std::unique_ptr<Platform> p = CreateLibusbBackend(0xFFFF);
    for (InterfaceClass cls : kClasses) EXPECT_TRUE(p->InterfacePaths(cls).empty());
    SetThreadLastError(0);
    EXPECT_EQ(p->OpenPath(FormatDevicePath({0xFFFF, 0x8040, 1, {9, 9}}), true), kInvalidHandle);
    EXPECT_EQ(ThreadLastError(), p->GenericDriverBound() ? 2u : 31u);
}

}  // namespace
#endif
