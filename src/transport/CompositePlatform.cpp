/*
 * Forwards every platform call to one of two back ends and keeps no state but its references to
 * them. Calls on a handle go through Via, which asks Route for the back end and calls the same
 * member there with the handle unchanged, so result and last error are that back end's own. No
 * lock is taken here: concurrent calls are left to the back ends to serialise.
 */
#include "transport/CompositePlatform.h"

#include "KORVO.h"

namespace korvo {

// A null result makes Via return false without calling a back end, so the error set here is the
// one the caller reads.
Platform *CompositePlatform::Route(PlatformHandle handle) const {
    if (handle == 0 || handle == kInvalidHandle) {
        SetThreadLastError(KORVO_ERROR_NOT_OPEN);
        return nullptr;
    }
    // Only the simulated bus is asked. A handle it does not claim, even a stale one, goes to the
    // system, which has to refuse it; the two must therefore never use the same handle value.
    return sim_.OwnsHandle(handle) ? &sim_ : &system_;
}

std::vector<std::string> CompositePlatform::InterfacePaths(InterfaceClass cls) {
    std::vector<std::string> paths;
    // The system's generic-driver boards are looked for only when its function set was bound.
    if (cls != InterfaceClass::GenericDriver || system_.GenericDriverBound()) paths = system_.InterfacePaths(cls);
    // Asked for every class, so simulated generic-driver boards are listed even when the system's
    // function set is not bound.
    std::vector<std::string> simulated = sim_.InterfacePaths(cls);
    paths.insert(paths.end(), simulated.begin(), simulated.end());
    return paths;
}

// A path that neither back end owns goes to the system, and its failure is returned as it is.
PlatformHandle CompositePlatform::OpenPath(const std::string &path, bool exclusive) {
    return (sim_.OwnsPath(path) ? sim_ : system_).OpenPath(path, exclusive);
}

bool CompositePlatform::CloseHandle(PlatformHandle handle) {
    return Via(handle, &Platform::CloseHandle);
}

// Asks both sides, unlike Route: false here does not stop Route from sending the handle to the
// system.
bool CompositePlatform::OwnsHandle(PlatformHandle handle) const {
    return sim_.OwnsHandle(handle) || system_.OwnsHandle(handle);
}

bool CompositePlatform::OwnsPath(const std::string &path) const {
    return sim_.OwnsPath(path) || system_.OwnsPath(path);
}

bool CompositePlatform::DeviceIoControl(PlatformHandle handle, uint32_t code, const void *in, uint32_t inSize,
                                        void *out, uint32_t outSize, uint32_t *bytesReturned) {
    return Via(handle, &Platform::DeviceIoControl, code, in, inSize, out, outSize, bytesReturned);
}

// True when either side is bound, so InterfacePaths checks the system alone before listing its
// boards.
bool CompositePlatform::GenericDriverBound() const {
    return system_.GenericDriverBound() || sim_.GenericDriverBound();
}

// Routed by the file handle; later calls are routed by the new interface handle, so the back end
// that made it must claim that one too.
bool CompositePlatform::GenericInitialize(PlatformHandle file, PlatformHandle *iface) {
    return Via(file, &Platform::GenericInitialize, iface);
}

bool CompositePlatform::GenericFree(PlatformHandle iface) {
    return Via(iface, &Platform::GenericFree);
}

bool CompositePlatform::GenericControlTransfer(PlatformHandle iface, const UsbSetupPacket &setup, uint8_t *data,
                                               uint32_t size, uint32_t *transferred) {
    return Via(iface, &Platform::GenericControlTransfer, setup, data, size, transferred);
}

bool CompositePlatform::GenericGetDescriptor(PlatformHandle iface, uint8_t type, uint8_t index, uint16_t language,
                                             uint8_t *data, uint32_t size, uint32_t *transferred) {
    return Via(iface, &Platform::GenericGetDescriptor, type, index, language, data, size, transferred);
}

bool CompositePlatform::GenericQueryInterfaceSettings(PlatformHandle iface, uint8_t altSetting,
                                                      UsbInterfaceInfo *info) {
    return Via(iface, &Platform::GenericQueryInterfaceSettings, altSetting, info);
}

bool CompositePlatform::GenericQueryPipe(PlatformHandle iface, uint8_t altSetting, uint8_t pipeIndex,
                                         UsbPipeInfo *info) {
    return Via(iface, &Platform::GenericQueryPipe, altSetting, pipeIndex, info);
}

bool CompositePlatform::GenericReadPipe(PlatformHandle iface, uint8_t pipeId, uint8_t *data, uint32_t size,
                                        uint32_t *transferred) {
    return Via(iface, &Platform::GenericReadPipe, pipeId, data, size, transferred);
}

bool CompositePlatform::GenericWritePipe(PlatformHandle iface, uint8_t pipeId, const uint8_t *data, uint32_t size,
                                         uint32_t *transferred) {
    return Via(iface, &Platform::GenericWritePipe, pipeId, data, size, transferred);
}

bool CompositePlatform::CancelReads(PlatformHandle handle) { return Via(handle, &Platform::CancelReads); }

// The simulated bus attaches its boards by product ID; only the system's back end uses a vendor ID.
bool CompositePlatform::SetUsbVendorId(uint16_t vendorId) { return system_.SetUsbVendorId(vendorId); }

}  // namespace korvo
