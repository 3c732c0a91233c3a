// A simulated board's own members: identity, handlers, bulk queues, fault injection, the wire log.
#include <stdexcept>
#include <utility>

#include "sim/SimInternals.h"

namespace korvo::sim {

// Keeps one simulated board's state in a shared Internals object that host transfers, firmware
// handlers and tests reach from different threads. Two locks divide it: stateMutex covers
// handlers, armed faults, the wire log and the last header, while pipeMutex covers the bulk queues
// and the setting of the detached flag. Bytes for the host enter through SendIn, which wakes
// waiting reads; bytes from the host leave through TakeOut. Faults are armed by the setters and
// used up by TakeFaults as transfers run. Unplugging marks the board detached first and joins its
// model thread afterwards.
Board::Board(uint32_t id, uint16_t productId, uint64_t serial, DriverKind kind, std::string path)
    : id_(id), productId_(productId), kind_(kind), path_(std::move(path)), impl_(std::make_shared<Internals>()) {
    impl_->serial = serial;
}

bool Board::Detached() const { return impl_->detached.load(std::memory_order_acquire); }

// The key holds the request above the 16 index bits, so no two pairs collide: request 60 (0x3C)
// with index 0x8001 becomes 0x3C8001.
void Board::SetSubHandler(uint8_t request, uint16_t index, RequestHandler handler) {
    std::lock_guard<std::mutex> lock(impl_->stateMutex);
    const uint32_t key = static_cast<uint32_t>(request) << 16 | index;
    if (handler)
        impl_->subHandlers[key] = std::move(handler);
    else
        impl_->subHandlers.erase(key);
}

// Locks stateMutex and not Mutex(), which is already held while a handler runs; that is what lets
// a handler replace or remove handlers.
void Board::SetHandler(uint8_t request, RequestHandler handler) {
    std::lock_guard<std::mutex> lock(impl_->stateMutex);
    if (handler)
        impl_->handlers[request] = std::move(handler);
    else
        impl_->handlers.erase(request);
}

// --- Bulk pipes --------------------------------------------------------------------------------

std::deque<uint8_t> *Board::Internals::InQueue(uint8_t pipeId) {
    if (pipeId == kPipeIn6) return &in6;
    if (pipeId == kPipeIn2) return &in2;
    return nullptr;
}

// Has to accept the same pipe IDs as InQueue: SendIn and ClearIn test only the queue for null and
// then dereference this result.
std::deque<size_t> *Board::Internals::InEnds(uint8_t pipeId) {
    if (pipeId == kPipeIn6) return &in6Ends;
    if (pipeId == kPipeIn2) return &in2Ends;
    return nullptr;
}

std::deque<uint8_t> *Board::Internals::OutQueue(uint8_t pipeId) {
    if (pipeId == kPipeOut2) return &out2;
    if (pipeId == kPipeOut6) return &out6;
    return nullptr;
}

namespace {
void SendIn(Board::Internals &impl, uint8_t pipeId, const uint8_t *data, size_t size, bool endTransfer) {
    {
        std::lock_guard<std::mutex> lock(impl.pipeMutex);
        std::deque<uint8_t> *queue = impl.InQueue(pipeId);
        if (queue == nullptr) throw std::invalid_argument("not a bulk IN pipe of the board");
        // With size 0 `data` may be null; QueueIn then still records an end, which makes an empty
        // transfer.
        if (size != 0) queue->insert(queue->end(), data, data + size);
        // An end is the queue's length after the append, counted from the current front: 10 bytes
        // waiting plus 6 new ones record 16.
        if (endTransfer) impl.InEnds(pipeId)->push_back(queue->size());
    }
    // Both IN pipes share this condition variable, so waking a single waiter could pick a reader
    // of the other pipe.
    impl.pipeCv.notify_all();
}
}  // namespace

void Board::QueueIn(uint8_t pipeId, const uint8_t *data, size_t size) { SendIn(*impl_, pipeId, data, size, true); }

void Board::StreamIn(uint8_t pipeId, const uint8_t *data, size_t size) { SendIn(*impl_, pipeId, data, size, false); }

void Board::ClearIn(uint8_t pipeId) {
    std::lock_guard<std::mutex> lock(impl_->pipeMutex);
    std::deque<uint8_t> *queue = impl_->InQueue(pipeId);
    if (queue == nullptr) throw std::invalid_argument("not a bulk IN pipe of the board");
    queue->clear();
    // The ends must go with the bytes; a leftover end of 16 would cut a later transfer at the
    // wrong place.
    impl_->InEnds(pipeId)->clear();
}

// Copies and empties under one lock, so bytes written by another thread are neither lost nor
// returned twice.
std::vector<uint8_t> Board::TakeOut(uint8_t pipeId) {
    std::lock_guard<std::mutex> lock(impl_->pipeMutex);
    std::deque<uint8_t> *queue = impl_->OutQueue(pipeId);
    if (queue == nullptr) throw std::invalid_argument("not a bulk OUT pipe of the board");
    std::vector<uint8_t> taken(queue->begin(), queue->end());
    queue->clear();
    return taken;
}

uint32_t Board::BlockedReads() const { return impl_->blockedReads.load(std::memory_order_acquire); }

void Board::Internals::StartModelThread(std::function<void()> body) {
    std::lock_guard<std::mutex> lock(modelThreadMutex_);
    // Assigning to a std::thread that is still joinable terminates the process, so the previous
    // body has to finish first. The caller must therefore have let it end, and must not be that
    // thread.
    if (modelThread_.joinable()) modelThread_.join();
    modelThread_ = std::thread(std::move(body));
}

void Board::Internals::JoinModelThread() {
    std::thread thread;
    {
        std::lock_guard<std::mutex> lock(modelThreadMutex_);
        // Moved out under the lock and joined without it. A second call, such as the destructor's
        // after a detach, finds an empty thread and returns.
        thread.swap(modelThread_);
    }
    if (!thread.joinable()) return;
    // Joining itself would throw std::system_error, which must not leave the destructor.
    if (thread.get_id() == std::this_thread::get_id()) thread.detach();  // the thread itself let the board go
    else thread.join();
}

Board::Internals::~Internals() { JoinModelThread(); }

// Wakes only the pipe waiters. Threads sleeping on the clock need the Wake that Bus::Detach and
// Bus::DetachAll send next, before they join the model thread.
void Board::Internals::MarkDetached() {
    {
        // Set under the pipe lock so that a reader between its test and its wait cannot miss it.
        std::lock_guard<std::mutex> lock(pipeMutex);
        detached.store(true, std::memory_order_release);
    }
    pipeCv.notify_all();
}

// --- Fault injection ---------------------------------------------------------------------------

void Board::FailNextTransfer(uint32_t error) {
    // Failures do not queue up: a second call before a transfer takes the first one just replaces
    // the error.
    std::lock_guard<std::mutex> lock(impl_->stateMutex);
    impl_->faults.fail = true;
    impl_->faults.failError = error;
}

void Board::ShortNextReply(uint32_t bytes) {
    std::lock_guard<std::mutex> lock(impl_->stateMutex);
    impl_->faults.shortReply = true;
    impl_->faults.shortBytes = bytes;
}

void Board::SetDescriptorLength(uint32_t bytes) {
    // TakeFaults never resets this field, which is why the setting outlasts a transfer.
    std::lock_guard<std::mutex> lock(impl_->stateMutex);
    impl_->faults.descriptorLength = bytes;
}

void Board::DetachOnNextBulkRead() {
    std::lock_guard<std::mutex> lock(impl_->stateMutex);
    impl_->faults.detachOnBulkRead = true;
}

void Board::OverReportNextTransfer(uint32_t extra) {
    std::lock_guard<std::mutex> lock(impl_->stateMutex);
    impl_->faults.overReport = extra;
}

// Hands over and disarms the faults under one lock, so two transfers running at once cannot both
// get the same one. With a failure and an over-report of 4 armed, the first transfer gets only the
// failure and the second gets the 4.
TransferFaults Board::Internals::TakeFaults(bool deviceToHost, bool bulkRead) {
    std::lock_guard<std::mutex> lock(stateMutex);
    TransferFaults taken;
    // A failed transfer moves nothing, so it uses up only the failure; the other faults wait for
    // the next transfer that completes.
    if (faults.fail) {
        taken.fail = true;
        taken.failError = faults.failError;
        faults.fail = false;
        return taken;
    }
    // A host-to-device transfer leaves an armed short reply in place for the next one that reads.
    if (deviceToHost && faults.shortReply) {
        taken.shortReply = true;
        taken.shortBytes = faults.shortBytes;
        faults.shortReply = false;
    }
    if (bulkRead && faults.detachOnBulkRead) {
        taken.detachOnBulkRead = true;
        faults.detachOnBulkRead = false;
    }
    taken.overReport = std::exchange(faults.overReport, 0);
    return taken;
}

// --- What reached the board --------------------------------------------------------------------

std::vector<ControlRequest> Board::WireLog() const {
    // Returns a copy, so the caller can go through it while further requests are logged.
    std::lock_guard<std::mutex> lock(impl_->stateMutex);
    return {impl_->wireLog.begin(), impl_->wireLog.end()};
}

void Board::ClearWireLog() {
    std::lock_guard<std::mutex> lock(impl_->stateMutex);
    impl_->wireLog.clear();
}

std::vector<uint8_t> Board::LastDriverHeader() const {
    std::lock_guard<std::mutex> lock(impl_->stateMutex);
    return impl_->lastHeader;
}

// The count is atomic, so reading it takes no bus lock although NewHandle, CloseHandle and
// GenericFree change it under one.
uint32_t Board::OpenHandles() const { return impl_->openHandles.load(std::memory_order_acquire); }

}  // namespace korvo::sim
