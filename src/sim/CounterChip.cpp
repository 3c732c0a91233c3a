// The simulated 8254's counting, solved in closed form for any instant.
#include "sim/CounterChip.h"

namespace korvo::sim {

namespace {

bool Triggers(uint8_t mode) { return mode == 1 || mode == 5; }  // hardware-triggered modes
bool Periodic(uint8_t mode) { return mode == 2 || mode == 3; }

// Mode 3 counts down by two; an odd load spends one clock more with the output high than low.
uint64_t SquareWaveCount(uint64_t n, uint64_t phase) {
    // An even load passes the same values in each half: n = 6 gives 6, 4, 2, 6, 4, 2.
    if (n % 2 == 0) return n - 2 * (phase % (n / 2));
    // For n = 5 the high half is 3 clocks, reading 5, 4, 2, and the low half is 2 clocks, reading
    // 5, 2.
    const uint64_t high = (n + 1) / 2;
    if (phase < high) return phase == 0 ? n : n - 1 - 2 * (phase - 1);
    const uint64_t low = phase - high;
    return low == 0 ? n : n - 3 - 2 * (low - 1);
}

}  // namespace

// In modes 1 and 5 the gate's level does not matter once an edge has triggered the count; in the
// others a low gate pauses it.
bool CounterChip::Running(uint32_t c) const {
    const Counter &k = counters_[c];
    return k.Loaded && (Triggers(k.Mode) ? k.Triggered : k.Gate);
}

// Counter 2 recurses into counter 1, whose own clock is the tick, so the recursion stops there.
uint64_t CounterChip::ClockAt(uint32_t c, uint64_t tick) const {
    return c == 2 ? RisingEdges(1, tick) : tick;
}

uint64_t CounterChip::PositionAt(uint32_t c, uint64_t tick) const {
    const Counter &k = counters_[c];
    return Running(c) ? k.Position + (ClockAt(c, tick) - k.ClockBase) : k.Position;
}

// Rising edges of a counter's output since its load.
uint64_t CounterChip::RisingEdges(uint32_t c, uint64_t tick) const {
    const Counter &k = counters_[c];
    if (!k.Loaded) return 0;
    const uint64_t p = PositionAt(c, tick);
    switch (k.Mode) {
        case 2:
        case 3: return p / k.Load;
        case 0:
        case 1: return p >= k.Load ? 1 : 0;
        // The output is low at p == Load and rises one clock later, hence > here and >= above.
        default: return p > k.Load ? 1 : 0;  // 4, 5: one clock low at the terminal count
    }
}

uint16_t CounterChip::Count(uint32_t c, uint64_t tick) const {
    const Counter &k = counters_[c];
    if (!k.Loaded) return k.FrozenCount;
    const uint64_t n = k.Load, p = PositionAt(c, tick);
    switch (k.Mode) {
        case 2: return static_cast<uint16_t>(n - p % n);
        case 3: return static_cast<uint16_t>(SquareWaveCount(n, p % n));
        // The cast wraps: load 3 at position 4 reads 0xFFFF, and load 65536 at position 0 reads 0.
        default: return static_cast<uint16_t>(n - p);  // 0, 1, 4, 5: on past 0 through 0xFFFF
    }
}

bool CounterChip::Output(uint32_t c, uint64_t tick) const {
    const Counter &k = counters_[c];
    if (!k.Loaded) return k.Mode != 0;
    if (Periodic(k.Mode) && !k.Gate) return true;
    const uint64_t n = k.Load, p = PositionAt(c, tick);
    switch (k.Mode) {
        case 0: return p >= n;
        case 1: return !k.Triggered || p >= n;
        case 2: return n - p % n != 1;
        case 3: return p % n < (n + 1) / 2;
        case 4: return p != n;
        default: return !k.Triggered || p != n;
    }
}

uint8_t CounterChip::Status(uint32_t c, uint64_t tick) const {
    const Counter &k = counters_[c];
    // Mode 3, counting, with the output high gives 0x80 | 0x30 | 0x06 = 0xB6.
    return static_cast<uint8_t>((Output(c, tick) ? 0x80 : 0) | (k.NullCount ? 0x40 : 0) | 0x30 | k.Mode << 1);
}

template <class Change>
void CounterChip::At(uint64_t tick, Change change) {
    uint64_t position[kCounters];
    // All positions are worked out before any is stored: counter 2's depends on counter 1's, which
    // would count the elapsed clocks twice if its Position were new and its ClockBase old.
    for (uint32_t c = 0; c < kCounters; ++c) position[c] = PositionAt(c, tick);
    for (uint32_t c = 0; c < kCounters; ++c) counters_[c].Position = position[c];
    change();
    // Ascending order matters, since counter 2's clock is read through counter 1's fresh
    // ClockBase.
    for (uint32_t c = 0; c < kCounters; ++c) counters_[c].ClockBase = ClockAt(c, tick);
}

void CounterChip::WriteControl(uint32_t c, uint8_t mode, uint64_t tick) {
    // Taken before the change, because Count returns FrozenCount once Loaded is cleared.
    const uint16_t now = Count(c, tick);
    At(tick, [&] {
        Counter &k = counters_[c];
        k.FrozenCount = now;
        k.Mode = mode;
        k.Loaded = false;
        k.NullCount = true;
        k.Triggered = false;
        k.Latched = false;
    });
}

void CounterChip::WriteLoad(uint32_t c, uint32_t load, uint64_t tick) {
    At(tick, [&] {
        Counter &k = counters_[c];
        // Mapping 0 to 65536 also keeps the divisions by Load valid.
        k.Load = load == 0 ? 65536 : load;
        k.Loaded = true;
        k.Position = 0;
        k.Triggered = false;
        k.NullCount = Triggers(k.Mode);  // the hardware-triggered modes take the count at the trigger
    });
}

void CounterChip::SetGate(uint32_t c, bool high, uint64_t tick) {
    At(tick, [&] {
        Counter &k = counters_[c];
        const bool rising = high && !k.Gate;
        k.Gate = high;
        // In modes 0 and 4 a gate change only pauses or resumes, as At has already carried
        // Position up to this tick.
        if (!rising || !k.Loaded) return;
        if (Periodic(k.Mode) || Triggers(k.Mode)) {
            // A rising gate reloads the periodic modes and triggers the one-shot ones.
            k.Position = 0;
            k.Triggered = Triggers(k.Mode);
            k.NullCount = false;
        }
    });
}

void CounterChip::Latch(uint32_t c, uint64_t tick) {
    Counter &k = counters_[c];
    if (k.Latched) return;
    k.LatchedCount = Count(c, tick);
    k.Latched = true;
}

// Reading consumes the latch, so the next read follows the live count again; a control word also
// drops it, a new load does not.
uint16_t CounterChip::ReadCount(uint32_t c, uint64_t tick) {
    Counter &k = counters_[c];
    if (!k.Latched) return Count(c, tick);
    k.Latched = false;
    return k.LatchedCount;
}

}  // namespace korvo::sim
