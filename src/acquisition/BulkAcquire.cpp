// Bulk acquisition: a fixed number of bytes of converter data streamed into the caller's buffer by
// a worker thread (BulkWorker.cpp), while the caller watches its progress and may abort it.
//
// The start request (188 with the sample count in wValue:wIndex and the command 05 00 00 00) arms
// the board for that many samples; what starts and paces its conversions (its counters, its
// trigger input) the caller has set beforehand through the configuration block. A finished worker
// stays in the acquisitions' state of the opening, so that polls and aborts after its end still
// report its result, until the next acquisition replaces it. A board that takes the slot next
// starts with a state of its own: the last board's worker is not its worker.
#include <memory>

#include "acquisition/AcquisitionState.h"
#include "acquisition/BulkWorker.h"
#include "adc/AdcInternal.h"
#include "core/Guard.h"
#include "core/ProductTable.h"
#include "transport/BoardTransfers.h"

namespace korvo {
namespace {

uint32_t PrepareBulk(uint32_t &DeviceIndex) { return PrepareCapability(DeviceIndex, &TDeviceData::bADCBulk); }

}  // namespace

namespace acquisition {

std::shared_ptr<TADCWorker> BulkWorkerOf(uint32_t slot) {
    const std::shared_ptr<AcquisitionState> state = AcquisitionOf(slot);
    std::lock_guard<std::mutex> lock(state->Lock);
    return state->BulkWorker;
}

void DestroyFinishedBulkWorker(uint32_t slot) {
    const std::shared_ptr<AcquisitionState> state = AcquisitionOf(slot);
    std::shared_ptr<TADCWorker> finished;
    {
        std::lock_guard<std::mutex> lock(state->Lock);
        // A worker with nothing left to deliver has set its result and is on its way out; the
        // last reference waits those last steps, outside the lock.
        if (state->BulkWorker != nullptr && state->BulkWorker->BytesLeft.load(std::memory_order_acquire) == 0)
            finished = std::move(state->BulkWorker);
    }
}

void DestroyFinishedBulkWorker(TDeviceData &d) { DestroyFinishedBulkWorker(static_cast<uint32_t>(&d - DeviceTable.data())); }

// The new worker is published before the board is armed, so that from then on the converter is
// taken; the previous one, which has delivered everything, goes before the new one reads the pipe.
uint32_t BulkAcquire(BoardRef board, uint32_t BufSize, uint16_t *pBuf, std::shared_ptr<TADCWorker> *started) {
    const TDeviceData &d = board.Record();
    if (!d.bADCBulk) return KORVO_ERROR_FEATURE_MISSING;
    // An odd or zero size would wait for a byte the board never sends.
    if (pBuf == nullptr || BufSize == 0 || BufSize % 2 != 0) return KORVO_ERROR_INVALID_PARAMETER;
    const std::shared_ptr<AcquisitionState> state = AcquisitionOf(board.Slot);
    const uint32_t block = d.StreamingBlockSize != 0 ? d.StreamingBlockSize : kDefaultStreamingBlockSize;
    auto worker = std::make_shared<TADCWorker>(board.Slot, state->Opening(), BufSize, pBuf, block);
    std::shared_ptr<TADCWorker> previous;
    {
        std::lock_guard<std::mutex> lock(state->Lock);
        if (state->ConverterTakenLocked()) return KORVO_ERROR_BUSY;
        previous = std::move(state->BulkWorker);
        state->BulkWorker = worker;
    }
    previous.reset();

    const uint32_t samples = BufSize / 2;
    // The board's answer is not looked at: a board that did not take it sends nothing, which the
    // caller sees in its polls and ends with an abort.
    (void)VendorWrite(board, adc::kAcquireRequest, adc::SampleCountValue(samples), adc::SampleCountIndex(samples),
                      sizeof adc::kArmCommand, adc::kArmCommand);
    try {
        worker->Start();
    } catch (...) {
        std::lock_guard<std::mutex> lock(state->Lock);
        if (state->BulkWorker == worker) state->BulkWorker.reset();
        throw;
    }
    if (started != nullptr) *started = worker;
    return KORVO_SUCCESS;
}

}  // namespace acquisition
}  // namespace korvo

using namespace korvo;

uint32_t ADC_BulkAcquire(uint32_t DeviceIndex, uint32_t BufSize, uint16_t *pBuf) {
    KORVO_GUARD_BEGIN
    const uint32_t result = PrepareDevice(DeviceIndex);
    if (result != KORVO_SUCCESS) return result;
    return acquisition::BulkAcquire(BoardRef{DeviceIndex}, BufSize, pBuf);
    KORVO_GUARD_END
}

uint32_t ADC_BulkPoll(uint32_t DeviceIndex, uint32_t *BytesLeft) {
    KORVO_GUARD_BEGIN
    const uint32_t result = PrepareBulk(DeviceIndex);
    if (result != KORVO_SUCCESS) return result;
    if (BytesLeft == nullptr) return KORVO_ERROR_INVALID_PARAMETER;
    const std::shared_ptr<TADCWorker> worker = acquisition::BulkWorkerOf(DeviceIndex);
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
// slot, and the worker could never be freed. An abort returns at once; the worker stops the
// converter and drains its FIFO on its way out, and the next acquisition waits for that (the
// converter counts as taken until the worker has ended).
uint32_t ADC_BulkAbort(uint32_t DeviceIndex) {
    KORVO_GUARD_BEGIN
    uint32_t result = CheckDeviceIndex(DeviceIndex);
    if (result != KORVO_SUCCESS) return result;
    const std::shared_ptr<acquisition::AcquisitionState> state = acquisition::AcquisitionOf(DeviceIndex);
    result = FillDeviceCapabilities(DeviceIndex);  // the rest of the prologue
    if (result != KORVO_SUCCESS) {
        std::shared_ptr<TADCWorker> worker;
        {
            std::lock_guard<std::mutex> lock(state->Lock);
            worker = std::move(state->BulkWorker);
        }
        return result;  // the worker, aborted, goes with the last reference
    }
    if (!DeviceTable[DeviceIndex].bADCBulk) return KORVO_ERROR_FEATURE_MISSING;
    const std::shared_ptr<TADCWorker> worker = acquisition::BulkWorkerOf(DeviceIndex);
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
