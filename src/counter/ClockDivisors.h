// Two cascaded 16-bit counters divide a root clock down to a rate: the first in rate-generator
// mode with load DivisorA, the second, clocked by the first's output, with load DivisorB. The
// pair runs at RootClock / (DivisorA x DivisorB). The frequency output of the counters and the
// clocked continuous acquisition both choose their loads here.
#pragma once

#include <cstdint>

namespace korvo {

// The loads that come nearest to `Hz` from `RootClock`, with Hz written back as the rate the pair
// really makes. For rates of RootClock / 4 and above both loads are 2 (the fastest pair). Rates
// below RootClock / 65535^2 (about 0.0023 Hz from 10 MHz) are beyond two 16-bit loads: they get
// the slowest pair, 65535 and 65535, and that rate is written back.
// Otherwise the second load is searched downwards from the square root of the division for the
// pair with the smallest error (the larger second load wins a tie; an exact pair ends the
// search), rounding to the nearest integer with halves to even.
// Returns 0, or KORVO_ERROR_INVALID_DATA with nothing changed when Hz is not a number, Hz is not above 0 or the root
// clock is not a positive finite rate.
uint32_t ComputeClockDivisors(double &Hz, double RootClock, uint16_t &DivisorA, uint16_t &DivisorB);

}  // namespace korvo
