// The board description: what a board in a slot is and carries, for applications that would
// otherwise have to know the product table themselves (how many inputs, which ranges, how fast,
// how many outputs, lines and counters, how much memory).
//
// Everything about the model comes from the product-ID table (CapabilitiesOf), the same entry
// the capability fill copies into the device record; what belongs to the one board (its name
// string, its serial number, the driver it sits behind) comes from the calls that read them,
// which change nothing on the board.
#include "core/BoardDescription.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "core/Core.h"
#include "core/Guard.h"
#include "core/MemorySizes.h"
#include "core/ProductTable.h"

namespace korvo {

namespace {

// The converter's own clock makes one conversion per microsecond, channels taken one after the
// other: the rate of the software and trigger starts and of an unclocked continuous start.
constexpr double kConverterRate = 1'000'000.0;
constexpr uint32_t kConverterBits = 16;
constexpr uint32_t kAllRanges = 0xFF;  // the eight range codes
constexpr uint32_t kDacBits = 16;
constexpr uint32_t kCountersPerBlock = 3;  // an 8254 holds three counters

uint32_t FeaturesOf(const Capabilities &c) {
    uint32_t features = 0;
    const auto set = [&](bool has, uint32_t bit) {
        if (has) features |= bit;
    };
    set(c.bADCBulk, KORVO_FEATURE_ADC_STREAM);
    // Waveforms reach the outputs by one of three paths (queued, through the digital stream, or
    // straight to the board's bulk pipe); the last is open to every board, so the outputs decide.
    set(c.ImmDACs != 0 && (c.bDACStream || c.bDACDIOStream || c.bDACSlowWaveStream), KORVO_FEATURE_DAC_WAVEFORM);
    set(c.bDACChannelCal, KORVO_FEATURE_DAC_CHANNEL_CAL);
    set(c.bDIOStream, KORVO_FEATURE_DIO_STREAM);
    set(c.bDIOSPI, KORVO_FEATURE_DIO_SPI);
    set(c.bDIODebounce, KORVO_FEATURE_DIO_DEBOUNCE);
    set(c.Tristates != 0, KORVO_FEATURE_TRISTATE);
    set(c.bGateSelectable, KORVO_FEATURE_GATE_SELECT);
    set(c.bClearFIFO, KORVO_FEATURE_CLEAR_FIFO);
    set(c.WDGBytes != 0, KORVO_FEATURE_WATCHDOG);
    return features;
}

// The layout callers in every language rely on: no padding anywhere, the same on every system.
static_assert(offsetof(KORVO_BOARD_DESCRIPTION, CounterClock) == 168 && sizeof(KORVO_BOARD_DESCRIPTION) == 200,
              "the board description's layout changed");

// The end of the Version field: the least a caller's StructSize must reach.
constexpr uint32_t kLeastStructSize = offsetof(KORVO_BOARD_DESCRIPTION, Version) + sizeof(uint32_t);

// Whether the board in a filled slot is one of the simulated bus's: its path (vendor driver) or
// its file handle (generic driver) is the bus's own.
bool IsSimulated(const TDeviceData &d) {
    return d.bCyUSB ? ThePlatform().IsSimulated(kInvalidHandle, d.DevPath)
                    : ThePlatform().IsSimulated(d.hWinUSBFile, std::string());
}

}  // namespace

KORVO_BOARD_DESCRIPTION DescribeProduct(uint32_t productId) {
    const Capabilities c = CapabilitiesOf(productId);
    KORVO_BOARD_DESCRIPTION b{};
    b.Version = KORVO_BOARD_DESCRIPTION_VERSION;
    b.ProductID = productId;
    b.bKnownModel = c.bGetName;  // every entry of the table, and only they, name the board
    b.Features = FeaturesOf(c);
    if (c.bADCBulk) {
        b.AnalogInputs = c.ADCMUXChannels;
        b.AnalogInputBits = kConverterBits;
        b.AnalogRanges = kAllRanges;
        b.ChannelsPerRangeCode = 1u << c.RangeShift;
        b.MaxConversionRate = kConverterRate;
    }
    b.ImmediateAnalogInputs = c.ImmADCs;
    b.AnalogOutputs = c.ImmDACs;
    b.AnalogOutputBits = c.ImmDACs != 0 ? kDacBits : 0;
    b.DigitalLines = 8 * c.DIOBytes;
    b.DigitalGroups = c.DIOConfigBits;
    b.CounterBlocks = c.Counters;
    b.Counters = kCountersPerBlock * c.Counters;
    b.CounterClock = c.Counters != 0 ? c.RootClock : 0.0;
    b.EepromBytes = kUserEepromBytes;
    b.FlashBytes = static_cast<uint32_t>(std::max(c.FlashSectors, 0)) * kFlashSectorBytes;
    if (b.Features & KORVO_FEATURE_DAC_WAVEFORM) {
        // A board that feeds its DAC through the digital stream paces the waveform by the
        // stream's oscillator; the others by the global tick.
        const ClockLimits clock = c.bDACDIOStream ? OscillatorLimits() : TickClockLimits();
        b.WaveformRateLowest = clock.Lowest;
        b.WaveformRateHighest = clock.Highest;
    }
    return b;
}

uint32_t CheckDescriptionSize(const KORVO_BOARD_DESCRIPTION *pDescription) {
    return pDescription != nullptr && pDescription->StructSize >= kLeastStructSize ? KORVO_SUCCESS
                                                                                   : KORVO_ERROR_INVALID_PARAMETER;
}

void DeliverDescription(KORVO_BOARD_DESCRIPTION full, KORVO_BOARD_DESCRIPTION *pDescription) {
    full.StructSize = pDescription->StructSize;
    std::memcpy(pDescription, &full, std::min<size_t>(pDescription->StructSize, sizeof full));
}

}  // namespace korvo

using namespace korvo;

uint32_t KORVO_DescribeBoard(uint32_t DeviceIndex, KORVO_BOARD_DESCRIPTION *pDescription) {
    KORVO_GUARD_BEGIN
    uint32_t result = PrepareDevice(DeviceIndex);
    if (result != KORVO_SUCCESS) return result;
    result = CheckDescriptionSize(pDescription);
    if (result != KORVO_SUCCESS) return result;
    const TDeviceData &d = DeviceTable[DeviceIndex];
    KORVO_BOARD_DESCRIPTION full = DescribeProduct(d.PID);
    full.Slot = DeviceIndex;
    full.DriverKind = d.bCyUSB ? KORVO_DRIVER_VENDOR : KORVO_DRIVER_GENERIC;
    full.bSimulated = IsSimulated(d);

    // The name string as the identity query reads it; one that does not fit is cut short.
    uint32_t nameSize = sizeof full.Name - 1;
    result = QueryDeviceInfo(DeviceIndex, nullptr, &nameSize, full.Name, nullptr, nullptr);
    if (result != KORVO_SUCCESS) return result;
    full.Name[std::min<uint32_t>(nameSize, sizeof full.Name - 1)] = '\0';

    uint64_t serial = 0;
    result = GetDeviceSerialNumber(DeviceIndex, &serial);
    if (result == KORVO_SUCCESS) {
        full.bHasSerialNumber = 1;
        full.SerialNumber = serial;
    } else if (result != KORVO_ERROR_NOT_SUPPORTED) {  // the board has none
        return result;
    }
    DeliverDescription(full, pDescription);
    return KORVO_SUCCESS;
    KORVO_GUARD_END
}
