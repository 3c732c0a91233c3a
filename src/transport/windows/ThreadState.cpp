// The calling thread's last platform error and identifier on Windows: the system's own values, so
// that an application calling GetLastError() after an export sees what the library left there.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include "transport/Platform.h"

namespace korvo {

uint32_t ThreadLastError() { return ::GetLastError(); }
void SetThreadLastError(uint32_t code) { ::SetLastError(code); }

// Never 0 on Windows: no thread has the identifier 0.
uint32_t CurrentThreadId() { return ::GetCurrentThreadId(); }

}  // namespace korvo
