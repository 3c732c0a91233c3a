// The transfer trace: every transfer the library makes, reported in USB terms after it completes.
// Off, it costs one predictable load and branch per transfer.
#pragma once

#include <atomic>
#include <cstdint>

#include "KORVO.h"

namespace korvo {

extern std::atomic<bool> gTraceOn;

void EmitTrace(const KORVO_TRACE_RECORD &record);

inline void TraceControl(uint32_t slot, uint8_t requestType, uint8_t request, uint16_t value, uint16_t index,
                         uint32_t requested, uint32_t transferred, const uint8_t *data, uint32_t result) {
    if (!gTraceOn.load(std::memory_order_relaxed)) [[likely]]
        return;
    KORVO_TRACE_RECORD r{slot,  KORVO_TRACE_CONTROL, requestType, request, value,
                         index, 0, requested, transferred, data, result};
    EmitTrace(r);
}

inline void TraceBulk(uint32_t slot, bool in, uint32_t pipeId, uint32_t requested, uint32_t transferred,
                      const void *data, uint32_t result) {
    if (!gTraceOn.load(std::memory_order_relaxed)) [[likely]]
        return;
    KORVO_TRACE_RECORD r{slot, in ? KORVO_TRACE_BULK_IN : KORVO_TRACE_BULK_OUT, 0, 0, 0, 0, pipeId, requested,
                         transferred, static_cast<const uint8_t *>(data), result};
    EmitTrace(r);
}

}  // namespace korvo
