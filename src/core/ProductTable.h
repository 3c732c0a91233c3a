// What each board model has, keyed by its USB product ID. One table (ProductTable.cpp) is the
// only place this knowledge lives: the capability fill of the device record and the simulated
// boards both derive from CapabilitiesOf().
#pragma once

#include <cstdint>

namespace korvo {

struct Capabilities {
    uint32_t DIOBytes = 0;
    uint32_t DIOConfigBits = 0;   // 0 in the table means "as many as DIOBytes"; resolved here
    uint32_t Counters = 0;
    uint32_t Tristates = 0;
    bool bGateSelectable = false;
    double RootClock = 0.0;
    bool bGetName = false;
    uint32_t ConfigBytes = 0;
    uint32_t ImmDACs = 0;
    uint32_t ImmADCs = 0;
    bool bDACBoardRange = false;
    bool bDACChannelCal = false;
    bool bDACStream = false;
    bool bDACDIOStream = false;
    bool bDACSlowWaveStream = true;  // every board has the direct-bulk waveform mode
    bool bSetsDACsUsed = false;      // only the entries that name DACsUsed write it
    int32_t DACsUsed = 0;
    bool bADCBulk = false;
    uint32_t ADCChannels = 0;
    uint32_t ADCMUXChannels = 0;
    uint8_t RangeShift = 0;
    bool bDIOStream = false;
    bool bDIODebounce = false;
    bool bDIOSPI = false;
    bool bSetCustomClocks = false;
    uint32_t WDGBytes = 0;
    bool bClearFIFO = false;
    int32_t FlashSectors = 0;
};

// The capabilities of a product ID: the reset values, then its table entry (none: reset values
// only, bGetName false).
Capabilities CapabilitiesOf(uint32_t productId);

// The largest single bulk transfer of a stream after the fill (bytes for analog acquisition,
// samples for digital streaming).
inline constexpr uint32_t kDefaultStreamingBlockSize = 0x7C00;  // 31744

}  // namespace korvo
