// The bulk acquisition suites' fixture: an analog board in slot 0 whose converter waits for its
// trigger input, so that a test decides when the data come, and short ways to look at the reads
// and the arm requests of an acquisition.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "acquisition/BulkWorker.h"
#include "adc/AdcFixture.h"
#include "sim/AdcModel.h"

namespace korvo::test {

// Unplugs every board and frees the worker of slot 0 once it has ended: a test leaves no thread
// behind, and no worker that could still reach its slot while the next test fills it.
inline void EndBulkAcquisitions() {
    KORVOSIM_DetachAll();
    WaitFor([] {
        const std::shared_ptr<TADCWorker> worker = acquisition::BulkWorkerOf(0);
        return worker == nullptr || worker->Ended();
    });
    ADC_BulkAbort(0);
    acquisition::DestroyFinishedBulkWorker(0);
}

// Waits until the acquisition of slot 0 has ended.
inline bool AcquisitionEnded() {
    return WaitFor([] {
        const std::shared_ptr<TADCWorker> worker = acquisition::BulkWorkerOf(0);
        return worker != nullptr && worker->Ended();
    });
}

// What came of an acquisition once it has ended: its poll result and the bytes it had left.
struct PollOutcome {
    uint32_t Result, BytesLeft;
};

class BulkFixture : public AdcDriverTest {
protected:
    void TearDown() override {
        EndBulkAcquisitions();
        AdcDriverTest::TearDown();
    }

    // A board converting channels `first` to `last`, once each (Oversample 0), started by its
    // trigger input, with every channel at its own level.
    std::shared_ptr<sim::Board> PlugTriggered(uint32_t pid, uint32_t first = 0, uint32_t last = 15) {
        auto board = Plug(pid);
        std::vector<uint8_t> block(sim::AdcModel::Block(*board).size(), 0);
        block[17] = 0x02;
        block[18] = static_cast<uint8_t>((first & 0x0F) | (last & 0x0F) << 4);
        if (block.size() > 20) block[20] = static_cast<uint8_t>(first >> 4 | (last & 0xF0));
        sim::AdcModel::SetBlock(*board, block);
        for (uint32_t c = first; c <= last; ++c) EXPECT_EQ(KORVOSIM_SetAnalogInput(board->Id(), c, 0.1 + 0.3 * c), 0u);
        board->ClearWireLog();
        return board;
    }

    // The samples such a board sends for an acquisition of `count` samples.
    static std::vector<uint16_t> Expected(sim::Board &board, uint32_t count, uint32_t first = 0, uint32_t channels = 16) {
        std::vector<uint16_t> out(count);
        for (uint32_t k = 0; k < count; ++k) out[k] = sim::AdcModel::Reading(board, first + k % channels);
        return out;
    }

    // Waits until the worker of slot 0 is waiting in its read.
    static bool Waiting(sim::Board &board) {
        return WaitFor([&] { return board.BlockedReads() == 1; });
    }

    // Polls slot 0 until its acquisition has delivered everything or ended otherwise.
    static PollOutcome Finish() {
        PollOutcome out{0, 0xFFFFFFFFu};
        WaitFor([&] {
            out.BytesLeft = 0xFFFFFFFFu;
            out.Result = ADC_BulkPoll(0, &out.BytesLeft);
            return out.Result != 0 || out.BytesLeft == 0;
        });
        return out;
    }

    // One acquisition of `bytes` into `buffer` on a board that PlugTriggered made, triggered once
    // its worker waits: the poll result of its end (0xFFFFFFFF when the worker did not wait).
    static uint32_t AcquireOnce(sim::Board &board, uint16_t *buffer, uint32_t bytes) {
        uint32_t result = ADC_BulkAcquire(0, bytes, buffer);
        if (result != 0) return result;
        if (!Waiting(board)) return 0xFFFFFFFFu;
        result = KORVOSIM_TriggerADC(board.Id());
        return result != 0 ? result : Finish().Result;
    }

    // The sizes the traced reads of the sample pipe asked for, in order.
    static std::vector<uint32_t> ReadSizes(const std::vector<TracedTransfer> &traced) {
        std::vector<uint32_t> out;
        for (const TracedTransfer &t : traced)
            if (t.Kind == KORVO_TRACE_BULK_IN && t.PipeID == 0x86) out.push_back(t.Requested);
        return out;
    }

    // The traced control requests with code `request`.
    static std::vector<TracedTransfer> Requests(const std::vector<TracedTransfer> &traced, uint8_t request) {
        std::vector<TracedTransfer> out;
        for (const TracedTransfer &t : traced)
            if (t.Kind == KORVO_TRACE_CONTROL && t.Request == request) out.push_back(t);
        return out;
    }
};

}  // namespace korvo::test
