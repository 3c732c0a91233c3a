// What the library does when it is loaded and unloaded.
//
// Attach (core's EnsureLibraryAttached): the platform is built (the system back end binds its USB
// function set, the simulated bus starts empty), then the boards are enumerated once. Nothing else runs; capability records
// are filled on first use. On Linux this happens while the library loads. On Windows it happens
// on the first call into the library instead: loading other libraries and listing devices from a
// DLL's entry point, under the system's loader lock, can deadlock the process. A caller sees the
// same thing either way: the boards present at its first call have been found.
// Unload: the records' strings and arrays and the system's back end are released. Device handles
// are not closed and worker threads are not stopped: callers close their boards and end their
// streams before they unload. A process may exit with a stream running, though: then the
// library's threads are still inside their transfers (or, on Windows, were ended by the system
// wherever they stood), and nothing is released, since the process's end takes it all anyway.
#include "core/Core.h"
#include "core/Guard.h"
#include "core/WorkerThread.h"

#if defined(_WIN32)
#include <windows.h>
#endif

namespace korvo {

namespace {

void LibraryDetach() {
    if (WorkerThread::LiveThreads() != 0) return;  // see the top of the file
    try {
        ReleaseDeviceTable();
        ReleaseSystemBackend();
    } catch (...) {
        LetThreadEnd();
    }
}

}  // namespace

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
