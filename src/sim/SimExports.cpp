// The extension API that plugs simulated boards in and out.
#include "KORVO.h"
#include "core/Guard.h"
#include "sim/SimBus.h"

extern "C" {

// Offers the bus's attach and detach calls with C linkage, passing arguments and result codes
// through unchanged between the KORVO_GUARD macros.
KORVO_API uint32_t KORVOSIM_AttachBoard(uint32_t ProductID, uint64_t SerialNumber, uint32_t DriverKind,
                                        uint32_t *pBoardID) {
    KORVO_GUARD_BEGIN
    return korvo::sim::Bus::Instance().Attach(ProductID, SerialNumber, DriverKind, pBoardID);
    KORVO_GUARD_END
}

// A second detach of the same ID returns KORVO_ERROR_NO_BOARD.
KORVO_API uint32_t KORVOSIM_DetachBoard(uint32_t BoardID) {
    KORVO_GUARD_BEGIN
    return korvo::sim::Bus::Instance().Detach(BoardID);
    KORVO_GUARD_END
}

// Succeeds even with no board plugged in.
KORVO_API uint32_t KORVOSIM_DetachAll(void) {
    KORVO_GUARD_BEGIN
    return korvo::sim::Bus::Instance().DetachAll();
    KORVO_GUARD_END
}

}  // extern "C"
