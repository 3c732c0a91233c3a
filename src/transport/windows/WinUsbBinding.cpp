// Binding the generic USB driver's functions by name at load.
#include "transport/windows/WinUsbBinding.h"

namespace korvo::windows {

namespace {

// A name the module does not export leaves the slot null, which is what BindWinUsb checks for
// afterwards.
template <typename Fn>
void Resolve(HMODULE module, const char *name, Fn &slot) {
    // GetProcAddress returns the untyped FARPROC; the entry's real type is the declared one.
    slot = reinterpret_cast<Fn>(reinterpret_cast<void *>(::GetProcAddress(module, name)));
}

}  // namespace

FARPROC WinUsbFunctions::Entry(size_t i) const {
    // The order must follow kWinUsbEntryNames, with WritePipe before ReadPipe.
    const void *entries[8] = {
        reinterpret_cast<const void *>(Initialize),      reinterpret_cast<const void *>(Free),
        reinterpret_cast<const void *>(ControlTransfer), reinterpret_cast<const void *>(GetDescriptor),
        reinterpret_cast<const void *>(QueryInterfaceSettings), reinterpret_cast<const void *>(QueryPipe),
        reinterpret_cast<const void *>(WritePipe),       reinterpret_cast<const void *>(ReadPipe),
    };
    return i < 8 ? reinterpret_cast<FARPROC>(const_cast<void *>(entries[i])) : nullptr;
}

WinUsbFunctions BindWinUsb(const char *library) {
    // The lookups below may overwrite the thread's last error, so it is put back before returning.
    const DWORD savedError = ::GetLastError();
    WinUsbFunctions f;
    HMODULE module = ::LoadLibraryA(library);
    if (module != nullptr && module != reinterpret_cast<HMODULE>(INVALID_HANDLE_VALUE)) {
        f.Module = module;
        Resolve(module, kWinUsbEntryNames[0], f.Initialize);
        Resolve(module, kWinUsbEntryNames[1], f.Free);
        Resolve(module, kWinUsbEntryNames[2], f.ControlTransfer);
        Resolve(module, kWinUsbEntryNames[3], f.GetDescriptor);
        Resolve(module, kWinUsbEntryNames[4], f.QueryInterfaceSettings);
        Resolve(module, kWinUsbEntryNames[5], f.QueryPipe);
        // WritePipe and ReadPipe have the same function type, so swapping indexes 6 and 7 would
        // compile and send reads to the write entry.
        Resolve(module, kWinUsbEntryNames[6], f.WritePipe);
        Resolve(module, kWinUsbEntryNames[7], f.ReadPipe);
        // One null entry is enough to clear Bound: with seven found and one missing, the seven
        // slots and Module stay set but Bound is false. Test Bound, not a single pointer.
        f.Bound = true;
        for (size_t i = 0; i < 8; ++i) {
            if (f.Entry(i) == nullptr) {
                f.Bound = false;
            }
        }
    }
    ::SetLastError(savedError);
    return f;
}

const WinUsbFunctions &TheWinUsbBinding() {
    // Initialised once even when several threads make the first call together. A failed binding is
    // kept as well and not tried again.
    static const WinUsbFunctions binding = BindWinUsb(kWinUsbLibrary);
    return binding;
}

}  // namespace korvo::windows
