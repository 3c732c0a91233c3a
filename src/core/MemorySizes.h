// The sizes of the boards' memories that callers can reach: the user EEPROM area and the flash
// sectors. The EEPROM and flash operations check addresses against these; the board description
// reports them.
#pragma once

#include <cstdint>

#include "protocol/Core.h"

namespace korvo {

// The user EEPROM area (kUserEepromBytes at kUserEepromBase) and one flash sector, the unit an
// erase clears (kFlashSectorBytes, FlashSectors of them on the board), as the boards have them.
using korvo::kFlashSectorBytes;
using korvo::kUserEepromBytes;

}  // namespace korvo
