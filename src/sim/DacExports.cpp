// The extension calls through which an application reads what a simulated board's analog outputs
// do: the counts on each output and the waveform samples the board received.
#include "KORVO.h"
#include "core/Guard.h"
#include "sim/DacModel.h"

using korvo::sim::Board;
using korvo::sim::Bus;
using korvo::sim::DacModel;

uint32_t KORVOSIM_GetAnalogOutputs(uint32_t BoardID, uint16_t *pCounts, uint32_t Count) {
    KORVO_GUARD_BEGIN
    const std::shared_ptr<Board> board = Bus::Instance().Find(BoardID);
    if (!board) return KORVO_ERROR_NO_BOARD;
    const uint32_t channels = DacModel::Channels(*board);
    // State throws for a board without DACs, so this check has to come before it.
    if (channels == 0) return KORVO_ERROR_FEATURE_MISSING;
    // A Count below the channel count reads just the first outputs; a larger one would run past
    // the end of the vector.
    if (pCounts == nullptr || Count > channels) return KORVO_ERROR_INVALID_PARAMETER;
    // State takes in the samples waiting on the pipes before it copies the counts.
    const std::vector<uint16_t> outputs = DacModel::State(*board).Outputs;
    std::copy_n(outputs.begin(), Count, pCounts);
    return KORVO_SUCCESS;
    KORVO_GUARD_END
}

uint32_t KORVOSIM_TakeWaveform(uint32_t BoardID, uint16_t *pSamples, uint32_t Capacity, uint32_t *pCount) {
    KORVO_GUARD_BEGIN
    const std::shared_ptr<Board> board = Bus::Instance().Find(BoardID);
    if (!board) return KORVO_ERROR_NO_BOARD;
    if (DacModel::Channels(*board) == 0) return KORVO_ERROR_FEATURE_MISSING;
    // Checked before anything is taken, because taken samples leave the queue and could not be
    // read again. A null pSamples passes with Capacity 0 and yields a count of 0.
    if (pCount == nullptr || (pSamples == nullptr && Capacity != 0)) return KORVO_ERROR_INVALID_PARAMETER;
    // With 5 samples kept and Capacity 3, this call returns 3 and the next one the other 2.
    const std::vector<uint16_t> samples = DacModel::TakeWaveform(*board, Capacity);
    std::copy(samples.begin(), samples.end(), pSamples);
    *pCount = static_cast<uint32_t>(samples.size());
    return KORVO_SUCCESS;
    KORVO_GUARD_END
}
