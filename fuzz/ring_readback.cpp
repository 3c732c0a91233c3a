// A caller's configuration block in the ring read-back: ADC_ReadData with the input's block, scan
// count and time-out on a ring acquisition of an unpaced simulated board (64 channels, 21-byte
// block) that streams the counting pattern.
//   byte 0   bits 0, 6 and 7 all set: restart the ring with the sizes below when it takes them
//            (a start with them is tried first while the ring runs, and must be refused);
//            bits 1-2: the time-out: 0, -1 ms, +1 ms, or the eight bytes after the sizes (a NaN
//            and the infinities as they are, other values cut to 5 ms)
//   bytes 1-3  ring size in units of 4 bytes (16 bits), packets per buffer (0-8)
//   then     the scans wanted (0-16) and the 21-byte block
// The caller's array holds exactly the scans wanted x the block's channels; a call may take at
// most the scans it was asked for.
#include <cmath>
#include <cstring>

#include "adc/AdcInternal.h"
#include "FuzzSupport.h"
#include "KORVO.h"

namespace {

using namespace korvo;

constexpr uint32_t kProduct = 0x8045;
constexpr uint32_t kConfigBytes = 21;
uint32_t slot = 0;
bool running = false;

void EndRing() {
    uint32_t status = 0;
    ADC_BulkContinuousEnd(slot, &status);
    running = false;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    const uint32_t id = fuzz::AttachBoard(kProduct, KORVOSIM_GENERIC_DRIVER);
    KORVOSIM_SetStreamPacing(id, 0);
    KORVOSIM_SetStreamSource(id, 1);
    slot = fuzz::SlotOf(kProduct);
    std::atexit(EndRing);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzz::Input input(data, size);
    const uint8_t flags = input.Byte();
    const uint32_t ringBytes = static_cast<uint32_t>(input.Word()) * 4;
    const uint32_t packets = input.Byte() % 9;
    double timeout = 0;
    switch (flags >> 1 & 3) {
        case 1: timeout = -0.001; break;
        case 2: timeout = 0.001; break;
        case 3: {
            const std::vector<uint8_t> bytes = input.Bytes(8);
            uint8_t raw[8] = {};
            if (!bytes.empty()) std::memcpy(raw, bytes.data(), bytes.size());
            std::memcpy(&timeout, raw, sizeof timeout);
            if (std::isfinite(timeout) && std::fabs(timeout) > 0.005) timeout = std::copysign(0.005, timeout);
            break;
        }
        default: break;
    }
    const uint32_t wanted = input.Byte() % 17;
    std::vector<uint8_t> block = input.Bytes(kConfigBytes);
    block.resize(kConfigBytes);

    // A start while the ring runs refuses the sizes (1784) or the start (4) and changes nothing;
    // sizes it takes restart the ring with them when the input says so.
    bool restart = !running;
    if (running) {
        const uint32_t refused = ADC_BulkContinuousRingStart(slot, ringBytes, packets);
        if (refused != KORVO_ERROR_INVALID_BUFFER_SIZE && refused != KORVO_ERROR_BUSY)
            fuzz::Violation("a ring start while one runs is refused");
        restart = refused == KORVO_ERROR_BUSY && (flags & 0xC1) == 0xC1;
        if (restart) EndRing();
    }
    if (restart) {
        uint32_t result = ADC_BulkContinuousRingStart(slot, ringBytes, packets);
        if (result == KORVO_ERROR_INVALID_BUFFER_SIZE) result = ADC_BulkContinuousRingStart(slot, 65536, 0);
        if (result != KORVO_SUCCESS) fuzz::Violation("the ring starts");
        running = true;
    }

    const adc::TScanRange range = adc::DecodeScanRange(block.data(), kConfigBytes);
    const size_t channels = range.Start <= range.End ? range.End - range.Start + 1 : 1;
    std::vector<double> values(std::max<size_t>(1, wanted * channels));
    uint32_t scans = wanted;
    const uint32_t result = ADC_ReadData(slot, block.data(), &scans, values.data(), timeout);
    if (scans > wanted) fuzz::Violation("ADC_ReadData takes at most the scans asked for");
    if (result != KORVO_SUCCESS && result != KORVO_ERROR_INVALID_PARAMETER && result != KORVO_ERROR_TIMEOUT)
        fuzz::Violation("ADC_ReadData gives a code it does not document");
    if (result != KORVO_SUCCESS && scans != 0 && result != KORVO_ERROR_INVALID_PARAMETER)
        fuzz::Violation("a failed read takes no scans");
    return 0;
}
