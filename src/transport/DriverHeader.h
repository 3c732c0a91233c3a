// The 38-byte request header that precedes every request to the vendor driver. Little-endian,
// fields packed without gaps:
//   0 request type   1 request   2 value   4 index   6 length (wLength)   8 time-out
//  12 reserved      13 endpoint address   14 driver status   18 USB status
//  22 iso packet offset   26 iso packet length   30 data offset   34 data length
// Control transfers carry the setup packet, a time-out of 42 and the data right after the header
// (offset 38); bulk transfers carry only the endpoint address. The status fields are never read.
#pragma once

#include <array>
#include <cstdint>

namespace korvo {

inline constexpr uint32_t kDriverHeaderSize = 38;
inline constexpr uint32_t kDriverControlTimeout = 42;

using DriverTransferHeader = std::array<uint8_t, kDriverHeaderSize>;

namespace detail {
inline void PutLE(DriverTransferHeader &h, uint32_t offset, uint32_t value, uint32_t bytes) {
    for (uint32_t i = 0; i < bytes; ++i) h[offset + i] = static_cast<uint8_t>(value >> (8 * i));
}
}  // namespace detail

// Header of an endpoint-0 request whose data (wLength bytes) follows at offset 38.
inline DriverTransferHeader ControlHeader(uint8_t requestType, uint8_t request, uint16_t value, uint16_t index,
                                          uint32_t length) {
    DriverTransferHeader h{};
    const uint16_t wLength = static_cast<uint16_t>(length);
    h[0] = requestType;
    h[1] = request;
    detail::PutLE(h, 2, value, 2);
    detail::PutLE(h, 4, index, 2);
    detail::PutLE(h, 6, wLength, 2);
    detail::PutLE(h, 8, kDriverControlTimeout, 4);
    detail::PutLE(h, 30, kDriverHeaderSize, 4);
    detail::PutLE(h, 34, wLength, 4);
    return h;
}

// Header of a bulk request: all zero but the pipe's endpoint address.
inline DriverTransferHeader BulkHeader(uint32_t pipeId) {
    DriverTransferHeader h{};
    h[13] = static_cast<uint8_t>(pipeId);
    return h;
}

}  // namespace korvo
