// The transfer engine of a simulated board: what both driver paths run once they have decoded a
// request. Faults are applied here, so they act the same on either path.
#include <algorithm>
#include <cstring>

#include "KORVO.h"
#include "core/Guard.h"
#include "sim/SimInternals.h"

namespace korvo::sim {

namespace {

// GET_DESCRIPTOR (standard, device to host) for the device descriptor.
bool IsDeviceDescriptorRequest(const ControlRequest &rq) {
    return (rq.RequestType & 0xE0) == 0x80 && rq.Request == 6 && rq.Value == 0x0100;
}

Outcome Failed(uint32_t error) { return Outcome{false, error, 0, 0}; }

}  // namespace

Outcome ExecuteControl(Board &board, const ControlRequest &rq, const uint8_t *hostData, uint8_t *reply) {
    Board::Internals &impl = board.Impl();
    if (board.Detached()) return Failed(KORVO_ERROR_NOT_CONNECTED);
    const bool toHost = (rq.RequestType & 0x80) != 0;
    const TransferFaults faults = impl.TakeFaults(toHost, false);
    if (faults.fail) return Failed(faults.failError);
    try {
        RequestHandler handler;
        uint32_t descriptorLength;
        {
            std::lock_guard<std::mutex> lock(impl.stateMutex);
            if (impl.wireLog.size() >= kWireLogCapacity) impl.wireLog.pop_front();
            impl.wireLog.push_back(rq);
            auto sub = impl.subHandlers.find(static_cast<uint32_t>(rq.Request) << 16 | rq.Index);
            if (sub != impl.subHandlers.end()) {
                handler = sub->second;
            } else {
                auto it = impl.handlers.find(rq.Request);
                if (it != impl.handlers.end()) handler = it->second;
            }
            descriptorLength = impl.faults.descriptorLength;
        }
        // The firmware works on its own buffer, so a reply cut short by a fault never touches the
        // host's bytes beyond what is reported. A request without data still gets a buffer of a
        // byte: the handlers copy their replies and data with the length, also when it is 0.
        std::vector<uint8_t> buffer(std::max<size_t>(rq.Length, 1));
        if (!toHost && rq.Length != 0) std::memcpy(buffer.data(), hostData, rq.Length);
        uint32_t transferred = 0;
        uint32_t status = KORVO_ERROR_TRANSFER_FAILED;  // no handler: the request stalls
        if (handler) {
            std::lock_guard<std::mutex> lock(board.Mutex());
            status = handler(board, rq, buffer.data(), transferred);
        }
        if (status != 0) return Failed(status);
        Outcome outcome{true, 0, rq.Length, faults.overReport};
        if (toHost) {
            uint32_t n = std::min<uint32_t>(transferred, rq.Length);
            if (IsDeviceDescriptorRequest(rq)) n = std::min(n, descriptorLength);
            if (faults.shortReply) n = std::min(n, faults.shortBytes);
            if (n != 0) std::memcpy(reply, buffer.data(), n);
            outcome.moved = n;
        }
        return outcome;
    } catch (...) {
        LetThreadEnd();
        // A fault inside the firmware model (out of memory, a model's own error): the request
        // fails as an internal fault rather than letting an exception into the transport.
        return Failed(KORVO_ERROR_INTERNAL);
    }
}

namespace {

// Drops the transfer ends that a model left past the data when it emptied a queue by hand.
void DropStaleEnds(std::deque<uint8_t> &queue, std::deque<size_t> &ends) {
    while (!ends.empty() && ends.back() > queue.size()) ends.pop_back();
}

// A read of the queue completes when it is full or the board has ended a transfer within what is
// queued.
bool QueueCompletes(std::deque<uint8_t> &queue, std::deque<size_t> &ends, uint32_t limit) {
    DropStaleEnds(queue, ends);
    return queue.size() >= limit || !ends.empty();
}

// Takes what a read of up to `limit` bytes gets from the queue (pipeMutex held).
uint32_t TakeQueued(std::deque<uint8_t> &queue, std::deque<size_t> &ends, uint8_t *data, uint32_t limit) {
    DropStaleEnds(queue, ends);
    uint32_t n = static_cast<uint32_t>(std::min<size_t>(limit, queue.size()));
    if (!ends.empty() && ends.front() <= n) {
        n = static_cast<uint32_t>(ends.front());  // the board's transfer ends here: a short read
        ends.pop_front();
    }
    std::copy_n(queue.begin(), n, data);
    queue.erase(queue.begin(), queue.begin() + n);
    for (size_t &end : ends) end -= n;
    return n;
}

// Counts a read among the blocked ones from its first wait to its end.
class BlockedRead {
public:
    explicit BlockedRead(Board::Internals &impl) : impl_(impl) {}
    ~BlockedRead() {
        if (counted_) impl_.blockedReads.fetch_sub(1, std::memory_order_acq_rel);
    }
    void Begin() {
        if (!counted_) impl_.blockedReads.fetch_add(1, std::memory_order_acq_rel);
        counted_ = true;
    }

private:
    Board::Internals &impl_;
    bool counted_ = false;
};

// What ends a read through a handle besides the board: the handle's closing, or a cancel that
// came after the read began, or one kept from before it. All with pipeMutex held.
class GateCheck {
public:
    explicit GateCheck(ReadGate *gate) : gate_(gate) {}
    // At the read's start: true when a cancel kept for the handle ends it at once.
    bool KeptCancel() {
        if (gate_ == nullptr) return false;
        seen_ = gate_->cancels;
        if (gate_->cancels == gate_->used) return false;
        gate_->used = gate_->cancels;
        return true;
    }
    bool Ends() const { return gate_ != nullptr && (gate_->closed || gate_->cancels != seen_); }
    // The read ends with 995: the cancels it saw are used up.
    void UseUp() {
        if (gate_ != nullptr && gate_->cancels != seen_) gate_->used = gate_->cancels;
    }

private:
    ReadGate *gate_;
    uint64_t seen_ = 0;
};

}  // namespace

void Board::Internals::SourceChanged() {
    {
        // Through the pipe lock, so that a reader between its look and its wait cannot miss it.
        std::lock_guard<std::mutex> lock(pipeMutex);
    }
    pipeCv.notify_all();
    Bus::Instance().Clock().Wake();
}

// Queued bytes come first; a read that finds none on a pipe fed by a pipe source asks the source,
// and waits on the bus clock for samples due later, or on the pipe while the source has nothing
// (until it changes, or bytes are queued).
Outcome BulkRead(Board &board, uint8_t pipeId, uint8_t *data, uint32_t size, ReadGate *gate) {
    Board::Internals &impl = board.Impl();
    std::deque<uint8_t> *queue = impl.InQueue(pipeId);
    if (queue == nullptr) return Failed(KORVO_ERROR_INVALID_PARAMETER);
    if (board.Detached()) return Failed(KORVO_ERROR_NOT_CONNECTED);
    const TransferFaults faults = impl.TakeFaults(true, true);
    if (faults.fail) return Failed(faults.failError);
    const uint32_t limit = faults.shortReply ? std::min(size, faults.shortBytes) : size;
    std::deque<size_t> &ends = *impl.InEnds(pipeId);
    PipeSource *source = pipeId == kPipeIn6 ? impl.in6Source.get() : nullptr;

    GateCheck check(gate);
    auto detached = [&] { return impl.detached.load(std::memory_order_acquire); };
    {
        std::lock_guard<std::mutex> lock(impl.pipeMutex);
        if (detached()) return Failed(KORVO_ERROR_NOT_CONNECTED);
        if (check.KeptCancel()) return Failed(KORVO_ERROR_ABORTED);
        // A read of no bytes (or one answered by an empty packet) completes at once.
        if (limit == 0 && !faults.detachOnBulkRead) return Outcome{true, 0, 0, faults.overReport};
    }
    BlockedRead blocked(impl);
    if (faults.detachOnBulkRead) {
        blocked.Begin();  // the board is pulled while this read waits for it
        Bus::Instance().Detach(board.Id());
    }
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(impl.pipeMutex);
            auto ended = [&] { return detached() || check.Ends(); };
            if (!ended() && (source == nullptr || !queue->empty() || !ends.empty())) {
                // A read that has begun on queued bytes waits for them.
                if (QueueCompletes(*queue, ends, limit))
                    return Outcome{true, 0, TakeQueued(*queue, ends, data, limit), faults.overReport};
                blocked.Begin();
                impl.pipeCv.wait(lock, [&] { return ended() || QueueCompletes(*queue, ends, limit); });
            }
            if (detached()) return Failed(KORVO_ERROR_NOT_CONNECTED);
            if (check.Ends()) {
                check.UseUp();
                return Failed(KORVO_ERROR_ABORTED);
            }
            if (source == nullptr || !queue->empty() || !ends.empty()) continue;
        }
        PipeSource::Answer answer;
        try {
            answer = source->Read(board, data, limit);
        } catch (...) {
            LetThreadEnd();
            return Failed(KORVO_ERROR_INTERNAL);
        }
        if (answer.complete) return Outcome{true, 0, answer.bytes, faults.overReport, answer.generation};
        blocked.Begin();
        auto changed = [&] {
            return detached() || check.Ends() || source->Generation() != answer.generation ||
                   QueueCompletes(*queue, ends, limit);
        };
        if (answer.askAgainNs == UINT64_MAX) {
            std::unique_lock<std::mutex> lock(impl.pipeMutex);
            impl.pipeCv.wait(lock, changed);
        } else {
            Bus::Instance().Clock().WaitUntil(answer.askAgainNs, [&] {
                std::lock_guard<std::mutex> lock(impl.pipeMutex);
                return changed();
            });
        }
    }
}

Outcome BulkWrite(Board &board, uint8_t pipeId, const uint8_t *data, uint32_t size) {
    Board::Internals &impl = board.Impl();
    std::deque<uint8_t> *queue = impl.OutQueue(pipeId);
    if (queue == nullptr) return Failed(KORVO_ERROR_INVALID_PARAMETER);
    if (board.Detached()) return Failed(KORVO_ERROR_NOT_CONNECTED);
    const TransferFaults faults = impl.TakeFaults(false, false);
    if (faults.fail) return Failed(faults.failError);
    try {
        std::lock_guard<std::mutex> lock(impl.pipeMutex);
        if (size != 0) queue->insert(queue->end(), data, data + size);
        if (queue->size() > kOutPipeCapacity)
            queue->erase(queue->begin(), queue->begin() + static_cast<std::ptrdiff_t>(queue->size() - kOutPipeCapacity));
    } catch (...) {
        LetThreadEnd();
        return Failed(KORVO_ERROR_INTERNAL);
    }
    return Outcome{true, 0, size, faults.overReport};
}

}  // namespace korvo::sim
