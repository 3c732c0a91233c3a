// The pieces the unplug matrix runs on: calls with a deadline, the callback's counts, the thread
// count.
#include <filesystem>

#include "unplug/UnplugMatrix.h"

namespace korvo::test::unplug {

const char *MomentName(Moment moment) {
    switch (moment) {
        case Moment::AtStart:
            return "AtStart";
        case Moment::InMiddle:
            return "InMiddle";
        case Moment::AtEnd:
            return "AtEnd";
        case Moment::InTransfer:
            return "InTransfer";
    }
    return "?";
}

// Slots wrap at kMaxDevices, so slot kMaxDevices shares its counts with slot 0.
Deliveries &DeliveriesOf(uint32_t slot) {
    static std::array<Deliveries, kMaxDevices> deliveries;
    return deliveries[slot % kMaxDevices];
}

void CountingCallback(uint16_t *pBuf, uint32_t, uint32_t Flags, uint32_t Context) {
    Deliveries &d = DeliveriesOf(Context);
    // Tested before this call is counted, so the first final is not its own latecomer; a second
    // final raises both AfterFinal and Finals.
    if (d.Finals.load() != 0) d.AfterFinal.fetch_add(1);
    if (Flags == KORVO_CONT_FLAG_FINAL && pBuf == nullptr)
        d.Finals.fetch_add(1);
    else
        d.Buffers.fetch_add(1);
}

// The thread holds its own reference to the state, which therefore outlives a Pending destroyed
// while the call hangs.
Pending::Pending(std::function<Codes()> call) : state_(std::make_shared<State>()) {
    thread_ = std::thread([state = state_, call = std::move(call)] {
        // Runs without the lock, so Wait can time out and the destructor can look at Finished
        // meanwhile.
        Codes result = call();
        std::lock_guard<std::mutex> lock(state->Mutex);
        state->Result = std::move(result);
        state->Finished = true;
        state->Done.notify_all();
    });
}

Pending::~Pending() {
    std::unique_lock<std::mutex> lock(state_->Mutex);
    if (state_->Finished) {
        lock.unlock();
        thread_.join();
    } else {
        // The call may still be running from here on, so whatever it captured by reference must
        // outlive it.
        thread_.detach();  // hung: the test has failed already
    }
}

// On a timeout out is left untouched; the result is copied, so a later Wait can fetch it again.
bool Pending::Wait(Codes &out, std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(state_->Mutex);
    if (!state_->Done.wait_for(lock, timeout, [&] { return state_->Finished; })) return false;
    out = state_->Result;
    return true;
}

#if defined(__linux__)
bool CanCountThreads() { return true; }
// Counts one entry per live thread, the caller's included; an error ends the count early.
size_t ThreadCount() {
    size_t n = 0;
    std::error_code error;
    for (std::filesystem::directory_iterator it("/proc/self/task", error), end; !error && it != end; it.increment(error))
        ++n;
    return n;
}
#else
bool CanCountThreads() { return false; }
size_t ThreadCount() { return 0; }
#endif

}  // namespace korvo::test::unplug
