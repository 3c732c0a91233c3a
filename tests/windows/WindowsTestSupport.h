// Small helpers of the Windows-only tests.
#pragma once
#ifdef _WIN32

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <string>

namespace korvo::wintest {

// True when the suite runs under Wine rather than on Windows itself: Wine's ntdll has an export
// that Windows' lacks.
inline bool RunningUnderWine() {
    HMODULE ntdll = ::GetModuleHandleA("ntdll.dll");
    return ntdll != nullptr && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

// A path of the build tree as this process can open it. The tree is cross-built on the host, so
// its paths are host paths; under Wine the host's root is drive Z:.
inline std::string BuildTreePath(const std::string &hostPath) {
    if (!hostPath.empty() && hostPath[0] == '/') return "Z:" + hostPath;
    return hostPath;
}

}  // namespace korvo::wintest

#endif  // _WIN32
