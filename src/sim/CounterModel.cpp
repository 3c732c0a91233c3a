#include "sim/SimInternals.h"

namespace korvo::sim {

void InstallCounterModel(Board &) {}

}  // namespace korvo::sim
