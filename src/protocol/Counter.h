// The counters' requests on the wire, shared by the library's counter operations and the
// simulated boards' counters. Every 8254 chip (a counter block) has three 16-bit counters.
//
// The requests name a counter by its block (the chip) in the low byte of wValue; the high byte
// differs by request:
//   kRead (count, or count and status)     the bare counter index 0-2
//   kMode, kModeLoad                       the 8254 control byte, ControlByte(counter, mode)
//   kLoad                                  the counter index x 64 (the counter field of the control
//                                          byte, with no mode): LoadField(counter)
// The load value travels in wIndex. kReadAll reads every count at once, kReadLatched the same
// image latched in one instant plus one byte of chip 0's output pins; kSelectGate picks the gate
// source. The gate-wait engine is armed with kArmGateWait (the two gates watched in the low and
// high byte of wIndex) and ended with kEndGateWait; its reports come on kGatePipes.
#pragma once

#include <array>
#include <cstdint>

namespace korvo::protocol::counter {

inline constexpr uint8_t kRead = 32;
inline constexpr uint8_t kMode = 33;
inline constexpr uint8_t kLoad = 34;
inline constexpr uint8_t kModeLoad = 35;
inline constexpr uint8_t kSelectGate = 36;
inline constexpr uint8_t kReadAll = 37;
inline constexpr uint8_t kReadLatched = 38;
inline constexpr uint8_t kArmGateWait = 39;
inline constexpr uint8_t kEndGateWait = 41;

inline constexpr uint32_t kCountersPerBlock = 3;
inline constexpr uint32_t kModes = 6;  // 8254 modes 0-5

// The bulk counter image (kReadAll): one little-endian 16-bit count per counter, block by block.
inline constexpr uint32_t kBytesPerBlock = 2 * kCountersPerBlock;
// The reply of kRead: the count, low byte first, then the 8254 status byte.
inline constexpr uint32_t kStatusReplySize = 3;

// The 8254 control byte: counter in bits 7-6, access 3 (low byte then high byte) in bits 5-4,
// the mode in bits 3-1, binary counting (bit 0 clear).
constexpr uint8_t ControlByte(uint32_t counter, uint32_t mode) {
    return static_cast<uint8_t>(counter * 64 + 48 + mode * 2);
}
constexpr uint8_t LoadField(uint32_t counter) { return static_cast<uint8_t>(counter * 64); }
// wValue of the requests that name one counter of a block.
constexpr uint16_t CounterValue(uint32_t block, uint32_t highByte) {
    return static_cast<uint16_t>((block & 0xFF) | (highByte & 0xFF) << 8);
}

// Gate waiting: a report is the watched gate's counter's count just before the edge, two bytes,
// low first; the first gate watched reports on pipe 0x82, the second on 0x86. The end request
// answers every wait still pending with a one-byte packet, kEndOfWatch.
inline constexpr uint32_t kGateReportSize = 2;
inline constexpr std::array<uint8_t, 2> kGatePipes = {0x82, 0x86};
inline constexpr uint8_t kEndOfWatch = 0x29;

}  // namespace korvo::protocol::counter
