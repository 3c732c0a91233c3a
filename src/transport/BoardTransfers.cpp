// Family code's transfers on a resolved board: the look at the slot, then the transport's transfer.
#include "transport/BoardTransfers.h"

namespace korvo {

// Turns the slot's two flags into a status: an open handle wins whatever bDeviceWasHere says, and
// only without one does that flag choose between a removed board and no board.
uint32_t StillThere(BoardRef board) {
    const TDeviceData &d = board.Record();
    if (d.bGotHandle) return KORVO_SUCCESS;
    return d.bDeviceWasHere ? KORVO_ERROR_DEVICE_REMOVED : KORVO_ERROR_NO_BOARD;
}

// When the check fails, its code goes back unchanged and neither `*length` nor `data` has been
// touched.
uint32_t VendorRead(BoardRef board, uint8_t request, uint16_t value, uint16_t index, uint32_t *length, void *data) {
    if (const uint32_t gone = StillThere(board); gone != KORVO_SUCCESS) return gone;
    return RawVendorRead(board.Slot, request, value, index, length, data);
}

uint32_t VendorWrite(BoardRef board, uint8_t request, uint16_t value, uint16_t index, uint32_t length,
                     const void *data) {
    if (const uint32_t gone = StillThere(board); gone != KORVO_SUCCESS) return gone;
    return RawVendorWrite(board.Slot, request, value, index, length, data);
}

// A failed check returns before `*bytesRead` is written, so a caller that reads the count
// regardless must set it beforehand; BulkOut treats `*bytesWritten` the same way.
uint32_t BulkIn(BoardRef board, uint32_t pipeId, void *data, uint32_t size, uint32_t *bytesRead) {
    if (const uint32_t gone = StillThere(board); gone != KORVO_SUCCESS) return gone;
    return RawBulkIn(board.Slot, pipeId, data, size, bytesRead);
}

uint32_t BulkOut(BoardRef board, uint32_t pipeId, const void *data, uint32_t size, uint32_t *bytesWritten) {
    if (const uint32_t gone = StillThere(board); gone != KORVO_SUCCESS) return gone;
    return RawBulkOut(board.Slot, pipeId, data, size, bytesWritten);
}

}  // namespace korvo
