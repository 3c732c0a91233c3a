// Continuous acquisition to the application's callback: the two starts (paced by the board's
// configuration, or clocked by two of its counters), the end, and the pool's debug counts.
#include "acquisition/ContAcquisition.h"

#include <array>
#include <memory>
#include <mutex>

#include "acquisition/BulkWorker.h"
#include "acquisition/ContBufThreads.h"
#include "acquisition/RingBuffer.h"
#include "adc/AdcInternal.h"
#include "core/Guard.h"
#include "counter/ClockDivisors.h"

namespace korvo::acquisition {

namespace {
// The record's two thread pointers are published by the start and withdrawn by the end under
// the slot's lock here, and ADC_BulkContinuousDebug counts the pool under it: the pool of an
// acquisition that another thread is ending is never counted while it is freed. The lock is held
// for those few steps only, never while a thread is waited for.
std::array<std::mutex, kMaxDevices> gWorkerMutex;
}  // namespace

uint32_t CheckStreamingIdle(const TDeviceData &d) {
    return adc::ConverterTaken(d) ? KORVO_ERROR_BUSY : KORVO_SUCCESS;
}

void StartContinuous(uint32_t slot, const TContStart &start) {
    TDeviceData &d = DeviceTable[slot];
    DestroyFinishedBulkWorker(d);
    auto bufThread = std::make_unique<TADCContBufWorker>(start.BufSize, start.BaseBufCount, start.Callback, start.Context);
    auto acqThread = std::make_unique<TADCContAcqWorker>(slot, *bufThread, start.bCounterControl, start.DivisorA,
                                                         start.DivisorB);
    bufThread->MyAcqThread = acqThread.get();
    if (start.Ring != nullptr) start.Ring->pAcqThread = acqThread.get();
    try {
        {
            std::lock_guard<std::mutex> lock(gWorkerMutex[slot]);
            d.ADCContAcqWorker = acqThread.get();
            d.ADCContBufWorker = bufThread.get();
        }
        bufThread->Start();
        acqThread->Start();
    } catch (...) {
        // The threads go with their objects, the acquisition thread first (it uses the pool).
        {
            std::lock_guard<std::mutex> lock(gWorkerMutex[slot]);
            d.ADCContAcqWorker = nullptr;
            d.ADCContBufWorker = nullptr;
        }
        acqThread.reset();
        throw;
    }
    bufThread.release();
    acqThread.release()->hStartEvent.Wait();
}

namespace {

// The checks both callback starts make, in order: the prologue and the converter (1349), the
// callback (87), the buffer size (1784), the pool's base count (14), then busy (4).
uint32_t CheckCallbackStart(uint32_t &DeviceIndex, uint32_t BufSize, uint32_t BaseBufCount, PContCallback pCallback) {
    const uint32_t result = PrepareCapability(DeviceIndex, &TDeviceData::bADCBulk);
    if (result != KORVO_SUCCESS) return result;
    if (pCallback == nullptr) return KORVO_ERROR_INVALID_PARAMETER;
    // A buffer of no bytes would make reads that can never move anything.
    if (BufSize == 0 || BufSize % kPacketBytes != 0) return KORVO_ERROR_INVALID_BUFFER_SIZE;
    if (BaseBufCount > kMaxPoolCount) return KORVO_ERROR_TOO_MUCH;
    return CheckStreamingIdle(DeviceTable[DeviceIndex]);
}

uint32_t StartChecked(uint32_t slot, const TContStart &start) {
    try {
        StartContinuous(slot, start);
    } catch (...) {
        LetThreadEnd();
        return KORVO_ERROR_INTERNAL;
    }
    return KORVO_SUCCESS;
}

// The record has both threads of an acquisition (read under the slot's lock).
bool HasAcquisition(const TDeviceData &d) { return d.ADCContAcqWorker != nullptr && d.ADCContBufWorker != nullptr; }

// The result when it has none: the prologue's, else 38.
uint32_t NoAcquisition(uint32_t slot) {
    const uint32_t prologue = PrepareCapability(slot, &TDeviceData::bADCBulk);
    return prologue != KORVO_SUCCESS ? prologue : KORVO_ERROR_SHORT;
}

// Stops both threads and frees them, the pool and the ring. The acquisition thread ends first (its
// pending read cancelled), so that the buffer thread delivers everything it filled before the
// final call. The threads are taken from the record in one step under the slot's lock, so that
// of two ends racing each other one ends the acquisition and the other finds none.
uint32_t EndContinuous(uint32_t slot, uint32_t *pIOStatus) {
    TDeviceData &d = DeviceTable[slot];
    std::unique_ptr<TADCContAcqWorker> acqThread;
    std::unique_ptr<TADCContBufWorker> bufThread;
    {
        std::lock_guard<std::mutex> lock(gWorkerMutex[slot]);
        if (HasAcquisition(d)) {
            acqThread.reset(d.ADCContAcqWorker);
            bufThread.reset(d.ADCContBufWorker);
            d.ADCContAcqWorker = nullptr;
            d.ADCContBufWorker = nullptr;
        }
    }
    if (!acqThread) return NoAcquisition(slot);  // the prologue may talk to the board: not under the lock
    if (pIOStatus != nullptr) *pIOStatus = acqThread->IOStatus();
    acqThread->Stop();
    acqThread->WaitFor();
    bufThread->Kill();
    bufThread->WaitFor();
    acqThread.reset();
    bufThread.reset();
    ReleaseRing(d);
    return KORVO_SUCCESS;
}

}  // namespace
}  // namespace korvo::acquisition

using namespace korvo;
using namespace korvo::acquisition;

uint32_t ADC_BulkContinuousCallbackStart(uint32_t DeviceIndex, uint32_t BufSize, uint32_t BaseBufCount,
                                         uint32_t Context, PContCallback pCallback) {
    KORVO_GUARD_BEGIN
    const uint32_t result = CheckCallbackStart(DeviceIndex, BufSize, BaseBufCount, pCallback);
    if (result != KORVO_SUCCESS) return result;
    return StartChecked(DeviceIndex, {BufSize, BaseBufCount, Context, pCallback});
    KORVO_GUARD_END
}

uint32_t ADC_BulkContinuousCallbackStartClocked(uint32_t DeviceIndex, uint32_t BufSize, uint32_t BaseBufCount,
                                                uint32_t Context, PContCallback pCallback, double *Hz) {
    KORVO_GUARD_BEGIN
    uint32_t result = CheckCallbackStart(DeviceIndex, BufSize, BaseBufCount, pCallback);
    if (result != KORVO_SUCCESS) return result;
    if (Hz == nullptr) return KORVO_ERROR_INVALID_PARAMETER;
    // The loads are found before anything is sent, so a rate that is no rate sends nothing. Rates
    // beyond two 16-bit loads get the slowest pair (and that rate back), as the frequency output.
    double hz = *Hz;
    TContStart start{BufSize, BaseBufCount, Context, pCallback, true};
    if (ComputeClockDivisors(hz, DeviceTable[DeviceIndex].RootClock, start.DivisorA, start.DivisorB) != KORVO_SUCCESS)
        return KORVO_ERROR_INVALID_PARAMETER;
    *Hz = hz;
    // Counter 1 divides the root clock as a rate generator, counter 2 its output as a square wave;
    // the board loads them from the clocked start request.
    (void)CTR_8254Mode(DeviceIndex, 0, 1, 2);
    (void)CTR_8254Mode(DeviceIndex, 0, 2, 3);
    return StartChecked(DeviceIndex, start);
    KORVO_GUARD_END
}

uint32_t ADC_BulkContinuousEnd(uint32_t DeviceIndex, uint32_t *pIOStatus) {
    KORVO_GUARD_BEGIN
    // The end reaches the acquisition whatever became of its board: after an unplug or a close the
    // prologue would refuse the slot, and the threads, the pool and the ring could never be freed.
    // So the index is only resolved; without an acquisition the result is the prologue's, else 38.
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
        std::lock_guard<std::mutex> lock(gWorkerMutex[DeviceIndex]);
        const TDeviceData &d = DeviceTable[DeviceIndex];
        if (HasAcquisition(d)) {
            if (Blanks == nullptr || Accessings == nullptr || GotDatas == nullptr) return KORVO_ERROR_INVALID_PARAMETER;
            d.ADCContBufWorker->GetDebugStats(*Blanks, *Accessings, *GotDatas);
            return KORVO_SUCCESS;
        }
    }
    return NoAcquisition(DeviceIndex);
    KORVO_GUARD_END
}
