// Continuous acquisition to the application's callback: the two starts (paced by the board's
// configuration, or clocked by two of its counters), the end, and the pool's debug counts.
#include "acquisition/ContAcquisition.h"

#include <memory>
#include <mutex>

#include "acquisition/AcquisitionState.h"
#include "acquisition/BulkWorker.h"
#include "acquisition/ContBufThreads.h"
#include "acquisition/RingBuffer.h"
#include "adc/AdcInternal.h"
#include "core/Guard.h"
#include "counter/ClockDivisors.h"
#include "counter/CounterInternal.h"

namespace korvo::acquisition {

uint32_t CheckStreamingIdle(BoardRef board) { return ConverterTaken(board) ? KORVO_ERROR_BUSY : KORVO_SUCCESS; }

// The threads are published under the state's lock before they start, so that from then on the
// converter is taken; ADC_BulkContinuousDebug counts the pool under the same lock, so the pool of
// an acquisition that another thread is ending is never counted while it is freed.
uint32_t StartContinuous(BoardRef board, const TContStart &start) {
    const std::shared_ptr<AcquisitionState> state = AcquisitionOf(board.Slot);
    auto bufThread = std::make_unique<TADCContBufWorker>(start.BufSize, start.BaseBufCount, start.Callback, start.Context);
    auto acqThread = std::make_unique<TADCContAcqWorker>(board.Slot, state->Opening(), *bufThread,
                                                         start.bCounterControl, start.DivisorA, start.DivisorB);
    // A callback that calls into the library reaches this opening's board only.
    bufThread->BelongToOpening(board.Slot, state->Opening());
    bufThread->AcqThread = acqThread.get();
    bufThread->Ring = start.Ring;
    TADCContBufWorker *const buffers = bufThread.get();
    TADCContAcqWorker *const acquirer = acqThread.get();
    std::shared_ptr<TADCWorker> finished;
    {
        std::lock_guard<std::mutex> lock(state->Lock);
        if (state->ConverterTakenLocked()) return KORVO_ERROR_BUSY;
        if (state->BulkWorker != nullptr && state->BulkWorker->BytesLeft.load(std::memory_order_acquire) == 0)
            finished = std::move(state->BulkWorker);
        state->AcqThread = std::move(acqThread);
        state->BufThread = std::move(bufThread);
        state->Ring = start.Ring;
    }
    // The finished bulk worker goes (waiting its last steps) before the new threads read the pipe.
    finished.reset();
    try {
        buffers->Start();
        acquirer->Start();
    } catch (...) {
        // The threads go with their objects, the acquisition thread first (it uses the pool).
        std::unique_ptr<TADCContAcqWorker> acq;
        std::unique_ptr<TADCContBufWorker> buf;
        {
            std::lock_guard<std::mutex> lock(state->Lock);
            acq = std::move(state->AcqThread);
            buf = std::move(state->BufThread);
            state->Ring.reset();
        }
        acq.reset();
        throw;
    }
    acquirer->hStartEvent.Wait();
    return KORVO_SUCCESS;
}

namespace {

// The checks both callback starts make, in order: the converter (KORVO_ERROR_FEATURE_MISSING),
// the callback (KORVO_ERROR_INVALID_PARAMETER), the buffer size
// (KORVO_ERROR_INVALID_BUFFER_SIZE), the pool's base count (KORVO_ERROR_TOO_MUCH), then busy.
uint32_t CheckCallbackStart(BoardRef board, uint32_t BufSize, uint32_t BaseBufCount, PContCallback pCallback) {
    if (!board.Record().bADCBulk) return KORVO_ERROR_FEATURE_MISSING;
    if (pCallback == nullptr) return KORVO_ERROR_INVALID_PARAMETER;
    // A buffer of no bytes would make reads that can never move anything.
    if (BufSize == 0 || BufSize % kPacketBytes != 0) return KORVO_ERROR_INVALID_BUFFER_SIZE;
    if (BaseBufCount > kMaxPoolCount) return KORVO_ERROR_TOO_MUCH;
    return CheckStreamingIdle(board);
}

// A failure to allocate the pool or to start a thread: KORVO_ERROR_INTERNAL, nothing running.
uint32_t StartChecked(BoardRef board, const TContStart &start) {
    try {
        return StartContinuous(board, start);
    } catch (...) {
        LetThreadEnd();
        return KORVO_ERROR_INTERNAL;
    }
}

uint32_t CallbackStart(BoardRef board, uint32_t BufSize, uint32_t BaseBufCount, uint32_t Context,
                       PContCallback pCallback) {
    const uint32_t result = CheckCallbackStart(board, BufSize, BaseBufCount, pCallback);
    if (result != KORVO_SUCCESS) return result;
    TContStart start;
    start.BufSize = BufSize;
    start.BaseBufCount = BaseBufCount;
    start.Context = Context;
    start.Callback = pCallback;
    return StartChecked(board, start);
}

uint32_t ClockedStart(BoardRef board, uint32_t BufSize, uint32_t BaseBufCount, uint32_t Context,
                      PContCallback pCallback, double *Hz) {
    const uint32_t result = CheckCallbackStart(board, BufSize, BaseBufCount, pCallback);
    if (result != KORVO_SUCCESS) return result;
    if (Hz == nullptr) return KORVO_ERROR_INVALID_PARAMETER;
    // The loads are found before anything is sent, so a rate that is no rate sends nothing. Rates
    // beyond two 16-bit loads get the slowest pair (and that rate back), as the frequency output.
    double hz = *Hz;
    TContStart start;
    start.BufSize = BufSize;
    start.BaseBufCount = BaseBufCount;
    start.Context = Context;
    start.Callback = pCallback;
    start.bCounterControl = true;
    if (ComputeClockDivisors(hz, board.Record().RootClock, start.DivisorA, start.DivisorB) != KORVO_SUCCESS)
        return KORVO_ERROR_INVALID_PARAMETER;
    *Hz = hz;
    // Counter 1 divides the root clock as a rate generator, counter 2 its output as a square wave;
    // the board loads them from the clocked start request.
    (void)counter::Mode8254(board, 0, 1, 2);
    (void)counter::Mode8254(board, 0, 2, 3);
    return StartChecked(board, start);
}

// The result when the slot has no acquisition: the rest of the prologue's (the index is
// resolved), else KORVO_ERROR_SHORT.
uint32_t NoAcquisition(uint32_t slot) {
    const uint32_t prologue = FillDeviceCapabilities(slot);
    if (prologue != KORVO_SUCCESS) return prologue;
    return DeviceTable[slot].bADCBulk ? KORVO_ERROR_SHORT : KORVO_ERROR_FEATURE_MISSING;
}

// Stops both threads and frees them, the pool and the ring. The acquisition thread ends first (its
// pending read cancelled), so that the buffer thread delivers everything it filled before the
// final call. The threads are taken from the state in one step under its lock, so that of two
// ends racing each other one ends the acquisition and the other finds none.
uint32_t EndContinuous(uint32_t slot, uint32_t *pIOStatus) {
    const std::shared_ptr<AcquisitionState> state = AcquisitionOf(slot);
    std::unique_ptr<TADCContAcqWorker> acqThread;
    std::unique_ptr<TADCContBufWorker> bufThread;
    std::shared_ptr<TRingAcqData> ring;
    {
        std::lock_guard<std::mutex> lock(state->Lock);
        acqThread = std::move(state->AcqThread);
        bufThread = std::move(state->BufThread);
        ring = std::move(state->Ring);
    }
    if (!acqThread) return NoAcquisition(slot);  // the prologue may talk to the board: not under the lock
    if (pIOStatus != nullptr) *pIOStatus = acqThread->IOStatus();
    acqThread->Stop();
    acqThread->WaitFor();
    bufThread->Kill();
    bufThread->WaitFor();
    acqThread.reset();
    bufThread.reset();
    // A reader still waiting wakes and finds the ring stopped; its own reference frees it.
    if (ring != nullptr) RingStop(*ring, KORVO_ERROR_ABORTED);
    return KORVO_SUCCESS;
}

}  // namespace
}  // namespace korvo::acquisition

using namespace korvo;
using namespace korvo::acquisition;

uint32_t ADC_BulkContinuousCallbackStart(uint32_t DeviceIndex, uint32_t BufSize, uint32_t BaseBufCount,
                                         uint32_t Context, PContCallback pCallback) {
    KORVO_GUARD_BEGIN
    const uint32_t result = PrepareDevice(DeviceIndex);
    if (result != KORVO_SUCCESS) return result;
    return CallbackStart(BoardRef{DeviceIndex}, BufSize, BaseBufCount, Context, pCallback);
    KORVO_GUARD_END
}

uint32_t ADC_BulkContinuousCallbackStartClocked(uint32_t DeviceIndex, uint32_t BufSize, uint32_t BaseBufCount,
                                                uint32_t Context, PContCallback pCallback, double *Hz) {
    KORVO_GUARD_BEGIN
    const uint32_t result = PrepareDevice(DeviceIndex);
    if (result != KORVO_SUCCESS) return result;
    return ClockedStart(BoardRef{DeviceIndex}, BufSize, BaseBufCount, Context, pCallback, Hz);
    KORVO_GUARD_END
}

uint32_t ADC_BulkContinuousEnd(uint32_t DeviceIndex, uint32_t *pIOStatus) {
    KORVO_GUARD_BEGIN
    // The end reaches the acquisition whatever became of its board: after an unplug or a close the
    // prologue would refuse the slot, and the threads, the pool and the ring could never be freed.
    // So the index is only resolved; without an acquisition the result is the prologue's, else
    // KORVO_ERROR_SHORT.
    const uint32_t result = CheckDeviceIndex(DeviceIndex);
    if (result != KORVO_SUCCESS) return result;
    return EndContinuous(DeviceIndex, pIOStatus);
    KORVO_GUARD_END
}

uint32_t ADC_BulkContinuousDebug(uint32_t DeviceIndex, uint32_t *Blanks, uint32_t *Accessings, uint32_t *GotDatas) {
    KORVO_GUARD_BEGIN
    const uint32_t result = CheckDeviceIndex(DeviceIndex);
    if (result != KORVO_SUCCESS) return result;
    {
        const std::shared_ptr<AcquisitionState> state = AcquisitionOf(DeviceIndex);
        std::lock_guard<std::mutex> lock(state->Lock);
        if (state->BufThread != nullptr) {
            if (Blanks == nullptr || Accessings == nullptr || GotDatas == nullptr) return KORVO_ERROR_INVALID_PARAMETER;
            state->BufThread->GetDebugStats(*Blanks, *Accessings, *GotDatas);
            return KORVO_SUCCESS;
        }
    }
    return NoAcquisition(DeviceIndex);
    KORVO_GUARD_END
}
