// A process that ends its acquisition as it exits, from an atexit handler registered before the
// acquisition started: the static objects made after that handler are destroyed before it runs,
// while the acquisition's threads still read the board.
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

}  // namespace
}  // namespace korvo::test
