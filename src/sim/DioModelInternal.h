// What the files of the simulated digital port share: binding handlers to a board's port, the
// request types, and the one way the port's levels change (so latches, debounce flags and the
// read stream see every change).
#pragma once

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "KORVO.h"
#include "protocol/Products.h"
#include "protocol/Core.h"
#include "protocol/Dio.h"
#include "sim/DioModel.h"
#include "sim/ModelSupport.h"
#include "sim/SimInternals.h"

namespace korvo::sim::dio {

using namespace protocol::dio;

inline constexpr uint8_t kIn = 0xC0, kOut = 0x40;
inline constexpr uint32_t kStall = KORVO_ERROR_TRANSFER_FAILED;

// A request handler that works on one board's port.
using PortHandler = uint32_t (*)(Board &, DioPort &, const ControlRequest &, uint8_t *data, uint32_t &transferred);

inline RequestHandler Bind(const std::shared_ptr<DioPort> &port, PortHandler handler) {
    return [port, handler](Board &board, const ControlRequest &rq, uint8_t *data, uint32_t &transferred) {
        return handler(board, *port, rq, data, transferred);
    };
}

// Answers a device-to-host request with `bytes`, cut to what the host asked for.
inline uint32_t Reply(const std::vector<uint8_t> &bytes, const ControlRequest &rq, uint8_t *data,
                      uint32_t &transferred) {
    return ReplyBytes(bytes.data(), bytes.size(), rq, data, transferred);
}

// Catches the read stream up to now at the port's present levels (board's Mutex() held).
void ClockReadStream(Board &board, DioPort &port);

// Changes the port with `change` (board's Mutex() held): the read stream is first caught up, then
// every line whose level as the port reads it changes is latched and flagged for debounce.
void ChangePort(Board &board, DioPort &port, const std::function<void()> &change);

// The request handlers of the peripherals (DioPeripheralModel.cpp) and the stream engine
// (DioStreamModel.cpp), installed on a running board with a digital port.
void InstallDioPeripherals(Board &board, const std::shared_ptr<DioPort> &port, const Capabilities &caps);
void InstallDioStream(Board &board, const std::shared_ptr<DioPort> &port);

}  // namespace korvo::sim::dio
