// The digital peripherals: SPI, the older debounce engine, the synchronisation generator, the
// repeated port reading, and the newer command set's latches, debounce, automap and PWM.
#include <functional>
#include <limits>
#include <numeric>

#include "dio/DioFixture.h"
#include "support/VBNames.h"

namespace korvo::test {
namespace {

// Runs each peripheral call against one simulated board and checks it from both ends: the
// transfers that went out, and the state the port model holds afterwards. Each test plugs its
// board first, because that fills slot 0, empties the trace and sets `boardId`, `board` and
// `port`. `Controls()` hands over the transfers since its previous call, so an empty result proves
// that the calls in between sent nothing but, at most, the command-set probe. The tests run as
// TEST_P, with the driver kind as their parameter.
class DioPeripheralTest : public DioFixture {
protected:
    // Sets the levels the board sees on its input lines, one byte per eight lines. The ASSERT
    // leaves only this helper, so a test carries on after a failure here, though it is still
    // marked as failed.
    void DriveInputs(const Bytes &levels) {
        ASSERT_EQ(KORVOSIM_SetDigitalInputs(boardId, levels.data(), static_cast<uint32_t>(levels.size())), 0u);
    }
};
KORVO_BOTH_DRIVERS(DioPeripheralTest);

// 0x800C: 4-byte port, SPI, the newer set. 0x8001: 4-byte port, older debounce, sync generator.
constexpr uint32_t kSpiBoard = 0x800C;
constexpr uint32_t kSyncBoard = 0x8001;

TEST_P(DioPeripheralTest, SpiAddressBytes) {
    Plug(kSpiBoard);
    ASSERT_EQ(DIO_SPI_Write(0, 0x12, 0x34, 0x56), 0u);
    uint8_t value = 0;
    ASSERT_EQ(VBDIO_SPI_Read(0, 0x12, 0x34, &value), 0u);
    EXPECT_EQ(value, 0x56);
    // Both address bytes travel in Index, the first one high: 0x12 and 0x34 make 0x1234. The
    // written byte goes in Value, so the write has no data stage and Requested is 0.
    auto sent = Controls();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].Request, 192);
    EXPECT_EQ(sent[0].Value, 0x0056);
    EXPECT_EQ(sent[0].Index, 0x1234);
    EXPECT_EQ(sent[0].Requested, 0u);
    EXPECT_EQ(sent[1].Request, 193);
    EXPECT_EQ(sent[1].Index, 0x1234);
    board->FailNextTransfer(31);
    EXPECT_EQ(DIO_SPI_Read(0, 0x12, 0x34, &value), 31u);
    EXPECT_EQ(DIO_SPI_Read(0, 0, 0, nullptr), 87u);
    // Neither the failed transfer nor the refused null call may touch the value read earlier.
    EXPECT_EQ(value, 0x56);
    EXPECT_EQ(DIO_ZEB_DebounceSet(0, 1), 1349u);  // no older debounce engine here
}

TEST_P(DioPeripheralTest, OlderDebounce) {
    Plug(kSyncBoard);
    ASSERT_EQ(DIO_ZEB_DebounceSet(0, 0x0203), 0u);
    auto sent = Controls();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].Request, 24);
    EXPECT_EQ(sent[0].Value, 0x0203);
    EXPECT_EQ(sent[0].Index, 0x100);
    // The lines start at zero, so the first reading reports each high line as changed. The second
    // finds the same levels and an empty change half, since each reading compares with the one
    // before it.
    DriveInputs({0x0F, 0, 0, 0x80});
    Bytes reading(8);
    ASSERT_EQ(DIO_ZEB_DebounceReadAll(0, reading.data()), 0u);
    EXPECT_EQ(reading, (Bytes{0x0F, 0, 0, 0x80, 0x0F, 0, 0, 0x80}));  // the lines, then what changed
    ASSERT_EQ(DIO_ZEB_DebounceReadAll(0, reading.data()), 0u);
    EXPECT_EQ(reading, (Bytes{0x0F, 0, 0, 0x80, 0, 0, 0, 0}));
    EXPECT_EQ(Controls().back().Index, 0x101);
    EXPECT_EQ(DIO_SPI_Write(0, 0, 0, 0), 1349u);
}

TEST_P(DioPeripheralTest, SyncConversion) {
    Plug(kSyncBoard);
    struct Case {
        double rate, t1, t2, t3;
        uint16_t value, index;
        double rateBack, t1Back, t2Back, t3Back;
    };
    // The numbers fit a count of 3000 per second, with times in milliseconds and one byte per
    // setting. A rate of 1000 gives divisor 3, and 10.2 gives 30.6, rounded to 31, which comes
    // back as 31/3 = 10.33. A time of 100 would need 300 counts, so it is held at 255 and returns
    // as 85. For 11.7 the divisor would be 256, which no longer fits, and all four values come
    // back as 0; 11.75 still rounds to 255.
    const Case cases[] = {
        {1000, 1.0, 10.2, 100, 3 | 3 << 8, 31 | 255 << 8, 1000, 1.0, 10.333333333333332, 85.0},
        {11.7, 1, 2, 3, 0, 0, 0, 0, 0, 0},  // below the slowest rate: off
        {11.75, 0, 0, 0, 255, 0, 11.764705882352942, 0, 0, 0},
        {5000, 0.5, 0, 0, 1 | 2 << 8, 0, 3000, 2 * 0.3333333333333333, 0, 0},  // 1.5 counts round to 2
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.rate);
        double rate = c.rate, t1 = c.t1, t2 = c.t2, t3 = c.t3;
        // The call overwrites its arguments with the values really set, so it works on copies and
        // the case's own numbers stay intact for the trace.
        ASSERT_EQ(DIO_ZEB_DoSync(0, &rate, &t1, &t2, &t3), 0u);
        auto sent = Controls();
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].Request, 196);
        EXPECT_EQ(sent[0].Value, c.value);
        EXPECT_EQ(sent[0].Index, c.index);
        EXPECT_EQ(rate, c.rateBack);
        EXPECT_EQ(t1, c.t1Back);
        EXPECT_EQ(t2, c.t2Back);
        EXPECT_EQ(t3, c.t3Back);
    }
    // The model holds the last case: 3000/5000 = 0.6 rounds up to a divisor of 1.
    EXPECT_EQ(Port([](auto &p) { return p.SyncDivisor; }), 1);

    constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
    constexpr double kInf = std::numeric_limits<double>::infinity();
    for (const auto &values : {std::vector<double>{-1, 1, 1, 1}, {1000, kNaN, 1, 1}, {kInf, 1, 1, 1}, {1000, 1, 1, -0.5}}) {
        std::vector<double> v = values;
        EXPECT_EQ(DIO_ZEB_DoSync(0, &v[0], &v[1], &v[2], &v[3]), 87u);
        // Only the fourth value is compared because it is finite in each row; a NaN never equals
        // itself, so comparing the whole vector would fail for the second row.
        EXPECT_EQ(v[3], values[3]);
    }
    double rate = 1000, t = 1;
    EXPECT_EQ(DIO_ZEB_DoSync(0, &rate, &t, nullptr, &t), 87u);
    EXPECT_TRUE(Controls().empty());

    // The values come back only when the board takes the setting.
    for (const double asked : {1000.0, 11.7}) {
        // One rate takes the normal path and the other the switched-off path. On success the first
        // would change 10.2 and 100, and the second would zero everything, so an early write-back
        // shows up in both.
        std::vector<double> v = {asked, 1.0, 10.2, 100};
        board->FailNextTransfer(31);
        EXPECT_EQ(DIO_ZEB_DoSync(0, &v[0], &v[1], &v[2], &v[3]), 31u);
        EXPECT_EQ(v, (std::vector<double>{asked, 1.0, 10.2, 100}));
    }
}

TEST_P(DioPeripheralTest, ReadAllStringTakesWholeReadings) {
    Plug(kSpiBoard);
    DriveInputs({1, 2, 3, 4});
    // Ten bytes hold two whole readings of the 4-byte port. The 0xEE filler shows that the two
    // bytes left over are not written.
    Bytes buffer(10, 0xEE);
    uint32_t size = 10;
    ASSERT_EQ(DIO_ZEB_ReadAllString(0, buffer.data(), &size), 0u);
    EXPECT_EQ(size, 8u);
    EXPECT_EQ(buffer, (Bytes{1, 2, 3, 4, 1, 2, 3, 4, 0xEE, 0xEE}));
    auto sent = Controls();
    ASSERT_EQ(sent.size(), 2u);
    for (const auto &t : sent) EXPECT_EQ(t.Request, 17);

    size = 3;  // smaller than one reading
    EXPECT_EQ(DIO_ZEB_ReadAllString(0, buffer.data(), &size), 0u);
    EXPECT_EQ(size, 0u);
    EXPECT_TRUE(Controls().empty());
    board->ShortNextReply(2);  // a short reading ends it uncounted
    size = 8;
    EXPECT_EQ(DIO_ZEB_ReadAllString(0, buffer.data(), &size), 0u);
    EXPECT_EQ(size, 0u);
    size = 8;
    EXPECT_EQ(DIO_ZEB_ReadAllString(9, buffer.data(), &size), 2u);
    // Unlike the length of the newer command set's calls, the size is set to 0 even when the call
    // fails, so a caller never takes stale bytes for readings.
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(DIO_ZEB_ReadAllString(0, buffer.data(), nullptr), 1359u);

    KORVOSIM_DetachAll();
    KORVO_ReloadDeviceLinks();
    Plug(0x8020);  // no port
    size = 8;
    EXPECT_EQ(DIO_ZEB_ReadAllString(0, buffer.data(), &size), 1349u);
    EXPECT_EQ(size, 0u);
}

TEST_P(DioPeripheralTest, LatchGroupsAndTheirOrder) {
    Plug(kSpiBoard);
    DriveInputs({0x0C, 0, 0, 0});
    ASSERT_EQ(DIO_Latch_Reset(0), 0u);  // forget power-on to 0x0C
    DriveInputs({0x0A, 0, 0, 0x10});    // byte 0: line 1 rises, line 2 falls; byte 3: line 4 rises
    Bytes first(4, 0xEE), second(4, 0xEE), third(4, 0xEE);
    uint32_t length = 1;
    ASSERT_EQ(VBDIO_Latch_Read(0, first.data(), second.data(), third.data(), &length), 0u);
    EXPECT_EQ(length, 4u);
    EXPECT_EQ(first, (Bytes{0x02, 0xEE, 0xEE, 0xEE}));   // rising edges
    EXPECT_EQ(second, (Bytes{0x04, 0xEE, 0xEE, 0xEE}));  // falling edges
    EXPECT_EQ(third, (Bytes{0x06, 0xEE, 0xEE, 0xEE}));   // any change
    auto sent = Controls();
    EXPECT_EQ(sent.back().Request, 20);
    EXPECT_EQ(sent.back().Requested, 12u);

    // Byte 3's edge was not copied out by the first read, yet it is gone too: the read clears the
    // latches of the whole port. The buffers hold 4 bytes, so a length of 8 must not make the copy
    // run past them.
    length = 8;  // reading cleared them
    ASSERT_EQ(DIO_Latch_Read(0, first.data(), second.data(), third.data(), &length), 0u);
    EXPECT_EQ(first, Bytes(4, 0));
    EXPECT_EQ(third, Bytes(4, 0));
    // One byte short of the 12 is an error here, whereas `DIO_Deb_ReadAll` accepts a short reply.
    board->ShortNextReply(11);
    EXPECT_EQ(DIO_Latch_Read(0, first.data(), second.data(), third.data(), &length), 13u);
    EXPECT_EQ(DIO_Latch_Read(0, first.data(), nullptr, third.data(), &length), 998u);

    const uint8_t divisor = 5;
    ASSERT_EQ(DIO_Latch_SetDivisor(0, &divisor), 0u);
    EXPECT_EQ(Controls().back().Data, Bytes{5});
    EXPECT_EQ(Port([](auto &p) { return p.LatchDivisor; }), 5);
}

TEST_P(DioPeripheralTest, AutomapRoundingAndLimits) {
    Plug(kSpiBoard);
    Bytes table(65);
    std::iota(table.begin(), table.end(), uint8_t{1});
    // Entries are two bytes each, so an odd length is rounded down and the length really sent is
    // handed back.
    uint32_t length = 7;
    ASSERT_EQ(DIO_Automap_SetTable(0, table.data(), &length), 0u);
    EXPECT_EQ(length, 6u);
    auto sent = Controls();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].Index, 0x81);
    EXPECT_EQ(sent[0].Data, (Bytes{1, 2, 3, 4, 5, 6}));
    // The limit applies to the length as given: 65 would round down to an acceptable 64, but is
    // refused first.
    length = 65;
    EXPECT_EQ(DIO_Automap_SetTable(0, table.data(), &length), 24u);
    EXPECT_EQ(length, 65u);
    EXPECT_TRUE(Controls().empty());

    const uint16_t entry = 0x1234;
    const uint8_t tick = 9;
    ASSERT_EQ(DIO_Automap_AddEntry(0, &entry), 0u);
    ASSERT_EQ(DIO_Automap_SetTickDivisor(0, &tick), 0u);
    sent = Controls();
    EXPECT_EQ(sent[0].Index, 0x84);
    EXPECT_EQ(sent[0].Data, (Bytes{0x34, 0x12}));
    EXPECT_EQ(sent[1].Index, 0x83);
    // The added entry lands behind the six bytes already there, low byte first.
    EXPECT_EQ(Port([](auto &p) { return p.AutomapTable; }), (Bytes{1, 2, 3, 4, 5, 6, 0x34, 0x12}));
    EXPECT_EQ(Port([](auto &p) { return p.AutomapTickDivisor; }), 9);

    ASSERT_EQ(DIO_Automap_ClearTable(0), 0u);
    EXPECT_EQ(Controls()[0].Index, 0x82);
    EXPECT_TRUE(Port([](auto &p) { return p.AutomapTable; }).empty());
    length = 64;  // a full table takes no further entry
    ASSERT_EQ(DIO_Automap_SetTable(0, table.data(), &length), 0u);
    EXPECT_EQ(DIO_Automap_AddEntry(0, &entry), 31u);
}

TEST_P(DioPeripheralTest, PwmSendsTheWholeBlock) {
    Plug(kSpiBoard);
    Bytes table(17);
    std::iota(table.begin(), table.end(), uint8_t{0x10});
    const uint8_t leading = 0xA0;
    // As with the automap table, 17 is refused although rounding would bring it to the permitted
    // 16.
    uint32_t length = 17;
    EXPECT_EQ(DIO_PWM_SetAll(0, &leading, table.data(), &length), 24u);
    EXPECT_EQ(length, 17u);
    EXPECT_TRUE(Controls().empty());

    length = 16;
    ASSERT_EQ(DIO_PWM_SetAll(0, &leading, table.data(), &length), 0u);
    auto sent = Controls();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].Index, 0x71);
    // The block has a fixed 18 bytes: the leading byte, 16 table bytes and the number of two-byte
    // entries, here 16 / 2 = 8.
    Bytes block = {leading};
    block.insert(block.end(), table.begin(), table.begin() + 16);
    block.push_back(8);
    EXPECT_EQ(sent[0].Data, block);

    length = 5;  // rounded to two entries; the rest of the block is zero
    ASSERT_EQ(DIO_PWM_SetAll(0, &leading, table.data(), &length), 0u);
    EXPECT_EQ(length, 4u);
    block = {leading, 0x10, 0x11, 0x12, 0x13};
    block.resize(17, 0);
    block.push_back(2);
    EXPECT_EQ(Controls()[0].Data, block);
    EXPECT_EQ(Port([](auto &p) { return p.PwmEntries; }), 2);
    EXPECT_EQ(Port([](auto &p) { return p.PwmTable[3]; }), 0x13);
}

TEST_P(DioPeripheralTest, NewerDebounce) {
    Plug(kSpiBoard);
    const Bytes config = {7, 8, 9};
    // Only three bytes stand behind this length, so the refusal has to come before the buffer is
    // read.
    uint32_t length = 1025;
    EXPECT_EQ(DIO_Deb_SetConfig(0, config.data(), &length), 24u);
    // An odd length goes through whole here; the configuration is plain bytes, not two-byte
    // entries.
    length = 3;
    ASSERT_EQ(DIO_Deb_SetConfig(0, config.data(), &length), 0u);
    EXPECT_EQ(Controls().back().Index, 0x51);
    EXPECT_EQ(Port([](auto &p) { return p.DebounceConfig; }), config);

    DriveInputs({0x11, 0x22, 0x33, 0x44});
    Bytes lines(4, 0xEE);
    ASSERT_EQ(DIO_Deb_ReadAll(0, lines.data()), 0u);
    EXPECT_EQ(lines, (Bytes{0x11, 0x22, 0x33, 0x44}));
    DriveInputs({0x55, 0x66, 0x77, 0x88});
    board->ShortNextReply(2);  // the bytes that did not come keep the caller's values
    ASSERT_EQ(DIO_Deb_ReadAll(0, lines.data()), 0u);
    EXPECT_EQ(lines, (Bytes{0x55, 0x66, 0x33, 0x44}));
    EXPECT_EQ(Controls().back().Request, 21);
}

TEST_P(DioPeripheralTest, NewerSetNeedsTheFirmwareAndReadableBytes) {
    Plug(kSpiBoard);
    {
        // The flag belongs to the simulated board's shared state, so it is changed under the
        // board's lock.
        std::lock_guard<std::mutex> lock(board->Mutex());
        board->Maintenance.NewerCommandSet = false;
    }
    Bytes bytes(16, 1);
    const uint8_t byte = 1;
    const uint16_t entry = 1;
    // Two is even and within the limits of all these calls, so the 50 they return can come only
    // from the absent command set.
    uint32_t length = 2;
    const std::vector<std::function<uint32_t()>> calls = {
        [&] { return DIO_Automap_ClearTable(0); },
        [&] { return DIO_Automap_SetTable(0, bytes.data(), &length); },
        [&] { return DIO_Automap_AddEntry(0, &entry); },
        [&] { return DIO_Automap_SetTickDivisor(0, &byte); },
        [&] { return DIO_PWM_SetAll(0, &byte, bytes.data(), &length); },
        [&] { return DIO_Latch_SetDivisor(0, &byte); },
        [&] { return DIO_Latch_Reset(0); },
        [&] { return DIO_Latch_Read(0, bytes.data(), bytes.data(), bytes.data(), &length); },
        [&] { return DIO_Deb_SetConfig(0, bytes.data(), &length); },
        [&] { return DIO_Deb_ReadAll(0, bytes.data()); },
    };
    for (const auto &call : calls) EXPECT_EQ(call(), 50u);
    // Reads the board's own log because `Controls()` drops request 163 and could not show that the
    // probe was the only traffic.
    for (const auto &request : board->WireLog()) EXPECT_EQ(request.Request, 163);  // only the probe

    {
        std::lock_guard<std::mutex> lock(board->Mutex());
        board->Maintenance.NewerCommandSet = true;
    }
    EXPECT_EQ(DIO_Automap_SetTable(0, nullptr, &length), 998u);
    EXPECT_EQ(DIO_Automap_SetTable(0, bytes.data(), nullptr), 998u);
    EXPECT_EQ(DIO_Automap_AddEntry(0, nullptr), 998u);
    EXPECT_EQ(DIO_PWM_SetAll(0, nullptr, bytes.data(), &length), 998u);
    EXPECT_EQ(DIO_Latch_SetDivisor(0, nullptr), 998u);
    EXPECT_EQ(DIO_Deb_SetConfig(0, nullptr, &length), 998u);
    EXPECT_EQ(DIO_Deb_ReadAll(0, nullptr), 998u);
    // The pointers come before the length's limit, and a refused call leaves the length alone.
    struct Refused {
        uint32_t length;
        std::function<uint32_t(uint32_t *)> call;
    };
    // The over-limit rows would return 24 if the limit were checked first. The row with 5 is
    // within the limit and would come back as 4 if the rounded length were stored before the
    // pointers were checked.
    const Refused refused[] = {
        {65, [](uint32_t *n) { return DIO_Automap_SetTable(0, nullptr, n); }},
        {5, [&](uint32_t *n) { return DIO_PWM_SetAll(0, nullptr, bytes.data(), n); }},
        {17, [&](uint32_t *n) { return DIO_PWM_SetAll(0, nullptr, bytes.data(), n); }},
        {17, [&](uint32_t *n) { return DIO_PWM_SetAll(0, &byte, nullptr, n); }},
        {1025, [](uint32_t *n) { return DIO_Deb_SetConfig(0, nullptr, n); }},
    };
    for (const Refused &r : refused) {
        uint32_t n = r.length;
        EXPECT_EQ(r.call(&n), 998u) << r.length;
        EXPECT_EQ(n, r.length);
    }
    EXPECT_TRUE(Controls().empty());
}

}  // namespace
}  // namespace korvo::test
