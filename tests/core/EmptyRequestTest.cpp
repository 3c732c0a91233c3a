// Requests without data: the board answers them with nothing, on both driver paths, whatever the
// request's own reply would be.
#include "core/Core.h"
#include "support/SimFixture.h"

namespace korvo::test {
namespace {

class EmptyRequestTest : public SimFixture, public ::testing::WithParamInterface<uint32_t> {};
KORVO_BOTH_DRIVERS(EmptyRequestTest);

TEST_P(EmptyRequestTest, ReadsOfNoBytesSucceedEmpty) {
    const uint32_t id = Attach(0x8008, GetParam());
    ASSERT_EQ(GetDevices(), 1u);
    Board(id)->ClearWireLog();
    const uint8_t requests[] = {163, 180, 0xA2};  // the command-set probe, the stream status, the EEPROM
    for (const uint8_t request : requests) {
        SCOPED_TRACE(+request);
        uint8_t untouched = 0x5A;
        uint32_t size = 0;
        EXPECT_EQ(GenericVendorRead(0, request, 0, 0, &size, &untouched), 0u);
        EXPECT_EQ(size, 0u);
        EXPECT_EQ(untouched, 0x5A);
    }
    const auto wire = Board(id)->WireLog();
    ASSERT_EQ(wire.size(), 3u);
    for (const auto &rq : wire) EXPECT_EQ(rq.Length, 0);
}

}  // namespace
}  // namespace korvo::test
