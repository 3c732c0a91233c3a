// The simulated bus's vendor driver: the 38-byte request header it decodes, fed arbitrary header
// bytes, buffer sizes and I/O-control codes on a vendor-driver board.
//   byte 0     bits 0-1: the code (control, bulk, or the next four bytes as a code of its own);
//              bit 2: a null input buffer, bit 3: a null output buffer; bit 4: a well-formed
//              control frame (data offset 38, data length and the sizes from wLength), so that
//              the fuzzed requests reach the board's handlers
//   bytes 1-4  input size, output size (16 bits each)
//   rest       the input buffer's bytes, repeated to fill it
// Every buffer is exactly as large as its size says, so a decoder that reads or writes beyond
// one is caught. Both IN pipes hold a short transfer before each input, so that no bulk read
// waits for data that never comes.
#include <algorithm>

#include "FuzzSupport.h"
#include "KORVO.h"
#include "sim/SimInternals.h"
#include "transport/DriverHeader.h"
#include "transport/Platform.h"

namespace {

using namespace korvo;

constexpr uint32_t kProduct = 0x8040;
std::shared_ptr<sim::Board> board;
PlatformHandle handle = 0;

void PutLE(std::vector<uint8_t> &buffer, size_t at, uint32_t value, size_t bytes) {
    for (size_t i = 0; i < bytes && at + i < buffer.size(); ++i) buffer[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    const uint32_t id = fuzz::AttachBoard(kProduct, KORVOSIM_VENDOR_DRIVER);
    board = sim::Bus::Instance().Find(id);
    handle = sim::Bus::Instance().Backend().OpenPath(board->Path(), false);
    if (handle == 0 || handle == kInvalidHandle) fuzz::Violation("the board's path opens");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzz::Input input(data, size);
    const uint8_t flags = input.Byte();
    uint32_t code = (flags & 3) == 0 ? kIoctlControlTransfer : (flags & 3) == 1 ? kIoctlBulkTransfer : 0;
    if ((flags & 3) >= 2) code = input.Long();
    uint32_t inSize = input.Word(), outSize = input.Word();
    const std::vector<uint8_t> rest = input.Rest();

    std::vector<uint8_t> in(inSize);
    for (size_t i = 0; i < in.size() && !rest.empty(); ++i) in[i] = rest[i % rest.size()];
    if ((flags & 0x10) && in.size() >= kDriverHeaderSize) {
        const uint32_t wLength = static_cast<uint32_t>(in[6] | in[7] << 8);
        in.resize(kDriverHeaderSize + wLength);
        PutLE(in, 30, kDriverHeaderSize, 4);
        PutLE(in, 34, wLength, 4);
        inSize = outSize = static_cast<uint32_t>(in.size());
    }
    std::vector<uint8_t> out(outSize);
    if (code == kIoctlControlTransfer && outSize == inSize) std::copy(in.begin(), in.end(), out.begin());

    for (const uint8_t pipe : {sim::kPipeIn6, sim::kPipeIn2}) {
        board->ClearIn(pipe);
        static const uint8_t kTransfer[64] = {1, 2, 3};
        board->QueueIn(pipe, kTransfer, sizeof kTransfer);
    }
    board->TakeOut(sim::kPipeOut2);
    board->TakeOut(sim::kPipeOut6);
    board->ClearWireLog();

    // Sizes say what the caller claims; a null buffer keeps its claimed size.
    const uint8_t *inBuffer = (flags & 4) ? nullptr : in.data();
    uint8_t *outBuffer = (flags & 8) ? nullptr : out.data();
    uint32_t returned = 0xDEADBEEF;
    const bool ok = sim::Bus::Instance().Backend().DeviceIoControl(handle, code, inBuffer, inSize, outBuffer,
                                                                    outSize, &returned);
    if (!ok) {
        if (returned != 0 && returned != 0xDEADBEEF) fuzz::Violation("a refused request returns no bytes");
        return 0;
    }
    if (code == kIoctlControlTransfer && returned > inSize) fuzz::Violation("a control reply fits its buffer");
    if (code == kIoctlBulkTransfer && returned > outSize) fuzz::Violation("a bulk transfer fits its buffer");
    if (code != kIoctlControlTransfer && code != kIoctlBulkTransfer) fuzz::Violation("an unknown code is refused");
    if (inBuffer != nullptr) {
        const std::vector<uint8_t> header = board->LastDriverHeader();
        if (!std::equal(header.begin(), header.end(), in.begin())) fuzz::Violation("the header is logged as sent");
    }
    return 0;
}
