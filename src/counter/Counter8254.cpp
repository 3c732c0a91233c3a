// Programming and reading the 8254 counter/timers. Every operation is one vendor request; the
// counting happens on the board.
//
// The requests name a counter by its block (the chip) in the low byte of wValue; the high byte
// differs by request:
//   32 read (count, or count and status)   the bare counter index 0-2
//   33 mode, 35 mode and load              the 8254 control byte: counter x 64 + 48 + mode x 2
//                                          (load and read low byte then high byte, binary)
//   34 load                                the counter index x 64 (the counter field of the
//                                          control byte, with no mode)
// The load value travels in wIndex. Request 37 reads every count at once, request 38 the same
// image latched in one instant plus one byte of the board's, 36 picks the gate source.
#include <algorithm>

#include "core/Guard.h"
#include "counter/CounterCommon.h"

namespace korvo::counter {
namespace {

constexpr uint8_t kReadRequest = 32;
constexpr uint8_t kModeRequest = 33;
constexpr uint8_t kLoadRequest = 34;
constexpr uint8_t kModeLoadRequest = 35;
constexpr uint8_t kSelectGateRequest = 36;
constexpr uint8_t kReadAllRequest = 37;
constexpr uint8_t kReadLatchedRequest = 38;

constexpr uint32_t kModes = 6;        // 8254 modes 0-5
constexpr uint32_t kStatusReplySize = 3;

uint16_t CounterValue(uint32_t block, uint32_t highByte) { return static_cast<uint16_t>(block | highByte << 8); }

uint32_t ControlByte(uint32_t counter, uint32_t mode) { return counter * 64 + 48 + mode * 2; }

// The prologue and the addressing of the operations that name one counter.
uint32_t PrepareCounter(uint32_t &DeviceIndex, uint32_t &block, uint32_t &counter) {
    const uint32_t result = PrepareCounterBoard(DeviceIndex);
    if (result != KORVO_SUCCESS) return result;
    return ResolveCounter(DeviceTable[DeviceIndex], block, counter);
}

// As PrepareCounter, and the mode must be one the 8254 has.
uint32_t PrepareCounterMode(uint32_t &DeviceIndex, uint32_t &block, uint32_t &counter, uint32_t mode) {
    const uint32_t result = PrepareCounter(DeviceIndex, block, counter);
    if (result != KORVO_SUCCESS) return result;
    return mode >= kModes ? KORVO_ERROR_OUT_OF_RANGE : KORVO_SUCCESS;
}

uint32_t ReadInto(uint32_t DeviceIndex, uint8_t request, uint16_t value, uint16_t index, uint32_t size,
                  void *buffer) {
    return GenericVendorRead(DeviceIndex, request, value, index, &size, buffer);
}

}  // namespace

uint32_t PrepareCounterBoard(uint32_t &DeviceIndex) {
    return PrepareCapability(DeviceIndex, [](const TDeviceData &d) { return d.Counters != 0; });
}

uint32_t ResolveCounter(const TDeviceData &d, uint32_t &block, uint32_t &counter) {
    if (block != 0) return block < d.Counters && counter < kCountersPerBlock ? KORVO_SUCCESS : KORVO_ERROR_OUT_OF_RANGE;
    const uint32_t flat = counter;
    block = flat / kCountersPerBlock;
    counter = flat % kCountersPerBlock;
    return block < d.Counters ? KORVO_SUCCESS : KORVO_ERROR_OUT_OF_RANGE;
}

uint32_t ReadCounterImage(uint32_t DeviceIndex, uint16_t *values, uint32_t capacity) {
    const uint32_t result = PrepareCounterBoard(DeviceIndex);
    if (result != KORVO_SUCCESS) return result;
    const uint32_t counters = DeviceTable[DeviceIndex].Counters * kCountersPerBlock;
    // The counts arrive little-endian, which is the order of the 16-bit values on the targets.
    return ReadInto(DeviceIndex, kReadAllRequest, 0, 0, 2 * std::min(counters, capacity), values);
}

}  // namespace korvo::counter

using namespace korvo;
using namespace korvo::counter;

uint32_t CTR_8254Mode(uint32_t DeviceIndex, uint32_t BlockIndex, uint32_t CounterIndex, uint32_t Mode) {
    KORVO_GUARD_BEGIN
    const uint32_t result = PrepareCounterMode(DeviceIndex, BlockIndex, CounterIndex, Mode);
    if (result != KORVO_SUCCESS) return result;
    return GenericVendorWrite(DeviceIndex, kModeRequest, CounterValue(BlockIndex, ControlByte(CounterIndex, Mode)), 0,
                              0, nullptr);
    KORVO_GUARD_END
}

uint32_t CTR_8254Load(uint32_t DeviceIndex, uint32_t BlockIndex, uint32_t CounterIndex, uint32_t LoadValue) {
    KORVO_GUARD_BEGIN
    const uint32_t result = PrepareCounter(DeviceIndex, BlockIndex, CounterIndex);
    if (result != KORVO_SUCCESS) return result;
    return GenericVendorWrite(DeviceIndex, kLoadRequest, CounterValue(BlockIndex, CounterIndex * 64),
                              static_cast<uint16_t>(LoadValue), 0, nullptr);
    KORVO_GUARD_END
}

uint32_t CTR_8254ModeLoad(uint32_t DeviceIndex, uint32_t BlockIndex, uint32_t CounterIndex, uint32_t Mode,
                          uint16_t LoadValue) {
    KORVO_GUARD_BEGIN
    const uint32_t result = PrepareCounterMode(DeviceIndex, BlockIndex, CounterIndex, Mode);
    if (result != KORVO_SUCCESS) return result;
    return GenericVendorWrite(DeviceIndex, kModeLoadRequest,
                              CounterValue(BlockIndex, ControlByte(CounterIndex, Mode)), LoadValue, 0, nullptr);
    KORVO_GUARD_END
}

// The board programs the counter and answers with its count in the same request.
uint32_t CTR_8254ReadModeLoad(uint32_t DeviceIndex, uint32_t BlockIndex, uint32_t CounterIndex, uint32_t Mode,
                              uint16_t LoadValue, uint16_t *pReadValue) {
    KORVO_GUARD_BEGIN
    const uint32_t result = PrepareCounterMode(DeviceIndex, BlockIndex, CounterIndex, Mode);
    if (result != KORVO_SUCCESS) return result;
    return ReadInto(DeviceIndex, kModeLoadRequest, CounterValue(BlockIndex, ControlByte(CounterIndex, Mode)),
                    LoadValue, sizeof *pReadValue, pReadValue);
    KORVO_GUARD_END
}

uint32_t CTR_8254Read(uint32_t DeviceIndex, uint32_t BlockIndex, uint32_t CounterIndex, uint16_t *pReadValue) {
    KORVO_GUARD_BEGIN
    const uint32_t result = PrepareCounter(DeviceIndex, BlockIndex, CounterIndex);
    if (result != KORVO_SUCCESS) return result;
    return ReadInto(DeviceIndex, kReadRequest, CounterValue(BlockIndex, CounterIndex), 0, sizeof *pReadValue,
                    pReadValue);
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
    result = ResolveCounter(DeviceTable[DeviceIndex], BlockIndex, CounterIndex);
    if (result != KORVO_SUCCESS) return result;
    uint8_t reply[kStatusReplySize] = {};
    result = ReadInto(DeviceIndex, kReadRequest, CounterValue(BlockIndex, CounterIndex), 0, sizeof reply, reply);
    if (result != KORVO_SUCCESS) return result;
    *pReadValue = static_cast<uint16_t>(reply[0] | reply[1] << 8);
    *pStatus = reply[2];
    return KORVO_SUCCESS;
    KORVO_GUARD_END
}

uint32_t CTR_8254ReadAll(uint32_t DeviceIndex, uint16_t *pData) {
    KORVO_GUARD_BEGIN
    return ReadCounterImage(DeviceIndex, pData, UINT32_MAX);
    KORVO_GUARD_END
}

uint32_t CTR_8254ReadLatched(uint32_t DeviceIndex, uint8_t *pData) {
    KORVO_GUARD_BEGIN
    const uint32_t result = PrepareCounterBoard(DeviceIndex);
    if (result != KORVO_SUCCESS) return result;
    return ReadInto(DeviceIndex, kReadLatchedRequest, 0, 0, DeviceTable[DeviceIndex].Counters * kBytesPerBlock + 1,
                    pData);
    KORVO_GUARD_END
}

uint32_t CTR_8254SelectGate(uint32_t DeviceIndex, uint32_t GateIndex) {
    KORVO_GUARD_BEGIN
    const uint32_t result = PrepareCounterBoard(DeviceIndex);
    if (result != KORVO_SUCCESS) return result;
    const TDeviceData &d = DeviceTable[DeviceIndex];
    if (!d.bGateSelectable) return KORVO_ERROR_FEATURE_MISSING;
    if (GateIndex >= d.Counters * kCountersPerBlock) return KORVO_ERROR_OUT_OF_RANGE;
    return GenericVendorWrite(DeviceIndex, kSelectGateRequest, static_cast<uint16_t>(GateIndex), 0, 0, nullptr);
    KORVO_GUARD_END
}
