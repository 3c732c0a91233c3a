// The sizes of the boards' memories that callers can reach: the user EEPROM area and the flash
// sectors. The EEPROM and flash operations check addresses against these; the board description
// reports them.
#pragma once

#include <cstdint>

namespace korvo {

// The user EEPROM area: 256 bytes at board EEPROM addresses 0x1E00-0x1EFF.
inline constexpr uint32_t kUserEepromBytes = 256;
// One flash sector, the unit an erase clears: 65536 bytes (FlashSectors of them on the board).
inline constexpr uint32_t kFlashSectorBytes = 65536;

}  // namespace korvo
