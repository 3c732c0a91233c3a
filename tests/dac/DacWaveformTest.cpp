// Waveform output on the digital-stream and direct-bulk ways, the one-shot output, and the checks
// every waveform operation starts with.
#include <numeric>

#include "dac/DacFixture.h"

namespace korvo::test {
namespace {

using DacWaveformTest = DacFixture;

Samples Counting(size_t n, uint16_t from = 0) {
    Samples s(n);
    std::iota(s.begin(), s.end(), from);
    return s;
}
// A counting pattern in the 12 bits of a queued sample, without marks.
Samples Unmarked(size_t n) {
    Samples s = Counting(n);
    for (uint16_t &v : s) v &= 0x0FFF;
    return s;
}

TEST_F(DacWaveformTest, DirectBulkWayPlaysCompleteAndInOrder) {
    Plug(kOutputBoard, KORVOSIM_VENDOR_DRIVER);
    double hz = 1000;
    ASSERT_EQ(DACOutputOpen(0, &hz), 0u);
    EXPECT_DOUBLE_EQ(hz, 1000.0);
    auto t = Transfers();
    ASSERT_EQ(t.size(), 1u);
    EXPECT_EQ(t[0].Request, 60);  // the global tick
    const Samples first = Counting(50000), second = Counting(7, 0xF000);
    ASSERT_EQ(DACOutputFrameRaw(0, 50000, first.data()), 0u);
    ASSERT_EQ(DACOutputFrame(0, 7, second.data()), 0u);  // unmarked on this way
    EXPECT_EQ(Summary(), (std::vector<std::string>{"out 6:100000", "out 6:14"}));
    ASSERT_EQ(DACOutputClose(0), 0u);
    EXPECT_TRUE(Transfers().empty());  // closing sends nothing
    Samples expected = first;
    expected.insert(expected.end(), second.begin(), second.end());
    EXPECT_EQ(Waveform(), expected);
    EXPECT_EQ(Outputs()[0], 0xF006);  // the last sample stays
    EXPECT_DOUBLE_EQ(sim::DacModel::State(*board).PlayRateHz, 1000.0);
    EXPECT_EQ(DACOutputClose(0), 2u);
    EXPECT_EQ(DACOutputFrameRaw(0, 1, first.data()), 2u);
}

TEST_F(DacWaveformTest, DigitalStreamWayPlaysCompleteAndInOrder) {
    Plug(kStreamBoard);
    double hz = 20000;
    ASSERT_EQ(DACOutputOpen(0, &hz), 0u);
    auto t = Transfers();
    ASSERT_EQ(t.size(), 1u);
    EXPECT_EQ(t[0].Request, 189);
    double word = 20000;
    const uint16_t control = OscillatorControlWord(word);
    EXPECT_EQ(t[0].Data, (Bytes{0, static_cast<uint8_t>(control), static_cast<uint8_t>(control >> 8), 0, 0}));
    EXPECT_DOUBLE_EQ(hz, word);
    EXPECT_TRUE(dio::StreamStateOf(0)->Open);
    EXPECT_EQ(DIO_StreamOpen(0, 0), 4u);  // the output holds the stream
    EXPECT_EQ(DACOutputSetCount(0, 2), 14u);
    EXPECT_EQ(DACOutputSetCount(0, 0), 87u);
    EXPECT_EQ(DACOutputSetCount(0, 1), 0u);
    const Samples wave = Counting(40000, 3);
    ASSERT_EQ(DACOutputFrame(0, 40000, wave.data()), 0u);
    EXPECT_EQ(Summary(), (std::vector<std::string>{"out 2:63488", "out 2:16512"}));  // stream blocks
    ASSERT_EQ(DACOutputClose(0), 0u);
    EXPECT_FALSE(dio::StreamStateOf(0)->Open);
    EXPECT_EQ(Waveform(), wave);
    EXPECT_EQ(Outputs()[0], wave.back());
    EXPECT_NEAR(sim::DacModel::State(*board).PlayRateHz, hz, 1e-6 * hz);
    // The clock alone, with no output open.
    hz = 5000;
    ASSERT_EQ(DACOutputSetClock(0, &hz), 0u);
    EXPECT_EQ(Summary(), std::vector<std::string>{"189"});
}

TEST_F(DacWaveformTest, ChecksBeforeAnyTransfer) {
    Plug(kOutputBoard);
    double hz = 1000;
    const uint16_t sample = 0;
    EXPECT_EQ(DACOutputOpen(0, nullptr), 87u);
    EXPECT_EQ(DACOutputProcess(0, nullptr, 1, &sample), 87u);
    EXPECT_EQ(DACOutputFrameRaw(0, 1, &sample), 2u);
    EXPECT_EQ(DACOutputSetCount(0, 1), 1349u);  // no block engine, no digital stream
    EXPECT_EQ(DACOutputStart(0), 1349u);
    EXPECT_EQ(DACOutputSetInterlock(0, 1), 1349u);
    EXPECT_EQ(DACOutputAbort(99), 50u);
    EXPECT_EQ(DACOutputStatus(0), 50u);
    EXPECT_TRUE(Transfers().empty());
    ASSERT_EQ(DACOutputOpen(0, &hz), 0u);
    trace.Take();
    EXPECT_EQ(DACOutputOpen(0, &hz), 4u);
    EXPECT_EQ(DACOutputProcess(0, &hz, 1, &sample), 4u);
    EXPECT_EQ(DACOutputFrameRaw(0, 0, &sample), 87u);
    EXPECT_EQ(DACOutputFrameRaw(0, 1, nullptr), 998u);
    EXPECT_TRUE(Transfers().empty());
    ASSERT_EQ(DACOutputCloseNoEnd(0), 0u);
    // A board whose record has no waveform way at all.
    DeviceTable[0].bDACSlowWaveStream = false;
    EXPECT_EQ(DACOutputOpen(0, &hz), 1349u);
    EXPECT_EQ(DACOutputProcess(0, &hz, 1, &sample), 1349u);
    EXPECT_EQ(DACOutputClose(0), 1349u);
    EXPECT_EQ(DACOutputSetClock(0, &hz), 1349u);
    EXPECT_TRUE(Transfers().empty());
}

TEST_F(DacWaveformTest, OneShotOnEachWay) {
    Plug(kOutputBoard);
    double hz = 2000;
    const Samples wave = Counting(100, 40);
    ASSERT_EQ(DACOutputProcess(0, &hz, 100, wave.data()), 0u);
    EXPECT_EQ(Summary(), (std::vector<std::string>{"60", "out 6:200"}));
    EXPECT_FALSE(dac::DacStateOf(0)->Open);
    EXPECT_EQ(Waveform(), wave);

    // Queued, without the worker: straight to pipe 0x02 in 31744-byte pieces, then started.
    Replug(kEngineBoard);
    UseQueuedWay();
    const Samples longer = Unmarked(40000);
    hz = 1000;
    EXPECT_EQ(DACOutputProcess(0, &hz, 131072, longer.data()), 14u);
    ASSERT_EQ(DACOutputProcess(0, &hz, 40000, longer.data()), 0u);
    auto t = Transfers();
    ASSERT_EQ(t.size(), 7u);
    EXPECT_EQ(t[0].Request, 176);
    EXPECT_EQ(t[0].Value, 0x80);
    EXPECT_EQ(t[1].Request, 177);
    EXPECT_EQ(t[2].Request, 178);
    EXPECT_EQ(t[2].Index, 12000);
    EXPECT_DOUBLE_EQ(hz, 1000.0);
    for (int i = 3; i < 6; ++i) EXPECT_EQ(t[i].PipeID, 0x02u);
    EXPECT_EQ(t[3].Requested, 31744u);
    EXPECT_EQ(t[4].Requested, 31744u);
    EXPECT_EQ(t[5].Requested, 16512u);
    EXPECT_EQ(t[6].Request, 176);
    EXPECT_EQ(t[6].Value, 1);
    EXPECT_EQ(Waveform(), longer);
    EXPECT_TRUE(sim::DacModel::State(*board).Running);  // no end mark: the board plays on
}

TEST_F(DacWaveformTest, UnplugDuringTheDirectWays) {
    for (const uint32_t pid : {kOutputBoard, kStreamBoard}) {
        SCOPED_TRACE(pid);
        Plug(pid);
        double hz = 1000;
        ASSERT_EQ(DACOutputOpen(0, &hz), 0u);
        const Samples wave = Counting(10);
        ASSERT_EQ(KORVOSIM_DetachBoard(boardId), 0u);
        EXPECT_EQ(DACOutputFrame(0, 10, wave.data()), 1617u);
        EXPECT_EQ(DACOutputClose(0), 1617u);
        EXPECT_FALSE(dac::DacStateOf(0)->Open);
        EXPECT_FALSE(dio::StreamStateOf(0)->Open);  // the stream of the gone board is forgotten
        // The loss acknowledged, the next board in the slot takes a new output.
        ASSERT_EQ(KORVO_CloseDevice(0), 0u);
        KORVO_ReloadDeviceLinks();
        Plug(pid);
        ASSERT_EQ(DACOutputOpen(0, &hz), 0u);
        ASSERT_EQ(DACOutputClose(0), 0u);
        KORVOSIM_DetachAll();
        KORVO_ReloadDeviceLinks();
    }
}

#if !defined(_WIN32)
// The second name of the open is the same entry point, and its VB name the same VB entry point.
TEST_F(DacWaveformTest, OpenNoClearIsTheOpen) {
    const std::string command = "nm -D --defined-only " + std::string(KORVO_BINARY_DIR) + "/libkorvo.so";
    std::map<std::string, std::string> address;
    FILE *pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    char line[512];
    while (fgets(line, sizeof line, pipe)) {
        char a[64], type[8], name[256];
        if (std::sscanf(line, "%63s %7s %255s", a, type, name) == 3) address[name] = a;
    }
    pclose(pipe);
    for (const char *prefix : {"", "_"}) {
        ASSERT_TRUE(address.count(std::string(prefix) + "DACOutputOpenNoClear"));
        EXPECT_EQ(address[std::string(prefix) + "DACOutputOpenNoClear"], address["DACOutputOpen"]);
    }
    ASSERT_TRUE(address.count("VBDACOutputOpenNoClear"));
    EXPECT_EQ(address["VBDACOutputOpenNoClear"], address["VBDACOutputOpen"]);
    EXPECT_NE(address["VBDACOutputOpen"], address["DACOutputOpen"]);
}
#endif

}  // namespace
}  // namespace korvo::test
