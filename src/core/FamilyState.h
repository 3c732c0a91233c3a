// Per-board state of the families of operations, and the opening that it belongs to.
//
// A slot is opened each time a board takes it (enumeration) and closed when the caller closes it,
// the library reloads its links, or a transfer finds the board gone. Each family (analog input,
// acquisition, analog output, digital streams, counters, ...) keeps what it holds for one board in
// a state type of its own, derived from FamilyState, with the lock that guards it beside the data.
// Core keeps one list of them per slot and walks it without knowing the types:
//  - a state is made for the slot's current opening on the family's first FamilyStateOf() after
//    the opening (a default-constructed State; its Slot() and Opening() are set by core);
//  - when the slot is closed or its board lost, core calls Released() on every state of the
//    opening, once, from the closing thread, with no lock of core's held;
//  - the slot drops the states at its next opening (never at unload: a thread still running at
//    process exit finds them where they were). A worker thread that still
//    runs for an opening holds a shared_ptr to its family's state, so nothing it uses is freed
//    under it, and the slot's next board starts with fresh states.
// A state that must outlive a close and reopen of its board (a digital stream that callers keep
// across a reopen, a pulse-width thread that only its stop ends) declares
// `static constexpr bool kKeptAcrossOpenings = true;`: it is made once per slot and never dropped,
// and is still told of every close or loss (Released(), once per opening it saw).
// Adding a family's state: derive `struct MyState : FamilyState { ... }` in the family's folder
// and call FamilyStateOf<MyState>(slot). Nothing in core changes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace korvo {

class FamilyState {
public:
    virtual ~FamilyState() = default;
    // The slot's board was closed or lost: end what runs for it (wake waits, ask workers to stop).
    // Must not wait for a thread that may be calling into the library, and must not throw.
    virtual void Released() {}

    uint32_t Slot() const { return slot_; }
    // The serial of the opening the state belongs to (SlotOpening() at its creation).
    uint64_t Opening() const { return opening_; }

private:
    friend struct FamilyStates;
    uint32_t slot_ = 0;
    uint64_t opening_ = 0;
};

// The serial of the slot's current opening: 0 before any board took it, one more at each opening.
uint64_t SlotOpening(uint32_t slot);

namespace detail {
using FamilyFactory = std::shared_ptr<FamilyState> (*)();
// A number for the family made by `make`; the same factory always gets the same number. `kept`:
// the family's states are kept across the slot's openings.
std::size_t FamilyIndex(FamilyFactory make, bool kept);
// The state of family `index` for the slot's current opening, made on first use.
std::shared_ptr<FamilyState> SlotFamilyState(uint32_t slot, std::size_t index, FamilyFactory make);

template <class State>
std::shared_ptr<FamilyState> MakeFamilyState() {
    return std::make_shared<State>();
}

template <class State>
constexpr bool KeptAcrossOpenings() {
    if constexpr (requires { State::kKeptAcrossOpenings; })
        return State::kKeptAcrossOpenings;
    else
        return false;
}
}  // namespace detail

// The state of family `State` for the current opening of `slot` (an index below 32). Never null.
template <class State>
std::shared_ptr<State> FamilyStateOf(uint32_t slot) {
    static const std::size_t index =
        detail::FamilyIndex(&detail::MakeFamilyState<State>, detail::KeptAcrossOpenings<State>());
    return std::static_pointer_cast<State>(detail::SlotFamilyState(slot, index, &detail::MakeFamilyState<State>));
}

// Core's side (core/DeviceTable.cpp, core/Enumeration.cpp): a new opening of the slot drops the
// states of the last one; a close or loss tells them.
void OpenFamilyStates(uint32_t slot);
void ReleaseFamilyStates(uint32_t slot);

// Binds the calling thread to an opening of a slot (WorkerThread does it for its body): a
// transfer that the thread makes on another opening of that slot goes nowhere, so the slot's next
// board is never reached by a worker of the last one.
void BindThreadToOpening(uint32_t slot, uint64_t opening);
// True when the calling thread may transfer on the slot's current opening: it is bound to none,
// to another slot, or to this opening.
bool ThreadMayUseOpening(uint32_t slot);

}  // namespace korvo
