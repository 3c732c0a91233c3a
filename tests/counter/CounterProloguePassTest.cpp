// The counter exports of several steps pass the prologue once: the frequency output programs its
// two counters through the internal calls, and the pulse-width thread polls without a prologue of
// its own.
#include <functional>
#include <vector>

#include "counter/CounterFixture.h"
#include "support/ProloguePass.h"

namespace korvo::test {
namespace {

class CounterProloguePassTest : public CounterDriverTest {};
KORVO_BOTH_DRIVERS(CounterProloguePassTest);

TEST_P(CounterProloguePassTest, EachExportPassesTheProloguesOnce) {
    auto board = Plug(kTwoBlocks);
    double hz = 1000, stop = 0;
    uint16_t value = 0;
    ExpectOnePassEach({
        {"CTR_StartOutputFreq", [&] { return CTR_StartOutputFreq(0, 1, &hz); }, 0},
        {"CTR_StartOutputFreq halting", [&] { return CTR_StartOutputFreq(0, 1, &stop); }, 0},
        {"CTR_8254ModeLoad", [&] { return CTR_8254ModeLoad(0, 0, 4, 2, 100); }, 0},
        {"CTR_StopMeasuringPulseWidth without one", [&] { return CTR_StopMeasuringPulseWidth(0); },
         KORVO_ERROR_NO_BOARD},
        {"CTR_StartMeasuringPulseWidth", [&] { return CTR_StartMeasuringPulseWidth(0); }, 0},
        {"CTR_StartMeasuringPulseWidth again", [&] { return CTR_StartMeasuringPulseWidth(0); }, 0},
        {"CTR_GetPulseWidthMeasurement", [&] { return CTR_GetPulseWidthMeasurement(0, 0, 1, &value); },
         KORVO_ERROR_NO_MEASUREMENT},
        {"CTR_StopMeasuringPulseWidth", [&] { return CTR_StopMeasuringPulseWidth(0); }, 0},
    });
}

}  // namespace
}  // namespace korvo::test
