// Installing the platform, and what the library does when it is loaded and unloaded.
//
// Attach: the platform is built (the system back end binds its USB function set, the simulated
// bus starts empty), then the boards are enumerated once. Nothing else runs; capability records
// are filled on first use. On Linux this happens while the library loads. On Windows it happens
// on the first call into the library instead: loading other libraries and listing devices from a
// DLL's entry point, under the system's loader lock, can deadlock the process. A caller sees the
// same thing either way: the boards present at its first call have been found.
// Unload: the records' strings and arrays are released. Device handles are not closed and worker
// threads are not stopped: callers close their boards and end their streams before they unload.
#include <mutex>

#include "core/CoreExports.h"
#include "sim/SimBus.h"
#include "transport/CompositePlatform.h"

#if defined(_WIN32)
#include <windows.h>
#endif

namespace korvo {

Platform &ThePlatform() {
    // The composite is built on first use and never destroyed: a thread may still be inside a
    // transfer while the process exits. The system's back end is released with the library's
    // statics, so that its USB library stops its own threads before it can be unloaded.
    static Platform *const platform = [] {
        static std::unique_ptr<Platform> system = CreateSystemBackend();
        return new CompositePlatform(*system, sim::Bus::Instance().Backend());
    }();
    return *platform;
}

namespace {

std::once_flag gAttachOnce;

void LibraryAttach() {
    try {
        ThePlatform();
        EnumerateDevices();
    } catch (...) {
        // Loading never fails for want of boards; an enumeration that faulted finds them later.
    }
}

void LibraryDetach() {
    try {
        ReleaseDeviceTable();
    } catch (...) {
    }
}

}  // namespace

void EnsureLibraryAttached() { std::call_once(gAttachOnce, LibraryAttach); }

}  // namespace korvo

#if defined(_WIN32)
BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_DETACH) korvo::LibraryDetach();
    return TRUE;
}
#else
__attribute__((constructor)) static void KorvoLibraryLoaded() { korvo::EnsureLibraryAttached(); }
__attribute__((destructor)) static void KorvoLibraryUnloaded() { korvo::LibraryDetach(); }
#endif

uint32_t KORVO_GetLastError(void) { return korvo::ThreadLastError(); }
