// The simulated 8254 counters of a board, seen from outside the wire: what a test (or an
// application driving simulated boards) reads of a counter, the gate inputs it drives, and the
// state of the gate-wait engine.
//
// The boards with counters carry CapabilitiesOf(pid).Counters chips counting at its RootClock on
// the simulated bus's clock: put the clock in manual mode and step it for exact counts. Counters
// are numbered flat, block x 3 + counter; so are gates (gate g belongs to counter g).
//
// Gates are inputs, high at power-up. A low gate holds a counter still in modes 0, 2, 3 and 4
// (the pulse-width measurement sees it as stopped); a rising edge reloads modes 2 and 3 and
// triggers modes 1 and 5. On boards with a selectable gate a rising edge of a watched gate is
// also a gate-wait event: the board sends two bytes, the count of that gate's counter just
// before the edge (low byte first), on pipe 0x82 for the first gate watched and on 0x86 for the
// second.
//
// Every member but Blocks throws std::out_of_range for a board without counters or a counter not
// on it. Applications reach the gates through KORVOSIM_SetCounterGate.
#pragma once

#include <cstdint>

#include "sim/SimBus.h"

namespace korvo::sim {

class CounterModel {
public:
    struct CounterView {
        uint8_t Mode;
        bool Loaded;      // counting (or waiting for its trigger) with a count written
        uint32_t Load;    // 1-65536
        uint16_t Count;
        uint8_t Status;   // the 8254 status byte
        bool Output;
        bool Gate;
    };
    struct GateWatch {
        bool Armed;
        uint8_t GateA, GateB;
    };

    static uint32_t Blocks(Board &board);   // 0 for a board without counters
    static CounterView Counter(Board &board, uint32_t counter);
    static void SetGate(Board &board, uint32_t gate, bool high);
    // A rising edge of a gate that is high now: low, then high again, in the same instant.
    static void PulseGate(Board &board, uint32_t gate);
    static uint32_t SelectedGate(Board &board);   // the last gate source chosen (request 36)
    static GateWatch Watch(Board &board);
    // Every read of all counters (request 37) first moves this board's counters on by `ticks`
    // root-clock periods, as if that much time passed between two polls; 0 (the default) stops
    // it. Lets a test keep a counter visibly counting while the simulated clock stands still.
    static void SetTicksPerPoll(Board &board, uint64_t ticks);
    static uint64_t Polls(Board &board);          // reads of all counters served
    // The pulse rate on the output of counter 2 of a block while counters 1 and 2 run as a divider
    // pair (both loaded, in mode 2 or 3, gates high): RootClock / (load 1 x load 2), given as the
    // root clock in Hz and the divisor. False when the pair does not run so, or the block is not
    // on the board. Unlike the members above it takes no lock: call it with the board's Mutex()
    // held (the converter paces its conversions by it from inside its own handlers).
    static bool PairRate(Board &board, uint32_t block, uint64_t &rootHz, uint64_t &divisor);
};

}  // namespace korvo::sim
