// The library's one semaphore and one event, for the families' threads and the callers that wait
// on them (the continuous acquisition's buffer pool, the ring's wake-up, the DAC's block queue).
// Standard-library locks only; every member may be called from any thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace korvo {

// A counting semaphore with a maximum: a release beyond the maximum count is without effect (a
// wake-up with a maximum of 1 relies on it: several releases before a wait wake it once).
class TSemaphore {
public:
    TSemaphore(uint32_t initial, uint32_t maximum) : count_(initial < maximum ? initial : maximum), max_(maximum) {}
    TSemaphore(const TSemaphore &) = delete;
    TSemaphore &operator=(const TSemaphore &) = delete;

    void Release(uint32_t count = 1) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            count_ = count < max_ - count_ ? count_ + count : max_;
        }
        available_.notify_all();
    }
    bool TryAcquire() {
        std::lock_guard<std::mutex> lock(mutex_);
        if (count_ == 0) return false;
        --count_;
        return true;
    }
    void Acquire() {
        std::unique_lock<std::mutex> lock(mutex_);
        available_.wait(lock, [this] { return count_ != 0; });
        --count_;
    }
    // Waits at most `timeout`; true when a count was taken.
    bool AcquireFor(std::chrono::milliseconds timeout) {
        std::unique_lock<std::mutex> lock(mutex_);
        if (!available_.wait_for(lock, timeout, [this] { return count_ != 0; })) return false;
        --count_;
        return true;
    }

private:
    std::mutex mutex_;
    std::condition_variable available_;
    uint32_t count_;
    const uint32_t max_;
};

// A manual-reset event: once set, every wait returns at once.
class TEvent {
public:
    void Set() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            bSet_ = true;
        }
        set_.notify_all();
    }
    void Wait() {
        std::unique_lock<std::mutex> lock(mutex_);
        set_.wait(lock, [this] { return bSet_; });
    }
    // Waits at most `timeout`; true when the event is set.
    bool WaitFor(std::chrono::milliseconds timeout) {
        std::unique_lock<std::mutex> lock(mutex_);
        return set_.wait_for(lock, timeout, [this] { return bSet_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable set_;
    bool bSet_ = false;
};

}  // namespace korvo
