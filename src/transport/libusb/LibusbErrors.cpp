// The one table that turns libusb results into the Windows error numbers every back end reports.
// Each row says which Windows number a libusb result becomes and why; results the table does not
// know (a newer libusb) become 31, a transfer that failed without a more precise number.
//
// Transfer statuses reach the table through the libusb_error they stand for: a cancelled transfer
// (its handle was closed while it waited) is LIBUSB_ERROR_INTERRUPTED and so 995, a stall is
// LIBUSB_ERROR_PIPE, a board that left the bus LIBUSB_ERROR_NO_DEVICE and so 1167.
#include "transport/libusb/LibusbErrors.h"

#include <libusb.h>

#include "KORVO.h"

namespace korvo::libusb {

namespace {

struct ErrorMapping {
    int libusbError;
    uint32_t windowsError;
};

constexpr ErrorMapping kErrorTable[] = {
    {LIBUSB_SUCCESS, KORVO_SUCCESS},
    // 31 ERROR_GEN_FAILURE: the transfer failed on the bus (CRC, bit stuffing, babble).
    {LIBUSB_ERROR_IO, KORVO_ERROR_TRANSFER_FAILED},
    // 87 ERROR_INVALID_PARAMETER.
    {LIBUSB_ERROR_INVALID_PARAM, KORVO_ERROR_INVALID_PARAMETER},
    // 5 ERROR_ACCESS_DENIED: no permission on the board's device node.
    {LIBUSB_ERROR_ACCESS, KORVO_ERROR_ACCESS_DENIED},
    // 1167 ERROR_DEVICE_NOT_CONNECTED: the board was unplugged.
    {LIBUSB_ERROR_NO_DEVICE, KORVO_ERROR_NOT_CONNECTED},
    // 2 ERROR_FILE_NOT_FOUND: no such device, interface or endpoint.
    {LIBUSB_ERROR_NOT_FOUND, KORVO_ERROR_NO_BOARD},
    // 32 ERROR_SHARING_VIOLATION: another handle (usually another process) claimed the interface.
    {LIBUSB_ERROR_BUSY, KORVO_ERROR_SHARING_VIOLATION},
    // 1460 ERROR_TIMEOUT: the transfer's time-out elapsed.
    {LIBUSB_ERROR_TIMEOUT, KORVO_ERROR_TIMEOUT},
    // 234 ERROR_MORE_DATA: the board sent more than the buffer holds.
    {LIBUSB_ERROR_OVERFLOW, KORVO_ERROR_MORE_DATA},
    // 31 ERROR_GEN_FAILURE: the board stalled the request.
    {LIBUSB_ERROR_PIPE, KORVO_ERROR_TRANSFER_FAILED},
    // 995 ERROR_OPERATION_ABORTED.
    {LIBUSB_ERROR_INTERRUPTED, KORVO_ERROR_ABORTED},
    // 14 ERROR_OUTOFMEMORY: the library's own no-memory code.
    {LIBUSB_ERROR_NO_MEM, KORVO_ERROR_TOO_MUCH},
    // 50 ERROR_NOT_SUPPORTED: the system cannot do this (e.g. detaching a kernel driver).
    {LIBUSB_ERROR_NOT_SUPPORTED, KORVO_ERROR_NOT_SUPPORTED},
    // 31 ERROR_GEN_FAILURE.
    {LIBUSB_ERROR_OTHER, KORVO_ERROR_TRANSFER_FAILED},
};

constexpr uint32_t kUnknownError = KORVO_ERROR_TRANSFER_FAILED;

}  // namespace

uint32_t WindowsErrorOf(int libusbError) {
    if (libusbError > 0) return KORVO_SUCCESS;
    for (const ErrorMapping &m : kErrorTable) {
        if (m.libusbError == libusbError) return m.windowsError;
    }
    return kUnknownError;
}

int LibusbErrorOfTransferStatus(int transferStatus) {
    switch (transferStatus) {
    case LIBUSB_TRANSFER_COMPLETED: return LIBUSB_SUCCESS;
    case LIBUSB_TRANSFER_ERROR: return LIBUSB_ERROR_IO;
    case LIBUSB_TRANSFER_TIMED_OUT: return LIBUSB_ERROR_TIMEOUT;
    case LIBUSB_TRANSFER_CANCELLED: return LIBUSB_ERROR_INTERRUPTED;
    case LIBUSB_TRANSFER_STALL: return LIBUSB_ERROR_PIPE;
    case LIBUSB_TRANSFER_NO_DEVICE: return LIBUSB_ERROR_NO_DEVICE;
    case LIBUSB_TRANSFER_OVERFLOW: return LIBUSB_ERROR_OVERFLOW;
    default: return LIBUSB_ERROR_OTHER;
    }
}

uint32_t WindowsErrorOfTransferStatus(int transferStatus) {
    return WindowsErrorOf(LibusbErrorOfTransferStatus(transferStatus));
}

}  // namespace korvo::libusb
