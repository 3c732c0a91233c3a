// Bulk acquisition: a fixed number of bytes of converter data streamed into the caller's buffer by
// a worker thread (BulkWorker.cpp), while the caller watches its progress and may abort it.
//
// The start request (188 with the sample count in wValue:wIndex and the command 05 00 00 00) arms
// the board for that many samples; what starts and paces its conversions (its counters, its
// trigger input) the caller has set beforehand through the configuration block. A finished worker
// stays in the record, so that polls and aborts after its end still report its result, until the
// slot's next acquisition replaces it.
//
// The slot's worker object belongs to this file. The record's ADCWorker names it, but a new
// capability fill of the slot forgets that reference (the new board has acquired nothing); the
// object is then freed by the slot's next acquisition or abort, and never lost.
#include <memory>

#include "acquisition/BulkWorker.h"
#include "adc/AdcInternal.h"
#include "core/Guard.h"
#include "core/ProductTable.h"

namespace korvo {
namespace {

// Each slot's worker object, current or forgotten by a fill. Plain pointers: a worker left running
// at unload is not stopped, as no thread of the library is.
TADCWorker *ownedWorkers[kMaxDevices] = {};

// Frees the slot's worker object (aborting it first when it still runs) and clears the record's
// reference to it.
void ReleaseWorker(uint32_t slot) {
    std::unique_ptr<TADCWorker> worker(ownedWorkers[slot]);
    ownedWorkers[slot] = nullptr;
    TDeviceData &d = DeviceTable[slot];
    if (d.ADCWorker == worker.get()) d.ADCWorker = nullptr;
}

// A worker object that a fill has forgotten belongs to the board that was in the slot before:
// it goes before the slot's new board is looked at.
void ReleaseForgotten(uint32_t slot) {
    if (ownedWorkers[slot] != nullptr && ownedWorkers[slot] != DeviceTable[slot].ADCWorker) ReleaseWorker(slot);
}

uint32_t PrepareBulk(uint32_t &DeviceIndex) {
    const uint32_t result = PrepareCapability(DeviceIndex, &TDeviceData::bADCBulk);
    if (result == KORVO_SUCCESS) ReleaseForgotten(DeviceIndex);
    return result;
}

}  // namespace

namespace acquisition {

void DestroyFinishedBulkWorker(TDeviceData &d) {
    const auto slot = static_cast<uint32_t>(&d - DeviceTable.data());
    ReleaseForgotten(slot);
    // A worker with nothing left to deliver has set its result and is on its way out: freeing it
    // waits those last steps, so a start that follows an abort never finds the old result still
    // there.
    const TADCWorker *worker = DeviceTable[slot].ADCWorker;
    if (worker != nullptr && worker->BytesLeft.load(std::memory_order_acquire) == 0) ReleaseWorker(slot);
}

}  // namespace acquisition
}  // namespace korvo

using namespace korvo;

// BufSize counts bytes of 16-bit samples: an odd or zero size would wait for a byte the board
// never sends.
uint32_t ADC_BulkAcquire(uint32_t DeviceIndex, uint32_t BufSize, uint16_t *pBuf) {
    KORVO_GUARD_BEGIN
    const uint32_t result = PrepareBulk(DeviceIndex);
    if (result != KORVO_SUCCESS) return result;
    if (pBuf == nullptr || BufSize == 0 || BufSize % 2 != 0) return KORVO_ERROR_INVALID_PARAMETER;
    TDeviceData &d = DeviceTable[DeviceIndex];
    if (adc::AcquisitionHasBytesLeft(d) || d.ADCContAcqWorker != nullptr || d.ADCContBufWorker != nullptr)
        return KORVO_ERROR_BUSY;
    // The previous worker has delivered everything; it goes before the new one reads the pipe.
    ReleaseWorker(DeviceIndex);

    const uint32_t samples = BufSize / 2;
    // The board's answer is not looked at: a board that did not take it sends nothing, which the
    // caller sees in its polls and ends with an abort.
    RawVendorWrite(DeviceIndex, adc::kAcquireRequest, static_cast<uint16_t>(samples >> 16),
                   static_cast<uint16_t>(samples), sizeof adc::kArmCommand, adc::kArmCommand);

    const uint32_t block = d.StreamingBlockSize != 0 ? d.StreamingBlockSize : kDefaultStreamingBlockSize;
    auto worker = std::make_unique<TADCWorker>(DeviceIndex, BufSize, pBuf, block);
    worker->Start();
    d.ADCWorker = worker.get();
    ownedWorkers[DeviceIndex] = worker.release();
    return KORVO_SUCCESS;
    KORVO_GUARD_END
}

uint32_t ADC_BulkPoll(uint32_t DeviceIndex, uint32_t *BytesLeft) {
    KORVO_GUARD_BEGIN
    const uint32_t result = PrepareBulk(DeviceIndex);
    if (result != KORVO_SUCCESS) return result;
    if (BytesLeft == nullptr) return KORVO_ERROR_INVALID_PARAMETER;
    const TADCWorker *worker = DeviceTable[DeviceIndex].ADCWorker;
    if (worker == nullptr) return KORVO_ERROR_NO_BOARD;
    // The count first: a worker sets its result before its count falls to 0.
    const uint32_t left = worker->BytesLeft.load(std::memory_order_acquire);
    const uint32_t ended = worker->Result();
    if (ended != KORVO_SUCCESS) return ended;
    *BytesLeft = left;
    return KORVO_SUCCESS;
    KORVO_GUARD_END
}

// On a slot whose board is gone or closed the worker is ended and freed whatever became of the
// board (its reads fail there), and the slot's state is the result: the prologue would refuse the
// slot, and the worker could never be freed.
uint32_t ADC_BulkAbort(uint32_t DeviceIndex) {
    KORVO_GUARD_BEGIN
    uint32_t result = CheckDeviceIndex(DeviceIndex);
    if (result != KORVO_SUCCESS) return result;
    result = PrepareDevice(DeviceIndex);
    if (result != KORVO_SUCCESS) {
        if (ownedWorkers[DeviceIndex] != nullptr) ReleaseWorker(DeviceIndex);
        return result;
    }
    if (!DeviceTable[DeviceIndex].bADCBulk) return KORVO_ERROR_FEATURE_MISSING;
    ReleaseForgotten(DeviceIndex);
    TADCWorker *worker = DeviceTable[DeviceIndex].ADCWorker;
    if (worker == nullptr) return KORVO_ERROR_NO_BOARD;
    if (worker->Ended()) return worker->Result();
    worker->Abort();
    return KORVO_SUCCESS;
    KORVO_GUARD_END
}

// Bulk-mode selection and the converter's start and stop belong to earlier boards: the
// acquisition calls above arm and read the board themselves.
uint32_t ADC_BulkMode(uint32_t, uint32_t) { return KORVO_ERROR_NOT_SUPPORTED; }
uint32_t ADC_Start(uint32_t) { return KORVO_ERROR_NOT_SUPPORTED; }
uint32_t ADC_Stop(uint32_t) { return KORVO_ERROR_NOT_SUPPORTED; }
