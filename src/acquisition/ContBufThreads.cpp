// The two threads of continuous acquisition and the pool between them (see ContBufThreads.h).
#include "acquisition/ContBufThreads.h"

#include <algorithm>

#include "adc/AdcInternal.h"
#include "core/Guard.h"

namespace korvo {

// --- The buffer thread and its pool ----------------------------------------------------------------

TADCContBufWorker::TADCContBufWorker(uint32_t bytesPerBuf, uint32_t baseBufCount, PContCallback callback,
                                     uint32_t context)
    : BytesPerBuf(bytesPerBuf), Callback(callback), CallbackContext(context), blankCount_(baseBufCount, kMaxPoolCount) {
    pool_.reserve(baseBufCount);
    blanks_.reserve(baseBufCount);
    for (uint32_t i = 0; i < baseBufCount; ++i) {
        auto buffer = std::make_unique<TContBuf>();
        buffer->ADBuf.resize(bytesPerBuf);
        blanks_.push_back(buffer.get());
        pool_.push_back(std::move(buffer));
    }
    // Taken first from the front of the pool, as the pool was made.
    std::reverse(blanks_.begin(), blanks_.end());
}

TADCContBufWorker::~TADCContBufWorker() {
    // The thread ends only through its stop signal, after the final call.
    Kill();
    WaitFor();
}

TContBuf *TADCContBufWorker::AddBuf() {
    auto buffer = std::make_unique<TContBuf>();
    buffer->ADBuf.resize(BytesPerBuf);
    buffer->BufState = bsAccessing;
    TContBuf *added = buffer.get();
    pool_.push_back(std::move(buffer));
    return added;
}

TContBuf *TADCContBufWorker::GetBlankBuf(uint32_t flags) {
    const bool counted = blankCount_.TryAcquire();
    std::lock_guard<std::mutex> lock(poolMutex_);
    if (counted && !blanks_.empty()) {
        TContBuf *buffer = blanks_.back();
        blanks_.pop_back();
        buffer->Flags = flags;  // stays bsBlank while it is being filled
        return buffer;
    }
    TContBuf *buffer = AddBuf();
    buffer->Flags = flags | kBufAdded;
    return buffer;
}

void TADCContBufWorker::PutDataBuf(TContBuf *buffer) {
    {
        std::lock_guard<std::mutex> lock(poolMutex_);
        buffer->BufState = bsGotData;
        buffer->Index = static_cast<int32_t>(nextIn_++);
        filled_.push_back(buffer);
    }
    filledCount_.Release();
}

void TADCContBufWorker::ReturnBlankBuf(TContBuf *buffer) {
    {
        std::lock_guard<std::mutex> lock(poolMutex_);
        buffer->BufState = bsBlank;
        blanks_.push_back(buffer);
    }
    blankCount_.Release();
}

TContBuf *TADCContBufWorker::GetDataBuf() {
    for (;;) {
        filledCount_.Acquire();
        {
            std::lock_guard<std::mutex> lock(poolMutex_);
            // Filled buffers are numbered as they are put, so the next in sequence is the oldest.
            if (!filled_.empty() && filled_.front()->Index == static_cast<int32_t>(nextOut_)) {
                TContBuf *buffer = filled_.front();
                filled_.pop_front();
                buffer->BufState = bsAccessing;
                ++nextOut_;
                return buffer;
            }
        }
        if (stopCount_.TryAcquire()) return nullptr;
    }
}

void TADCContBufWorker::GetDebugStats(uint32_t &blanks, uint32_t &accessings, uint32_t &gotDatas) {
    std::lock_guard<std::mutex> lock(poolMutex_);
    uint32_t counts[3] = {0, 0, 0};
    for (const auto &buffer : pool_) ++counts[buffer->BufState];
    blanks = counts[bsBlank];
    accessings = counts[bsAccessing];
    gotDatas = counts[bsGotData];
}

void TADCContBufWorker::Kill() {
    stopCount_.Release();
    filledCount_.Release();
}

void TADCContBufWorker::Deliver(uint16_t *pBuf, uint32_t size, uint32_t flags) {
    if (Ring != nullptr) {
        const uint32_t status = AcqThread != nullptr ? AcqThread->IOStatus() : KORVO_SUCCESS;
        return acquisition::RingDeliver(*Ring, pBuf, size, flags, status);
    }
    // The callback is the application's code: whatever it raises is dropped.
    try {
        Callback(pBuf, size, flags, CallbackContext);
    } catch (...) {
        LetThreadEnd();
    }
}

void TADCContBufWorker::Execute() {
    // A buffer goes back to the pool whatever became of its delivery.
    while (TContBuf *buffer = GetDataBuf()) {
        if (buffer->UsedSize != 0 || buffer->Flags != 0)
            Deliver(reinterpret_cast<uint16_t *>(buffer->ADBuf.data()), buffer->UsedSize, buffer->Flags);
        ReturnBlankBuf(buffer);
    }
    Deliver(nullptr, 0, kBufFinal);
    SetExitValue(KORVO_ERROR_ABORTED);
}

// --- The acquisition thread --------------------------------------------------------------------------

TADCContAcqWorker::TADCContAcqWorker(uint32_t di, uint64_t opening, TADCContBufWorker &bufThread,
                                     bool counterControl, uint16_t divisorA, uint16_t divisorB)
    : Slot(di), bCounterControl(counterControl), DivisorA(divisorA),
      DivisorB(divisorB), Pool(bufThread) {
    BelongToOpening(di, opening);
}

TADCContAcqWorker::~TADCContAcqWorker() {
    Stop();
    WaitFor();
}

void TADCContAcqWorker::Stop() {
    Terminate();
    {
        std::lock_guard<std::mutex> lock(readGate_);
        if (bStopping_) return;
        bStopping_ = true;
    }
    // A thread that has ended sent its own stop (or never started the board). After the stop an
    // empty FIFO means that a read under way can get nothing more.
    bool fifoEmpty = false;
    if (Started() && !Finished()) {
        (void)adc::StopConverter(Slot);
        uint32_t level = 0;
        fifoEmpty = adc::ReadFifoLevel(Slot, level) == KORVO_SUCCESS && level == 0;
    }
    std::unique_lock<std::mutex> lock(readGate_);
    bStopSent_ = true;
    gateChanged_.notify_all();
    // Only a read still under way is cancelled; a read marked but not started yet ends too, as
    // the cancel also ends a read that starts after it.
    if (!fifoEmpty) gateChanged_.wait_for(lock, kEndGrace, [this] { return !bInRead_; });
    if (bInRead_) {
        bCancelled_ = true;
        CancelBulkReads(Slot, Tag());  // recorded before the body began
    }
}

bool TADCContAcqWorker::BeginRead() {
    std::lock_guard<std::mutex> lock(readGate_);
    if (bStopping_) return false;
    bInRead_ = true;
    return true;
}

bool TADCContAcqWorker::EndRead() {
    std::lock_guard<std::mutex> lock(readGate_);
    bInRead_ = false;
    gateChanged_.notify_all();
    return bCancelled_;
}

bool TADCContAcqWorker::CancelSent() {
    std::lock_guard<std::mutex> lock(readGate_);
    return bCancelled_;
}

void TADCContAcqWorker::WaitForStopRequest() {
    std::unique_lock<std::mutex> lock(readGate_);
    gateChanged_.wait(lock, [this] { return bStopSent_; });
}

void TADCContAcqWorker::StartBoard() {
    // The board's answer to either start is not looked at: a board that did not start sends
    // nothing, and the first read tells.
    if (bCounterControl)
        (void)RawVendorWrite(Slot, adc::kClockedStartRequest, DivisorA, DivisorB, 0, nullptr);
    else
        (void)RawVendorWrite(Slot, adc::kAcquireRequest, 0, 0, sizeof adc::kContinuousCommand, adc::kContinuousCommand);
}

void TADCContAcqWorker::Fail(uint32_t error) {
    ioStatus_.store(error, std::memory_order_release);
    SetExitValue(error);
    Pool.Kill();
}

// After the stop the FIFO only empties: the level read once is all there is, and it is read out
// buffer after buffer (more than one when this thread was held up before the end), each delivered
// in order before the buffer thread's final call.
void TADCContAcqWorker::DrainFifo(bool deliver) {
    uint32_t level = 0;
    const uint32_t result = adc::ReadFifoLevel(Slot, level);
    if (result != KORVO_SUCCESS) return Fail(result);
    while (level != 0) {
        const uint32_t size = level < Pool.BytesPerBuf ? level : Pool.BytesPerBuf;
        uint32_t got = 0;
        if (!DrainOnce(size, deliver, got)) return;
        level -= got < level ? got : level;
    }
}

bool TADCContAcqWorker::DrainOnce(uint32_t size, bool deliver, uint32_t &got) {
    TContBuf *buffer = Pool.GetBlankBuf(kBufTaken);
    uint32_t read = RawBulkIn(Slot, adc::kSamplePipe, buffer->ADBuf.data(), size, &got);
    // A cancel that came just as the last read completed ends this read instead, and is used up
    // by it: the read made again takes what the board holds.
    if (read == KORVO_ERROR_ABORTED && CancelSent()) read = RawBulkIn(Slot, adc::kSamplePipe, buffer->ADBuf.data(), size, &got);
    if (read != KORVO_SUCCESS) {
        Pool.ReturnBlankBuf(buffer);
        Fail(read);
        return false;
    }
    buffer->UsedSize = got;
    if (got != 0 && deliver)
        Pool.PutDataBuf(buffer);
    else
        Pool.ReturnBlankBuf(buffer);
    return got != 0;
}

void TADCContAcqWorker::Execute() {
    // The starting call waits for the event; it is set however the thread ends.
    struct StartGuard {
        TEvent &event;
        ~StartGuard() { event.Set(); }
    } guard{hStartEvent};
    (void)RaisePriority();
    ioStatus_.store(KORVO_SUCCESS, std::memory_order_release);
    StartBoard();
    hStartEvent.Set();

    bool gap = false;
    uint32_t emptyReads = 0;
    while (BeginRead()) {
        TContBuf *buffer = Pool.GetBlankBuf(kBufTaken);
        buffer->UsedSize = 0;
        uint32_t got = 0;
        const uint32_t result = RawBulkIn(Slot, adc::kSamplePipe, buffer->ADBuf.data(), Pool.BytesPerBuf, &got);
        const bool cancelled = EndRead();
        if (result != KORVO_SUCCESS) {
            Pool.ReturnBlankBuf(buffer);
            if (cancelled) {
                // The end cut this read short; whatever it had moved is gone.
                gap = true;
                break;
            }
            Fail(result);
            (void)adc::StopConverter(Slot);
            return;
        }
        buffer->UsedSize = got;
        if (got != 0) {
            Pool.PutDataBuf(buffer);
            emptyReads = 0;
        } else {
            Pool.ReturnBlankBuf(buffer);
            // A board that answers every read with nothing would keep this thread spinning at
            // time-critical priority.
            if (++emptyReads == adc::kMaxEmptyTransfers) {
                Fail(KORVO_ERROR_TRANSFER_FAILED);
                (void)adc::StopConverter(Slot);
                return;
            }
        }
    }
    // The end has sent the stop request; what the board converted before it and has not sent yet
    // is in its FIFO. After a read that the end cut short those samples would follow a gap, so
    // they are drained but not delivered: every buffer delivered continues the one before it.
    WaitForStopRequest();
    DrainFifo(!gap);
}

}  // namespace korvo
