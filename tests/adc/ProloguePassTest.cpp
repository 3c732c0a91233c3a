// The analog exports that make several transfers pass the prologue once: their steps are the
// internal calls on the resolved board, not other exports.
#include <array>
#include <vector>

#include "acquisition/BulkFixture.h"
#include "adc/AdcFixture.h"
#include "support/ProloguePass.h"

namespace korvo::test {
namespace {

// Runs the multi-transfer analog exports one after another on a single simulated 16-channel board
// and checks each call's result along with its prologue count. The table is ordered, because scans
// need their initialiser first and each continuous acquisition must be ended before the next one
// starts. The calls capture the test's buffers by reference, so whatever one call writes there is
// what a later call receives.
class ProloguePassTest : public BulkFixture {};
KORVO_BOTH_DRIVERS(ProloguePassTest);

// Gives the callback start a valid function to call; the samples are dropped because no entry
// looks at them.
void NoCallback(uint16_t *, uint32_t, uint32_t, uint32_t) {}

TEST_P(ProloguePassTest, EachExportPassesTheProloguesOnce) {
    auto board = PlugTriggered(k16Channels);
    std::array<double, 16> volts{};
    std::array<uint16_t, 16> counts{};
    std::vector<uint8_t> block(20, 0);
    // The high nibble is the last channel and the low nibble the first, so 0xF0 scans channels 0
    // to 15 and fills all 16 elements of volts and counts.
    block[18] = 0xF0;
    uint32_t size = 20;
    double volt = 0, hz = 1000;
    uint32_t status = 0;
    std::vector<uint16_t> samples(512);
    ExpectOnePassEach({
        {"ADC_Initialize", [&] { return ADC_Initialize(0, block.data(), &size, ":NONE:"); }, 0},
        {"ADC_GetScanV", [&] { return ADC_GetScanV(0, volts.data()); }, 0},
        {"ADC_GetScan", [&] { return ADC_GetScan(0, counts.data()); }, 0},
        {"ADC_GetTrigScanV", [&] { return ADC_GetTrigScanV(0, volts.data(), 1); }, KORVO_ERROR_TIMEOUT},
        {"ADC_GetChannelV", [&] { return ADC_GetChannelV(0, 3, &volt); }, 0},
        {"ADC_GetCalRefV", [&] { return ADC_GetCalRefV(0, 1, &volt); }, 0},
        {"ADC_SetCalAndSave", [&] { return ADC_SetCalAndSave(0, ":1TO1:", nullptr); }, 0},
        {"ADC_GetITScanV", [&] { return ADC_GetITScanV(0, volts.data()); }, 0},
        {"ADC_ZEB_InitFastScanV", [&] { return ADC_ZEB_InitFastScanV(0); }, 0},
        {"ADC_ZEB_GetFastScanV", [&] { return ADC_ZEB_GetFastScanV(0, volts.data()); }, 0},
        {"ADC_ZEB_ResetFastScanV", [&] { return ADC_ZEB_ResetFastScanV(0); }, 0},
        {"ADC_BulkContinuousCallbackStartClocked",
         [&] { return ADC_BulkContinuousCallbackStartClocked(0, 512, 2, 0, &NoCallback, &hz); }, 0},
        {"ADC_BulkContinuousDebug", [&] {
             uint32_t blanks = 0, accessings = 0, gotDatas = 0;
             return ADC_BulkContinuousDebug(0, &blanks, &accessings, &gotDatas);
         }, 0},
        {"ADC_BulkContinuousEnd", [&] { return ADC_BulkContinuousEnd(0, &status); }, 0},
        {"ADC_BulkContinuousEnd without one", [&] { return ADC_BulkContinuousEnd(0, &status); }, KORVO_ERROR_SHORT},
        {"ADC_FullStartRing", [&] { return ADC_FullStartRing(0, block.data(), &size, ":NONE:", &hz, 8192, 1); }, 0},
        {"ADC_BulkContinuousEnd of the ring", [&] { return ADC_BulkContinuousEnd(0, &status); }, 0},
        {"ADC_BulkAcquire", [&] { return ADC_BulkAcquire(0, 1024, samples.data()); }, 0},
        {"ADC_BulkAbort", [&] { return ADC_BulkAbort(0); }, 0},
    });
}

}  // namespace
}  // namespace korvo::test
