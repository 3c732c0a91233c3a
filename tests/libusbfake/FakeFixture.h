// The fixture of the libusb back end's tests against the fake libusb: a back end for the fake's
// vendor ID on a freshly plugged-in bus, and transfers run on other threads.
#pragma once
#if defined(KORVO_WITH_LIBUSB)

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "libusbfake/FakeLibusb.h"
#include "support/SimFixture.h"
#include "transport/DriverHeader.h"
#include "transport/libusb/LibusbBackend.h"

namespace korvo::fakeusb {

inline const std::string kRunningPath = "usb:VID_1234&PID_8040&BUS_001&PORT_1.4";
inline const std::string kSecondRunningPath = "usb:VID_1234&PID_8041&BUS_001&PORT_1.10";
inline const std::string kWaitingPath = "usb:VID_1234&PID_0040&BUS_001&PORT_2";
inline const std::string kOtherVendorPath = "usb:VID_9999&PID_8040&BUS_001&PORT_3";

// What a transfer on another thread returned.
struct Outcome {
    bool Ok = false;
    uint32_t Error = 0;  // the thread's last error after a failure
    uint32_t Moved = 0;
    std::vector<uint8_t> Data;  // the first Moved bytes of the buffer
};

class LibusbFake : public ::testing::Test {
protected:
    void SetUp() override {
        Reset();
        backend = libusb::CreateLibusbBackend(kVendorId);
    }

    void TearDown() override {
        UnplugAll();  // wakes whatever a failed test left waiting
        for (std::shared_future<Outcome> &f : threads_) f.wait();
        backend.reset();  // closes what is still open
        EXPECT_EQ(OpenHandles(), 0);
        EXPECT_EQ(LiveConfigDescriptors(), 0);
        EXPECT_EQ(Misuses(), std::vector<std::string>{});
    }

    // Opens a path exclusively and initialises its interface, as the generic-driver pass does.
    void OpenInterface(const std::string &path = kRunningPath) {
        file = backend->OpenPath(path, true);
        ASSERT_NE(file, kInvalidHandle) << "error " << ThreadLastError();
        ASSERT_TRUE(backend->GenericInitialize(file, &iface)) << "error " << ThreadLastError();
    }

    void CloseInterface() {
        EXPECT_TRUE(backend->GenericFree(iface));
        EXPECT_TRUE(backend->CloseHandle(file));
    }

    Outcome ReadPipe(PlatformHandle handle, uint8_t pipe, uint32_t size) {
        std::vector<uint8_t> buffer(size);
        Outcome o;
        o.Ok = backend->GenericReadPipe(handle, pipe, buffer.data(), size, &o.Moved);
        return Finish(o, buffer);
    }

    // A bulk read through the vendor driver's header.
    Outcome DriverRead(PlatformHandle handle, uint8_t endpoint, uint32_t size) {
        const DriverTransferHeader header = BulkHeader(endpoint);
        std::vector<uint8_t> buffer(size);
        Outcome o;
        o.Ok = backend->DeviceIoControl(handle, kIoctlBulkTransfer, header.data(), kDriverHeaderSize, buffer.data(),
                                        size, &o.Moved);
        return Finish(o, buffer);
    }

    // A read through the vendor driver's header (driver) or the generic driver's pipe read.
    Outcome ReadOn(bool driver, PlatformHandle handle, uint8_t pipe, uint32_t size) {
        return driver ? DriverRead(handle, pipe, size) : ReadPipe(handle, pipe, size);
    }

    // Runs a transfer on a thread of its own.
    std::shared_future<Outcome> OnThread(std::function<Outcome()> transfer) {
        threads_.push_back(std::async(std::launch::async, std::move(transfer)).share());
        return threads_.back();
    }

    // Waits (generously) for a transfer of another thread.
    static Outcome Result(const std::shared_future<Outcome> &f) {
        EXPECT_EQ(f.wait_for(std::chrono::seconds(30)), std::future_status::ready);
        return f.wait_for(std::chrono::seconds(0)) == std::future_status::ready ? f.get() : Outcome{};
    }

    static bool AwaitWaiting(size_t count) {
        return test::WaitFor([count] { return WaitingTransfers() == count; });
    }

    std::unique_ptr<Platform> backend;
    PlatformHandle file = kInvalidHandle;
    PlatformHandle iface = 0;

private:
    static Outcome Finish(Outcome o, const std::vector<uint8_t> &buffer) {
        o.Error = o.Ok ? 0 : ThreadLastError();
        o.Data.assign(buffer.begin(), buffer.begin() + std::min<size_t>(o.Moved, buffer.size()));
        return o;
    }

    std::vector<std::shared_future<Outcome>> threads_;
};

}  // namespace korvo::fakeusb

#endif
