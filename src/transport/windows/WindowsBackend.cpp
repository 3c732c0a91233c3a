// The Windows back end: device-interface paths from SetupAPI, files from CreateFileA, the vendor
// driver through DeviceIoControl, the generic driver through its bound function set. Every
// failure leaves the system's own last-error value, which is already in the numbering the layers
// above expect.
#include "transport/windows/WindowsBackend.h"

#include <setupapi.h>

#include "core/Guard.h"
#include "transport/DriverHeader.h"

#include <cstddef>
#include <memory>

namespace korvo::windows {

namespace {

HANDLE AsHandle(PlatformHandle h) { return reinterpret_cast<HANDLE>(static_cast<uintptr_t>(h)); }
PlatformHandle FromHandle(HANDLE h) { return static_cast<PlatformHandle>(reinterpret_cast<uintptr_t>(h)); }
WinUsbInterfaceHandle AsInterface(PlatformHandle h) {
    return reinterpret_cast<WinUsbInterfaceHandle>(static_cast<uintptr_t>(h));
}

constexpr uint32_t kHeaderEndpoint = 13;  // the endpoint address in the vendor driver's header
constexpr uint8_t kEndpointIn = 0x80;

// 0 and the invalid-handle value never name an open handle. The invalid-handle value is also the
// pseudo-handle of the current process, which the system would accept: refuse both here.
bool Unusable(PlatformHandle h) { return h == 0 || h == kInvalidHandle; }

bool Fail(DWORD error) {
    ::SetLastError(error);
    return false;
}

// Keeps the last error of a failed call across the clean-up that follows it.
bool FailKeepingError() { return Fail(::GetLastError()); }

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// `digits` hex digits at text[pos...], most significant first.
bool HexField(const char *text, size_t pos, size_t digits, uint64_t &value) {
    value = 0;
    for (size_t i = 0; i < digits; ++i) {
        const int v = HexValue(text[pos + i]);
        if (v < 0) return false;
        value = (value << 4) | static_cast<uint64_t>(v);
    }
    return true;
}

// Closes a device-information set on every way out.
struct DeviceInfoSet {
    HDEVINFO set;
    ~DeviceInfoSet() {
        if (set != INVALID_HANDLE_VALUE) ::SetupDiDestroyDeviceInfoList(set);
    }
};

}  // namespace

std::optional<GUID> ParseGuid(const char *text) {
    // {XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}: 38 characters.
    if (text == nullptr) return std::nullopt;
    for (size_t i = 0; i < 38; ++i) {
        if (text[i] == '\0') return std::nullopt;
    }
    if (text[38] != '\0' || text[0] != '{' || text[37] != '}' || text[9] != '-' || text[14] != '-' ||
        text[19] != '-' || text[24] != '-') {
        return std::nullopt;
    }
    GUID guid{};
    uint64_t v = 0;
    if (!HexField(text, 1, 8, v)) return std::nullopt;
    guid.Data1 = static_cast<unsigned long>(v);
    if (!HexField(text, 10, 4, v)) return std::nullopt;
    guid.Data2 = static_cast<unsigned short>(v);
    if (!HexField(text, 15, 4, v)) return std::nullopt;
    guid.Data3 = static_cast<unsigned short>(v);
    static constexpr size_t kData4At[8] = {20, 22, 25, 27, 29, 31, 33, 35};
    for (size_t i = 0; i < 8; ++i) {
        if (!HexField(text, kData4At[i], 2, v)) return std::nullopt;
        guid.Data4[i] = static_cast<unsigned char>(v);
    }
    return guid;
}

WindowsBackend::WindowsBackend() : winUsb_(TheWinUsbBinding()) {}
WindowsBackend::WindowsBackend(const WinUsbFunctions &winUsb) : winUsb_(winUsb) {}

// --- Paths and handles -------------------------------------------------------------------------

std::vector<std::string> WindowsBackend::InterfacePaths(InterfaceClass cls) {
    const auto index = static_cast<size_t>(cls);
    if (index >= 3) return {};
    const std::optional<GUID> guid = ParseGuid(kInterfaceClassGuid[index]);
    if (!guid) return {};
    return InterfacePathsOf(*guid);
}

std::vector<std::string> WindowsBackend::InterfacePathsOf(const GUID &classGuid) {
    std::vector<std::string> paths;
    DeviceInfoSet devices{::SetupDiGetClassDevsA(&classGuid, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE)};
    if (devices.set == INVALID_HANDLE_VALUE) return paths;

    constexpr DWORD kPathOffset = offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_A, DevicePath);
    for (DWORD member = 0;; ++member) {
        SP_DEVICE_INTERFACE_DATA iface{};
        iface.cbSize = sizeof iface;
        if (!::SetupDiEnumDeviceInterfaces(devices.set, nullptr, &classGuid, member, &iface)) break;

        // The first call only reports the size of the detail record (and fails with 122).
        DWORD required = 0;
        ::SetupDiGetDeviceInterfaceDetailA(devices.set, &iface, nullptr, 0, &required, nullptr);
        if (required <= kPathOffset) continue;
        // Allocated as DWORDs: the record starts with a DWORD and must be aligned as one.
        std::unique_ptr<DWORD[]> storage(new (std::nothrow) DWORD[(required + sizeof(DWORD) - 1) / sizeof(DWORD)]);
        if (!storage) continue;
        auto *detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_A *>(storage.get());
        detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A);
        if (!::SetupDiGetDeviceInterfaceDetailA(devices.set, &iface, detail, required, nullptr, nullptr)) continue;

        // The path fills the record after its size field, up to the first NUL.
        const char *path = detail->DevicePath;
        size_t length = 0;
        const size_t limit = required - kPathOffset;
        while (length < limit && path[length] != '\0') ++length;
        paths.emplace_back(path, length);
    }
    return paths;
}

PlatformHandle WindowsBackend::OpenPath(const std::string &path, bool exclusive) {
    const DWORD share = exclusive ? 0 : (FILE_SHARE_READ | FILE_SHARE_WRITE);
    HANDLE h = ::CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, share, nullptr, OPEN_EXISTING,
                             FILE_FLAG_OVERLAPPED, nullptr);
    if (h == INVALID_HANDLE_VALUE || h == nullptr) {
        if (h == nullptr) ::SetLastError(ERROR_INVALID_HANDLE);
        return kInvalidHandle;
    }
    return FromHandle(h);
}

bool WindowsBackend::CloseHandle(PlatformHandle handle) {
    if (Unusable(handle)) return Fail(ERROR_INVALID_HANDLE);
    ForgetReads(handle);  // the system may give the value to the next handle it opens
    return ::CloseHandle(AsHandle(handle)) != FALSE;
}

// --- Cancellable reads -------------------------------------------------------------------------
// A bulk read is issued with an overlapped record of its own and waited for here, so that
// CancelReads can end exactly the reads of a handle with CancelIoEx(file, record), leaving the
// control transfers that other threads send on the same handle alone. The thread that asks for a
// cancel cannot know whether the reader is already waiting or about to start, so a cancel that
// finds no read to end is kept: the next read that starts is refused at once and takes it up.

WindowsBackend::ReadState *WindowsBackend::StateLocked(PlatformHandle handle, HANDLE file) {
    try {
        return &reads_.try_emplace(handle, ReadState{file, false, {}}).first->second;
    } catch (...) {
        LetThreadEnd();
        return nullptr;
    }
}

template <typename Issue>
bool WindowsBackend::RunRead(PlatformHandle handle, const Issue &issue, DWORD *moved) {
    HANDLE event = ::CreateEventA(nullptr, TRUE, FALSE, nullptr);
    if (event == nullptr) return false;
    OVERLAPPED overlapped{};
    overlapped.hEvent = event;
    HANDLE file = nullptr;
    DWORD refused = ERROR_SUCCESS;
    {
        std::lock_guard<std::mutex> lock(readsLock_);
        auto it = reads_.find(handle);
        if (it == reads_.end()) {
            refused = ERROR_INVALID_HANDLE;  // an interface handle that GenericInitialize did not make
        } else if (it->second.Cancelled) {
            it->second.Cancelled = false;  // this read takes the cancel up
            refused = ERROR_OPERATION_ABORTED;
        } else {
            try {
                it->second.Pending.insert(&overlapped);
                file = it->second.File;
            } catch (...) {
                LetThreadEnd();
                refused = ERROR_OUTOFMEMORY;
            }
        }
    }
    if (refused != ERROR_SUCCESS) {
        ::CloseHandle(event);
        return Fail(refused);
    }

    BOOL ok = issue(&overlapped);
    if (ok || ::GetLastError() == ERROR_IO_PENDING) {
        {
            // A cancel that came while the read was being issued found nothing to cancel yet.
            std::lock_guard<std::mutex> lock(readsLock_);
            auto it = reads_.find(handle);
            if (it != reads_.end() && it->second.Cancelled) ::CancelIoEx(file, &overlapped);
        }
        ok = ::GetOverlappedResult(file, &overlapped, moved, TRUE);
    }
    const DWORD error = ok ? ERROR_SUCCESS : ::GetLastError();
    {
        std::lock_guard<std::mutex> lock(readsLock_);
        auto it = reads_.find(handle);
        if (it != reads_.end()) {
            it->second.Pending.erase(&overlapped);
            // A read that the cancel reached has taken it up; one that completed first leaves it
            // for the next read.
            if (!ok && error == ERROR_OPERATION_ABORTED) it->second.Cancelled = false;
        }
    }
    ::CloseHandle(event);
    return ok || Fail(error);
}

bool WindowsBackend::CancelReads(PlatformHandle handle) {
    if (Unusable(handle)) return Fail(ERROR_INVALID_HANDLE);
    std::lock_guard<std::mutex> lock(readsLock_);
    // A handle not read from yet is a file handle (interface handles are known from their start).
    ReadState *state = StateLocked(handle, AsHandle(handle));
    if (state == nullptr) return Fail(ERROR_OUTOFMEMORY);
    state->Cancelled = true;
    // A read that has completed meanwhile is not found by the system, and ends as it came.
    for (OVERLAPPED *read : state->Pending) ::CancelIoEx(state->File, read);
    return true;
}

void WindowsBackend::ForgetReads(PlatformHandle handle) {
    std::lock_guard<std::mutex> lock(readsLock_);
    reads_.erase(handle);
}

// --- The vendor driver ---------------------------------------------------------------------------

// The paths are opened for overlapped use, and the system requires an overlapped record with an
// event for every request on such a handle. The caller still sees a blocking call: the request is
// waited for here until the driver completes it.
bool WindowsBackend::DeviceIoControl(PlatformHandle handle, uint32_t code, const void *in, uint32_t inSize,
                                     void *out, uint32_t outSize, uint32_t *bytesReturned) {
    if (Unusable(handle)) return Fail(ERROR_INVALID_HANDLE);
    HANDLE file = AsHandle(handle);
    const auto *header = static_cast<const uint8_t *>(in);
    if (code == kIoctlBulkTransfer && header != nullptr && inSize >= kDriverHeaderSize &&
        (header[kHeaderEndpoint] & kEndpointIn) != 0) {
        {
            std::lock_guard<std::mutex> lock(readsLock_);
            if (StateLocked(handle, file) == nullptr) return Fail(ERROR_OUTOFMEMORY);
        }
        DWORD moved = 0;
        if (!RunRead(handle, [&](OVERLAPPED *overlapped) {
                return ::DeviceIoControl(file, code, const_cast<void *>(in), inSize, out, outSize, nullptr, overlapped);
            }, &moved)) {
            return false;
        }
        if (bytesReturned != nullptr) *bytesReturned = moved;
        return true;
    }
    HANDLE event = ::CreateEventA(nullptr, TRUE, FALSE, nullptr);
    if (event == nullptr) return false;

    OVERLAPPED overlapped{};
    overlapped.hEvent = event;
    DWORD moved = 0;
    BOOL ok = ::DeviceIoControl(file, code, const_cast<void *>(in), inSize, out, outSize, nullptr, &overlapped);
    if (ok || ::GetLastError() == ERROR_IO_PENDING) {
        ok = ::GetOverlappedResult(file, &overlapped, &moved, TRUE);
    }
    const DWORD error = ok ? ERROR_SUCCESS : ::GetLastError();
    ::CloseHandle(event);
    if (!ok) return Fail(error);
    if (bytesReturned != nullptr) *bytesReturned = moved;
    return true;
}

// --- The generic driver --------------------------------------------------------------------------
// The generic driver's entries are only called when the whole set was bound; the checks below keep
// a caller that ignores GenericDriverBound() from calling through a null entry.

bool WindowsBackend::GenericInitialize(PlatformHandle file, PlatformHandle *iface) {
    if (iface == nullptr) return Fail(ERROR_INVALID_PARAMETER);
    *iface = 0;
    if (!winUsb_.Bound) return Fail(ERROR_NOT_SUPPORTED);
    if (Unusable(file)) return Fail(ERROR_INVALID_HANDLE);
    WinUsbInterfaceHandle handle = nullptr;
    if (!winUsb_.Initialize(AsHandle(file), &handle)) return FailKeepingError();
    if (handle == nullptr) return Fail(ERROR_INVALID_HANDLE);
    const PlatformHandle made = static_cast<PlatformHandle>(reinterpret_cast<uintptr_t>(handle));
    try {
        // The interface's reads are issued on its file: that is where they are waited for and
        // cancelled.
        std::lock_guard<std::mutex> lock(readsLock_);
        reads_.insert_or_assign(made, ReadState{AsHandle(file), false, {}});
    } catch (...) {
        winUsb_.Free(handle);
        LetThreadEnd();
        return Fail(ERROR_OUTOFMEMORY);
    }
    *iface = made;
    return true;
}

bool WindowsBackend::GenericFree(PlatformHandle iface) {
    if (!winUsb_.Bound) return Fail(ERROR_NOT_SUPPORTED);
    if (Unusable(iface)) return Fail(ERROR_INVALID_HANDLE);
    ForgetReads(iface);
    return winUsb_.Free(AsInterface(iface)) != FALSE;
}

bool WindowsBackend::GenericControlTransfer(PlatformHandle iface, const UsbSetupPacket &setup, uint8_t *data,
                                            uint32_t size, uint32_t *transferred) {
    if (!winUsb_.Bound) return Fail(ERROR_NOT_SUPPORTED);
    if (Unusable(iface)) return Fail(ERROR_INVALID_HANDLE);
    const WinUsbSetupPacket packet{setup.RequestType, setup.Request, setup.Value, setup.Index, setup.Length};
    ULONG moved = 0;
    if (!winUsb_.ControlTransfer(AsInterface(iface), packet, data, size, &moved, nullptr)) return FailKeepingError();
    if (transferred != nullptr) *transferred = moved;
    return true;
}

bool WindowsBackend::GenericGetDescriptor(PlatformHandle iface, uint8_t type, uint8_t index, uint16_t language,
                                          uint8_t *data, uint32_t size, uint32_t *transferred) {
    if (!winUsb_.Bound) return Fail(ERROR_NOT_SUPPORTED);
    if (Unusable(iface)) return Fail(ERROR_INVALID_HANDLE);
    ULONG moved = 0;
    if (!winUsb_.GetDescriptor(AsInterface(iface), type, index, language, data, size, &moved)) {
        return FailKeepingError();
    }
    if (transferred != nullptr) *transferred = moved;
    return true;
}

bool WindowsBackend::GenericQueryInterfaceSettings(PlatformHandle iface, uint8_t altSetting,
                                                   UsbInterfaceInfo *info) {
    if (!winUsb_.Bound) return Fail(ERROR_NOT_SUPPORTED);
    if (Unusable(iface)) return Fail(ERROR_INVALID_HANDLE);
    if (info == nullptr) return Fail(ERROR_INVALID_PARAMETER);
    WinUsbInterfaceDescriptor d{};
    if (!winUsb_.QueryInterfaceSettings(AsInterface(iface), altSetting, &d)) return FailKeepingError();
    *info = UsbInterfaceInfo{d.bInterfaceNumber, d.bAlternateSetting, d.bNumEndpoints,
                             d.bInterfaceClass,  d.bInterfaceSubClass, d.bInterfaceProtocol};
    return true;
}

bool WindowsBackend::GenericQueryPipe(PlatformHandle iface, uint8_t altSetting, uint8_t pipeIndex,
                                      UsbPipeInfo *info) {
    if (!winUsb_.Bound) return Fail(ERROR_NOT_SUPPORTED);
    if (Unusable(iface)) return Fail(ERROR_INVALID_HANDLE);
    if (info == nullptr) return Fail(ERROR_INVALID_PARAMETER);
    WinUsbPipeInformation p{};
    if (!winUsb_.QueryPipe(AsInterface(iface), altSetting, pipeIndex, &p)) return FailKeepingError();
    *info = UsbPipeInfo{static_cast<uint8_t>(p.PipeType), p.PipeId, p.MaximumPacketSize, p.Interval};
    return true;
}

// Bulk transfers hand the caller's buffer to the driver as it is. A read goes out with an
// overlapped record, so that CancelReads can end it, and is waited for on the interface's file
// (what the generic driver's own wait for an overlapped transfer does). With no overlapped record
// the generic driver completes a write before returning, also on a handle opened for overlapped use.
bool WindowsBackend::GenericReadPipe(PlatformHandle iface, uint8_t pipeId, uint8_t *data, uint32_t size,
                                     uint32_t *transferred) {
    if (!winUsb_.Bound) return Fail(ERROR_NOT_SUPPORTED);
    if (Unusable(iface)) return Fail(ERROR_INVALID_HANDLE);
    DWORD moved = 0;
    if (!RunRead(iface, [&](OVERLAPPED *overlapped) {
            return winUsb_.ReadPipe(AsInterface(iface), pipeId, data, size, nullptr, overlapped);
        }, &moved)) {
        return false;
    }
    if (transferred != nullptr) *transferred = moved;
    return true;
}

bool WindowsBackend::GenericWritePipe(PlatformHandle iface, uint8_t pipeId, const uint8_t *data, uint32_t size,
                                      uint32_t *transferred) {
    if (!winUsb_.Bound) return Fail(ERROR_NOT_SUPPORTED);
    if (Unusable(iface)) return Fail(ERROR_INVALID_HANDLE);
    ULONG moved = 0;
    // The driver only reads the buffer; its parameter is not declared const.
    if (!winUsb_.WritePipe(AsInterface(iface), pipeId, const_cast<PUCHAR>(data), size, &moved, nullptr)) {
        return FailKeepingError();
    }
    if (transferred != nullptr) *transferred = moved;
    return true;
}

}  // namespace korvo::windows

namespace korvo {

std::unique_ptr<Platform> CreateSystemBackend() { return std::make_unique<windows::WindowsBackend>(); }

}  // namespace korvo
