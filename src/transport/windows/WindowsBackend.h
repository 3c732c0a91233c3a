// The Windows back end below the platform seam: SetupAPI lists the interface paths, CreateFileA
// opens them, the vendor driver is reached with DeviceIoControl and the generic driver through its
// function set, bound by name when the library loads.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "transport/Platform.h"
#include "transport/windows/WinUsbBinding.h"

namespace korvo::windows {

// Parses a class identifier in its standard text form, "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}"
// (hex digits of either case). Nothing for any other text.
std::optional<GUID> ParseGuid(const char *text);

class WindowsBackend final : public Platform {
public:
    // The back end over the process's binding of the generic driver.
    WindowsBackend();
    // The same over a given binding (a machine without the generic driver, in tests).
    explicit WindowsBackend(const WinUsbFunctions &winUsb);

    std::vector<std::string> InterfacePaths(InterfaceClass cls) override;
    // The same for any class identifier: the device paths of the present interfaces.
    static std::vector<std::string> InterfacePathsOf(const GUID &classGuid);

    PlatformHandle OpenPath(const std::string &path, bool exclusive) override;
    bool CloseHandle(PlatformHandle handle) override;
    // The simulated bus is asked first; everything it does not own is the system's.
    bool OwnsHandle(PlatformHandle) const override { return true; }
    bool OwnsPath(const std::string &) const override { return true; }

    bool DeviceIoControl(PlatformHandle handle, uint32_t code, const void *in, uint32_t inSize, void *out,
                         uint32_t outSize, uint32_t *bytesReturned) override;

    bool GenericDriverBound() const override { return winUsb_.Bound; }
    bool GenericInitialize(PlatformHandle file, PlatformHandle *iface) override;
    bool GenericFree(PlatformHandle iface) override;
    bool GenericControlTransfer(PlatformHandle iface, const UsbSetupPacket &setup, uint8_t *data, uint32_t size,
                                uint32_t *transferred) override;
    bool GenericGetDescriptor(PlatformHandle iface, uint8_t type, uint8_t index, uint16_t language, uint8_t *data,
                              uint32_t size, uint32_t *transferred) override;
    bool GenericQueryInterfaceSettings(PlatformHandle iface, uint8_t altSetting, UsbInterfaceInfo *info) override;
    bool GenericQueryPipe(PlatformHandle iface, uint8_t altSetting, uint8_t pipeIndex, UsbPipeInfo *info) override;
    bool GenericReadPipe(PlatformHandle iface, uint8_t pipeId, uint8_t *data, uint32_t size,
                         uint32_t *transferred) override;
    bool GenericWritePipe(PlatformHandle iface, uint8_t pipeId, const uint8_t *data, uint32_t size,
                          uint32_t *transferred) override;

    // Ends the bulk reads pending on a vendor-driver file handle or a generic-driver interface
    // handle with 995 (CancelIoEx on each read's own request, so that the handle's other requests
    // go on). When none was pending, or the one pending completed before the cancel reached it,
    // the next bulk read that starts on the handle ends with 995 at once instead.
    bool CancelReads(PlatformHandle handle) override;

private:
    // The bulk reads of one handle that CancelReads can reach, by the handle the caller names.
    struct ReadState {
        HANDLE File = nullptr;    // where the reads are issued: the file handle itself, or the file
                                  // an interface handle was made on
        bool Cancelled = false;   // set by CancelReads, cleared by the first read that ends
                                  // with 995 through it
        std::set<OVERLAPPED *> Pending;  // reads being issued or waited for
    };

    // One bulk read on `handle`: `issue` (a callable taking OVERLAPPED *, returning BOOL) starts
    // it with the overlapped record it is given, and the read is waited for here. *moved is the
    // byte count of a read that succeeded. Defined and used in WindowsBackend.cpp only.
    template <typename Issue>
    bool RunRead(PlatformHandle handle, const Issue &issue, DWORD *moved);
    // The handle's state, made for a file handle on its first read or cancel. Null when no memory.
    ReadState *StateLocked(PlatformHandle handle, HANDLE file);
    void ForgetReads(PlatformHandle handle);

    const WinUsbFunctions winUsb_;  // a copy: the binding never changes after load
    std::mutex readsLock_;          // reads_, and every ReadState in it
    std::map<PlatformHandle, ReadState> reads_;
};

}  // namespace korvo::windows
