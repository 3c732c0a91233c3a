// The bulk acquisition's worker thread and what the other analog-input operations need of it: the
// fast scans take their samples through it, the scans and the continuous start ask whether it
// still has bytes to deliver, and the continuous start frees a finished one.
//
// A worker reads the converter's pipe (0x86) block by block straight into the caller's buffer
// until the buffer is full, the read fails or the acquisition is aborted. The record's ADCWorker
// refers to the slot's current or last worker; the bulk operations own the object (a new
// capability fill forgets the reference, never the object: the next acquisition or abort on the
// slot frees it).
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "core/CoreExports.h"
#include "core/WorkerThread.h"

namespace korvo {

class TADCWorker final : public WorkerThread {
public:
    // A worker, suspended, that will fill `bufSize` bytes at `pBuf` from the slot's sample pipe
    // in reads of at most `blockSize` bytes.
    TADCWorker(uint32_t slot, uint32_t bufSize, void *pBuf, uint32_t blockSize);
    // Aborts a worker still running and waits for it.
    ~TADCWorker() override;

    const uint32_t DI;                   // the slot read
    const uint32_t TargetPipe;           // always the converter's pipe, 0x86
    std::atomic<uint32_t> BytesLeft;     // bytes still to come; 0 once the worker is done, however it ended

    // Asks the acquisition to end: the worker stops before its next read, and a read it is waiting
    // in is cancelled, so the worker ends promptly with 995 even when the board sends nothing.
    // From any thread, any number of times; returns at once.
    void Abort();
    // True once the worker is done: its result (the exit value) is final and BytesLeft is 0.
    bool Ended() const { return ended_.load(std::memory_order_acquire); }
    // Waits up to `timeout` for Ended(); true when it came.
    bool WaitForEnd(std::chrono::milliseconds timeout);
    // The acquisition's result: 0 while running and after success, 995 after an abort, or the
    // failed read's error. Non-zero only once the worker has stopped reading.
    uint32_t Result() const { return ExitValue(); }

protected:
    void Execute() override;

private:
    uint32_t Transfer();

    uint8_t *pTar;                        // where the next byte goes: a byte position, so reads of
                                          // any length, odd ones too, land where they belong
    const uint32_t blockSize_;            // the largest read
    std::atomic<bool> bAbort{false};      // set by Abort(); the worker looks at it before each read
    std::atomic<bool> ended_{false};
    std::mutex endMutex_;
    std::condition_variable endCv_;
};

namespace acquisition {

// Frees the record's finished worker, which it keeps only so that polls and aborts report its
// result (the continuous start does this before its own threads start), and a worker that a fill
// of the slot has forgotten. Nothing when there is none; a worker still running is left alone.
void DestroyFinishedBulkWorker(TDeviceData &d);

}  // namespace acquisition
}  // namespace korvo
