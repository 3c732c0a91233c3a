// The base of the library's background threads. A thread class derives from WorkerThread and
// overrides Execute(), its body; everything else is here, written once:
//  - a thread is created suspended: the constructor starts nothing, Start() runs Execute() on a
//    new thread (so a starter can finish setting the object up first, and Execute() never runs
//    on a half-built object);
//  - Terminate() asks the body to end; the body looks at Terminated() between steps, or sleeps in
//    WaitForTerminate(), which Terminate() wakes;
//  - the body leaves a 32-bit exit value with SetExitValue(); WaitFor() waits for the body to
//    end and returns it;
//  - RaisePriority() lifts the calling thread towards time-critical priority where the system
//    lets it (threads that read a streaming pipe use it).
// An exception that leaves Execute() ends the thread with exit value KORVO_ERROR_INTERNAL instead of the
// process. Standard-library threads only, with the one system call of the priority raise.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

#include "transport/Platform.h"

namespace korvo {

class WorkerThread {
public:
    WorkerThread(const WorkerThread &) = delete;
    WorkerThread &operator=(const WorkerThread &) = delete;
    // Terminates and waits for a thread still running. A derived class whose body uses its own
    // members must do that in its own destructor (Terminate(); WaitFor();), before they go.
    virtual ~WorkerThread();

    // Runs Execute() on a new thread. Once only; a second call does nothing. Throws
    // std::system_error when the system cannot create the thread (the object stays suspended).
    void Start();
    // Asks the body to end. Safe from any thread, any number of times, before or after Start().
    void Terminate();
    // Waits until the body has returned (at once when it never started) and gives its exit
    // value. From any thread but the worker itself; concurrent callers are allowed.
    uint32_t WaitFor();

    // How many of the library's threads, over every thread class, have been started and not yet
    // returned from their bodies.
    static uint32_t LiveThreads();

    // Ties the thread to an opening of a slot (FamilyState.h): its transfers reach that opening's
    // board only, never a board that takes the slot after it. Before Start().
    void BelongToOpening(uint32_t slot, uint64_t opening) {
        openingSlot_ = slot;
        opening_ = opening;
    }

    // The thread running the body (identifier and serial), recorded before Execute() begins;
    // no thread (Id 0) before that. For cancelling the thread's bulk reads (CancelBulkReads).
    ThreadTag Tag() const {
        const uint64_t serial = tagSerial_.load(std::memory_order_seq_cst);
        return serial == 0 ? ThreadTag{} : ThreadTag{tagId_.load(std::memory_order_seq_cst), serial};
    }

    bool Started() const { return started_.load(std::memory_order_acquire); }
    bool Finished() const { return finished_.load(std::memory_order_acquire); }
    uint32_t ExitValue() const { return exitValue_.load(std::memory_order_acquire); }

protected:
    WorkerThread() = default;

    // The thread body.
    virtual void Execute() = 0;

    bool Terminated() const { return terminated_.load(std::memory_order_acquire); }
    void SetExitValue(uint32_t value) { exitValue_.store(value, std::memory_order_release); }
    // Sleeps until Terminate() or until `timeout` has passed; true when termination was asked.
    bool WaitForTerminate(std::chrono::milliseconds timeout);
    // Raises the calling thread to time-critical priority (Windows) or the highest real-time
    // priority (elsewhere) where allowed; false when the system refused. Call from Execute().
    static bool RaisePriority();

private:
    void Run();

    std::atomic<bool> started_{false};
    std::atomic<bool> terminated_{false};
    std::atomic<bool> finished_{false};
    std::atomic<uint32_t> exitValue_{0};
    std::atomic<uint32_t> tagId_{0};
    std::atomic<uint64_t> tagSerial_{0};  // written after tagId_: a serial read means the identifier is there
    uint32_t openingSlot_ = 0xFFFFFFFFu;  // none
    uint64_t opening_ = 0;
    std::mutex wakeMutex_;             // the terminate wake-up of WaitForTerminate
    std::condition_variable terminateCv_;
    std::mutex threadMutex_;           // guards thread_: Start and the joins of WaitFor
    std::thread thread_;
};

}  // namespace korvo
