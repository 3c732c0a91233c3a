// The extension calls through which an application drives the analog inputs of a simulated
// board: the levels and waveforms on its inputs, its converter's error, its external trigger
// input, and what its streamed acquisitions hold and how fast they come.
#include <algorithm>
#include <cmath>
#include <new>
#include <vector>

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

// The same for a board with the streaming converter.
template <class Use>
uint32_t WithStreamingConverter(uint32_t boardId, Use use) {
    return WithInputs(boardId, [&](korvo::sim::Board &board) {
        return AdcModel::HasBulkConverter(board) ? use(board) : KORVO_ERROR_FEATURE_MISSING;
    });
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

uint32_t KORVOSIM_SetAnalogSignal(uint32_t BoardID, uint32_t Channel, uint32_t Shape, double Hz, double Amplitude,
                                  double Offset) {
    KORVO_GUARD_BEGIN
    return WithInputs(BoardID, [&](korvo::sim::Board &board) {
        const bool finite = std::isfinite(Hz) && std::isfinite(Amplitude) && std::isfinite(Offset);
        if (Channel >= AdcModel::Inputs(board) || KORVOSIM_SignalShapeName(Shape) == nullptr || !finite) return KORVO_ERROR_INVALID_PARAMETER;
        AdcModel::SetSignal(board, Channel, Shape, Hz, Amplitude, Offset);
        return KORVO_SUCCESS;
    });
    KORVO_GUARD_END
}

// The shape codes of KORVOSIM_SetAnalogSignal by name, for the tool's and the Python package's
// options, so that a name means one shape everywhere.
const char *KORVOSIM_SignalShapeName(uint32_t Shape) {
    static constexpr const char *kNames[] = {"none", "sine", "square", "triangle"};
    return Shape < std::size(kNames) ? kNames[Shape] : nullptr;
}

uint32_t KORVOSIM_SetStreamSource(uint32_t BoardID, uint32_t Source) {
    KORVO_GUARD_BEGIN
    return WithStreamingConverter(BoardID, [&](korvo::sim::Board &board) {
        if (Source > 1) return KORVO_ERROR_INVALID_PARAMETER;
        AdcModel::SetStreamSource(board, Source);
        return KORVO_SUCCESS;
    });
    KORVO_GUARD_END
}

uint32_t KORVOSIM_SetStreamPacing(uint32_t BoardID, uint32_t bPaced) {
    KORVO_GUARD_BEGIN
    return WithStreamingConverter(BoardID, [&](korvo::sim::Board &board) {
        AdcModel::SetStreamPacing(board, bPaced != 0);
        return KORVO_SUCCESS;
    });
    KORVO_GUARD_END
}

uint32_t KORVOSIM_SetAnalogSamples(uint32_t BoardID, uint32_t Channel, const double *pVolts, uint32_t Count,
                                   double Rate) {
    KORVO_GUARD_BEGIN
    return WithInputs(BoardID, [&](korvo::sim::Board &board) {
        if (Channel >= AdcModel::Inputs(board) || (pVolts == nullptr && Count != 0)) return KORVO_ERROR_INVALID_PARAMETER;
        if (Count == 0) {
            AdcModel::SetSamples(board, Channel, {}, Rate);
            return KORVO_SUCCESS;
        }
        if (!(std::isfinite(Rate) && Rate > 0) ||
            !std::all_of(pVolts, pVolts + Count, [](double v) { return std::isfinite(v); }))
            return KORVO_ERROR_INVALID_PARAMETER;
        std::vector<double> volts;
        try {
            volts.assign(pVolts, pVolts + Count);
        } catch (const std::bad_alloc &) {
            return KORVO_ERROR_TOO_MUCH;  // a recording larger than the memory left
        }
        AdcModel::SetSamples(board, Channel, std::move(volts), Rate);
        return KORVO_SUCCESS;
    });
    KORVO_GUARD_END
}
