// Cancelling the bulk reads of a handle. A named pipe stands in for a board: its reads, issued for
// overlapped use, wait for the other end as a bulk read waits for the board, and CancelIoEx ends
// them as it ends a driver's. The generic driver's reads reach the pipe through a binding of
// stand-in functions, which issue them on the interface's file as the real driver does.
#ifdef _WIN32
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>

#include "support/SimFixture.h"
#include "transport/DriverHeader.h"
#include "transport/Platform.h"
#include "transport/windows/WindowsBackend.h"

namespace korvo::windows {
namespace {

// --- A generic driver over a file --------------------------------------------------------------

struct StandInInterface {
    HANDLE File;
};

std::atomic<int> readsIssued{0};

BOOL WINAPI StandInInitialize(HANDLE file, WinUsbInterfaceHandle *iface) {
    *iface = new StandInInterface{file};
    return TRUE;
}
BOOL WINAPI StandInFree(WinUsbInterfaceHandle iface) {
    delete static_cast<StandInInterface *>(iface);
    return TRUE;
}
BOOL WINAPI StandInReadPipe(WinUsbInterfaceHandle iface, UCHAR, PUCHAR buffer, ULONG length, PULONG transferred,
                            LPOVERLAPPED overlapped) {
    const BOOL ok = ::ReadFile(static_cast<StandInInterface *>(iface)->File, buffer, length, transferred, overlapped);
    const DWORD error = ::GetLastError();
    readsIssued++;
    ::SetLastError(error);
    return ok;
}
BOOL WINAPI StandInWritePipe(WinUsbInterfaceHandle iface, UCHAR, PUCHAR buffer, ULONG length, PULONG transferred,
                             LPOVERLAPPED overlapped) {
    return ::WriteFile(static_cast<StandInInterface *>(iface)->File, buffer, length, transferred, overlapped);
}

WinUsbFunctions StandInDriver() {
    WinUsbFunctions f;
    f.Bound = true;
    f.Initialize = StandInInitialize;
    f.Free = StandInFree;
    f.ReadPipe = StandInReadPipe;
    f.WritePipe = StandInWritePipe;
    return f;
}

// A byte pipe: the server end is the board, the client end is opened by the back end.
class PipeBoard : public ::testing::Test {
protected:
    void SetUp() override {
        readsIssued = 0;
        const std::string name = "\\\\.\\pipe\\korvo-cancel-" + std::to_string(::GetCurrentProcessId()) + "-" +
                                 ::testing::UnitTest::GetInstance()->current_test_info()->name();
        server_ = ::CreateNamedPipeA(name.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE | PIPE_READMODE_BYTE, 1, 4096,
                                     4096, 0, nullptr);
        ASSERT_NE(server_, INVALID_HANDLE_VALUE) << ::GetLastError();
        file_ = backend_.OpenPath(name, true);
        ASSERT_NE(file_, kInvalidHandle) << ::GetLastError();
        ASSERT_TRUE(backend_.GenericInitialize(file_, &iface_)) << ::GetLastError();
    }
    void TearDown() override {
        if (iface_ != 0) {
            EXPECT_TRUE(backend_.GenericFree(iface_));
        }
        if (file_ != kInvalidHandle) {
            EXPECT_TRUE(backend_.CloseHandle(file_));
        }
        if (server_ != INVALID_HANDLE_VALUE) ::CloseHandle(server_);
    }

    // The board sends bytes; the next read of the pipe gets them.
    void Send(const std::string &bytes) {
        DWORD put = 0;
        ASSERT_TRUE(::WriteFile(server_, bytes.data(), static_cast<DWORD>(bytes.size()), &put, nullptr));
    }

    struct Outcome {
        bool Ok = false;
        DWORD Error = 0;
        std::string Data;
    };
    Outcome Read() {
        char buffer[64] = {};
        uint32_t moved = 0;
        Outcome o;
        o.Ok = backend_.GenericReadPipe(iface_, 0x86, reinterpret_cast<uint8_t *>(buffer), sizeof buffer, &moved);
        o.Error = o.Ok ? 0 : ::GetLastError();
        o.Data.assign(buffer, o.Ok ? moved : 0);
        return o;
    }

    WindowsBackend backend_{StandInDriver()};
    HANDLE server_ = INVALID_HANDLE_VALUE;
    PlatformHandle file_ = kInvalidHandle;
    PlatformHandle iface_ = 0;
};

TEST_F(PipeBoard, AWaitingGenericReadEndsWith995) {
    std::future<Outcome> waiting = std::async(std::launch::async, [this] { return Read(); });
    ASSERT_TRUE(test::WaitFor([] { return readsIssued == 1; }));
    EXPECT_EQ(waiting.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);

    ASSERT_TRUE(backend_.CancelReads(iface_));
    ASSERT_EQ(waiting.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    const Outcome o = waiting.get();
    EXPECT_FALSE(o.Ok);
    EXPECT_EQ(o.Error, static_cast<DWORD>(ERROR_OPERATION_ABORTED));

    // The cancelled read took the cancel up: the board's data reach the next read.
    Send("late");
    const Outcome next = Read();
    EXPECT_TRUE(next.Ok) << next.Error;
    EXPECT_EQ(next.Data, "late");
    // The handle still carries writes.
    uint32_t moved = 0;
    EXPECT_TRUE(backend_.GenericWritePipe(iface_, 0x02, reinterpret_cast<const uint8_t *>("go"), 2, &moved));
    char command[2] = {};
    DWORD got = 0;
    EXPECT_TRUE(::ReadFile(server_, command, 2, &got, nullptr));
    EXPECT_EQ(std::string(command, got), "go");
}

TEST_F(PipeBoard, ACancelBeforeTheReadStartsEndsThatReadOnly) {
    ASSERT_TRUE(backend_.CancelReads(iface_));
    Send("early");  // data that would otherwise satisfy the read at once
    const Outcome o = Read();
    EXPECT_FALSE(o.Ok);
    EXPECT_EQ(o.Error, static_cast<DWORD>(ERROR_OPERATION_ABORTED));
    EXPECT_EQ(readsIssued, 0) << "the refused read must not reach the driver";
    const Outcome next = Read();
    EXPECT_TRUE(next.Ok) << next.Error;
    EXPECT_EQ(next.Data, "early");
}

TEST_F(PipeBoard, HandlesThatAreNotOpenGiveSix) {
    for (PlatformHandle notOpen : {PlatformHandle{0}, kInvalidHandle}) {
        ::SetLastError(0);
        EXPECT_FALSE(backend_.CancelReads(notOpen));
        EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    }
}

// On a vendor-driver handle only the bulk reads are cancelled: a request of another kind that is
// pending goes on, the bulk read after it takes the cancel up, and later requests reach the system.
TEST(VendorDriverCancel, EndsBulkReadsOnly) {
    const std::string name = "\\\\.\\pipe\\korvo-cancel-vendor-" + std::to_string(::GetCurrentProcessId());
    HANDLE server = ::CreateNamedPipeA(name.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE,
                                       1, 4096, 4096, 0, nullptr);
    ASSERT_NE(server, INVALID_HANDLE_VALUE) << ::GetLastError();
    WindowsBackend backend;
    const PlatformHandle client = backend.OpenPath(name, false);
    ASSERT_NE(client, kInvalidHandle) << ::GetLastError();
    DWORD mode = PIPE_READMODE_MESSAGE;
    ASSERT_TRUE(::SetNamedPipeHandleState(reinterpret_cast<HANDLE>(static_cast<uintptr_t>(client)), &mode, nullptr,
                                          nullptr));

    // A transceive request waits for the peer's answer, as a control transfer waits for the board.
    constexpr uint32_t kFsctlPipeTransceive = 0x0011C017;
    std::future<bool> transceive = std::async(std::launch::async, [&] {
        char reply[16] = {};
        uint32_t moved = 0;
        return backend.DeviceIoControl(client, kFsctlPipeTransceive, "ping", 4, reply, sizeof reply, &moved) &&
               std::string(reply, moved) == "pong";
    });
    char request[16] = {};
    DWORD got = 0;
    ASSERT_TRUE(::ReadFile(server, request, sizeof request, &got, nullptr));  // the request is out
    ASSERT_TRUE(backend.CancelReads(client));
    DWORD put = 0;
    ASSERT_TRUE(::WriteFile(server, "pong", 4, &put, nullptr));
    ASSERT_EQ(transceive.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_TRUE(transceive.get());

    uint8_t data[64] = {};
    uint32_t moved = 0;
    const DriverTransferHeader read = BulkHeader(0x86), write = BulkHeader(0x02);
    ::SetLastError(0);
    EXPECT_FALSE(backend.DeviceIoControl(client, kIoctlBulkTransfer, read.data(), kDriverHeaderSize, data,
                                         sizeof data, &moved));
    EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_OPERATION_ABORTED));
    // A pipe is no vendor driver: the next read and a write fail, but with the system's answer.
    for (const DriverTransferHeader &header : {read, write}) {
        ::SetLastError(0);
        EXPECT_FALSE(backend.DeviceIoControl(client, kIoctlBulkTransfer, header.data(), kDriverHeaderSize, data,
                                             sizeof data, &moved));
        EXPECT_NE(::GetLastError(), static_cast<DWORD>(ERROR_OPERATION_ABORTED));
        EXPECT_NE(::GetLastError(), 0u);
    }

    EXPECT_TRUE(backend.CloseHandle(client));
    ::CloseHandle(server);
}

}  // namespace
}  // namespace korvo::windows
#endif  // _WIN32
