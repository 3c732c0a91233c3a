// The calibration table arithmetic on its own: the reference target, the line through the two
// references on each side, rounding and limiting, the nominal table, and the wire image.
#include <gtest/gtest.h>

#include "adc/CalTable.h"
#include "adc/CalUpload.h"

namespace korvo::test {
namespace {

using adc::TCalLine;

TEST(CalTableTest, StoredReferenceWordOrTheDefault) {
    EXPECT_EQ(adc::ReferenceTarget(0), 65102.80704);
    EXPECT_EQ(adc::ReferenceTarget(0xFFFF), 65102.80704);
    EXPECT_EQ(adc::ReferenceTarget(0xFFFE), 65534.0);
    EXPECT_EQ(adc::ReferenceTarget(50000), 50000.0);
}

// The low reference becomes 0 V and the high one its ideal count: H in 0-10 V, 32768 + H / 2 in
// +-10 V, whatever the raw readings were.
TEST(CalTableTest, ReferencesLandOnTheirIdealCounts) {
    const double h = adc::ReferenceTarget(0xFFFF);
    const TCalLine unipolar{40.0, 65273.0, h, false};
    EXPECT_DOUBLE_EQ(unipolar.At(40.0), 0.0);
    EXPECT_DOUBLE_EQ(unipolar.At(65273.0), 65102.80704);
    const TCalLine bipolar{32874.0, 65490.0, h, true};
    EXPECT_DOUBLE_EQ(bipolar.At(32874.0), 32768.0);
    EXPECT_DOUBLE_EQ(bipolar.At(65490.0), 32768.0 + 32551.40352);

    const adc::TCalTable table = adc::LineTable(unipolar);
    EXPECT_EQ(table[40], 0);
    EXPECT_EQ(table[65273], 65103);
    const adc::TCalTable bipolarTable = adc::LineTable(bipolar);
    EXPECT_EQ(bipolarTable[32874], 32768);
    EXPECT_EQ(bipolarTable[65490], 65319);  // 65319.40352
}

// Entries are rounded once, halves to the even neighbour, and limited to 0-65535, also where the
// line has no slope at all.
TEST(CalTableTest, RoundingAndLimits) {
    struct Case {
        TCalLine line;
        uint32_t raw;
        uint16_t entry;
    };
    const Case cases[] = {
        {{0, 2, 1, false}, 1, 0},          // 0.5
        {{0, 2, 1, false}, 3, 2},          // 1.5
        {{0, 2, 1, false}, 5, 2},          // 2.5
        {{0, 2, 1, false}, 65535, 32768},  // 32767.5
        {{0, 4, 3, false}, 1, 1},          // 0.75
        {{100, 101, 1, false}, 0, 0},      // below 0
        {{100, 101, 1, false}, 101, 1},
        {{-100, -99, 1, false}, 0, 100},
        {{-100, -99, 1, false}, 65435, 65535},
        {{-100, -99, 1, false}, 65535, 65535},  // above 65535
        {{0, 65536, 65536, true}, 0, 32768},
        {{0, 1, 65536, true}, 2, 65535},
        {{500, 500, 1000, false}, 499, 0},      // two equal readings: no slope
        {{500, 500, 1000, false}, 500, 0},
        {{500, 500, 1000, false}, 501, 65535},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message() << "line " << c.line.Low << " " << c.line.High << " " << c.line.Target
                                          << (c.line.Bipolar ? " bipolar" : "") << " raw " << c.raw);
        EXPECT_EQ(adc::LineTable(c.line)[c.raw], c.entry);
    }
}

TEST(CalTableTest, NominalAndIdentityTables) {
    const adc::TCalTable nominal = adc::NominalTable(65102.80704);
    ASSERT_EQ(nominal.size(), 65536u);
    EXPECT_EQ(nominal[0], 0);
    EXPECT_EQ(nominal[66], 0);
    EXPECT_EQ(nominal[67], 1);          // 1.0012...
    EXPECT_EQ(nominal[32576], 32551);   // 32510 / 65021 x H = 32550.9
    EXPECT_EQ(nominal[65087], 65103);
    EXPECT_EQ(nominal[65535], 65535);   // 65551.4, limited
    EXPECT_EQ(adc::NominalTable(50000)[65087], 50000);

    const adc::TCalTable identity = adc::IdentityTable();
    ASSERT_EQ(identity.size(), 65536u);
    for (uint32_t i = 0; i < identity.size(); ++i) ASSERT_EQ(identity[i], i);
}

// Little-endian words, entry 0 first, both ways.
TEST(CalTableTest, WireImage) {
    const std::vector<uint8_t> bytes = adc::TableBytes(adc::IdentityTable());
    ASSERT_EQ(bytes.size(), 131072u);
    EXPECT_EQ(bytes[2 * 0x1234], 0x34);
    EXPECT_EQ(bytes[2 * 0x1234 + 1], 0x12);
    EXPECT_EQ(bytes[131070], 0xFF);
    EXPECT_EQ(bytes[131071], 0xFF);
    EXPECT_EQ(adc::TableFromBytes(bytes.data()), adc::IdentityTable());
}

// Where the blocks of an upload start: the priming block twice, then whole 256-entry pages of
// what each transfer reports as sent, never beyond the block.
TEST(CalUploadCursorTest, CompleteTransfers) {
    adc::TUploadCursor cursor;
    std::vector<uint32_t> offsets;
    while (!cursor.Done()) {
        EXPECT_EQ(cursor.Length(), 1024u);
        offsets.push_back(cursor.Offset());
        ASSERT_TRUE(cursor.Advance(2048));
    }
    ASSERT_EQ(offsets.size(), 65u);
    EXPECT_EQ(offsets[0], 0u);
    for (uint32_t k = 1; k < 65; ++k) EXPECT_EQ(offsets[k], (k - 1) * 1024) << k;
}

TEST(CalUploadCursorTest, ShortTransfersAdvanceByWholePages) {
    adc::TUploadCursor cursor;
    struct Step {
        uint32_t sent;
        uint32_t offsetAfter, lengthAfter;
    };
    const Step steps[] = {
        {600, 0, 1024},        // the priming block, short: the first block is sent again anyway
        {2048, 1024, 1024},
        {1000, 1280, 1024},    // 500 entries: one page
        {511, 1280, 1024},     // 255 entries: no page, no progress
        {5000, 2304, 1024},    // more than the block: the block
    };
    for (const Step &s : steps) {
        ASSERT_TRUE(cursor.Advance(s.sent));
        EXPECT_EQ(cursor.Offset(), s.offsetAfter) << s.sent;
        EXPECT_EQ(cursor.Length(), s.lengthAfter) << s.sent;
    }

    adc::TUploadCursor tail;
    for (int i = 0; i < 64; ++i) ASSERT_TRUE(tail.Advance(2048));
    ASSERT_EQ(tail.Offset(), 64512u);
    ASSERT_TRUE(tail.Advance(1536));
    EXPECT_EQ(tail.Offset(), 65280u);
    EXPECT_EQ(tail.Length(), 256u);  // the last page alone
    EXPECT_FALSE(tail.Done());
    ASSERT_TRUE(tail.Advance(512));
    EXPECT_TRUE(tail.Done());
}

// Transfers that deliver nothing end the upload after kMaxEmptyTransfers in a row; one that
// delivers a page starts the count again.
TEST(CalUploadCursorTest, EmptyTransfersAreBounded) {
    adc::TUploadCursor cursor;
    ASSERT_TRUE(cursor.Advance(2048));
    for (int i = 0; i < 7; ++i) ASSERT_TRUE(cursor.Advance(100)) << i;
    ASSERT_TRUE(cursor.Advance(512));
    for (int i = 0; i < 7; ++i) ASSERT_TRUE(cursor.Advance(0)) << i;
    EXPECT_FALSE(cursor.Advance(0));
    EXPECT_EQ(cursor.Offset(), 256u);

    adc::TUploadCursor priming;  // the priming block counts like any other
    for (int i = 0; i < 7; ++i) ASSERT_TRUE(priming.Advance(0)) << i;
    EXPECT_FALSE(priming.Advance(0));
}

}  // namespace
}  // namespace korvo::test
