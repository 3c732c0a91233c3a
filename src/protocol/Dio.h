// The digital port's requests on the wire, shared by the library's digital operations and the
// simulated boards' port. Line n of the port is bit (n mod 8) of byte (n div 8).
#pragma once

#include <cstdint>

namespace korvo::protocol::dio {

// --- The port --------------------------------------------------------------------------------
inline constexpr uint8_t kWritePort = 16;          // the whole output image, one byte per 8 lines
inline constexpr uint8_t kReadPort = 17;           // the state of every line
// Data, direction mask and tristate mask. wValue 0 and wIndex the port's size in bytes: the form
// with a tristate mask; wIndex 0: the older form, whose wValue floats every group or none.
inline constexpr uint8_t kConfigurePort = 18;
inline constexpr uint8_t kQueryConfiguration = 19;  // direction mask then tristate mask; wIndex the port size
inline constexpr uint8_t kReadLatches = 20;         // three latch groups of the port's size, cleared as sent
inline constexpr uint8_t kReadDebounced = 21;
// Mask then value blocks for the directions, the data and the tristates.
inline constexpr uint8_t kConfigureMasked = 31;
// A 16-bit word at a 32-bit location: the low half in wValue, the high half in wIndex.
inline constexpr uint8_t kOfflineWord = 80;

// --- The older peripherals --------------------------------------------------------------------
// The older debounce engine: wIndex kDebounceSet with the count in wValue, or kDebounceRead.
inline constexpr uint8_t kOlderDebounce = 24;
inline constexpr uint16_t kDebounceSet = 0x100;
inline constexpr uint16_t kDebounceRead = 0x101;
// The SPI master: wValue the byte, wIndex the register (low) and the address (high).
inline constexpr uint8_t kSpiWrite = 192;
inline constexpr uint8_t kSpiRead = 193;
// The synchronisation generator: wValue the 8-bit divisor of its tick (low) and the first timing
// (high), wIndex the second and third timings, each a count of thirds of a tick.
inline constexpr uint8_t kSyncPulses = 196;
inline constexpr double kSyncTickHz = 3000.0;

// --- The newer peripherals: sub-commands of the settings request (60), in wIndex ---------------
inline constexpr uint16_t kDebounceConfig = 0x51;
inline constexpr uint16_t kLatchDivisor = 0x63;
inline constexpr uint16_t kPwmTable = 0x71;
inline constexpr uint16_t kAutomapTable = 0x81;
inline constexpr uint16_t kAutomapClear = 0x82;
inline constexpr uint16_t kAutomapTick = 0x83;
inline constexpr uint16_t kAutomapEntry = 0x84;
inline constexpr uint32_t kDebounceConfigMax = 1024;
inline constexpr uint32_t kAutomapTableMax = 64;
// The PWM block: the leading byte, a table of up to eight 2-byte entries, the entry count.
inline constexpr uint32_t kPwmEntriesMax = 8;
inline constexpr uint32_t kPwmTableMax = 2 * kPwmEntriesMax;
inline constexpr uint32_t kPwmBlockSize = 1 + kPwmTableMax + 1;

// --- The clocked stream ----------------------------------------------------------------------
// Opening tells the board the direction; the clock packet (5 bytes) is the flags byte, then the
// write and the read oscillators' control words as they lie in memory.
inline constexpr uint8_t kStreamOpenWrite = 187;
inline constexpr uint8_t kStreamOpenRead = 188;
inline constexpr uint8_t kStreamClocks = 189;
inline constexpr uint32_t kClockPacketSize = 5;
// Clock packet flags: the clock asked for was exactly 0 Hz (the oscillator stops).
inline constexpr uint8_t kWriteClockStopped = 0x01;
inline constexpr uint8_t kReadClockStopped = 0x02;
// The stream's samples are 16 bits, on bulk pipe 0x02 out and 0x86 in.
inline constexpr uint8_t kStreamPipeOut = 0x02;
inline constexpr uint8_t kStreamPipeIn = 0x86;

}  // namespace korvo::protocol::dio
