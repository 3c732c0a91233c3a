// What a board is and carries, as KORVO_BOARD_DESCRIPTION tells it: derived from the product-ID
// table alone, so that a description and the operations that test the capability fields can
// never disagree. The simulator describes its models with the same code.
#pragma once

#include <cstdint>

#include "KORVO.h"

namespace korvo {

// The description of a product ID from its table entry (a product ID without one: bKnownModel 0
// and nothing on it). Version, ProductID and everything the model decides are filled; StructSize,
// Slot, Name, the serial number, DriverKind and bSimulated are left 0 for the caller.
KORVO_BOARD_DESCRIPTION DescribeProduct(uint32_t productId);

// 0 when the caller's description can take one: not null, and StructSize reaching at least the
// end of Version; KORVO_ERROR_INVALID_PARAMETER otherwise.
uint32_t CheckDescriptionSize(const KORVO_BOARD_DESCRIPTION *pDescription);

// Copies `full` to the caller's description, no more than its StructSize bytes (a caller built
// against an older, shorter struct gets only the fields it knows). StructSize is kept.
void DeliverDescription(KORVO_BOARD_DESCRIPTION full, KORVO_BOARD_DESCRIPTION *pDescription);

}  // namespace korvo
