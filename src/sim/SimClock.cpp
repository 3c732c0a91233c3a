// Time as the simulated boards see it: the steady clock, or a manual clock that a test steps.
#include <algorithm>
#include <chrono>

#include "sim/SimBus.h"

namespace korvo::sim {

namespace {

uint64_t SteadyNs() {
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

// In real time a waiter looks at its stop condition at least this often, so a condition that
// nobody announces with Wake is still seen.
constexpr uint64_t kRealTimePollNs = 5'000'000;

}  // namespace

uint64_t SimClock::NowLocked() const { return manual_ ? manualNs_ : SteadyNs() + offsetNs_; }

uint64_t SimClock::NowNs() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return NowLocked();
}

void SimClock::SetManual(bool manual) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (manual == manual_) return;
        // Time carries on from where it stands in both directions; unsigned wrap-around makes the
        // offset work when the steady clock has run ahead of the frozen value.
        if (manual)
            manualNs_ = SteadyNs() + offsetNs_;
        else
            offsetNs_ = manualNs_ - SteadyNs();
        manual_ = manual;
        ++generation_;
    }
    moved_.notify_all();
}

void SimClock::Advance(uint64_t ns) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!manual_) return;
        manualNs_ += ns;
        ++generation_;
    }
    moved_.notify_all();
}

void SimClock::Wake() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ++generation_;
    }
    moved_.notify_all();
}

void SimClock::WaitUntil(uint64_t deadlineNs, const std::function<bool()> &stop) {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        const uint64_t seen = generation_;
        // The stop condition may take other locks: look at it with the clock's lock released. A
        // Wake in between changes the generation, so it is not lost.
        lock.unlock();
        if (stop && stop()) return;
        lock.lock();
        const uint64_t now = NowLocked();
        if (now >= deadlineNs) return;
        if (generation_ != seen) continue;
        auto changed = [&] { return generation_ != seen; };
        if (manual_) {
            moved_.wait(lock, changed);
        } else {
            const uint64_t wait = std::min(deadlineNs - now, kRealTimePollNs);
            moved_.wait_for(lock, std::chrono::nanoseconds(wait), changed);
        }
    }
}

}  // namespace korvo::sim
