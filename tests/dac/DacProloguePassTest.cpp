// The analog-output exports of several steps pass the prologue once: their steps (the digital
// stream they open, the direct write a range change parks the output with, the queue's worker)
// are internal calls on the resolved board, not other exports.
#include <functional>
#include <vector>

#include "dac/DacFixture.h"
#include "support/ProloguePass.h"

namespace korvo::test {
namespace {

class DacProloguePassTest : public DacFixture {};

TEST_F(DacProloguePassTest, EachExportPassesTheProloguesOnce) {
    const Samples wave = {100, 200, 300, 400};
    double hz = 1000;
    {
        SCOPED_TRACE("digital-stream board");
        Plug(kStreamBoard);
        sim::DacModel::SetRangeReport(*board, 2, true);  // a range change parks the output first
        ExpectOnePassEach({
            {"DACDirect", [&] { return DACDirect(0, 0, 1234); }, 0},
            {"DACSetBoardRange", [&] { return DACSetBoardRange(0, 1); }, 0},
            {"DACOutputProcess", [&] { return DACOutputProcess(0, &hz, 4, wave.data()); }, 0},
            {"DACOutputOpen", [&] { return DACOutputOpen(0, &hz); }, 0},
            {"DACOutputFrame", [&] { return DACOutputFrame(0, 4, wave.data()); }, 0},
            {"DACOutputClose", [&] { return DACOutputClose(0); }, 0},
            {"DACOutputClose without one", [&] { return DACOutputClose(0); }, KORVO_ERROR_NO_BOARD},
        });
    }
    {
        SCOPED_TRACE("queued board");
        Replug(kEngineBoard);
        UseQueuedWay();
        const Samples point(5, 7);
        ExpectOnePassEach({
            {"DACOutputProcess", [&] { return DACOutputProcess(0, &hz, 4, wave.data()); }, 0},
            {"DACOutputOpen", [&] { return DACOutputOpen(0, &hz); }, 0},
            {"DACOutputFrame", [&] { return DACOutputFrame(0, 1, point.data()); }, 0},
            {"DACOutputStart", [&] { return DACOutputStart(0); }, 0},
            {"DACOutputClose", [&] { return DACOutputClose(0); }, 0},
        });
    }
    {
        SCOPED_TRACE("output board");
        Replug(kOutputBoard);
        const uint8_t limits[32] = {};
        ExpectOnePassEach({
            {"DAC_ZEB_SetRangeLimits", [&] { return DAC_ZEB_SetRangeLimits(0, limits); }, 0},
            {"DAC_ZEB_ClearRangeLimits", [&] { return DAC_ZEB_ClearRangeLimits(0); }, 0},
            // The table's sectors erased and the board told to forget it: three steps.
            {"DACSetChannelCal", [&] { return DACSetChannelCal(0, 1, ":1TO1:"); }, 0},
        });
    }
}

}  // namespace
}  // namespace korvo::test
