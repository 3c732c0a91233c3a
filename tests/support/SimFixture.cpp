/*
 * Gives each test an empty simulated bus and device table, and records the library's transfers.
 * The trace callback appends to a list that Take empties, both under one mutex, since transfers
 * may be reported from other threads. PlugBoard attaches, enumerates, checks the slot, then clears
 * both logs so a test sees only its own traffic.
 */
#include "support/SimFixture.h"

#include <thread>

namespace korvo::test {

TraceRecorder::TraceRecorder() { KORVO_SetTraceCallback(&TraceRecorder::Callback, this); }
TraceRecorder::~TraceRecorder() { KORVO_SetTraceCallback(nullptr, nullptr); }

void TraceRecorder::Callback(const KORVO_TRACE_RECORD *r, void *context) {
    auto *self = static_cast<TraceRecorder *>(context);
    TracedTransfer t{r->DeviceIndex, r->Kind,     r->RequestType, r->Request, r->Value, r->Index,
                     r->PipeID,      r->Requested, r->Transferred, r->Result,  {}};
    // Only the transferred bytes are copied, not the requested length; a null pData leaves Data
    // empty.
    if (r->pData) t.Data.assign(r->pData, r->pData + r->Transferred);
    std::lock_guard<std::mutex> lock(self->mutex_);
    self->records_.push_back(std::move(t));
}

std::vector<TracedTransfer> TraceRecorder::Take() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<TracedTransfer> out;
    out.swap(records_);
    return out;
}

size_t TraceRecorder::Count() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return records_.size();
}

void SimFixture::SetUp() {
    KORVOSIM_DetachAll();
    KORVO_ReloadDeviceLinks();  // closes every slot and acknowledges every loss
    // Drops whatever the two cleanup calls above traced.
    trace.Take();
}

void SimFixture::TearDown() {
    KORVOSIM_DetachAll();
    KORVO_ReloadDeviceLinks();
}

uint32_t SimFixture::Attach(uint32_t productId, uint32_t kind, uint64_t serial) {
    uint32_t id = 0;
    EXPECT_EQ(KORVOSIM_AttachBoard(productId, serial, kind, &id), 0u);
    return id;
}

std::shared_ptr<sim::Board> SimFixture::Board(uint32_t boardId) { return sim::Bus::Instance().Find(boardId); }

SimFixture::Plugged SimFixture::PlugBoard(uint32_t productId, uint32_t kind, uint64_t serial, uint32_t slot) {
    const uint32_t id = Attach(productId, kind, serial);
    // Shift binds tighter than the mask: with devices 0b10 and slot 1, 0b10 >> 1 & 1 gives 1.
    EXPECT_EQ(GetDevices() >> slot & 1u, 1u) << "slot " << slot << " empty";
    uint32_t found = 0;
    EXPECT_EQ(QueryDeviceInfo(slot, &found, nullptr, nullptr, nullptr, nullptr), 0u);
    EXPECT_EQ(found, productId) << "slot " << slot << " took another board";
    std::shared_ptr<sim::Board> board = Board(id);
    // EXPECT failures don't stop the test, so a missing board is reported here and returned as
    // null.
    if (board) board->ClearWireLog();
    else ADD_FAILURE() << "board " << id << " is not on the bus";
    trace.Take();
    return {slot, id, std::move(board)};
}

bool WaitFor(const std::function<bool()> &condition, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // The condition is tested before the deadline, so it runs at least once even with a zero
    // timeout.
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

}  // namespace korvo::test
