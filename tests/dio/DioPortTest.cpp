// Configuration, immediate reads and writes, the output image and the offline words, against the
// simulated port on both driver paths.
#include "dio/DioFixture.h"
#include "support/VBNames.h"

namespace korvo::test {
namespace {

class DioPortTest : public DioFixture {};
KORVO_BOTH_DRIVERS(DioPortTest);

// 0x800C: 4 bytes, 4 direction bits (one per byte), 2 tristate bits (two bytes each).
constexpr uint32_t kFourBytePort = 0x800C;

TEST_P(DioPortTest, ConfigurePacketLengths) {
    struct Case {
        uint32_t pid;
        uint32_t configBits;  // forced into the record after the fill; 0 keeps the table's
        size_t maskBytes;
    };
    for (const Case c : {Case{kFourBytePort, 0, 1}, Case{0x8004, 0, 4}, Case{kFourBytePort, 20, 3}}) {
        SCOPED_TRACE(::testing::Message() << std::hex << c.pid << std::dec << " bits " << c.configBits);
        KORVOSIM_DetachAll();
        KORVO_ReloadDeviceLinks();
        Plug(c.pid);
        if (c.configBits) DeviceTable[0].DIOConfigBits = c.configBits;
        const Bytes mask = {0xA1, 0xA2, 0xA3, 0xA4}, data = {1, 2, 3, 4};
        DIO_Configure(0, 0xFF, mask.data(), data.data());
        auto sent = Controls();
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].Request, 18);
        EXPECT_EQ(sent[0].Value, 0xFFFF);  // the flag byte sign-extended
        EXPECT_EQ(sent[0].Index, 0);
        Bytes expected = data;
        expected.insert(expected.end(), mask.begin(), mask.begin() + c.maskBytes);
        expected.insert(expected.end(), c.maskBytes, 0);
        EXPECT_EQ(sent[0].Requested, expected.size());
        // The simulated board has no 20-bit layout and refuses that packet; the others it takes.
        if (c.configBits == 0) {
            EXPECT_EQ(sent[0].Data, expected);
        }
        EXPECT_EQ(DeviceTable[0].LastDIOData, data);
    }
}

TEST_P(DioPortTest, ConfigureExAndQueryRoundTrip) {
    Plug(kFourBytePort);
    const uint8_t direction = 0x05, tristate = 0x02;
    const Bytes data = {0x11, 0x22, 0x33, 0x44};
    ASSERT_EQ(DIO_ConfigureEx(0, &direction, data.data(), &tristate), 0u);
    auto sent = Controls();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].Value, 0);
    EXPECT_EQ(sent[0].Index, 4);  // the port size tells this form apart
    EXPECT_EQ(sent[0].Data, (Bytes{0x11, 0x22, 0x33, 0x44, 0x05, 0x02}));
    EXPECT_EQ(Port([](auto &p) { return p.Tristate; }), Bytes{0x02});

    uint8_t gotDirection = 0, gotTristate = 0;
    ASSERT_EQ(DIO_ConfigurationQuery(0, &gotDirection, &gotTristate), 0u);
    EXPECT_EQ(gotDirection, direction);
    EXPECT_EQ(gotTristate, tristate);
    board->FailNextTransfer(31);
    gotDirection = gotTristate = 0x77;
    EXPECT_EQ(DIO_ConfigurationQuery(0, &gotDirection, &gotTristate), 31u);
    EXPECT_EQ(gotDirection + gotTristate, 2 * 0x77);
}

// The short form's flag floats every tristate group for any value but 0, and drives them for 0.
TEST_P(DioPortTest, ConfigureFlagFloatsOrDrivesEveryGroup) {
    Plug(kFourBytePort);
    const uint8_t direction = 0x01;
    const Bytes data = {1, 2, 3, 4};
    struct Case {
        uint8_t flag;
        uint16_t value;
        uint8_t tristate;
    };
    for (const Case c : {Case{2, 0x0002, 0xFF}, Case{0, 0, 0x00}, Case{0x80, 0xFF80, 0xFF}, Case{1, 1, 0xFF}}) {
        SCOPED_TRACE(+c.flag);
        ASSERT_EQ(DIO_Configure(0, c.flag, &direction, data.data()), 0u);
        EXPECT_EQ(Controls().at(0).Value, c.value);
        uint8_t gotDirection = 0, gotTristate = 0x55;
        ASSERT_EQ(DIO_ConfigurationQuery(0, &gotDirection, &gotTristate), 0u);
        EXPECT_EQ(gotDirection, direction);
        EXPECT_EQ(gotTristate, c.tristate);
        Controls();
    }
}

TEST_P(DioPortTest, CapabilityBeforePointers) {
    Plug(0x8020);  // counters only: no port
    EXPECT_EQ(DIO_Configure(0, 0, nullptr, nullptr), 1349u);
    EXPECT_EQ(DIO_ConfigureMasked(0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), 1349u);
    EXPECT_EQ(DIO_WriteAll(0, nullptr), 1349u);
    EXPECT_EQ(DIO_Read1(0, 0, nullptr), 1349u);
    KORVOSIM_DetachAll();
    KORVO_ReloadDeviceLinks();
    Plug(0x8008);  // a port without tristate groups
    uint8_t a = 0, b = 0;
    EXPECT_EQ(DIO_ConfigurationQuery(0, &a, &b), 1349u);
    EXPECT_EQ(DIO_ConfigureEx(0, &a, &a, &b), 1349u);
    EXPECT_EQ(DIO_Configure(0, 0, &a, nullptr), 87u);
    EXPECT_EQ(DIO_WriteAll(0, nullptr), 1359u);
    EXPECT_EQ(DIO_Read8(0, 0, nullptr), 1359u);
    EXPECT_EQ(DIO_Read1(0, 8, nullptr), 1359u);  // the pointer before the index
    EXPECT_EQ(DIO_Read8(0, 1, nullptr), 1359u);
    EXPECT_EQ(DIO_ReadAll(0, nullptr), 998u);
    EXPECT_TRUE(Controls().empty());
}

TEST_P(DioPortTest, MaskedConfigurationDefaults) {
    Plug(kFourBytePort);
    ASSERT_EQ(DIO_ConfigureMasked(0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), 0u);
    auto sent = Controls();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].Request, 31);
    // direction mask, values; data mask, values; tristate mask, values
    EXPECT_EQ(sent[0].Data, (Bytes{0x00, 0x00, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00}));
    EXPECT_EQ(DeviceTable[0].LastDIOData, Bytes(4, 0xFF));
    EXPECT_EQ(Port([](auto &p) { return p.Latches; }), Bytes(4, 0));  // the zero data mask kept them

    // Values alone change every bit; a mask alone applies the group's fill.
    const uint8_t outs = 0x03, tristateMask = 0x01;
    const Bytes data = {9, 8, 7, 6};
    ASSERT_EQ(DIO_ConfigureMasked(0, &outs, nullptr, data.data(), nullptr, nullptr, &tristateMask), 0u);
    EXPECT_EQ(Controls()[0].Data, (Bytes{0xFF, 0x03, 0xFF, 0xFF, 0xFF, 0xFF, 9, 8, 7, 6, 0x01, 0x00}));
    EXPECT_EQ(Port([](auto &p) { return p.Latches; }), data);
    EXPECT_EQ(Port([](auto &p) { return p.Direction; }), Bytes{0x03});
    EXPECT_EQ(DeviceTable[0].LastDIOData, data);
}

TEST_P(DioPortTest, BitAndByteWritesShareOneImage) {
    Plug(kFourBytePort);
    ASSERT_EQ(DIO_Write1(0, 31, 1), 0u);  // the top line of the last byte
    ASSERT_EQ(DIO_Write8(0, 1, 0x5A), 0u);
    ASSERT_EQ(VBDIO_Write1(0, 0, 7), 0u);  // any non-zero value sets
    auto sent = Controls();
    ASSERT_EQ(sent.size(), 3u);
    for (const auto &t : sent) EXPECT_EQ(t.Request, 16);
    EXPECT_EQ(sent[0].Data, (Bytes{0, 0, 0, 0x80}));
    EXPECT_EQ(sent[1].Data, (Bytes{0, 0x5A, 0, 0x80}));
    EXPECT_EQ(sent[2].Data, (Bytes{1, 0x5A, 0, 0x80}));
    EXPECT_EQ(Port([](auto &p) { return p.Latches; }), (Bytes{1, 0x5A, 0, 0x80}));
    // Clearing a line clears it whatever it was: a set line, and a clear one (which stays clear),
    // and setting a set line keeps it set.
    ASSERT_EQ(DIO_Write1(0, 9, 0), 0u);   // 0x5A: bit 1 set
    ASSERT_EQ(DIO_Write1(0, 10, 0), 0u);  // bit 2 already clear
    ASSERT_EQ(DIO_Write1(0, 31, 1), 0u);  // already set
    sent = Controls();
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0].Data, (Bytes{1, 0x58, 0, 0x80}));
    EXPECT_EQ(sent[1].Data, (Bytes{1, 0x58, 0, 0x80}));
    EXPECT_EQ(sent[2].Data, (Bytes{1, 0x58, 0, 0x80}));
    ASSERT_EQ(DIO_Write1(0, 9, 1), 0u);
    EXPECT_EQ(Controls().back().Data, (Bytes{1, 0x5A, 0, 0x80}));

    EXPECT_EQ(DIO_Write1(0, 32, 1), 487u);
    EXPECT_EQ(DIO_Write8(0, 4, 1), 487u);
    uint8_t bit = 9;
    EXPECT_EQ(DIO_Read1(0, 32, &bit), 487u);
    EXPECT_EQ(DIO_Read8(0, 4, &bit), 487u);
    EXPECT_EQ(bit, 9);
    EXPECT_TRUE(Controls().empty());
    EXPECT_EQ(DeviceTable[0].LastDIOData, (Bytes{1, 0x5A, 0, 0x80}));

    // The image changes before the transfer and stays changed when it fails.
    board->FailNextTransfer(31);
    EXPECT_EQ(DIO_Write8(0, 2, 0x33), 31u);
    ASSERT_EQ(DIO_Write1(0, 0, 0), 0u);
    EXPECT_EQ(Controls().back().Data, (Bytes{0, 0x5A, 0x33, 0x80}));
}

TEST_P(DioPortTest, ImageSurvivesAReopen) {
    Plug(kFourBytePort);
    ASSERT_EQ(DIO_Write8(0, 2, 0x42), 0u);
    ASSERT_EQ(KORVO_CloseDevice(0), 0u);
    ASSERT_EQ(GetDevices() & 1u, 1u);
    ASSERT_EQ(DIO_Write1(0, 0, 1), 0u);
    EXPECT_EQ(Controls().back().Data, (Bytes{1, 0, 0x42, 0}));
}

TEST_P(DioPortTest, LinesReadTheirLatchOrTheOutsideLevel) {
    Plug(kFourBytePort);
    const Bytes outside = {0xF0, 0x0F, 0xAA, 0x55};
    ASSERT_EQ(KORVOSIM_SetDigitalInputs(boardId, outside.data(), 4), 0u);
    const Bytes latches = {0x12, 0x34, 0x56, 0x78};
    ASSERT_EQ(DIO_WriteAll(0, latches.data()), 0u);
    Bytes port(4);
    ASSERT_EQ(DIO_ReadAll(0, port.data()), 0u);
    EXPECT_EQ(port, outside);  // every line an input at power-on

    // Bytes 0 and 2 outputs; the tristate group of bytes 2-3 floating.
    const uint8_t direction = 0x05, tristate = 0x02;
    ASSERT_EQ(DIO_ConfigureEx(0, &direction, latches.data(), &tristate), 0u);
    ASSERT_EQ(DIO_ReadAll(0, port.data()), 0u);
    EXPECT_EQ(port, (Bytes{0x12, 0x0F, 0xAA, 0x55}));
    Bytes driven(4);
    ASSERT_EQ(KORVOSIM_GetDigitalOutputs(boardId, driven.data(), 4), 0u);
    EXPECT_EQ(driven, (Bytes{0x12, 0, 0, 0}));

    uint8_t bit = 0, byte = 0;
    ASSERT_EQ(DIO_Read1(0, 4, &bit), 0u);  // latch 0x12: bit 4 set
    ASSERT_EQ(DIO_Read8(0, 1, &byte), 0u);
    EXPECT_EQ(bit, 1);
    EXPECT_EQ(byte, 0x0F);
    EXPECT_TRUE(DeviceTable[0].LastDIOData == latches);  // reads leave the image alone
}

TEST_P(DioPortTest, PerLineDirectionBits) {
    Plug(0x8004);  // 32 direction bits on 4 bytes: one per line
    const Bytes outside = {0xFF, 0xFF, 0xFF, 0xFF}, direction = {0x0F, 0, 0, 0x80}, data(4, 0);
    ASSERT_EQ(KORVOSIM_SetDigitalInputs(boardId, outside.data(), 4), 0u);
    ASSERT_EQ(DIO_Configure(0, 0, direction.data(), data.data()), 0u);
    Bytes port(4);
    ASSERT_EQ(DIO_ReadAll(0, port.data()), 0u);
    EXPECT_EQ(port, (Bytes{0xF0, 0xFF, 0xFF, 0x7F}));
}

TEST_P(DioPortTest, SimulatedInputsAndOutputsCalls) {
    Plug(kFourBytePort);
    Bytes bytes(5, 0xEE);
    EXPECT_EQ(KORVOSIM_GetDigitalOutputs(boardId, bytes.data(), 4), 0u);
    EXPECT_EQ(bytes, (Bytes{0, 0, 0, 0, 0xEE}));
    EXPECT_EQ(KORVOSIM_SetDigitalInputs(boardId, bytes.data(), 5), 87u);
    EXPECT_EQ(KORVOSIM_GetDigitalOutputs(boardId, bytes.data(), 5), 87u);
    EXPECT_EQ(KORVOSIM_SetDigitalInputs(boardId, nullptr, 1), 87u);
    EXPECT_EQ(KORVOSIM_GetDigitalOutputs(boardId + 100, bytes.data(), 1), 2u);
    Bytes port(4, 0xEE);
    ASSERT_EQ(DIO_ReadAll(0, port.data()), 0u);
    EXPECT_EQ(port, Bytes(4, 0));  // inputs read 0 until set
    const uint8_t high = 0x81;
    ASSERT_EQ(KORVOSIM_SetDigitalInputs(boardId, &high, 1), 0u);  // a prefix of the port
    ASSERT_EQ(DIO_ReadAll(0, port.data()), 0u);
    EXPECT_EQ(port, (Bytes{0x81, 0, 0, 0}));
}

TEST_P(DioPortTest, OfflineWords) {
    Plug(0x8020);  // any board, port or not
    ASSERT_EQ(KORVO_OfflineWrite1(0, 0x12345, 0xBEEF), 0u);
    auto sent = Controls();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].Request, 80);
    EXPECT_EQ(sent[0].Value, 0x2345);
    EXPECT_EQ(sent[0].Index, 0x0001);
    EXPECT_EQ(sent[0].Data, (Bytes{0xEF, 0xBE}));
    uint16_t word = 0;
    ASSERT_EQ(VBKORVO_OfflineRead1(0, 0x12345, &word), 0u);
    EXPECT_EQ(word, 0xBEEF);
    board->FailNextTransfer(31);
    EXPECT_EQ(KORVO_OfflineRead1(0, 0x12345, &word), 31u);
    EXPECT_EQ(word, 0xBEEF);
    EXPECT_EQ(KORVO_OfflineRead1(0, 0, nullptr), 87u);
}

}  // namespace
}  // namespace korvo::test
