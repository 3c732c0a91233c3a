// Stand-ins until the streaming board's pipe cancel and the bulk acquisition are merged.
#include "acquisition/ContPending.h"

namespace korvo {

uint32_t CancelBulkReads(uint32_t, uint32_t) { return KORVO_SUCCESS; }

namespace acquisition {
void DestroyFinishedBulkWorker(TDeviceData &) {}
}  // namespace acquisition

}  // namespace korvo
