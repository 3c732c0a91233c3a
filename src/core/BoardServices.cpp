// Small services that several families share: the probe for the newer firmware command set, the
// divisor of the 12 MHz base clock, and the control word of the boards' programmable oscillator.
#include <cmath>

#include "core/Core.h"
#include "protocol/Core.h"
#include "transport/BoardTransfers.h"

namespace korvo {

namespace {
constexpr double kBaseClock = 12'000'000.0;
constexpr double kOscillatorMax = 40'000'000.0;
// The oscillator's lowest octave starts at 2078 Hz / 2: DAC 0 of octave 0.
constexpr double kOscillatorMin = 1039.0;
}  // namespace

ClockLimits TickClockLimits() { return {kBaseClock / 65535.0, kBaseClock}; }
ClockLimits OscillatorLimits() { return {kOscillatorMin, kOscillatorMax}; }

uint32_t RequireFirmware20(uint32_t slot) {
    TDeviceData &d = DeviceTable[slot];
    if (d.bFirmware20) return KORVO_SUCCESS;
    // The board answers three bytes: a version (0xFF or below 3 on firmware before the newer
    // command set) and, in byte 2, feature bits of which bit 1 announces the command set.
    uint8_t reply[3] = {};
    uint32_t length = sizeof reply;
    const uint32_t result = VendorRead(BoardRef{slot}, kCommandSetProbeRequest, 0x8000, 1, &length, reply);
    if (result != KORVO_SUCCESS) return result;
    if (length < 3 || reply[0] == 0xFF || reply[0] < 3 || (reply[2] & 2) == 0) return KORVO_ERROR_NOT_SUPPORTED;
    d.bFirmware20 = true;
    return KORVO_SUCCESS;
}

uint32_t PrepareFirmware20(uint32_t &DeviceIndex) {
    const uint32_t result = PrepareDevice(DeviceIndex);
    return result != KORVO_SUCCESS ? result : RequireFirmware20(DeviceIndex);
}

uint32_t WriteClockDivisor(uint32_t slot, double &frequency) {
    uint16_t divisor;
    if (frequency == 0.0) {
        divisor = 0xFFFF;
        frequency = 0.0;
    } else {
        const double q = kBaseClock / frequency;
        if (!(q > 0.0))
            divisor = 0;
        else if (q >= 65535.0)
            divisor = 0xFFFF;
        else
            divisor = static_cast<uint16_t>(std::nearbyint(q));  // halves go to the even neighbour
        // A divisor of 0 (a negative rate, or one above twice the base clock) produces no rate
        // that can be written back; the caller's value stays.
        if (divisor != 0) frequency = kBaseClock / divisor;
    }
    // The board takes the divisor's ones' complement.
    return VendorWrite(BoardRef{slot}, kSettingsRequest, static_cast<uint16_t>(0xFFFF - divisor), kTickDivisorSetting,
                              0, nullptr);
}

uint16_t OscillatorControlWord(double &frequency) {
    // 0 stops the oscillator. Negative and NaN rates have no octave; callers refuse them, and
    // here they stop it too rather than reach the integer conversion of a NaN.
    if (!(frequency > 0.0)) return 0;
    if (frequency > kOscillatorMax) frequency = kOscillatorMax;
    // The oscillator makes 2078 Hz * 2^OCT / (2 - DAC / 1024): OCT picks the octave, the 10-bit
    // DAC the point within it.
    int oct = static_cast<int>(std::floor(std::log10(frequency / kOscillatorMin) * 3.322));
    int dac = 0;
    uint16_t word = 0;
    if (oct < 0) {
        oct = 0;
    } else {
        // The power product is formed in single precision, as the board's reference tables were.
        const float product = 2078.0f * std::ldexp(1.0f, oct + 10);
        dac = static_cast<int>(std::nearbyint(2048.0 - static_cast<double>(product) / frequency));
        // Just below an octave's top the factor 3.322 (a little above log2(10)) keeps OCT one low
        // and DAC rounds to 1024, which the 10-bit field cannot hold: it would spill into OCT.
        // DAC 1024 in octave OCT is DAC 0 in octave OCT + 1, the same rate.
        if (dac >= 1024) {
            ++oct;
            dac = 0;
        }
        const uint16_t raw = static_cast<uint16_t>((oct << 12) | (dac * 4));
        word = static_cast<uint16_t>((raw >> 8) | (raw << 8));  // high byte first in memory
    }
    frequency = 2078.0 * std::ldexp(1.0, oct) / (2.0 - dac / 1024.0);
    return word;
}

}  // namespace korvo
