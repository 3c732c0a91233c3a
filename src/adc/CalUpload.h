// What the calibration sends to the board and measures on it: a table upload, one reading of an
// internal reference, and the board's stored reference value, on a board the prologue resolved.
#pragma once

#include <cstdint>
#include <vector>

#include "adc/CalTable.h"
#include "core/Core.h"

namespace korvo::adc {

// Where the blocks of a table upload start. The first block primes the board's receiver and is
// sent again as the real first block; after that the upload moves on by the whole 256-entry
// pages of what each transfer reports as sent.
class TUploadCursor {
public:
    bool Done() const { return offset_ >= kCalEntries; }
    uint32_t Offset() const { return offset_; }
    uint32_t Length() const;  // entries of the next block
    // Takes the bytes the last block's transfer reported as sent. False when too many transfers
    // in a row have delivered nothing: the board is not taking the table.
    bool Advance(uint32_t bytesSent);

private:
    uint32_t offset_ = 0;
    bool priming_ = true;
    uint32_t emptyTransfers_ = 0;
};

// Sends one table (kCalTableBytes bytes, the wire image of TableBytes) into the table that the
// board's present CalMode selects. 0, or the mapped error of the transfer that failed (KORVO_ERROR_DEVICE_REMOVED
// for a board that is gone), or KORVO_ERROR_TRANSFER_FAILED when the board kept accepting nothing.
uint32_t UploadCalTable(BoardRef board, const std::vector<uint8_t> &image);

// Writes `block` (the board's configuration block, set up to convert a reference) to the board,
// converts 256 samples and returns their mean. Samples that did not arrive count as 0, so a
// failed measurement reads low.
double MeasureReference(BoardRef board, std::vector<uint8_t> &block);

// The board's stored reference word (EEPROM 0x1DF2), or 0 when it cannot be read or is erased.
uint16_t ReadReferenceCounts(BoardRef board);

}  // namespace korvo::adc
