// Stand-in until the bulk acquisition is merged.
#include "acquisition/ContPending.h"

namespace korvo {

namespace acquisition {
void DestroyFinishedBulkWorker(TDeviceData &) {}
}  // namespace acquisition

}  // namespace korvo
