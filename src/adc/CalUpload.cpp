// Talking to the board for its calibration.
//
// A table goes up in blocks of 1024 entries on bulk pipe 0x02; after each block request 187 tells
// the board where the block belongs (wValue the first entry, wIndex the number of entries). The
// board stores a table in pages of 256 entries, so only whole pages of what a transfer reports as
// sent count as delivered, and the next block starts at the first page not delivered.
// The very first block primes the board's receiver and is sent again as the real first block.
//
// A reference is measured as an ordinary acquisition of 256 samples: request 188 announces the
// count, the software start (request 191) converts, and the samples arrive on pipe 0x86.
#include "adc/CalUpload.h"

#include <algorithm>

#include "adc/AdcInternal.h"
#include "adc/CalTable.h"
#include "protocol/Core.h"
#include "core/Core.h"
#include "transport/BoardTransfers.h"

namespace korvo::adc {
namespace {

constexpr uint32_t kBlockEntries = 1024;
constexpr uint32_t kPageEntries = protocol::adc::kCalPageEntries;

constexpr uint32_t kReferenceSamples = 256;
constexpr uint32_t kReferenceBytes = 2 * kReferenceSamples;

using protocol::adc::kErasedWord;
using protocol::adc::kReferenceAddress;

}  // namespace

uint32_t TUploadCursor::Length() const { return std::min(kCalEntries - offset_, kBlockEntries); }

bool TUploadCursor::Advance(uint32_t bytesSent) {
    const uint32_t delivered = std::min(bytesSent / 2, Length()) / kPageEntries * kPageEntries;
    emptyTransfers_ = delivered == 0 ? emptyTransfers_ + 1 : 0;
    offset_ = priming_ ? 0 : offset_ + delivered;
    priming_ = false;
    return emptyTransfers_ < kMaxEmptyTransfers;
}

uint32_t UploadCalTable(BoardRef board, const std::vector<uint8_t> &image) {
    TUploadCursor cursor;
    while (!cursor.Done()) {
        const uint32_t offset = cursor.Offset(), length = cursor.Length();
        uint32_t sent = 0;
        const uint32_t result = BulkOut(board, kTablePipe, image.data() + 2 * offset, 2 * length, &sent);
        if (result != KORVO_SUCCESS) return result;
        VendorWrite(board, kCalBlockRequest, static_cast<uint16_t>(offset), static_cast<uint16_t>(length), 0,
                           nullptr);
        if (!cursor.Advance(sent)) return KORVO_ERROR_TRANSFER_FAILED;
    }
    return KORVO_SUCCESS;
}

double MeasureReference(BoardRef board, std::vector<uint8_t> &block) {
    uint32_t blockSize = static_cast<uint32_t>(block.size());
    WriteConfig(board, block.data(), &blockSize);
    uint32_t result = ArmAcquisition(board, kReferenceSamples);
    uint16_t unused = 0;
    if (result == KORVO_SUCCESS) result = SoftwareStart(board, 0, &unused);
    // A board that was not armed or not started sends nothing, and a read would wait for it for
    // ever: then no sample is waited for. Samples that never come (a failed or empty read) count
    // as 0.
    uint8_t samples[kReferenceBytes] = {};
    if (result == KORVO_SUCCESS) ReadSamplePipe(board, samples, kReferenceBytes);
    uint64_t sum = 0;
    for (uint32_t i = 0; i < kReferenceSamples; ++i) sum += samples[2 * i] | samples[2 * i + 1] << 8;
    return static_cast<double>(sum) / kReferenceSamples;
}

uint16_t ReadReferenceCounts(BoardRef board) {
    uint8_t reply[2] = {0xFF, 0xFF};
    uint32_t length = sizeof reply;
    if (VendorRead(board, kEepromRequest, kReferenceAddress, 0, &length, reply) != KORVO_SUCCESS ||
        length != sizeof reply)
        return 0;
    const uint16_t word = static_cast<uint16_t>(reply[0] | reply[1] << 8);
    return word == kErasedWord ? 0 : word;
}

}  // namespace korvo::adc
