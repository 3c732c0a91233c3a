// Fixture of the simulated-bus tests: boards attached for one test and unplugged after it, the
// vendor driver's request header written here byte by byte (independently of the library's own
// encoder), and small wrappers that run one transfer through the back end.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include "sim/SimBus.h"
#include "transport/Platform.h"

namespace simtest {

using korvo::kInvalidHandle;
using korvo::Platform;
using korvo::PlatformHandle;
using korvo::sim::Board;
using korvo::sim::Bus;
using korvo::sim::DriverKind;

inline Platform &Backend() { return Bus::Instance().Backend(); }

inline void PutLE(std::vector<uint8_t> &b, size_t offset, uint32_t value, size_t bytes) {
    for (size_t i = 0; i < bytes; ++i) b[offset + i] = static_cast<uint8_t>(value >> (8 * i));
}

// A control request for code 0x220020: header (time-out 42, data at 38) followed by the data.
inline std::vector<uint8_t> ControlBuffer(uint8_t type, uint8_t request, uint16_t value, uint16_t index,
                                          uint16_t length, const std::vector<uint8_t> &data = {}) {
    std::vector<uint8_t> b(38 + length, 0);
    b[0] = type;
    b[1] = request;
    PutLE(b, 2, value, 2);
    PutLE(b, 4, index, 2);
    PutLE(b, 6, length, 2);
    PutLE(b, 8, 42, 4);
    PutLE(b, 30, 38, 4);
    PutLE(b, 34, length, 4);
    for (size_t i = 0; i < data.size() && i < length; ++i) b[38 + i] = data[i];
    return b;
}

inline std::vector<uint8_t> BulkHeader(uint8_t endpoint) {
    std::vector<uint8_t> h(38, 0);
    h[13] = endpoint;
    return h;
}

struct Result {
    bool ok = false;
    uint32_t error = 0;      // the thread's last error after a failure
    uint32_t returned = 0;   // bytesReturned / transferred
    std::vector<uint8_t> data;
};

// Sends a prepared control buffer; on success `data` is what came back after the header.
inline Result SendControl(PlatformHandle h, std::vector<uint8_t> buffer) {
    Result r;
    korvo::SetThreadLastError(0xDEAD);
    r.ok = Backend().DeviceIoControl(h, korvo::kIoctlControlTransfer, buffer.data(), static_cast<uint32_t>(buffer.size()),
                                     buffer.data(), static_cast<uint32_t>(buffer.size()), &r.returned);
    r.error = r.ok ? 0 : korvo::ThreadLastError();
    if (r.ok && r.returned > 38) r.data.assign(buffer.begin() + 38, buffer.begin() + std::min<size_t>(r.returned, buffer.size()));
    return r;
}

inline Result Control(PlatformHandle h, uint8_t type, uint8_t request, uint16_t value, uint16_t index, uint16_t length,
                      const std::vector<uint8_t> &data = {}) {
    return SendControl(h, ControlBuffer(type, request, value, index, length, data));
}

// One bulk transfer through the vendor driver: a read of `size` bytes, or a write of `data`.
inline Result BulkRead(PlatformHandle h, uint8_t endpoint, uint32_t size) {
    Result r;
    std::vector<uint8_t> header = BulkHeader(endpoint);
    r.data.assign(size, 0);
    korvo::SetThreadLastError(0xDEAD);
    r.ok = Backend().DeviceIoControl(h, korvo::kIoctlBulkTransfer, header.data(), 38, r.data.data(), size, &r.returned);
    r.error = r.ok ? 0 : korvo::ThreadLastError();
    r.data.resize(r.ok ? std::min(r.returned, size) : 0);
    return r;
}

inline Result BulkWrite(PlatformHandle h, uint8_t endpoint, std::vector<uint8_t> data) {
    Result r;
    std::vector<uint8_t> header = BulkHeader(endpoint);
    korvo::SetThreadLastError(0xDEAD);
    r.ok = Backend().DeviceIoControl(h, korvo::kIoctlBulkTransfer, header.data(), 38, data.data(),
                                     static_cast<uint32_t>(data.size()), &r.returned);
    r.error = r.ok ? 0 : korvo::ThreadLastError();
    return r;
}

// Waits for a condition that another thread brings about, with a deadline generous enough for a
// loaded machine.
template <class Condition>
bool WaitFor(Condition condition, std::chrono::seconds deadline = std::chrono::seconds(30)) {
    const auto end = std::chrono::steady_clock::now() + deadline;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

class SimTest : public ::testing::Test {
protected:
    void SetUp() override { Bus::Instance().DetachAll(); }
    void TearDown() override {
        for (PlatformHandle h : interfaces_) Backend().GenericFree(h);
        for (PlatformHandle h : files_) Backend().CloseHandle(h);
        Bus::Instance().DetachAll();
        Bus::Instance().Clock().SetManual(false);
    }

    std::shared_ptr<Board> Attach(uint16_t productId, DriverKind kind, uint64_t serial = 0) {
        uint32_t id = 0;
        EXPECT_EQ(Bus::Instance().Attach(productId, serial, static_cast<uint32_t>(kind), &id), 0u);
        std::shared_ptr<Board> board = Bus::Instance().Find(id);
        EXPECT_NE(board, nullptr);
        return board;
    }

    // Opens a board's path; the handle is closed after the test (if the test has not closed it).
    PlatformHandle Open(const Board &board, bool exclusive = false) {
        PlatformHandle h = Backend().OpenPath(board.Path(), exclusive);
        EXPECT_NE(h, kInvalidHandle);
        files_.push_back(h);
        return h;
    }

    // A generic-driver interface handle on an exclusive open of the board.
    PlatformHandle OpenInterface(const Board &board) {
        PlatformHandle iface = 0;
        EXPECT_TRUE(Backend().GenericInitialize(Open(board, true), &iface));
        interfaces_.push_back(iface);
        return iface;
    }

    std::vector<PlatformHandle> files_, interfaces_;
};

inline bool SameRequest(const korvo::sim::ControlRequest &a, const korvo::sim::ControlRequest &b) {
    return a.RequestType == b.RequestType && a.Request == b.Request && a.Value == b.Value && a.Index == b.Index &&
           a.Length == b.Length;
}

}  // namespace simtest
