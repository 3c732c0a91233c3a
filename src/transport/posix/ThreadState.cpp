// The calling thread's last platform error and identifier where the system keeps no such value
// of its own: thread-local, so every thread sees only what its own calls left.
#include <atomic>

#include "transport/Platform.h"

namespace korvo {

namespace {
thread_local uint32_t tLastError = 0;
thread_local uint32_t tThreadId = 0;
std::atomic<uint32_t> gNextThreadId{1};
}  // namespace

uint32_t ThreadLastError() { return tLastError; }
void SetThreadLastError(uint32_t code) { tLastError = code; }

uint32_t CurrentThreadId() {
    if (tThreadId == 0) {
        uint32_t id;
        do {
            id = gNextThreadId.fetch_add(1, std::memory_order_relaxed);
        } while (id == 0);  // 0 marks the shared generic-driver handle in the handle table
        tThreadId = id;
    }
    return tThreadId;
}

}  // namespace korvo
