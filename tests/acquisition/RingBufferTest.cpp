// The ring on its own: writes across its end, scans taken out in volts, overruns that lose whole
// scans and keep every returned scan aligned, scans overwritten while they were converted, and
// buffers of an odd number of bytes.
#include <gtest/gtest.h>

#include <cmath>
#include <thread>
#include <vector>

#include "acquisition/RingBuffer.h"
#include "support/SimFixture.h"

namespace korvo::test {
namespace {

using namespace korvo::acquisition;

// Samples of the counting pattern, p mod 65536 for stream positions first to first + n - 1.
std::vector<uint8_t> Counting(uint64_t first, uint32_t n) {
    std::vector<uint8_t> bytes(2 * static_cast<size_t>(n));
    for (uint32_t i = 0; i < n; ++i) {
        const auto v = static_cast<uint16_t>(first + i);
        bytes[2 * i] = static_cast<uint8_t>(v);
        bytes[2 * i + 1] = static_cast<uint8_t>(v >> 8);
    }
    return bytes;
}

// A 16-channel board's record and a block of channels start-end, Oversample, every range code.
struct Board {
    TDeviceData d;
    std::vector<uint8_t> block = std::vector<uint8_t>(20, 0);
    Board(uint32_t start, uint32_t end, uint8_t oversample = 0, uint8_t range = 0) {
        d.ConfigBytes = 20;
        d.ADCMUXChannels = 16;
        block[18] = static_cast<uint8_t>(start | end << 4);
        block[19] = oversample;
        for (int i = 0; i < 16; ++i) block[i] = range;
    }
    TScanLayout Layout() {
        TScanLayout layout;
        EXPECT_EQ(MakeScanLayout(d, block.data(), layout), 0u);
        return layout;
    }
};

// The stream position a 0-10 V value of the counting pattern came from (mod 65536).
uint32_t Position(double volts) { return static_cast<uint32_t>(std::lround(volts * 65536.0 / 10.0)); }

class RingBufferTest : public ::testing::Test {
protected:
    void Write(TRingAcqData &ring, uint32_t n) {
        const std::vector<uint8_t> bytes = Counting(next, n);
        RingWrite(ring, bytes.data(), n);
        next += n;
    }
    uint64_t next = 0;  // the stream position of the next sample written
};

TEST_F(RingBufferTest, WritesWrapAtTheRingsEnd) {
    TRingAcqData ring(8);
    Write(ring, 5);
    EXPECT_EQ(ring.iNextWrite.load(), 5u);
    // A buffer that ends exactly at the ring's end leaves the write index at 0.
    Write(ring, 3);
    EXPECT_EQ(ring.iNextWrite.load(), 0u);
    Write(ring, 6);
    EXPECT_EQ(ring.iNextWrite.load(), 6u);
    // Past the end: the rest goes to the front.
    Write(ring, 4);
    EXPECT_EQ(ring.iNextWrite.load(), 2u);
    EXPECT_EQ(ring.RingBuffer, (std::vector<uint16_t>{16, 17, 10, 11, 12, 13, 14, 15}));
    EXPECT_EQ(ring.SamplesWritten.load(), 18u);
}

TEST_F(RingBufferTest, ScansConvertInEachRange) {
    struct Case {
        uint8_t range, oversample;
        std::vector<uint16_t> samples;
        double volts;
    };
    const Case cases[] = {
        {0, 0, {32768}, 5.0},        {1, 0, {32768}, 0.0},         {0, 0, {65535}, 10.0 * 65535 / 65536},
        {1, 0, {0}, -10.0},          {2, 0, {32768}, 2.5},         {3, 0, {49152}, 2.5},
        {4, 0, {32768}, 1.0},        {7, 0, {16384}, -0.5},        {0, 1, {32768, 32770}, 5.0 * 32769 / 32768},
        {0, 2, {1, 2, 4}, 10.0 * 7 / 3 / 65536},  // a mean of three: the exact quotient
    };
    for (const Case &c : cases) {
        Board board(3, 3, c.oversample, c.range);
        TRingAcqData ring(64);
        std::vector<uint8_t> bytes;
        for (uint16_t s : c.samples) bytes.insert(bytes.end(), {static_cast<uint8_t>(s), static_cast<uint8_t>(s >> 8)});
        RingWrite(ring, bytes.data(), static_cast<uint32_t>(c.samples.size()));
        double v = 99;
        EXPECT_EQ(TakeScans(ring, board.Layout(), 1, &v), 1u);
        EXPECT_DOUBLE_EQ(v, c.volts) << "range " << +c.range << " oversample " << +c.oversample;
    }
}

TEST_F(RingBufferTest, TakesWholeScansAcrossTheEnd) {
    Board board(0, 2, 1);  // 3 channels x 2 samples
    const TScanLayout layout = board.Layout();
    ASSERT_EQ(layout.ScanSamples, 6u);
    TRingAcqData ring(17);
    Write(ring, 10);
    std::vector<double> out(6);
    EXPECT_EQ(TakeScans(ring, layout, 5, out.data()), 1u);  // the one whole scan of the ten samples
    Write(ring, 11);  // to position 21: the ring holds 4 to 20
    EXPECT_EQ(ScansAvailable(ring, layout), 2u);
    // Scans 6-11 and 12-17; the group of 16 and 17 is cut by the ring's end.
    EXPECT_EQ(TakeScans(ring, layout, 2, out.data()), 2u);
    for (int k = 0; k < 6; ++k) EXPECT_DOUBLE_EQ(out[k], (13 + 4 * k) * 5.0 / 65536) << k;  // 0-10 V of (p + p+1) / 2
    EXPECT_EQ(ring.SamplesLost.load(), 0u);
    EXPECT_EQ(ring.iNextRead.load(), 1u);
}

TEST_F(RingBufferTest, AnOverrunLosesWholeScansAndKeepsTheRestAligned) {
    Board board(0, 4);  // 5 channels, Oversample 0
    const TScanLayout layout = board.Layout();
    TRingAcqData ring(32);
    Write(ring, 12);
    std::vector<double> out(5 * 8);
    EXPECT_EQ(TakeScans(ring, layout, 1, out.data()), 1u);  // read to 5
    // The writer laps the reader: 70 samples written, the ring holds 38 to 69.
    for (int i = 0; i < 29; ++i) Write(ring, 2);
    // The first whole scan still in the ring starts at 40; 5 to 39 are lost.
    EXPECT_EQ(ScansAvailable(ring, layout), 6u);
    EXPECT_EQ(ring.SamplesLost.load(), 35u);
    EXPECT_EQ(TakeScans(ring, layout, 8, out.data()), 6u);
    for (int k = 0; k < 30; ++k) EXPECT_EQ(Position(out[k]), 40u + k);
    EXPECT_EQ(ring.SamplesLost.load(), 35u);
}

// A write that would overwrite scans while the reader converts them waits for the conversion:
// the scans come out whole, and the write lands after.
TEST_F(RingBufferTest, AWriteWaitsForTheConversionItWouldTear) {
    Board board(0, 3);  // 4 channels
    const TScanLayout layout = board.Layout();
    TRingAcqData ring(16);
    Write(ring, 16);  // a full ring: 0-15
    std::vector<double> out(16, -1);
    std::thread writer;
    const uint64_t taken = TakeScans(ring, layout, 4, out.data(), [&] {
        writer = std::thread([&] { Write(ring, 6); });  // 16-21 over 0-5
        ASSERT_TRUE(WaitFor([&] { return ring.WriterWaits.load() == 1; }));
        EXPECT_EQ(ring.SamplesWritten.load(), 16u);
    });
    writer.join();
    EXPECT_EQ(taken, 4u);
    for (int k = 0; k < 16; ++k) EXPECT_EQ(Position(out[k]), static_cast<uint32_t>(k));
    EXPECT_EQ(ring.SamplesLost.load(), 0u);
    EXPECT_EQ(TakeScans(ring, layout, 4, out.data()), 1u);
    EXPECT_EQ(Position(out[0]), 16u);
}

// The other order: the writer has claimed the reader's first scans before the reader announced
// them, so the reader skips them.
TEST_F(RingBufferTest, AReaderSkipsScansClaimedBeforeIt) {
    Board board(0, 3);
    const TScanLayout layout = board.Layout();
    TRingAcqData ring(16);
    Write(ring, 16);
    ring.WriteClaim.store(22);  // a write of 16-21 under way
    std::vector<double> out(16, -1);
    EXPECT_EQ(TakeScans(ring, layout, 4, out.data()), 2u);
    for (int k = 0; k < 8; ++k) EXPECT_EQ(Position(out[k]), 8u + k);
    EXPECT_EQ(ring.SamplesLost.load(), 8u);
}

TEST_F(RingBufferTest, AnOddByteWaitsForTheNextBuffer) {
    TRingAcqData ring(8);
    const std::vector<uint8_t> bytes = Counting(0x100, 4);  // 00 01 01 01 02 01 03 01
    RingWriteBytes(ring, bytes.data(), 3);
    EXPECT_EQ(ring.SamplesWritten.load(), 1u);
    RingWriteBytes(ring, bytes.data() + 3, 1);
    RingWriteBytes(ring, bytes.data() + 4, 4);
    EXPECT_EQ(ring.SamplesWritten.load(), 4u);
    EXPECT_EQ(std::vector<uint16_t>(ring.RingBuffer.begin(), ring.RingBuffer.begin() + 4),
              (std::vector<uint16_t>{0x100, 0x101, 0x102, 0x103}));
}

TEST_F(RingBufferTest, BlocksThatNameNoScanOnTheBoardAreRefused) {
    TScanLayout layout;
    Board reversed(5, 4);
    EXPECT_EQ(MakeScanLayout(reversed.d, reversed.block.data(), layout), 87u);
    Board beyond(0, 15);
    beyond.d.ADCMUXChannels = 8;
    EXPECT_EQ(MakeScanLayout(beyond.d, beyond.block.data(), layout), 87u);
    // The high nibbles count in a 21-byte block only.
    Board wide(0, 15);
    wide.block.push_back(0x10);  // end channel 31
    wide.d.ADCMUXChannels = 32;
    wide.d.RangeShift = 3;
    EXPECT_EQ(MakeScanLayout(wide.d, wide.block.data(), layout), 0u);
    EXPECT_EQ(layout.Channels, 16u);
    wide.d.ConfigBytes = 21;
    EXPECT_EQ(MakeScanLayout(wide.d, wide.block.data(), layout), 0u);
    EXPECT_EQ(layout.Channels, 32u);
}

// The ring start's sizes, worked out in 64 bits: the largest rings without PacketsPerBuf get the
// buffers their size asks for, not buffers of no bytes through a 32-bit wrap.
TEST(RingSizesTest, LargestRingsGetWholeBuffers) {
    struct Case {
        uint32_t ring, packets;
        uint32_t result, ringBytes, bufBytes;
    };
    for (const Case c : {Case{4096, 0, 0, 4096, 512}, Case{4607, 1, 0, 4096, 512}, Case{4095, 0, 1784, 3584, 0},
                         Case{0xFFFFF000u, 0, 0, 0xFFFFF000u, 0x1FFFFE00u},
                         Case{0xFFFFF001u, 0, 0, 0xFFFFF000u, 0x1FFFFE00u},
                         Case{0xFFFFFFFFu, 0, 0, 0xFFFFFE00u, 0x20000000u},
                         Case{0xFFFFFFFFu, 8388607, 0, 0xFFFFFE00u, 0xFFFFFE00u},
                         Case{0xFFFFFFFFu, 8388608, 1784, 0xFFFFFE00u, 0}}) {
        SCOPED_TRACE(::testing::Message() << c.ring << " bytes, " << c.packets << " packets");
        uint32_t ringBytes = c.ring, bufBytes = 0;
        EXPECT_EQ(RingSizes(ringBytes, c.packets, bufBytes), c.result);
        EXPECT_EQ(ringBytes, c.ringBytes);
        EXPECT_EQ(bufBytes, c.bufBytes);
    }
}

}  // namespace
}  // namespace korvo::test
