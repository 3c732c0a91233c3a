// Transfers made while the process exits: from an atexit handler or a static destructor, which
// run after the main thread's thread_local objects have been destroyed. An application ends its
// streams or resets its outputs from there.
#include <cstdlib>

#include "core/CoreExports.h"
#include "support/SimFixture.h"

namespace korvo::test {
namespace {

class ExitTransferTest : public SimFixture, public ::testing::WithParamInterface<uint32_t> {};

// Reads the board's serial number; the process ends with 1 when the read fails.
void ReadSerialOrFail() {
    uint8_t serial[8] = {};
    uint32_t size = sizeof serial;
    if (GenericVendorRead(0, 0xA2, 0x1DF8, 0, &size, serial) != KORVO_SUCCESS || size != 8 || serial[0] != 0x88)
        std::_Exit(1);
}

TEST_P(ExitTransferTest, TransferFromAnAtexitHandlerAfterTheThreadsBufferIsGone) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    Attach(0x8008, GetParam(), 0x1122334455667788ull);
    ASSERT_EQ(GetDevices(), 1u);
    EXPECT_EXIT(
        {
            ReadSerialOrFail();  // the thread's buffer now holds memory
            std::atexit(ReadSerialOrFail);
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

KORVO_BOTH_DRIVERS(ExitTransferTest);

}  // namespace
}  // namespace korvo::test
