// Serial numbers, index resolution and the lookups by serial number and EEPROM contents.
#include <cmath>

#include "core/Core.h"
#include "support/SimFixture.h"

namespace korvo::test {
namespace {

class LookupTest : public SimFixture {
protected:
    void MarkUserEeprom(uint32_t slot, uint32_t address, std::vector<uint8_t> bytes) {
        ASSERT_EQ(CustomEEPROMWrite(slot, address, static_cast<uint32_t>(bytes.size()), bytes.data()), 0u);
    }
};

TEST_F(LookupTest, ResolveDeviceIndexLooksOnlyAtSpecialIndices) {
    EXPECT_EQ(ResolveDeviceIndex(5), 5u);
    EXPECT_EQ(KORVO_GetLastError(), 0u);
    EXPECT_EQ(ResolveDeviceIndex(KORVO_FIRST_DEVICE), 0xFFFFFFFFu);
    EXPECT_EQ(KORVO_GetLastError(), 2u);
    EXPECT_EQ(ResolveDeviceIndex(32), 0xFFFFFFFFu);
    EXPECT_EQ(KORVO_GetLastError(), 1413u);
    Attach(0x8008);
    Attach(0x8008);
    ASSERT_EQ(GetDevices(), 3u);
    EXPECT_EQ(ResolveDeviceIndex(KORVO_ONLY_DEVICE), 0xFFFFFFFFu);
    EXPECT_EQ(KORVO_GetLastError(), 52u);
    EXPECT_EQ(ResolveDeviceIndex(KORVO_FIRST_DEVICE), 0u);
    EXPECT_EQ(KORVO_GetLastError(), 0u);
}

TEST_F(LookupTest, SerialNumbers) {
    Attach(0x8008, KORVOSIM_VENDOR_DRIVER, 0x0102030405060708ull);
    Attach(0x8008, KORVOSIM_GENERIC_DRIVER, 0);  // no serial number
    ASSERT_EQ(GetDevices(), 3u);
    uint64_t serial = 0;
    EXPECT_EQ(GetDeviceSerialNumber(0, &serial), 0u);
    EXPECT_EQ(serial, 0x0102030405060708ull);
    EXPECT_EQ(GetDeviceSerialNumber(1, &serial), 50u);
    EXPECT_EQ(serial, ~0ull);

    uint8_t unique[8] = {0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE};
    uint32_t length = 3;
    EXPECT_EQ(GetDeviceUniqueStr(0, &length, unique), 0u);
    EXPECT_EQ(std::vector<uint8_t>(unique, unique + 4), (std::vector<uint8_t>{0x08, 0x07, 0x06, 0xEE}));
    EXPECT_EQ(length, 3u);
    EXPECT_EQ(GetDeviceUniqueStr(1, &length, unique), 50u);
    EXPECT_EQ(unique[0], 0x08);  // nothing copied

    EXPECT_EQ(GetDeviceBySerialNumber(0x0102030405060708ull), 0u);
    EXPECT_EQ(GetDeviceBySerialNumber(~0ull), 0xFFFFFFFFu);  // "no serial number" matches nothing
    EXPECT_EQ(GetDeviceBySerialNumber(42), 0xFFFFFFFFu);
}

TEST_F(LookupTest, ShortSerialNumberReplyIsAFailure) {
    const uint32_t id = Attach(0x8008, KORVOSIM_GENERIC_DRIVER, 77);
    ASSERT_EQ(GetDevices(), 1u);
    Board(id)->ShortNextReply(4);
    uint64_t serial = 5;
    EXPECT_EQ(GetDeviceSerialNumber(0, &serial), 31u);
    EXPECT_EQ(serial, 5u);
    EXPECT_EQ(GetDeviceSerialNumber(0, &serial), 0u);  // the board stays ready
    EXPECT_EQ(serial, 77u);
}

TEST_F(LookupTest, LookupByEepromContents) {
    for (int i = 0; i < 3; ++i) Attach(0x8008, i == 1 ? KORVOSIM_VENDOR_DRIVER : KORVOSIM_GENERIC_DRIVER);
    ASSERT_EQ(GetDevices(), 7u);
    MarkUserEeprom(0, 0, {0x11, 0xA0, 0xA1});
    MarkUserEeprom(1, 0, {0x22, 0xA0, 0xB1});
    MarkUserEeprom(2, 0, {0x22, 0xA0, 0xA1});

    EXPECT_EQ(GetDeviceByEEPROMByte(0x11), 0u);
    EXPECT_EQ(KORVO_GetLastError(), 0u);
    EXPECT_EQ(GetDeviceByEEPROMByte(0x22), 1u);  // two matches: the lower slot, and 52
    EXPECT_EQ(KORVO_GetLastError(), 52u);
    EXPECT_EQ(GetDeviceByEEPROMByte(0x33), 0xFFFFFFFFu);
    EXPECT_EQ(KORVO_GetLastError(), 2u);

    uint8_t pattern[2] = {0xA0, 0xA1};
    EXPECT_EQ(GetDeviceByEEPROMData(1, 2, pattern), 0u);
    EXPECT_EQ(KORVO_GetLastError(), 52u);  // slots 0 and 2
    uint8_t unique[2] = {0xA0, 0xB1};
    EXPECT_EQ(GetDeviceByEEPROMData(1, 2, unique), 1u);
    EXPECT_EQ(KORVO_GetLastError(), 0u);
    EXPECT_EQ(GetDeviceByEEPROMData(255, 2, pattern), 0xFFFFFFFFu);  // past the user area: every read refused
    EXPECT_EQ(KORVO_GetLastError(), 2u);
    EXPECT_EQ(GetDeviceByEEPROMData(0, 0, nullptr), 0u);  // the first present board
    EXPECT_EQ(KORVO_GetLastError(), 0u);
    // The longest match is the whole user area.
    std::vector<uint8_t> whole(256);
    for (size_t i = 0; i < whole.size(); ++i) whole[i] = static_cast<uint8_t>(i * 7 + 1);
    MarkUserEeprom(2, 0, whole);
    EXPECT_EQ(GetDeviceByEEPROMData(0, 256, whole.data()), 2u);
    EXPECT_EQ(KORVO_GetLastError(), 0u);
    trace.Take();
    std::vector<uint8_t> tooLong(257);
    EXPECT_EQ(GetDeviceByEEPROMData(0, 257, tooLong.data()), 0xFFFFFFFFu);
    EXPECT_EQ(KORVO_GetLastError(), 24u);
    EXPECT_EQ(trace.Count(), 0u);
}

TEST(OscillatorControlWord, WorkedValues) {
    double f = 1039.0;
    EXPECT_EQ(OscillatorControlWord(f), 0u);
    EXPECT_DOUBLE_EQ(f, 1039.0);
    f = 50'000'000.0;
    const uint16_t capped = OscillatorControlWord(f);
    double g = 40'000'000.0;
    EXPECT_EQ(OscillatorControlWord(g), capped);  // works from 40 MHz
    EXPECT_DOUBLE_EQ(f, g);
    f = 0.0;
    EXPECT_EQ(OscillatorControlWord(f), 0u);
    EXPECT_EQ(f, 0.0);
    f = 100.0;  // below the lowest octave
    EXPECT_EQ(OscillatorControlWord(f), 0u);
    EXPECT_DOUBLE_EQ(f, 1039.0);
    // 1 MHz: OCT = floor(log10(1e6 / 1039) * 3.322) = 9; DAC = round(2048 - 2078 * 2^19 / 1e6) = 959;
    // the word (9 << 12 | 959 * 4) = 0x9EFC goes high byte first.
    f = 1'000'000.0;
    EXPECT_EQ(OscillatorControlWord(f), 0xFC9Eu);
    EXPECT_NEAR(f, 2078.0 * 512 / (2.0 - 959 / 1024.0), 1e-6);
    // Just below the top of an octave DAC rounds to 1024, which the word cannot hold: the next
    // octave with DAC 0 makes the same rate (word 0xA000, high byte first).
    for (const double justBelow : {1'063'700.0, 265'940.0}) {
        f = justBelow;
        const uint16_t word = OscillatorControlWord(f);
        const int oct = (word & 0xFF) >> 4, dac = ((word & 0x0F) << 8 | word >> 8) >> 2;
        EXPECT_LT(dac, 1024);
        EXPECT_NEAR(2078.0 * std::ldexp(1.0, oct) / (2.0 - dac / 1024.0), f, 1e-6) << justBelow;
        EXPECT_NEAR(f, justBelow, justBelow * 0.001);
    }
}

}  // namespace
}  // namespace korvo::test
