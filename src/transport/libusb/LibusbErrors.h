// libusb results in the Windows numbering that every platform back end reports.
#pragma once

#include <cstdint>

namespace korvo::libusb {

// The Windows error number for a libusb_error value (0 for LIBUSB_SUCCESS and for positive
// values, which libusb uses for counts). The table is in LibusbErrors.cpp.
uint32_t WindowsErrorOf(int libusbError);

// The libusb_error value that a completed transfer's libusb_transfer_status stands for
// (LIBUSB_SUCCESS for LIBUSB_TRANSFER_COMPLETED).
int LibusbErrorOfTransferStatus(int transferStatus);

// The Windows error number of a transfer status: WindowsErrorOf(LibusbErrorOfTransferStatus(s)).
uint32_t WindowsErrorOfTransferStatus(int transferStatus);

}  // namespace korvo::libusb
