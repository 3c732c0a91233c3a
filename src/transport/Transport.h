// The transport's operations on a slot of the device table: the transfers over both driver paths,
// the per-thread handles, the cancelling of bulk reads, the device-descriptor read, and what a
// failed transfer does to the slot (HandleTransferError). The layers above call these; the
// transport calls nothing of theirs, and tells the layer above of a closed slot through the
// observer it installs (SetSlotObserver).
#pragma once

#include <cstdint>

#include "KORVO.h"
#include "transport/DeviceRecord.h"
#include "transport/Platform.h"

namespace korvo {

// --- Transfers (transport/Transport.cpp); `slot` is already resolved ------------------------------

uint32_t RawVendorRead(uint32_t slot, uint8_t bRequest, uint16_t wValue, uint16_t wIndex, uint32_t *length,
                       void *buffer);
uint32_t RawVendorWrite(uint32_t slot, uint8_t bRequest, uint16_t wValue, uint16_t wIndex, uint32_t length,
                        const void *data);
uint32_t DriverControlRead(uint32_t slot, uint8_t requestTypeBits, uint8_t bRequest, uint16_t wValue,
                           uint16_t wIndex, uint32_t *length, void *buffer);
uint32_t HandleControlWrite(PlatformHandle handle, uint8_t bRequest, uint16_t wValue, uint16_t wIndex,
                            uint32_t length, const void *data);
uint32_t RawBulkIn(uint32_t slot, uint32_t pipeId, void *buffer, uint32_t size, uint32_t *bytesRead);
uint32_t RawBulkOut(uint32_t slot, uint32_t pipeId, const void *buffer, uint32_t size, uint32_t *bytesWritten);
PlatformHandle ThreadDeviceHandle(uint32_t slot);
void AddThreadHandle(uint32_t slot, PlatformHandle handle);
// Ends the bulk read that the thread `thread` (its CurrentThreadTag()) has under way on the board
// in `slot`: the read fails with KORVO_ERROR_ABORTED. When the thread has none under way, its next bulk read on
// the board fails so instead, at once, so that a cancel that comes just before the read is not
// lost. The read ended uses the cancel up: the thread's read after it goes on as usual (a worker
// whose read after its stop request failed with KORVO_ERROR_ABORTED can read again to take what the board still
// holds). Reads of other threads go on, also on a generic-driver board where all threads share
// one interface handle. A cancel names one thread by identifier and serial: a thread given the
// same identifier later (or earlier) is never cancelled by it. Use: the worker records
// CurrentThreadTag() before it first looks at its stop flag; whoever stops it sets the flag, then
// calls this (also when the slot is lost or closed: nothing is sent to the board). 0; KORVO_ERROR_INDEX_OUT_OF_RANGE
// for a slot out of range; the platform's error when it cannot cancel (KORVO_ERROR_NOT_SUPPORTED
// where the back end has no means yet).
uint32_t CancelBulkReads(uint32_t slot, ThreadTag thread);

// Reads the board's 18-byte device descriptor (request 6 for the device descriptor) into
// `descriptor`, with the trace's record of it: 0; KORVO_ERROR_SHORT_DESCRIPTOR for the vendor driver's short answer; or the
// failure's result code (through HandleTransferError on the generic driver).
uint32_t ReadDeviceDescriptor(uint32_t slot, uint8_t (&descriptor)[18]);

// --- The slot's link (transport/Slots.cpp) ----------------------------------------------------------

// What the layer above is told of a slot, and asked. Installed once, before the first enumeration;
// a member left null is not called (a closed slot tells no one; every thread may transfer).
struct SlotObserver {
    // The slot has been closed and its handles with it: by the caller (lost false) or because a
    // transfer found its board gone (lost true; the slot then answers KORVO_ERROR_DEVICE_REMOVED
    // until the loss is acknowledged). From the closing thread, no lock of the transport's held.
    void (*Closed)(uint32_t slot, bool lost) = nullptr;
    // Whether the calling thread may transfer on the board that holds the slot now (a worker
    // started for the slot's last board may not). Asked under the slot's handle-table lock.
    bool (*MayTransfer)(uint32_t slot) = nullptr;
};
void SetSlotObserver(const SlotObserver &observer);
// The observer's answer for the calling thread (true when none is installed).
bool ThreadMayTransfer(uint32_t slot);

// Closes what the slot holds; the slot is then free. 0, or the platform's error when closing
// faults (KORVO_ERROR_TRANSFER_FAILED when it gives none).
uint32_t CloseSlot(uint32_t slot);
// Maps the calling thread's last platform error after a failed transfer. A board that is gone
// closes the slot and marks it lost (KORVO_ERROR_DEVICE_REMOVED). Given the handle the transfer
// went through, a slot that no longer holds that handle (closed and taken by a board again since)
// is left as it is.
uint32_t HandleTransferError(uint32_t slot);
uint32_t HandleTransferError(uint32_t slot, PlatformHandle through);

// --- The platform (transport/PlatformInstance.cpp) ---------------------------------------------------

// Releases the system's back end (at unload, when no thread of the library is left), so that its
// USB library stops its own threads before it is unloaded. The simulated bus stays.
void ReleaseSystemBackend();

}  // namespace korvo
