// The analog-input suites' fixture: an analog board in slot 0, filled, with its wire log and the
// trace cleared, and short ways to look at what reached the board.
#pragma once

#include <memory>
#include <ostream>
#include <vector>

#include "core/Core.h"
#include "sim/SimBus.h"
#include "support/SimFixture.h"

namespace korvo::test {

inline constexpr uint32_t k16Channels = 0x8040;    // 16 channels, 20-byte block, RangeShift 0
inline constexpr uint32_t k64Channels = 0x8045;    // 64 channels, 21-byte block, RangeShift 2
inline constexpr uint32_t k32Channels = 0x804A;    // 32 channels, 21-byte block, RangeShift 3
inline constexpr uint32_t k128Channels = 0x8059;   // 128 channels, 21-byte block, RangeShift 3
inline constexpr uint32_t kImmediateInputs = 0x8036;  // no bulk converter, two immediate inputs
inline constexpr uint32_t kNoAnalog = 0x8002;      // digital ports only

using AdcRequest = WireRequest;
inline std::vector<AdcRequest> AdcRequests(sim::Board &board) { return WireRequests(board); }

class AdcFixture : public SimFixture {
protected:
    // Plugs in a board, fills slot 0 and forgets the requests that took.
    std::shared_ptr<sim::Board> Plug(uint32_t pid, uint32_t kind = KORVOSIM_GENERIC_DRIVER) {
        const Plugged plugged = PlugBoard(pid, kind);
        boardId = plugged.BoardId;
        return plugged.Board;
    }

    uint32_t boardId = 0;
};

// Suites that run on both driver paths.
class AdcDriverTest : public AdcFixture, public ::testing::WithParamInterface<uint32_t> {
protected:
    std::shared_ptr<sim::Board> Plug(uint32_t pid) { return AdcFixture::Plug(pid, GetParam()); }
};

}  // namespace korvo::test
