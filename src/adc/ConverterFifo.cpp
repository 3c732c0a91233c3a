// Leaving the converter idle with an empty FIFO. The board keeps what it has converted in its FIFO
// until the host reads it; an acquisition that ends before it has taken everything it armed (an
// abort, a scan that gave up) would leave the rest there, and the next acquisition's first reads
// would take those old samples for its own (a triggered scan would return at once with them).
// So every such end sends what the continuous end sends: the stop request, the FIFO-level request,
// and reads of the sample pipe until the level is 0.
#include <vector>

#include "adc/AdcInternal.h"

namespace korvo::adc {

uint32_t StopConverter(uint32_t slot) {
    return RawVendorWrite(slot, kAcquireRequest, 0, 0, sizeof kStopCommand, kStopCommand);
}

uint32_t ReadFifoLevel(uint32_t slot, uint32_t &level) {
    uint8_t reply[kFifoLevelBytes] = {};
    uint32_t length = sizeof reply;
    const uint32_t result = RawVendorRead(slot, kAcquireRequest, 0, 0, &length, reply);
    level = protocol::adc::FifoLevelOf(reply);
    return result;
}

// After the stop the FIFO only empties: the level read once is what there is to read. A read that
// fails with KORVO_ERROR_ABORTED was ended by a cancel aimed at this thread that came after its
// acquisition's last read (an abort); the cancel is used up by it, and the read is made again. A
// read that brings nothing ends the drain: the board has nothing more to send.
uint32_t StopAndDrain(uint32_t slot) {
    uint32_t result = StopConverter(slot);
    if (result != KORVO_SUCCESS) return result;
    uint32_t level = 0;
    result = ReadFifoLevel(slot, level);
    if (result != KORVO_SUCCESS) return result;
    std::vector<uint8_t> scratch(level);
    uint32_t cancelled = 0;
    while (level != 0) {
        uint32_t got = 0;
        result = RawBulkIn(slot, kSamplePipe, scratch.data(), level, &got);
        if (result == KORVO_ERROR_ABORTED && ++cancelled < kMaxEmptyTransfers) continue;
        if (result != KORVO_SUCCESS || got == 0) return result;
        level -= got < level ? got : level;
    }
    return KORVO_SUCCESS;
}

}  // namespace korvo::adc
