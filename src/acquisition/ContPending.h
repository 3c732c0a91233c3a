// Stand-in until the bulk acquisition is merged.
#pragma once

#include "core/CoreExports.h"

namespace korvo {
namespace acquisition {
void DestroyFinishedBulkWorker(TDeviceData &d);
}  // namespace acquisition
}  // namespace korvo
