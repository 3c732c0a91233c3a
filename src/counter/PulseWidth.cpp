// Pulse-width measurement. A thread per board reads all counters back to back; a counter that
// reads the same in two polls in a row has stopped (its gate has closed on the pulse) and that
// count is recorded for it. A caller collects a counter's recorded value once: collecting clears
// the entry until a later poll records it again.
#include <memory>
#include <mutex>
#include <vector>

#include "core/FamilyState.h"
#include "core/Guard.h"
#include "core/WorkerThread.h"
#include "counter/CounterInternal.h"
#include "transport/BoardTransfers.h"

namespace korvo {

class TCtrMonitorThread final : public WorkerThread {
public:
    TCtrMonitorThread(uint32_t slot, size_t counters) : Slot(slot), Measured(counters, 0) {}
    ~TCtrMonitorThread() override {
        Terminate();
        WaitFor();
    }

    const uint32_t Slot;              // the slot polled
    std::mutex ListMutex;             // guards Measured; never held during a transfer
    std::vector<uint16_t> Measured;   // per counter (block x 3 + counter): last stable count, 0 when none

protected:
    void Execute() override;

private:
    // How long the thread rests while its slot has no ready board (lost, closed, or not yet
    // filled again) and after a poll that failed, instead of spinning on transfers that cannot
    // succeed (behind the vendor driver a failed read keeps the slot, so an unplugged board is
    // not noticed by the polls). Stopping wakes it.
    static constexpr std::chrono::milliseconds kIdleWait{20};

    bool SlotReady() const { return DeviceTable[Slot].bGotHandle && DeviceTable[Slot].bOpen; }
    // One poll of all counters into `image`; a failed read leaves it as it was.
    uint32_t Poll(std::vector<uint16_t> &image) {
        return counter::ReadCounterImage(BoardRef{Slot}, image.data(), static_cast<uint32_t>(image.size()));
    }
};

void TCtrMonitorThread::Execute() {
    // The length is fixed before the thread starts and never changes while it runs.
    const size_t n = Measured.size();
    std::vector<uint16_t> a(n), b(n);
    // Two polls are compared only when both succeeded: after a failed poll one array still holds
    // counts from before the failure, which must not be recorded as a fresh measurement.
    bool previousPolled = SlotReady() && Poll(b) == KORVO_SUCCESS;
    bool intoA = true;
    while (!Terminated()) {
        if (!SlotReady()) {
            previousPolled = false;
            WaitForTerminate(kIdleWait);
            continue;
        }
        const bool polled = Poll(intoA ? a : b) == KORVO_SUCCESS;
        intoA = !intoA;
        if (polled && previousPolled) {
            std::lock_guard<std::mutex> lock(ListMutex);
            for (size_t i = 0; i < n; ++i)
                if (a[i] == b[i]) Measured[i] = a[i];
        }
        previousPolled = polled;
        if (!polled) WaitForTerminate(kIdleWait);
    }
}

namespace counter {
namespace {

std::unique_ptr<TCtrMonitorThread> TakeMonitor(CounterState &state) {
    std::lock_guard<std::mutex> lock(state.Lock);
    return std::move(state.Monitor);
}

void StopMonitor(std::unique_ptr<TCtrMonitorThread> thread) {
    if (!thread) return;
    thread->Terminate();
    thread->WaitFor();  // the poll in progress, if any, ends first
}

}  // namespace

// Kept across the slot's openings and never dropped: the pointer stays valid.
CounterState *CounterStateOf(uint32_t slot) { return FamilyStateOf<CounterState>(slot).get(); }

}  // namespace counter
}  // namespace korvo

using namespace korvo;
using namespace korvo::counter;

uint32_t CTR_StartMeasuringPulseWidth(uint32_t DeviceIndex) {
    KORVO_GUARD_BEGIN
    const uint32_t result = PrepareCounterBoard(DeviceIndex);
    if (result != KORVO_SUCCESS) return result;
    CounterState *const state = CounterStateOf(DeviceIndex);
    StopMonitor(TakeMonitor(*state));
    std::unique_ptr<TCtrMonitorThread> thread;
    try {
        const size_t counters = DeviceTable[DeviceIndex].Counters * kCountersPerBlock;
        thread = std::make_unique<TCtrMonitorThread>(DeviceIndex, counters);
        thread->BelongToOpening(DeviceIndex, SlotOpening(DeviceIndex));
        thread->Start();
    } catch (...) {
        LetThreadEnd();
        return KORVO_ERROR_INTERNAL;  // the half-built thread goes with `thread`
    }
    {
        std::lock_guard<std::mutex> lock(state->Lock);
        state->Monitor.swap(thread);
    }
    StopMonitor(std::move(thread));  // a start on another thread that came in meanwhile
    return KORVO_SUCCESS;
    KORVO_GUARD_END
}

// A thread is stopped whatever became of its board: after an unplug or a close the prologue
// would refuse the slot, and the thread could never be stopped.
uint32_t CTR_StopMeasuringPulseWidth(uint32_t DeviceIndex) {
    KORVO_GUARD_BEGIN
    uint32_t result = CheckDeviceIndex(DeviceIndex);
    if (result != KORVO_SUCCESS) return result;
    CounterState *const state = CounterStateOf(DeviceIndex);
    std::unique_ptr<TCtrMonitorThread> thread = TakeMonitor(*state);
    if (!thread) {
        // The rest of the prologue, without a second pass of the index check.
        result = FillDeviceCapabilities(DeviceIndex);
        if (result != KORVO_SUCCESS) return result;
        return DeviceTable[DeviceIndex].Counters != 0 ? KORVO_ERROR_NO_BOARD : KORVO_ERROR_FEATURE_MISSING;
    }
    StopMonitor(std::move(thread));
    return KORVO_SUCCESS;
    KORVO_GUARD_END
}

uint32_t CTR_GetPulseWidthMeasurement(uint32_t DeviceIndex, uint32_t BlockIndex, uint32_t CounterIndex,
                                      uint16_t *pReadValue) {
    KORVO_GUARD_BEGIN
    uint32_t result = PrepareCounterBoard(DeviceIndex);
    if (result != KORVO_SUCCESS) return result;
    if (pReadValue == nullptr) return KORVO_ERROR_BAD_BUFFER;
    result = ResolveCounter(DeviceTable[DeviceIndex], BlockIndex, CounterIndex);
    if (result != KORVO_SUCCESS) return result;
    CounterState *const state = CounterStateOf(DeviceIndex);
    std::lock_guard<std::mutex> lock(state->Lock);
    TCtrMonitorThread *thread = state->Monitor.get();
    if (thread == nullptr) return KORVO_ERROR_NO_BOARD;
    const size_t entry = BlockIndex * kCountersPerBlock + CounterIndex;
    // A thread of a board with fewer counters than the record now names has no such entry.
    if (entry >= thread->Measured.size()) return KORVO_ERROR_OUT_OF_RANGE;
    *pReadValue = 0;
    {
        std::lock_guard<std::mutex> listLock(thread->ListMutex);
        *pReadValue = thread->Measured[entry];
        thread->Measured[entry] = 0;
    }
    return *pReadValue != 0 ? KORVO_SUCCESS : KORVO_ERROR_NO_MEASUREMENT;
    KORVO_GUARD_END
}
