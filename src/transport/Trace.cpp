#include "transport/Trace.h"

#include <mutex>

namespace korvo {

std::atomic<bool> gTraceOn{false};

namespace {
std::mutex gTraceMutex;
KORVO_TRACE_CALLBACK gTraceCallback = nullptr;
void *gTraceContext = nullptr;
}  // namespace

void EmitTrace(const KORVO_TRACE_RECORD &record) {
    KORVO_TRACE_CALLBACK callback;
    void *context;
    {
        std::lock_guard<std::mutex> lock(gTraceMutex);
        callback = gTraceCallback;
        context = gTraceContext;
    }
    // The callback runs without the lock, so it may take its own locks freely.
    if (callback) callback(&record, context);
}

}  // namespace korvo

uint32_t KORVO_SetTraceCallback(KORVO_TRACE_CALLBACK pCallback, void *pContext) {
    std::lock_guard<std::mutex> lock(korvo::gTraceMutex);
    korvo::gTraceCallback = pCallback;
    korvo::gTraceContext = pContext;
    korvo::gTraceOn.store(pCallback != nullptr, std::memory_order_relaxed);
    return KORVO_SUCCESS;
}
