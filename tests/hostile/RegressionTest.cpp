// Faults the hostile-argument run found, each pinned on its own: the exact requests that go out
// (none, for a refused call), the result and what the caller's buffers hold afterwards.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "KORVO.h"
#include "support/SimFixture.h"

namespace {

using korvo::test::SimFixture;

class GenericTransferLengths : public SimFixture, public ::testing::WithParamInterface<uint32_t> {};

// A control transfer's wLength is 16 bits: a length above 65535 cannot go out whole, and was sent
// with its length cut to 16 bits while the whole length was copied from and to the caller's buffer.
TEST_P(GenericTransferLengths, LengthsAboveSixteenBitsAreRefusedBeforeAnythingIsCopiedOrSent) {
    Attach(0x8008, GetParam());
    ASSERT_EQ(GetDevices() & 1u, 1u);
    trace.Take();
    std::vector<uint8_t> buffer(65536 + 16, 0x5A);
    for (uint32_t length : {65536u, 0x7FFFFFFFu, 0xFFFFFFFFu}) {
        SCOPED_TRACE(length);
        uint32_t size = length;
        EXPECT_EQ(GenericVendorRead(0, 0x30, 0, 0, &size, buffer.data()), KORVO_ERROR_BAD_LENGTH);
        EXPECT_EQ(size, length);
        EXPECT_EQ(GenericVendorWrite(0, 0x30, 0, 0, length, buffer.data()), KORVO_ERROR_BAD_LENGTH);
        EXPECT_TRUE(trace.Take().empty());
    }
    EXPECT_EQ(buffer, std::vector<uint8_t>(65536 + 16, 0x5A));
    // The longest length that fits still goes out with its own wLength (the board refuses the
    // request it does not know, which is not the point here).
    GenericVendorWrite(0, 0x30, 0, 0, 0xFFFF, buffer.data());
    const auto sent = trace.Take();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].Requested, 0xFFFFu);
}

KORVO_BOTH_DRIVERS(GenericTransferLengths);

}  // namespace
