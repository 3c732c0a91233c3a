// Gate waiting. The board is armed to watch two of its gates; it reports an event of the first on
// bulk pipe 0x82 and of the second on pipe 0x86, two bytes each, and a caller blocks in a read of
// the pipe until the report comes. The end request ends the watch: the board then answers every
// wait still pending with a short packet, which is how a wait the gates never answer is
// abandoned. Arming again discards whatever the pipes still hold of an earlier watch.
#include "core/Guard.h"
#include "counter/CounterInternal.h"
#include "transport/BoardTransfers.h"

namespace korvo::counter {
namespace {

namespace wire = protocol::counter;

// The prologue, the counters and the selectable gate that gate waiting needs.
uint32_t PrepareGateBoard(uint32_t &DeviceIndex) {
    return PrepareCapability(DeviceIndex, [](const TDeviceData &d) { return d.Counters != 0 && d.bGateSelectable; });
}

}  // namespace
}  // namespace korvo::counter

using namespace korvo;
using namespace korvo::counter;

uint32_t CTR_SetWaitGates(uint32_t DeviceIndex, uint8_t GateA, uint8_t GateB) {
    KORVO_GUARD_BEGIN
    const uint32_t result = PrepareGateBoard(DeviceIndex);
    if (result != KORVO_SUCCESS) return result;
    const uint32_t gates = DeviceTable[DeviceIndex].Counters * kCountersPerBlock;
    if (GateA >= gates || GateB >= gates) return KORVO_ERROR_OUT_OF_RANGE;
    return VendorWrite(BoardRef{DeviceIndex}, wire::kArmGateWait, 0, static_cast<uint16_t>(GateA | GateB << 8), 0,
                       nullptr);
    KORVO_GUARD_END
}

uint32_t CTR_EndWaitGates(uint32_t DeviceIndex) {
    KORVO_GUARD_BEGIN
    const uint32_t result = PrepareGateBoard(DeviceIndex);
    if (result != KORVO_SUCCESS) return result;
    return VendorWrite(BoardRef{DeviceIndex}, wire::kEndGateWait, 0, 0, 0, nullptr);
    KORVO_GUARD_END
}

// Blocks only the caller; the transport lets other threads use the board meanwhile (the end
// request among them). A reply shorter than a report is the board's answer to the end request.
uint32_t CTR_WaitForGate(uint32_t DeviceIndex, uint8_t GateIndex, uint8_t *pContent) {
    KORVO_GUARD_BEGIN
    const uint32_t result = PrepareGateBoard(DeviceIndex);
    if (result != KORVO_SUCCESS) return result;
    if (pContent == nullptr) return KORVO_ERROR_INVALID_PARAMETER;
    if (GateIndex > 1) return KORVO_ERROR_OUT_OF_RANGE;
    uint32_t received = 0;
    const uint32_t read =
        BulkIn(BoardRef{DeviceIndex}, wire::kGatePipes[GateIndex], pContent, wire::kGateReportSize, &received);
    if (read != KORVO_SUCCESS) return read;
    return received < wire::kGateReportSize ? KORVO_ERROR_ABORTED : KORVO_SUCCESS;
    KORVO_GUARD_END
}
