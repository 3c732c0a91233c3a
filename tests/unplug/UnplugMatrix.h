// The unplug matrix: every operation of the library that runs a thread or waits on a board,
// written as a row of steps (start it, what to wait for while it runs, how it finishes, how it is
// stopped), and the moments at which the board goes away.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "core/Core.h"
#include "sim/SimBus.h"
#include "support/SimFixture.h"

namespace korvo::test::unplug {

using Codes = std::vector<uint32_t>;

// When the board goes: before the operation starts, while it streams or waits, after it has
// finished (before the stop, poll or close calls), or inside a bulk read (the bus's fault: the
// read blocks, then the board is unplugged under it).
enum class Moment { AtStart, InMiddle, AtEnd, InTransfer };
const char *MomentName(Moment moment);

// One trial of an operation on one board: where it is, and what the steps share.
struct Trial {
    uint32_t Slot = 0;
    uint32_t BoardId = 0;
    uint32_t Kind = 0;
    std::shared_ptr<sim::Board> Board;
    std::vector<uint16_t> Counts = std::vector<uint16_t>(4096);
    std::vector<double> Volts = std::vector<double>(4096);
    uint8_t Content[2] = {};
    uint32_t IOStatus = 0xFFFFFFFFu;
    std::atomic<bool> Finish{false};  // asks a frame loop to end after its current frame
    std::atomic<uint32_t> Frames{0};  // frames a frame loop has moved
};

// What the callback of a continuous acquisition received, per slot (the context is the slot).
struct Deliveries {
    std::atomic<uint32_t> Buffers{0};
    std::atomic<uint32_t> Finals{0};
    std::atomic<uint32_t> AfterFinal{0};
};
Deliveries &DeliveriesOf(uint32_t slot);
void CountingCallback(uint16_t *pBuf, uint32_t BufSize, uint32_t Flags, uint32_t Context);

// What each moment gives: the results of the start steps, then of the stop steps.
struct Expect {
    Codes Start, Stop;
};

struct Scenario {
    const char *Name;
    uint32_t Pid;
    bool ReadsBulk;                                  // the operation reads a bulk pipe (the InTransfer moment)
    std::function<void(Trial &)> Prepare;              // board set-up that comes before it (may be empty)
    std::function<Codes(Trial &)> Start;               // starts it, or makes the calls that wait
    std::function<bool(Trial &)> Busy;                 // true while it streams or waits on the board
    std::function<void(Trial &)> Complete;             // lets it finish on a board that stays (may be empty)
    std::function<bool(Trial &)> Done;                 // true once it has finished (empty: when the start returned)
    std::function<bool(Trial &)> Noticed;              // true once it has seen the loss (empty: nothing to see)
    std::function<Codes(Trial &)> Stop;                // the stop, poll and close calls
    Codes Normal;                                    // what the stop gives on a board that stays
    std::array<Expect, 4> Expected;                  // by Moment
    std::array<Expect, 4> VendorExpected = {};       // by Moment, where the vendor driver differs (empty: the same)
};

const std::vector<Scenario> &Scenarios();

// Calls run on a thread of their own and waited for with a deadline: a call that hangs fails
// the test instead of hanging the suite (its thread is then left to the unplug that follows).
class Pending {
public:
    explicit Pending(std::function<Codes()> call);
    ~Pending();
    Pending(const Pending &) = delete;
    Pending &operator=(const Pending &) = delete;
    // The results once the calls have returned; false when they did not within `timeout`.
    bool Wait(Codes &out, std::chrono::milliseconds timeout = std::chrono::seconds(20));

private:
    struct State {
        std::mutex Mutex;
        std::condition_variable Done;
        bool Finished = false;
        Codes Result;
    };
    std::shared_ptr<State> state_;
    std::thread thread_;
};

// The threads of this process right now, where the system tells (0 elsewhere).
size_t ThreadCount();
bool CanCountThreads();

}  // namespace korvo::test::unplug
