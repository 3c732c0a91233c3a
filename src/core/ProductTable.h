// What each board model has, keyed by its USB product ID. One table (ProductTable.cpp) is the
// only place this knowledge lives: the capability fill of the device record and the simulated
// boards both derive from CapabilitiesOf().
#pragma once

#include <cstdint>
#include <vector>

namespace korvo {

// The capability fields of the device record, with the value every fill starts from. The fill
// copies exactly these (and DACsUsed, which only some entries name).
#define KORVO_CAPABILITY_FIELDS(X)       \
    X(uint32_t, DIOBytes, 0)             \
    X(uint32_t, DIOConfigBits, 0)        \
    X(uint32_t, Counters, 0)             \
    X(uint32_t, Tristates, 0)            \
    X(bool, bGateSelectable, false)      \
    X(double, RootClock, 0.0)            \
    X(bool, bGetName, false)             \
    X(uint32_t, ConfigBytes, 0)          \
    X(uint32_t, ImmDACs, 0)              \
    X(uint32_t, ImmADCs, 0)              \
    X(bool, bDACBoardRange, false)       \
    X(bool, bDACChannelCal, false)       \
    X(bool, bDACStream, false)           \
    X(bool, bDACDIOStream, false)        \
    X(bool, bDACSlowWaveStream, true)    \
    X(bool, bADCBulk, false)             \
    X(uint32_t, ADCChannels, 0)          \
    X(uint32_t, ADCMUXChannels, 0)       \
    X(uint8_t, RangeShift, 0)            \
    X(bool, bDIOStream, false)           \
    X(bool, bDIODebounce, false)         \
    X(bool, bDIOSPI, false)              \
    X(bool, bSetCustomClocks, false)     \
    X(uint32_t, WDGBytes, 0)             \
    X(bool, bClearFIFO, false)           \
    X(int32_t, FlashSectors, 0)

struct Capabilities {
#define KORVO_CAPABILITY_MEMBER(type, name, reset) type name = reset;
    KORVO_CAPABILITY_FIELDS(KORVO_CAPABILITY_MEMBER)
#undef KORVO_CAPABILITY_MEMBER
    bool bSetsDACsUsed = false;  // only the entries that name DACsUsed write it
    int32_t DACsUsed = 0;
};

// The capabilities of a product ID: the reset values, then its table entry (none: reset values
// only, bGetName false).
Capabilities CapabilitiesOf(uint32_t productId);

// The product IDs of the table's rows, in table order: each row's first and last ID, both
// included (for callers that want one board of every model family, such as the test suites).
struct ProductIdRange {
    uint16_t First, Last;
};
std::vector<ProductIdRange> ProductIdRanges();

// The largest single bulk transfer of a stream after the fill (bytes for analog acquisition,
// samples for digital streaming).
inline constexpr uint32_t kDefaultStreamingBlockSize = 0x7C00;  // 31744

}  // namespace korvo
