// What the digital I/O operations share: the board's request codes, the lengths of the three
// parts of a port configuration, and the checks every operation starts with.
#pragma once

#include <cmath>
#include <cstdint>

#include "core/BoardRequests.h"
#include "core/CoreExports.h"

namespace korvo::dio {

// Vendor requests of the digital port.
inline constexpr uint8_t kWritePort = 16;        // the whole output image
inline constexpr uint8_t kReadPort = 17;         // the state of every line
inline constexpr uint8_t kConfigurePort = 18;    // data, direction and tristate (two forms, by wIndex)
inline constexpr uint8_t kQueryConfiguration = 19;
inline constexpr uint8_t kReadLatches = 20;
inline constexpr uint8_t kReadDebounced = 21;
inline constexpr uint8_t kOlderDebounce = 24;
inline constexpr uint8_t kConfigureMasked = 31;
inline constexpr uint8_t kOfflineWord = 80;
inline constexpr uint8_t kStreamOpenWrite = 187;
inline constexpr uint8_t kStreamOpenRead = 188;
inline constexpr uint8_t kStreamClocks = 189;
inline constexpr uint8_t kSpiWrite = 192;
inline constexpr uint8_t kSpiRead = 193;
inline constexpr uint8_t kSyncPulses = 196;

// Bytes of a mask of `bits` bits.
inline uint32_t MaskBytes(uint32_t bits) { return (bits + 7) / 8; }

// A clock or timing value the board can be given: finite and not negative.
inline bool UsableRate(double value) { return std::isfinite(value) && value >= 0.0; }

// The prologue, then the board's digital port (1349 without one). DeviceIndex becomes the slot.
inline uint32_t PrepareDigitalPort(uint32_t &DeviceIndex) {
    return PrepareCapability(DeviceIndex, [](const TDeviceData &d) { return d.DIOBytes != 0; });
}

}  // namespace korvo::dio
