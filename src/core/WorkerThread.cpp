// The background-thread base: suspended creation, the terminate request, the exit value and the
// priority raise.
#include "core/WorkerThread.h"

#include "KORVO.h"
#include "core/FamilyState.h"
#include "core/Guard.h"

#if defined(_WIN32)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <pthread.h>
#include <sched.h>
#endif

namespace korvo {

namespace {
// Threads started whose bodies have not returned yet. A thread that the system ends without its
// body returning (Windows ends every other thread before the library's unload at process exit)
// is counted for good, which is what the unload wants to know.
std::atomic<uint32_t> gLiveThreads{0};
}  // namespace

uint32_t WorkerThread::LiveThreads() { return gLiveThreads.load(std::memory_order_acquire); }

WorkerThread::~WorkerThread() {
    Terminate();
    WaitFor();
}

void WorkerThread::Start() {
    std::lock_guard<std::mutex> lock(threadMutex_);
    if (started_.load(std::memory_order_acquire)) return;
    // Counted from here, so that a body that has not begun yet counts too.
    gLiveThreads.fetch_add(1, std::memory_order_acq_rel);
    try {
        thread_ = std::thread(&WorkerThread::Run, this);  // throws std::system_error; nothing changed then
    } catch (...) {
        gLiveThreads.fetch_sub(1, std::memory_order_acq_rel);
        throw;
    }
    started_.store(true, std::memory_order_release);
}

void WorkerThread::Run() {
    // However the body ends: also when the thread is ended under it.
    struct Finish {
        WorkerThread &thread;
        ~Finish() {
            thread.finished_.store(true, std::memory_order_release);
            gLiveThreads.fetch_sub(1, std::memory_order_acq_rel);
        }
    } finish{*this};
    const ThreadTag tag = CurrentThreadTag();
    tagId_.store(tag.Id, std::memory_order_seq_cst);
    tagSerial_.store(tag.Serial, std::memory_order_seq_cst);
    if (openingSlot_ != 0xFFFFFFFFu) BindThreadToOpening(openingSlot_, opening_);
    try {
        Execute();
    } catch (...) {
        LetThreadEnd();
        SetExitValue(KORVO_ERROR_INTERNAL);
    }
}

void WorkerThread::Terminate() {
    {
        // Set under the wake-up lock, so that a body between its test and its wait cannot miss it.
        std::lock_guard<std::mutex> lock(wakeMutex_);
        terminated_.store(true, std::memory_order_release);
    }
    terminateCv_.notify_all();
}

uint32_t WorkerThread::WaitFor() {
    std::lock_guard<std::mutex> lock(threadMutex_);
    if (thread_.joinable()) thread_.join();
    return ExitValue();
}

bool WorkerThread::WaitForTerminate(std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(wakeMutex_);
    return terminateCv_.wait_for(lock, timeout, [this] { return Terminated(); });
}

bool WorkerThread::RaisePriority() {
#if defined(_WIN32)
    return ::SetThreadPriority(::GetCurrentThread(), THREAD_PRIORITY_TIME_CRITICAL) != 0;
#else
    sched_param param{};
    param.sched_priority = sched_get_priority_max(SCHED_FIFO);
    if (param.sched_priority < 0) return false;
    return pthread_setschedparam(pthread_self(), SCHED_FIFO, &param) == 0;
#endif
}

}  // namespace korvo
