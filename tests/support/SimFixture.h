// The fixture of the library's tests: a clean device table and simulated bus for every test, a
// transfer trace, and short ways to plug boards in.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include "KORVO.h"
#include "sim/SimBus.h"

namespace korvo::test {

// A transfer as the trace reported it, with its data copied.
struct TracedTransfer {
    uint32_t DeviceIndex, Kind;
    uint8_t RequestType, Request;
    uint16_t Value, Index;
    uint32_t PipeID, Requested, Transferred, Result;
    std::vector<uint8_t> Data;
    bool operator==(const TracedTransfer &) const = default;
};

inline std::ostream &operator<<(std::ostream &os, const TracedTransfer &t) {
    os << "{slot " << t.DeviceIndex << " kind " << t.Kind << std::hex << " type 0x" << +t.RequestType << std::dec
       << " request " << +t.Request << std::hex << " value 0x" << t.Value << " index 0x" << t.Index << " pipe 0x"
       << t.PipeID << std::dec << " requested " << t.Requested << " transferred " << t.Transferred << " result "
       << t.Result << " data";
    for (const uint8_t b : t.Data) os << ' ' << +b;
    return os << '}';
}

// A control request as the board decoded it, without the length.
struct WireRequest {
    uint8_t Type, Code;
    uint16_t Value, Index;
    bool operator==(const WireRequest &) const = default;
};

inline std::ostream &operator<<(std::ostream &os, const WireRequest &r) {
    return os << "{0x" << std::hex << +r.Type << " " << std::dec << +r.Code << " 0x" << std::hex << r.Value << " 0x"
              << r.Index << std::dec << "}";
}

// The control requests the board received since the last call (and forgets them).
inline std::vector<WireRequest> WireRequests(sim::Board &board) {
    std::vector<WireRequest> out;
    for (const sim::ControlRequest &rq : board.WireLog()) out.push_back({rq.RequestType, rq.Request, rq.Value, rq.Index});
    board.ClearWireLog();
    return out;
}

class TraceRecorder {
public:
    TraceRecorder();
    ~TraceRecorder();
    std::vector<TracedTransfer> Take();   // everything traced since the last Take
    size_t Count() const;

private:
    static void Callback(const KORVO_TRACE_RECORD *record, void *context);
    mutable std::mutex mutex_;
    std::vector<TracedTransfer> records_;
};

class SimFixture : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Plugs in a board; returns its board ID.
    uint32_t Attach(uint32_t productId, uint32_t kind = KORVOSIM_GENERIC_DRIVER, uint64_t serial = 0);
    std::shared_ptr<sim::Board> Board(uint32_t boardId);

    // A board plugged in by PlugBoard: the slot it took, its board ID and the simulated board.
    struct Plugged {
        uint32_t Slot, BoardId;
        std::shared_ptr<sim::Board> Board;
    };
    // Plugs in a board, enumerates and checks that it took `slot` with its product ID (which also
    // fills the slot's capabilities); the trace and the board's wire log start empty.
    Plugged PlugBoard(uint32_t productId, uint32_t kind = KORVOSIM_GENERIC_DRIVER, uint64_t serial = 0,
                      uint32_t slot = 0);

    TraceRecorder trace;
};

// Waits up to `timeout` for `condition`; true when it held.
bool WaitFor(const std::function<bool()> &condition, std::chrono::milliseconds timeout = std::chrono::seconds(20));

// Driver kinds, for suites parameterised over both paths.
inline const char *KindName(uint32_t kind) { return kind == KORVOSIM_VENDOR_DRIVER ? "VendorDriver" : "GenericDriver"; }
inline std::string DriverKindName(const ::testing::TestParamInfo<uint32_t> &info) { return KindName(info.param); }

// Runs a suite whose parameter is the driver kind on both driver paths.
#define KORVO_BOTH_DRIVERS(suite)                                                                                  \
    INSTANTIATE_TEST_SUITE_P(Drivers, suite, ::testing::Values(KORVOSIM_GENERIC_DRIVER, KORVOSIM_VENDOR_DRIVER), \
                             ::korvo::test::DriverKindName)

}  // namespace korvo::test
