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

class BulkPipeDirections : public SimFixture, public ::testing::WithParamInterface<uint32_t> {};

// The vendor driver takes a bulk transfer's direction from the pipe ID alone: a write naming the
// IN pipe 0x86 became a read into the caller's buffer (and waited for samples), a read naming an
// OUT pipe sent the caller's buffer to the board; the generic driver cut an ID above 0xFF to its
// low byte. Each is refused before anything goes out, on both drivers.
TEST_P(BulkPipeDirections, APipeOfTheWrongDirectionOrBeyondEightBitsIsRefused) {
    Attach(0x8040, GetParam());
    ASSERT_EQ(GetDevices() & 1u, 1u);
    trace.Take();
    std::vector<uint8_t> buffer(64, 0x5A);
    uint32_t count = 77;
    struct Case {
        bool in;
        uint32_t pipe;
    };
    for (const Case c : {Case{false, KORVO_PIPE_IN_6}, Case{false, KORVO_PIPE_IN_2}, Case{false, 0x102u},
                         Case{true, KORVO_PIPE_OUT_2}, Case{true, KORVO_PIPE_OUT_6}, Case{true, 0x186u}}) {
        SCOPED_TRACE(c.pipe);
        const uint32_t result = c.in ? OXU_GenericBulkIn(0, c.pipe, buffer.data(), 64, &count)
                                     : OXU_GenericBulkOut(0, c.pipe, buffer.data(), 64, &count);
        EXPECT_EQ(result, KORVO_ERROR_INVALID_PARAMETER);
        if (!c.in) {
            EXPECT_EQ(DEB_BulkOut(0, c.pipe, buffer.data(), 64), KORVO_ERROR_INVALID_PARAMETER);
        }
        EXPECT_TRUE(trace.Take().empty());
    }
    EXPECT_EQ(count, 77u);
    EXPECT_EQ(buffer, std::vector<uint8_t>(64, 0x5A));
    // The right directions still go out.
    EXPECT_EQ(OXU_GenericBulkOut(0, KORVO_PIPE_OUT_2, buffer.data(), 64, &count), KORVO_SUCCESS);
    EXPECT_EQ(count, 64u);
}

KORVO_BOTH_DRIVERS(BulkPipeDirections);

// A control read of no bytes reached the simulated firmware with a null reply buffer, which its
// handlers passed to memcpy (undefined behaviour, reported by the UB sanitizer). A flash read of
// zero bytes (or of one, rounded down to no whole word) is such a read.
TEST_F(SimFixture, ZeroLengthControlReadsOfTheSimulatedFirmwareAreClean) {
    Attach(0x8070, KORVOSIM_VENDOR_DRIVER);
    ASSERT_EQ(GetDevices() & 1u, 1u);
    uint8_t byte = 0x5A;
    for (uint32_t asked : {0u, 1u}) {
        uint32_t size = asked;
        EXPECT_EQ(KORVO_FlashRead(0, 0, &size, &byte), KORVO_SUCCESS);
        EXPECT_EQ(size, 0u);
    }
    uint32_t none = 0;
    EXPECT_EQ(GenericVendorRead(0, 0xA3, 0, 0, &none, nullptr), KORVO_SUCCESS);  // the command-set probe
    EXPECT_EQ(byte, 0x5A);
}

// A scan while a ring or continuous acquisition ran wrote its block and armed the converter,
// replacing the running acquisition on the board, and then waited for ever: the acquisition's
// reader took the scan's samples. The scans, the reference measurement and the software start now
// give 4 with nothing sent, and the acquisition runs on.
TEST_F(SimFixture, ScansGiveFourWhileARingOrContinuousAcquisitionHoldsTheConverter) {
    Attach(0x8040);
    ASSERT_EQ(GetDevices() & 1u, 1u);
    ASSERT_EQ(ADC_BulkContinuousRingStart(0, 65536, 0), KORVO_SUCCESS);
    trace.Take();
    uint16_t counts[16] = {};
    double volts[16] = {};
    uint16_t immediate = 7;
    EXPECT_EQ(ADC_GetScan(0, counts), KORVO_ERROR_BUSY);
    EXPECT_EQ(ADC_GetScanV(0, volts), KORVO_ERROR_BUSY);
    EXPECT_EQ(ADC_GetTrigScan(0, counts, 5), KORVO_ERROR_BUSY);
    EXPECT_EQ(ADC_GetImmediate(0, 0, &immediate), KORVO_ERROR_BUSY);
    EXPECT_EQ(immediate, 7u);
    for (const auto &t : trace.Take()) EXPECT_EQ(t.Kind, KORVO_TRACE_BULK_IN) << "only the ring's reads";
    uint8_t block[20] = {};
    uint32_t size = sizeof block;
    ASSERT_EQ(ADC_GetConfig(0, block, &size), KORVO_SUCCESS);
    uint32_t scans = 4;
    std::vector<double> data(4 * 16);
    EXPECT_EQ(ADC_ReadData(0, block, &scans, data.data(), -20.0), KORVO_SUCCESS);
    EXPECT_EQ(scans, 4u);
    EXPECT_EQ(ADC_BulkContinuousEnd(0, nullptr), KORVO_SUCCESS);
    EXPECT_EQ(ADC_GetScan(0, counts), KORVO_SUCCESS);  // the converter is free again
}
