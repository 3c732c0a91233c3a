// Placeholder until the simulated converter lands.
#include "sim/SimInternals.h"

namespace korvo::sim {

void InstallAdcModel(Board &) {}

}  // namespace korvo::sim
