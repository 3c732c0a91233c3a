// Channel calibration tables: the text format, and loading or removing a channel's table in the
// board's flash.
#include <filesystem>
#include <fstream>
#include <string>

#include "dac/DacFixture.h"
#include "dac/DacInternal.h"

namespace korvo::test {
namespace {

constexpr uint32_t kEntries = 65536;

// 65536 lines: `first` on the first line, then line i holds i, all joined by `end`.
std::string TableText(const std::string &first, const std::string &end, uint32_t lines = kEntries) {
    std::string text = first;
    for (uint32_t i = 1; i < lines; ++i) text += end + std::to_string(i);
    return text;
}

uint32_t FirstEntry(const std::string &first, uint16_t &value) {
    std::vector<uint16_t> table;
    const uint32_t result = dac::ParseCalibrationText(TableText(first, "\n"), table);
    if (result == KORVO_SUCCESS) value = table[0];
    return result;
}

TEST(DacCalibrationText, Values) {
    struct Case {
        const char *line;
        uint32_t result;
        uint16_t value;
    } cases[] = {
        {" 0x1FF ", 0, 511},   {"70000", 0, 4464},     {"12a", 13, 0},           {"-1", 0, 0xFFFF},
        {"+42", 0, 42},        {"$1f", 0, 31},         {"x1F", 0, 31},           {"X10", 0, 16},
        {"0X10", 0, 16},       {"-$10", 0, 0xFFF0},    {"\t7\x01", 0, 7},        {"2147483647", 0, 0xFFFF},
        {"-2147483648", 0, 0}, {"2147483648", 13, 0},  {"0x80000000", 13, 0},    {"0x7FFFFFFF", 0, 0xFFFF},
        {"$", 13, 0},          {"0x", 13, 0},          {"-", 13, 0},             {"1 2", 13, 0},
        {"  ", 13, 0},         {"0x1G", 13, 0},        {"00012", 0, 12},         {"1.0", 13, 0},
    };
    for (const Case &c : cases) {
        uint16_t value = 0;
        EXPECT_EQ(FirstEntry(c.line, value), c.result) << '"' << c.line << '"';
        if (c.result == KORVO_SUCCESS) {
            EXPECT_EQ(value, c.value) << '"' << c.line << '"';
        }
    }
}

TEST(DacCalibrationText, LinesAndLength) {
    std::vector<uint16_t> table;
    // Exactly 65536 lines, without a final line end, in every line-end style.
    for (const char *end : {"\n", "\r", "\r\n", "\n\r"}) {
        ASSERT_EQ(dac::ParseCalibrationText(TableText("0", end), table), 0u) << end;
        EXPECT_EQ(table[65535], 65535);
        EXPECT_EQ(table[1000], 1000);
    }
    EXPECT_EQ(dac::ParseCalibrationText(TableText("0", "\n", kEntries - 1), table), 38u);
    EXPECT_EQ(dac::ParseCalibrationText(TableText("0", "\n", kEntries - 1) + "\n\n\r\n", table), 38u);
    EXPECT_EQ(dac::ParseCalibrationText("", table), 38u);
    // Empty lines anywhere are skipped; what follows the 65536th value is not read.
    std::string text = "\n\r\n" + TableText("5", "\n\n") + "\nnot a number\n";
    ASSERT_EQ(dac::ParseCalibrationText(text, table), 0u);
    EXPECT_EQ(table[0], 5);
    EXPECT_EQ(table[2], 2);
    EXPECT_EQ(table[65535], 65535);
}

class DacCalibrationTest : public DacFixture {
protected:
    void TearDown() override {
        std::error_code ignored;
        std::filesystem::remove(path, ignored);
        DacFixture::TearDown();
    }
    const char *Write(const std::string &text) {
        path = (std::filesystem::temp_directory_path() /
                ("korvo_dac_cal_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "_" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".txt"))
                   .string();
        std::ofstream(path, std::ios::binary) << text;
        return path.c_str();
    }
    Samples FlashTable(uint32_t channel) {
        Samples table(kEntries);
        const uint8_t *at = board->Flash.data() + channel * 131072;
        for (uint32_t i = 0; i < kEntries; ++i) table[i] = static_cast<uint16_t>(at[2 * i] | at[2 * i + 1] << 8);
        return table;
    }
    std::string path;
};

TEST_F(DacCalibrationTest, FileTableLandsInFlashAtItsChannel) {
    Plug(kOutputBoard);
    std::fill(board->Flash.begin(), board->Flash.end(), 0x00);  // programmed before: must be erased
    const char *name = Write(TableText("-2", "\r\n"));
    ASSERT_EQ(DACSetChannelCal(0, 3, name), 0u);
    const Samples table = FlashTable(3);
    EXPECT_EQ(table[0], 0xFFFE);
    EXPECT_EQ(table[1], 1);
    EXPECT_EQ(table[65535], 65535);
    EXPECT_EQ(board->Flash[2 * 131072], 0x00);  // channel 2's table untouched
    EXPECT_EQ(board->Flash[4 * 131072], 0x00);
    // The two sectors are erased, the table written; no reset request on this path.
    std::vector<uint16_t> erased;
    for (const sim::ControlRequest &rq : board->WireLog()) {
        EXPECT_NE(rq.Request, 240);
        if (rq.Request == 252) erased.push_back(rq.Index);
    }
    EXPECT_EQ(erased, (std::vector<uint16_t>{6, 7}));
}

TEST_F(DacCalibrationTest, IdentityNamesEraseAndResetTheChannel) {
    Plug(kOutputBoard);
    std::fill(board->Flash.begin(), board->Flash.end(), 0x00);
    ASSERT_EQ(DACSetChannelCal(0, 15, ":1TO1:"), 0u);
    ASSERT_EQ(DACSetChannelCal(0, 2, ":NONE:"), 0u);
    EXPECT_EQ(sim::DacModel::State(*board).CalibrationResets, (std::vector<uint16_t>{15, 2}));
    EXPECT_EQ(FlashTable(15), Samples(kEntries, 0xFFFF));
    EXPECT_EQ(board->Flash[2 * 131072 - 1], 0x00);
    auto t = Transfers();
    ASSERT_EQ(t.size(), 6u);
    EXPECT_EQ(t[0].Request, 252);
    EXPECT_EQ(t[0].Index, 30);
    EXPECT_EQ(t[1].Index, 31);
    EXPECT_EQ(t[2].Request, 240);
    EXPECT_EQ(t[2].Index, 15);
    // A failed erase ends it before the reset.
    board->FailNextTransfer(31);
    EXPECT_EQ(DACSetChannelCal(0, 1, ":NONE:"), 31u);
    EXPECT_EQ(Summary(), std::vector<std::string>{"252"});
}

TEST_F(DacCalibrationTest, RefusalsSendNothing) {
    Plug(kOutputBoard);
    EXPECT_EQ(DACSetChannelCal(0, 16, ":NONE:"), 487u);
    EXPECT_EQ(DACSetChannelCal(0, 0, nullptr), 87u);
    // The names are matched exactly: this one is a file that is not there.
    EXPECT_EQ(DACSetChannelCal(0, 0, ":none:"), 2u);
    EXPECT_EQ(DACSetChannelCal(0, 0, Write(TableText("0", "\n", kEntries - 1))), 38u);
    EXPECT_EQ(DACSetChannelCal(0, 0, Write(TableText("12a", "\n"))), 13u);
    EXPECT_TRUE(Transfers().empty());
    // The analog-input boards' two outputs have no tables.
    Replug(0x8140);
    EXPECT_EQ(DACSetChannelCal(0, 0, ":NONE:"), 1349u);
    EXPECT_TRUE(Transfers().empty());
}

}  // namespace
}  // namespace korvo::test
