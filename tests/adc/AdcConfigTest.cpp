// The configuration block: whole-block reads and writes with their size rules, the operations
// that change single fields by read-modify-write, and the checks that go before any request.
#include <functional>

#include "adc/AdcFixture.h"
#include "sim/AdcModel.h"

namespace korvo::test {
namespace {

using sim::AdcModel;

constexpr uint8_t kIn = 0xC0, kOut = 0x40;
const AdcRequest kRead{kIn, 210, 0, 0}, kWrite{kOut, 190, 0, 0};

class AdcConfigTest : public AdcDriverTest {
protected:
    // Plugs a board whose block holds 0x11, 0x12, ...: every byte told apart.
    std::shared_ptr<sim::Board> PlugBlock(uint32_t pid) {
        auto board = Plug(pid);
        std::vector<uint8_t> bytes(AdcModel::Block(*board).size());
        for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(0x11 + i);
        AdcModel::SetBlock(*board, bytes);
        return board;
    }
    // `before` with the bytes in `changes` (offset, value) replaced.
    static std::vector<uint8_t> Changed(std::vector<uint8_t> before,
                                        std::initializer_list<std::pair<int, uint8_t>> changes) {
        for (auto [at, value] : changes) before[at] = value;
        return before;
    }
};
KORVO_BOTH_DRIVERS(AdcConfigTest);

TEST_P(AdcConfigTest, GetConfigSizeRules) {
    auto board = PlugBlock(k64Channels);
    uint8_t buf[32] = {};
    uint32_t size = 0;
    EXPECT_EQ(ADC_GetConfig(0, buf, &size), 122u);
    EXPECT_EQ(size, 21u);
    EXPECT_EQ(ADC_GetConfig(0, nullptr, &size), 87u);
    EXPECT_EQ(ADC_GetConfig(0, buf, nullptr), 87u);
    EXPECT_TRUE(trace.Take().empty());

    size = sizeof buf;
    ASSERT_EQ(ADC_GetConfig(0, buf, &size), 0u);
    EXPECT_EQ(size, 21u);
    EXPECT_EQ(std::vector<uint8_t>(buf, buf + 21), AdcModel::Block(*board));
    EXPECT_EQ(buf[21], 0);
    const auto traced = trace.Take();
    ASSERT_EQ(traced.size(), 1u);
    EXPECT_EQ(traced[0].Requested, 21u);
    EXPECT_EQ(AdcRequests(*board), std::vector<AdcRequest>{kRead});
}

TEST_P(AdcConfigTest, SetConfigSendsExactlyTheBlock) {
    auto board = PlugBlock(k16Channels);
    uint8_t buf[100];
    for (int i = 0; i < 100; ++i) buf[i] = static_cast<uint8_t>(0xA0 + i);
    uint32_t size = 19;
    EXPECT_EQ(ADC_SetConfig(0, buf, &size), 122u);
    EXPECT_EQ(size, 20u);
    EXPECT_EQ(ADC_SetConfig(0, nullptr, &size), 87u);
    EXPECT_TRUE(AdcRequests(*board).empty());

    size = 100;
    ASSERT_EQ(ADC_SetConfig(0, buf, &size), 0u);
    EXPECT_EQ(size, 20u);
    EXPECT_EQ(AdcModel::Block(*board), std::vector<uint8_t>(buf, buf + 20));
    const auto traced = trace.Take();
    ASSERT_EQ(traced.size(), 1u);
    EXPECT_EQ(traced[0].Requested, 20u);
    EXPECT_EQ(AdcRequests(*board), std::vector<AdcRequest>{kWrite});
}

// Each field operation reads the block, changes its bytes only, and writes the whole block back.
TEST_P(AdcConfigTest, FieldOperationsChangeOnlyTheirBytes) {
    struct Case {
        const char *name;
        uint32_t pid, length;
        std::function<uint32_t()> call;
        std::initializer_list<std::pair<int, uint8_t>> changes;
    };
    uint8_t codes[16];
    for (int i = 0; i < 16; ++i) codes[i] = static_cast<uint8_t>(i % 8);
    const Case cases[] = {
        {"RangeAll plain", k16Channels, 20, [&] { return ADC_RangeAll(0, codes, 0); },
         {{0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 4}, {5, 5}, {6, 6}, {7, 7},
          {8, 0}, {9, 1}, {10, 2}, {11, 3}, {12, 4}, {13, 5}, {14, 6}, {15, 7}}},
        {"RangeAll input mode 1", k64Channels, 21, [&] { return ADC_RangeAll(0, codes, 1); },
         {{0, 8}, {1, 9}, {2, 10}, {3, 11}, {4, 12}, {5, 13}, {6, 14}, {7, 15},
          {8, 8}, {9, 9}, {10, 10}, {11, 11}, {12, 12}, {13, 13}, {14, 14}, {15, 15}}},
        // The flag times eight, cut to a byte, reaches the high bits too.
        {"RangeAll input mode all ones", k16Channels, 20, [&] { return ADC_RangeAll(0, codes, 0xFFFFFFFF); },
         {{0, 0xF8}, {1, 0xF9}, {2, 0xFA}, {3, 0xFB}, {4, 0xFC}, {5, 0xFD}, {6, 0xFE}, {7, 0xFF},
          {8, 0xF8}, {9, 0xF9}, {10, 0xFA}, {11, 0xFB}, {12, 0xFC}, {13, 0xFD}, {14, 0xFE}, {15, 0xFF}}},
        {"Range1", k128Channels, 21, [] { return ADC_Range1(0, 15, 5, 1); }, {{15, 0x0D}}},
        {"ADMode", k16Channels, 20, [] { return ADC_ADMode(0, 0xA5, 7); }, {{16, 7}, {17, 0xA5}}},
        {"ADMode normal", k64Channels, 21, [] { return ADC_ADMode(0, 0, 0); }, {{16, 0}, {17, 0}}},
        {"ScanLimits 128 channels", k128Channels, 21, [] { return ADC_SetScanLimits(0, 3, 70); },
         {{18, 0x63}, {20, 0x40}}},
        {"ScanLimits whole board", k128Channels, 21, [] { return ADC_SetScanLimits(0, 0, 127); },
         {{18, 0xF0}, {20, 0x70}}},
        {"ScanLimits 20-byte block", k16Channels, 20, [] { return ADC_SetScanLimits(0, 2, 13); }, {{18, 0xD2}}},
        {"Oversample", k32Channels, 21, [] { return ADC_SetOversample(0, 255); }, {{19, 255}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        auto board = PlugBlock(c.pid);
        const std::vector<uint8_t> before = AdcModel::Block(*board);
        EXPECT_EQ(c.call(), 0u);
        EXPECT_EQ(AdcModel::Block(*board), Changed(before, c.changes));
        EXPECT_EQ(AdcRequests(*board), (std::vector<AdcRequest>{kRead, kWrite}));
        for (const TracedTransfer &t : trace.Take()) EXPECT_EQ(t.Requested, c.length);
        KORVOSIM_DetachAll();
        KORVO_ReloadDeviceLinks();
    }
}

// Argument checks in their order, each before any request.
TEST_P(AdcConfigTest, ArgumentChecksSendNothing) {
    auto board = PlugBlock(k128Channels);
    uint8_t codes[16] = {};
    codes[9] = 8;
    EXPECT_EQ(ADC_RangeAll(0, codes, 0), 13u);
    EXPECT_EQ(ADC_RangeAll(0, nullptr, 0), 87u);
    EXPECT_EQ(ADC_Range1(0, 16, 8, 0), 487u);  // the group goes before the code
    EXPECT_EQ(ADC_Range1(0, 15, 8, 0), 87u);
    for (uint8_t calMode : {2, 4, 6, 8, 255}) EXPECT_EQ(ADC_ADMode(0, 0, calMode), 87u) << +calMode;
    EXPECT_EQ(ADC_SetScanLimits(0, 5, 4), 87u);
    EXPECT_EQ(ADC_SetScanLimits(0, 0, 128), 87u);
    EXPECT_EQ(ADC_SetScanLimits(0, 200, 300), 87u);
    EXPECT_TRUE(AdcRequests(*board).empty());
}

// A read that fails or comes back short writes nothing back: the bytes that did not come would
// overwrite the board's.
TEST_P(AdcConfigTest, FailedOrShortReadWritesNothingBack) {
    auto board = PlugBlock(k64Channels);
    const std::vector<uint8_t> before = AdcModel::Block(*board);
    board->FailNextTransfer(121);
    EXPECT_EQ(ADC_SetOversample(0, 9), 121u);
    board->ShortNextReply(20);
    EXPECT_EQ(ADC_SetOversample(0, 9), 13u);
    uint8_t buf[21] = {};
    uint32_t size = 21;
    board->ShortNextReply(10);
    EXPECT_EQ(ADC_GetConfig(0, buf, &size), 13u);
    // The failed read never reached the board; the short ones did, and nothing followed them.
    EXPECT_EQ(AdcRequests(*board), (std::vector<AdcRequest>{kRead, kRead}));
    EXPECT_EQ(AdcModel::Block(*board), before);
    // A failed write is the operation's result.
    board->ClearWireLog();
    trace.Take();
    EXPECT_EQ(ADC_SetOversample(0, 9), 0u);
    board->SetHandler(190, [](sim::Board &, const sim::ControlRequest &, uint8_t *, uint32_t &) { return 121u; });
    EXPECT_EQ(ADC_Range1(0, 0, 1, 0), 121u);
}

class AdcConfigChecksTest : public AdcFixture {};

// Boards without the converter refuse every configuration operation before sending anything;
// the whole-block transfers look at the block length, the others at the converter.
TEST_F(AdcConfigChecksTest, BoardsWithoutTheConverter) {
    for (uint32_t pid : {kNoAnalog, kImmediateInputs}) {
        SCOPED_TRACE(pid);
        auto board = Plug(pid);
        uint8_t buf[32] = {};
        uint32_t size = sizeof buf;
        EXPECT_EQ(ADC_GetConfig(0, buf, &size), 1349u);
        EXPECT_EQ(ADC_SetConfig(0, buf, &size), 1349u);
        EXPECT_EQ(size, 32u);
        EXPECT_EQ(ADC_RangeAll(0, buf, 0), 1349u);
        EXPECT_EQ(ADC_Range1(0, 0, 0, 0), 1349u);
        EXPECT_EQ(ADC_ADMode(0, 0, 0), 1349u);
        EXPECT_EQ(ADC_SetScanLimits(0, 0, 0), 1349u);
        EXPECT_EQ(ADC_SetOversample(0, 1), 1349u);
        EXPECT_TRUE(AdcRequests(*board).empty());
        KORVOSIM_DetachAll();
        KORVO_ReloadDeviceLinks();
    }
    EXPECT_EQ(ADC_SetOversample(0, 1), 2u);  // the prologue's own refusal
}

}  // namespace
}  // namespace korvo::test
