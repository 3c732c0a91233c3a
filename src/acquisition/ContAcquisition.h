// What the continuous starts share with the ring start: the busy test and the start of the two
// threads.
#pragma once

#include <cstdint>

#include "core/CoreExports.h"

namespace korvo::acquisition {

// Buffers are whole 512-byte packets of the bulk pipe.
inline constexpr uint32_t kPacketBytes = 512;

// 4 while a bulk acquisition still has bytes to deliver or continuous acquisition exists.
uint32_t CheckStreamingIdle(const TDeviceData &d);

struct TContStart {
    uint32_t BufSize = 0;       // bytes per buffer, a whole number of packets
    uint32_t BaseBufCount = 0;  // blank buffers the pool starts with
    uint32_t Context = 0;
    PContCallback Callback = nullptr;
    bool bCounterControl = false;  // the clocked start, with the two divisors
    uint16_t DivisorA = 0, DivisorB = 0;
    TRingAcqData *Ring = nullptr;  // the ring the callback fills, told which thread to ask for the end's cause
};

// Destroys a finished bulk acquisition left in the record of `slot` (idle, checked by the caller),
// creates both threads into it, starts them and returns once the board has been started or the
// acquisition thread has ended. Throws on a failure to allocate or to start a thread, with the
// record left idle.
void StartContinuous(uint32_t slot, const TContStart &start);

}  // namespace korvo::acquisition
