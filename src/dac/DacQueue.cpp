// The queued way of waveform output. Frames are marked (bit 13 ends a point, bit 14 a frame, bit
// 15 the output), appended behind the tail that does not fill a block yet, and cut into blocks of
// 8192 bytes. A worker thread (TDACWorker) writes the blocks to bulk pipe 0x02 in order and starts
// the board itself once 160 KiB have gone out, so that a long output starts without the
// application's help and a short one waits for DACOutputStart.
//
// The block queue (DacQueue) is shared with the worker under its DataMutex; its semaphore counts
// the blocks, plus one wake-up at close. The tail (Pending) belongs to the application's
// thread. No lock is held while writing to the pipe or while waiting.
//
// Closing hands the worker the last block (with the end mark) and waits until the worker has
// written every block still queued: each one was accepted by a frame call that returned 0. A
// write that fails is remembered, and the next frame, start or close call returns it.
#include <algorithm>
#include <cmath>
#include <memory>
#include <mutex>

#include "core/Guard.h"
#include "core/WorkerThread.h"
#include "dac/DacInternal.h"

namespace korvo {

class TDACWorker final : public WorkerThread {
public:
    TDACWorker(uint32_t slot, std::shared_ptr<dac::DacQueue> queue) : Slot(slot), queue_(std::move(queue)) {}
    ~TDACWorker() override {
        Terminate();
        queue_->Blocks.Release(1);
        WaitFor();
    }

    const uint32_t Slot;  // the slot whose queue the thread writes

    // From the close: once the queue is empty, the thread ends. The worker keeps its own flag,
    // since the state's Closing is cleared when the board goes away.
    void RequestClose() { closing_.store(true, std::memory_order_release); }
    uint32_t Failure() const { return failure_.load(std::memory_order_acquire); }

protected:
    void Execute() override;

private:
    void Fail(uint32_t result) {
        uint32_t none = KORVO_SUCCESS;
        failure_.compare_exchange_strong(none, result, std::memory_order_acq_rel);
    }
    // Writes one block; false when the loop must end.
    bool WriteNext(int64_t &threshold);

    const std::shared_ptr<dac::DacQueue> queue_;  // held: nothing the thread uses goes under it
    std::atomic<bool> closing_{false};
    std::atomic<uint32_t> failure_{KORVO_SUCCESS};
};

bool TDACWorker::WriteNext(int64_t &threshold) {
    queue_->Blocks.Acquire();
    if (Terminated()) return false;
    std::string block;
    {
        std::lock_guard<std::mutex> lock(queue_->DataMutex);
        if (queue_->Data.empty()) return !closing_.load(std::memory_order_acquire);
        block = std::move(queue_->Data.front());
        queue_->Data.erase(queue_->Data.begin());
    }
    const auto size = static_cast<uint32_t>(block.size());
    uint32_t written = 0;
    uint32_t result = RawBulkOut(Slot, dac::kQueuedPipe, block.data(), size, &written);
    if (result == KORVO_SUCCESS && written < size) result = KORVO_ERROR_SHORT;
    if (result != KORVO_SUCCESS) Fail(result);
    if (threshold != 0) {
        threshold -= size;
        if (threshold <= 0) {
            threshold = 0;
            (void)dac::StartQueued(Slot, *queue_);  // refused when the application started the board already
        }
    }
    return true;
}

void TDACWorker::Execute() {
    int64_t threshold = dac::kStartThreshold;
    try {
        while (WriteNext(threshold) && !Terminated()) {
        }
    } catch (...) {
        LetThreadEnd();
        Fail(KORVO_ERROR_INTERNAL);
    }
    {
        std::lock_guard<std::mutex> lock(queue_->DataMutex);
        queue_->Data.clear();
    }
    queue_->Closing = false;
    queue_->Started = false;
}

namespace dac {
namespace {

constexpr uint32_t kMaxOneShotSamples = 131071;
constexpr uint32_t kOneShotPieceSamples = 15872;  // 31744 bytes per transfer

// Puts `bytes` behind the tail and queues every whole block of the two.
void Append(DacState &s, const std::string &bytes) {
    std::string joined = std::move(s.Pending);
    s.Pending.clear();
    joined += bytes;
    const size_t blocks = joined.size() / kBlockBytes;
    {
        std::lock_guard<std::mutex> lock(s.Queue->DataMutex);
        for (size_t k = 0; k < blocks; ++k) s.Queue->Data.push_back(joined.substr(k * kBlockBytes, kBlockBytes));
    }
    s.Queue->Blocks.Release(static_cast<uint32_t>(blocks));
    s.Pending = joined.substr(blocks * kBlockBytes);
}

uint32_t SendControl(uint32_t slot, uint8_t request, uint16_t value, uint16_t index = 0) {
    return RawVendorWrite(slot, request, value, index, 0, nullptr);
}

// The engine's reset and arm, then the clock divisor of `baseHz`.
uint32_t PrepareEngine(BoardRef board, double baseHz, double &clockHz) {
    const uint32_t slot = board.Slot;
    uint32_t result = SendControl(slot, kOutputControl, kControlReset);
    if (result == KORVO_SUCCESS) result = SendControl(slot, kOutputArm, 0);
    if (result != KORVO_SUCCESS) return result;
    const std::shared_ptr<DacState> s = DacStateOf(slot);
    s->Divisor = OutputDivisor(baseHz, clockHz);
    return SendControl(slot, kOutputDivisor, 0, s->Divisor);
}

bool UsableClock(double hz) { return std::isfinite(hz) && hz > 0; }

}  // namespace

DacState::DacState() = default;

// Ends the worker and waits for it; its writes fail at once on the closed handles of the opening.
// Should the state's last reference be one on the worker's own thread (its failed write closed the
// slot while the slot's next board dropped the states), it cannot wait for itself: it is asked to
// end and left to finish with the queue it holds.
DacState::~DacState() {
    if (Worker && Worker->Tag() == CurrentThreadTag()) {
        Worker->Terminate();
        Queue->Blocks.Release(1);
        (void)Worker.release();
        return;
    }
    Worker.reset();
}

void DacState::Released() {
    Open = false;
    Queue->Closing = false;
}

std::shared_ptr<DacState> DacStateOf(uint32_t slot) { return FamilyStateOf<DacState>(slot); }

uint32_t WorkerFailure(const DacState &state) {
    return state.Worker != nullptr ? state.Worker->Failure() : KORVO_SUCCESS;
}

uint32_t StartQueued(uint32_t slot, DacQueue &queue) {
    // Taken before the request, so that the worker and the application never both start it.
    if (queue.Started.exchange(true)) return KORVO_ERROR_ALREADY_EXISTS;
    const uint32_t result = SendControl(slot, kOutputControl, kControlStart);
    if (result != KORVO_SUCCESS) queue.Started = false;
    return result;
}

uint32_t OpenQueued(BoardRef board, double &clockHz) {
    if (!UsableClock(clockHz)) return KORVO_ERROR_INVALID_PARAMETER;
    const uint32_t result = PrepareEngine(board, kQueuedClockHz, clockHz);
    if (result != KORVO_SUCCESS) return result;
    const std::shared_ptr<DacState> s = DacStateOf(board.Slot);
    {
        std::lock_guard<std::mutex> lock(s->Queue->DataMutex);
        s->Queue->Data.clear();
    }
    s->Pending.clear();
    auto worker = std::make_unique<TDACWorker>(board.Slot, s->Queue);
    worker->BelongToOpening(board.Slot, s->Opening());
    worker->Start();
    s->Worker = std::move(worker);
    s->Open = true;
    return KORVO_SUCCESS;
}

uint32_t QueueFrame(BoardRef board, uint32_t points, const uint16_t *data, bool mark) {
    const std::shared_ptr<DacState> s = DacStateOf(board.Slot);
    const uint32_t failure = WorkerFailure(*s);
    if (failure != KORVO_SUCCESS) return failure;
    if (points > kMaxFramePoints) return KORVO_ERROR_TOO_MUCH;
    {
        std::lock_guard<std::mutex> lock(s->Queue->DataMutex);
        if (s->Queue->Data.size() > kMaxQueuedBlocks) return KORVO_ERROR_QUEUE_FULL;
    }
    if (data == nullptr) return KORVO_ERROR_BAD_BUFFER;
    const uint32_t perPoint = static_cast<uint32_t>(std::max(board.Record().DACsUsed, 1));
    const uint32_t samples = points * perPoint;
    std::string bytes(2 * static_cast<size_t>(samples), '\0');
    for (uint32_t i = 0; i < samples; ++i) {
        uint16_t sample = data[i];
        if (mark) {
            sample &= kValueBits;
            if ((i + 1) % perPoint == 0) sample |= kEndOfPoint;
            if (i + 1 == samples) sample |= kEndOfFrame;
        }
        bytes[2 * i] = static_cast<char>(sample & 0xFF);
        bytes[2 * i + 1] = static_cast<char>(sample >> 8);
    }
    Append(*s, bytes);
    return KORVO_SUCCESS;
}

uint32_t CloseQueued(BoardRef board, bool endMark) {
    const std::shared_ptr<DacState> s = DacStateOf(board.Slot);
    // The worker stays in the state until it has ended: an open meanwhile finds it busy.
    TDACWorker *worker = s->Worker.get();
    s->Open = false;
    uint32_t wakeups = 1;
    DacQueue &queue = *s->Queue;
    {
        std::lock_guard<std::mutex> lock(queue.DataMutex);
        std::string &pending = s->Pending;
        if (!pending.empty()) {
            if (endMark) pending.back() = static_cast<char>(pending.back() | kEndOfOutputHighByte);
            queue.Data.push_back(std::move(pending));
            wakeups = 2;
        } else if (endMark && queue.Data.empty()) {
            // Nothing handed over: one sample of value 0 that ends point, frame and output.
            queue.Data.push_back(std::string("\x00\xE0", 2));
            wakeups = 2;
        } else if (endMark) {
            std::string &last = queue.Data.back();
            last.back() = static_cast<char>(last.back() | kEndOfOutputHighByte);
        }
    }
    s->Pending.clear();
    queue.Closing = true;
    worker->RequestClose();
    queue.Blocks.Release(wakeups);
    worker->WaitFor();
    const uint32_t failure = worker->Failure();
    s->Worker.reset();
    return failure;
}

uint32_t ProcessQueued(BoardRef board, double &clockHz, uint32_t samples, const uint16_t *data) {
    const uint32_t slot = board.Slot;
    if (samples > kMaxOneShotSamples) return KORVO_ERROR_TOO_MUCH;
    if (!UsableClock(clockHz)) return KORVO_ERROR_INVALID_PARAMETER;
    if (samples != 0 && data == nullptr) return KORVO_ERROR_BAD_BUFFER;
    uint32_t result = PrepareEngine(board, kOneShotClockHz, clockHz);
    if (result != KORVO_SUCCESS) return result;
    for (uint32_t sent = 0; sent < samples || samples == 0;) {
        const uint32_t piece = samples - sent > kOneShotPieceSamples ? kOneShotPieceSamples : samples - sent;
        uint32_t written = 0;
        result = RawBulkOut(slot, kQueuedPipe, data + sent, 2 * piece, &written);
        if (result == KORVO_SUCCESS && written < 2 * piece) result = KORVO_ERROR_SHORT;
        if (result != KORVO_SUCCESS) return result;
        sent += piece;
        if (samples == 0) break;
    }
    return SendControl(slot, kOutputControl, kControlStart);
}

}  // namespace dac
}  // namespace korvo
