// A process that exits while its acquisition runs: one that ends it from an atexit handler
// registered before the acquisition started (the static objects made after that handler are
// destroyed before it runs, while the acquisition's threads still read the board), and one that
// never ends it, nor its pulse-width thread.
#include <cstdlib>

#include "acquisition/ContFixture.h"

namespace korvo::test {
namespace {

class ExitWhileStreamingTest : public ContDriverTest {};
KORVO_BOTH_DRIVERS(ExitWhileStreamingTest);

void EndRingOrFail() {
    uint32_t status = 0;
    if (ADC_BulkContinuousEnd(0, &status) != KORVO_SUCCESS) std::_Exit(3);
}

TEST_P(ExitWhileStreamingTest, RingEndedFromAnAtexitHandler) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    PlugCounting();
    EXPECT_EXIT(
        {
            std::atexit(EndRingOrFail);
            KORVOSIM_SetStreamPacing(boardId, 0);
            if (ADC_BulkContinuousRingStart(0, 65536, 0) != KORVO_SUCCESS) std::_Exit(1);
            std::vector<uint8_t> block(20, 0);
            std::vector<double> values(16);
            uint32_t scans = 1;
            // The stream runs: the worker reads the board as fast as it can from now on.
            if (ADC_ReadData(0, block.data(), &scans, values.data(), -60.0) != KORVO_SUCCESS) std::_Exit(2);
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

// The ring's records and, once the library's unload had released them, the board's path and the
// system's back end were freed while the ring's threads and the pulse-width thread still used
// them (found by the address sanitizer). The unload now releases nothing while a thread of the
// library runs, and the rings are never destroyed.
TEST_P(ExitWhileStreamingTest, ProcessExitsWithItsThreadsRunning) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    PlugCounting();
    // Each round: a ring that delivers and the pulse-width thread, then the pulse-width thread
    // alone, exiting at once (its thread may not have begun when the process exits).
    for (int round = 0; round < 6; ++round) {
        const bool withRing = round % 2 == 0;
        EXPECT_EXIT(
            {
                KORVOSIM_SetStreamPacing(boardId, 0);
                if (withRing && ADC_BulkContinuousRingStart(0, 65536, 0) != KORVO_SUCCESS) std::_Exit(1);
                if (CTR_StartMeasuringPulseWidth(0) != KORVO_SUCCESS) std::_Exit(2);
                std::vector<uint8_t> block(20, 0);
                std::vector<double> values(16);
                uint32_t scans = 1;
                if (withRing && ADC_ReadData(0, block.data(), &scans, values.data(), -60.0) != KORVO_SUCCESS)
                    std::_Exit(3);
                std::exit(0);
            },
            ::testing::ExitedWithCode(0), "")
            << (withRing ? "ring and pulse width" : "pulse width alone");
    }
}

}  // namespace
}  // namespace korvo::test
