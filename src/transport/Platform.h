// The platform seam: every operating-system service that the transport and enumeration use, and
// nothing more. Everything above this header (both driver paths, the per-thread handle table,
// which failures close a slot) is written once; a back end only moves bytes.
//
// Conventions shared by every member:
//  - Failure is reported by returning false (or kInvalidHandle) after setting the calling
//    thread's last platform error, in Windows numbering on every platform (the numbers of KORVO.h's
//    result codes): KORVO_ERROR_NO_BOARD for a path that is not there, KORVO_ERROR_NOT_OPEN for
//    a handle that is not open, KORVO_ERROR_TRANSFER_FAILED for a request the device refused,
//    KORVO_ERROR_INVALID_PARAMETER for a malformed request, KORVO_ERROR_NOT_CONNECTED for a
//    device that has been unplugged.
//  - Members may be called from any thread, concurrently, also for the same device. A back end
//    serialises what it must internally; it never takes a lock of the layers above.
//  - Transfers block the calling thread until the device completes them. No member retries.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "KORVO.h"

namespace korvo {

// A 64-bit handle as the device record stores it. 0 and kInvalidHandle are never valid.
using PlatformHandle = uint64_t;
inline constexpr PlatformHandle kInvalidHandle = ~PlatformHandle{0};

// The three device-interface classes the boards are published under.
enum class InterfaceClass : uint8_t {
    VendorDriver = 0,   // vendor driver, firmware running: the first enumeration pass
    GenericDriver = 1,  // generic driver: the second enumeration pass
    Firmware = 2,       // vendor driver, generic interface of a board waiting for firmware
};

// The class identifiers in their standard text form, indexed by InterfaceClass.
inline constexpr const char *kInterfaceClassGuid[3] = {
    "{D52D27E3-CF76-25EB-72EA-596F2234C0E1}",
    "{88D87F5A-EA16-93FC-2165-39C91C36C96E}",
    "{AE18AA60-7F6A-11D4-97DD-00010229B959}",
};

// I/O-control codes of the vendor driver. Every request starts with the 38-byte
// DriverTransferHeader (src/transport/DriverHeader.h).
inline constexpr uint32_t kIoctlControlTransfer = 0x220020;  // endpoint 0: header and data in one buffer
inline constexpr uint32_t kIoctlBulkTransfer = 0x22004B;     // bulk: header in, data out, both directions

// The USB setup packet of a control transfer.
struct UsbSetupPacket {
    uint8_t RequestType;
    uint8_t Request;
    uint16_t Value;
    uint16_t Index;
    uint16_t Length;
};

// What the generic driver reports about an interface (the USB interface descriptor fields).
struct UsbInterfaceInfo {
    uint8_t InterfaceNumber;
    uint8_t AlternateSetting;
    uint8_t NumEndpoints;
    uint8_t InterfaceClass;
    uint8_t InterfaceSubClass;
    uint8_t InterfaceProtocol;
};

// USB pipe types as the generic driver numbers them.
enum UsbPipeType : uint8_t { kPipeControl = 0, kPipeIsochronous = 1, kPipeBulk = 2, kPipeInterrupt = 3 };

// What the generic driver reports about one pipe of an interface.
struct UsbPipeInfo {
    uint8_t PipeType;            // UsbPipeType
    uint8_t PipeId;              // endpoint address, bit 7 set for IN
    uint16_t MaximumPacketSize;
    uint8_t Interval;
};

// The calling thread's last platform error. On Windows this is the system's own per-thread value
// (GetLastError/SetLastError), so callers of the DLL see it too; elsewhere a thread-local value.
uint32_t ThreadLastError();
void SetThreadLastError(uint32_t code);

// A small 32-bit identifier of the calling thread, never 0, stable for the thread's life. On
// Windows it is GetCurrentThreadId(). Identifiers of ended threads are given to new ones.
uint32_t CurrentThreadId();
// Tells apart the threads that have held one identifier: a number, never 0, that a thread is
// given with its first CurrentThreadId(); a thread that got its identifier later (even the same
// identifier) has a larger one. LastThreadSerial() is the largest given so far.
uint64_t CurrentThreadSerial();
uint64_t LastThreadSerial();
// One thread among all that have held its identifier: the identifier and the serial together.
struct ThreadTag {
    uint32_t Id = 0;  // 0: no thread
    uint64_t Serial = 0;
    bool operator==(const ThreadTag &) const = default;
};
inline ThreadTag CurrentThreadTag() { return {CurrentThreadId(), CurrentThreadSerial()}; }

class Platform {
public:
    virtual ~Platform() = default;

    // --- Paths and handles ---------------------------------------------------------------------

    // The device-interface paths present for a class, in the order the system lists them. An empty
    // list when none are present or the class cannot be listed. Called by the enumerating thread;
    // does not block on device I/O.
    virtual std::vector<std::string> InterfacePaths(InterfaceClass cls) = 0;

    // Opens a path for reading and writing, for overlapped use, existing devices only. Shared:
    // others may open it for reading and writing too (the vendor driver opens one handle per
    // thread). Exclusive: no sharing; fails while any other handle to the path is open (the
    // generic driver relies on this to skip boards it already holds). Returns kInvalidHandle on
    // failure: KORVO_ERROR_NO_BOARD when the path is gone, KORVO_ERROR_SHARING_VIOLATION or
    // KORVO_ERROR_ACCESS_DENIED when it is held.
    virtual PlatformHandle OpenPath(const std::string &path, bool exclusive) = 0;

    // Closes a handle returned by OpenPath. False (last error KORVO_ERROR_NOT_OPEN) for a handle that
    // is not open.
    virtual bool CloseHandle(PlatformHandle handle) = 0;

    // True when this back end created the handle or serves the path. The composite platform routes
    // each call to the back end that owns its handle or path.
    virtual bool OwnsHandle(PlatformHandle handle) const = 0;
    virtual bool OwnsPath(const std::string &path) const = 0;

    // True when the board behind the path (or the handle opened on it) is a simulated one, not
    // hardware: the board description reports it. Any thread; never blocks. Hardware back ends
    // keep the default.
    virtual bool IsSimulated(PlatformHandle handle, const std::string &path) const {
        (void)handle;
        (void)path;
        return false;
    }

    // --- The vendor driver ---------------------------------------------------------------------

    // Device I/O control on a handle of a vendor-driver path. kIoctlControlTransfer: `in` and
    // `out` are the same buffer, a DriverTransferHeader followed by the data; on success
    // *bytesReturned is the header plus the data moved. kIoctlBulkTransfer: `in` is the 38-byte
    // header alone, `out` the data of either direction; *bytesReturned is the data moved. Blocks
    // until the driver completes the request; a bulk read waits for data without a time-out.
    virtual bool DeviceIoControl(PlatformHandle handle, uint32_t code, const void *in, uint32_t inSize,
                                 void *out, uint32_t outSize, uint32_t *bytesReturned) = 0;

    // --- The generic driver --------------------------------------------------------------------

    // Whether the generic driver's function set could be bound when the library loaded. When
    // false, enumeration does not look for generic-driver boards and no Generic* member is called.
    virtual bool GenericDriverBound() const = 0;

    // Creates an interface handle on a file handle opened exclusively. *iface is left 0 on failure.
    virtual bool GenericInitialize(PlatformHandle file, PlatformHandle *iface) = 0;
    // Frees an interface handle.
    virtual bool GenericFree(PlatformHandle iface) = 0;
    // Control transfer on endpoint 0. `data` holds setup.Length bytes (sent, or filled); `size` is
    // the buffer's size. *transferred is the number of data bytes moved.
    virtual bool GenericControlTransfer(PlatformHandle iface, const UsbSetupPacket &setup, uint8_t *data,
                                        uint32_t size, uint32_t *transferred) = 0;
    // Reads a standard descriptor (type, index, language) into `data`.
    virtual bool GenericGetDescriptor(PlatformHandle iface, uint8_t type, uint8_t index, uint16_t language,
                                      uint8_t *data, uint32_t size, uint32_t *transferred) = 0;
    // Describes an alternate setting of the interface. An alternate setting the interface lacks:
    // false, last error KORVO_ERROR_NO_MORE_ITEMS.
    virtual bool GenericQueryInterfaceSettings(PlatformHandle iface, uint8_t altSetting, UsbInterfaceInfo *info) = 0;
    // Describes pipe `pipeIndex` (0-based) of an alternate setting. A pipe index past the last:
    // false, last error KORVO_ERROR_NO_MORE_ITEMS.
    virtual bool GenericQueryPipe(PlatformHandle iface, uint8_t altSetting, uint8_t pipeIndex, UsbPipeInfo *info) = 0;
    // One bulk transfer on a pipe; a short transfer is a success with a smaller *transferred. A
    // read waits for data without a time-out.
    virtual bool GenericReadPipe(PlatformHandle iface, uint8_t pipeId, uint8_t *data, uint32_t size,
                                 uint32_t *transferred) = 0;
    virtual bool GenericWritePipe(PlatformHandle iface, uint8_t pipeId, const uint8_t *data, uint32_t size,
                                  uint32_t *transferred) = 0;

    // --- Both drivers ----------------------------------------------------------------------------

    // Cancels the bulk reads of a handle (a vendor-driver file handle, or a generic-driver
    // interface handle): every bulk read pending on it ends, failing with KORVO_ERROR_ABORTED. A cancel that finds
    // no read pending is kept for the handle's next bulk read, which then fails with KORVO_ERROR_ABORTED at once,
    // so that a cancel that comes just before the read is not lost. A read ended by a cancel uses
    // it up (several cancels with no read between them count as one): the read after it goes on
    // as usual, and so does a read that had completed before the cancel came. Control transfers
    // and bulk writes are not affected. Callable from any thread, also while another thread waits
    // in the read; never waits for the read to end. True when the cancel was made; false (last
    // error KORVO_ERROR_NOT_OPEN) for a handle that is not open, or KORVO_ERROR_NOT_SUPPORTED
    // where the back end cannot cancel.
    virtual bool CancelReads(PlatformHandle handle) = 0;

    // --- Settings ------------------------------------------------------------------------------

    // The USB vendor ID of the boards that this back end lists from the next enumeration on (0:
    // none). Boards already open stay open. False (last error KORVO_ERROR_NOT_SUPPORTED) where the back end finds its
    // boards without one (the operating system's driver classes, the simulated bus).
    virtual bool SetUsbVendorId(uint16_t vendorId) {
        (void)vendorId;
        SetThreadLastError(KORVO_ERROR_NOT_SUPPORTED);
        return false;
    }

    // --- The thread's last error ---------------------------------------------------------------
    uint32_t GetLastError() const { return ThreadLastError(); }
    void SetLastError(uint32_t code) const { SetThreadLastError(code); }
};

// The installed platform: the operating system's back end and the simulated bus side by side.
// Created on first use, never destroyed (threads may still be in a transfer at unload).
Platform &ThePlatform();

// The operating system's back end of this build: Windows, libusb, or the null back end that finds
// nothing (a build without a USB library).
std::unique_ptr<Platform> CreateSystemBackend();

}  // namespace korvo
