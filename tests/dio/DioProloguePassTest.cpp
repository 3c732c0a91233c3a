// The digital exports of several steps pass the prologue once: a stream's open and close, the
// repeated port reading, the offline word.
#include <functional>
#include <vector>

#include "dio/DioFixture.h"
#include "support/ProloguePass.h"

namespace korvo::test {
namespace {

class DioProloguePassTest : public DioFixture {};
KORVO_BOTH_DRIVERS(DioProloguePassTest);

TEST_P(DioProloguePassTest, EachExportPassesTheProloguesOnce) {
    Plug(0x800C);  // a streaming board with four port bytes
    double hz = 1000;
    uint16_t sample = 0;
    uint32_t count = 0, size = 12;
    uint8_t readings[12] = {};
    ExpectOnePassEach({
        {"DIO_StreamOpen", [&] { return DIO_StreamOpen(0, 0); }, 0},
        {"DIO_StreamOpen again", [&] { return DIO_StreamOpen(0, 1); }, KORVO_ERROR_BUSY},
        {"DIO_StreamSetClocks", [&] { return DIO_StreamSetClocks(0, &hz, &hz); }, 0},
        {"DIO_StreamFrame", [&] { return DIO_StreamFrame(0, 1, &sample, &count); }, 0},
        {"DIO_StreamClose", [&] { return DIO_StreamClose(0); }, 0},
        {"DIO_ZEB_ReadAllString", [&] { return DIO_ZEB_ReadAllString(0, readings, &size); }, 0},
        {"KORVO_OfflineWrite1", [&] { return KORVO_OfflineWrite1(0, 0x10002, 0xBEEF); }, 0},
        {"DIO_Write1", [&] { return DIO_Write1(0, 9, 1); }, 0},
    });
}

}  // namespace
}  // namespace korvo::test
