// The one table that turns libusb results into Windows error numbers.
//
//   libusb result                  Windows number  why
//   LIBUSB_SUCCESS                    0
//   LIBUSB_ERROR_IO                  31            ERROR_GEN_FAILURE: the transfer failed on the bus
//   LIBUSB_ERROR_INVALID_PARAM       87            ERROR_INVALID_PARAMETER
//   LIBUSB_ERROR_ACCESS               5            ERROR_ACCESS_DENIED: no permission on the device node
//   LIBUSB_ERROR_NO_DEVICE         1167            ERROR_DEVICE_NOT_CONNECTED: the board was unplugged
//   LIBUSB_ERROR_NOT_FOUND            2            ERROR_FILE_NOT_FOUND: no such device or interface
//   LIBUSB_ERROR_BUSY                32            ERROR_SHARING_VIOLATION: another handle (usually
//                                                  another process) has claimed the interface
//   LIBUSB_ERROR_TIMEOUT           1460            ERROR_TIMEOUT: the transfer's time-out elapsed
//   LIBUSB_ERROR_OVERFLOW           234            ERROR_MORE_DATA: the board sent more than asked for
//   LIBUSB_ERROR_PIPE                31            ERROR_GEN_FAILURE: the board stalled the request
//   LIBUSB_ERROR_INTERRUPTED        995            ERROR_OPERATION_ABORTED
//   LIBUSB_ERROR_NO_MEM               8            ERROR_NOT_ENOUGH_MEMORY
//   LIBUSB_ERROR_NOT_SUPPORTED       50            ERROR_NOT_SUPPORTED
//   LIBUSB_ERROR_OTHER and anything
//   this table does not know         31            ERROR_GEN_FAILURE
//
// Transfer statuses reach the table through the libusb_error they stand for: a cancelled transfer
// (its handle was closed while it waited) is LIBUSB_ERROR_INTERRUPTED and so 995, a stall is
// LIBUSB_ERROR_PIPE, a board that left the bus LIBUSB_ERROR_NO_DEVICE.
#include "transport/libusb/LibusbErrors.h"

#include <libusb.h>

namespace korvo::libusb {

namespace {

struct ErrorMapping {
    int libusbError;
    uint32_t windowsError;
};

constexpr ErrorMapping kErrorTable[] = {
    {LIBUSB_SUCCESS, 0},
    {LIBUSB_ERROR_IO, 31},
    {LIBUSB_ERROR_INVALID_PARAM, 87},
    {LIBUSB_ERROR_ACCESS, 5},
    {LIBUSB_ERROR_NO_DEVICE, 1167},
    {LIBUSB_ERROR_NOT_FOUND, 2},
    {LIBUSB_ERROR_BUSY, 32},
    {LIBUSB_ERROR_TIMEOUT, 1460},
    {LIBUSB_ERROR_OVERFLOW, 234},
    {LIBUSB_ERROR_PIPE, 31},
    {LIBUSB_ERROR_INTERRUPTED, 995},
    {LIBUSB_ERROR_NO_MEM, 8},
    {LIBUSB_ERROR_NOT_SUPPORTED, 50},
    {LIBUSB_ERROR_OTHER, 31},
};

constexpr uint32_t kUnknownError = 31;

}  // namespace

uint32_t WindowsErrorOf(int libusbError) {
    if (libusbError > 0) return 0;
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
