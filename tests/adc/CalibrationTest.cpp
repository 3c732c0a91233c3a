// Loading the converter's calibration through the exports: the query, the recipes and the files,
// each table upload as it goes over the wire, the caller's block saved and put back, the save
// file, and what the failures of the board and of the files give.
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>

#include "adc/AdcFixture.h"
#include "adc/AdcInternal.h"
#include "adc/CalTable.h"
#include "transport/Files.h"
#include "sim/AdcModel.h"

namespace korvo::test {
namespace {

using sim::AdcModel;
namespace fs = std::filesystem;

constexpr uint8_t kIn = 0xC0, kOut = 0x40;
constexpr uint32_t kTableBytes = adc::kCalTableBytes;
const AdcRequest kQuery{kIn, 186, 0, 0}, kReadBlock{kIn, 210, 0, 0}, kWriteBlock{kOut, 190, 0, 0};
const AdcRequest kReadReference{kIn, 162, 0x1DF2, 0};

// A table whose every entry tells where it came from: entry i = i XOR salt.
adc::TCalTable Pattern(uint16_t salt) {
    adc::TCalTable table(adc::kCalEntries);
    for (uint32_t i = 0; i < table.size(); ++i) table[i] = static_cast<uint16_t>(i ^ salt);
    return table;
}

std::vector<uint8_t> Joined(std::vector<uint8_t> first, const std::vector<uint8_t> &second) {
    first.insert(first.end(), second.begin(), second.end());
    return first;
}

// Calls `hook` after every transfer (instead of the fixture's trace recorder, until destroyed).
class TraceHook {
public:
    explicit TraceHook(std::function<void(const KORVO_TRACE_RECORD &)> hook) : hook_(std::move(hook)) {
        KORVO_SetTraceCallback(&TraceHook::Callback, this);
    }
    ~TraceHook() { KORVO_SetTraceCallback(nullptr, nullptr); }

private:
    static void Callback(const KORVO_TRACE_RECORD *record, void *context) {
        static_cast<TraceHook *>(context)->hook_(*record);
    }
    std::function<void(const KORVO_TRACE_RECORD &)> hook_;
};

class CalibrationTest : public AdcDriverTest {
protected:
    void SetUp() override {
        AdcDriverTest::SetUp();
        const ::testing::TestInfo *info = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string name = std::string(info->test_suite_name()) + "." + info->name();
        for (char &c : name) {
            if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
        }
        dir = fs::temp_directory_path() / ("korvo-" + name + "-" + std::to_string(std::random_device{}()));
        fs::create_directories(dir);
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(dir, ignored);
        AdcDriverTest::TearDown();
    }

    std::string PathOf(const std::string &name) const { return (dir / name).string(); }
    void WriteFile(const std::string &name, const std::vector<uint8_t> &bytes) const {
        std::ofstream out(dir / name, std::ios::binary);
        out.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    std::vector<uint8_t> ReadFile(const std::string &name) const {
        std::ifstream in(dir / name, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

    // Plugs a board holding a caller's block with every byte told apart and the given CalMode.
    std::shared_ptr<sim::Board> PlugCaller(uint32_t pid, uint8_t calMode = 0) {
        auto board = Plug(pid);
        std::vector<uint8_t> bytes(AdcModel::Block(*board).size());
        for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(0x30 + i);
        bytes[adc::kCalModeByte] = calMode;
        AdcModel::SetBlock(*board, bytes);
        callerBlock = bytes;
        return board;
    }

    // Both tables of the board as they are now.
    static std::pair<adc::TCalTable, adc::TCalTable> Tables(sim::Board &board) {
        return {AdcModel::Table(board, true), AdcModel::Table(board, false)};
    }

    fs::path dir;
    std::vector<uint8_t> callerBlock;
};
KORVO_BOTH_DRIVERS(CalibrationTest);

// The upload of `image` starting at traced transfer k: the priming block, then 64 blocks of 1024
// entries on pipe 0x02, each followed by request 187 with its offset and length. Returns the
// position after it.
size_t ExpectUpload(const std::vector<TracedTransfer> &t, size_t k, const std::vector<uint8_t> &image) {
    for (uint32_t block = 0; block < 65; ++block) {
        if (k + 2 > t.size()) {
            ADD_FAILURE() << "the upload ends after " << block << " blocks";
            return k;
        }
        const uint32_t offset = block == 0 ? 0 : (block - 1) * 1024;
        const TracedTransfer &bulk = t[k++];
        EXPECT_EQ(bulk.Kind, KORVO_TRACE_BULK_OUT) << "block " << block;
        EXPECT_EQ(bulk.PipeID, 0x02u);
        EXPECT_EQ(bulk.Requested, 2048u);
        EXPECT_TRUE(bulk.Data == std::vector<uint8_t>(image.begin() + 2 * offset, image.begin() + 2 * offset + 2048))
            << "block " << block;
        const TracedTransfer &where = t[k++];
        EXPECT_EQ(where.Kind, KORVO_TRACE_CONTROL);
        EXPECT_EQ(where.RequestType, kOut);
        EXPECT_EQ(where.Request, 187);
        EXPECT_EQ(where.Value, offset) << "block " << block;
        EXPECT_EQ(where.Index, 1024);
        EXPECT_EQ(where.Requested, 0u);
    }
    return k;
}

// A block write traced at position k: request 190 with these bytes.
void ExpectBlockWrite(const std::vector<TracedTransfer> &t, size_t k, const std::vector<uint8_t> &block) {
    ASSERT_LT(k, t.size());
    EXPECT_EQ(t[k].Kind, KORVO_TRACE_CONTROL);
    EXPECT_EQ(t[k].Request, 190) << "transfer " << k;
    EXPECT_EQ(t[k].Data, block) << "transfer " << k;
}

// The working block of a pass: all zero but CalMode and range-code byte 0.
std::vector<uint8_t> WorkingBlock(size_t size, uint8_t calMode, uint8_t range0) {
    std::vector<uint8_t> block(size, 0);
    block[adc::kCalModeByte] = calMode;
    block[0] = range0;
    return block;
}

TEST_P(CalibrationTest, QueryAnswers) {
    auto board = Plug(k16Channels);
    struct Case {
        std::vector<uint8_t> reply;
        uint32_t fault;  // 0: none
        uint32_t result;
    };
    for (const Case &c : {Case{{0xBB}, 0, 0}, Case{{0xBA}, 0, 50}, Case{{}, 0, 50}, Case{{0xBB}, 5, 5}}) {
        SCOPED_TRACE(::testing::Message() << "reply size " << c.reply.size() << " fault " << c.fault);
        AdcModel::SetCalibrationReply(*board, c.reply);
        if (c.fault != 0) board->FailNextTransfer(c.fault);
        EXPECT_EQ(ADC_QueryCal(0), c.result);
        EXPECT_EQ(AdcRequests(*board), c.fault ? std::vector<AdcRequest>{} : std::vector<AdcRequest>{kQuery});
    }
    // A board without tables loads none: nothing after the query.
    AdcModel::SetCalibrationReply(*board, {0xBA});
    EXPECT_EQ(ADC_SetCal(0, ":NONE:"), 50u);
    EXPECT_EQ(AdcRequests(*board), std::vector<AdcRequest>{kQuery});
    EXPECT_EQ(ADC_SetCalAndSave(0, ":NONE:", PathOf("save.bin").c_str()), 50u);
    EXPECT_FALSE(fs::exists(dir / "save.bin"));
}

TEST_P(CalibrationTest, BoardsWithoutTheConverter) {
    Plug(kImmediateInputs);
    EXPECT_EQ(ADC_QueryCal(0), 1349u);
    EXPECT_EQ(ADC_SetCal(0, ":NONE:"), 1349u);
    EXPECT_EQ(ADC_SetCalAndSave(0, ":NONE:", PathOf("save.bin").c_str()), 1349u);
    EXPECT_TRUE(trace.Take().empty());
    EXPECT_FALSE(fs::exists(dir / "save.bin"));
    EXPECT_EQ(ADC_QueryCal(5), 2u);
}

// The identity for both sides, with every transfer accounted for, and the save file that a load
// of any source leaves: both tables, bipolar first.
TEST_P(CalibrationTest, IdentityTablesOnTheWire) {
    auto board = PlugCaller(k64Channels, 0);
    AdcModel::SetTable(*board, true, Pattern(0x1111));
    AdcModel::SetTable(*board, false, Pattern(0x2222));
    WriteFile("save.bin", std::vector<uint8_t>(300000, 0xEE));  // replaced, not overwritten in place
    ASSERT_EQ(ADC_SetCalAndSave(0, ":NONE:", PathOf("save.bin").c_str()), 0u);

    const std::vector<uint8_t> identity = adc::TableBytes(adc::IdentityTable());
    const auto t = trace.Take();
    ASSERT_EQ(t.size(), 2u + 1 + 130 + 1 + 130 + 1);
    EXPECT_EQ(t[0].Request, 186);
    EXPECT_EQ(t[1].Request, 210);
    ExpectBlockWrite(t, 2, WorkingBlock(21, 5, 0));
    size_t k = ExpectUpload(t, 3, identity);
    ExpectBlockWrite(t, k, WorkingBlock(21, 1, 0));
    k = ExpectUpload(t, k + 1, identity);
    ExpectBlockWrite(t, k, callerBlock);

    EXPECT_EQ(Tables(*board), std::make_pair(adc::IdentityTable(), adc::IdentityTable()));
    EXPECT_EQ(AdcModel::Block(*board), callerBlock);
    EXPECT_TRUE(ReadFile("save.bin") == Joined(identity, identity));

    // ":1TO1:" is the same load.
    AdcModel::SetTable(*board, false, Pattern(0x2222));
    EXPECT_EQ(ADC_SetCal(0, ":1TO1:"), 0u);
    EXPECT_EQ(AdcModel::Table(*board, false), adc::IdentityTable());
}

// A file of two tables loads each into its side under the working block of its pass (range code
// 1 for the bipolar table, 0 for the unipolar one); bytes after the tables are not read.
TEST_P(CalibrationTest, TwoTableFileLoadsBothSides) {
    auto board = PlugCaller(k16Channels, 0);
    const std::vector<uint8_t> bipolar = adc::TableBytes(Pattern(0x00FF)), unipolar = adc::TableBytes(Pattern(0xA5A5));
    WriteFile("cal.bin", Joined(Joined(bipolar, unipolar), std::vector<uint8_t>(100, 0x77)));
    ASSERT_EQ(ADC_SetCalAndSave(0, PathOf("cal.bin").c_str(), PathOf("save.bin").c_str()), 0u);

    EXPECT_EQ(Tables(*board), std::make_pair(Pattern(0x00FF), Pattern(0xA5A5)));
    EXPECT_EQ(AdcModel::Block(*board), callerBlock);
    EXPECT_TRUE(ReadFile("save.bin") == Joined(bipolar, unipolar));
    const auto t = trace.Take();
    ASSERT_EQ(t.size(), 2u + 1 + 130 + 1 + 130 + 1);
    ExpectBlockWrite(t, 2, WorkingBlock(20, 5, 1));
    ExpectUpload(t, 3, bipolar);
    ExpectBlockWrite(t, 133, WorkingBlock(20, 1, 0));
    ExpectUpload(t, 134, unipolar);
    ExpectBlockWrite(t, 264, callerBlock);
}

// A file of one table (131072 to 262143 bytes) loads it, with no block written first, into the
// side the caller's block selects.
TEST_P(CalibrationTest, OneTableFileLoadsTheCallersSide) {
    const std::vector<uint8_t> image = adc::TableBytes(Pattern(0x0F0F));
    struct Case {
        uint8_t calMode;
        size_t fileSize;
        bool bipolar;
    };
    for (const Case c : {Case{0, 131072, false}, Case{5, 131072, true}, Case{1, 262143, false}}) {
        SCOPED_TRACE(::testing::Message() << "CalMode " << +c.calMode << ", " << c.fileSize << " bytes");
        auto board = PlugCaller(k32Channels, c.calMode);
        std::vector<uint8_t> file = image;
        file.resize(c.fileSize, 0x99);
        WriteFile("one.bin", file);
        ASSERT_EQ(ADC_SetCalAndSave(0, PathOf("one.bin").c_str(), PathOf("save.bin").c_str()), 0u);
        EXPECT_EQ(AdcModel::Table(*board, c.bipolar), Pattern(0x0F0F));
        EXPECT_EQ(AdcModel::Table(*board, !c.bipolar), adc::IdentityTable());
        EXPECT_EQ(AdcModel::Block(*board), callerBlock);
        EXPECT_TRUE(ReadFile("save.bin") == image);
        const auto t = trace.Take();
        ASSERT_EQ(t.size(), 2u + 130 + 1);
        ExpectUpload(t, 2, image);
        ExpectBlockWrite(t, 132, callerBlock);
        KORVOSIM_DetachAll();
        KORVO_ReloadDeviceLinks();
        trace.Take();
    }
}

// Sources that cannot be loaded: nothing is uploaded, the block is as the caller left it, and the
// result says why (the system's numbers, the same on every platform).
TEST_P(CalibrationTest, SourcesThatCannotBeLoaded) {
    auto board = PlugCaller(k16Channels, 0);
    AdcModel::SetTable(*board, false, Pattern(0x3333));
    WriteFile("short.bin", std::vector<uint8_t>(100000, 1));
    WriteFile("empty.bin", {});
    fs::create_directories(dir / "folder");
    TFile none;
    const uint32_t emptyPath = none.OpenForRead("");
    EXPECT_NE(emptyPath, 0u);
    struct Case {
        std::string name;
        bool nullName;
        uint32_t result;
    };
    const Case cases[] = {
        {PathOf("short.bin"), false, 38},
        {PathOf("empty.bin"), false, 38},
        {PathOf("missing.bin"), false, 2},
        {PathOf("folder"), false, 5},
        {PathOf("short.bin") + "/inside.bin", false, 3},  // a file where a folder should be
        {"", false, emptyPath},
        {"", true, emptyPath},  // a null name is an empty path
        {":auto:", false, 126},
        {":", false, 126},
        {":NORMAL:", false, 126},
        {":AUTO", false, 126},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.nullName ? std::string("null name") : c.name);
        EXPECT_EQ(ADC_SetCal(0, c.nullName ? nullptr : c.name.c_str()), c.result);
        EXPECT_EQ(AdcRequests(*board), (std::vector<AdcRequest>{kQuery, kReadBlock, kWriteBlock}));
        EXPECT_EQ(AdcModel::Block(*board), callerBlock);
        EXPECT_EQ(AdcModel::Table(*board, false), Pattern(0x3333));
    }
}

// The save file is created (emptied) before the source is looked at and keeps what was written;
// a save file that cannot be created ends the call before the block is touched.
TEST_P(CalibrationTest, SaveFile) {
    auto board = PlugCaller(k16Channels, 0);
    WriteFile("save.bin", std::vector<uint8_t>(1000, 0xEE));
    EXPECT_EQ(ADC_SetCalAndSave(0, ":auto:", PathOf("save.bin").c_str()), 126u);
    EXPECT_TRUE(fs::exists(dir / "save.bin"));
    EXPECT_EQ(fs::file_size(dir / "save.bin"), 0u);
    EXPECT_EQ(ADC_SetCalAndSave(0, PathOf("missing.bin").c_str(), PathOf("save.bin").c_str()), 2u);
    EXPECT_EQ(fs::file_size(dir / "save.bin"), 0u);
    AdcRequests(*board);

    fs::create_directories(dir / "folder");
    EXPECT_EQ(ADC_SetCalAndSave(0, ":NONE:", PathOf("folder").c_str()), 5u);
    EXPECT_EQ(ADC_SetCalAndSave(0, ":NONE:", (PathOf("save.bin") + "/x.bin").c_str()), 3u);
    EXPECT_EQ(AdcRequests(*board), (std::vector<AdcRequest>{kQuery, kQuery}));
    EXPECT_EQ(AdcModel::Block(*board), callerBlock);
}

// ":NORM:" is the nominal board's table for the stored reference, on both sides.
TEST_P(CalibrationTest, NominalTablesFollowTheStoredReference) {
    auto board = PlugCaller(k16Channels, 0);
    ASSERT_EQ(ADC_SetCal(0, ":NORM:"), 0u);  // an erased EEPROM: the default reference
    EXPECT_EQ(Tables(*board), std::make_pair(adc::NominalTable(65102.80704), adc::NominalTable(65102.80704)));
    std::vector<AdcRequest> wire = AdcRequests(*board);
    ASSERT_GE(wire.size(), 3u);
    EXPECT_EQ(wire[2], kReadReference);

    {
        std::lock_guard<std::mutex> lock(board->Mutex());
        board->Eeprom[0x1DF2] = 50000 & 0xFF;
        board->Eeprom[0x1DF3] = 50000 >> 8;
    }
    ASSERT_EQ(ADC_SetCal(0, ":NORM:"), 0u);
    EXPECT_EQ(Tables(*board), std::make_pair(adc::NominalTable(50000), adc::NominalTable(50000)));
    EXPECT_EQ(AdcModel::Table(*board, false)[65087], 50000);
    EXPECT_EQ(AdcModel::Block(*board), callerBlock);
}

// ":AUTO:" measures each side's references through the identity table and loads the line that
// puts them on their ideal counts: afterwards a converter with a gain and an offset error reads
// true in both ranges.
TEST_P(CalibrationTest, AutoCorrectsTheConverterError) {
    auto board = Plug(k16Channels);
    std::vector<uint8_t> caller(20, 0);
    caller[1] = 1;                             // channel 1 in +-10 V, channel 0 in 0-10 V
    caller[adc::kScanChannelsByte] = 0x10;     // channels 0 and 1
    caller[adc::kOversampleByte] = 4;
    AdcModel::SetBlock(*board, caller);
    ASSERT_EQ(KORVOSIM_SetAnalogInput(boardId, 0, 5.0), 0u);
    ASSERT_EQ(KORVOSIM_SetAnalogInput(boardId, 1, 5.0), 0u);
    ASSERT_EQ(KORVOSIM_SetConverterError(boardId, 1.002, 40.0), 0u);
    auto near = [](uint16_t count, uint16_t ideal) { return std::abs(int{count} - int{ideal}) <= 2; };
    uint16_t counts[2] = {};
    ASSERT_EQ(ADC_GetScan(0, counts), 0u);
    EXPECT_FALSE(near(counts[0], 32768)) << counts[0];
    EXPECT_FALSE(near(counts[1], 49152)) << counts[1];
    caller = AdcModel::Block(*board);  // as the scan left it
    AdcRequests(*board);
    trace.Take();

    ASSERT_EQ(ADC_SetCalAndSave(0, ":AUTO:", PathOf("save.bin").c_str()), 0u);
    EXPECT_EQ(AdcModel::Block(*board), caller);
    const auto [bipolar, unipolar] = Tables(*board);
    EXPECT_TRUE(ReadFile("save.bin") == Joined(adc::TableBytes(bipolar), adc::TableBytes(unipolar)));
    ASSERT_EQ(ADC_GetScan(0, counts), 0u);
    EXPECT_TRUE(near(counts[0], 32768)) << counts[0];
    EXPECT_TRUE(near(counts[1], 49152)) << counts[1];
    double volts[2] = {};
    ASSERT_EQ(ADC_GetScanV(0, volts), 0u);
    EXPECT_NEAR(volts[0], 5.0, 2 * 10.0 / 65536);
    EXPECT_NEAR(volts[1], 5.0, 2 * 20.0 / 65536);
}

// What ":AUTO:" sends: the reference word, then per side the working block, the identity table,
// the high and the low reference (each an acquisition of 256 samples of channel 0), and the
// computed table; the caller's block last.
TEST_P(CalibrationTest, AutoOnTheWire) {
    auto board = PlugCaller(k64Channels, 0);
    trace.Take();
    ASSERT_EQ(ADC_SetCal(0, ":AUTO:"), 0u);
    const auto t = trace.Take();
    std::vector<std::vector<uint8_t>> blocks;
    std::vector<AdcRequest> wire;
    uint32_t uploads = 0, sampleReads = 0;
    for (const TracedTransfer &x : t) {
        if (x.Kind == KORVO_TRACE_BULK_IN) {
            EXPECT_EQ(x.PipeID, 0x86u);
            EXPECT_EQ(x.Requested, 512u);
            ++sampleReads;
            continue;
        }
        if (x.Kind == KORVO_TRACE_BULK_OUT || x.Request == 187) {
            uploads += x.Request == 187;
            continue;
        }
        if (x.Request == 190) blocks.push_back(x.Data);
        if (x.Request == 188) {
            EXPECT_EQ(x.Data, (std::vector<uint8_t>{5, 0, 0, 0}));
        }
        wire.push_back({x.RequestType, x.Request, x.Value, x.Index});
    }
    EXPECT_EQ(uploads, 4u * 65);
    EXPECT_EQ(sampleReads, 4u);
    const AdcRequest arm{kOut, 188, 0, 256}, start{kOut, 191, 0, 0};
    const std::vector<AdcRequest> measure{kWriteBlock, arm, start};
    std::vector<AdcRequest> expected{kQuery, kReadBlock, kReadReference};
    for (int side = 0; side < 2; ++side) {
        expected.push_back(kWriteBlock);
        expected.insert(expected.end(), measure.begin(), measure.end());
        expected.insert(expected.end(), measure.begin(), measure.end());
    }
    expected.push_back(kWriteBlock);
    EXPECT_EQ(wire, expected);

    // CalMode and range code of each block written: the bipolar side in +-10 V, the unipolar in
    // 0-10 V, each high then low; the measurements convert channel 0 only, 256 times.
    auto measuring = [](uint8_t calMode, uint8_t range) {
        std::vector<uint8_t> block = WorkingBlock(21, calMode, range);
        block[adc::kTriggerModeByte] = 4;
        block[adc::kOversampleByte] = 255;
        return block;
    };
    const std::vector<std::vector<uint8_t>> expectedBlocks{
        WorkingBlock(21, 5, 1), measuring(7, 1), measuring(5, 1),
        measuring(1, 0),        measuring(3, 0), measuring(1, 0),
        callerBlock};
    EXPECT_EQ(blocks, expectedBlocks);
}

// A reference that reads outside its window gives 13 at once: the board is not converting what
// it should. The tables loaded before stay, the save file holds them, the block is put back.
TEST_P(CalibrationTest, AutoRefusesReferencesOutsideTheirWindows) {
    struct Case {
        const char *what;
        uint16_t storedReference;  // 0: none
        double gain, offset;
        bool bipolarLoaded;
    };
    const Case cases[] = {
        {"bipolar high below 61440", 50000, 1.0, 0.0, false},
        {"bipolar low below its window", 0, 1.0, -600.0, false},
        {"bipolar low above its window", 0, 1.0, 300.0, false},
        {"unipolar high below 61440", 60000, 1.001, 10.0, true},
        {"unipolar low above 255", 0, 0.99, 300.0, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        auto board = PlugCaller(k16Channels, 0);
        if (c.storedReference != 0) {
            std::lock_guard<std::mutex> lock(board->Mutex());
            board->Eeprom[0x1DF2] = static_cast<uint8_t>(c.storedReference);
            board->Eeprom[0x1DF3] = static_cast<uint8_t>(c.storedReference >> 8);
        }
        ASSERT_EQ(KORVOSIM_SetConverterError(boardId, c.gain, c.offset), 0u);
        AdcModel::SetTable(*board, true, Pattern(0x5555));
        AdcModel::SetTable(*board, false, Pattern(0x6666));
        EXPECT_EQ(ADC_SetCalAndSave(0, ":AUTO:", PathOf("save.bin").c_str()), 13u);
        EXPECT_EQ(AdcModel::Block(*board), callerBlock);
        // The identity went up for each side measured; the unipolar side is measured only after
        // the bipolar one was loaded.
        const auto [bipolar, unipolar] = Tables(*board);
        if (c.bipolarLoaded) {
            EXPECT_NE(bipolar, adc::IdentityTable());
            EXPECT_NE(bipolar, Pattern(0x5555));
            EXPECT_EQ(unipolar, adc::IdentityTable());
            EXPECT_TRUE(ReadFile("save.bin") == adc::TableBytes(bipolar));
        } else {
            EXPECT_EQ(bipolar, adc::IdentityTable());
            EXPECT_EQ(unipolar, Pattern(0x6666));
            EXPECT_TRUE(ReadFile("save.bin").empty());
        }
        KORVOSIM_DetachAll();
        KORVO_ReloadDeviceLinks();
    }
}

// The configuration block goes first, and its failure ends the call; either part may be left
// out, and with neither nothing is sent, not even to an empty slot.
TEST_P(CalibrationTest, InitializeWritesTheBlockThenLoads) {
    auto board = Plug(k16Channels);
    AdcModel::SetTable(*board, false, Pattern(0x4444));
    uint8_t block[20] = {};
    block[0] = 2;
    block[adc::kScanChannelsByte] = 0x30;
    uint32_t size = 64;
    ASSERT_EQ(ADC_Initialize(0, block, &size, ":NONE:"), 0u);
    EXPECT_EQ(size, 20u);
    const auto t = trace.Take();
    ASSERT_GE(t.size(), 3u);
    ExpectBlockWrite(t, 0, std::vector<uint8_t>(block, block + 20));
    EXPECT_EQ(t[1].Request, 186);
    EXPECT_EQ(AdcModel::Table(*board, false), adc::IdentityTable());
    EXPECT_EQ(AdcModel::Block(*board), std::vector<uint8_t>(block, block + 20));  // the caller's block stays
    AdcRequests(*board);

    block[0] = 3;
    EXPECT_EQ(ADC_Initialize(0, block, &size, nullptr), 0u);
    EXPECT_EQ(AdcRequests(*board), std::vector<AdcRequest>{kWriteBlock});
    EXPECT_EQ(AdcModel::Block(*board)[0], 3);

    size = 19;
    EXPECT_EQ(ADC_Initialize(0, block, &size, ":NONE:"), 122u);
    EXPECT_EQ(size, 20u);
    EXPECT_TRUE(AdcRequests(*board).empty());

    size = 0;
    EXPECT_EQ(ADC_Initialize(0, block, &size, ":bad:"), 126u);
    EXPECT_EQ(ADC_Initialize(0, block, nullptr, ":bad:"), 126u);
    EXPECT_EQ(ADC_Initialize(0, nullptr, &size, ":bad:"), 126u);
    // None of them wrote the caller's block: each is the query, the block read and its restore.
    std::vector<AdcRequest> three;
    for (int i = 0; i < 3; ++i) three.insert(three.end(), {kQuery, kReadBlock, kWriteBlock});
    EXPECT_EQ(AdcRequests(*board), three);
    EXPECT_EQ(AdcModel::Block(*board)[0], 3);

    trace.Take();
    EXPECT_EQ(ADC_Initialize(0, nullptr, nullptr, nullptr), 0u);
    EXPECT_EQ(ADC_Initialize(17, nullptr, nullptr, nullptr), 0u);
    EXPECT_EQ(ADC_Initialize(17, block, &size, nullptr), 0u);
    EXPECT_TRUE(trace.Take().empty());
    size = 20;
    EXPECT_EQ(ADC_Initialize(17, block, &size, nullptr), 2u);
}

// A table upload that fails is the result, whether or not a save file is given and though the
// next upload succeeds; the sequence goes on, so the other table and the save file are complete.
TEST_P(CalibrationTest, FailedUploadIsTheResult) {
    for (const bool withSave : {false, true}) {
        SCOPED_TRACE(withSave ? "with a save file" : "without a save file");
        auto board = PlugCaller(k16Channels, 0);
        const std::vector<uint8_t> bipolar = adc::TableBytes(Pattern(0x0101)), unipolar = adc::TableBytes(Pattern(0x0202));
        WriteFile("cal.bin", Joined(bipolar, unipolar));
        uint32_t result;
        {
            // The first block of the bipolar table fails.
            int blockWrites = 0;
            TraceHook hook([&](const KORVO_TRACE_RECORD &r) {
                if (r.Kind == KORVO_TRACE_CONTROL && r.Request == 190 && ++blockWrites == 1) board->FailNextTransfer(31);
            });
            result = ADC_SetCalAndSave(0, PathOf("cal.bin").c_str(), withSave ? PathOf("save.bin").c_str() : nullptr);
        }
        EXPECT_EQ(result, 31u);
        EXPECT_EQ(AdcModel::Table(*board, true), adc::IdentityTable());
        EXPECT_EQ(AdcModel::Table(*board, false), Pattern(0x0202));
        EXPECT_EQ(AdcModel::Block(*board), callerBlock);
        if (withSave) {
            EXPECT_TRUE(ReadFile("save.bin") == Joined(bipolar, unipolar));
        }
        KORVOSIM_DetachAll();
        KORVO_ReloadDeviceLinks();
    }
}

// A board unplugged in the middle of an upload: the call ends without waiting for it, gives
// 1617, and so does every later call on the slot.
TEST_P(CalibrationTest, UnplugDuringUpload) {
    auto board = PlugCaller(k16Channels, 0);
    const uint32_t id = boardId;
    uint32_t result;
    {
        int blocks = 0;
        TraceHook hook([&](const KORVO_TRACE_RECORD &r) {
            if (r.Kind == KORVO_TRACE_BULK_OUT && ++blocks == 10) KORVOSIM_DetachBoard(id);
        });
        result = ADC_SetCalAndSave(0, ":NONE:", PathOf("save.bin").c_str());
    }
    EXPECT_EQ(result, 1617u);
    EXPECT_EQ(ADC_QueryCal(0), 1617u);
    EXPECT_EQ(ADC_SetCal(0, ":NONE:"), 1617u);
    EXPECT_TRUE(ReadFile("save.bin") == Joined(adc::TableBytes(adc::IdentityTable()),
                                               adc::TableBytes(adc::IdentityTable())));
}

}  // namespace
}  // namespace korvo::test
