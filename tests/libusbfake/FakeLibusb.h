// The tests' controls of the fake libusb (FakeLibusb.cpp), a stand-in for libusb-1.0 that this test
// program links in place of the shared library. Its bus holds four devices, listed in this order:
//
//   SecondRunning  our vendor, PID 0x8041 (running), bus 1, ports 1.10
//   OtherVendor    another vendor's board,  PID 0x8040, bus 1, port 3
//   Running        our vendor, PID 0x8040 (running), bus 1, ports 1.4
//   Waiting        our vendor, PID 0x0040 (waiting for its firmware), bus 1, port 2
//
// Each has interface 0 with two alternate settings: 0 with the four bulk pipes of the boards (IN
// 0x86 and 0x82, OUT 0x02 and 0x06, 512 bytes), 1 with one interrupt IN pipe (0x81, 64 bytes,
// interval 4). The fake "device" answers control transfers at once, keeps what bulk OUT transfers
// send, and holds bulk IN transfers until the test queues data for them; completions reach the
// back end through libusb_handle_events_completed, one event-handling thread at a time, as with
// libusb itself.
#pragma once
#if defined(KORVO_WITH_LIBUSB)

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace korvo::fakeusb {

inline constexpr uint16_t kVendorId = 0x1234;
inline constexpr uint16_t kOtherVendorId = 0x9999;

enum class Board { SecondRunning, OtherVendor, Running, Waiting };

// Every board plugged in again, idle and free; the device side's records and the counters cleared.
void Reset();
// Pulls a board out: its pending transfers complete with LIBUSB_TRANSFER_NO_DEVICE, it leaves the
// device list, and every later transfer or claim on it fails with LIBUSB_ERROR_NO_DEVICE.
void Unplug(Board board);
void UnplugAll();
// The board's waiting transfers end with a transaction error (LIBUSB_TRANSFER_ERROR), as a host
// controller ends a transfer that the board stopped answering. With `unplugged` the board has left
// the bus as well (as after Unplug, which the kernel reports only after such errors).
void TransactionError(Board board, bool unplugged);
// Another process has claimed interface 0 (claims fail with LIBUSB_ERROR_BUSY, bulk transfers of
// handles without the claim with LIBUSB_ERROR_IO), or this process may not open the device node
// (opens fail with LIBUSB_ERROR_ACCESS).
void HoldElsewhere(Board board, bool held);
void DenyAccess(Board board, bool denied);

// --- The device side ---------------------------------------------------------------------------

// A control transfer as the device received it.
struct ControlRecord {
    Board On;
    std::array<uint8_t, 8> Setup;  // the setup packet's bytes on the wire
    std::vector<uint8_t> Data;     // the data stage of a host-to-device request
    unsigned TimeoutMs;
};
std::vector<ControlRecord> TakeControls();  // everything received since the last call

// How the device answers a request code. Normal: a device-to-host request gets the bytes of
// ReplyWith (cut to wLength; a GET_DESCRIPTOR of the device descriptor gets the board's own).
// Stall: the request is stalled. Never: no answer; a transfer with a time-out times out at once,
// one without waits until it is cancelled or the board is unplugged.
enum class Answer { Normal, Stall, Never };
void AnswerRequest(uint8_t request, Answer answer);
void ReplyWith(std::vector<uint8_t> bytes);

// One bulk IN transfer's worth of data for a pipe: the next read of that pipe completes with it
// (a short read when it is smaller than the read; an overflow when it is larger).
void QueueIn(Board board, uint8_t endpoint, std::vector<uint8_t> bytes);
std::vector<uint8_t> TakeOut(Board board, uint8_t endpoint);  // bytes the OUT pipe received
size_t WaitingTransfers();  // submitted and not answered yet (reads without data, unanswered requests)

// --- Bookkeeping ------------------------------------------------------------------------------
int InitCalls();
int ExitCalls();
int OpenHandles();               // libusb device handles open
bool Claimed(Board board);       // interface 0 claimed by one of our handles
int LiveConfigDescriptors();     // handed out and not freed
// Uses of libusb that its contract forbids (freeing a transfer in flight, closing a handle with
// transfers in flight, exiting with handles open, a control buffer that does not match wLength, ...).
std::vector<std::string> Misuses();

}  // namespace korvo::fakeusb

#endif
