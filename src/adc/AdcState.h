// What the analog-input operations keep for one opening of a board: the fast scans' working
// blocks and the blocks they replaced, with the lock that guards them. A board that takes the slot
// next starts with no fast-scan family initialised.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "core/FamilyState.h"

namespace korvo::adc {

struct AdcState : FamilyState {
    std::mutex Lock;  // held to read or replace a block, never during a transfer
    std::vector<uint8_t> FastITConfig, FastITBakConfig;      // empty until the family is initialised
    std::vector<uint8_t> ZEB_FastConfig, ZEB_FastBakConfig;
};

inline std::shared_ptr<AdcState> AdcStateOf(uint32_t slot) { return FamilyStateOf<AdcState>(slot); }

}  // namespace korvo::adc
