// The DAC firmware of a simulated board, seen from outside the wire: the counts its outputs hold,
// the waveform samples it received, and the state of its waveform engine.
//
// Every board whose product has DACs (CapabilitiesOf(pid).ImmDACs) carries them, all at 0 at
// attach. Direct writes (request 179, one channel or the 17-byte groups; request 140 with the
// digital outputs) set them at once. Waveform samples arrive on a bulk pipe, are kept in order for
// TakeWaveform, and are played at once: on pipe 0x06 (direct bulk, at the global tick) and, on the
// digital-stream board, on the digital stream's pipe 0x02 (at its write oscillator's rate) every
// sample is a count for channel 0; on boards with the block engine, pipe 0x02 carries marked
// samples (bits 0-11 the counts, bit 13 ends a point, bit 15 the output), played from the start
// request (176 with wValue 1) on, channel by channel, until a sample with bit 15. The last sample
// played stays on its output.
//
// The board reads the pipes when its DAC requests arrive and when it is looked at from here, so
// samples and direct writes take effect in the order they were sent.
#pragma once

#include <cstdint>
#include <vector>

#include "sim/SimBus.h"

namespace korvo::sim {

class DacModel {
public:
    struct View {
        std::vector<uint16_t> Outputs;             // counts per channel
        uint32_t Range;                            // last board range (request 183)
        bool Running;                              // the block engine plays
        bool Interlock;                            // request 176 with 0x20
        uint16_t Divisor;                          // request 178's wIndex
        uint32_t Resets, Arms, Starts;             // requests 176 0x80, 177, 176 1
        std::vector<uint16_t> CalibrationResets;   // channels of request 240, in order
        double PlayRateHz;                         // the rate the last waveform sample was played at
    };

    static uint32_t Channels(Board &board);        // 0 for a board without DACs
    // The rest throw std::out_of_range for a board without DACs.
    static View State(Board &board);
    // Takes up to `capacity` of the samples received, oldest first.
    static std::vector<uint16_t> TakeWaveform(Board &board, size_t capacity);
    // The two bytes the digital-stream board answers to request 183: whether it wants its output
    // parked before a range change (2 and above), and whether it is in its bipolar range.
    static void SetRangeReport(Board &board, uint8_t park, bool bipolar);
};

}  // namespace korvo::sim
