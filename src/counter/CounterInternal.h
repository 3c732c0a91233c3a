// The counter family's internal layer: the operations behind the CTR_ exports, on a board that
// the prologue has resolved. Other families (the clocked acquisitions, the fast scan) call these,
// never the exports, so that one exported call passes the prologue once.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>

#include "core/Core.h"
#include "core/FamilyState.h"
#include "protocol/Counter.h"

namespace korvo {
class TCtrMonitorThread;  // the family's worker thread (its own file)
}  // namespace korvo

namespace korvo::counter {

using protocol::counter::kBytesPerBlock;
using protocol::counter::kCountersPerBlock;

// The prologue, then KORVO_ERROR_FEATURE_MISSING when the board has no counters.
uint32_t PrepareCounterBoard(uint32_t &DeviceIndex);

// Resolves a block and counter index to the block and counter the board is asked about. A block
// other than 0 names a chip and the counter must be 0-2; with block 0 the counter index counts
// through all chips (block = index div 3, counter = index mod 3).
// KORVO_ERROR_OUT_OF_RANGE when the result is not on the board.
uint32_t ResolveCounter(const TDeviceData &d, uint32_t &block, uint32_t &counter);

// What CTR_8254Mode, CTR_8254ModeLoad and CTR_8254Load do after their prologue: the counter is
// resolved and the mode checked (KORVO_ERROR_OUT_OF_RANGE for a counter not on the board or a
// mode the 8254 lacks), then the one request sent.
uint32_t Mode8254(BoardRef board, uint32_t block, uint32_t counter, uint32_t mode);
uint32_t ModeLoad8254(BoardRef board, uint32_t block, uint32_t counter, uint32_t mode, uint16_t load);
uint32_t Load8254(BoardRef board, uint32_t block, uint32_t counter, uint32_t load);

// Reads the counts of all counters into `values`, at most `capacity` of them, never beyond the
// caller's array even when the slot has meanwhile been filled with a board that has more counters.
uint32_t ReadCounterImage(BoardRef board, uint16_t *values, uint32_t capacity);

// What CTR_StartOutputFreq does after its prologue: counters 1 and 2 of the block as a divider
// pair at the rate nearest to *pHz (written back), or halted for a rate of 0 or below.
uint32_t StartOutputFreq(BoardRef board, uint32_t block, double *pHz);

// The counters' state of a slot: the pulse-width thread (PulseWidth.cpp). Like the digital
// stream's it belongs to the slot, not to one opening: closing the board does not stop the thread,
// whose polls then fail and are ignored until the caller stops it, also when a board takes the
// slot again meanwhile (the thread is bound to the opening it started under, so it never polls
// the next board).
struct CounterState : FamilyState {
    static constexpr bool kKeptAcrossOpenings = true;
    std::mutex Lock;  // guards Monitor; never held while a thread is awaited
    std::unique_ptr<TCtrMonitorThread> Monitor;
};
CounterState *CounterStateOf(uint32_t slot);

}  // namespace korvo::counter
