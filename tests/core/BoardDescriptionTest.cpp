// KORVO_DescribeBoard and KORVOSIM_DescribeModel: what a board is and carries, from its product
// ID's table entry and the identity reads, filled no further than the caller's StructSize.
#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <ostream>

#include "support/SimFixture.h"

// Whole descriptions are compared byte for byte (the struct has no padding) and printed field by
// field when they differ.
#define KORVO_DESCRIPTION_FIELDS(X)                                                                   \
    X(StructSize) X(Version) X(Slot) X(ProductID) X(bHasSerialNumber) X(Reserved0) X(SerialNumber)  \
    X(DriverKind) X(bSimulated) X(bKnownModel) X(Features) X(AnalogInputs) X(AnalogInputBits)        \
    X(AnalogRanges) X(ChannelsPerRangeCode) X(MaxConversionRate) X(ImmediateAnalogInputs)            \
    X(AnalogOutputs) X(AnalogOutputBits) X(DigitalLines) X(DigitalGroups) X(CounterBlocks) X(Counters) \
    X(Reserved1) X(CounterClock) X(EepromBytes) X(FlashBytes) X(WaveformRateLowest) X(WaveformRateHighest)

inline bool operator==(const KORVO_BOARD_DESCRIPTION &a, const KORVO_BOARD_DESCRIPTION &b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

inline void PrintTo(const KORVO_BOARD_DESCRIPTION &d, std::ostream *os) {
    const void *end = std::memchr(d.Name, 0, sizeof d.Name);
    const size_t length = end ? static_cast<size_t>(static_cast<const char *>(end) - d.Name) : sizeof d.Name;
    *os << "{Name \"" << std::string(d.Name, length) << "\"";
#define KORVO_PRINT_FIELD(name) *os << ", " #name " " << d.name;
    KORVO_DESCRIPTION_FIELDS(KORVO_PRINT_FIELD)
#undef KORVO_PRINT_FIELD
    *os << "}";
}

namespace korvo::test {
namespace {

constexpr uint32_t kSize = sizeof(KORVO_BOARD_DESCRIPTION);
constexpr uint32_t kAnalog = KORVO_FEATURE_ADC_STREAM | KORVO_FEATURE_TRISTATE | KORVO_FEATURE_CLEAR_FIFO;

KORVO_BOARD_DESCRIPTION Blank() {
    KORVO_BOARD_DESCRIPTION d;
    std::memset(&d, 0, sizeof d);
    d.StructSize = kSize;
    d.Version = KORVO_BOARD_DESCRIPTION_VERSION;
    d.EepromBytes = 256;
    return d;
}

// Waveforms are paced by the 12 MHz tick divided by 65535 to 1, or on a board that feeds its DAC
// through the digital stream by the stream's oscillator, 1039 Hz to 40 MHz.
void TickPaced(KORVO_BOARD_DESCRIPTION &d) {
    d.WaveformRateLowest = 12e6 / 65535;
    d.WaveformRateHighest = 12e6;
}

void Name(KORVO_BOARD_DESCRIPTION &d, const char *name) { std::strncpy(d.Name, name, sizeof d.Name - 1); }

// The model's part of a description, as the product table gives it: a board with the analog
// input converter of `inputs` channels, `perRange` of them to a range byte, two board-range DACs
// on the 0x81xx models, two digital ports and one counter block.
KORVO_BOARD_DESCRIPTION AnalogInputBoard(uint32_t pid, uint32_t inputs, uint32_t perRange) {
    KORVO_BOARD_DESCRIPTION d = Blank();
    d.ProductID = pid;
    d.bKnownModel = 1;
    d.Features = kAnalog;
    d.AnalogInputs = inputs;
    d.AnalogInputBits = 16;
    d.AnalogRanges = 0xFF;
    d.ChannelsPerRangeCode = perRange;
    d.MaxConversionRate = 1e6;
    if (pid & 0x100) {
        d.Features |= KORVO_FEATURE_DAC_WAVEFORM;
        d.AnalogOutputs = 2;
        d.AnalogOutputBits = 16;
        TickPaced(d);
    }
    d.DigitalLines = 16;
    d.DigitalGroups = 2;
    d.CounterBlocks = 1;
    d.Counters = 3;
    d.CounterClock = 10e6;
    return d;
}

struct Case {
    uint32_t pid;
    KORVO_BOARD_DESCRIPTION model;  // as KORVOSIM_DescribeModel gives it
};

std::vector<Case> Cases() {
    std::vector<Case> cases;
    cases.push_back({0x8145, AnalogInputBoard(0x8145, 64, 4)});
    cases.push_back({0x815F, AnalogInputBoard(0x815F, 160, 8)});
    cases.push_back({0x8040, AnalogInputBoard(0x8040, 16, 1)});

    KORVO_BOARD_DESCRIPTION outputs = Blank();  // 16 DACs with their calibration in flash, no inputs
    outputs.ProductID = 0x8071;
    outputs.bKnownModel = 1;
    outputs.Features = KORVO_FEATURE_DAC_WAVEFORM | KORVO_FEATURE_DAC_CHANNEL_CAL | KORVO_FEATURE_TRISTATE;
    outputs.AnalogOutputs = 16;
    outputs.AnalogOutputBits = 16;
    outputs.DigitalLines = 16;
    outputs.DigitalGroups = 2;
    outputs.FlashBytes = 2 * 1024 * 1024;
    TickPaced(outputs);
    cases.push_back({0x8071, outputs});

    KORVO_BOARD_DESCRIPTION streamed = Blank();  // one DAC fed through the digital stream
    streamed.ProductID = 0x8068;
    streamed.bKnownModel = 1;
    streamed.Features = KORVO_FEATURE_DAC_WAVEFORM | KORVO_FEATURE_DIO_STREAM | KORVO_FEATURE_TRISTATE |
                        KORVO_FEATURE_CLEAR_FIFO;
    streamed.AnalogOutputs = 1;
    streamed.AnalogOutputBits = 16;
    streamed.DigitalLines = 16;
    streamed.DigitalGroups = 2;
    streamed.WaveformRateLowest = 1039;
    streamed.WaveformRateHighest = 40e6;
    cases.push_back({0x8068, streamed});

    KORVO_BOARD_DESCRIPTION withInputs = outputs;  // bit 0 clear: the two immediate 0-5 V inputs
    withInputs.ProductID = 0x8076;
    withInputs.AnalogOutputs = 4;
    withInputs.ImmediateAnalogInputs = 2;
    cases.push_back({0x8076, withInputs});

    KORVO_BOARD_DESCRIPTION counters = Blank();  // five 8254s and nothing else
    counters.ProductID = 0x8020;
    counters.bKnownModel = 1;
    counters.Features = KORVO_FEATURE_GATE_SELECT;
    counters.CounterBlocks = 5;
    counters.Counters = 15;
    counters.CounterClock = 10e6;
    cases.push_back({0x8020, counters});

    KORVO_BOARD_DESCRIPTION digital = Blank();  // 32 lines, each its own direction bit
    digital.ProductID = 0x8004;
    digital.bKnownModel = 1;
    digital.Features = KORVO_FEATURE_TRISTATE;
    digital.DigitalLines = 32;
    digital.DigitalGroups = 32;
    cases.push_back({0x8004, digital});

    KORVO_BOARD_DESCRIPTION peripherals = Blank();
    peripherals.ProductID = 0x800C;
    peripherals.bKnownModel = 1;
    peripherals.Features = KORVO_FEATURE_DIO_STREAM | KORVO_FEATURE_DIO_SPI | KORVO_FEATURE_TRISTATE |
                           KORVO_FEATURE_CLEAR_FIFO;
    peripherals.DigitalLines = 32;
    peripherals.DigitalGroups = 4;
    cases.push_back({0x800C, peripherals});

    KORVO_BOARD_DESCRIPTION watchdog = digital;
    watchdog.ProductID = 0x8010;
    watchdog.Features = KORVO_FEATURE_TRISTATE | KORVO_FEATURE_WATCHDOG;
    watchdog.DigitalGroups = 4;
    cases.push_back({0x8010, watchdog});

    KORVO_BOARD_DESCRIPTION debounce = Blank();  // 0x8001: debounce and three counters at 3 MHz
    debounce.ProductID = 0x8001;
    debounce.bKnownModel = 1;
    debounce.Features = KORVO_FEATURE_DIO_DEBOUNCE | KORVO_FEATURE_TRISTATE;
    debounce.DigitalLines = 32;
    debounce.DigitalGroups = 4;
    debounce.CounterBlocks = 3;
    debounce.Counters = 9;
    debounce.CounterClock = 3e6;
    cases.push_back({0x8001, debounce});
    return cases;
}

class BoardDescriptionTest : public SimFixture {
protected:
    // The description of the board in slot 0, found by a fresh enumeration.
    uint32_t Describe(KORVO_BOARD_DESCRIPTION &d, uint32_t index = 0) {
        std::memset(&d, 0xA5, sizeof d);
        d.StructSize = kSize;
        return KORVO_DescribeBoard(index, &d);
    }
};

// Each model as its table entry makes it, both as a simulated model and as an attached board,
// which adds its slot, name, serial number and driver.
TEST_F(BoardDescriptionTest, EveryFieldFollowsTheProductTable) {
    for (const Case &c : Cases()) {
        SCOPED_TRACE(testing::Message() << std::hex << c.pid);
        KORVO_BOARD_DESCRIPTION model = c.model;
        model.Slot = 0xFFFFFFFF;
        model.bSimulated = 1;
        char name[16];
        std::snprintf(name, sizeof name, "SIM-%04X", c.pid);
        Name(model, name);
        KORVO_BOARD_DESCRIPTION got;
        std::memset(&got, 0xA5, sizeof got);
        got.StructSize = kSize;
        ASSERT_EQ(KORVOSIM_DescribeModel(c.pid, &got), 0u);
        EXPECT_EQ(got, model);

        KORVOSIM_DetachAll();
        KORVO_ReloadDeviceLinks();
        Attach(0x8002, KORVOSIM_VENDOR_DRIVER);  // slot 0, so that the board described is in slot 1
        Attach(c.pid, KORVOSIM_VENDOR_DRIVER, 0x1122334455667788ull);
        ASSERT_EQ(GetDevices(), 3u);
        trace.Take();
        KORVO_BOARD_DESCRIPTION board = model;
        board.Slot = 1;
        board.DriverKind = KORVO_DRIVER_VENDOR;
        board.bHasSerialNumber = 1;
        board.SerialNumber = 0x1122334455667788ull;
        ASSERT_EQ(Describe(got, 1), 0u);
        EXPECT_EQ(got, board);
        // What it reads: the name string (63 characters and one more code unit) and the serial
        // number; nothing is written.
        const auto traced = trace.Take();
        ASSERT_EQ(traced.size(), 2u);
        EXPECT_EQ((std::vector<uint32_t>{traced[0].RequestType, traced[0].Request, traced[0].Value, traced[0].Index,
                                         traced[0].Requested}),
                  (std::vector<uint32_t>{0xC0, 6, 0x0302, 0, 128}));
        EXPECT_EQ((std::vector<uint32_t>{traced[1].RequestType, traced[1].Request, traced[1].Value, traced[1].Index,
                                         traced[1].Requested}),
                  (std::vector<uint32_t>{0xC0, 162, 0x1DF8, 0, 8}));
    }
}

// A product ID without a table entry is a board like any other (found, described) that has
// nothing the library knows of, and no name; the simulator has no model of it.
TEST_F(BoardDescriptionTest, UnknownProductHasNothingButItsEeprom) {
    Attach(0x8062);
    ASSERT_EQ(GetDevices(), 1u);
    KORVO_BOARD_DESCRIPTION got;
    ASSERT_EQ(Describe(got, 0xFFFFFFFE), 0u);  // -2: the first board
    KORVO_BOARD_DESCRIPTION expected = Blank();
    expected.ProductID = 0x8062;
    expected.bSimulated = 1;
    EXPECT_EQ(got, expected);
    EXPECT_EQ(KORVOSIM_DescribeModel(0x8062, &got), 2u);
    EXPECT_EQ(KORVOSIM_DescribeModel(0x18145, &got), 2u);
}

// A caller built against a shorter struct gets no byte past its StructSize, however the size
// cuts the fields; a larger one gets the fields of this version and nothing more.
TEST_F(BoardDescriptionTest, FillsNoByteBeyondStructSize) {
    Attach(0x8145, KORVOSIM_GENERIC_DRIVER, 77);
    ASSERT_EQ(GetDevices(), 1u);
    KORVO_BOARD_DESCRIPTION full;
    ASSERT_EQ(Describe(full), 0u);
    const auto *fullBytes = reinterpret_cast<const uint8_t *>(&full);
    for (const uint32_t size : {8u, 14u, uint32_t(offsetof(KORVO_BOARD_DESCRIPTION, SerialNumber) + 3), kSize - 1,
                                kSize, kSize + 40}) {
        SCOPED_TRACE(size);
        uint8_t buffer[sizeof(KORVO_BOARD_DESCRIPTION) + 64];
        std::memset(buffer, 0x5A, sizeof buffer);
        std::memcpy(buffer, &size, sizeof size);
        auto *d = reinterpret_cast<KORVO_BOARD_DESCRIPTION *>(buffer);
        ASSERT_EQ(KORVO_DescribeBoard(0, d), 0u);
        ASSERT_EQ(KORVOSIM_DescribeModel(0x8145, d), 0u);  // the same rule for the models
        ASSERT_EQ(KORVO_DescribeBoard(0, d), 0u);
        const uint32_t filled = std::min(size, kSize);
        EXPECT_EQ(d->StructSize, size);
        EXPECT_EQ(std::memcmp(buffer + 4, fullBytes + 4, filled - 4), 0);
        for (uint32_t i = filled; i < sizeof buffer; ++i) ASSERT_EQ(buffer[i], 0x5A) << i;
    }
}

TEST_F(BoardDescriptionTest, Refusals) {
    Attach(0x8145);
    ASSERT_EQ(GetDevices(), 1u);
    KORVO_BOARD_DESCRIPTION d;
    std::memset(&d, 0x5A, sizeof d);
    d.StructSize = 7;  // Version not whole
    EXPECT_EQ(KORVO_DescribeBoard(0, &d), 87u);
    EXPECT_EQ(KORVOSIM_DescribeModel(0x8145, &d), 87u);
    EXPECT_EQ(d.Version, 0x5A5A5A5Au);
    EXPECT_EQ(KORVO_DescribeBoard(0, nullptr), 87u);
    EXPECT_EQ(KORVOSIM_DescribeModel(0x8145, nullptr), 87u);
    d.StructSize = kSize;
    EXPECT_EQ(KORVO_DescribeBoard(1, &d), 2u);
    EXPECT_EQ(KORVO_DescribeBoard(32, &d), 1413u);
    EXPECT_EQ(d.Version, 0x5A5A5A5Au);
    // A board that has gone while its slot stayed: the name read finds it gone.
    KORVOSIM_DetachAll();
    EXPECT_EQ(KORVO_DescribeBoard(0, &d), 1617u);
    EXPECT_EQ(KORVO_DescribeBoard(0, &d), 1617u);  // lost until acknowledged
}

// A board without a serial number says so; a long name is cut and terminated.
TEST_F(BoardDescriptionTest, NoSerialNumberAndLongNames) {
    const uint32_t id = Attach(0x8020);
    {
        auto board = Board(id);
        std::lock_guard<std::mutex> lock(board->Mutex());
        board->Name = std::u16string(70, u'x');
    }
    ASSERT_EQ(GetDevices(), 1u);
    KORVO_BOARD_DESCRIPTION d;
    ASSERT_EQ(Describe(d), 0u);
    EXPECT_EQ(d.bHasSerialNumber, 0u);
    EXPECT_EQ(d.SerialNumber, 0u);
    EXPECT_EQ(d.DriverKind, KORVO_DRIVER_GENERIC);
    EXPECT_EQ(std::string(d.Name), std::string(63, 'x'));
}

}  // namespace
}  // namespace korvo::test
