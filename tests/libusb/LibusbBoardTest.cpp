// The libusb back end against a running board of the build's vendor ID: one plugged into this
// machine (without one these tests skip, saying so), or one of the simulated boards that the test
// guest of scripts/usb-kernel-test.sh plays on dummy_hcd, where the guest suite runs them too and
// a skip fails the run. The back end under test is the test's own, beside the library's.
#if __has_include(<libusb.h>)  // built with the libusb back end only
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <vector>

#include "KORVO.h"
#include "transport/libusb/LibusbBackend.h"

namespace {

using namespace korvo;
using namespace korvo::libusb;

class LibusbBoard : public ::testing::Test {
protected:
    void SetUp() override {
        platform_ = CreateSystemBackend();
        std::vector<std::string> paths = platform_->InterfacePaths(InterfaceClass::GenericDriver);
        if (paths.empty()) GTEST_SKIP() << "no board of this build's vendor ID is plugged in";
        path_ = paths.front();
        ASSERT_TRUE(ParseDevicePath(path_, &location_)) << path_;
        // The library took every running board of ours when it loaded, exclusively, as it keeps
        // the boards of its slots; it lets go of them so that this back end can open one. (The
        // next enumeration of the library takes them again.)
        for (uint32_t slot = 0; slot < 32; ++slot) KORVO_CloseDevice(slot);
    }
    std::unique_ptr<Platform> platform_;
    std::string path_;
    DeviceLocation location_;
};

TEST_F(LibusbBoard, ExclusiveOpenDescriptorAndInterface) {
    Platform &p = *platform_;
    PlatformHandle file = p.OpenPath(path_, true);
    ASSERT_NE(file, kInvalidHandle) << "error " << ThreadLastError();
    EXPECT_NE(file, 0u);
    EXPECT_EQ(p.OpenPath(path_, true), kInvalidHandle);  // the generic pass skips boards it holds
    EXPECT_EQ(ThreadLastError(), 32u);
    EXPECT_EQ(p.OpenPath(path_, false), kInvalidHandle);
    EXPECT_EQ(ThreadLastError(), 32u);

    PlatformHandle iface = 0;
    ASSERT_TRUE(p.GenericInitialize(file, &iface)) << "error " << ThreadLastError();
    uint8_t descriptor[18] = {};
    uint32_t got = 0;
    ASSERT_TRUE(p.GenericGetDescriptor(iface, 1, 0, 0, descriptor, sizeof descriptor, &got));
    EXPECT_EQ(got, 18u);
    EXPECT_EQ(descriptor[8] | (descriptor[9] << 8), location_.VendorId);
    EXPECT_EQ(descriptor[10] | (descriptor[11] << 8), location_.ProductId);

    UsbInterfaceInfo info{};
    ASSERT_TRUE(p.GenericQueryInterfaceSettings(iface, 0, &info));
    EXPECT_EQ(info.InterfaceNumber, 0);
    UsbPipeInfo pipe{};
    for (uint8_t i = 0; i < info.NumEndpoints; ++i) EXPECT_TRUE(p.GenericQueryPipe(iface, 0, i, &pipe));
    EXPECT_FALSE(p.GenericQueryPipe(iface, 0, info.NumEndpoints, &pipe));

    EXPECT_TRUE(p.GenericFree(iface));
    EXPECT_TRUE(p.CloseHandle(file));
    EXPECT_FALSE(p.CloseHandle(file));
    EXPECT_EQ(ThreadLastError(), 6u);
    PlatformHandle again = p.OpenPath(path_, true);  // released on close
    ASSERT_NE(again, kInvalidHandle);
    EXPECT_TRUE(p.CloseHandle(again));
}

TEST_F(LibusbBoard, FreeingTheInterfaceWakesAWaitingRead) {
    Platform &p = *platform_;
    PlatformHandle file = p.OpenPath(path_, true);
    ASSERT_NE(file, kInvalidHandle);
    PlatformHandle iface = 0;
    ASSERT_TRUE(p.GenericInitialize(file, &iface));
    // A board with no acquisition sends nothing on its converter's pipe, so the read waits until
    // the interface goes; a board that answers it fails the test (it sent what no one asked for).
    std::promise<void> reading;
    auto read = std::async(std::launch::async, [&] {
        uint8_t buffer[512];
        uint32_t got = 0;
        reading.set_value();
        const bool ok = p.GenericReadPipe(iface, 0x86, buffer, sizeof buffer, &got);
        return ok ? 0u : ThreadLastError();
    });
    reading.get_future().wait();
    EXPECT_TRUE(p.GenericFree(iface));
    ASSERT_EQ(read.wait_for(std::chrono::seconds(60)), std::future_status::ready) << "the read was not woken";
    // 995: the waiting read was cancelled; 6: the interface had gone before the read went out.
    const uint32_t result = read.get();
    EXPECT_TRUE(result == 995u || result == 6u) << result;
    EXPECT_TRUE(p.CloseHandle(file));
}

}  // namespace
#endif
