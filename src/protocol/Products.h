// What each board model carries, keyed by its USB product ID: the one table of this knowledge.
// The library's capability fill (core/ProductTable.cpp), the board descriptions and the simulated
// boards all derive from CapabilitiesOf().
//
// Most rows spell their fields out; two families of boards are regular enough that their fields
// are computed from the product ID instead of listed:
//  - analog input (group A): 16 channels of bulk ADC; bit 8 of the ID adds two board-range DACs;
//    the multiplexer expansion of the 0x804A-0x805F / 0x814A-0x815F models grows by 32 channels
//    every five IDs;
//  - analog output (group B): 32 flash sectors of calibration; bits 1-2 of the ID give the number
//    of DACs (16, 12, 8, 4) and bit 0 clear adds two immediate ADC inputs.
#pragma once

#include <algorithm>
#include <cstdint>
#include <iterator>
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

// One row's product IDs: its first and last, both included.
struct ProductIdRange {
    uint16_t First, Last;
};

namespace products {

enum Flag : uint32_t {
    kGateSelectable = 1u << 0,
    kDACStream = 1u << 1,
    kDACDIOStream = 1u << 2,
    kDIOStream = 1u << 3,
    kDIODebounce = 1u << 4,
    kDIOSPI = 1u << 5,
    kSetCustomClocks = 1u << 6,
    kClearFIFO = 1u << 7,
};

enum class Group : uint8_t { None, AnalogInput, AnalogOutput };

// Multiplexer channels of an analog-input row: a fixed count, or kMuxByRule.
inline constexpr uint32_t kMuxByRule = 0;

struct ProductRow {
    uint16_t First, Last;  // both ends included
    uint8_t DIOBytes, DIOConfigBits, Tristates, Counters;
    double RootClock;
    uint32_t Flags;
    uint8_t ImmDACs, ImmADCs, WDGBytes;
    int8_t DACsUsed;  // -1: the row does not name it
    Group Kind;
    uint32_t MuxChannels;  // analog input only
    uint8_t ConfigBytes, RangeShift;
};

inline constexpr double k3MHz = 3'000'000.0;
inline constexpr double k10MHz = 10'000'000.0;
inline constexpr uint32_t kDioPeripherals = kDIOStream | kDIOSPI | kClearFIFO;
inline constexpr Group None = Group::None, AIn = Group::AnalogInput, AOut = Group::AnalogOutput;

// clang-format off
inline constexpr ProductRow kProducts[] = {
    //  first   last    dio cfg tri ctr clock    flags                              dac adc wdg dacsUsed group mux         cfg shift
    {0x4001, 0x4002,   0,  0,  0,  0, 0,       kDACStream,                          8,  0,  0,  5, None, 0,          0,  0},
    {0x4003, 0x4003,   0,  0,  0,  0, 0,       0,                                   8,  0,  0, -1, None, 0,          0,  0},
    {0x8001, 0x8001,   4,  0,  1,  3, k3MHz,   kSetCustomClocks | kDIODebounce,     0,  0,  0, -1, None, 0,          0,  0},
    {0x8002, 0x8002,   6,  0,  1,  0, 0,       0,                                   0,  0,  0, -1, None, 0,          0,  0},
    {0x8003, 0x8003,  12,  0,  1,  0, 0,       0,                                   0,  0,  0, -1, None, 0,          0,  0},
    {0x8004, 0x8004,   4, 32,  1,  0, 0,       kSetCustomClocks,                    0,  0,  0, -1, None, 0,          0,  0},
    {0x8005, 0x8005,   3,  4,  1,  0, 0,       kDIODebounce,                        0,  0,  0, -1, None, 0,          0,  0},
    {0x8006, 0x8006,   3,  4,  1,  2, k10MHz,  kSetCustomClocks | kDIODebounce,     0,  0,  0, -1, None, 0,          0,  0},
    {0x8008, 0x800A,   1,  0,  0,  0, 0,       kDioPeripherals,                     0,  0,  0, -1, None, 0,          0,  0},
    {0x800C, 0x800F,   4,  0,  2,  0, 0,       kDioPeripherals,                     0,  0,  0, -1, None, 0,          0,  0},
    {0x8010, 0x8012,   4,  0,  1,  0, 0,       0,                                   0,  0,  2, -1, None, 0,          0,  0},
    {0x8014, 0x8016,   4,  0,  1,  0, 0,       0,                                   0,  0,  2, -1, None, 0,          0,  0},
    {0x8018, 0x801A,   4,  0,  1,  0, 0,       0,                                   0,  0,  2, -1, None, 0,          0,  0},
    {0x801C, 0x801F,   4,  0,  1,  0, 0,       0,                                   0,  0,  2, -1, None, 0,          0,  0},
    {0x8020, 0x8020,   0,  0,  0,  5, k10MHz,  kGateSelectable,                     0,  0,  0, -1, None, 0,          0,  0},
    {0x8030, 0x8031,   2,  0,  1,  0, 0,       0,                                   0,  0,  0, -1, None, 0,          0,  0},
    {0x8032, 0x8033,   3,  0,  1,  0, 0,       0,                                   0,  0,  0, -1, None, 0,          0,  0},
    {0x8036, 0x8037,   2,  0,  1,  0, 0,       0,                                   0,  2,  0, -1, None, 0,          0,  0},
    {0x803C, 0x803E,   9,  0,  1,  0, 0,       0,                                   0,  0,  0, -1, None, 0,          0,  0},
    {0x8040, 0x8044,   2,  0,  1,  1, k10MHz,  0,                                   0,  0,  0, -1, AIn,  16,         20, 0},
    {0x8140, 0x8144,   2,  0,  1,  1, k10MHz,  0,                                   0,  0,  0, -1, AIn,  16,         20, 0},
    {0x8045, 0x8049,   2,  0,  1,  1, k10MHz,  0,                                   0,  0,  0, -1, AIn,  64,         21, 2},
    {0x8145, 0x8149,   2,  0,  1,  1, k10MHz,  0,                                   0,  0,  0, -1, AIn,  64,         21, 2},
    {0x804A, 0x805F,   2,  0,  1,  1, k10MHz,  0,                                   0,  0,  0, -1, AIn,  kMuxByRule, 21, 3},
    {0x814A, 0x815F,   2,  0,  1,  1, k10MHz,  0,                                   0,  0,  0, -1, AIn,  kMuxByRule, 21, 3},
    {0x8060, 0x8060,   2,  0,  1,  0, 0,       0,                                   0,  0,  0, -1, AOut, 0,          0,  0},
    {0x8070, 0x807F,   2,  0,  1,  0, 0,       0,                                   0,  0,  0, -1, AOut, 0,          0,  0},
    {0x8068, 0x8068,   2,  0,  1,  0, 0,       kDIOStream | kClearFIFO | kDACDIOStream, 1, 0, 0, -1, None, 0,       0,  0},
};
// clang-format on

inline void ApplyAnalogInput(const ProductRow &row, uint32_t productId, Capabilities &c) {
    c.bADCBulk = true;
    c.ADCChannels = 16;
    c.bClearFIFO = true;
    c.ConfigBytes = row.ConfigBytes;
    c.RangeShift = row.RangeShift;
    // Five IDs per 32 channels of expansion, the 0x81xx models numbered like the 0x80xx ones.
    c.ADCMUXChannels =
        row.MuxChannels != kMuxByRule ? row.MuxChannels : (((productId - 0x804A) & ~0x100u) / 5 + 1) * 32;
    if (productId & 0x100) {
        c.bDACBoardRange = true;
        c.ImmDACs = 2;
    }
}

inline void ApplyAnalogOutput(uint32_t productId, Capabilities &c) {
    static constexpr uint32_t kDacsByBits[4] = {16, 12, 8, 4};
    c.FlashSectors = 32;
    c.bDACBoardRange = true;
    c.bDACChannelCal = true;
    c.bDACSlowWaveStream = true;
    c.bSetsDACsUsed = true;
    c.DACsUsed = 8;
    c.ImmDACs = kDacsByBits[(productId & 6) >> 1];
    if ((productId & 1) == 0) c.ImmADCs = 2;
}

}  // namespace products

// The capabilities of a product ID: the reset values, then its table entry (none: reset values
// only, bGetName false).
inline Capabilities CapabilitiesOf(uint32_t productId) {
    using namespace products;
    Capabilities c;
    const auto row = std::find_if(std::begin(kProducts), std::end(kProducts), [&](const ProductRow &r) {
        return productId >= r.First && productId <= r.Last;
    });
    if (row != std::end(kProducts)) {
        c.bGetName = true;
        c.DIOBytes = row->DIOBytes;
        c.DIOConfigBits = row->DIOConfigBits;
        c.Tristates = row->Tristates;
        c.Counters = row->Counters;
        c.RootClock = row->RootClock;
        c.ImmDACs = row->ImmDACs;
        c.ImmADCs = row->ImmADCs;
        c.WDGBytes = row->WDGBytes;
        if (row->DACsUsed >= 0) {
            c.bSetsDACsUsed = true;
            c.DACsUsed = row->DACsUsed;
        }
        c.bGateSelectable = row->Flags & kGateSelectable;
        c.bDACStream = row->Flags & kDACStream;
        c.bDACDIOStream = row->Flags & kDACDIOStream;
        c.bDIOStream = row->Flags & kDIOStream;
        c.bDIODebounce = row->Flags & kDIODebounce;
        c.bDIOSPI = row->Flags & kDIOSPI;
        c.bSetCustomClocks = row->Flags & kSetCustomClocks;
        c.bClearFIFO = row->Flags & kClearFIFO;
        if (row->Kind == Group::AnalogInput) ApplyAnalogInput(*row, productId, c);
        if (row->Kind == Group::AnalogOutput) ApplyAnalogOutput(productId, c);
    }
    if (c.DIOConfigBits == 0) c.DIOConfigBits = c.DIOBytes;
    return c;
}

// The product IDs of the table's rows, in table order (for callers that want one board of every
// model family, such as the test suites).
inline std::vector<ProductIdRange> ProductIdRanges() {
    std::vector<ProductIdRange> ranges;
    for (const products::ProductRow &row : products::kProducts) ranges.push_back({row.First, row.Last});
    return ranges;
}

}  // namespace korvo
