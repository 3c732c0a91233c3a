#include "sim/SimInternals.h"

namespace korvo::sim {

void InstallDioModel(Board &) {}

}  // namespace korvo::sim
