// Stand-ins until the streaming board's pipe cancel and the bulk acquisition are merged.
#pragma once

#include "core/CoreExports.h"

namespace korvo {
uint32_t CancelBulkReads(uint32_t slot, uint32_t threadId);
namespace acquisition {
void DestroyFinishedBulkWorker(TDeviceData &d);
}  // namespace acquisition
}  // namespace korvo
