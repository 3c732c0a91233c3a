// What the acquisitions hold for one opening of a board: the bulk acquisition's worker, the two
// threads of a continuous acquisition, and the ring of a ring acquisition, with the lock that
// guards them beside them.
//
// Lock. `Lock` guards the four members below and is held only to look at them, to publish them
// and to take them out: never while a thread is waited for, a transfer is made or a callback runs
// (a transfer that finds the board gone releases the opening's states from the calling thread).
// So the question "is the converter taken" is answered under it (ConverterTakenLocked) by every
// operation that would send the converter something of its own.
//
// Lifetime. The state is made on the acquisitions' first use after the slot's opening and lives
// until the slot's next opening drops it; its destructor then ends and waits for what still runs
// (an acquisition nobody ended before its board went). None of the workers holds a reference to
// the state, so the last reference never goes on a worker's own thread. A close or a loss of the
// board calls Released(): the bulk worker is aborted and a ring reader woken; a continuous
// acquisition ends through its reads, which fail on the closed handles, and reports that as its
// cause to the end that frees it. The ends and aborts after a close still reach the state, as the
// slot has not been opened again.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>

#include "core/Core.h"
#include "core/FamilyState.h"

namespace korvo {

class TADCWorker;
class TADCContAcqWorker;
class TADCContBufWorker;
struct TRingAcqData;

namespace acquisition {

struct AcquisitionState : FamilyState {
    AcquisitionState();
    ~AcquisitionState() override;
    void Released() override;

    std::mutex Lock;
    // The current or last bulk acquisition: a finished one stays, so that polls and aborts after
    // its end report its result, until the next acquisition or continuous start frees it. Shared
    // with a fast scan that waits on it.
    std::shared_ptr<TADCWorker> BulkWorker;
    std::unique_ptr<TADCContAcqWorker> AcqThread;  // both set by a start, both taken by its end
    std::unique_ptr<TADCContBufWorker> BufThread;
    // The ring of a running ring acquisition; ADC_ReadData holds a reference of its own while it
    // waits, so an end in another thread never frees it under the reader.
    std::shared_ptr<TRingAcqData> Ring;

    // Lock held. A bulk acquisition still has bytes to deliver.
    bool BulkHasBytesLeftLocked() const;
    // Lock held. A continuous or ring acquisition exists (until its end, also after it failed).
    bool ContinuousLocked() const { return AcqThread != nullptr || BufThread != nullptr; }
    // Lock held. The converter belongs to an acquisition: a scan armed now would replace it on the
    // board, and its reader would take the scan's samples.
    bool ConverterTakenLocked() const { return BulkHasBytesLeftLocked() || ContinuousLocked(); }
};

// The acquisitions' state for the slot's current opening.
inline std::shared_ptr<AcquisitionState> AcquisitionOf(uint32_t slot) { return FamilyStateOf<AcquisitionState>(slot); }

// True while an acquisition of the board holds the converter (asked under the state's lock).
bool ConverterTaken(BoardRef board);

}  // namespace acquisition
}  // namespace korvo
