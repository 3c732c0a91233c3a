// The extension calls that tell which boards the simulator can be and what each would be,
// without plugging one in: an application (the tool's board list, the panel) offers exactly the
// models the product table knows.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "KORVO.h"
#include "core/BoardDescription.h"
#include "core/Guard.h"
#include "protocol/Products.h"
#include "sim/SimInternals.h"

namespace {

// Every product ID of the table, ascending: the rows are listed by family, not in order.
std::vector<uint32_t> ModelIds() {
    std::vector<bool> known(0x10000, false);
    for (const korvo::ProductIdRange &range : korvo::ProductIdRanges())
        for (uint32_t id = range.First; id <= range.Last; ++id) known[id] = true;
    std::vector<uint32_t> ids;
    for (uint32_t id = 0; id < known.size(); ++id)
        if (known[id]) ids.push_back(id);
    return ids;
}

const std::vector<uint32_t> &Models() {
    static const std::vector<uint32_t> ids = ModelIds();
    return ids;
}

constexpr uint32_t kNoSlot = 0xFFFFFFFFu;

}  // namespace

uint32_t KORVOSIM_ListModels(uint32_t *pProductIDs, uint32_t Capacity, uint32_t *pCount) {
    KORVO_GUARD_BEGIN
    if (pCount == nullptr || (pProductIDs == nullptr && Capacity != 0)) return KORVO_ERROR_INVALID_PARAMETER;
    const std::vector<uint32_t> &ids = Models();
    const size_t n = std::min<size_t>(Capacity, ids.size());
    if (n != 0) std::memcpy(pProductIDs, ids.data(), n * sizeof(uint32_t));
    *pCount = static_cast<uint32_t>(ids.size());
    return KORVO_SUCCESS;
    KORVO_GUARD_END
}

uint32_t KORVOSIM_DescribeModel(uint32_t ProductID, KORVO_BOARD_DESCRIPTION *pDescription) {
    KORVO_GUARD_BEGIN
    const std::vector<uint32_t> &ids = Models();
    if (!std::binary_search(ids.begin(), ids.end(), ProductID)) return KORVO_ERROR_NO_BOARD;
    const uint32_t result = korvo::CheckDescriptionSize(pDescription);
    if (result != KORVO_SUCCESS) return result;
    KORVO_BOARD_DESCRIPTION full = korvo::DescribeProduct(ProductID);
    full.Slot = kNoSlot;
    full.bSimulated = 1;
    // A running board reports its own product ID on the bus, and names itself after it.
    const std::string name = korvo::sim::BoardName(static_cast<uint16_t>(ProductID));
    std::strncpy(full.Name, name.c_str(), sizeof full.Name - 1);
    korvo::DeliverDescription(full, pDescription);
    return KORVO_SUCCESS;
    KORVO_GUARD_END
}
