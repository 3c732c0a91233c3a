// The system back end of a build without a USB library: it lists no interfaces and refuses every
// call, so the library still loads and serves simulated boards. Every member fails the way a
// system without boards would: nothing listed, paths not found (2), handles not open (6).
#include "KORVO.h"
#include "transport/Platform.h"

namespace korvo {

namespace {

bool Fail(uint32_t error) {
    SetThreadLastError(error);
    return false;
}

class NullBackend final : public Platform {
public:
    std::vector<std::string> InterfacePaths(InterfaceClass) override { return {}; }
    PlatformHandle OpenPath(const std::string &, bool) override {
        SetThreadLastError(KORVO_ERROR_NO_BOARD);
        return kInvalidHandle;
    }
    bool CloseHandle(PlatformHandle) override { return Fail(KORVO_ERROR_NOT_OPEN); }
    bool OwnsHandle(PlatformHandle) const override { return true; }
    bool OwnsPath(const std::string &) const override { return true; }
    bool DeviceIoControl(PlatformHandle, uint32_t, const void *, uint32_t, void *, uint32_t, uint32_t *) override {
        return Fail(KORVO_ERROR_NOT_OPEN);
    }
    bool GenericDriverBound() const override { return false; }
    bool GenericInitialize(PlatformHandle, PlatformHandle *) override { return Fail(KORVO_ERROR_NOT_OPEN); }
    bool GenericFree(PlatformHandle) override { return Fail(KORVO_ERROR_NOT_OPEN); }
    bool GenericControlTransfer(PlatformHandle, const UsbSetupPacket &, uint8_t *, uint32_t, uint32_t *) override {
        return Fail(KORVO_ERROR_NOT_OPEN);
    }
    bool GenericGetDescriptor(PlatformHandle, uint8_t, uint8_t, uint16_t, uint8_t *, uint32_t, uint32_t *) override {
        return Fail(KORVO_ERROR_NOT_OPEN);
    }
    bool GenericQueryInterfaceSettings(PlatformHandle, uint8_t, UsbInterfaceInfo *) override {
        return Fail(KORVO_ERROR_NOT_OPEN);
    }
    bool GenericQueryPipe(PlatformHandle, uint8_t, uint8_t, UsbPipeInfo *) override {
        return Fail(KORVO_ERROR_NOT_OPEN);
    }
    bool GenericReadPipe(PlatformHandle, uint8_t, uint8_t *, uint32_t, uint32_t *) override {
        return Fail(KORVO_ERROR_NOT_OPEN);
    }
    bool GenericWritePipe(PlatformHandle, uint8_t, const uint8_t *, uint32_t, uint32_t *) override {
        return Fail(KORVO_ERROR_NOT_OPEN);
    }
    bool CancelReads(PlatformHandle) override { return Fail(KORVO_ERROR_NOT_OPEN); }
};

}  // namespace

std::unique_ptr<Platform> CreateSystemBackend() { return std::make_unique<NullBackend>(); }

}  // namespace korvo
