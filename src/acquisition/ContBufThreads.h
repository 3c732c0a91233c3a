// Continuous acquisition: two threads and a pool of buffers between them.
//
// The acquisition thread (TADCContAcqWorker) starts the board, then reads bulk pipe 0x86 into one
// pool buffer after another and never waits for the application: when no blank buffer is free it
// adds one to the pool. The buffer thread (TADCContBufWorker) hands the filled buffers to the
// application's callback strictly in the order they were filled and puts each back as blank when
// the callback returns. So a callback slower than the board costs memory (the pool grows, each
// added buffer announced with KORVO_CONT_FLAG_ADDED), never samples.
//
// Locks: poolMutex_ guards the pool and is held only for short state changes; it is never held
// while a thread waits on a semaphore, reads the pipe or runs the callback. The semaphores count
// blank buffers (blankCount_), filled buffers plus the wake-ups of the end (filledCount_), and the
// one stop signal of the buffer thread (stopCount_).
//
// Ending: the acquisition thread is asked to stop and its pending read is cancelled (a board that
// sends nothing must not keep it in the read); it sends the stop request, reads out what the
// board's FIFO still holds, buffer after buffer until the FIFO is empty, and ends. Only then is
// the buffer thread told to stop, so every buffer the acquisition thread filled is delivered, in
// order, before the final call (nil, 0, KORVO_CONT_FLAG_FINAL). A failed
// read ends the acquisition thread at once and tells the buffer thread itself; the buffer thread
// then delivers what was filled, makes the final call and ends, and the two objects wait for
// ADC_BulkContinuousEnd.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "core/Core.h"
#include "core/Sync.h"
#include "core/WorkerThread.h"

namespace korvo {

// The most counts a pool semaphore holds, so the most buffers a pool starts with.
inline constexpr uint32_t kMaxPoolCount = 16777215;

// Callback flags.
inline constexpr uint32_t kBufTaken = KORVO_CONT_FLAG_TAKEN;  // a buffer from the pool
inline constexpr uint32_t kBufFinal = KORVO_CONT_FLAG_FINAL;  // the final call: no buffer, no call follows
inline constexpr uint32_t kBufAdded = KORVO_CONT_FLAG_ADDED;  // a buffer added because none was blank

enum TBufState : uint8_t { bsBlank = 0, bsAccessing = 1, bsGotData = 2 };

// One buffer of the pool. The acquisition thread fills ADBuf and UsedSize while it holds the
// buffer; the pool's mutex orders those writes before the buffer thread's reads.
struct TContBuf {
    std::vector<uint8_t> ADBuf;
    TBufState BufState = bsBlank;
    int32_t Index = 0;      // sequence number given when it was filled
    uint32_t UsedSize = 0;  // valid bytes in ADBuf
    uint32_t Flags = 0;     // kBufTaken or kBufAdded
};

class TADCContAcqWorker;
struct TRingAcqData;

namespace acquisition {
// What the buffer thread of a ring acquisition does with each buffer and with the final call
// (RingAcquisition.cpp): the buffer goes into the ring; the final call stops the ring with the
// acquisition's status (KORVO_ERROR_ABORTED when it was ended).
void RingDeliver(TRingAcqData &ring, const uint16_t *pBuf, uint32_t BufSize, uint32_t Flags, uint32_t ioStatus);
}  // namespace acquisition

class TADCContBufWorker final : public WorkerThread {
public:
    // The pool starts with `baseBufCount` blank buffers of `bytesPerBuf` bytes.
    TADCContBufWorker(uint32_t bytesPerBuf, uint32_t baseBufCount, PContCallback callback, uint32_t context);
    // Where the buffers go instead of a callback: the ring of a ring acquisition (before Start()).
    std::shared_ptr<TRingAcqData> Ring;
    ~TADCContBufWorker() override;

    const uint32_t BytesPerBuf;
    TADCContAcqWorker *AcqThread = nullptr;
    const PContCallback Callback;
    const uint32_t CallbackContext;

    // Pool operations (each takes poolMutex_ for its work only).
    // A buffer to fill: a blank one when the blank semaphore has a count, else a new one, whose
    // Flags get kBufAdded. Never waits.
    TContBuf *GetBlankBuf(uint32_t flags);
    // A filled buffer: numbered in sequence and announced to the buffer thread.
    void PutDataBuf(TContBuf *buffer);
    // A buffer back to blank (nothing arrived in it, or the callback is done with it).
    void ReturnBlankBuf(TContBuf *buffer);
    // The next filled buffer in sequence, waiting for it; nil once the stop signal is there and no
    // buffer is ready in sequence.
    TContBuf *GetDataBuf();
    // The buffers of the pool in each state; their sum is the pool's size.
    void GetDebugStats(uint32_t &blanks, uint32_t &accessings, uint32_t &gotDatas);
    // The stop signal: stopCount_ and one wake-up of filledCount_.
    void Kill();

protected:
    void Execute() override;

private:
    TContBuf *AddBuf();  // poolMutex_ held
    // A buffer (or the final call) to the ring or the application's callback.
    void Deliver(uint16_t *pBuf, uint32_t size, uint32_t flags);

    std::mutex poolMutex_;
    TSemaphore blankCount_;
    TSemaphore filledCount_{0, kMaxPoolCount};
    TSemaphore stopCount_{0, kMaxPoolCount};
    std::vector<std::unique_ptr<TContBuf>> pool_;  // the pool, in order of creation
    uint32_t nextIn_ = 0;    // the sequence numbers run modulo 2^32
    uint32_t nextOut_ = 0;
    // The blank buffers (most recently returned last, so a pool that keeps up reuses the buffers
    // that are warm in the cache) and the filled ones in sequence, so that neither search walks
    // a pool grown large.
    std::vector<TContBuf *> blanks_;
    std::deque<TContBuf *> filled_;
};

class TADCContAcqWorker final : public WorkerThread {
public:
    // `bCounterControl`: start with the clocked request and the two counter divisors. Its
    // transfers reach the board of the slot's opening `opening` only.
    TADCContAcqWorker(uint32_t di, uint64_t opening, TADCContBufWorker &bufThread, bool bCounterControl,
                      uint16_t divisorA, uint16_t divisorB);
    ~TADCContAcqWorker() override;

    const uint32_t Slot;
    const bool bCounterControl;
    const uint16_t DivisorA, DivisorB;
    TADCContBufWorker &Pool;
    TEvent hStartEvent;  // set once the board has been started (or the thread has ended)

    // 0, or the error that stopped the acquisition.
    uint32_t IOStatus() const { return ioStatus_.load(std::memory_order_acquire); }
    // Ends the acquisition, from the ending call: sends the stop request itself, so that a read
    // under way completes with what the board still sends, and cancels that read when the board's
    // FIFO is empty after the stop or the read has not completed within kEndGrace (a board that
    // sends nothing). The thread then drains the FIFO and ends; this call does not wait for that.
    void Stop();

    static constexpr std::chrono::milliseconds kEndGrace{250};

protected:
    void Execute() override;

private:
    void StartBoard();
    // The end of the thread after a failed transfer: the error is the thread's result and the
    // buffer thread is told to stop.
    void Fail(uint32_t error);
    // The read gate: BeginRead marks a read under way, or is false once the end has begun (no read
    // then); EndRead clears the mark and tells whether the end cancelled the read.
    bool BeginRead();
    bool EndRead();
    bool CancelSent();
    // Waits until the end's stop request has gone out.
    void WaitForStopRequest();
    // The FIFO's remainder after the stop request, read out buffer after buffer until the
    // board reports it empty; `deliver` false reads it without delivering.
    void DrainFifo(bool deliver);
    // One read of at most `size` bytes of the remainder into a pool buffer (`got` bytes came);
    // false when it failed (the acquisition has failed then) or brought nothing.
    bool DrainOnce(uint32_t size, bool deliver, uint32_t &got);

    std::atomic<uint32_t> ioStatus_{0};
    // Guards the flags below; held only to change them and while the cancel is requested, never
    // during the read itself.
    std::mutex readGate_;
    std::condition_variable gateChanged_;
    bool bStopping_ = false;   // the end has begun
    bool bStopSent_ = false;   // the end's stop request has gone out
    bool bInRead_ = false;
    bool bCancelled_ = false;  // the end cancelled the read under way
};

}  // namespace korvo
