// The installed platform: the operating system's back end and the simulated bus side by side, so
// simulated boards are enumerated beside real ones, in the same passes and slots. Each call goes
// to the back end that owns its path or handle; lists are the system's followed by the bus's.
#pragma once

#include "transport/Platform.h"

namespace korvo {

class CompositePlatform final : public Platform {
public:
    CompositePlatform(Platform &system, Platform &simulated) : system_(system), sim_(simulated) {}

    std::vector<std::string> InterfacePaths(InterfaceClass cls) override;
    PlatformHandle OpenPath(const std::string &path, bool exclusive) override;
    bool CloseHandle(PlatformHandle handle) override;
    bool OwnsHandle(PlatformHandle handle) const override;
    bool OwnsPath(const std::string &path) const override;
    bool IsSimulated(PlatformHandle handle, const std::string &path) const override {
        return sim_.IsSimulated(handle, path) || system_.IsSimulated(handle, path);
    }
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
    bool CancelReads(PlatformHandle handle) override;
    bool SetUsbVendorId(uint16_t vendorId) override;

private:
    // The back end that owns a handle; null (last error 6) for 0 and the invalid handle, which no
    // back end ever hands out: a failed per-thread open leaves the invalid handle in the table.
    Platform *Route(PlatformHandle handle) const;

    // Calls a handle's member on the back end that owns the handle.
    template <class... Params, class... Args>
    bool Via(PlatformHandle handle, bool (Platform::*member)(PlatformHandle, Params...), Args &&...args) const {
        Platform *p = Route(handle);
        return p != nullptr && (p->*member)(handle, static_cast<Args &&>(args)...);
    }

    Platform &system_;
    Platform &sim_;
};

}  // namespace korvo
