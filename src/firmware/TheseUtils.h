// The former name of the firmware text utilities (firmware/HexText.h), kept while its includes
// move over.
#pragma once

#include "firmware/HexText.h"

namespace korvo {
namespace TheseUtils = hex;
}  // namespace korvo
