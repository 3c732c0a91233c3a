// What the family models of a simulated board share: the registry that finds a board's model
// state again for the accessors, the binding of a model's answers to request codes, and the cut
// of a device-to-host reply to what the host asked for.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>

#include "KORVO.h"
#include "sim/SimBus.h"

namespace korvo::sim {

// The model state of every board of one family, by board ID (IDs are never reused). The handlers
// own the state; the registry holds it weakly, so it goes with its board. Never destroyed: a board
// may outlive the library's static objects on a thread of its own.
template <class State>
class ModelRegistry {
public:
    static ModelRegistry &Instance() {
        static ModelRegistry *registry = new ModelRegistry;
        return *registry;
    }

    void Register(uint32_t boardId, const std::shared_ptr<State> &state) {
        std::lock_guard<std::mutex> lock(mutex_);
        std::erase_if(states_, [](const auto &entry) { return entry.second.expired(); });
        states_[boardId] = state;
    }

    // The board's state, or null for a board without this family's model.
    std::shared_ptr<State> Find(const Board &board) {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = states_.find(board.Id());
        return it == states_.end() ? nullptr : it->second.lock();
    }

private:
    std::mutex mutex_;
    std::map<uint32_t, std::weak_ptr<State>> states_;
};

// A model's answer to a request, run on its state with the board's lock held.
template <class State>
using ModelAnswer = uint32_t (*)(State &, Board &, const ControlRequest &, uint8_t *data, uint32_t &transferred);

template <class State>
void BindAnswer(Board &board, uint8_t request, const std::shared_ptr<State> &state, ModelAnswer<State> answer) {
    board.SetHandler(request, [state, answer](Board &b, const ControlRequest &rq, uint8_t *data,
                                              uint32_t &transferred) { return answer(*state, b, rq, data, transferred); });
}

// Answers `size` bytes, cut to the host's wLength.
inline uint32_t ReplyBytes(const void *bytes, size_t size, const ControlRequest &rq, uint8_t *data,
                           uint32_t &transferred) {
    transferred = static_cast<uint32_t>(std::min<size_t>(size, rq.Length));
    if (transferred != 0) std::memcpy(data, bytes, transferred);
    return KORVO_SUCCESS;
}

}  // namespace korvo::sim
