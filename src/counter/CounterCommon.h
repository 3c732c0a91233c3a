// What the counter operations share: the prologue of a counter board, the addressing of a
// counter, and the read of the whole counter image that the pulse-width thread polls with.
#pragma once

#include <cstdint>

#include "core/CoreExports.h"

namespace korvo::counter {

// Every 8254 chip (a counter block) has three 16-bit counters.
inline constexpr uint32_t kCountersPerBlock = 3;

// The bulk counter image: one little-endian 16-bit count per counter, block by block.
inline constexpr uint32_t kBytesPerBlock = 2 * kCountersPerBlock;

// The prologue, then 1349 when the board has no counters.
uint32_t PrepareCounterBoard(uint32_t &DeviceIndex);

// Resolves a block and counter index to the block and counter the board is asked about. A block
// other than 0 names a chip and the counter must be 0-2; with block 0 the counter index counts
// through all chips (block = index div 3, counter = index mod 3). 487 when the result is not on
// the board.
uint32_t ResolveCounter(const TDeviceData &d, uint32_t &block, uint32_t &counter);

// Reads the counts of all counters (request 37) into `values`, at most `capacity` of them. As
// CTR_8254ReadAll, with the prologue, but never beyond the caller's array even when the slot
// has meanwhile been filled with a board that has more counters.
uint32_t ReadCounterImage(uint32_t DeviceIndex, uint16_t *values, uint32_t capacity);

}  // namespace korvo::counter
