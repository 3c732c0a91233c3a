// What the analog-input commands share: the converter's configuration block as the board keeps
// it, the scan options and their parsing.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Tool.h"

namespace korvo_tool {

// The configuration block as the board keeps it (see KORVO.h): 16 range-code bytes, CalMode,
// TriggerMode, the scan range's low nibbles, Oversample, and on 21-byte blocks the high nibbles.
struct AdcBlock {
    std::vector<uint8_t> Bytes;
    uint32_t Start() const { return (Bytes[18] & 0x0F) | (Bytes.size() > 20 ? (Bytes[20] & 0x0F) << 4 : 0); }
    uint32_t End() const { return (Bytes[18] >> 4) | (Bytes.size() > 20 ? (Bytes[20] >> 4) << 4 : 0); }
    // Channel c is governed by range byte c >> RangeShift: 0 on the 16-channel (20-byte) boards;
    // the larger boards group 4 or 8 channels a byte, and the tool sets all 16 bytes alike there.
    uint8_t RangeOf(uint32_t channel) const { return Bytes[Bytes.size() > 20 ? 0 : channel & 15] & 7; }
};

AdcBlock ReadBlock(uint32_t slot);

// A range name of the library's one table (0-10V, +-10V, ...), or a usage error listing them.
uint8_t ParseRange(const std::string &text);
// The name of a range code, as the library's table gives it.
std::string RangeText(uint8_t code);

struct Channels {
    uint32_t First = 0, Last = 0;
    uint32_t Count() const { return Last - First + 1; }
};

// "N" or "A-B": the converter scans a contiguous range of channels.
Channels ParseChannels(const std::string &text);

struct ScanArgs {
    std::string Channels, Range;
    int Oversample = -1;
};

void AddScanOptions(CLI::App *command, ScanArgs &args);
// Applies the scan options given; the rest of the board's block stays as it is. INPUTS, the
// board's analog inputs, is asked of the library when the caller does not know it (0).
void ApplyScanOptions(uint32_t slot, const ScanArgs &args, uint32_t inputs = 0);
// The board's analog inputs (the multiplexer's channels, or the two immediate ones).
uint32_t AnalogInputs(uint32_t slot);

// adc acquire, added to the adc command.
void AddAcquireCommand(CLI::App &adc);

}  // namespace korvo_tool
