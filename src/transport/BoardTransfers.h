// The transfers that family code makes on a board the prologue has resolved. Each is the
// transport's transfer after a second look at the slot: a board unplugged or closed since the
// prologue answers as the prologue would now (1617 lost, 2 closed) and nothing goes to the bus,
// so an operation of several steps that loses its board between two of them reports it the way
// the exported transfers do, without passing the whole prologue again.
#pragma once

#include <cstdint>

#include "transport/Transport.h"

namespace korvo {

// 0 while the slot still holds the board that the prologue found; else 1617 or 2.
uint32_t StillThere(BoardRef board);

uint32_t VendorRead(BoardRef board, uint8_t request, uint16_t value, uint16_t index, uint32_t *length, void *data);
uint32_t VendorWrite(BoardRef board, uint8_t request, uint16_t value, uint16_t index, uint32_t length,
                     const void *data);
uint32_t BulkIn(BoardRef board, uint32_t pipeId, void *data, uint32_t size, uint32_t *bytesRead);
uint32_t BulkOut(BoardRef board, uint32_t pipeId, const void *data, uint32_t size, uint32_t *bytesWritten);

}  // namespace korvo
