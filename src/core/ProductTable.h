// The product-ID table as the library uses it: the table itself is what the boards carry
// (protocol/Products.h, shared with the simulated boards); the fill that copies a board's entry
// into its device record is core's (FillDeviceCapabilities, core/Core.h).
#pragma once

#include <cstdint>

#include "protocol/Products.h"

namespace korvo {

// The largest single bulk transfer of a stream after the fill (bytes for analog acquisition,
// samples for digital streaming).
inline constexpr uint32_t kDefaultStreamingBlockSize = 0x7C00;  // 31744

}  // namespace korvo
