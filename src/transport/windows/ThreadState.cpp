// The calling thread's last platform error and identifier on Windows: the system's own values, so
// that an application calling GetLastError() after an export sees what the library left there.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <atomic>

#include "transport/Platform.h"

namespace korvo {

uint32_t ThreadLastError() { return ::GetLastError(); }
void SetThreadLastError(uint32_t code) { ::SetLastError(code); }

namespace {
std::atomic<uint64_t> gLastSerial{0};
thread_local uint64_t tSerial = 0;
}  // namespace

// Never 0 on Windows: no thread has the identifier 0.
uint32_t CurrentThreadId() {
    if (tSerial == 0) tSerial = gLastSerial.fetch_add(1) + 1;
    return ::GetCurrentThreadId();
}

uint64_t CurrentThreadSerial() {
    CurrentThreadId();
    return tSerial;
}

uint64_t LastThreadSerial() { return gLastSerial.load(); }

}  // namespace korvo
