// The extension API's view of a simulated board's digital port from outside: driving its lines
// and reading what it drives.
#include "core/Guard.h"
#include "sim/DioModelInternal.h"

namespace korvo::sim::dio {
namespace {

// Runs `use` on the board's port, under the board's lock, for Size bytes of it: 2 for an unknown
// board, 87 for a null pointer or more bytes than the product's port has. No bytes: nothing to do.
template <class Use>
uint32_t WithPort(uint32_t boardId, const void *data, uint32_t size, Use use) {
    const std::shared_ptr<Board> board = Bus::Instance().Find(boardId);
    if (!board) return KORVO_ERROR_NO_BOARD;
    if (data == nullptr || size > CapabilitiesOf(board->ProductId()).DIOBytes) return KORVO_ERROR_INVALID_PARAMETER;
    const std::shared_ptr<DioPort> port = DioPortOf(*board);
    if (!port || size == 0) return KORVO_SUCCESS;
    std::lock_guard<std::mutex> lock(board->Mutex());
    use(*board, *port);
    return KORVO_SUCCESS;
}

}  // namespace
}  // namespace korvo::sim::dio

using namespace korvo::sim;
using namespace korvo::sim::dio;

uint32_t KORVOSIM_SetDigitalInputs(uint32_t BoardID, const uint8_t *pData, uint32_t Size) {
    KORVO_GUARD_BEGIN
    return WithPort(BoardID, pData, Size, [&](Board &board, DioPort &port) {
        ChangePort(board, port, [&] { std::copy_n(pData, Size, port.Inputs.begin()); });
    });
    KORVO_GUARD_END
}

uint32_t KORVOSIM_GetDigitalOutputs(uint32_t BoardID, uint8_t *pData, uint32_t Size) {
    KORVO_GUARD_BEGIN
    return WithPort(BoardID, pData, Size, [&](Board &, DioPort &port) {
        const std::vector<uint8_t> driven = port.Driven();
        std::copy_n(driven.begin(), Size, pData);
    });
    KORVO_GUARD_END
}
