// The analog-input suites' fixture: an analog board in slot 0, filled, with its wire log and the
// trace cleared, and short ways to look at what reached the board.
#pragma once

#include <memory>
#include <ostream>
#include <vector>

#include "core/CoreExports.h"
#include "sim/SimBus.h"
#include "support/SimFixture.h"

namespace korvo::test {

inline constexpr uint32_t k16Channels = 0x8040;    // 16 channels, 20-byte block, RangeShift 0
inline constexpr uint32_t k64Channels = 0x8045;    // 64 channels, 21-byte block, RangeShift 2
inline constexpr uint32_t k32Channels = 0x804A;    // 32 channels, 21-byte block, RangeShift 3
inline constexpr uint32_t k128Channels = 0x8059;   // 128 channels, 21-byte block, RangeShift 3
inline constexpr uint32_t kImmediateInputs = 0x8036;  // no bulk converter, two immediate inputs
inline constexpr uint32_t kNoAnalog = 0x8002;      // digital ports only

// A control request as the board decoded it, without the length.
struct AdcRequest {
    uint8_t Type, Code;
    uint16_t Value, Index;
    bool operator==(const AdcRequest &) const = default;
};

inline std::ostream &operator<<(std::ostream &os, const AdcRequest &r) {
    return os << "{" << std::hex << "0x" << +r.Type << " " << std::dec << +r.Code << " 0x" << std::hex << r.Value
              << " 0x" << r.Index << std::dec << "}";
}

// The control requests the board received since the last call (and forgets them).
inline std::vector<AdcRequest> AdcRequests(sim::Board &board) {
    std::vector<AdcRequest> out;
    for (const sim::ControlRequest &rq : board.WireLog()) out.push_back({rq.RequestType, rq.Request, rq.Value, rq.Index});
    board.ClearWireLog();
    return out;
}

class AdcFixture : public SimFixture {
protected:
    // Plugs in a board, fills slot 0 and forgets the requests that took.
    std::shared_ptr<sim::Board> Plug(uint32_t pid, uint32_t kind = KORVOSIM_GENERIC_DRIVER) {
        boardId = Attach(pid, kind);
        EXPECT_NE(GetDevices(), 0u);
        uint32_t slot = 0;
        EXPECT_EQ(PrepareDevice(slot), 0u);
        auto board = Board(boardId);
        board->ClearWireLog();
        trace.Take();
        return board;
    }

    uint32_t boardId = 0;
};

// Suites that run on both driver paths.
class AdcDriverTest : public AdcFixture, public ::testing::WithParamInterface<uint32_t> {
protected:
    std::shared_ptr<sim::Board> Plug(uint32_t pid) { return AdcFixture::Plug(pid, GetParam()); }
};

inline std::string AdcDriverName(const ::testing::TestParamInfo<uint32_t> &info) { return KindName(info.param); }

#define KORVO_ADC_BOTH_DRIVERS(suite)                                                                              \
    INSTANTIATE_TEST_SUITE_P(Drivers, suite, ::testing::Values(KORVOSIM_GENERIC_DRIVER, KORVOSIM_VENDOR_DRIVER), \
                             AdcDriverName)

}  // namespace korvo::test
