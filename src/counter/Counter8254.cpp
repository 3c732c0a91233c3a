// Programming and reading the 8254 counter/timers. Every operation is one vendor request; the
// counting happens on the board. The requests and their wValue layouts: protocol/Counter.h.
#include <algorithm>

#include "core/Guard.h"
#include "counter/CounterInternal.h"
#include "transport/BoardTransfers.h"

namespace korvo::counter {
namespace {

namespace wire = protocol::counter;

// The prologue and the addressing of the operations that name one counter.
uint32_t PrepareCounter(uint32_t &DeviceIndex, uint32_t &block, uint32_t &counter) {
    // DeviceIndex, block and counter are all passed by reference: the caller goes on with the
    // index as the prologue leaves it and with the resolved address. The record is therefore
    // looked up only after the prologue has succeeded.
    const uint32_t result = PrepareCounterBoard(DeviceIndex);
    if (result != KORVO_SUCCESS) return result;
    return ResolveCounter(DeviceTable[DeviceIndex], block, counter);
}

// The addressing and the mode of the operations that program a mode.
uint32_t ResolveCounterMode(const TDeviceData &d, uint32_t &block, uint32_t &counter, uint32_t mode) {
    // The address is resolved before the mode is tested, so block and counter may already be
    // rewritten when the mode is refused. Both refusals give the same code.
    const uint32_t result = ResolveCounter(d, block, counter);
    if (result != KORVO_SUCCESS) return result;
    return mode >= wire::kModes ? KORVO_ERROR_OUT_OF_RANGE : KORVO_SUCCESS;
}

// The size is taken by value so that VendorRead has a local variable to point at. Whatever it
// leaves there is dropped, and callers learn only the result code.
uint32_t ReadInto(BoardRef board, uint8_t request, uint16_t value, uint16_t index, uint32_t size, void *buffer) {
    return VendorRead(board, request, value, index, &size, buffer);
}

// Block and counter must already be resolved. A flat index such as block 0, counter 4 has to
// become block 1, counter 1 before it is packed here.
uint16_t ModeValue(uint32_t block, uint32_t counter, uint32_t mode) {
    return wire::CounterValue(block, wire::ControlByte(counter, mode));
}

}  // namespace

// Counters holds the number of 8254 blocks, not of single counters: a board with Counters = 2 has
// six.
uint32_t PrepareCounterBoard(uint32_t &DeviceIndex) {
    return PrepareCapability(DeviceIndex, [](const TDeviceData &d) { return d.Counters != 0; });
}

// With Counters = 2, block 0 and counter 5 become block 1, counter 2, while counter 6 gives block
// 2 and is refused. An address that has been resolved resolves to itself, so a second pass is
// harmless. With block 0 both references are rewritten even when the result is a refusal.
uint32_t ResolveCounter(const TDeviceData &d, uint32_t &block, uint32_t &counter) {
    if (block != 0) return block < d.Counters && counter < kCountersPerBlock ? KORVO_SUCCESS : KORVO_ERROR_OUT_OF_RANGE;
    const uint32_t flat = counter;
    block = flat / kCountersPerBlock;
    counter = flat % kCountersPerBlock;
    return block < d.Counters ? KORVO_SUCCESS : KORVO_ERROR_OUT_OF_RANGE;
}

// The parameters are this function's own copies, resolved in place. ModeValue must come after that
// step, since it packs whatever they then hold.
uint32_t Mode8254(BoardRef board, uint32_t block, uint32_t counter, uint32_t mode) {
    const uint32_t result = ResolveCounterMode(board.Record(), block, counter, mode);
    if (result != KORVO_SUCCESS) return result;
    return VendorWrite(board, wire::kMode, ModeValue(block, counter, mode), 0, 0, nullptr);
}

uint32_t ModeLoad8254(BoardRef board, uint32_t block, uint32_t counter, uint32_t mode, uint16_t load) {
    const uint32_t result = ResolveCounterMode(board.Record(), block, counter, mode);
    if (result != KORVO_SUCCESS) return result;
    // The load travels in the request's index argument, beside the control byte in the value, so
    // there is no data to send.
    return VendorWrite(board, wire::kModeLoad, ModeValue(block, counter, mode), load, 0, nullptr);
}

// Only the low 16 bits of the load are sent. A load of 65536 goes out as 0, which an 8254 counting
// in binary takes as its full count of 65536.
uint32_t Load8254(BoardRef board, uint32_t block, uint32_t counter, uint32_t load) {
    const uint32_t result = ResolveCounter(board.Record(), block, counter);
    if (result != KORVO_SUCCESS) return result;
    return VendorWrite(board, wire::kLoad, wire::CounterValue(block, wire::LoadField(counter)),
                       static_cast<uint16_t>(load), 0, nullptr);
}

uint32_t ReadCounterImage(BoardRef board, uint16_t *values, uint32_t capacity) {
    // The minimum is taken before doubling, so a capacity of UINT32_MAX cannot overflow the byte
    // count. Two blocks give 6 counters and 12 bytes; a capacity of 4 cuts that to 8 bytes.
    const uint32_t counters = board.Record().Counters * kCountersPerBlock;
    // The counts arrive little-endian, which is the order of the 16-bit values on the targets.
    return ReadInto(board, wire::kReadAll, 0, 0, 2 * std::min(counters, capacity), values);
}

}  // namespace korvo::counter

using namespace korvo;
using namespace korvo::counter;
namespace wire = korvo::protocol::counter;

uint32_t CTR_8254Mode(uint32_t DeviceIndex, uint32_t BlockIndex, uint32_t CounterIndex, uint32_t Mode) {
    KORVO_GUARD_BEGIN
    const uint32_t result = PrepareCounterBoard(DeviceIndex);
    if (result != KORVO_SUCCESS) return result;
    return Mode8254(BoardRef{DeviceIndex}, BlockIndex, CounterIndex, Mode);
    KORVO_GUARD_END
}

uint32_t CTR_8254Load(uint32_t DeviceIndex, uint32_t BlockIndex, uint32_t CounterIndex, uint32_t LoadValue) {
    KORVO_GUARD_BEGIN
    const uint32_t result = PrepareCounterBoard(DeviceIndex);
    if (result != KORVO_SUCCESS) return result;
    return Load8254(BoardRef{DeviceIndex}, BlockIndex, CounterIndex, LoadValue);
    KORVO_GUARD_END
}

uint32_t CTR_8254ModeLoad(uint32_t DeviceIndex, uint32_t BlockIndex, uint32_t CounterIndex, uint32_t Mode,
                          uint16_t LoadValue) {
    KORVO_GUARD_BEGIN
    const uint32_t result = PrepareCounterBoard(DeviceIndex);
    if (result != KORVO_SUCCESS) return result;
    return ModeLoad8254(BoardRef{DeviceIndex}, BlockIndex, CounterIndex, Mode, LoadValue);
    KORVO_GUARD_END
}

// The board programs the counter and answers with its count in the same request.
uint32_t CTR_8254ReadModeLoad(uint32_t DeviceIndex, uint32_t BlockIndex, uint32_t CounterIndex, uint32_t Mode,
                              uint16_t LoadValue, uint16_t *pReadValue) {
    KORVO_GUARD_BEGIN
    uint32_t result = PrepareCounterBoard(DeviceIndex);
    if (result != KORVO_SUCCESS) return result;
    // Resolved here instead of through ModeLoad8254, because that function sends the request as a
    // write and could not bring a count back.
    result = ResolveCounterMode(DeviceTable[DeviceIndex], BlockIndex, CounterIndex, Mode);
    if (result != KORVO_SUCCESS) return result;
    return ReadInto(BoardRef{DeviceIndex}, wire::kModeLoad, ModeValue(BlockIndex, CounterIndex, Mode), LoadValue,
                    sizeof *pReadValue, pReadValue);
    KORVO_GUARD_END
}

uint32_t CTR_8254Read(uint32_t DeviceIndex, uint32_t BlockIndex, uint32_t CounterIndex, uint16_t *pReadValue) {
    KORVO_GUARD_BEGIN
    const uint32_t result = PrepareCounter(DeviceIndex, BlockIndex, CounterIndex);
    if (result != KORVO_SUCCESS) return result;
    // This is the request CTR_8254ReadStatus sends too; the two differ only in the length asked
    // for, here the two bytes of the count.
    return ReadInto(BoardRef{DeviceIndex}, wire::kRead, wire::CounterValue(BlockIndex, CounterIndex), 0,
                    sizeof *pReadValue, pReadValue);
    KORVO_GUARD_END
}

// The outputs keep their values when the read fails.
uint32_t CTR_8254ReadStatus(uint32_t DeviceIndex, uint32_t BlockIndex, uint32_t CounterIndex, uint16_t *pReadValue,
                            uint8_t *pStatus) {
    KORVO_GUARD_BEGIN
    uint32_t result = PrepareCounterBoard(DeviceIndex);
    if (result != KORVO_SUCCESS) return result;
    // The outputs are copied from a reply buffer of this call's own, so the transfer cannot
    // refuse them: they are checked here, before the address, as every pointer is.
    if (pReadValue == nullptr || pStatus == nullptr) return KORVO_ERROR_INVALID_PARAMETER;
    // PrepareCounter is not used in this function because the pointer check has to stand between
    // the prologue and the addressing.
    result = ResolveCounter(DeviceTable[DeviceIndex], BlockIndex, CounterIndex);
    if (result != KORVO_SUCCESS) return result;
    // The count comes low byte first, then the status: a reply of 0x34, 0x12, 0x40 gives the count
    // 0x1234 and the status 0x40.
    uint8_t reply[wire::kStatusReplySize] = {};
    result = ReadInto(BoardRef{DeviceIndex}, wire::kRead, wire::CounterValue(BlockIndex, CounterIndex), 0,
                      sizeof reply, reply);
    if (result != KORVO_SUCCESS) return result;
    *pReadValue = static_cast<uint16_t>(reply[0] | reply[1] << 8);
    *pStatus = reply[2];
    return KORVO_SUCCESS;
    KORVO_GUARD_END
}

uint32_t CTR_8254ReadAll(uint32_t DeviceIndex, uint16_t *pData) {
    KORVO_GUARD_BEGIN
    const uint32_t result = PrepareCounterBoard(DeviceIndex);
    if (result != KORVO_SUCCESS) return result;
    // UINT32_MAX means no cap, so pData must have room for three values per block, 6 on a board
    // with two.
    return ReadCounterImage(BoardRef{DeviceIndex}, pData, UINT32_MAX);
    KORVO_GUARD_END
}

uint32_t CTR_8254ReadLatched(uint32_t DeviceIndex, uint8_t *pData) {
    KORVO_GUARD_BEGIN
    const uint32_t result = PrepareCounterBoard(DeviceIndex);
    if (result != KORVO_SUCCESS) return result;
    // The caller's buffer must hold six bytes per block and one more: 13 bytes for two blocks.
    return ReadInto(BoardRef{DeviceIndex}, wire::kReadLatched, 0, 0,
                    DeviceTable[DeviceIndex].Counters * kBytesPerBlock + 1, pData);
    KORVO_GUARD_END
}

uint32_t CTR_8254SelectGate(uint32_t DeviceIndex, uint32_t GateIndex) {
    KORVO_GUARD_BEGIN
    const uint32_t result = PrepareCounterBoard(DeviceIndex);
    if (result != KORVO_SUCCESS) return result;
    const TDeviceData &d = DeviceTable[DeviceIndex];
    // The capability is tested first, so a board without selectable gates gives this code whatever
    // the index.
    if (!d.bGateSelectable) return KORVO_ERROR_FEATURE_MISSING;
    // Gates are numbered straight through all blocks, 0 to 5 with two of them. The test must
    // precede the cast below, which would turn 65536 into gate 0.
    if (GateIndex >= d.Counters * kCountersPerBlock) return KORVO_ERROR_OUT_OF_RANGE;
    return VendorWrite(BoardRef{DeviceIndex}, wire::kSelectGate, static_cast<uint16_t>(GateIndex), 0, 0, nullptr);
    KORVO_GUARD_END
}
