// KORVOSIM_ListModels: every product ID of the product table, ascending, and nothing else.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "KORVO.h"

namespace {

std::vector<uint32_t> AllModels() {
    uint32_t count = 0;
    EXPECT_EQ(KORVOSIM_ListModels(nullptr, 0, &count), 0u);
    std::vector<uint32_t> ids(count + 2, 0xDEADBEEF);
    uint32_t again = 0;
    EXPECT_EQ(KORVOSIM_ListModels(ids.data(), static_cast<uint32_t>(ids.size()), &again), 0u);
    EXPECT_EQ(again, count);
    EXPECT_EQ(ids[count], 0xDEADBEEF);  // room beyond the list is left alone
    ids.resize(count);
    return ids;
}

// 121 IDs, from 0x4001 to 0x815F; the IDs between the rows are no models.
TEST(ModelList, EveryProductIdOfTheTableAscending) {
    const std::vector<uint32_t> ids = AllModels();
    ASSERT_EQ(ids.size(), 121u);
    EXPECT_EQ(ids.front(), 0x4001u);
    EXPECT_EQ(ids[1], 0x4002u);
    EXPECT_EQ(ids[2], 0x4003u);
    EXPECT_EQ(ids[3], 0x8001u);
    EXPECT_EQ(ids.back(), 0x815Fu);
    EXPECT_TRUE(std::is_sorted(ids.begin(), ids.end()));
    EXPECT_EQ(std::adjacent_find(ids.begin(), ids.end()), ids.end());
    const auto has = [&](uint32_t id) { return std::binary_search(ids.begin(), ids.end(), id); };
    for (const uint32_t present : {0x8006u, 0x8008u, 0x800Fu, 0x8020u, 0x8037u, 0x8060u, 0x8068u, 0x8070u, 0x807Fu,
                                   0x8140u, 0x8149u, 0x814Au})
        EXPECT_TRUE(has(present)) << std::hex << present;
    for (const uint32_t gap : {0x4000u, 0x4004u, 0x8000u, 0x8007u, 0x800Bu, 0x8013u, 0x8034u, 0x803Fu, 0x8061u,
                               0x8062u, 0x8069u, 0x8080u, 0x813Fu, 0x8160u})
        EXPECT_FALSE(has(gap)) << std::hex << gap;
    // Each model is described; each gap is not.
    KORVO_BOARD_DESCRIPTION d{};
    d.StructSize = sizeof d;
    for (const uint32_t id : ids) ASSERT_EQ(KORVOSIM_DescribeModel(id, &d), 0u) << std::hex << id;
    EXPECT_EQ(KORVOSIM_DescribeModel(0x8007, &d), 2u);
}

TEST(ModelList, ACapacityBelowTheCountTakesTheFirstOnes) {
    uint32_t ids[4] = {7, 7, 7, 7};
    uint32_t count = 0;
    ASSERT_EQ(KORVOSIM_ListModels(ids, 3, &count), 0u);
    EXPECT_EQ(count, 121u);
    EXPECT_EQ((std::vector<uint32_t>(ids, ids + 4)), (std::vector<uint32_t>{0x4001, 0x4002, 0x4003, 7}));
    EXPECT_EQ(KORVOSIM_ListModels(ids, 3, nullptr), 87u);
    count = 5;
    EXPECT_EQ(KORVOSIM_ListModels(nullptr, 1, &count), 87u);
    EXPECT_EQ(count, 5u);
}

}  // namespace

// The shape names the tool and the Python package take: each code's own, and none past the last.
TEST(SignalShapeNames, EachCodeItsNameAndNoneBeyond) {
    const char *const expected[] = {"none", "sine", "square", "triangle"};
    for (uint32_t code = 0; code < 4; ++code) {
        ASSERT_NE(KORVOSIM_SignalShapeName(code), nullptr) << code;
        EXPECT_STREQ(KORVOSIM_SignalShapeName(code), expected[code]);
    }
    EXPECT_EQ(KORVOSIM_SignalShapeName(4), nullptr);
    EXPECT_EQ(KORVOSIM_SignalShapeName(0xFFFFFFFF), nullptr);
}
