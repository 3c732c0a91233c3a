// The bulk acquisition's worker thread and what the other analog-input operations need of it: the
// fast scans take their samples through it, the scans and the continuous start ask whether it
// still has bytes to deliver, and the continuous start frees a finished one.
//
// A worker reads the converter's pipe (0x86) block by block straight into the caller's buffer
// until the buffer is full, the read fails or the acquisition is aborted; an aborted worker then
// stops the converter and drains its FIFO before it counts as ended, so that nothing of the aborted
// acquisition reaches the next one. The acquisitions' state of the opening (AcquisitionState.h)
// keeps the current or last worker until the next acquisition or continuous start frees it.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

#include "core/Core.h"
#include "core/WorkerThread.h"

namespace korvo {

class TADCWorker final : public WorkerThread {
public:
    // A worker, suspended, that will fill `bufSize` bytes at `pBuf` from the slot's sample pipe
    // in reads of at most `blockSize` bytes, for the slot's opening `opening` only.
    TADCWorker(uint32_t slot, uint64_t opening, uint32_t bufSize, void *pBuf, uint32_t blockSize);
    // Aborts a worker still running and waits for it.
    ~TADCWorker() override;

    const uint32_t Slot;                 // the slot read
    std::atomic<uint32_t> BytesLeft;     // bytes still to come; 0 once the worker is done, however it ended

    // Asks the acquisition to end: the worker stops before its next read, and a read it is waiting
    // in is cancelled, so the worker ends promptly with KORVO_ERROR_ABORTED even when the board sends nothing.
    // The worker then stops the converter and drains its FIFO. From any thread, any number of
    // times; returns at once.
    void Abort();
    // True once the worker is done: its result (the exit value) is final, BytesLeft is 0 and,
    // after an abort, the converter idle with its FIFO empty.
    bool Ended() const { return ended_.load(std::memory_order_acquire); }
    // Waits up to `timeout` for Ended(); true when it came.
    bool WaitForEnd(std::chrono::milliseconds timeout);
    // The acquisition's result: 0 while running and after success, KORVO_ERROR_ABORTED after an abort, or the
    // failed read's error. Non-zero only once the worker has stopped reading.
    uint32_t Result() const { return ExitValue(); }

protected:
    void Execute() override;

private:
    uint32_t Transfer();
    bool BoardStillOurs() const;

    uint8_t *next_;                        // where the next byte goes: a byte position, so reads of
                                          // any length, odd ones too, land where they belong
    const uint32_t blockSize_;            // the largest read
    std::atomic<bool> abort_{false};      // set by Abort(); the worker looks at it before each read
    std::atomic<bool> ended_{false};
    std::mutex endMutex_;
    std::condition_variable endCv_;
};

namespace acquisition {

// ADC_BulkAcquire after the prologue: KORVO_ERROR_FEATURE_MISSING without the bulk converter,
// KORVO_ERROR_INVALID_PARAMETER for a null buffer or a size that is 0 or odd, KORVO_ERROR_BUSY
// while an acquisition holds the converter; then the arm request and the worker's start. *started
// (may be null) shares the worker.
uint32_t BulkAcquire(BoardRef board, uint32_t BufSize, uint16_t *pBuf, std::shared_ptr<TADCWorker> *started = nullptr);

// The current or last bulk worker of the slot's current opening, shared, or null.
std::shared_ptr<TADCWorker> BulkWorkerOf(uint32_t slot);

// Frees the finished bulk worker of the slot's current opening, which its state keeps only so that
// polls and aborts report its result. Nothing when there is none; a worker still running is left
// alone. For the tests that leave no worker behind.
void DestroyFinishedBulkWorker(uint32_t slot);
void DestroyFinishedBulkWorker(TDeviceData &d);

}  // namespace acquisition
}  // namespace korvo
