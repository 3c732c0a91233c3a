// A fake of the libusb-1.0 functions that the libusb back end calls. Its definitions are part of
// this test program, so the linker binds the back end's calls to them rather than to the shared
// library. The devices, the device side and the controls are described in FakeLibusb.h.
#if defined(KORVO_WITH_LIBUSB)
#include "libusbfake/FakeLibusb.h"

#include <libusb.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <utility>

using korvo::fakeusb::Answer;
using korvo::fakeusb::Board;

// Simulates a small USB bus in memory for the back end's tests, with the state of libusb and of
// the devices in one shared Fake guarded by its mutex. A submitted transfer is either answered at
// once or parked in Waiting until queued data, a cancel or an unplug ends it. Finish then puts it
// into Ready, and its callback runs later, inside libusb_handle_events_completed, on whichever
// thread is handling events. The test controls change the same state from the device's side.
// Breaches of libusb's contract are collected in Misuses, which a test can read at the end.
struct libusb_context {
    bool Live = false;
};

// Elements of Fake::Devices are handed out as libusb_device pointers, so a board that leaves the
// bus stays in the vector with Plugged cleared instead of being erased. The field order matters to
// kBoards, which fills the first five and leaves the flags at their defaults.
struct libusb_device {
    Board Id;
    uint16_t VendorId, ProductId;
    uint8_t Bus;
    std::vector<uint8_t> Ports;
    bool Plugged = true, HeldElsewhere = false, AccessDenied = false;
};

// The claim is kept per handle because one board can be open through several handles, of which at
// most one holds the interface.
struct libusb_device_handle {
    libusb_device *Device;
    bool Claimed = false;
};

namespace korvo::fakeusb {
namespace {

using Pipe = std::pair<Board, uint8_t>;

// The pristine bus, in the order in which libusb_get_device_list returns it. Reset copies it back,
// which also restores the flags of each board.
const libusb_device kBoards[] = {
    {Board::SecondRunning, kVendorId, 0x8041, 1, {1, 10}},
    {Board::OtherVendor, kOtherVendorId, 0x8040, 1, {3}},
    {Board::Running, kVendorId, 0x8040, 1, {1, 4}},
    {Board::Waiting, kVendorId, 0x0040, 1, {2}},
};

// Transfers follows each transfer's life: false after allocation, true from an accepted submit,
// false again just before the callback. While the value is true the transfer also sits in Waiting,
// in Ready or in the batch being handled.
struct Fake {
    std::mutex Mutex;  // everything below
    std::condition_variable Events;  // a transfer is ready, or a round of event handling ended
    libusb_context Context;
    std::vector<libusb_device> Devices{std::begin(kBoards), std::end(kBoards)};
    std::set<libusb_device_handle *> Handles;
    std::map<libusb_transfer *, bool> Transfers;  // allocated -> in flight (submitted, callback not run)
    std::deque<libusb_transfer *> Waiting;        // submitted, not answered by the device yet
    std::deque<libusb_transfer *> Ready;          // answered; callbacks not run yet
    bool Handling = false;                        // a thread is handling events
    std::vector<ControlRecord> Controls;
    // Keyed by request code alone, so a setting applies to that request on every board.
    std::map<uint8_t, Answer> Answers;
    std::vector<uint8_t> Reply;
    // Each inner vector is the data of one read, so the boundaries between the queued chunks are
    // kept.
    std::map<Pipe, std::deque<std::vector<uint8_t>>> In;
    // Successive writes to a pipe are appended to one run of bytes, so the boundaries between them
    // are not kept.
    std::map<Pipe, std::vector<uint8_t>> Out;
    int Inits = 0, Exits = 0, LiveConfigs = 0;
    std::vector<std::string> Misuses;
};

// The static is built on first use, which C++ makes safe between threads. Its mutex is not taken
// here: callers lock it themselves.
Fake &F() {
    static Fake fake;
    return fake;
}

// The search result is dereferenced unchecked, which relies on kBoards having an entry for each
// Board value.
libusb_device &DeviceOf(Fake &f, Board board) {
    return *std::find_if(f.Devices.begin(), f.Devices.end(), [&](const libusb_device &d) { return d.Id == board; });
}

// Needs the mutex held. It only queues the result: the transfer still counts as in flight until
// its callback is due, and a caller that found it in Waiting must remove it from there itself.
void Finish(Fake &f, libusb_transfer *t, libusb_transfer_status status, int length) {
    t->status = status;
    t->actual_length = length;
    f.Ready.push_back(t);
    // Threads wait on this one condition for different reasons, so all are woken; a single wake-up
    // could go to a thread that is merely waiting for its turn to handle events.
    f.Events.notify_all();
}

// Completes every waiting read of a pipe that has data queued.
void FeedReads(Fake &f) {
    // Goes through Waiting from the oldest submission on, so when several reads wait on one pipe
    // the first submitted gets the first chunk.
    for (auto it = f.Waiting.begin(); it != f.Waiting.end();) {
        libusb_transfer *t = *it;
        auto queue = f.In.find({t->dev_handle->Device->Id, t->endpoint});
        // Control transfers can be parked in Waiting too, and bulk data must not complete them.
        if (t->type != LIBUSB_TRANSFER_TYPE_BULK || queue == f.In.end() || queue->second.empty()) {
            ++it;
            continue;
        }
        // The chunk is moved out first because pop_front destroys the element it was stored in.
        std::vector<uint8_t> chunk = std::move(queue->second.front());
        queue->second.pop_front();
        const int n = std::min(static_cast<int>(chunk.size()), t->length);
        std::memcpy(t->buffer, chunk.data(), static_cast<size_t>(n));
        // With a 512-byte read, a chunk of 100 bytes completes with length 100. A chunk of 600
        // fills the buffer with 512 bytes and ends as an overflow; the other 88 are dropped with
        // the chunk.
        Finish(f, t, static_cast<int>(chunk.size()) > t->length ? LIBUSB_TRANSFER_OVERFLOW : LIBUSB_TRANSFER_COMPLETED, n);
        it = f.Waiting.erase(it);
    }
}

// The device descriptor as the board sends it: 18 bytes, little-endian, in field order.
std::vector<uint8_t> DescriptorBytes(const libusb_device &d) {
    // USB sends 16-bit fields low byte first, so product ID 0x8040 goes out as 0x40, 0x80.
    auto lo = [](uint16_t w) { return static_cast<uint8_t>(w); };
    auto hi = [](uint16_t w) { return static_cast<uint8_t>(w >> 8); };
    return {LIBUSB_DT_DEVICE_SIZE, LIBUSB_DT_DEVICE, 0x00, 0x02, 0xFF, 0, 0, 64, lo(d.VendorId), hi(d.VendorId),
            lo(d.ProductId), hi(d.ProductId), 0x00, 0x01, 0, 0, 0, 1};
}

// The same as libusb's structure, whose fields lie without gaps in the same order.
libusb_device_descriptor DescriptorOf(const libusb_device &d) {
    // The plain copy below is right only if the structure has no padding and the host is
    // little-endian. Elsewhere the build stops here instead of giving swapped IDs.
    static_assert(sizeof(libusb_device_descriptor) == LIBUSB_DT_DEVICE_SIZE && std::endian::native == std::endian::little);
    libusb_device_descriptor descriptor;
    std::memcpy(&descriptor, DescriptorBytes(d).data(), sizeof descriptor);
    return descriptor;
}

// Needs the mutex held and the transfer already marked in flight. The request is recorded before
// its answer is chosen, so stalled and unanswered requests show up in TakeControls as well.
void AnswerControl(Fake &f, libusb_device &d, libusb_transfer *t) {
    const uint8_t *setup = t->buffer;
    // Bytes 6 and 7 of the setup packet hold wLength, low byte first: 0x2C, 0x01 means 300.
    const int wLength = setup[6] | (setup[7] << 8);
    const bool toHost = (setup[0] & LIBUSB_ENDPOINT_IN) != 0;
    // A control buffer is the 8-byte setup packet followed by the data stage, so a wLength of 4
    // calls for a transfer length of 12.
    if (t->length != static_cast<int>(LIBUSB_CONTROL_SETUP_SIZE) + wLength) {
        f.Misuses.push_back("control buffer does not match wLength");
    }
    ControlRecord record{d.Id, {}, {}, t->timeout};
    std::copy(setup, setup + 8, record.Setup.begin());
    if (!toHost) record.Data.assign(setup + 8, setup + 8 + wLength);
    f.Controls.push_back(std::move(record));

    const Answer answer = f.Answers.count(setup[1]) ? f.Answers[setup[1]] : Answer::Normal;
    if (answer == Answer::Stall) return Finish(f, t, LIBUSB_TRANSFER_STALL, 0);
    if (answer == Answer::Never) {
        // The time-out is reported without any time passing, so a test of a 42-second limit ends
        // at once.
        if (t->timeout != 0) return Finish(f, t, LIBUSB_TRANSFER_TIMED_OUT, 0);
        f.Waiting.push_back(t);
        return;
    }
    // The length reported for a control transfer covers the data stage only, without the setup
    // packet.
    if (!toHost) return Finish(f, t, LIBUSB_TRANSFER_COMPLETED, wLength);
    // The first byte must be exactly the standard device-to-host request: a vendor request such as
    // 0xC0 gets Reply even if its request code is the same. Byte 3 is the high half of wValue,
    // where the descriptor type stands.
    const bool deviceDescriptor = setup[0] == LIBUSB_ENDPOINT_IN && setup[1] == LIBUSB_REQUEST_GET_DESCRIPTOR &&
                                  setup[3] == LIBUSB_DT_DEVICE;
    const std::vector<uint8_t> reply = deviceDescriptor ? DescriptorBytes(d) : f.Reply;
    // The shorter side wins: five reply bytes for a wLength of 4 give 4, three for a wLength of 8
    // give 3.
    const int n = std::min(wLength, static_cast<int>(reply.size()));
    std::copy(reply.begin(), reply.begin() + n, t->buffer + LIBUSB_CONTROL_SETUP_SIZE);
    Finish(f, t, LIBUSB_TRANSFER_COMPLETED, n);
}

// Interface 0: alternate setting 0 with the four bulk pipes, 1 with an interrupt pipe.
struct ConfigBlock {
    libusb_config_descriptor Config;  // first: the pointer handed out is the block's
    libusb_interface Interface;
    libusb_interface_descriptor Settings[2];
    libusb_endpoint_descriptor Endpoints[5];
};

}  // namespace

// --- Controls ------------------------------------------------------------------------------------

namespace {
// Runs fn with the mutex held. The mutex is not recursive, so fn must not call another control or
// a libusb function that locks. The plain auto return type hands results back by value, so no
// reference into the state outlives the lock.
template <class Fn>
auto Locked(Fn fn) {
    std::lock_guard<std::mutex> lock(F().Mutex);
    return fn(F());
}
}  // namespace

void Reset() {
    Locked([](Fake &f) {
        f.Devices.assign(std::begin(kBoards), std::end(kBoards));
        // The queues are emptied without running callbacks, so transfers have to be finished
        // before a reset; one dropped here would never complete.
        f.Waiting.clear();
        f.Ready.clear();
        f.Controls.clear();
        f.Answers.clear();
        f.Reply.clear();
        f.In.clear();
        f.Out.clear();
        f.Misuses.clear();
        // Handles, Transfers, Context and LiveConfigs are left alone because they describe objects
        // the back end may still own. Clearing them would hide leaks and turn a later close or
        // free into a misuse.
        f.Inits = f.Exits = 0;
    });
}

namespace {
// Ends every waiting transfer of a board with `status`.
void EndWaiting(Fake &f, Board board, libusb_transfer_status status) {
    // Affects waiting transfers only: one that was already answered keeps its status in Ready.
    for (auto it = f.Waiting.begin(); it != f.Waiting.end();) {
        if ((*it)->dev_handle->Device->Id != board) {
            ++it;
            continue;
        }
        Finish(f, *it, status, 0);
        it = f.Waiting.erase(it);
    }
}
}  // namespace

void Unplug(Board board) {
    Locked([board](Fake &f) {
        // The flag and the waiting transfers change under one lock, so no submit can slip in
        // between and wait on a board that is gone.
        DeviceOf(f, board).Plugged = false;
        EndWaiting(f, board, LIBUSB_TRANSFER_NO_DEVICE);
    });
}

void TransactionError(Board board, bool unplugged) {
    Locked([board, unplugged](Fake &f) {
        if (unplugged) DeviceOf(f, board).Plugged = false;
        EndWaiting(f, board, LIBUSB_TRANSFER_ERROR);
    });
}

void UnplugAll() {
    // Reads the constant table, not Devices, and so needs no lock of its own; holding one around
    // the loop would deadlock, since Unplug locks.
    for (const libusb_device &d : kBoards) Unplug(d.Id);
}

void HoldElsewhere(Board board, bool held) {
    Locked([&](Fake &f) { DeviceOf(f, board).HeldElsewhere = held; });
}
void DenyAccess(Board board, bool denied) {
    Locked([&](Fake &f) { DeviceOf(f, board).AccessDenied = denied; });
}

std::vector<ControlRecord> TakeControls() {
    return Locked([](Fake &f) { return std::exchange(f.Controls, {}); });
}
void AnswerRequest(uint8_t request, Answer answer) {
    Locked([&](Fake &f) { f.Answers[request] = answer; });
}
void ReplyWith(std::vector<uint8_t> bytes) {
    Locked([&](Fake &f) { f.Reply = std::move(bytes); });
}

void QueueIn(Board board, uint8_t endpoint, std::vector<uint8_t> bytes) {
    Locked([&](Fake &f) {
        f.In[{board, endpoint}].push_back(std::move(bytes));
        // A read that is already waiting is completed here; without one the chunk stays queued for
        // a later submit.
        FeedReads(f);
    });
}
std::vector<uint8_t> TakeOut(Board board, uint8_t endpoint) {
    // Indexing creates an empty entry for a pipe that was never written, so asking about such a
    // pipe yields no bytes.
    return Locked([&](Fake &f) { return std::exchange(f.Out[{board, endpoint}], {}); });
}
size_t WaitingTransfers() {
    return Locked([](Fake &f) { return f.Waiting.size(); });
}

int InitCalls() {
    return Locked([](Fake &f) { return f.Inits; });
}
int ExitCalls() {
    return Locked([](Fake &f) { return f.Exits; });
}
int OpenHandles() {
    return Locked([](Fake &f) { return static_cast<int>(f.Handles.size()); });
}
bool Claimed(Board board) {
    return Locked([board](Fake &f) {
        return std::any_of(f.Handles.begin(), f.Handles.end(),
                           [&](const libusb_device_handle *h) { return h->Claimed && h->Device->Id == board; });
    });
}
int LiveConfigDescriptors() {
    return Locked([](Fake &f) { return f.LiveConfigs; });
}
std::vector<std::string> Misuses() {
    return Locked([](Fake &f) { return f.Misuses; });
}

}  // namespace korvo::fakeusb

// --- The libusb functions ----------------------------------------------------------------------------

using korvo::fakeusb::F;
using korvo::fakeusb::Fake;

extern "C" {

int LIBUSB_CALL libusb_init(libusb_context **context) {
    Fake &f = F();
    std::lock_guard<std::mutex> lock(f.Mutex);
    // The second call is recorded but still succeeds, and it gets the same context.
    if (f.Context.Live) f.Misuses.push_back("a second context while one is live (the fake has one)");
    f.Inits++;
    f.Context.Live = true;
    *context = &f.Context;
    return LIBUSB_SUCCESS;
}

void LIBUSB_CALL libusb_exit(libusb_context *context) {
    Fake &f = F();
    std::lock_guard<std::mutex> lock(f.Mutex);
    if (context != &f.Context || !f.Context.Live) f.Misuses.push_back("libusb_exit of a context not live");
    if (!f.Handles.empty()) f.Misuses.push_back("libusb_exit with device handles open");
    f.Context.Live = false;
    f.Exits++;
}

ssize_t LIBUSB_CALL libusb_get_device_list(libusb_context *context, libusb_device ***list) {
    Fake &f = F();
    std::lock_guard<std::mutex> lock(f.Mutex);
    if (context != &f.Context || !f.Context.Live) {
        f.Misuses.push_back("device list of a context not live");
        return LIBUSB_ERROR_INVALID_PARAM;
    }
    // One slot more than there are devices, zeroed by calloc, leaves the list null-terminated as
    // libusb promises: four boards take five slots.
    auto **out = static_cast<libusb_device **>(std::calloc(f.Devices.size() + 1, sizeof(libusb_device *)));
    if (!out) return LIBUSB_ERROR_NO_MEM;
    ssize_t n = 0;
    for (libusb_device &d : f.Devices) {
        if (d.Plugged) out[n++] = &d;
    }
    *list = out;
    return n;
}

// The second argument asks libusb to drop device references. Devices have no reference count here,
// so only the array is freed.
void LIBUSB_CALL libusb_free_device_list(libusb_device **list, int) { std::free(list); }

int LIBUSB_CALL libusb_get_device_descriptor(libusb_device *device, libusb_device_descriptor *descriptor) {
    std::lock_guard<std::mutex> lock(F().Mutex);
    *descriptor = korvo::fakeusb::DescriptorOf(*device);
    return LIBUSB_SUCCESS;
}

int LIBUSB_CALL libusb_get_port_numbers(libusb_device *device, uint8_t *ports, int length) {
    std::lock_guard<std::mutex> lock(F().Mutex);
    // When the array is too short nothing is written. Otherwise the result is the number of ports,
    // such as 2 for 1.4.
    if (static_cast<int>(device->Ports.size()) > length) return LIBUSB_ERROR_OVERFLOW;
    std::copy(device->Ports.begin(), device->Ports.end(), ports);
    return static_cast<int>(device->Ports.size());
}

uint8_t LIBUSB_CALL libusb_get_bus_number(libusb_device *device) {
    std::lock_guard<std::mutex> lock(F().Mutex);
    return device->Bus;
}

int LIBUSB_CALL libusb_open(libusb_device *device, libusb_device_handle **handle) {
    Fake &f = F();
    std::lock_guard<std::mutex> lock(f.Mutex);
    // Being unplugged is checked first, so a board that is both gone and denied reports NO_DEVICE.
    if (!device->Plugged) return LIBUSB_ERROR_NO_DEVICE;
    if (device->AccessDenied) return LIBUSB_ERROR_ACCESS;
    *handle = new libusb_device_handle{device};
    f.Handles.insert(*handle);
    return LIBUSB_SUCCESS;
}

void LIBUSB_CALL libusb_close(libusb_device_handle *handle) {
    Fake &f = F();
    std::lock_guard<std::mutex> lock(f.Mutex);
    // The set is searched by pointer value before the handle is dereferenced, so closing one twice
    // is recorded without touching freed memory.
    if (f.Handles.erase(handle) == 0) return f.Misuses.push_back("close of a handle not open");
    for (const auto &[transfer, inFlight] : f.Transfers) {
        if (inFlight && transfer->dev_handle == handle) f.Misuses.push_back("close with a transfer in flight");
    }
    // The claim is stored in the handle and goes with it, which leaves the interface free for
    // another handle.
    delete handle;
}

libusb_device *LIBUSB_CALL libusb_get_device(libusb_device_handle *handle) { return handle->Device; }

int LIBUSB_CALL libusb_set_auto_detach_kernel_driver(libusb_device_handle *, int) { return LIBUSB_SUCCESS; }

int LIBUSB_CALL libusb_claim_interface(libusb_device_handle *handle, int interface) {
    Fake &f = F();
    std::lock_guard<std::mutex> lock(f.Mutex);
    if (interface != 0) return LIBUSB_ERROR_NOT_FOUND;
    if (!handle->Device->Plugged) return LIBUSB_ERROR_NO_DEVICE;
    // Claiming again through the same handle succeeds. It also means that the search below can
    // only find other handles.
    if (handle->Claimed) return LIBUSB_SUCCESS;
    // The kernel grants a claim to one open file of the device: another process, or another of
    // our own handles to the same board, keeps it.
    const bool ours = std::any_of(f.Handles.begin(), f.Handles.end(), [&](const libusb_device_handle *h) {
        return h->Claimed && h->Device == handle->Device;
    });
    if (handle->Device->HeldElsewhere || ours) return LIBUSB_ERROR_BUSY;
    handle->Claimed = true;
    return LIBUSB_SUCCESS;
}

int LIBUSB_CALL libusb_release_interface(libusb_device_handle *handle, int interface) {
    Fake &f = F();
    std::lock_guard<std::mutex> lock(f.Mutex);
    if (interface != 0 || !handle->Claimed) {
        f.Misuses.push_back("release of an interface not claimed");
        return LIBUSB_ERROR_NOT_FOUND;
    }
    // The claim is dropped even when the board is gone and the call reports NO_DEVICE.
    handle->Claimed = false;
    return handle->Device->Plugged ? LIBUSB_SUCCESS : LIBUSB_ERROR_NO_DEVICE;
}

int LIBUSB_CALL libusb_get_active_config_descriptor(libusb_device *, libusb_config_descriptor **config) {
    // One allocation holds the whole descriptor tree and its inner pointers lead back into the
    // same block, so it must not be copied or moved and is freed in one piece.
    auto *b = new korvo::fakeusb::ConfigBlock{};
    // The high bit gives the direction, so the first two are IN pipes and the last two OUT pipes.
    const uint8_t bulk[] = {0x86, 0x82, 0x02, 0x06};
    for (int i = 0; i < 4; ++i) {
        b->Endpoints[i] = {LIBUSB_DT_ENDPOINT_SIZE, LIBUSB_DT_ENDPOINT, bulk[i], LIBUSB_TRANSFER_TYPE_BULK, 512, 0,
                           0, 0, nullptr, 0};
    }
    b->Endpoints[4] = {LIBUSB_DT_ENDPOINT_SIZE, LIBUSB_DT_ENDPOINT, 0x81, LIBUSB_TRANSFER_TYPE_INTERRUPT, 64, 4,
                       0, 0, nullptr, 0};
    b->Settings[0] = {LIBUSB_DT_INTERFACE_SIZE, LIBUSB_DT_INTERFACE, 0, 0, 4, 0xFF, 0x00, 0x00, 0,
                      &b->Endpoints[0], nullptr, 0};
    b->Settings[1] = {LIBUSB_DT_INTERFACE_SIZE, LIBUSB_DT_INTERFACE, 0, 1, 1, 0xFF, 0x01, 0x02, 0,
                      &b->Endpoints[4], nullptr, 0};
    b->Interface = {b->Settings, 2};
    b->Config = {LIBUSB_DT_CONFIG_SIZE, LIBUSB_DT_CONFIG, 0, 1, 1, 0, 0x80, 50, &b->Interface, nullptr, 0};
    // The block is not shared yet while it is filled, so the lock is needed only for the counter.
    std::lock_guard<std::mutex> lock(F().Mutex);
    F().LiveConfigs++;
    *config = &b->Config;
    return LIBUSB_SUCCESS;
}

void LIBUSB_CALL libusb_free_config_descriptor(libusb_config_descriptor *config) {
    if (!config) return;
    {
        std::lock_guard<std::mutex> lock(F().Mutex);
        F().LiveConfigs--;
    }
    // The cast back is valid because Config is the first member, at the block's own address.
    delete reinterpret_cast<korvo::fakeusb::ConfigBlock *>(config);
}

libusb_transfer *LIBUSB_CALL libusb_alloc_transfer(int isoPackets) {
    // The isochronous packet descriptors follow the structure in the same allocation, so their
    // room is added to its size.
    const size_t size = sizeof(libusb_transfer) + static_cast<size_t>(isoPackets) * sizeof(libusb_iso_packet_descriptor);
    auto *t = static_cast<libusb_transfer *>(std::calloc(1, size));
    if (!t) return nullptr;
    std::lock_guard<std::mutex> lock(F().Mutex);
    F().Transfers.emplace(t, false);
    return t;
}

void LIBUSB_CALL libusb_free_transfer(libusb_transfer *transfer) {
    if (!transfer) return;
    Fake &f = F();
    {
        std::lock_guard<std::mutex> lock(f.Mutex);
        auto it = f.Transfers.find(transfer);
        if (it == f.Transfers.end()) return f.Misuses.push_back("free of a transfer not allocated");
        if (it->second) return f.Misuses.push_back("free of a transfer in flight");  // leaked, not freed
        // The entry goes before the memory does: the allocator may return the same address for a
        // later transfer.
        f.Transfers.erase(it);
    }
    std::free(transfer);
}

int LIBUSB_CALL libusb_submit_transfer(libusb_transfer *t) {
    Fake &f = F();
    std::lock_guard<std::mutex> lock(f.Mutex);
    auto it = f.Transfers.find(t);
    // The order of the tests matters: the iterator must be known to be valid before its value is
    // read.
    if (it == f.Transfers.end() || it->second || !f.Handles.count(t->dev_handle) || !t->callback) {
        f.Misuses.push_back("submit of a transfer not allocated, already in flight, or on a closed handle");
        return LIBUSB_ERROR_INVALID_PARAM;
    }
    libusb_device &d = *t->dev_handle->Device;
    // A refused submit leaves the transfer marked as not in flight. No callback will run for it,
    // and the caller may free it at once.
    if (!d.Plugged) return LIBUSB_ERROR_NO_DEVICE;
    if (t->type == LIBUSB_TRANSFER_TYPE_CONTROL) {
        it->second = true;
        korvo::fakeusb::AnswerControl(f, d, t);
        return LIBUSB_SUCCESS;
    }
    // The low four bits are the endpoint number, so 0x80 is endpoint 0, which carries control
    // transfers only.
    if (t->type != LIBUSB_TRANSFER_TYPE_BULK || (t->endpoint & 0x0F) == 0) {
        f.Misuses.push_back("submit of a transfer that is neither control nor bulk");
        return LIBUSB_ERROR_NOT_SUPPORTED;
    }
    // The kernel claims the interface for a handle that uses it without a claim, unless it is held.
    if (!t->dev_handle->Claimed && d.HeldElsewhere) return LIBUSB_ERROR_IO;
    it->second = true;
    if (t->endpoint & LIBUSB_ENDPOINT_IN) {
        // The read joins the queue first even if data is ready, so FeedReads can serve it in turn
        // and both cases take one path.
        f.Waiting.push_back(t);
        korvo::fakeusb::FeedReads(f);
    } else {
        std::vector<uint8_t> &sink = f.Out[{d.Id, t->endpoint}];
        // The bytes are copied during the submit, and the write completes in full.
        sink.insert(sink.end(), t->buffer, t->buffer + t->length);
        korvo::fakeusb::Finish(f, t, LIBUSB_TRANSFER_COMPLETED, t->length);
    }
    return LIBUSB_SUCCESS;
}

int LIBUSB_CALL libusb_cancel_transfer(libusb_transfer *transfer) {
    Fake &f = F();
    std::lock_guard<std::mutex> lock(f.Mutex);
    if (!f.Transfers.count(transfer)) {
        f.Misuses.push_back("cancel of a transfer not allocated");
        return LIBUSB_ERROR_NOT_FOUND;
    }
    auto it = std::find(f.Waiting.begin(), f.Waiting.end(), transfer);
    if (it == f.Waiting.end()) return LIBUSB_ERROR_NOT_FOUND;  // not submitted, or already answered
    f.Waiting.erase(it);
    // A cancelled transfer still gets its callback through event handling, so it must not be freed
    // until that has run.
    korvo::fakeusb::Finish(f, transfer, LIBUSB_TRANSFER_CANCELLED, 0);
    return LIBUSB_SUCCESS;
}

// One thread at a time handles events: it waits until a transfer has been answered (or its own
// flag is set), runs the callbacks of everything answered, whoever submitted it, and wakes the
// other waiters, which return when their flag is set. Like libusb, it returns after 60 s at most.
int LIBUSB_CALL libusb_handle_events_completed(libusb_context *context, int *completed) {
    Fake &f = F();
    std::unique_lock<std::mutex> lock(f.Mutex);
    if (context != &f.Context || !f.Context.Live) {
        f.Misuses.push_back("events handled on a context not live");
        return LIBUSB_ERROR_INVALID_PARAM;
    }
    // Callbacks run without the mutex, so it does not protect a flag they set; hence the atomic
    // load. A null pointer counts as never done.
    auto done = [completed] { return completed && __atomic_load_n(completed, __ATOMIC_ACQUIRE) != 0; };
    // One deadline covers both waits below, so waiting for a turn uses up part of the 60 s.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (f.Handling) {
        if (done() || f.Events.wait_until(lock, deadline) == std::cv_status::timeout) return 0;
    }
    if (done()) return 0;
    f.Handling = true;
    f.Events.wait_until(lock, deadline, [&] { return !f.Ready.empty() || done(); });
    std::deque<libusb_transfer *> batch;
    // Takes everything answered so far. Transfers that finish while the callbacks run collect in
    // Ready for the next round.
    batch.swap(f.Ready);
    // Must come before the callbacks, since a callback may submit its transfer again or free it,
    // and both are misuses while it is marked in flight.
    for (libusb_transfer *t : batch) f.Transfers[t] = false;
    // Callbacks may call libusb functions that take this mutex, which would deadlock if it were
    // still held. Handling stays set, so no second thread starts a round meanwhile.
    lock.unlock();
    for (libusb_transfer *t : batch) t->callback(t);
    lock.lock();
    f.Handling = false;
    // Wakes the threads waiting for their turn: those whose flag was set in this round return, and
    // one of the others becomes the next handler.
    f.Events.notify_all();
    return 0;
}

}  // extern "C"

#endif
