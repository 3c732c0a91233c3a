// The vendor driver of the simulated bus. It decodes the 38-byte request header field by field
// from the bytes it is given (little-endian, packed):
//   0 request type   1 request   2 value   4 index   6 length (wLength)   8 time-out
//  12 reserved      13 endpoint address   14 driver status   18 USB status
//  22 iso packet offset   26 iso packet length   30 data offset   34 data length
// It has its own decoder on purpose: a header that the library builds wrongly must fail here, not
// be read back by the same mistake.
#include <algorithm>

#include "KORVO.h"
#include "sim/SimInternals.h"

namespace korvo::sim {

namespace {

constexpr uint32_t kHeaderSize = 38;
constexpr uint32_t kEndpointOffset = 13;

struct DecodedHeader {
    uint8_t requestType;
    uint8_t request;
    uint16_t value;
    uint16_t index;
    uint16_t length;
    uint32_t timeout;
    uint8_t reserved;
    uint8_t endpoint;
    uint32_t driverStatus;
    uint32_t usbStatus;
    uint32_t isoOffset;
    uint32_t isoLength;
    uint32_t dataOffset;
    uint32_t dataLength;
};

uint16_t Le16(const uint8_t *p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t Le32(const uint8_t *p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}

DecodedHeader Decode(const uint8_t *h) {
    return DecodedHeader{h[0],         h[1],         Le16(h + 2),  Le16(h + 4),  Le16(h + 6),
                         Le32(h + 8),  h[12],        h[13],        Le32(h + 14), Le32(h + 18),
                         Le32(h + 22), Le32(h + 26), Le32(h + 30), Le32(h + 34)};
}

void RecordHeader(Board &board, const uint8_t *in, uint32_t inSize) {
    Board::Internals &impl = board.Impl();
    std::lock_guard<std::mutex> lock(impl.stateMutex);
    impl.lastHeader.assign(in, in + std::min(inSize, kHeaderSize));
}

// Endpoint 0: header and data in one buffer of 38 + wLength bytes, given as both input and output.
bool ControlTransfer(Board &board, const uint8_t *in, uint32_t inSize, uint8_t *out, uint32_t outSize,
                     uint32_t *bytesReturned) {
    if (inSize < kHeaderSize) return Fail(KORVO_ERROR_INVALID_PARAMETER);
    const DecodedHeader h = Decode(in);
    if (h.dataOffset != kHeaderSize || h.dataLength != h.length || inSize != kHeaderSize + h.length ||
        out == nullptr || outSize != inSize)
        return Fail(KORVO_ERROR_INVALID_PARAMETER);
    const ControlRequest rq{h.requestType, h.request, h.value, h.index, h.length};
    const Outcome o = ExecuteControl(board, rq, in + kHeaderSize, out + kHeaderSize);
    if (!o.ok) return Fail(o.error);
    if (bytesReturned != nullptr) *bytesReturned = kHeaderSize + o.moved + o.extra;
    return true;
}

// A bulk pipe: the header alone (all zero but the endpoint address) in, the data in `out` for
// both directions; the endpoint's bit 7 gives the direction.
bool BulkTransfer(Board &board, const uint8_t *in, uint32_t inSize, uint8_t *out, uint32_t outSize,
                  uint32_t *bytesReturned, ReadGate *gate) {
    if (inSize != kHeaderSize) return Fail(KORVO_ERROR_INVALID_PARAMETER);
    for (uint32_t i = 0; i < kHeaderSize; ++i)
        if (i != kEndpointOffset && in[i] != 0) return Fail(KORVO_ERROR_INVALID_PARAMETER);
    if (out == nullptr && outSize != 0) return Fail(KORVO_ERROR_INVALID_PARAMETER);
    const uint8_t endpoint = Decode(in).endpoint;
    const Outcome o = (endpoint & 0x80) ? BulkRead(board, endpoint, out, outSize, gate)
                                        : BulkWrite(board, endpoint, out, outSize);
    if (!o.ok) return Fail(o.error);
    if (bytesReturned != nullptr) *bytesReturned = o.moved + o.extra;
    return true;
}

}  // namespace

bool SimBackend::DeviceIoControl(PlatformHandle handle, uint32_t code, const void *in, uint32_t inSize, void *out,
                                 uint32_t outSize, uint32_t *bytesReturned) {
    std::shared_ptr<ReadGate> gate;
    std::shared_ptr<Board> board = Lookup(handle, false, gate);
    if (!board) return false;
    if (board->Kind() == DriverKind::Generic) return Fail(KORVO_ERROR_NOT_SUPPORTED);  // no vendor driver there
    if (bytesReturned != nullptr) *bytesReturned = 0;
    if (in == nullptr) return Fail(KORVO_ERROR_INVALID_PARAMETER);
    const auto *input = static_cast<const uint8_t *>(in);
    RecordHeader(*board, input, inSize);
    if (board->Detached()) return Fail(KORVO_ERROR_NOT_CONNECTED);
    auto *output = static_cast<uint8_t *>(out);
    switch (code) {
        case kIoctlControlTransfer: return ControlTransfer(*board, input, inSize, output, outSize, bytesReturned);
        case kIoctlBulkTransfer: return BulkTransfer(*board, input, inSize, output, outSize, bytesReturned, gate.get());
        default: return Fail(KORVO_ERROR_INVALID_PARAMETER);
    }
}

}  // namespace korvo::sim
