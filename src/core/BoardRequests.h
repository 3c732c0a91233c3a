// Vendor requests that more than one family of operations sends; each family keeps the requests
// only it uses next to its code.
#pragma once

#include <cstdint>

namespace korvo {

// Settings: the sub-command goes in wIndex (defaults, tick divisor, digital tables).
inline constexpr uint8_t kSettingsRequest = 60;
// EEPROM bytes at the address in wValue (serial number, user area, calibration).
inline constexpr uint8_t kEepromRequest = 162;
// The USB controller's memory at the address in wValue: firmware images, and the CPU-reset
// register, where byte 1 holds the processor in reset and byte 0 lets it run.
inline constexpr uint8_t kControllerMemoryRequest = 160;
inline constexpr uint16_t kCpuResetRegister = 0xE600;

}  // namespace korvo
