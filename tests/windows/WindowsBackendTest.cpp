// Opening and closing paths, device I/O control on a handle opened for overlapped use, and the
// thread's last error and identifier on Windows.
#ifdef _WIN32
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>

#include "transport/Platform.h"
#include "transport/windows/WindowsBackend.h"
#include "windows/WindowsTestSupport.h"

namespace korvo::windows {
namespace {

DWORD LastError() { return ::GetLastError(); }

TEST(OpenPath, MissingDevicePathGivesTwo) {
    WindowsBackend backend;
    for (bool exclusive : {false, true}) {
        ::SetLastError(0);
        EXPECT_EQ(backend.OpenPath("\\\\?\\usb#vid_0000&pid_0000#korvo-absent#{d52d27e3-cf76-25eb-72ea-596f2234c0e1}",
                                   exclusive),
                  kInvalidHandle);
        EXPECT_EQ(LastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    }
}

// A scratch file stands in for a device path: the sharing rules of the open are the system's.
class ScratchFile : public ::testing::Test {
protected:
    void SetUp() override {
        char dir[MAX_PATH], name[MAX_PATH];
        ASSERT_NE(::GetTempPathA(MAX_PATH, dir), 0u);
        ASSERT_NE(::GetTempFileNameA(dir, "kvo", 0, name), 0u);
        path_ = name;
    }
    void TearDown() override { ::DeleteFileA(path_.c_str()); }

    WindowsBackend backend_;
    std::string path_;
};

struct SharingCase {
    bool firstExclusive;
    bool secondExclusive;
    bool secondOpens;
};

class OpenPathSharing : public ScratchFile, public ::testing::WithParamInterface<SharingCase> {};

TEST_P(OpenPathSharing, ExclusiveOpensShareWithNothing) {
    const SharingCase c = GetParam();
    const PlatformHandle first = backend_.OpenPath(path_, c.firstExclusive);
    ASSERT_NE(first, kInvalidHandle) << LastError();
    ::SetLastError(0);
    const PlatformHandle second = backend_.OpenPath(path_, c.secondExclusive);
    if (c.secondOpens) {
        ASSERT_NE(second, kInvalidHandle) << LastError();
        EXPECT_NE(second, first);
        EXPECT_TRUE(backend_.CloseHandle(second));
    } else {
        EXPECT_EQ(second, kInvalidHandle);
        EXPECT_EQ(LastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    }
    EXPECT_TRUE(backend_.CloseHandle(first));

    // Once the first handle is closed the path opens exclusively again.
    const PlatformHandle again = backend_.OpenPath(path_, true);
    ASSERT_NE(again, kInvalidHandle) << LastError();
    EXPECT_TRUE(backend_.CloseHandle(again));
}

INSTANTIATE_TEST_SUITE_P(Cases, OpenPathSharing,
                         ::testing::Values(SharingCase{false, false, true}, SharingCase{false, true, false},
                                           SharingCase{true, false, false}, SharingCase{true, true, false}),
                         [](const ::testing::TestParamInfo<SharingCase> &info) {
                             return std::string(info.param.firstExclusive ? "Exclusive" : "Shared") + "Then" +
                                    (info.param.secondExclusive ? "Exclusive" : "Shared");
                         });

TEST_F(ScratchFile, CloseRefusesHandlesThatAreNotOpen) {
    const PlatformHandle h = backend_.OpenPath(path_, false);
    ASSERT_NE(h, kInvalidHandle);
    EXPECT_TRUE(backend_.CloseHandle(h));
    // The invalid handle is also the process's own pseudo-handle, which the system would accept.
    for (PlatformHandle notOpen : {PlatformHandle{0}, kInvalidHandle}) {
        ::SetLastError(0);
        EXPECT_FALSE(backend_.CloseHandle(notOpen));
        EXPECT_EQ(LastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    }
}

TEST_F(ScratchFile, DeviceIoControlOnAHandleThatIsNotOpenGivesSix) {
    uint8_t header[38] = {};
    uint32_t moved = 99;
    for (PlatformHandle notOpen : {PlatformHandle{0}, kInvalidHandle}) {
        ::SetLastError(0);
        EXPECT_FALSE(backend_.DeviceIoControl(notOpen, kIoctlControlTransfer, header, sizeof header, header,
                                              sizeof header, &moved));
        EXPECT_EQ(LastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    }
    EXPECT_EQ(moved, 99u);

    // A file is no vendor-driver device: the request fails with the system's error and no count.
    const PlatformHandle h = backend_.OpenPath(path_, false);
    ASSERT_NE(h, kInvalidHandle);
    ::SetLastError(0);
    EXPECT_FALSE(backend_.DeviceIoControl(h, kIoctlBulkTransfer, header, sizeof header, header, sizeof header, &moved));
    EXPECT_NE(LastError(), 0u);
    EXPECT_EQ(moved, 99u);
    EXPECT_TRUE(backend_.CloseHandle(h));
}

// A message pipe's transceive request completes only when the other end answers, so on a handle
// opened for overlapped use it is pending when DeviceIoControl returns to the system: the back end
// must still block until it completes and report the bytes that came back.
TEST(DeviceIoControl, BlocksUntilAPendingRequestCompletes) {
    const std::string name = "\\\\.\\pipe\\korvo-test-" + std::to_string(::GetCurrentProcessId());
    HANDLE server = ::CreateNamedPipeA(name.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE,
                                       1, 4096, 4096, 0, nullptr);
    ASSERT_NE(server, INVALID_HANDLE_VALUE) << LastError();

    WindowsBackend backend;
    const PlatformHandle client = backend.OpenPath(name, false);
    ASSERT_NE(client, kInvalidHandle) << LastError();
    DWORD mode = PIPE_READMODE_MESSAGE;
    ASSERT_TRUE(::SetNamedPipeHandleState(reinterpret_cast<HANDLE>(static_cast<uintptr_t>(client)), &mode, nullptr,
                                          nullptr));

    // The peer answers with two messages once it has the request.
    std::thread peer([&] {
        char received[16] = {};
        DWORD got = 0;
        ::ReadFile(server, received, sizeof received, &got, nullptr);
        DWORD put = 0;
        ::WriteFile(server, "reply:", 6, &put, nullptr);
        ::WriteFile(server, received, got, &put, nullptr);
    });

    constexpr uint32_t kFsctlPipeTransceive = 0x0011C017;
    const char request[] = "ping";
    char reply[32] = {};
    uint32_t moved = 0;
    const bool ok = backend.DeviceIoControl(client, kFsctlPipeTransceive, request, 4, reply, sizeof reply, &moved);
    const DWORD error = LastError();
    peer.join();
    EXPECT_TRUE(ok) << error;
    // The answer, not an empty count from a request that was still pending; the first message only.
    EXPECT_EQ(moved, 6u);
    EXPECT_EQ(std::string(reply, moved), "reply:");

    EXPECT_TRUE(backend.CloseHandle(client));
    ::CloseHandle(server);
}

TEST(ThreadState, LastErrorIsTheSystemsOwnValue) {
    SetThreadLastError(1617);
    EXPECT_EQ(::GetLastError(), 1617u);
    ::SetLastError(1167);
    EXPECT_EQ(ThreadLastError(), 1167u);
    EXPECT_EQ(CurrentThreadId(), ::GetCurrentThreadId());
    EXPECT_NE(CurrentThreadId(), 0u);

    // Another thread has a value and an identifier of its own. (The value of this thread is not
    // compared after the join: starting and joining a thread are system calls that set it.)
    uint32_t otherError = 0, otherId = 0, otherSystemId = 0;
    std::thread other([&] {
        SetThreadLastError(31);
        otherError = ThreadLastError();
        otherId = CurrentThreadId();
        otherSystemId = ::GetCurrentThreadId();
    });
    other.join();
    EXPECT_EQ(otherError, 31u);
    EXPECT_EQ(otherId, otherSystemId);
    EXPECT_NE(otherId, CurrentThreadId());
}

}  // namespace
}  // namespace korvo::windows
#endif  // _WIN32
