// The libusb-1.0 back end below the platform seam: real boards on Linux (and macOS).
//
// Boards of the configured USB vendor ID are listed by where they sit on the bus. A running board
// (bit 15 of its product ID set) is listed under the generic driver's class; a board whose
// firmware is not loaded yet (bit 15 clear) under the firmware class. The vendor-driver class
// lists nothing here: every running board is reached through the generic path, and the
// vendor-driver requests that the firmware upload makes (and any other caller's, on any handle of
// ours) are served by decoding the 38-byte driver header into libusb transfers.
//
// libusb is initialised on first use, with a context of our own so that an application's use of
// libusb is not disturbed; a back end whose vendor ID is 0 never touches libusb at all. The vendor
// ID starts as the build's setting and can be changed at run time (KORVO_SetUsbVendorID), so that
// a packaged library finds the boards of a vendor ID chosen after it was built.
#pragma once

#include <libusb.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "transport/DriverHeader.h"
#include "transport/Platform.h"

namespace korvo::libusb {

// --- Device paths ------------------------------------------------------------------------------
//
// A path names a board by its vendor and product ID and by its place on the bus: the bus number
// and the chain of hub ports from the root hub down, e.g. "usb:VID_1234&PID_8040&BUS_001&PORT_1.4".
// The place is unique among the boards plugged in and stays the same while a board stays plugged
// in. The product ID is part of the path, so a board that reloads its firmware (and comes back
// with another product ID) gets a new path, and the firmware upload reads the product ID from the
// four hex digits after "PID_".

struct DeviceLocation {
    uint16_t VendorId = 0;
    uint16_t ProductId = 0;
    uint8_t Bus = 0;
    std::vector<uint8_t> Ports;  // hub port numbers from the root hub down; 1 to kMaxPortDepth
    bool operator==(const DeviceLocation &) const = default;
};

inline constexpr size_t kMaxPortDepth = 7;  // USB allows at most 7 tiers below the root hub

std::string FormatDevicePath(const DeviceLocation &location);
// True for a path in exactly the form FormatDevicePath produces.
bool ParseDevicePath(const std::string &path, DeviceLocation *location);

// The interface class a board of this product ID is listed under.
InterfaceClass ClassOfProductId(uint16_t productId);

// --- The vendor driver's request header ---------------------------------------------------------
//
// 38 bytes, little-endian, no gaps: request type (0), request (1), value (2), index (4), length (6),
// time-out in seconds (8, 4 bytes), reserved (12), endpoint address (13), driver status (14),
// USB status (18), two isochronous fields (22, 26), data offset (30), data length (34).

struct DriverControlRequest {
    UsbSetupPacket Setup;
    unsigned TimeoutMs;   // 0: no time-out
    uint32_t DataOffset;  // where the data stage starts in the request buffer
};

struct DriverBulkRequest {
    uint8_t Endpoint;     // endpoint address with its direction bit
    unsigned TimeoutMs;   // 0: no time-out
};

// Decode a control request buffer (header followed by its data) of `size` bytes. Returns 0, or
// 87 when the buffer is too short for the header or for the data it declares.
uint32_t DecodeControlHeader(const uint8_t *buffer, uint32_t size, DriverControlRequest *request);
// Decode the header of a bulk request. Returns 0, or 87 for a short header or endpoint 0.
uint32_t DecodeBulkHeader(const uint8_t *header, uint32_t size, DriverBulkRequest *request);

// --- The back end ---------------------------------------------------------------------------------

// Handles are this tag in the top 16 bits and a counter below; the simulated bus uses another tag.
inline constexpr PlatformHandle kHandleTag = 0x4C55000000000000ull;

// How libusb is initialised; tests pass one that fails.
using InitFunction = int (*)(libusb_context **context);

// A back end for boards of `vendorId` (0: no real boards; libusb is never initialised).
std::unique_ptr<Platform> CreateLibusbBackend(uint16_t vendorId, InitFunction init = nullptr);

class LibusbBackend final : public Platform {
public:
    LibusbBackend(uint16_t vendorId, InitFunction init);
    // Must not run while a transfer is in progress (the installed platform is never destroyed).
    ~LibusbBackend() override;

    std::vector<std::string> InterfacePaths(InterfaceClass cls) override;
    PlatformHandle OpenPath(const std::string &path, bool exclusive) override;
    bool CloseHandle(PlatformHandle handle) override;
    bool OwnsHandle(PlatformHandle handle) const override;
    bool OwnsPath(const std::string &path) const override;

    bool DeviceIoControl(PlatformHandle handle, uint32_t code, const void *in, uint32_t inSize, void *out,
                         uint32_t outSize, uint32_t *bytesReturned) override;

    bool GenericDriverBound() const override;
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

    // Cancels the bulk IN transfers in flight on a file or interface handle (their waiters see
    // 995). When none was in flight, or the one in flight completed before the cancel reached it,
    // the next bulk read that starts on the handle ends with 995 at once instead. Control
    // transfers and writes on the handle go on.
    bool CancelReads(PlatformHandle handle) override;

    // The boards listed and opened from now on are those of `vendorId` (0: none; libusb is started
    // on the first use with a vendor ID that is not 0). Handles already open keep working.
    bool SetUsbVendorId(uint16_t vendorId) override;

private:
    // One board opened by this process. Every handle to the board shares its libusb handle, so
    // interface 0 is claimed once however many handles are open; it is released and the libusb
    // handle closed when the last handle (and the last transfer) lets go of it.
    struct Device {
        Device(libusb_device_handle *handle, libusb_device *device) : Handle(handle), UsbDevice(device) {}
        ~Device();
        Device(const Device &) = delete;
        Device &operator=(const Device &) = delete;

        libusb_device_handle *const Handle;
        libusb_device *const UsbDevice;  // identifies the board while it stays plugged in
        // Guarded by the back end's mutex_.
        bool Claimed = false;
        uint32_t FileOpens = 0;
        bool ExclusiveHeld = false;
    };

    // A file handle (from OpenPath) or an interface handle (from GenericInitialize).
    struct OpenHandle {
        OpenHandle(std::shared_ptr<Device> device, bool isInterface, bool exclusive)
            : Dev(std::move(device)), IsInterface(isInterface), Exclusive(exclusive) {}
        const std::shared_ptr<Device> Dev;
        const bool IsInterface;
        const bool Exclusive;
        // The transfers running on this handle; closing the handle cancels them.
        std::mutex Lock;
        bool Closed = false;
        // Set by CancelReads; cleared by the first bulk read that ends with 995 through it.
        bool ReadsCancelled = false;
        std::set<libusb_transfer *> InFlight;
    };

    libusb_context *Context() const;  // initialises libusb on first use; null when unavailable
    std::shared_ptr<OpenHandle> FindHandle(PlatformHandle handle, bool isInterface) const;
    std::shared_ptr<OpenHandle> FindAnyHandle(PlatformHandle handle) const;
    PlatformHandle AddHandleLocked(std::shared_ptr<OpenHandle> handle);
    bool RemoveHandle(PlatformHandle handle, bool isInterface);
    static void CancelTransfers(OpenHandle &handle);
    PlatformHandle OpenDevice(libusb_device *usbDevice, bool exclusive, uint32_t *error);
    bool ClaimLocked(Device &device, uint32_t *error);

    // Transfers (LibusbTransfers.cpp). Each returns 0 or a Windows error number.
    // `confirmGone`: a transfer that failed on the bus is looked into (BoardLeft) before its error
    // is reported.
    uint32_t RunTransfer(OpenHandle &handle, libusb_transfer *transfer, int *completed, bool confirmGone = true);
    bool BoardLeft(OpenHandle &handle);
    uint32_t ControlTransfer(OpenHandle &handle, const UsbSetupPacket &setup, const uint8_t *send, uint8_t *receive,
                             unsigned timeoutMs, uint32_t *transferred);
    uint32_t BulkTransfer(OpenHandle &handle, uint8_t endpoint, uint8_t *data, uint32_t size, unsigned timeoutMs,
                          uint32_t *transferred);
    uint32_t DriverControl(OpenHandle &handle, const void *in, uint32_t inSize, void *out, uint32_t outSize,
                           uint32_t *bytesReturned);
    uint32_t DriverBulk(OpenHandle &handle, const void *in, uint32_t inSize, void *out, uint32_t outSize,
                        uint32_t *bytesReturned);

    // Interface 0's alternate setting in the active configuration (LibusbBackend.cpp).
    uint32_t WithAltSetting(OpenHandle &handle, uint8_t altSetting,
                            bool (*use)(const libusb_interface_descriptor &, void *), void *context);

    std::atomic<uint16_t> vendorId_;
    const InitFunction init_;
    mutable std::once_flag initOnce_;
    mutable libusb_context *context_ = nullptr;

    mutable std::mutex mutex_;  // handles_, devices_, nextHandle_ and the Device counters
    std::map<PlatformHandle, std::shared_ptr<OpenHandle>> handles_;
    std::vector<std::weak_ptr<Device>> devices_;
    uint64_t nextHandle_ = 1;
};

}  // namespace korvo::libusb
