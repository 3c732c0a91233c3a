// The libusb back end's transfers: control and bulk transfers for the generic path, and the vendor
// driver's requests decoded from their 38-byte header into the same transfers.
//
// Every transfer is submitted asynchronously and waited for on the calling thread, so that
// closing a handle can cancel what is still running on it (the waiter then sees 995, as a closed
// handle's pending I/O does on Windows), and so that CancelReads can end the bulk reads waiting on
// it alone. Many threads may wait at once, also on one board: libusb lets one of them handle the
// events for all, so a control transfer goes out while another thread is blocked in a bulk read.
//
// Time-outs: bulk transfers on the generic path have none (a read waits for data until it comes,
// its handle is closed or the board is unplugged, which completes it with 1167). Control transfers
// on the generic path are bounded by kControlTimeoutMs, the same bound the library writes into
// every vendor-driver control header, so that a board that hangs in a request cannot hang its
// caller for ever; requests through the vendor-driver header use the header's time-out, in
// seconds, 0 meaning none. An expired time-out is reported as 1460.
#include <chrono>
#include <climits>
#include <cstring>
#include <new>
#include <thread>

#include "KORVO.h"
#include "core/Guard.h"
#include "transport/DriverHeader.h"
#include "transport/libusb/LibusbBackend.h"
#include "transport/libusb/LibusbErrors.h"

namespace korvo::libusb {

namespace {

constexpr unsigned kControlTimeoutMs = kDriverControlTimeout * 1000;

// Header field offsets.
constexpr uint32_t kOffRequestType = 0, kOffRequest = 1, kOffValue = 2, kOffIndex = 4, kOffLength = 6;
constexpr uint32_t kOffTimeout = 8, kOffEndpoint = 13, kOffDataOffset = 30, kOffDataLength = 34;

uint16_t Le16(const uint8_t *p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t Le32(const uint8_t *p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}

unsigned SecondsToMs(uint32_t seconds) {
    uint64_t ms = static_cast<uint64_t>(seconds) * 1000;
    return ms > UINT_MAX ? UINT_MAX : static_cast<unsigned>(ms);
}

bool Fail(uint32_t error) {
    SetThreadLastError(error);
    return false;
}

// The completion flag is written by whichever thread handles the events and read by the waiter.
void LIBUSB_CALL MarkCompleted(libusb_transfer *transfer) {
    __atomic_store_n(static_cast<int *>(transfer->user_data), 1, __ATOMIC_RELEASE);
}
bool IsCompleted(int *completed) { return __atomic_load_n(completed, __ATOMIC_ACQUIRE) != 0; }

// What CancelReads ends: bulk transfers towards the host.
bool IsBulkRead(const libusb_transfer &transfer) {
    return transfer.type == LIBUSB_TRANSFER_TYPE_BULK && (transfer.endpoint & LIBUSB_ENDPOINT_IN) != 0;
}

struct TransferDeleter {
    void operator()(libusb_transfer *transfer) const { libusb_free_transfer(transfer); }
};
using TransferPtr = std::unique_ptr<libusb_transfer, TransferDeleter>;

}  // namespace

// --- Header decoding -------------------------------------------------------------------------------

uint32_t DecodeControlHeader(const uint8_t *buffer, uint32_t size, DriverControlRequest *request) {
    if (!buffer || !request || size < kDriverHeaderSize) return KORVO_ERROR_INVALID_PARAMETER;
    UsbSetupPacket setup{buffer[kOffRequestType], buffer[kOffRequest], Le16(buffer + kOffValue),
                         Le16(buffer + kOffIndex), Le16(buffer + kOffLength)};
    uint32_t dataOffset = Le32(buffer + kOffDataOffset);
    uint32_t dataLength = Le32(buffer + kOffDataLength);
    // The data stage must lie behind the header, inside the buffer, and hold wLength bytes.
    if (dataOffset < kDriverHeaderSize || static_cast<uint64_t>(dataOffset) + dataLength > size ||
        setup.Length > dataLength) {
        return KORVO_ERROR_INVALID_PARAMETER;
    }
    *request = DriverControlRequest{setup, SecondsToMs(Le32(buffer + kOffTimeout)), dataOffset};
    return 0;
}

uint32_t DecodeBulkHeader(const uint8_t *header, uint32_t size, DriverBulkRequest *request) {
    if (!header || !request || size < kDriverHeaderSize) return KORVO_ERROR_INVALID_PARAMETER;
    uint8_t endpoint = header[kOffEndpoint];
    if ((endpoint & 0x0F) == 0) return KORVO_ERROR_INVALID_PARAMETER;  // endpoint 0 carries control transfers only
    *request = DriverBulkRequest{endpoint, SecondsToMs(Le32(header + kOffTimeout))};
    return 0;
}

// --- Running one transfer ----------------------------------------------------------------------------

uint32_t LibusbBackend::RunTransfer(OpenHandle &handle, libusb_transfer *transfer, int *completed,
                                    bool confirmGone) {
    const bool read = IsBulkRead(*transfer);
    {
        // Submitted under the handle's lock, so that a close or a cancel either sees the transfer
        // in InFlight and cancels it, or came before it and keeps it from going out.
        std::lock_guard<std::mutex> lock(handle.Lock);
        if (handle.Closed) return KORVO_ERROR_NOT_OPEN;
        if (read && handle.ReadsCancelled) {
            handle.ReadsCancelled = false;  // this read takes the cancel up
            return KORVO_ERROR_ABORTED;
        }
        handle.InFlight.insert(transfer);  // may throw; nothing is submitted yet
        int result = libusb_submit_transfer(transfer);
        if (result != LIBUSB_SUCCESS) {
            handle.InFlight.erase(transfer);
            return WindowsErrorOf(result);
        }
    }
    while (!IsCompleted(completed)) {
        int result = libusb_handle_events_completed(context_, completed);
        // The event loop itself failed: give the transfer up and wait for its cancellation.
        if (result < 0 && result != LIBUSB_ERROR_INTERRUPTED) libusb_cancel_transfer(transfer);
    }
    const bool ok = transfer->status == LIBUSB_TRANSFER_COMPLETED;
    {
        std::lock_guard<std::mutex> lock(handle.Lock);
        handle.InFlight.erase(transfer);
        // A read that the cancel reached has taken it up; one that completed first leaves it for
        // the next read.
        if (read && transfer->status == LIBUSB_TRANSFER_CANCELLED) handle.ReadsCancelled = false;
    }
    if (!ok && transfer->status == LIBUSB_TRANSFER_ERROR && confirmGone && BoardLeft(handle))
        return KORVO_ERROR_NOT_CONNECTED;
    return ok ? 0 : WindowsErrorOfTransferStatus(transfer->status);
}

// A board pulled out in the middle of a transfer: the host controller ends that transfer with a
// transaction error (no handshake came) before the hub has told the kernel of the disconnect, and
// only the transfers after that fail with NO_DEVICE. So a transfer that failed on the bus is not
// reported until the board has been asked for its status: a board that answers (or stalls) is
// there and the error stands; one that the kernel reports gone, or that answers nothing for
// kGoneCheckMs, has left the bus (1167).
bool LibusbBackend::BoardLeft(OpenHandle &handle) {
    constexpr auto kGoneCheck = std::chrono::milliseconds(2000);
    constexpr unsigned kAskTimeoutMs = 100;
    const auto deadline = std::chrono::steady_clock::now() + kGoneCheck;
    do {
        constexpr uint8_t kStandardDeviceToHost = 0x80;
        uint8_t buffer[LIBUSB_CONTROL_SETUP_SIZE + 2] = {};
        libusb_fill_control_setup(buffer, kStandardDeviceToHost, LIBUSB_REQUEST_GET_STATUS, 0, 0, 2);
        TransferPtr transfer(libusb_alloc_transfer(0));
        if (!transfer) return false;
        int completed = 0;
        libusb_fill_control_transfer(transfer.get(), handle.Dev->Handle, buffer, MarkCompleted, &completed,
                                     kAskTimeoutMs);
        transfer->status = LIBUSB_TRANSFER_COMPLETED;
        const uint32_t error = RunTransfer(handle, transfer.get(), &completed, false);
        if (error == KORVO_ERROR_NOT_CONNECTED) return true;  // also when the submission found it gone
        if (error == 0 || transfer->status == LIBUSB_TRANSFER_STALL) return false;
        if (transfer->status == LIBUSB_TRANSFER_CANCELLED || error == KORVO_ERROR_NOT_OPEN) return false;  // closed
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } while (std::chrono::steady_clock::now() < deadline);
    return true;
}

bool LibusbBackend::CancelReads(PlatformHandle id) {
    std::shared_ptr<OpenHandle> handle = FindAnyHandle(id);
    if (!handle) return false;
    std::lock_guard<std::mutex> lock(handle->Lock);
    handle->ReadsCancelled = true;
    // As on close: a cancelled transfer stays allocated until its waiter has taken it out of
    // InFlight under this lock. One that completed before the cancel reached it ends as it came.
    for (libusb_transfer *transfer : handle->InFlight) {
        if (IsBulkRead(*transfer)) libusb_cancel_transfer(transfer);
    }
    return true;
}

uint32_t LibusbBackend::ControlTransfer(OpenHandle &handle, const UsbSetupPacket &setup, const uint8_t *send,
                                        uint8_t *receive, unsigned timeoutMs, uint32_t *transferred) {
    *transferred = 0;
    const bool toHost = (setup.RequestType & LIBUSB_ENDPOINT_IN) != 0;
    // libusb wants the setup packet in front of the data stage.
    std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[LIBUSB_CONTROL_SETUP_SIZE + setup.Length]);
    TransferPtr transfer(libusb_alloc_transfer(0));
    if (!buffer || !transfer) return KORVO_ERROR_TOO_MUCH;
    libusb_fill_control_setup(buffer.get(), setup.RequestType, setup.Request, setup.Value, setup.Index, setup.Length);
    if (!toHost && setup.Length) std::memcpy(buffer.get() + LIBUSB_CONTROL_SETUP_SIZE, send, setup.Length);
    int completed = 0;
    libusb_fill_control_transfer(transfer.get(), handle.Dev->Handle, buffer.get(), MarkCompleted, &completed,
                                 timeoutMs);
    uint32_t error = RunTransfer(handle, transfer.get(), &completed);
    if (error == 0) {
        uint32_t moved = static_cast<uint32_t>(transfer->actual_length);
        if (moved > setup.Length) moved = setup.Length;
        if (toHost && moved) std::memcpy(receive, buffer.get() + LIBUSB_CONTROL_SETUP_SIZE, moved);
        *transferred = moved;
    }
    return error;
}

uint32_t LibusbBackend::BulkTransfer(OpenHandle &handle, uint8_t endpoint, uint8_t *data, uint32_t size,
                                     unsigned timeoutMs, uint32_t *transferred) {
    *transferred = 0;
    if (size > static_cast<uint32_t>(INT_MAX) || (!data && size)) return KORVO_ERROR_INVALID_PARAMETER;
    TransferPtr transfer(libusb_alloc_transfer(0));
    if (!transfer) return KORVO_ERROR_TOO_MUCH;
    int completed = 0;
    // The caller's buffer is used directly: the streaming paths move their blocks without a copy.
    libusb_fill_bulk_transfer(transfer.get(), handle.Dev->Handle, endpoint, data, static_cast<int>(size),
                              MarkCompleted, &completed, timeoutMs);
    uint32_t error = RunTransfer(handle, transfer.get(), &completed);
    // What moved before a failure is reported too (a board unplugged mid-transfer).
    uint32_t moved = transfer->actual_length > 0 ? static_cast<uint32_t>(transfer->actual_length) : 0;
    *transferred = moved > size ? size : moved;
    return error;
}

// --- The generic path ---------------------------------------------------------------------------------

bool LibusbBackend::GenericControlTransfer(PlatformHandle iface, const UsbSetupPacket &setup, uint8_t *data,
                                           uint32_t size, uint32_t *transferred) {
    uint32_t moved = 0;
    if (transferred) *transferred = 0;
    if (setup.Length > size || (!data && setup.Length)) return Fail(KORVO_ERROR_INVALID_PARAMETER);
    try {
        std::shared_ptr<OpenHandle> handle = FindHandle(iface, true);
        if (!handle) return false;
        uint32_t error = ControlTransfer(*handle, setup, data, data, kControlTimeoutMs, &moved);
        if (transferred) *transferred = moved;
        return error == 0 || Fail(error);
    } catch (...) {
        LetThreadEnd();
        return Fail(KORVO_ERROR_TOO_MUCH);
    }
}

bool LibusbBackend::GenericGetDescriptor(PlatformHandle iface, uint8_t type, uint8_t index, uint16_t language,
                                         uint8_t *data, uint32_t size, uint32_t *transferred) {
    // A standard GET_DESCRIPTOR request to the device: it reaches the board, so a board that has
    // gone is noticed here too.
    constexpr uint8_t kStandardDeviceToHost = 0x80;  // device to host, standard, recipient device
    UsbSetupPacket setup{kStandardDeviceToHost, LIBUSB_REQUEST_GET_DESCRIPTOR,
                         static_cast<uint16_t>((type << 8) | index), language,
                         static_cast<uint16_t>(size > 0xFFFF ? 0xFFFF : size)};
    return GenericControlTransfer(iface, setup, data, size, transferred);
}

bool LibusbBackend::GenericReadPipe(PlatformHandle iface, uint8_t pipeId, uint8_t *data, uint32_t size,
                                    uint32_t *transferred) {
    uint32_t moved = 0;
    if (transferred) *transferred = 0;
    if (!(pipeId & LIBUSB_ENDPOINT_IN)) return Fail(KORVO_ERROR_INVALID_PARAMETER);
    try {
        std::shared_ptr<OpenHandle> handle = FindHandle(iface, true);
        if (!handle) return false;
        uint32_t error = BulkTransfer(*handle, pipeId, data, size, 0, &moved);
        if (transferred) *transferred = moved;
        return error == 0 || Fail(error);
    } catch (...) {
        LetThreadEnd();
        return Fail(KORVO_ERROR_TOO_MUCH);
    }
}

bool LibusbBackend::GenericWritePipe(PlatformHandle iface, uint8_t pipeId, const uint8_t *data, uint32_t size,
                                     uint32_t *transferred) {
    uint32_t moved = 0;
    if (transferred) *transferred = 0;
    if (pipeId & LIBUSB_ENDPOINT_IN) return Fail(KORVO_ERROR_INVALID_PARAMETER);
    try {
        std::shared_ptr<OpenHandle> handle = FindHandle(iface, true);
        if (!handle) return false;
        // libusb takes a non-const buffer for both directions; an OUT transfer only reads it.
        uint32_t error = BulkTransfer(*handle, pipeId, const_cast<uint8_t *>(data), size, 0, &moved);
        if (transferred) *transferred = moved;
        return error == 0 || Fail(error);
    } catch (...) {
        LetThreadEnd();
        return Fail(KORVO_ERROR_TOO_MUCH);
    }
}

// --- The vendor driver's requests -------------------------------------------------------------------------

uint32_t LibusbBackend::DriverControl(OpenHandle &handle, const void *in, uint32_t inSize, void *out,
                                      uint32_t outSize, uint32_t *bytesReturned) {
    const uint8_t *request = static_cast<const uint8_t *>(in);
    DriverControlRequest decoded{};
    if (uint32_t error = DecodeControlHeader(request, inSize, &decoded)) return error;
    const UsbSetupPacket &setup = decoded.Setup;
    const bool toHost = (setup.RequestType & LIBUSB_ENDPOINT_IN) != 0;
    uint8_t *reply = static_cast<uint8_t *>(out);
    if (toHost) {
        // The reply lands in the output buffer behind a copy of the header, as the driver returns it.
        if (!reply || static_cast<uint64_t>(decoded.DataOffset) + setup.Length > outSize) return KORVO_ERROR_INVALID_PARAMETER;
        if (reply != request) std::memmove(reply, request, kDriverHeaderSize);
    }
    uint32_t moved = 0;
    uint32_t error = ControlTransfer(handle, setup, request + decoded.DataOffset,
                                     toHost ? reply + decoded.DataOffset : nullptr, decoded.TimeoutMs, &moved);
    if (error == 0) *bytesReturned = decoded.DataOffset + moved;
    return error;
}

uint32_t LibusbBackend::DriverBulk(OpenHandle &handle, const void *in, uint32_t inSize, void *out, uint32_t outSize,
                                   uint32_t *bytesReturned) {
    DriverBulkRequest decoded{};
    if (uint32_t error = DecodeBulkHeader(static_cast<const uint8_t *>(in), inSize, &decoded)) return error;
    uint32_t moved = 0;
    uint32_t error = BulkTransfer(handle, decoded.Endpoint, static_cast<uint8_t *>(out), outSize, decoded.TimeoutMs,
                                  &moved);
    *bytesReturned = moved;
    return error;
}

bool LibusbBackend::DeviceIoControl(PlatformHandle handle, uint32_t code, const void *in, uint32_t inSize, void *out,
                                    uint32_t outSize, uint32_t *bytesReturned) {
    uint32_t returned = 0;
    if (bytesReturned) *bytesReturned = 0;
    try {
        std::shared_ptr<OpenHandle> file = FindHandle(handle, false);
        if (!file) return false;
        uint32_t error;
        if (code == kIoctlControlTransfer) error = DriverControl(*file, in, inSize, out, outSize, &returned);
        else if (code == kIoctlBulkTransfer) error = DriverBulk(*file, in, inSize, out, outSize, &returned);
        else error = KORVO_ERROR_NOT_SUPPORTED;  // a code the vendor driver does not know
        if (bytesReturned) *bytesReturned = returned;
        return error == 0 || Fail(error);
    } catch (...) {
        LetThreadEnd();
        return Fail(KORVO_ERROR_TOO_MUCH);
    }
}

}  // namespace korvo::libusb
