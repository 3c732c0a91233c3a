// The bulk acquisition's worker thread.
//
// The worker reads the converter's pipe in blocks of at most the slot's streaming block size,
// straight into the caller's buffer, the last read asking for exactly the rest. A short read is
// not an error: the loop asks again for what remains. It ends when the buffer is full (0), when a
// read fails (that read's error; 1617 for a board unplugged meanwhile), when the board keeps
// answering with no data (31, as every loop of the library that reads until it has enough), or
// when it is aborted (995).
//
// An abort must end a worker that waits for data that never come (an acquisition armed for a
// clock or trigger that does not arrive), so it cancels the pending read through the transport.
// A cancel on a handle with no read pending is kept for the handle's next read, which then fails
// at once; the handshake below sends a cancel only while a read is under way, and when the read
// had already completed before the cancel reached it, the worker makes that next read itself, so
// no cancel is left over for another reader of the handle.
#include "acquisition/BulkWorker.h"

#include <algorithm>

#include "KORVO.h"
#include "adc/AdcInternal.h"

namespace korvo {

TADCWorker::TADCWorker(uint32_t slot, uint32_t bufSize, void *pBuf, uint32_t blockSize)
    : DI(slot), TargetPipe(adc::kSamplePipe), BytesLeft(bufSize), pTar(static_cast<uint8_t *>(pBuf)),
      blockSize_(blockSize) {}

TADCWorker::~TADCWorker() {
    Abort();
    WaitFor();
}

void TADCWorker::Abort() {
    std::lock_guard<std::mutex> lock(readMutex_);
    bAbort = true;
    if (inRead_ && !cancelSent_) {
        CancelBulkReads(DI, threadId_);
        cancelSent_ = true;
    }
}

bool TADCWorker::WaitForEnd(std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(endMutex_);
    return endCv_.wait_for(lock, timeout, [this] { return Ended(); });
}

bool TADCWorker::BeginRead() {
    std::lock_guard<std::mutex> lock(readMutex_);
    if (bAbort) return false;
    inRead_ = true;
    return true;
}

bool TADCWorker::EndRead(uint32_t result) {
    std::lock_guard<std::mutex> lock(readMutex_);
    inRead_ = false;
    const bool leftOver = cancelSent_ && result != KORVO_ERROR_ABORTED;
    cancelSent_ = false;
    return leftOver;
}

// The read that takes up a cancel which came after the read it was meant for: it fails at once.
void TADCWorker::ConsumeCancel() {
    uint8_t scratch[512];
    uint32_t got = 0;
    RawBulkIn(DI, TargetPipe, scratch, sizeof scratch, &got);
}

uint32_t TADCWorker::Transfer() {
    // The thread's handle exists (the vendor driver opens one per thread on its first transfer)
    // before an abort can look for it to cancel its reads.
    ThreadDeviceHandle(DI);
    {
        std::lock_guard<std::mutex> lock(readMutex_);
        threadId_ = CurrentThreadId();
    }
    uint32_t left = BytesLeft.load(std::memory_order_relaxed);
    uint32_t empty = 0;
    bool leftOver = false;
    uint32_t result = KORVO_SUCCESS;
    while (left != 0) {
        if (!BeginRead()) {
            result = KORVO_ERROR_ABORTED;
            break;
        }
        uint32_t got = 0;
        result = RawBulkIn(DI, TargetPipe, pTar, std::min(left, blockSize_), &got);
        leftOver = EndRead(result) || leftOver;
        if (result != KORVO_SUCCESS) break;
        if (got == 0) {
            if (++empty == adc::kMaxEmptyTransfers) {
                result = KORVO_ERROR_TRANSFER_FAILED;
                break;
            }
            continue;
        }
        empty = 0;
        pTar += got;
        left -= got;
        // Release: a caller that sees the count has the bytes before it in its buffer.
        BytesLeft.store(left, std::memory_order_release);
    }
    // A board that has left its slot takes no more reads (its handles are closed).
    if (leftOver && DeviceTable[DI].bGotHandle) ConsumeCancel();
    return result;
}

// The result is set before BytesLeft falls to 0, so that a poll never takes a failed or aborted
// acquisition for a complete one.
void TADCWorker::Execute() {
    RaisePriority();
    uint32_t result;
    try {
        result = Transfer();
    } catch (...) {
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
