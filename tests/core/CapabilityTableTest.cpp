// The product-ID table: one product ID of every row, filled through enumeration of a simulated
// board, plus the computed fields at their boundaries.
#include "core/Core.h"
#include "core/ProductTable.h"
#include "support/SimFixture.h"

namespace korvo::test {
namespace {

struct Expected {
    uint32_t pid;
    uint32_t dio, cfg, tri, ctr;
    double clock;
    uint32_t immDacs, immAdcs, mux, configBytes, rangeShift;
    int32_t flash, dacsUsed;
    const char *flags;  // the boolean capabilities that are true, by letter (below)
};

// Letters: N bGetName, G bGateSelectable, R bDACBoardRange, C bDACChannelCal, S bDACStream,
// D bDACDIOStream, A bADCBulk, T bDIOStream, B bDIODebounce, P bDIOSPI, K bSetCustomClocks,
// F bClearFIFO. bDACSlowWaveStream is true for every board.
std::string Flags(const TDeviceData &d) {
    std::string s;
    const std::pair<bool, char> bits[] = {
        {d.bGetName, 'N'},      {d.bGateSelectable, 'G'}, {d.bDACBoardRange, 'R'}, {d.bDACChannelCal, 'C'},
        {d.bDACStream, 'S'},    {d.bDACDIOStream, 'D'},   {d.bADCBulk, 'A'},       {d.bDIOStream, 'T'},
        {d.bDIODebounce, 'B'},  {d.bDIOSPI, 'P'},         {d.bSetCustomClocks, 'K'}, {d.bClearFIFO, 'F'}};
    for (auto [on, letter] : bits)
        if (on) s += letter;
    return s;
}

// clang-format off
const Expected kRows[] = {
    // pid     dio cfg tri ctr clock  dac adc mux cfg sh flash used flags
    {0x8062,   0,  0,  0,  0, 0,       0, 0,   0, 0, 0,  0, 0, ""},       // no entry
    {0x4001,   0,  0,  0,  0, 0,       8, 0,   0, 0, 0,  0, 5, "NS"},
    {0x4003,   0,  0,  0,  0, 0,       8, 0,   0, 0, 0,  0, 0, "N"},
    {0x8001,   4,  4,  1,  3, 3e6,     0, 0,   0, 0, 0,  0, 0, "NBK"},
    {0x8002,   6,  6,  1,  0, 0,       0, 0,   0, 0, 0,  0, 0, "N"},
    {0x8003,  12, 12,  1,  0, 0,       0, 0,   0, 0, 0,  0, 0, "N"},
    {0x8004,   4, 32,  1,  0, 0,       0, 0,   0, 0, 0,  0, 0, "NK"},
    {0x8005,   3,  4,  1,  0, 0,       0, 0,   0, 0, 0,  0, 0, "NB"},
    {0x8006,   3,  4,  1,  2, 1e7,     0, 0,   0, 0, 0,  0, 0, "NBK"},
    {0x800A,   1,  1,  0,  0, 0,       0, 0,   0, 0, 0,  0, 0, "NTPF"},
    {0x800C,   4,  4,  2,  0, 0,       0, 0,   0, 0, 0,  0, 0, "NTPF"},
    {0x8019,   4,  4,  1,  0, 0,       0, 0,   0, 0, 0,  0, 0, "N"},
    {0x8020,   0,  0,  0,  5, 1e7,     0, 0,   0, 0, 0,  0, 0, "NG"},
    {0x8031,   2,  2,  1,  0, 0,       0, 0,   0, 0, 0,  0, 0, "N"},
    {0x8032,   3,  3,  1,  0, 0,       0, 0,   0, 0, 0,  0, 0, "N"},
    {0x8036,   2,  2,  1,  0, 0,       0, 2,   0, 0, 0,  0, 0, "N"},
    {0x803E,   9,  9,  1,  0, 0,       0, 0,   0, 0, 0,  0, 0, "N"},
    {0x8040,   2,  2,  1,  1, 1e7,     0, 0,  16, 20, 0, 0, 0, "NAF"},
    {0x8144,   2,  2,  1,  1, 1e7,     2, 0,  16, 20, 0, 0, 0, "NRAF"},
    {0x8045,   2,  2,  1,  1, 1e7,     0, 0,  64, 21, 2, 0, 0, "NAF"},
    {0x8145,   2,  2,  1,  1, 1e7,     2, 0,  64, 21, 2, 0, 0, "NRAF"},
    {0x804A,   2,  2,  1,  1, 1e7,     0, 0,  32, 21, 3, 0, 0, "NAF"},
    {0x815F,   2,  2,  1,  1, 1e7,     2, 0, 160, 21, 3, 0, 0, "NRAF"},
    {0x8060,   2,  2,  1,  0, 0,      16, 2,   0, 0, 0, 32, 8, "NRC"},
    {0x8071,   2,  2,  1,  0, 0,      16, 0,   0, 0, 0, 32, 8, "NRC"},
    {0x8076,   2,  2,  1,  0, 0,       4, 2,   0, 0, 0, 32, 8, "NRC"},
    {0x807F,   2,  2,  1,  0, 0,       4, 0,   0, 0, 0, 32, 8, "NRC"},
    {0x8068,   2,  2,  1,  0, 0,       1, 0,   0, 0, 0,  0, 0, "NDTF"},
};
// clang-format on

class CapabilityTableTest : public SimFixture {};

TEST_F(CapabilityTableTest, EveryRowFillsItsFields) {
    for (const Expected &e : kRows) {
        SCOPED_TRACE(::testing::Message() << std::hex << "PID 0x" << e.pid);
        KORVOSIM_DetachAll();
        KORVO_ReloadDeviceLinks();
        DeviceTable[0].DACsUsed = 0;  // kept by the fill unless the entry names it (tested below)
        Attach(e.pid, e.pid & 1 ? KORVOSIM_VENDOR_DRIVER : KORVOSIM_GENERIC_DRIVER);
        ASSERT_EQ(GetDevices(), 1u);  // every product ID is opened and reported, listed or not
        const TDeviceData &d = DeviceTable[0];
        EXPECT_EQ(d.PID, e.pid);
        EXPECT_EQ(d.DIOBytes, e.dio);
        EXPECT_EQ(d.DIOConfigBits, e.cfg);
        EXPECT_EQ(d.LastDIOData.size(), e.dio);
        EXPECT_EQ(d.Tristates, e.tri);
        EXPECT_EQ(d.Counters, e.ctr);
        EXPECT_EQ(d.RootClock, e.clock);
        EXPECT_EQ(d.ImmDACs, e.immDacs);
        EXPECT_EQ(d.ImmADCs, e.immAdcs);
        EXPECT_EQ(d.ADCMUXChannels, e.mux);
        EXPECT_EQ(d.ADCChannels, e.mux ? 16u : 0u);
        EXPECT_EQ(d.ConfigBytes, e.configBytes);
        EXPECT_EQ(d.RangeShift, e.rangeShift);
        EXPECT_EQ(d.FlashSectors, e.flash);
        EXPECT_EQ(d.DACsUsed, e.dacsUsed);
        EXPECT_EQ(d.WDGBytes, e.pid >= 0x8010 && e.pid <= 0x801F ? 2u : 0u);
        EXPECT_EQ(Flags(d), e.flags);
        EXPECT_TRUE(d.bDACSlowWaveStream);
        EXPECT_EQ(d.StreamingBlockSize, 31744u);
    }
}

TEST(CapabilitiesOf, ComputedFieldsAtTheirBoundaries) {
    const std::pair<uint32_t, uint32_t> mux[] = {{0x804E, 32},  {0x804F, 64},  {0x8053, 64}, {0x8054, 96},
                                                 {0x8059, 128}, {0x805D, 128}, {0x805E, 160}, {0x814A, 32},
                                                 {0x814F, 64},  {0x815E, 160}};
    for (auto [pid, channels] : mux) EXPECT_EQ(CapabilitiesOf(pid).ADCMUXChannels, channels) << std::hex << pid;
    const std::pair<uint32_t, uint32_t> dacs[] = {{0x8072, 12}, {0x8074, 8}, {0x8078, 16}, {0x807B, 12}};
    for (auto [pid, outputs] : dacs) EXPECT_EQ(CapabilitiesOf(pid).ImmDACs, outputs) << std::hex << pid;
    for (uint32_t gap : {0x8007u, 0x800Bu, 0x8013u, 0x8017u, 0x801Bu, 0x8034u, 0x803Bu, 0x803Fu, 0x8061u,
                         0x8067u, 0x8069u, 0x806Fu, 0x8000u, 0x8160u, 0x0000u, 0xFFFFu})
        EXPECT_FALSE(CapabilitiesOf(gap).bGetName) << std::hex << gap;
}

TEST_F(CapabilityTableTest, DACsUsedIsKeptWhenTheEntryDoesNotNameIt) {
    Attach(0x4001);
    Attach(0x8008);
    ASSERT_EQ(GetDevices(), 3u);
    EXPECT_EQ(DeviceTable[0].DACsUsed, 5);
    DeviceTable[1].DACsUsed = 3;  // left by a stream on the board that held the slot before
    DeviceTable[1].bOpen = false;
    ASSERT_EQ(GenericVendorWrite(1, 0xA2, 0x1E00, 0, 0, nullptr), 0u);  // refilled
    EXPECT_EQ(DeviceTable[1].DACsUsed, 3);
}

}  // namespace
}  // namespace korvo::test
