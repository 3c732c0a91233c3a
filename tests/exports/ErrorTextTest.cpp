// The result-code texts and the run-time USB vendor ID, through the exported entry points.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "KORVO.h"
#include "support/SimFixture.h"

namespace {

struct Row {
    const char *Name;
    uint32_t Value;
    const char *Text;
};

const Row kRows[] = {
#define KORVO_TEST_ROW(name, value, text) {#name, value, text},
    KORVO_RESULT_CODES(KORVO_TEST_ROW)
#undef KORVO_TEST_ROW
};

TEST(ErrorText, EveryCodeOfTheTableHasItsOwnText) {
    for (const Row &row : kRows) {
        SCOPED_TRACE(row.Name);
        const char *text = KORVO_ErrorText(row.Value);
        ASSERT_NE(text, nullptr);
        EXPECT_STREQ(text, row.Text);
        EXPECT_STRNE(text, "unknown result code");
        EXPECT_FALSE(std::string(text).empty());
    }
    EXPECT_STREQ(KORVO_ErrorText(KORVO_SUCCESS), "success");
}

TEST(ErrorText, CodesOutsideTheTableAreUnknownNeverNull) {
    for (uint32_t code : {1u, 7u, 1000u, 0x80000000u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(code);
        ASSERT_NE(KORVO_ErrorText(code), nullptr);
        EXPECT_STREQ(KORVO_ErrorText(code), "unknown result code");
    }
}

// What the library really answers on its failure paths has a text: the board's absence, a bad
// index, a refused argument, a missing feature, a board unplugged under a transfer.
class ErrorTextOfResults : public korvo::test::SimFixture {};

TEST_F(ErrorTextOfResults, TheLibrarysOwnFailuresAllHaveTexts) {
    uint32_t dio = Attach(0x8008);  // a digital board without analog inputs
    ASSERT_EQ(GetDevices() & 1u, 1u);
    uint8_t byte = 0;
    uint16_t counts[16] = {};
    const uint32_t results[] = {
        KORVO_CloseDevice(40),                 // index out of range
        KORVO_CloseDevice(5),                  // nothing in the slot
        DIO_Read8(0, 200, &byte),              // a byte beyond the port
        ADC_GetScan(0, counts),                // no analog inputs
        GetDeviceSerialNumber(0, nullptr),     // a null pointer
    };
    for (uint32_t code : results) {
        SCOPED_TRACE(code);
        EXPECT_NE(code, 0u);
        EXPECT_STRNE(KORVO_ErrorText(code), "unknown result code");
    }
    ASSERT_EQ(KORVOSIM_DetachBoard(dio), 0u);
    uint32_t gone = DIO_Read8(0, 0, &byte);
    EXPECT_EQ(gone, KORVO_ERROR_DEVICE_REMOVED);
    EXPECT_STREQ(KORVO_ErrorText(gone), "the board is gone");
}

TEST(UsbVendorId, SixteenBitsOrRefusedAndFiftyWithoutAUsbLibrary) {
    EXPECT_EQ(KORVO_SetUsbVendorID(0x10000), KORVO_ERROR_INVALID_PARAMETER);
    EXPECT_EQ(KORVO_SetUsbVendorID(0xFFFFFFFFu), KORVO_ERROR_INVALID_PARAMETER);
#if defined(KORVO_WITH_LIBUSB)
    EXPECT_EQ(KORVO_SetUsbVendorID(0), KORVO_SUCCESS);  // the libusb back end looks for none
#else
    EXPECT_EQ(KORVO_SetUsbVendorID(0), KORVO_ERROR_NOT_SUPPORTED);
#endif
}

}  // namespace
