// The firmware models a new simulated board receives. The base model comes first; each family
// model registers its requests after it.
#include "sim/SimInternals.h"

namespace korvo::sim {

void InstallModels(Board &board) {
    InstallBaseModel(board);
    InstallMaintenanceModel(board);
    InstallDioModel(board);
    InstallCounterModel(board);
    InstallAdcModel(board);
    InstallDacModel(board);
}

}  // namespace korvo::sim
