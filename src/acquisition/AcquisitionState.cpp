// The acquisitions' state of one opening (see AcquisitionState.h).
#include "acquisition/AcquisitionState.h"

#include "acquisition/BulkWorker.h"
#include "acquisition/ContBufThreads.h"
#include "acquisition/RingBuffer.h"

namespace korvo::acquisition {

AcquisitionState::AcquisitionState() = default;

// The slot's next opening drops the state. Whatever still runs belongs to a board that has gone:
// the acquisition thread goes first (it fills the pool), then the buffer thread, which makes its
// final call; a ring reader still waiting wakes and finds the ring stopped.
AcquisitionState::~AcquisitionState() {
    AcqThread.reset();
    BufThread.reset();
    BulkWorker.reset();
    if (Ring != nullptr) RingStop(*Ring, KORVO_ERROR_ABORTED);
}

void AcquisitionState::Released() {
    std::shared_ptr<TADCWorker> worker;
    std::shared_ptr<TRingAcqData> ring;
    {
        std::lock_guard<std::mutex> lock(Lock);
        worker = BulkWorker;
        ring = Ring;
    }
    if (worker != nullptr) worker->Abort();
    // A wake-up only: the ring stops with the acquisition's own cause at its final call.
    if (ring != nullptr) ring->hSem.Release();
}

bool AcquisitionState::BulkHasBytesLeftLocked() const {
    return BulkWorker != nullptr && BulkWorker->BytesLeft.load(std::memory_order_acquire) != 0;
}

bool ConverterTaken(BoardRef board) {
    const std::shared_ptr<AcquisitionState> state = AcquisitionOf(board.Slot);
    std::lock_guard<std::mutex> lock(state->Lock);
    return state->ConverterTakenLocked();
}

}  // namespace korvo::acquisition
