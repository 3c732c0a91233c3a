// The libusb back end: paths, opens, handles and the interface queries. The transfers are in
// LibusbTransfers.cpp, the error table in LibusbErrors.cpp.
#include "transport/libusb/LibusbBackend.h"

#include <algorithm>
#include <cstdio>
#include <string_view>

#include "KORVO.h"
#include "core/Guard.h"
#include "transport/libusb/LibusbErrors.h"

// The vendor ID of the boards this build drives, from the build settings. 0 looks for none.
#ifndef KORVO_USB_VENDOR_ID
#define KORVO_USB_VENDOR_ID 0
#endif
static_assert(KORVO_USB_VENDOR_ID >= 0 && KORVO_USB_VENDOR_ID <= 0xFFFF,
              "KORVO_USB_VENDOR_ID is a 16-bit USB vendor ID");

namespace korvo {

std::unique_ptr<Platform> CreateSystemBackend() {
    return libusb::CreateLibusbBackend(static_cast<uint16_t>(KORVO_USB_VENDOR_ID));
}

}  // namespace korvo

namespace korvo::libusb {

namespace {

bool Fail(uint32_t error) {
    SetThreadLastError(error);
    return false;
}

// Opening a board that has left the bus is "the path is gone", as for a path never seen.
uint32_t OpenError(int libusbError) {
    return libusbError == LIBUSB_ERROR_NO_DEVICE ? KORVO_ERROR_NO_BOARD : WindowsErrorOf(libusbError);
}

bool LocationOf(libusb_device *device, DeviceLocation *location) {
    libusb_device_descriptor descriptor{};
    if (libusb_get_device_descriptor(device, &descriptor) != 0) return false;  // cached, no I/O
    uint8_t ports[kMaxPortDepth];
    int depth = libusb_get_port_numbers(device, ports, static_cast<int>(kMaxPortDepth));
    if (depth <= 0) return false;  // a root hub, or a chain deeper than USB allows
    location->VendorId = descriptor.idVendor;
    location->ProductId = descriptor.idProduct;
    location->Bus = libusb_get_bus_number(device);
    location->Ports.assign(ports, ports + depth);
    return true;
}

// The devices libusb sees right now (Count < 0: the libusb error that prevented the listing).
struct DeviceList {
    explicit DeviceList(libusb_context *context) : Count(libusb_get_device_list(context, &Devices)) {}
    ~DeviceList() {
        if (Count >= 0) libusb_free_device_list(Devices, 1);
    }
    DeviceList(const DeviceList &) = delete;
    DeviceList &operator=(const DeviceList &) = delete;
    libusb_device **Devices = nullptr;
    ssize_t Count;
};

bool ParseNumber(const std::string &text, size_t &pos, size_t maxDigits, int base, uint32_t *value) {
    size_t start = pos;
    uint32_t v = 0;
    while (pos < text.size() && pos - start < maxDigits) {
        char c = text[pos];
        int digit;
        if (c >= '0' && c <= '9') digit = c - '0';
        else if (base == 16 && c >= 'A' && c <= 'F') digit = c - 'A' + 10;
        else break;
        v = v * static_cast<uint32_t>(base) + static_cast<uint32_t>(digit);
        ++pos;
    }
    *value = v;
    return pos > start;
}

bool Expect(const std::string &text, size_t &pos, const char *literal) {
    std::string_view want(literal);
    if (text.compare(pos, want.size(), want) != 0) return false;
    pos += want.size();
    return true;
}

}  // namespace

// --- Paths ---------------------------------------------------------------------------------------

std::string FormatDevicePath(const DeviceLocation &location) {
    char head[64];
    std::snprintf(head, sizeof head, "usb:VID_%04X&PID_%04X&BUS_%03u&PORT_", static_cast<unsigned>(location.VendorId),
                  static_cast<unsigned>(location.ProductId), static_cast<unsigned>(location.Bus));
    std::string path(head);
    for (size_t i = 0; i < location.Ports.size(); ++i) {
        if (i != 0) path += '.';
        path += std::to_string(location.Ports[i]);
    }
    return path;
}

bool ParseDevicePath(const std::string &path, DeviceLocation *location) {
    DeviceLocation parsed;
    size_t pos = 0;
    uint32_t vid = 0, pid = 0, bus = 0;
    if (!Expect(path, pos, "usb:VID_") || !ParseNumber(path, pos, 4, 16, &vid) || !Expect(path, pos, "&PID_") ||
        !ParseNumber(path, pos, 4, 16, &pid) || !Expect(path, pos, "&BUS_") || !ParseNumber(path, pos, 3, 10, &bus) ||
        !Expect(path, pos, "&PORT_") || bus > 255) {
        return false;
    }
    parsed.VendorId = static_cast<uint16_t>(vid);
    parsed.ProductId = static_cast<uint16_t>(pid);
    parsed.Bus = static_cast<uint8_t>(bus);
    for (;;) {
        uint32_t port = 0;
        if (parsed.Ports.size() == kMaxPortDepth || !ParseNumber(path, pos, 3, 10, &port) || port == 0 || port > 255) {
            return false;
        }
        parsed.Ports.push_back(static_cast<uint8_t>(port));
        if (pos == path.size()) break;
        if (path[pos++] != '.') return false;
    }
    // Only the canonical spelling names a board (no leading zeros, upper-case hex), so that one
    // board never has two paths.
    if (FormatDevicePath(parsed) != path) return false;
    if (location) *location = std::move(parsed);
    return true;
}

InterfaceClass ClassOfProductId(uint16_t productId) {
    // A board without its firmware enumerates with bit 15 of its product ID clear.
    return (productId & 0x8000) ? InterfaceClass::GenericDriver : InterfaceClass::Firmware;
}

// --- Life cycle ----------------------------------------------------------------------------------

std::unique_ptr<Platform> CreateLibusbBackend(uint16_t vendorId, InitFunction init) {
    return std::make_unique<LibusbBackend>(vendorId, init);
}

LibusbBackend::LibusbBackend(uint16_t vendorId, InitFunction init) : vendorId_(vendorId), init_(init) {}

LibusbBackend::~LibusbBackend() {
    std::map<PlatformHandle, std::shared_ptr<OpenHandle>> handles;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        handles.swap(handles_);
        devices_.clear();
    }
    for (auto &entry : handles) CancelTransfers(*entry.second);
    handles.clear();  // closes every board no transfer holds any more
    if (context_) libusb_exit(context_);
}

LibusbBackend::Device::~Device() {
    if (Claimed) libusb_release_interface(Handle, 0);
    libusb_close(Handle);
}

bool LibusbBackend::SetUsbVendorId(uint16_t vendorId) {
    vendorId_.store(vendorId, std::memory_order_relaxed);
    return true;
}

libusb_context *LibusbBackend::Context() const {
    if (vendorId_.load(std::memory_order_relaxed) == 0) return nullptr;
    std::call_once(initOnce_, [this] {
        libusb_context *context = nullptr;
        int result = init_ ? init_(&context) : libusb_init(&context);
        if (result == LIBUSB_SUCCESS && context) context_ = context;
    });
    return context_;
}

bool LibusbBackend::GenericDriverBound() const { return Context() != nullptr; }

// The composite platform asks the simulated bus first; whatever it does not own is ours.
bool LibusbBackend::OwnsHandle(PlatformHandle) const { return true; }
bool LibusbBackend::OwnsPath(const std::string &) const { return true; }

// --- Listing -------------------------------------------------------------------------------------

std::vector<std::string> LibusbBackend::InterfacePaths(InterfaceClass cls) {
    std::vector<std::string> paths;
    if (cls == InterfaceClass::VendorDriver) return paths;  // every running board is on the generic path
    const uint16_t vendorId = vendorId_.load(std::memory_order_relaxed);
    libusb_context *context = Context();
    if (!context) return paths;
    try {
        DeviceList list(context);
        std::vector<DeviceLocation> found;
        for (ssize_t i = 0; i < list.Count; ++i) {
            DeviceLocation location;
            if (LocationOf(list.Devices[i], &location) && location.VendorId == vendorId &&
                ClassOfProductId(location.ProductId) == cls) {
                found.push_back(std::move(location));
            }
        }
        // Bus order, so that the boards take their slots in the same order on every run.
        std::sort(found.begin(), found.end(), [](const DeviceLocation &a, const DeviceLocation &b) {
            return a.Bus != b.Bus ? a.Bus < b.Bus : a.Ports < b.Ports;
        });
        for (const DeviceLocation &location : found) paths.push_back(FormatDevicePath(location));
    } catch (...) {
        LetThreadEnd();
        paths.clear();
    }
    return paths;
}

// --- Opening and closing -------------------------------------------------------------------------

PlatformHandle LibusbBackend::OpenPath(const std::string &path, bool exclusive) {
    uint32_t error = KORVO_ERROR_NO_BOARD;
    PlatformHandle result = kInvalidHandle;
    try {
        DeviceLocation wanted;
        const uint16_t vendorId = vendorId_.load(std::memory_order_relaxed);
        if (vendorId != 0 && ParseDevicePath(path, &wanted) && wanted.VendorId == vendorId) {
            if (libusb_context *context = Context()) {
                DeviceList list(context);
                if (list.Count < 0) error = WindowsErrorOf(static_cast<int>(list.Count));
                for (ssize_t i = 0; i < list.Count; ++i) {
                    DeviceLocation location;
                    if (LocationOf(list.Devices[i], &location) && location == wanted) {
                        result = OpenDevice(list.Devices[i], exclusive, &error);
                        break;
                    }
                }
            } else {
                error = KORVO_ERROR_TRANSFER_FAILED;  // libusb is not available
            }
        }
    } catch (...) {
        LetThreadEnd();
        error = KORVO_ERROR_TOO_MUCH;
    }
    if (result == kInvalidHandle) SetThreadLastError(error);
    return result;
}

bool LibusbBackend::ClaimLocked(Device &device, uint32_t *error) {
    if (device.Claimed) return true;
    int result = libusb_claim_interface(device.Handle, 0);
    if (result != LIBUSB_SUCCESS) {
        *error = OpenError(result);
        return false;
    }
    device.Claimed = true;
    return true;
}

PlatformHandle LibusbBackend::OpenDevice(libusb_device *usbDevice, bool exclusive, uint32_t *error) {
    std::shared_ptr<Device> device;  // declared before the lock: a failed open closes unlocked
    std::lock_guard<std::mutex> lock(mutex_);
    std::erase_if(devices_, [](const std::weak_ptr<Device> &d) { return d.expired(); });
    for (const std::weak_ptr<Device> &weak : devices_) {
        std::shared_ptr<Device> alive = weak.lock();
        if (alive && alive->UsbDevice == usbDevice) {
            device = std::move(alive);
            break;
        }
    }
    if (device) {
        // Sharing between this process's own handles; other processes are kept out by the claim.
        if (device->ExclusiveHeld || (exclusive && device->FileOpens > 0)) {
            *error = KORVO_ERROR_SHARING_VIOLATION;
            return kInvalidHandle;
        }
    } else {
        libusb_device_handle *usbHandle = nullptr;
        int result = libusb_open(usbDevice, &usbHandle);
        if (result != LIBUSB_SUCCESS) {
            *error = OpenError(result);
            return kInvalidHandle;
        }
        try {
            device = std::make_shared<Device>(usbHandle, usbDevice);
        } catch (...) {
            libusb_close(usbHandle);
            throw;
        }
        libusb_set_auto_detach_kernel_driver(usbHandle, 1);  // not every system supports it
        devices_.push_back(device);
    }
    // An exclusive open must own interface 0. A shared open works without it (control transfers
    // to the device need no claim, which is all a board waiting for firmware is sent), so it
    // tries and carries on; a bulk transfer on it then fails as libusb reports.
    uint32_t claimError = 0;
    if (!ClaimLocked(*device, &claimError) && exclusive) {
        *error = claimError;
        return kInvalidHandle;
    }
    auto handle = std::make_shared<OpenHandle>(device, false, exclusive);
    PlatformHandle id = AddHandleLocked(std::move(handle));
    device->FileOpens++;
    if (exclusive) device->ExclusiveHeld = true;
    return id;
}

PlatformHandle LibusbBackend::AddHandleLocked(std::shared_ptr<OpenHandle> handle) {
    PlatformHandle id = kHandleTag | (nextHandle_++ & 0x0000FFFFFFFFFFFFull);
    handles_.emplace(id, std::move(handle));
    return id;
}

std::shared_ptr<LibusbBackend::OpenHandle> LibusbBackend::FindHandle(PlatformHandle handle, bool isInterface) const {
    std::shared_ptr<OpenHandle> found = FindAnyHandle(handle);
    if (found && found->IsInterface != isInterface) {
        SetThreadLastError(KORVO_ERROR_NOT_OPEN);
        return nullptr;
    }
    return found;
}

std::shared_ptr<LibusbBackend::OpenHandle> LibusbBackend::FindAnyHandle(PlatformHandle handle) const {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = handles_.find(handle);
    if (it == handles_.end()) {
        SetThreadLastError(KORVO_ERROR_NOT_OPEN);
        return nullptr;
    }
    return it->second;
}

void LibusbBackend::CancelTransfers(OpenHandle &handle) {
    std::lock_guard<std::mutex> lock(handle.Lock);
    handle.Closed = true;
    // A cancelled transfer completes with its waiter, which then frees it; until it has taken
    // itself out of InFlight (under this lock) it is still allocated.
    for (libusb_transfer *transfer : handle.InFlight) libusb_cancel_transfer(transfer);
}

bool LibusbBackend::RemoveHandle(PlatformHandle id, bool isInterface) {
    std::shared_ptr<OpenHandle> handle;  // released after the lock: may close the board
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = handles_.find(id);
        if (it == handles_.end() || it->second->IsInterface != isInterface) return Fail(KORVO_ERROR_NOT_OPEN);
        handle = std::move(it->second);
        handles_.erase(it);
        if (!isInterface) {
            handle->Dev->FileOpens--;
            if (handle->Exclusive) handle->Dev->ExclusiveHeld = false;
        }
    }
    CancelTransfers(*handle);
    return true;
}

bool LibusbBackend::CloseHandle(PlatformHandle handle) { return RemoveHandle(handle, false); }

bool LibusbBackend::GenericInitialize(PlatformHandle file, PlatformHandle *iface) {
    if (!iface) return Fail(KORVO_ERROR_INVALID_PARAMETER);
    *iface = 0;
    try {
        std::shared_ptr<OpenHandle> fileHandle = FindHandle(file, false);
        if (!fileHandle) return false;
        std::lock_guard<std::mutex> lock(mutex_);
        uint32_t error = 0;
        if (!ClaimLocked(*fileHandle->Dev, &error)) return Fail(error);
        *iface = AddHandleLocked(std::make_shared<OpenHandle>(fileHandle->Dev, true, false));
        return true;
    } catch (...) {
        LetThreadEnd();
        return Fail(KORVO_ERROR_TOO_MUCH);
    }
}

bool LibusbBackend::GenericFree(PlatformHandle iface) { return RemoveHandle(iface, true); }

// --- Interface queries -----------------------------------------------------------------------------

uint32_t LibusbBackend::WithAltSetting(OpenHandle &handle, uint8_t altSetting,
                                       bool (*use)(const libusb_interface_descriptor &, void *), void *context) {
    libusb_config_descriptor *config = nullptr;
    int result = libusb_get_active_config_descriptor(libusb_get_device(handle.Dev->Handle), &config);
    if (result != LIBUSB_SUCCESS) return WindowsErrorOf(result);
    // An alternate setting or pipe that the interface does not have is "no more items", the
    // number the generic driver gives for it on the other back ends.
    uint32_t error = KORVO_ERROR_NO_MORE_ITEMS;
    bool found = false;
    for (uint8_t i = 0; i < config->bNumInterfaces && !found; ++i) {
        const libusb_interface &interface = config->interface[i];
        for (int a = 0; a < interface.num_altsetting; ++a) {
            const libusb_interface_descriptor &setting = interface.altsetting[a];
            if (setting.bInterfaceNumber == 0 && setting.bAlternateSetting == altSetting) {
                found = true;
                if (use(setting, context)) error = 0;
                break;
            }
        }
    }
    libusb_free_config_descriptor(config);
    return error;
}

bool LibusbBackend::GenericQueryInterfaceSettings(PlatformHandle iface, uint8_t altSetting, UsbInterfaceInfo *info) {
    if (!info) return Fail(KORVO_ERROR_INVALID_PARAMETER);
    std::shared_ptr<OpenHandle> handle = FindHandle(iface, true);
    if (!handle) return false;
    uint32_t error = WithAltSetting(*handle, altSetting, [](const libusb_interface_descriptor &s, void *out) {
        *static_cast<UsbInterfaceInfo *>(out) = UsbInterfaceInfo{s.bInterfaceNumber, s.bAlternateSetting,
                                                                  s.bNumEndpoints, s.bInterfaceClass,
                                                                  s.bInterfaceSubClass, s.bInterfaceProtocol};
        return true;
    }, info);
    return error == 0 || Fail(error);
}

bool LibusbBackend::GenericQueryPipe(PlatformHandle iface, uint8_t altSetting, uint8_t pipeIndex, UsbPipeInfo *info) {
    if (!info) return Fail(KORVO_ERROR_INVALID_PARAMETER);
    std::shared_ptr<OpenHandle> handle = FindHandle(iface, true);
    if (!handle) return false;
    struct Query {
        uint8_t Index;
        UsbPipeInfo *Info;
    } query{pipeIndex, info};
    uint32_t error = WithAltSetting(*handle, altSetting, [](const libusb_interface_descriptor &s, void *context) {
        Query &q = *static_cast<Query *>(context);
        if (q.Index >= s.bNumEndpoints) return false;
        const libusb_endpoint_descriptor &e = s.endpoint[q.Index];
        // The transfer-type bits of bmAttributes number the pipe types as the generic driver does.
        *q.Info = UsbPipeInfo{static_cast<uint8_t>(e.bmAttributes & 0x03), e.bEndpointAddress, e.wMaxPacketSize,
                              e.bInterval};
        return true;
    }, &query);
    return error == 0 || Fail(error);
}

}  // namespace korvo::libusb
