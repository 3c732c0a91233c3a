// The extension call through which an application drives the gate inputs of a simulated board's
// counters.
#include "KORVO.h"
#include "core/Guard.h"
#include "sim/CounterModel.h"

using korvo::sim::Bus;
using korvo::sim::CounterModel;

uint32_t KORVOSIM_SetCounterGate(uint32_t BoardID, uint32_t Gate, uint32_t bHigh) {
    KORVO_GUARD_BEGIN
    const std::shared_ptr<korvo::sim::Board> board = Bus::Instance().Find(BoardID);
    if (!board) return KORVO_ERROR_NO_BOARD;
    const uint32_t blocks = CounterModel::Blocks(*board);
    if (blocks == 0) return KORVO_ERROR_FEATURE_MISSING;
    if (Gate >= blocks * 3) return KORVO_ERROR_OUT_OF_RANGE;
    CounterModel::SetGate(*board, Gate, bHigh != 0);
    return KORVO_SUCCESS;
    KORVO_GUARD_END
}
