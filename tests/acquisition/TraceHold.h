// A transfer trace that can hold one of the library's threads: the first transfer that `hold`
// matches on a thread other than the test's stops that thread in the trace callback (after the
// transfer, before the library goes on) until a transfer that `release` matches is traced, or the
// deadline passes. It plays a thread that the system did not run for a while, at the moment that
// matters. Everything traced meanwhile is recorded, as the fixture's recorder does.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "support/SimFixture.h"

namespace korvo::test {

class TraceHold {
public:
    using Match = std::function<bool(const KORVO_TRACE_RECORD &)>;

    TraceHold(Match hold, Match release) : hold_(std::move(hold)), release_(std::move(release)) {
        KORVO_SetTraceCallback(&TraceHold::Callback, this);
    }
    ~TraceHold() {
        KORVO_SetTraceCallback(nullptr, nullptr);
        Release();
    }

    // True once a thread is held (waits up to 20 s).
    bool Holding() {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(20), [this] { return held_; });
    }
    void Release() {
        std::lock_guard<std::mutex> lock(mutex_);
        released_ = true;
        changed_.notify_all();
    }
    std::vector<TracedTransfer> Take() {
        std::lock_guard<std::mutex> lock(mutex_);
        std::vector<TracedTransfer> out;
        out.swap(records_);
        return out;
    }

    static bool IsStopRequest(const KORVO_TRACE_RECORD &r) {
        return r.Kind == KORVO_TRACE_CONTROL && r.Request == 188 && r.RequestType == 0x40 && r.pData != nullptr &&
               r.Transferred == 4 && r.pData[0] == 0x02 && r.pData[1] == 0 && r.pData[2] == 0x02 && r.pData[3] == 0;
    }

private:
    static void Callback(const KORVO_TRACE_RECORD *r, void *context) {
        auto *self = static_cast<TraceHold *>(context);
        std::unique_lock<std::mutex> lock(self->mutex_);
        self->records_.push_back({r->DeviceIndex, r->Kind, r->RequestType, r->Request, r->Value, r->Index, r->PipeID,
                                  r->Requested, r->Transferred, r->Result,
                                  std::vector<uint8_t>(r->pData, r->pData + (r->pData ? r->Transferred : 0))});
        if (self->release_(*r)) {
            self->released_ = true;
            self->changed_.notify_all();
        }
        if (self->held_ || std::this_thread::get_id() == self->test_ || !self->hold_(*r)) return;
        self->held_ = true;
        self->changed_.notify_all();
        self->changed_.wait_for(lock, std::chrono::seconds(20), [self] { return self->released_; });
    }

    const Match hold_, release_;
    const std::thread::id test_ = std::this_thread::get_id();
    std::mutex mutex_;
    std::condition_variable changed_;
    bool held_ = false, released_ = false;
    std::vector<TracedTransfer> records_;
};

}  // namespace korvo::test
