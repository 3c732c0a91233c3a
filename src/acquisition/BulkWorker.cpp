// The bulk acquisition's worker thread.
//
// The worker reads the converter's pipe in blocks of at most the slot's streaming block size,
// straight into the caller's buffer, the last read asking for exactly the rest. A short read is
// not an error: the loop asks again for what remains. It ends when the buffer is full (0), when a
// read fails (that read's error; KORVO_ERROR_DEVICE_REMOVED for a board unplugged meanwhile),
// when the board keeps answering with no data (KORVO_ERROR_TRANSFER_FAILED, as every loop of the library that reads until it has enough), or
// when it is aborted (KORVO_ERROR_ABORTED). An aborted worker has left samples in the converter's
// FIFO and the converter armed: it sends the stop, reads the FIFO level and reads the FIFO out
// before it counts as ended, as the continuous end does, so that the next acquisition on the board
// neither starts with them nor finds its trigger already answered by them.
//
// An abort must end a worker that waits for data that never come (an acquisition armed for a
// clock or trigger that does not arrive), so it cancels the worker's read through the transport.
// The worker records its thread before it first looks at the abort flag, and the abort sets the
// flag before it looks for the thread: either the worker sees the flag and reads no more, or the
// abort finds the thread and cancels its read, the one under way or, when none is, the next.
#include "acquisition/BulkWorker.h"

#include <algorithm>

#include "KORVO.h"
#include "adc/AdcInternal.h"
#include "core/FamilyState.h"
#include "core/Guard.h"

namespace korvo {

TADCWorker::TADCWorker(uint32_t slot, uint64_t opening, uint32_t bufSize, void *pBuf, uint32_t blockSize)
    : Slot(slot), BytesLeft(bufSize), next_(static_cast<uint8_t *>(pBuf)),
      blockSize_(blockSize) {
    // Its transfers reach this opening's board only, also a first read made after the slot has
    // been closed and taken by another board.
    BelongToOpening(slot, opening);
}

TADCWorker::~TADCWorker() {
    Abort();
    WaitFor();
}

void TADCWorker::Abort() {
    abort_.store(true, std::memory_order_seq_cst);
    // The worker's thread is recorded (Tag()) before its body first looks at the flag.
    const ThreadTag thread = Tag();
    if (thread.Id != 0) CancelBulkReads(Slot, thread);
}

bool TADCWorker::WaitForEnd(std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(endMutex_);
    return endCv_.wait_for(lock, timeout, [this] { return Ended(); });
}

// A worker aborted because its slot was closed or its board lost (the slot is marked closed
// before its handles go and before the states are told) has no board to stop, and makes no more
// transfers: the slot may already hold the next board.
bool TADCWorker::BoardStillOurs() const {
    return DeviceTable[Slot].bGotHandle.load(std::memory_order_acquire) && ThreadMayUseOpening(Slot);
}

uint32_t TADCWorker::Transfer() {
    uint32_t left = BytesLeft.load(std::memory_order_relaxed);
    uint32_t empty = 0;
    while (left != 0) {
        if (abort_.load(std::memory_order_seq_cst)) return KORVO_ERROR_ABORTED;
        uint32_t got = 0;
        const uint32_t result = RawBulkIn(Slot, adc::kSamplePipe, next_, std::min(left, blockSize_), &got);
        if (result != KORVO_SUCCESS) return result;
        if (got == 0) {
            if (++empty == adc::kMaxEmptyTransfers) return KORVO_ERROR_TRANSFER_FAILED;
            continue;
        }
        empty = 0;
        next_ += got;
        left -= got;
        // Release: a caller that sees the count has the bytes before it in its buffer.
        BytesLeft.store(left, std::memory_order_release);
    }
    return KORVO_SUCCESS;
}

// The result is set before BytesLeft falls to 0, so that a poll never takes a failed or aborted
// acquisition for a complete one.
void TADCWorker::Execute() {
    RaisePriority();
    uint32_t result;
    try {
        result = Transfer();
        if (result == KORVO_ERROR_ABORTED && BoardStillOurs()) (void)adc::StopAndDrain(Slot);
    } catch (...) {
        LetThreadEnd();
        result = KORVO_ERROR_INTERNAL;
    }
    SetExitValue(result);
    BytesLeft.store(0, std::memory_order_release);
    {
        std::lock_guard<std::mutex> lock(endMutex_);
        ended_.store(true, std::memory_order_release);
    }
    endCv_.notify_all();
}

}  // namespace korvo
