// The calling thread's last platform error and identifier where the system keeps no such value
// of its own: thread-local, so every thread sees only what its own calls left.
//
// Thread identifiers are small numbers handed back when a thread ends and given to the next new
// thread, as the system's own identifiers are where it has them. A vendor-driver board keeps one
// handle per thread identifier until its slot is closed, so reusing identifiers lets a new thread
// take over the handle of one that has ended instead of the table growing with every thread a
// stream starts.
#include <atomic>
#include <functional>
#include <mutex>
#include <queue>
#include <vector>

#include "transport/Platform.h"

namespace korvo {

namespace {

thread_local uint32_t tLastError = 0;

class ThreadIds {
public:
    uint32_t Take() {
        std::lock_guard<std::mutex> lock(mutex_);
        if (free_.empty()) return next_++;
        const uint32_t id = free_.top();
        free_.pop();
        return id;
    }
    void Give(uint32_t id) {
        std::lock_guard<std::mutex> lock(mutex_);
        free_.push(id);
    }

private:
    std::mutex mutex_;
    uint32_t next_ = 1;  // 0 marks the shared generic-driver handle in the handle table
    std::priority_queue<uint32_t, std::vector<uint32_t>, std::greater<uint32_t>> free_;
};

ThreadIds &Ids() {
    static ThreadIds *ids = new ThreadIds;  // never destroyed: threads end after static destruction
    return *ids;
}

std::atomic<uint64_t> gLastSerial{0};

struct ThreadId {
    uint32_t value = 0;
    uint64_t serial = 0;
    ~ThreadId() {
        if (value != 0) Ids().Give(value);
    }
};
thread_local ThreadId tThreadId;

}  // namespace

uint32_t ThreadLastError() { return tLastError; }
void SetThreadLastError(uint32_t code) { tLastError = code; }

uint32_t CurrentThreadId() {
    if (tThreadId.value == 0) {
        tThreadId.value = Ids().Take();
        tThreadId.serial = gLastSerial.fetch_add(1) + 1;
    }
    return tThreadId.value;
}

uint64_t CurrentThreadSerial() {
    CurrentThreadId();
    return tThreadId.serial;
}

uint64_t LastThreadSerial() { return gLastSerial.load(); }

}  // namespace korvo
