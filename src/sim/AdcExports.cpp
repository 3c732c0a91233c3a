// The extension calls through which an application drives the analog inputs of a simulated
// board: the levels on its inputs, its converter's error and its external trigger input.
#include <cmath>

#include "KORVO.h"
#include "core/Guard.h"
#include "sim/AdcModel.h"

using korvo::sim::AdcModel;
using korvo::sim::Bus;

namespace {

// Runs `use` on a board with analog inputs: 2 for an unknown board, 1349 for one without inputs.
template <class Use>
uint32_t WithInputs(uint32_t boardId, Use use) {
    const std::shared_ptr<korvo::sim::Board> board = Bus::Instance().Find(boardId);
    if (!board) return KORVO_ERROR_NO_BOARD;
    if (AdcModel::Inputs(*board) == 0) return KORVO_ERROR_FEATURE_MISSING;
    return use(*board);
}

}  // namespace

uint32_t KORVOSIM_SetAnalogInput(uint32_t BoardID, uint32_t Channel, double Volts) {
    KORVO_GUARD_BEGIN
    return WithInputs(BoardID, [&](korvo::sim::Board &board) {
        if (Channel >= AdcModel::Inputs(board) || !std::isfinite(Volts)) return KORVO_ERROR_INVALID_PARAMETER;
        AdcModel::SetInput(board, Channel, Volts);
        return KORVO_SUCCESS;
    });
    KORVO_GUARD_END
}

uint32_t KORVOSIM_SetConverterError(uint32_t BoardID, double GainFactor, double OffsetCounts) {
    KORVO_GUARD_BEGIN
    return WithInputs(BoardID, [&](korvo::sim::Board &board) {
        if (!std::isfinite(GainFactor) || !std::isfinite(OffsetCounts)) return KORVO_ERROR_INVALID_PARAMETER;
        AdcModel::SetConverterError(board, GainFactor, OffsetCounts);
        return KORVO_SUCCESS;
    });
    KORVO_GUARD_END
}

uint32_t KORVOSIM_TriggerADC(uint32_t BoardID) {
    KORVO_GUARD_BEGIN
    return WithInputs(BoardID, [&](korvo::sim::Board &board) {
        // The immediate inputs have no trigger input: the edge reaches nothing.
        if (AdcModel::HasBulkConverter(board)) AdcModel::Trigger(board);
        return KORVO_SUCCESS;
    });
    KORVO_GUARD_END
}
