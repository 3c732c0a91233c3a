// The libusb result -> Windows number table, and the transfer statuses that feed it.
#if __has_include(<libusb.h>)  // built with the libusb back end only
#include <gtest/gtest.h>
#include <libusb.h>

#include "transport/libusb/LibusbErrors.h"

namespace {

using korvo::libusb::WindowsErrorOf;
using korvo::libusb::WindowsErrorOfTransferStatus;

struct Case {
    int Input;
    uint32_t Expected;
};

TEST(LibusbErrors, EveryLibusbErrorHasItsWindowsNumber) {
    const Case cases[] = {
        {LIBUSB_SUCCESS, 0},
        {17, 0},  // a positive result is a count, not an error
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
        {LIBUSB_ERROR_NO_MEM, 14},
        {LIBUSB_ERROR_NOT_SUPPORTED, 50},
        {LIBUSB_ERROR_OTHER, 31},
        {-1234, 31},  // a code newer than the table
    };
    for (const Case &c : cases) EXPECT_EQ(WindowsErrorOf(c.Input), c.Expected) << "libusb result " << c.Input;
}

TEST(LibusbErrors, TransferStatusesMapThroughTheTable) {
    const Case cases[] = {
        {LIBUSB_TRANSFER_COMPLETED, 0},
        {LIBUSB_TRANSFER_ERROR, 31},
        {LIBUSB_TRANSFER_TIMED_OUT, 1460},
        {LIBUSB_TRANSFER_CANCELLED, 995},  // the handle was closed under a waiting transfer
        {LIBUSB_TRANSFER_STALL, 31},
        {LIBUSB_TRANSFER_NO_DEVICE, 1167},  // unplugged: one of the numbers that mean the board is gone
        {LIBUSB_TRANSFER_OVERFLOW, 234},
        {99, 31},
    };
    for (const Case &c : cases) EXPECT_EQ(WindowsErrorOfTransferStatus(c.Input), c.Expected) << "status " << c.Input;
}

}  // namespace
#endif
