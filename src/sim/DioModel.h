// The digital port of a simulated board, as its firmware holds it: output latches, direction and
// tristate state, the levels driven from outside, the offline words, the digital stream engine
// and the peripherals around the port (SPI registers, debounce, latches, automap, PWM, the
// synchronisation generator). Its size and features come from the product table
// (CapabilitiesOf), so every board of a product ID has the port the library expects.
//
// Lines. Line n is bit n % 8 of byte n / 8. A line configured as output and not floating drives
// its output latch and reads it back; an input line or a floating one reads what is driven from
// outside (KORVOSIM_SetDigitalInputs; 0 until set) and drives nothing.
//
// Groups. The DIOConfigBits direction bits and the Tristates tristate bits each split the
// 8 x DIOBytes lines into consecutive groups of equal size, ceil(8 x DIOBytes / bits) lines
// (the last group may be shorter); bit g governs group g. So with DIOConfigBits equal to DIOBytes
// each direction bit governs one byte; with 8 x DIOBytes bits (32 on a 4-byte port) each governs
// one line; with 4 bits on a 3-byte port each governs six lines (0-5, 6-11, 12-17, 18-23); and
// one tristate bit governs the whole port. Bits beyond the last line govern nothing. A set
// direction bit makes its lines outputs; a set tristate bit makes them float. At power-on every
// line is an input, nothing floats and the latches hold 0.
//
// Stream engine. Request 188 opens a read stream: from then on the board clocks samples at its
// read oscillator's rate, as time on the bus clock (Bus::Instance().Clock()) goes by, and queues
// them on bulk pipe 0x86; each sample is the next entry of ReadPattern (repeated) or, when there
// is none, lines 0-15 as the port reads them when the sample is clocked. The samples are handed
// to the pipe in batches of about a millisecond's worth (at least one sample), and at once
// whenever the clock packet, the stream or the port's levels change. A host read takes what the
// pipe holds when it runs (it waits only while the pipe is empty), so in real time a read larger
// than what has been clocked comes back short. The pipe holds at most kReadBacklogSamples;
// samples clocked while it is full are lost (SamplesDropped).
// A stopped read oscillator (0 Hz) clocks nothing. Request 187 opens a write stream and stops a
// read stream; the samples the host writes are recorded on pipe 0x02 (TakeWrittenSamples).
//
// Every member is guarded by the board's Mutex(), except where said otherwise.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "sim/SimBus.h"

namespace korvo::sim {

// How many clocked samples the read pipe holds before further ones are lost.
inline constexpr uint64_t kReadBacklogSamples = 1u << 20;

enum class DioStreamMode : uint8_t { Idle, Writing, Reading };

struct DioPort {
    // The port's geometry, from the product table.
    uint32_t Bytes = 0;
    uint32_t ConfigBits = 0;
    uint32_t Tristates = 0;

    std::vector<uint8_t> Latches;    // output latches, Bytes bytes (requests 16, 18, 31)
    std::vector<uint8_t> Inputs;     // levels driven from outside, Bytes bytes
    std::vector<uint8_t> Direction;  // (ConfigBits + 7) / 8 bytes; a set bit makes its group outputs
    std::vector<uint8_t> Tristate;   // (Tristates + 7) / 8 bytes; a set bit makes its group float
    std::map<uint32_t, uint16_t> OfflineWords;  // request 80, by location; unwritten ones read 0

    // SPI master: one byte per 16-bit address (requests 192 and 193); unwritten ones read 0.
    std::map<uint16_t, uint8_t> SpiRegisters;

    // Older debounce engine (request 24): its setting, and the lines whose level changed since
    // the last debounced read (answered after the debounced lines, then cleared).
    uint16_t DebounceSetting = 0;
    std::vector<uint8_t> DebounceChanged;
    // Newer debounce engine: its configuration (request 60, 0x51).
    std::vector<uint8_t> DebounceConfig;

    // Input latches: every change of a line's level as the port reads it, rising edges, falling
    // edges. Request 20 answers them in that order and clears them.
    std::vector<uint8_t> LatchAny, LatchRising, LatchFalling;
    uint8_t LatchDivisor = 0;

    // Automap engine: its table of 2-byte entries (at most 64 bytes) and tick divisor.
    std::vector<uint8_t> AutomapTable;
    uint8_t AutomapTickDivisor = 0;

    // PWM outputs, from the 18-byte block of request 60, 0x71.
    uint8_t PwmLeading = 0;
    std::array<uint8_t, 16> PwmTable{};
    uint8_t PwmEntries = 0;

    // Synchronisation generator (request 196): divisor of the 3 kHz tick (0: off) and the three
    // timing counts in thirds of a tick.
    uint8_t SyncDivisor = 0;
    std::array<uint8_t, 3> SyncCounts{};
    uint32_t SyncRequests = 0;

    // Digital stream engine. The oscillator words are as the oscillator reads them: the octave in
    // bits 15-12 and the 10-bit DAC value in bits 11-2. Both oscillators stop at power-on.
    DioStreamMode StreamMode = DioStreamMode::Idle;
    uint8_t ClockFlags = 0x03;        // bit 0 write oscillator stopped, bit 1 read oscillator stopped
    uint16_t WriteClockWord = 0;
    uint16_t ReadClockWord = 0;
    std::vector<uint16_t> ReadPattern;  // the samples a read stream sends, repeated; empty: the port
    uint64_t SamplesClocked = 0;        // clocked since the read stream opened (sent or lost)
    uint64_t SamplesSent = 0;           // queued on pipe 0x86
    uint64_t SamplesDropped = 0;        // lost on a full pipe

    // The rates the oscillators run at, in Hz (0 when stopped).
    double ReadRateHz() const;
    double WriteRateHz() const;

    // The port as the board reads it (request 17) and the levels it drives on its lines.
    bool IsOutput(uint32_t line) const;
    bool IsFloating(uint32_t line) const;
    std::vector<uint8_t> Reading() const;
    std::vector<uint8_t> Driven() const;

    // The stream engine's own bookkeeping (DioStreamModel.cpp).
    uint64_t EpochNs = 0;               // when the read clock last started or changed
    uint64_t ClockedAtEpoch = 0;        // SamplesClocked then
    bool ProducerRunning = false;       // the thread that clocks a read stream is running
    std::atomic<uint64_t> Generation{0};  // bumped whenever the engine must look again (no lock needed)
};

// The digital port of a board, or null for a board whose product has none. Take the board's
// Mutex() to touch it.
std::shared_ptr<DioPort> DioPortOf(const Board &board);

// The samples the host has written in a write stream (bulk pipe 0x02) since the last call, in
// the order they arrived.
std::vector<uint16_t> TakeWrittenSamples(Board &board);

}  // namespace korvo::sim
