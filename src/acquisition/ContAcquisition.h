// What the continuous starts share with the ring start: the busy test and the start of the two
// threads.
#pragma once

#include <cstdint>
#include <memory>

#include "core/Core.h"

namespace korvo {
struct TRingAcqData;
}

namespace korvo::acquisition {

// Buffers are whole 512-byte packets of the bulk pipe.
inline constexpr uint32_t kPacketBytes = 512;

// KORVO_ERROR_BUSY while a bulk acquisition still has bytes to deliver or a continuous
// acquisition exists.
uint32_t CheckStreamingIdle(BoardRef board);

struct TContStart {
    uint32_t BufSize = 0;       // bytes per buffer, a whole number of packets
    uint32_t BaseBufCount = 0;  // blank buffers the pool starts with
    uint32_t Context = 0;
    PContCallback Callback = nullptr;
    bool bCounterControl = false;  // the clocked start, with the two divisors
    uint16_t DivisorA = 0, DivisorB = 0;
    std::shared_ptr<TRingAcqData> Ring;  // the ring the buffers go to instead of the callback
};

// Frees a finished bulk acquisition, creates both threads, publishes them (and the ring) in the
// acquisitions' state, starts them and returns once the board has been started or the
// acquisition thread has ended. KORVO_ERROR_BUSY when an acquisition took the converter since
// the caller's check. Throws on a failure to allocate or to start a thread, with the state left
// idle.
uint32_t StartContinuous(BoardRef board, const TContStart &start);

// ADC_BulkContinuousRingStart after the prologue.
uint32_t RingStart(BoardRef board, uint32_t RingBufSize, uint32_t PacketsPerBuf);

}  // namespace korvo::acquisition
