// The fixture of the digital I/O suites: one simulated board in slot 0 under the driver kind of
// the test's parameter, its port model, and the control transfers the library made.
#pragma once

#include <mutex>
#include <vector>

#include "core/Core.h"
#include "dio/DioInternal.h"
#include "sim/DioModel.h"
#include "support/SimFixture.h"

namespace korvo::test {

using Bytes = std::vector<uint8_t>;

class DioFixture : public SimFixture, public ::testing::WithParamInterface<uint32_t> {
protected:
    // Plugs in a board of this product under the test's driver kind and fills slot 0. The trace
    // and the wire log start empty.
    std::shared_ptr<sim::Board> Plug(uint32_t pid) {
        Plugged plugged = PlugBoard(pid, GetParam());
        boardId = plugged.BoardId;
        board = std::move(plugged.Board);
        // The record of a slot keeps its output image, open stream and command-set probe from
        // one board to the next; start every test as on the slot's first use.
        TDeviceData &d = DeviceTable[0];
        d.LastDIOData.assign(d.DIOBytes, 0);
        dio::StreamStateOf(0)->Open = false;
        d.bFirmware20 = false;
        port = sim::DioPortOf(*board);
        return board;
    }

    // The port model's state, read under the board's lock.
    template <class F>
    auto Port(F read) {
        std::lock_guard<std::mutex> lock(board->Mutex());
        return read(*port);
    }

    // The control transfers traced since the last call, the command-set probe left out.
    std::vector<TracedTransfer> Controls() {
        std::vector<TracedTransfer> controls;
        for (TracedTransfer &t : trace.Take())
            if (t.Kind == KORVO_TRACE_CONTROL && t.Request != 163) controls.push_back(std::move(t));
        return controls;
    }

    uint32_t boardId = 0;
    std::shared_ptr<sim::Board> board;
    std::shared_ptr<sim::DioPort> port;
};

}  // namespace korvo::test
