// The counter suites' fixture: a counter board in slot 0, filled and with its wire log cleared, on
// the simulated clock stopped at a known instant, so that counts come out exact.
#pragma once

#include <memory>
#include <vector>

#include "core/Core.h"
#include "sim/CounterModel.h"
#include "sim/SimBus.h"
#include "support/SimFixture.h"

namespace korvo::test {

inline constexpr uint32_t kTwoBlocks = 0x8006;      // two chips at 10 MHz, gate not selectable
inline constexpr uint32_t kGateBoard = 0x8020;      // five chips at 10 MHz, selectable gate
inline constexpr uint32_t kThreeMHzBoard = 0x8001;  // three chips at 3 MHz
inline constexpr uint32_t kNoCounters = 0x8002;

using Request = WireRequest;
inline std::vector<Request> Requests(sim::Board &board) { return WireRequests(board); }

class CounterFixture : public SimFixture {
protected:
    void SetUp() override {
        SimFixture::SetUp();
        Clock().SetManual(true);
    }
    void TearDown() override {
        Clock().SetManual(false);
        SimFixture::TearDown();
    }

    static sim::SimClock &Clock() { return sim::Bus::Instance().Clock(); }
    // Moves the simulated clock on by `ticks` periods of a 10 MHz root clock.
    static void Ticks10MHz(uint64_t ticks) { Clock().Advance(ticks * 100); }

    // Plugs in a board, fills slot 0 and forgets the requests that took.
    std::shared_ptr<sim::Board> Plug(uint32_t pid, uint32_t kind = KORVOSIM_GENERIC_DRIVER) {
        return PlugBoard(pid, kind).Board;
    }
};

// The suites that run on both driver paths.
class CounterDriverTest : public CounterFixture, public ::testing::WithParamInterface<uint32_t> {
protected:
    std::shared_ptr<sim::Board> Plug(uint32_t pid) { return CounterFixture::Plug(pid, GetParam()); }
};

}  // namespace korvo::test
