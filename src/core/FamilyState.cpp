// The per-slot list of family states and the opening serials.
#include "core/FamilyState.h"

#include <array>
#include <atomic>
#include <mutex>
#include <vector>

#include "core/Core.h"

namespace korvo {

// Core's access to the hidden fields of a state.
struct FamilyStates {
    static void Stamp(FamilyState &state, uint32_t slot, uint64_t opening) {
        state.slot_ = slot;
        state.opening_ = opening;
    }
};

namespace {

struct SlotStates {
    std::mutex Mutex;
    std::atomic<uint64_t> Opening{0};
    std::vector<std::shared_ptr<FamilyState>> States;  // by family index; null until first used
    bool Released = false;                              // Released() called for this opening
};

// Never destroyed: a worker still running at process exit finds its slot where it was.
std::array<SlotStates, kMaxDevices> &Slots() {
    static auto *slots = new std::array<SlotStates, kMaxDevices>;
    return *slots;
}

std::mutex &FactoriesMutex() {
    static auto *mutex = new std::mutex;
    return *mutex;
}

struct Family {
    detail::FamilyFactory Make;
    bool Kept;  // kept across openings
};

std::vector<Family> &Families() {
    static auto *families = new std::vector<Family>;
    return *families;
}

bool KeptFamily(std::size_t index) {
    std::lock_guard<std::mutex> lock(FactoriesMutex());
    return index < Families().size() && Families()[index].Kept;
}

// The opening the calling thread works for: none (slot 0xFFFFFFFF) unless it is bound.
struct ThreadOpening {
    uint32_t Slot = 0xFFFFFFFFu;
    uint64_t Opening = 0;
};
thread_local ThreadOpening tThreadOpening;

}  // namespace

uint64_t SlotOpening(uint32_t slot) { return slot < kMaxDevices ? Slots()[slot].Opening.load() : 0; }

namespace detail {

std::size_t FamilyIndex(FamilyFactory make, bool kept) {
    std::lock_guard<std::mutex> lock(FactoriesMutex());
    std::vector<Family> &families = Families();
    for (std::size_t i = 0; i < families.size(); ++i)
        if (families[i].Make == make) return i;
    families.push_back({make, kept});
    return families.size() - 1;
}

std::shared_ptr<FamilyState> SlotFamilyState(uint32_t slot, std::size_t index, FamilyFactory make) {
    SlotStates &s = Slots().at(slot);
    std::lock_guard<std::mutex> lock(s.Mutex);
    if (s.States.size() <= index) s.States.resize(index + 1);
    std::shared_ptr<FamilyState> &state = s.States[index];
    if (!state) {
        state = make();
        FamilyStates::Stamp(*state, slot, s.Opening.load());
    }
    return state;
}

}  // namespace detail

void OpenFamilyStates(uint32_t slot) {
    SlotStates &s = Slots()[slot];
    std::vector<std::shared_ptr<FamilyState>> last;
    {
        std::lock_guard<std::mutex> lock(s.Mutex);
        last.swap(s.States);
        s.States.resize(last.size());
        for (std::size_t i = 0; i < last.size(); ++i)
            if (last[i] && KeptFamily(i)) s.States[i] = std::move(last[i]);
        s.Opening.fetch_add(1);
        s.Released = false;
    }
    // The last opening's states go here, outside the lock (a destructor may take its own locks).
}

void ReleaseFamilyStates(uint32_t slot) {
    SlotStates &s = Slots()[slot];
    std::vector<std::shared_ptr<FamilyState>> states;
    {
        std::lock_guard<std::mutex> lock(s.Mutex);
        if (s.Released) return;
        s.Released = true;
        states = s.States;
    }
    for (const std::shared_ptr<FamilyState> &state : states)
        if (state) state->Released();
}

void BindThreadToOpening(uint32_t slot, uint64_t opening) { tThreadOpening = {slot, opening}; }

bool ThreadMayUseOpening(uint32_t slot) {
    return tThreadOpening.Slot != slot || tThreadOpening.Opening == SlotOpening(slot);
}

}  // namespace korvo
