/*
 * Records what the continuous acquisition's callback delivers and checks it against a counting
 * pattern, so that tests can judge order, loss and the final call. The driver passes back only a
 * context number, which the callback looks up in a registry to find its recorder. The recorder's
 * state is behind one mutex, and one condition variable wakes both the waiting test and a held
 * callback. The fixture functions plug counting boards, end what a test left running and turn
 * traces into comparable requests.
 */
#include "acquisition/ContFixture.h"

#include <ostream>

namespace korvo::test {
namespace {

// The recorders alive now, by context value: a callback finds its recorder from the context.
std::mutex gRegistryMutex;
// The index is the context value and null marks a free slot; gRegistryMutex guards every access.
Delivery *gRegistry[8] = {};

}  // namespace

Delivery::Delivery() {
    std::lock_guard<std::mutex> lock(gRegistryMutex);
    for (context_ = 0; gRegistry[context_] != nullptr; ++context_) {
    }
    gRegistry[context_] = this;
}

Delivery::~Delivery() {
    std::lock_guard<std::mutex> lock(gRegistryMutex);
    gRegistry[context_] = nullptr;
}

void Delivery::Callback(uint16_t *pBuf, uint32_t BufSize, uint32_t Flags, uint32_t Context) {
    Delivery *self;
    {
        // Released before Receive, which can block for as long as the recorder is held; other
        // recorders can still register and look themselves up meanwhile.
        std::lock_guard<std::mutex> lock(gRegistryMutex);
        self = Context < 8 ? gRegistry[Context] : nullptr;
    }
    ASSERT_NE(self, nullptr) << "a callback with an unknown context " << Context;
    self->Receive(pBuf, BufSize, Flags);
}

void Delivery::Receive(const uint16_t *pBuf, uint32_t BufSize, uint32_t Flags) {
    std::unique_lock<std::mutex> lock(mutex_);
    // Tested before the flag, so a second final call counts as a late one too.
    if (finals_ != 0) callAfterFinal_ = true;
    if (Flags == KORVO_CONT_FLAG_FINAL) {
        ++finals_;
        if (pBuf != nullptr || BufSize != 0) inOrder_ = false;
        changed_.notify_all();
        return;
    }
    // The final call has returned above, so a hold delays only buffers. The wait gives up mutex_,
    // which lets the test query the recorder meanwhile; a held buffer is not yet in calls_.
    changed_.wait(lock, [this] { return !held_; });
    const auto *bytes = reinterpret_cast<const uint8_t *>(pBuf);
    for (uint32_t i = 0; i < BufSize; ++i, ++bytes_) {
        // bytes_ runs on across buffers, so a split within a sample is checked correctly. Bytes
        // 1026 and 1027 belong to sample 513 (0x0201) and must be 01, then 02. The cast wraps the
        // pattern after 65535.
        const auto sample = static_cast<uint16_t>(bytes_ / 2);
        if (bytes[i] != static_cast<uint8_t>(bytes_ % 2 ? sample >> 8 : sample)) inOrder_ = false;
    }
    calls_.push_back({BufSize, Flags});
    changed_.notify_all();
}

void Delivery::Hold() {
    std::lock_guard<std::mutex> lock(mutex_);
    held_ = true;
}

void Delivery::Release() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        held_ = false;
    }
    changed_.notify_all();
}

bool Delivery::WaitForBuffers(size_t count) {
    std::unique_lock<std::mutex> lock(mutex_);
    // A final call ends the wait early; the count is then tested again, so too few buffers give
    // false without the full 20 seconds.
    return changed_.wait_for(lock, std::chrono::seconds(20), [&] { return calls_.size() >= count || finals_ != 0; }) &&
           calls_.size() >= count;
}

bool Delivery::WaitForFinal() {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(20), [&] { return finals_ != 0; });
}

std::vector<Delivery::Call> Delivery::Calls() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
}

size_t Delivery::Buffers() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_.size();
}

uint32_t Delivery::Finals() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return finals_;
}

bool Delivery::FinalWasLast() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return finals_ == 1 && !callAfterFinal_;
}

uint64_t Delivery::Samples() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return bytes_ / 2;
}

bool Delivery::InOrder() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return inOrder_;
}

void ContFixture::TearDown() {
    // A failed test must not leave its threads behind, nor a held callback that the end waits for.
    delivery.Release();
    ADC_BulkContinuousEnd(0, nullptr);
    Clock().SetManual(false);
    AdcFixture::TearDown();
}

std::shared_ptr<sim::Board> ContFixture::PlugCounting(uint32_t kind) {
    auto board = Plug(k16Channels, kind);
    // Source 1 is the counting pattern that Receive checks.
    EXPECT_EQ(KORVOSIM_SetStreamSource(boardId, 1), 0u);
    return board;
}

std::shared_ptr<sim::Board> ContFixture::Replug(uint32_t kind) {
    KORVOSIM_DetachAll();
    KORVO_ReloadDeviceLinks();
    return PlugCounting(kind);
}

ContFixture::Pool ContFixture::PoolNow() {
    Pool p;
    // Expects a pool to exist: without an acquisition the call returns 38 and the test fails.
    EXPECT_EQ(ADC_BulkContinuousDebug(0, &p.Blanks, &p.Accessings, &p.GotDatas), 0u);
    return p;
}

std::vector<Request> ControlRequests(const std::vector<TracedTransfer> &traced) {
    std::vector<Request> out;
    for (const TracedTransfer &t : traced)
        if (t.Kind == KORVO_TRACE_CONTROL) out.push_back({t.RequestType, t.Request, t.Value, t.Index, t.Data});
    return out;
}

std::vector<uint32_t> BulkReads(const std::vector<TracedTransfer> &traced) {
    std::vector<uint32_t> out;
    for (const TracedTransfer &t : traced)
        if (t.Kind == KORVO_TRACE_BULK_IN) out.push_back(t.Requested);
    return out;
}

std::ostream &operator<<(std::ostream &os, const Delivery::Call &c) {
    return os << "{" << c.Size << " flags " << c.Flags << "}";
}

std::ostream &operator<<(std::ostream &os, const Request &r) {
    // The unary plus prints the uint8_t fields as numbers, not characters. A start request reads
    // {0x40 188 0x0 0x0 [ 7 0 0 1 ]}.
    os << "{0x" << std::hex << +r.Type << " " << std::dec << +r.Code << " 0x" << std::hex << r.Value << " 0x" << r.Index
       << " [";
    for (uint8_t b : r.Data) os << " " << +b;
    return os << " ]" << std::dec << "}";
}

}  // namespace korvo::test
