// One simulated 8254: three 16-bit down-counters, each with a mode, a load, a gate input, an
// output pin, a status byte and a count latch.
//
// Counters 0 and 1 count periods of the block's root clock; counter 2 counts rising edges of
// counter 1's output (the two form the divider pair of the frequency output). Nothing runs in the
// background: every question is answered for a given instant, `tick`, the number of root-clock
// periods since the simulated clock's zero, from what happened at the last change. So a test that
// steps the simulated clock reads exact counts.
//
// Simplifications against the real chip, none of which the boards' requests can tell: a count
// written takes effect at once (not at the next clock, nor at the end of the period in modes 2
// and 3), counting is binary only, and a new count in modes 1 and 5 waits for the next trigger.
#pragma once

#include <cstdint>

namespace korvo::sim {

class CounterChip {
public:
    static constexpr uint32_t kCounters = 3;

    struct Counter {
        uint8_t Mode = 0;             // 0-5
        bool Loaded = false;          // a count was written after the last control word
        bool NullCount = true;        // written but not yet counting (status bit 6)
        bool Triggered = false;       // modes 1 and 5: a gate edge has started the count
        bool Gate = true;             // the gate input; pulled high on the board
        uint32_t Load = 65536;        // 1-65536 (a written 0 counts 65536)
        uint64_t Position = 0;        // clock periods counted since the load, up to the last change
        uint64_t ClockBase = 0;       // the counter's clock input at the last change
        uint16_t FrozenCount = 0;     // the count shown while no count is loaded
        bool Latched = false;
        uint16_t LatchedCount = 0;
    };

    // Answers as of `tick`.
    uint16_t Count(uint32_t c, uint64_t tick) const;
    bool Output(uint32_t c, uint64_t tick) const;
    uint8_t Status(uint32_t c, uint64_t tick) const;
    const Counter &State(uint32_t c) const { return counters_[c]; }

    // Changes at `tick`. Ticks given to one chip never go back.
    void WriteControl(uint32_t c, uint8_t mode, uint64_t tick);  // the counter stops until loaded
    void WriteLoad(uint32_t c, uint32_t load, uint64_t tick);
    void SetGate(uint32_t c, bool high, uint64_t tick);
    void Latch(uint32_t c, uint64_t tick);                       // a second latch before a read is ignored
    uint16_t ReadCount(uint32_t c, uint64_t tick);               // the latched count (once), else the count

private:
    bool Running(uint32_t c) const;
    uint64_t PositionAt(uint32_t c, uint64_t tick) const;
    uint64_t ClockAt(uint32_t c, uint64_t tick) const;
    uint64_t RisingEdges(uint32_t c, uint64_t tick) const;
    // Every change goes through here: the counts are carried up to `tick` under the old state,
    // `change` runs, and the clock inputs are measured again under the new one.
    template <class Change>
    void At(uint64_t tick, Change change);

    Counter counters_[kCounters];
};

}  // namespace korvo::sim
