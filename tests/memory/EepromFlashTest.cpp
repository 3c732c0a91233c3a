// The user EEPROM area and the flash: range checks, request chunking, and the data on the board.
#include <numeric>

#include "core/Core.h"
#include "support/SimFixture.h"

namespace korvo::test {
namespace {

using Bytes = std::vector<uint8_t>;

// One control transfer in the order of a setup packet's fields. The defaulted comparison lets a
// test check a whole vector of them at once, so a missing, extra or reordered transfer fails as
// well as a wrong field.
struct Request {
    uint8_t Type, Code;
    uint16_t Value, Index, Length;
    bool operator==(const Request &) const = default;
};

// Each test runs with two simulated boards: library index 0 is the EEPROM board, index 1 the flash
// board.
class MemoryTest : public SimFixture, public ::testing::WithParamInterface<uint32_t> {
protected:
    void SetUp() override {
        SimFixture::SetUp();
        eeprom = Attach(0x8008, GetParam());
        flash = Attach(0x8070, GetParam());
        // A bit per device: 3 means that indices 0 and 1 are both present, which every test relies
        // on.
        ASSERT_EQ(GetDevices(), 3u);
        // Drops what finding the boards put on the wire, so the tests see their own requests only.
        Board(eeprom)->ClearWireLog();
        Board(flash)->ClearWireLog();
    }
    // Takes the log and empties it, so each call reports only the transfers since the one before.
    static std::vector<Request> Wire(const std::shared_ptr<sim::Board> &board) {
        std::vector<Request> out;
        for (const auto &r : board->WireLog()) out.push_back({r.RequestType, r.Request, r.Value, r.Index, r.Length});
        board->ClearWireLog();
        return out;
    }
    // Counts 1, 2, ... 255, 0, 1 and so on. It repeats every 256 bytes, so the order of 4096-byte
    // chunks is checked on the wire log.
    static Bytes Pattern(size_t n) {
        Bytes b(n);
        std::iota(b.begin(), b.end(), uint8_t{1});
        return b;
    }
    // The simulator's ids, for Board(); library calls take the index 0 or 1 instead.
    uint32_t eeprom = 0, flash = 0;
};

TEST_P(MemoryTest, EepromRangeChecksComeFirst) {
    uint8_t byte = 0;
    uint32_t size = 1;
    EXPECT_EQ(CustomEEPROMRead(40, 256, &size, &byte), 25u);  // even for an index out of range
    EXPECT_EQ(CustomEEPROMWrite(40, 256, 1, &byte), 25u);
    size = 2;
    EXPECT_EQ(CustomEEPROMRead(0, 255, &size, &byte), 24u);
    // The lengths here exceed the buffers, so the refusal has to come before any byte is read.
    EXPECT_EQ(CustomEEPROMWrite(0, 0, 257, &byte), 24u);
    uint8_t two[2] = {};
    EXPECT_EQ(CustomEEPROMWrite(0, 255, 2, two), 24u);  // one byte past the end of the user area
    EXPECT_EQ(CustomEEPROMWrite(0, 128, 129, two), 24u);
    EXPECT_TRUE(Wire(Board(eeprom)).empty());
    // 255 + 1 = 256 just fits, so the bad index is now what fails.
    size = 1;
    EXPECT_EQ(CustomEEPROMRead(40, 255, &size, &byte), 1413u);
    EXPECT_EQ(CustomEEPROMRead(0, 255, &size, &byte), 0u);
    EXPECT_EQ(Wire(Board(eeprom)), (std::vector<Request>{{0xC0, 0xA2, 0x1EFF, 0, 1}}));
}

TEST_P(MemoryTest, EepromWritesGoInChunksOf32) {
    const Bytes data = Pattern(100);
    // The area starts at wValue 0x1E00: address 10 gives 0x1E0A, and each chunk adds 32 (0x20).
    // 100 bytes make 32 + 32 + 32 + 4.
    ASSERT_EQ(CustomEEPROMWrite(0, 10, 100, const_cast<uint8_t *>(data.data())), 0u);
    EXPECT_EQ(Wire(Board(eeprom)), (std::vector<Request>{{0x40, 0xA2, 0x1E0A, 0, 32},
                                                         {0x40, 0xA2, 0x1E2A, 0, 32},
                                                         {0x40, 0xA2, 0x1E4A, 0, 32},
                                                         {0x40, 0xA2, 0x1E6A, 0, 4}}));
    Bytes back(100);
    uint32_t size = 100;
    ASSERT_EQ(CustomEEPROMRead(0, 10, &size, back.data()), 0u);
    EXPECT_EQ(size, 100u);
    EXPECT_EQ(back, data);
    // Discards the read's requests, so that the next check counts writes alone.
    Wire(Board(eeprom));

    // An exact multiple of 32 sends no empty request after the last full one.
    ASSERT_EQ(CustomEEPROMWrite(0, 0, 64, const_cast<uint8_t *>(data.data())), 0u);
    EXPECT_EQ(Wire(Board(eeprom)).size(), 2u);
    // A length of zero still sends one empty request, and the null buffer is accepted.
    ASSERT_EQ(CustomEEPROMWrite(0, 0, 0, nullptr), 0u);
    EXPECT_EQ(Wire(Board(eeprom)), (std::vector<Request>{{0x40, 0xA2, 0x1E00, 0, 0}}));
}

TEST_P(MemoryTest, EepromWriteStopsAtTheFirstFailure) {
    const Bytes data = Pattern(70);
    // 70 bytes would take three requests; after the first fails, no other may follow. The check
    // allows for the failed one being logged or not.
    Board(eeprom)->FailNextTransfer(31);
    EXPECT_EQ(CustomEEPROMWrite(0, 0, 70, const_cast<uint8_t *>(data.data())), 31u);
    EXPECT_TRUE(Wire(Board(eeprom)).size() <= 1u);
}

TEST_P(MemoryTest, FlashNeedsAFlashBoard) {
    uint8_t buffer[4];
    uint32_t size = 4;
    EXPECT_EQ(KORVO_FlashRead(0, 0, &size, buffer), 1349u);
    EXPECT_EQ(KORVO_FlashWrite(0, 0, 4, buffer), 1349u);
    EXPECT_EQ(KORVO_FlashEraseSector(0, 0), 1349u);
    EXPECT_EQ(KORVO_FlashEraseSector(7, 0), 2u);  // the prologue first
    EXPECT_TRUE(Wire(Board(eeprom)).empty());
}

TEST_P(MemoryTest, FlashRangesAndSectors) {
    uint8_t buffer[8];
    uint32_t size = 8;
    // Addresses are in bytes. Reads end at 0x100000, writes at 0x200000; a start at the limit
    // gives 25, a range running past it 24 (0xFFFF0 + 0x11 = 0x100001).
    EXPECT_EQ(KORVO_FlashRead(1, 0x100000, &size, buffer), 25u);
    size = 0x11;
    EXPECT_EQ(KORVO_FlashRead(1, 0xFFFF0, &size, buffer), 24u);
    EXPECT_EQ(KORVO_FlashWrite(1, 0x200000, 2, buffer), 25u);
    EXPECT_EQ(KORVO_FlashWrite(1, 0x1FFFFE, 4, buffer), 24u);
    // Sectors are 65536 bytes, so 32 of them fill 0x200000 and 31 is the last.
    EXPECT_EQ(KORVO_FlashEraseSector(1, 32), 25u);
    EXPECT_EQ(KORVO_FlashEraseSector(1, -1), 25u);
    EXPECT_TRUE(Wire(Board(flash)).empty());
    EXPECT_EQ(KORVO_FlashEraseSector(1, 31), 0u);
    EXPECT_EQ(Wire(Board(flash)), (std::vector<Request>{{0x40, 252, 0, 31, 0}}));
    // Raw requests beyond the 2 MiB: the board stalls them, whatever the high bits of wIndex.
    uint32_t got = 2;
    EXPECT_EQ(GenericVendorRead(1, 181, 0, 0x8000, &got, buffer), 31u);
    EXPECT_EQ(GenericVendorWrite(1, 252, 0, 0xFFFF, 0, nullptr), 31u);
    // One step of wIndex is 65536 words, or 0x20000 bytes, so 0x10 is the first value past the
    // end.
    EXPECT_EQ(GenericVendorWrite(1, 181, 0, 0x0010, 2, buffer), 31u);
}

TEST_P(MemoryTest, FlashWritesGoInChunksWithTheHighAddressBitsInIndex) {
    const Bytes data = Pattern(9001);
    // The wire carries word addresses: byte 0x20000 is word 0x10000, hence wIndex 1 and wValue 0.
    // A 4096-byte chunk is 0x800 words, and the last 809 bytes are cut to 808.
    ASSERT_EQ(KORVO_FlashWrite(1, 0x20000, 9001, const_cast<uint8_t *>(data.data())), 0u);
    EXPECT_EQ(Wire(Board(flash)), (std::vector<Request>{{0x40, 181, 0x0000, 1, 4096},
                                                        {0x40, 181, 0x0800, 1, 4096},
                                                        {0x40, 181, 0x1000, 1, 808}}));
    // Reads carry the high bits too, so the bytes come back from where they were written.
    Bytes back(9000);
    uint32_t size = 9000;
    ASSERT_EQ(KORVO_FlashRead(1, 0x20000, &size, back.data()), 0u);
    EXPECT_EQ(size, 9000u);
    EXPECT_EQ(back, Bytes(data.begin(), data.begin() + 9000));
    // In pieces of 4096 bytes as well: no system's USB stack takes a longer control transfer.
    EXPECT_EQ(Wire(Board(flash)), (std::vector<Request>{{0xC0, 181, 0x0000, 1, 4096},
                                                        {0xC0, 181, 0x0800, 1, 4096},
                                                        {0xC0, 181, 0x1000, 1, 808}}));
    size = 7;
    ASSERT_EQ(KORVO_FlashRead(1, 0x20000, &size, back.data()), 0u);
    EXPECT_EQ(size, 6u);  // whole words only
    EXPECT_EQ(Bytes(back.begin(), back.begin() + 6), Bytes(data.begin(), data.begin() + 6));
    EXPECT_EQ(Wire(Board(flash)), (std::vector<Request>{{0xC0, 181, 0x0000, 1, 6}}));
    {
        auto board = Board(flash);
        // The test reads the simulated board's memory directly, so it holds the board's mutex
        // meanwhile.
        std::lock_guard<std::mutex> lock(board->Mutex());
        EXPECT_EQ(Bytes(board->Flash.begin() + 0x20000, board->Flash.begin() + 0x20000 + 9000),
                  Bytes(data.begin(), data.begin() + 9000));
        // Had it been written, it would be 9001 mod 256 = 0x29.
        EXPECT_EQ(board->Flash[0x20000 + 9000], 0xFF);  // the odd last byte was not written
    }
}

TEST_P(MemoryTest, ErasedSectorsReadFF) {
    const Bytes data = Pattern(16);
    // Written first, so that the 0xFF read back comes from the erase and not from flash never
    // used.
    ASSERT_EQ(KORVO_FlashWrite(1, 3 * 65536, 16, const_cast<uint8_t *>(data.data())), 0u);
    ASSERT_EQ(KORVO_FlashEraseSector(1, 3), 0u);
    Bytes back(16);
    uint32_t size = 16;
    ASSERT_EQ(KORVO_FlashRead(1, 3 * 65536, &size, back.data()), 0u);
    EXPECT_EQ(back, Bytes(16, 0xFF));
}

// Runs each test once per driver kind; the requests expected on the wire are the same for both.
INSTANTIATE_TEST_SUITE_P(BothDrivers, MemoryTest, ::testing::Values(KORVOSIM_GENERIC_DRIVER, KORVOSIM_VENDOR_DRIVER),
                         [](const auto &info) { return std::string(KindName(info.param)); });

}  // namespace
}  // namespace korvo::test
