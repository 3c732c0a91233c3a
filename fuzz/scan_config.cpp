// A caller's configuration block in the scan path: ADC_SetConfig with the input's bytes, then one
// of the four scans on an unpaced simulated board.
//   byte 0   bits 0-1: the board (16 channels with a 20-byte block, 64 or 128 channels with a
//            21-byte one); bits 2-3: ADC_GetScan, ADC_GetScanV, or with bits 4-5 also set
//            ADC_GetTrigScan, ADC_GetTrigScanV (which wait a millisecond for a trigger that never
//            comes, so one input in eight)
//   rest     the block (missing bytes 0)
// The caller's array is exactly end channel + 1 elements of the block as given, filled with a
// mark first: a scan may write only the elements of its range.
#include <cstring>

#include "adc/AdcInternal.h"
#include "FuzzSupport.h"
#include "KORVO.h"

namespace {

using namespace korvo;

struct TBoard {
    uint32_t product, configBytes, slot;
};
TBoard boards[3] = {{0x8040, 20, 0}, {0x8045, 21, 0}, {0x8059, 21, 0}};

constexpr uint16_t kMarkCounts = 0xA5A5;
constexpr double kMarkVolts = -12345.0;

template <typename T>
bool OnlyRangeWritten(const std::vector<T> &buffer, const adc::TScanRange &range, T mark) {
    for (size_t i = 0; i < buffer.size(); ++i) {
        const bool inRange = i >= range.Start && i <= range.End;
        if (!inRange && std::memcmp(&buffer[i], &mark, sizeof mark) != 0) return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    for (TBoard &b : boards) {
        const uint32_t id = fuzz::AttachBoard(b.product, KORVOSIM_GENERIC_DRIVER);
        KORVOSIM_SetStreamPacing(id, 0);
        b.slot = fuzz::SlotOf(b.product);
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzz::Input input(data, size);
    const uint8_t flags = input.Byte();
    const TBoard &b = boards[(flags & 3) % 3];
    uint32_t scan = flags >> 2 & 3;
    if ((flags & 0x30) != 0x30) scan &= 1;
    std::vector<uint8_t> block = input.Bytes(b.configBytes);
    block.resize(b.configBytes);

    uint32_t blockSize = b.configBytes;
    if (ADC_SetConfig(b.slot, block.data(), &blockSize) != KORVO_SUCCESS) fuzz::Violation("the block is written");
    const adc::TScanRange range = adc::DecodeScanRange(block.data(), b.configBytes);
    const size_t elements = range.End + 1;

    uint32_t result = 0;
    bool written = true;
    if (scan == 0 || scan == 2) {
        std::vector<uint16_t> counts(elements, kMarkCounts);
        result = scan == 0 ? ADC_GetScan(b.slot, counts.data()) : ADC_GetTrigScan(b.slot, counts.data(), 1);
        written = OnlyRangeWritten(counts, range, kMarkCounts);
    } else {
        std::vector<double> volts(elements, kMarkVolts);
        result = scan == 1 ? ADC_GetScanV(b.slot, volts.data()) : ADC_GetTrigScanV(b.slot, volts.data(), 1);
        written = OnlyRangeWritten(volts, range, kMarkVolts);
    }
    if (!written) fuzz::Violation("a scan writes only the elements of its range");
    const bool triggered = scan >= 2;
    if (result != KORVO_SUCCESS && result != KORVO_ERROR_INVALID_PARAMETER &&
        !(triggered && result == KORVO_ERROR_TIMEOUT))
        fuzz::Violation("a scan gives a code it does not document");
    return 0;
}
