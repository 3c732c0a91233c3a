// The simulated converter streaming through the library's bulk reads: acquisitions armed and
// started the three ways, continuous acquisition unclocked and clocked, its stop and the FIFO it
// leaves, pacing on the bus clock and without it, the counting pattern across reads of any
// length, waveforms on the inputs, and the extension calls that set them.
#include <cmath>
#include <future>
#include <limits>
#include <thread>

#include "sim/AdcModel.h"
#include "sim/AdcStreamFixture.h"

namespace korvo::test {
namespace {

using sim::AdcModel;

class AdcStreamTest : public AdcStreamFixture {};

// Paced by the bus clock: counter-paced arms start at once and run at the converter's own 1 MHz
// while counter block 0 stands still, then at the divider pair's rate once it runs; a read
// completes when it is full, and the end of the acquisition ends the last read short.
TEST_P(AdcStreamTest, CounterPacedArmRunsOnTheBusClock) {
    board = Plug(k16Channels);
    ASSERT_EQ(KORVOSIM_SetStreamSource(boardId, 1), 0u);
    Clock().SetManual(true);
    SetTriggerMode(0x01);
    ASSERT_EQ(Command(kArm, 1000), 0u);
    EXPECT_EQ(AdcModel::Acquisition(*board).RateHz, 1e6);
    EXPECT_FALSE(AdcModel::Acquisition(*board).Armed.has_value());

    auto pending = ReadLater(8);
    ASSERT_TRUE(Waiting());
    Clock().Advance(3000);  // three samples: not yet four
    EXPECT_TRUE(Waiting());
    Clock().Advance(1000);
    EXPECT_EQ(pending.get(), Counting(0, 8));
    EXPECT_EQ(FifoLevel(), 0u);

    // The pair at 10 kHz from the 10 MHz root clock: one sample every 100 us.
    double hz = 10000.0;
    ASSERT_EQ(CTR_StartOutputFreq(0, 0, &hz), 0u);
    EXPECT_EQ(AdcModel::Acquisition(*board).RateHz, 10000.0);
    Clock().Advance(250'000);
    EXPECT_EQ(FifoLevel(), 4u);
    EXPECT_EQ(Read(4), Counting(8, 4));
    Clock().Advance(1'000'000'000);  // long past the last of the 1000
    EXPECT_EQ(FifoLevel(), 2000u - 12u);
    EXPECT_EQ(Read(4096), Counting(12, 1988));  // the acquisition ends the read short
    EXPECT_FALSE(AdcModel::Acquisition(*board).Running);
    EXPECT_EQ(AdcModel::Acquisition(*board).SamplesSent, 1000u);
}

// Without bit 0 an arm waits for its start; the software start and the trigger run the converter
// at its own 1 MHz.
TEST_P(AdcStreamTest, SoftwareAndTriggerStartsRunAtTheConverterRate) {
    board = Plug(k16Channels);
    ASSERT_EQ(KORVOSIM_SetStreamSource(boardId, 1), 0u);
    Clock().SetManual(true);
    for (const uint8_t mode : {0x04, 0x06}) {
        SCOPED_TRACE(+mode);
        SetTriggerMode(mode);
        ASSERT_EQ(Command(kArm, 3), 0u);
        Clock().Advance(1'000'000);
        EXPECT_EQ(FifoLevel(), 0u);  // armed, not started
        if (mode == 0x06)
            ASSERT_EQ(KORVOSIM_TriggerADC(boardId), 0u);
        else
            ASSERT_EQ(GenericVendorWrite(0, 191, 0, 0, 0, nullptr), 0u);
        auto pending = ReadLater(6);
        ASSERT_TRUE(Waiting());
        Clock().Advance(3000);
        EXPECT_EQ(pending.get(), Counting(0, 6));
    }
    EXPECT_EQ(AdcModel::Acquisition(*board).Triggered, 1u);
}

// Unpaced, continuous acquisition runs as fast as the host reads, the counting pattern carrying on
// across reads of any length (odd ones split a sample); the stop leaves nothing behind.
TEST_P(AdcStreamTest, UnpacedContinuousKeepsItsOrderAcrossReadsOfAnyLength) {
    board = Plug(k64Channels);
    ASSERT_EQ(KORVOSIM_SetStreamSource(boardId, 1), 0u);
    ASSERT_EQ(KORVOSIM_SetStreamPacing(boardId, 0), 0u);
    Clock().SetManual(true);  // time stands still: nothing waits for it
    ASSERT_EQ(Command(kContinuous), 0u);
    EXPECT_TRUE(AdcModel::Acquisition(*board).Continuous);
    uint64_t position = 0;
    for (const uint32_t size : {31744u, 1u, 513u, 2u, 200000u, 7u}) {
        EXPECT_EQ(Read(size), Counting(position, size)) << size;
        position += size;
    }
    board->ShortNextReply(3);
    EXPECT_EQ(Read(512), Counting(position, 3));
    position += 3;
    EXPECT_EQ(FifoLevel(), 0u);
    ASSERT_EQ(Command(kStop), 0u);
    EXPECT_FALSE(AdcModel::Acquisition(*board).Running);
    EXPECT_EQ(FifoLevel(), 0u);  // an even position: no half sample left
    uint32_t result = 0;
    KORVOSIM_DetachBoard(boardId);
    Read(2, &result);  // nothing left, and the board gone
    EXPECT_EQ(result, 1617u);
}

// Paced continuous acquisition and its stop: the host may fall behind without loss; what was
// converted and not read stays for the host (at most the FIFO's 32 KiB), the level says how much,
// the reads take it, the last one short, and then wait for a new start.
TEST_P(AdcStreamTest, StopLeavesTheFifoForTheHost) {
    board = Plug(k16Channels);
    ASSERT_EQ(KORVOSIM_SetStreamSource(boardId, 1), 0u);
    Clock().SetManual(true);
    ASSERT_EQ(Command(kContinuous), 0u);
    Clock().Advance(100'000);  // 100 samples
    EXPECT_EQ(Read(64), Counting(0, 64));
    EXPECT_EQ(FifoLevel(), 136u);
    ASSERT_EQ(Command(kStop), 0u);
    Clock().Advance(100'000);  // converts nothing more
    EXPECT_EQ(FifoLevel(), 136u);
    EXPECT_EQ(Read(100), Counting(64, 100));
    EXPECT_EQ(Read(100), Counting(164, 36));
    EXPECT_EQ(FifoLevel(), 0u);
    auto pending = ReadLater(4);
    ASSERT_TRUE(Waiting());
    ASSERT_EQ(Command(kContinuous), 0u);  // a new acquisition, from sample 0
    Clock().Advance(2000);
    EXPECT_EQ(pending.get(), Counting(0, 4));

    // Far behind: the stop keeps the FIFO's worth, the newest samples beyond it are lost.
    Clock().Advance(1'000'000'000);
    EXPECT_EQ(FifoLevel(), 32768u);
    ASSERT_EQ(Command(kStop), 0u);
    EXPECT_EQ(Read(65536), Counting(4, 32768));
    EXPECT_EQ(FifoLevel(), 0u);
    EXPECT_EQ(AdcModel::Acquisition(*board).Stops, 2u);
}

// Request 197 runs continuous acquisition at RootClock / (A x B): 10 MHz / (2 x 2) = 2.5 MHz, and
// a divisor of 0 counts 65536. Pacing switched off and on in the middle keeps every sample.
TEST_P(AdcStreamTest, ClockedStartAndPacingSwitchedMidway) {
    board = Plug(k16Channels);
    ASSERT_EQ(KORVOSIM_SetStreamSource(boardId, 1), 0u);
    Clock().SetManual(true);
    ASSERT_EQ(GenericVendorWrite(0, 197, 0, 1, 0, nullptr), 0u);
    EXPECT_DOUBLE_EQ(AdcModel::Acquisition(*board).RateHz, 10e6 / 65536);
    ASSERT_EQ(GenericVendorWrite(0, 197, 2, 2, 0, nullptr), 0u);
    EXPECT_EQ(AdcModel::Acquisition(*board).RateHz, 2.5e6);
    Clock().Advance(4000);  // ten samples
    EXPECT_EQ(FifoLevel(), 20u);
    ASSERT_EQ(KORVOSIM_SetStreamPacing(boardId, 0), 0u);
    EXPECT_EQ(Read(1000), Counting(0, 1000));
    ASSERT_EQ(KORVOSIM_SetStreamPacing(boardId, 1), 0u);
    EXPECT_EQ(FifoLevel(), 0u);
    auto pending = ReadLater(4);
    ASSERT_TRUE(Waiting());
    Clock().Advance(800);
    EXPECT_EQ(pending.get(), Counting(1000, 4));
}

// Counter-paced continuous acquisition as a ring start makes it: the pair stopped, the start,
// then the pair programmed in the same instant; every sample of the stretch follows the pair.
TEST_P(AdcStreamTest, CounterPacedContinuousFollowsThePair) {
    board = Plug(k16Channels);
    ASSERT_EQ(KORVOSIM_SetStreamSource(boardId, 1), 0u);
    Clock().SetManual(true);
    double stop = 0.0, hz = 1000.0;
    ASSERT_EQ(CTR_StartOutputFreq(0, 0, &stop), 0u);
    SetTriggerMode(0x01);
    ASSERT_EQ(Command(kContinuous), 0u);
    EXPECT_EQ(AdcModel::Acquisition(*board).RateHz, 1e6);  // the pair does not run: the own clock
    ASSERT_EQ(CTR_StartOutputFreq(0, 0, &hz), 0u);
    Clock().Advance(10'000'000);
    EXPECT_EQ(FifoLevel(), 20u);
    EXPECT_EQ(AdcModel::Acquisition(*board).RateHz, 1000.0);
    EXPECT_EQ(Read(20), Counting(0, 20));
    ASSERT_EQ(CTR_StartOutputFreq(0, 0, &stop), 0u);  // stopped again: the own clock
    Clock().Advance(5000);
    EXPECT_EQ(FifoLevel(), 10u);
}

// An acquisition of 2^32 - 1 samples costs no memory: its samples are made as they are read.
TEST_P(AdcStreamTest, LongestArmedAcquisitionStreamsWithoutItsSize) {
    board = Plug(k16Channels);
    ASSERT_EQ(KORVOSIM_SetStreamSource(boardId, 1), 0u);
    ASSERT_EQ(KORVOSIM_SetStreamPacing(boardId, 0), 0u);
    SetTriggerMode(0x01);
    ASSERT_EQ(Command(kArm, 0xFFFFFFFFu), 0u);
    uint64_t position = 0;
    for (int i = 0; i < 64; ++i) {
        const std::vector<uint8_t> got = Read(1 << 20);
        ASSERT_EQ(got, Counting(position, 1 << 20));
        position += got.size();
        trace.Take();
    }
    EXPECT_TRUE(AdcModel::Acquisition(*board).Running);
    EXPECT_EQ(AdcModel::Acquisition(*board).SamplesSent, position / 2);
}

// The levels in the scan layout, looping without end in continuous acquisition; a waveform on
// an input follows the time of each conversion (sample k at k + 1 periods after the start).
TEST_P(AdcStreamTest, LevelsAndWaveformsInTheScanLayout) {
    board = Plug(k16Channels);
    Clock().SetManual(true);
    // Start the acquisition 0.25 us past a whole period of the square, so no sample falls on an edge.
    Clock().Advance(4'000'000 - Clock().NowNs() % 4'000'000 + 250);
    std::vector<uint8_t> block = AdcModel::Block(*board);
    block[18] = 0x32;  // channels 2-3
    block[19] = 1;     // each twice
    AdcModel::SetBlock(*board, block);
    ASSERT_EQ(KORVOSIM_SetAnalogInput(boardId, 2, 2.5), 0u);  // 16384 in 0-10 V
    // Channel 3: a 250 Hz square between 0 and 10 V, high for the first 2 ms of every 4 ms.
    ASSERT_EQ(KORVOSIM_SetAnalogSignal(boardId, 3, 2, 250.0, 5.0, 5.0), 0u);
    ASSERT_EQ(KORVOSIM_SetStreamPacing(boardId, 0), 0u);
    ASSERT_EQ(Command(kContinuous), 0u);
    const std::vector<uint8_t> got = Read(2 * 8000);
    for (uint32_t k = 0; k < 8000; ++k) {
        const uint16_t sample = static_cast<uint16_t>(got[2 * k] | got[2 * k + 1] << 8);
        const bool highHalf = (k + 1) % 4000 < 2000;  // at k + 1.25 us into the period
        const uint16_t expected = k % 4 < 2 ? 16384 : highHalf ? 65535 : 0;
        ASSERT_EQ(sample, expected) << k;
    }

    // Shape 0 puts the level back; the triangle peaks at a quarter period.
    ASSERT_EQ(KORVOSIM_SetAnalogSignal(boardId, 3, 0, 0.0, 0.0, 0.0), 0u);
    ASSERT_EQ(KORVOSIM_SetAnalogInput(boardId, 3, 7.5), 0u);
    EXPECT_EQ(Read(8), (std::vector<uint8_t>{0x00, 0x40, 0x00, 0x40, 0x00, 0xC0, 0x00, 0xC0}));
    ASSERT_EQ(KORVOSIM_SetAnalogSignal(boardId, 0, 3, 1.0, 4.0, 5.0), 0u);
    Clock().Advance(1'250'000'000 - Clock().NowNs() % 1'000'000'000);
    EXPECT_EQ(AdcModel::Reading(*board, 0), 58982);  // 9 V of 0-10 V
}

// A read waiting for a paced acquisition is ended by the unplug: 1617, and no read hangs.
TEST_P(AdcStreamTest, UnplugEndsAReadWaitingForSamples) {
    board = Plug(k16Channels);
    Clock().SetManual(true);
    ASSERT_EQ(Command(kContinuous), 0u);
    std::future<uint32_t> pending = std::async(std::launch::async, [this] {
        uint32_t result = 0;
        Read(4096, &result);
        return result;
    });
    ASSERT_TRUE(Waiting());
    ASSERT_EQ(KORVOSIM_DetachBoard(boardId), 0u);
    EXPECT_EQ(pending.get(), 1617u);
    EXPECT_EQ(board->BlockedReads(), 0u);
}

TEST_P(AdcStreamTest, ExtensionCallResults) {
    board = Plug(k16Channels);
    const uint32_t immediate = Attach(kImmediateInputs), digital = Attach(kNoAnalog);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    EXPECT_EQ(KORVOSIM_SetStreamSource(boardId, 2), 87u);
    EXPECT_EQ(KORVOSIM_SetStreamPacing(boardId, 7), 0u);  // any other value paces
    EXPECT_EQ(KORVOSIM_SetAnalogSignal(boardId, 16, 1, 1.0, 1.0, 0.0), 87u);
    EXPECT_EQ(KORVOSIM_SetAnalogSignal(boardId, 0, 4, 1.0, 1.0, 0.0), 87u);
    EXPECT_EQ(KORVOSIM_SetAnalogSignal(boardId, 0, 1, nan, 1.0, 0.0), 87u);
    EXPECT_EQ(KORVOSIM_SetAnalogSignal(immediate, 1, 1, 1.0, 1.0, 0.0), 0u);
    EXPECT_EQ(KORVOSIM_SetStreamSource(immediate, 1), 1349u);
    EXPECT_EQ(KORVOSIM_SetStreamPacing(immediate, 0), 1349u);
    EXPECT_EQ(KORVOSIM_SetAnalogSignal(digital, 0, 1, 1.0, 1.0, 0.0), 1349u);
    EXPECT_EQ(KORVOSIM_SetStreamSource(9999, 0), 2u);
    EXPECT_EQ(KORVOSIM_SetStreamPacing(9999, 0), 2u);
    EXPECT_EQ(KORVOSIM_SetAnalogSignal(9999, 0, 0, 0.0, 0.0, 0.0), 2u);
}

KORVO_BOTH_DRIVERS(AdcStreamTest);

}  // namespace
}  // namespace korvo::test
