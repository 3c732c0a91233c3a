// The hex-text utilities, the Intel HEX reader, and loading firmware into waiting boards end to end.
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "core/Core.h"
#include "firmware/HexText.h"
#include "support/SimFixture.h"
#include "support/VBNames.h"

namespace korvo::test {
namespace {

using namespace korvo::hex;
using Bytes = std::vector<uint8_t>;
using Lines = std::vector<std::string>;

// One Intel HEX record with a correct byte count and checksum.
std::string Record(uint16_t address, uint8_t type, const Bytes &data) {
    // The checksum is the two's complement of the byte sum of count, address, type and data, so
    // that a whole record adds up to 0 modulo 256. Record(0x0010, 0, {0xAA}) sums to 0x01 + 0x10 +
    // 0xAA = 0xBB, which gives the checksum 0x45 and the text ":01001000AA45". The count is one
    // byte, so data may hold at most 255 bytes.
    Bytes record = {static_cast<uint8_t>(data.size()), static_cast<uint8_t>(address >> 8),
                    static_cast<uint8_t>(address), type};
    record.insert(record.end(), data.begin(), data.end());
    uint8_t sum = 0;
    for (uint8_t b : record) sum = static_cast<uint8_t>(sum + b);
    record.push_back(static_cast<uint8_t>(-sum));
    std::string text = ":";
    char hex[3];
    for (uint8_t b : record) {
        std::snprintf(hex, sizeof hex, "%02X", b);
        text += hex;
    }
    return text;
}

TEST(HexText, SplittingAndDigits) {
    // "\r\n" counts as one break, while a lone "\r" or a lone "\n" each end a line as well.
    EXPECT_EQ(SplitLines("a\r\nb\rc\nd"), (Lines{"a", "b", "c", "d"}));
    EXPECT_EQ(SplitLines("a\n"), (Lines{"a", ""}));  // a final line break leaves an empty piece
    EXPECT_EQ(SplitLines(""), (Lines{""}));
    EXPECT_EQ(SplitLines("a\n\nb"), (Lines{"a", "", "b"}));
    // Only the first '=' separates, so a file name may itself contain one; without any, the second
    // half is empty.
    EXPECT_EQ(SplitAtChar("8040=a=b.hex", '='), (std::pair<std::string, std::string>{"8040", "a=b.hex"}));
    EXPECT_EQ(SplitAtChar("8040", '='), (std::pair<std::string, std::string>{"8040", ""}));
    EXPECT_TRUE(IsHexText(""));
    EXPECT_TRUE(IsHexText("09afAF"));
    EXPECT_FALSE(IsHexText("xyz"));
    EXPECT_EQ(HexToInt("8040"), 0x8040u);
    EXPECT_EQ(HexToInt("fFfFfFfF"), 0xFFFFFFFFu);
    EXPECT_EQ(HexToBytes("0A1b"), (Bytes{0x0A, 0x1B}));
    EXPECT_EQ(HexToBytes(""), Bytes{});
    // The message is checked too, so the exception is caught by hand instead of through
    // EXPECT_THROW.
    try {
        HexDigitValue('g');
        FAIL() << "no error";
    } catch (const HexError &e) {
        EXPECT_STREQ(e.what(), "Invalid hex character \"g\"");
    }
    EXPECT_THROW(HexToBytes("ABC"), HexError);  // odd length
}

TEST(HexImage, DataRecordsOnlyAndInvalidImagesEmpty) {
    // The bytes 03 01 00 00 01 02 03 sum to 0x0A, so this is ":03010000010203F6"; the damaged
    // records below are derived from that text.
    const std::string data = Record(0x0100, 0x00, {1, 2, 3});
    // The type 4 record, the blank line and the end record give no chunk, and the chunks keep the
    // 16-bit addresses written in their own records.
    const Lines image = {Record(0x0000, 0x04, {0x00, 0x01}), data, Record(0x0200, 0x00, {9}), "",
                         Record(0x0000, 0x01, {})};
    const THexChunks chunks = ParseHexImage(image);
    ASSERT_EQ(chunks.size(), 2u);
    EXPECT_EQ(chunks[0].Addr, 0x0100);
    EXPECT_EQ(chunks[0].Data, (Bytes{1, 2, 3}));
    EXPECT_EQ(chunks[1].Addr, 0x0200);

    std::string badChecksum = data;
    badChecksum.back() = badChecksum.back() == '0' ? '1' : '0';
    // Index 0 is the colon and 1 and 2 are the count, so "03" becomes "04" while the checksum
    // stays as it was.
    std::string badCount = data;
    badCount[2] = '4';
    // A count that disagrees with the bytes that follow, under a checksum that agrees with it.
    std::string wrongCount = badCount;
    char checksum[3];
    // One more in the count needs one less in the checksum: 0xF6 becomes 0xF5. Adding 255 before
    // the modulo does this without going below zero.
    std::snprintf(checksum, sizeof checksum, "%02X", (std::stoi(data.substr(data.size() - 2), nullptr, 16) + 255) % 256);
    wrongCount.replace(wrongCount.size() - 2, 2, checksum);
    // In order: no colon, wrong checksum, wrong count, wrong count with a matching checksum, an
    // odd number of digits, and "XY" in place of the first data byte, which starts at index 9.
    for (const std::string &bad : {data.substr(1), badChecksum, badCount, wrongCount, data + "0",
                                   data.substr(0, 9) + "XY" + data.substr(11)}) {
        SCOPED_TRACE(bad);
        // A valid record precedes the bad one, so an empty result shows that one bad line discards
        // the whole image and not just itself.
        EXPECT_TRUE(ParseHexImage({Record(0, 0, {7}), bad}).empty());
    }
}

// Gives each test a temporary folder for its image files, beside the simulated boards of
// SimFixture. The test's name is part of the folder name, which keeps the tests of this fixture
// out of each other's files.
class FirmwareUploadTest : public SimFixture {
protected:
    void SetUp() override {
        SimFixture::SetUp();
        dir = std::filesystem::temp_directory_path() /
              ("korvo-fw-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(dir);
    }
    void TearDown() override {
        std::filesystem::remove_all(dir);
        SimFixture::TearDown();
    }
    // Binary mode keeps the line breaks exactly as the test wrote them. The temporary stream
    // closes at the end of its statement, so the file is complete before its path is handed out.
    std::string File(const std::string &name, const std::string &content) {
        const std::string path = (dir / name).string();
        std::ofstream(path, std::ios::binary) << content;
        return path;
    }
    // Copies the bytes while holding the board's mutex. An empty memory gives an empty result,
    // which then fails the comparison; otherwise address + n must lie within the memory.
    static Bytes Memory(const std::shared_ptr<sim::Board> &board, uint16_t address, size_t n) {
        std::lock_guard<std::mutex> lock(board->Mutex());
        const auto &memory = board->Maintenance.ControllerMemory;
        if (memory.empty()) return {};
        return Bytes(memory.begin() + address, memory.begin() + address + n);
    }
    std::filesystem::path dir;
};

TEST_F(FirmwareUploadTest, LoadedBoardComesBackRunning) {
    const uint32_t waiting = Attach(0x8040, KORVOSIM_AWAITING_FIRMWARE, 1234);
    EXPECT_EQ(GetDevices(), 0u);  // a waiting board is not a running board
    const std::string image = File("a.hex", Record(0x0000, 0, {0x02, 0x00, 0x10}) + "\r\n" +
                                                Record(0x0010, 0, {0xAA}) + "\n" + Record(0, 1, {}) + "\n");
    const std::string list = "8040=" + image;
    EXPECT_EQ(KORVO_UploadD15LoFirmwaresByPID(list.c_str()), 1u);
    EXPECT_EQ(KORVO_GetLastError(), 0u);
    // The board must be fetched before the next GetDevices, after which this id finds nothing any
    // more. The shared pointer keeps the board readable until the test ends.
    auto board = Board(waiting);
    ASSERT_NE(board, nullptr);
    EXPECT_EQ(Memory(board, 0, 3), (Bytes{0x02, 0x00, 0x10}));
    EXPECT_EQ(Memory(board, 0x10, 1), (Bytes{0xAA}));
    const auto wire = board->WireLog();
    ASSERT_EQ(wire.size(), 4u);  // hold, two chunks, release
    // The first and last writes go to the same register: holding the CPU and letting it run differ
    // only in the byte written.
    EXPECT_EQ(wire.front().Value, 0xE600);
    EXPECT_EQ(wire.back().Value, 0xE600);
    const auto records = trace.Take();
    ASSERT_FALSE(records.empty());
    EXPECT_EQ(records.front().DeviceIndex, 0xFFFFFFFFu);  // a handle outside the table

    // Re-enumeration: the waiting board leaves and returns as a running board with bit 15 set.
    ASSERT_EQ(GetDevices(), 1u);
    EXPECT_EQ(Board(waiting), nullptr);
    uint32_t pid = 0;
    ASSERT_EQ(QueryDeviceInfo(0, &pid, nullptr, nullptr, nullptr, nullptr), 0u);
    EXPECT_EQ(pid, 0x8040u);
    uint64_t serial = 0;
    EXPECT_EQ(GetDeviceSerialNumber(0, &serial), 0u);
    // The serial number given to Attach survives the change from waiting to running board.
    EXPECT_EQ(serial, 1234u);
    EXPECT_EQ(KORVO_UploadD15LoFirmwaresByPID(list.c_str()), 0u);  // nothing waits any more
}

// A data record without data is sent as a request without data, and the image still loads.
TEST_F(FirmwareUploadTest, EmptyDataRecordLoads) {
    const uint32_t waiting = Attach(0x8040, KORVOSIM_AWAITING_FIRMWARE);
    const std::string image = File("e.hex", Record(0x0000, 0, {7}) + "\n" + Record(0x0020, 0, {}) + "\n" +
                                                Record(0x0001, 0, {8}) + "\n" + Record(0, 1, {}));
    EXPECT_EQ(KORVO_UploadD15LoFirmwaresByPID(("8040=" + image).c_str()), 1u);
    auto board = Board(waiting);
    // The byte 8 comes from the record after the empty one, so it shows that loading went on past
    // it.
    EXPECT_EQ(Memory(board, 0, 2), (Bytes{7, 8}));
    const auto wire = board->WireLog();
    ASSERT_EQ(wire.size(), 5u);  // hold, three chunks, release
    EXPECT_EQ(wire[2].Value, 0x0020);
    EXPECT_EQ(wire[2].Length, 0);
}

TEST_F(FirmwareUploadTest, ListRulesAndTheLastEntryWins) {
    const uint32_t waiting = Attach(0x0045, KORVOSIM_AWAITING_FIRMWARE);
    const std::string first = File("first.hex", Record(0x0100, 0, {1}));
    const std::string second = File("second.hex", Record(0x0200, 0, {2}) + "\n");
    // Every line but the last two must be skipped without ending the search. The two images load
    // at different addresses, which tells afterwards which of them was sent.
    const std::string list = "; a comment naming 0045=" + first + "\n" +  // comment
                             "xyz=" + first + "\r\n" +                      // key not hex
                             "0045=\n" +                                     // no file name
                             "0045=" + (dir / "missing.hex").string() + "\n" +  // no such file
                             "no equals sign\n"
                             "\n"
                             "8045=" + first + "\n" +
                             "0045=" + second;  // bit 15 cleared on both sides; the later entry wins
    EXPECT_EQ(KORVO_UploadD15LoFirmwaresByPID(list.c_str()), 1u);
    auto board = Board(waiting);
    EXPECT_EQ(Memory(board, 0x0200, 1), (Bytes{2}));
    // The zero shows that the earlier image was not written at all, rather than written first and
    // then followed by the later one.
    EXPECT_EQ(Memory(board, 0x0100, 1), (Bytes{0}));
}

TEST_F(FirmwareUploadTest, InvalidImagesAndBoardsThatRefuseAreNotCounted) {
    const uint32_t waiting = Attach(0x8050, KORVOSIM_AWAITING_FIRMWARE);
    // The first record is valid and only the second lacks its colon, yet nothing of the file may
    // be sent.
    const std::string noColon = File("bad.hex", Record(0, 0, {1}) + "\n" + Record(1, 0, {2}).substr(1));
    // An image with nothing but an end record has no chunks and is treated like an invalid one.
    const std::string onlyEnd = File("end.hex", Record(0, 1, {}));
    EXPECT_EQ(KORVO_UploadD15LoFirmwaresByPID(("8050=" + noColon + "\n8050=" + onlyEnd).c_str()), 0u);
    // Not even the hold was sent: the image is judged before the board is touched, and an unusable
    // one leaves no last error.
    EXPECT_TRUE(Board(waiting)->WireLog().empty());
    EXPECT_EQ(KORVO_GetLastError(), 0u);

    const std::string good = File("good.hex", Record(0, 0, {1}));
    Board(waiting)->FailNextTransfer(31);  // the CPU-reset hold fails: nothing else is sent
    EXPECT_EQ(KORVO_UploadD15LoFirmwaresByPID(("8050=" + good).c_str()), 0u);
    EXPECT_TRUE(Board(waiting)->WireLog().empty());
    EXPECT_EQ(GetDevices(), 0u);  // still waiting
    EXPECT_NE(Board(waiting), nullptr);

    EXPECT_EQ(KORVO_UploadD15LoFirmwaresByPID(nullptr), 0u);
    EXPECT_EQ(KORVO_UploadD15LoFirmwaresByPID(""), 0u);
    EXPECT_EQ(KORVO_UploadFirmware(), 50u);
}

TEST_F(FirmwareUploadTest, ReleasedWithoutAnImageTheBoardStays) {
    const uint32_t waiting = Attach(0x0040, KORVOSIM_AWAITING_FIRMWARE);
    const uint32_t running = Attach(0x8002, KORVOSIM_VENDOR_DRIVER);
    ASSERT_EQ(GetDevices(), 1u);
    // The waiting board's CPU held and let go with nothing loaded in between.
    const std::vector<std::string> paths = EnumerateInterfacePaths(InterfaceClass::Firmware);
    ASSERT_EQ(paths.size(), 1u);
    // The board is opened below the device table, since a waiting board has no device index; the
    // test owns this handle and has to close it.
    const PlatformHandle handle = ThePlatform().OpenPath(paths[0], false);
    // Writing 1 holds the CPU and 0 lets it run, the same pair of writes that encloses the chunks
    // of an upload.
    uint8_t hold = 1, run = 0;
    EXPECT_EQ(HandleControlWrite(handle, 160, 0xE600, 0, 1, &hold), 0u);
    EXPECT_EQ(HandleControlWrite(handle, 160, 0xE600, 0, 1, &run), 0u);
    ThePlatform().CloseHandle(handle);
    // A running board restarted with the reset register stays a running board.
    EXPECT_EQ(KORVO_ResetChip(0), 0u);
    EXPECT_EQ(GetDevices(), 1u);
    EXPECT_NE(Board(running), nullptr);
    EXPECT_NE(Board(waiting), nullptr);
    // The unchanged path shows that the board did not re-enumerate: without a loaded image, the
    // release alone does not turn it into a running board.
    EXPECT_EQ(EnumerateInterfacePaths(InterfaceClass::Firmware), paths);
}

}  // namespace
}  // namespace korvo::test
