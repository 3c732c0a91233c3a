// Clocked digital streaming: the stream states, the clock packet, frames in blocks straight from
// and into the caller's memory, and the simulated engine's paced read stream.
#include <cmath>
#include <limits>
#include <numeric>
#include <thread>

#include "dio/DioFixture.h"

namespace korvo::test {
namespace {

constexpr uint32_t kStreamingBoard = 0x800C;

class DioStreamTest : public DioFixture {
protected:
    void TearDown() override {
        sim::Bus::Instance().Clock().SetManual(false);
        DioFixture::TearDown();
    }
    uint64_t Clocked() {
        return Port([](auto &p) { return p.SamplesClocked; });
    }
};
KORVO_BOTH_DRIVERS(DioStreamTest);

// The bulk transfers as the trace reports them, with the address of the bytes moved.
struct BulkRecord {
    uint32_t Kind, PipeID, Requested, Transferred;
    const uint8_t *pData;
};
void RecordBulk(const KORVO_TRACE_RECORD *r, void *context) {
    if (r->Kind != KORVO_TRACE_CONTROL)
        static_cast<std::vector<BulkRecord> *>(context)->push_back({r->Kind, r->PipeID, r->Requested, r->Transferred,
                                                                    r->pData});
}

TEST_P(DioStreamTest, OpenAndCloseStates) {
    Plug(0x8002);  // no stream engine
    uint32_t count = 5;
    double rate = 1000;
    EXPECT_EQ(DIO_StreamOpen(0, 1), 1349u);
    EXPECT_EQ(DIO_StreamSetClocks(0, &rate, &rate), 1349u);
    EXPECT_EQ(DIO_StreamFrame(0, 1, nullptr, &count), 1349u);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(DIO_StreamClose(0), 1349u);

    KORVOSIM_DetachAll();
    KORVO_ReloadDeviceLinks();
    Plug(kStreamingBoard);
    uint16_t sample = 0;
    EXPECT_EQ(DIO_StreamClose(0), 2u);
    count = 5;
    EXPECT_EQ(DIO_StreamFrame(0, 1, &sample, &count), 2u);
    EXPECT_EQ(count, 0u);
    board->FailNextTransfer(31);
    EXPECT_EQ(DIO_StreamOpen(0, 1), 31u);
    EXPECT_TRUE(dio::StreamStateOf(0)->Read);  // the direction is taken even so
    EXPECT_FALSE(dio::StreamStateOf(0)->Open);
    ASSERT_EQ(DIO_StreamOpen(0, 0), 0u);
    EXPECT_FALSE(dio::StreamStateOf(0)->Read);
    EXPECT_EQ(Port([](auto &p) { return p.StreamMode; }), sim::DioStreamMode::Writing);
    board->ClearWireLog();
    EXPECT_EQ(DIO_StreamOpen(0, 1), 4u);
    EXPECT_EQ(DIO_StreamFrame(0, 0, &sample, &count), 87u);
    EXPECT_EQ(DIO_StreamFrame(0, 1, nullptr, &count), 1359u);
    EXPECT_EQ(DIO_StreamFrame(0, 1, &sample, nullptr), 1359u);
    EXPECT_TRUE(board->WireLog().empty());
    // The open stream outlives a close of the board.
    ASSERT_EQ(KORVO_CloseDevice(0), 0u);
    ASSERT_EQ(GetDevices() & 1u, 1u);
    board->ClearWireLog();  // the reopen read the descriptor
    EXPECT_EQ(DIO_StreamOpen(0, 0), 4u);
    EXPECT_EQ(DIO_StreamClose(0), 0u);
    EXPECT_EQ(DIO_StreamClose(0), 2u);
    EXPECT_TRUE(board->WireLog().empty());  // closing tells the board nothing
}

// The board whose analog output the stream feeds streams out only and is told no direction: a
// read stream is refused with nothing sent and the stream left as it was, so that no frame waits
// for ever; a write stream opens as before, and a second open gives 4 as on every board.
TEST_P(DioStreamTest, TheBoardThatFeedsItsDacThroughTheStreamRefusesAReadStream) {
    Plug(0x8068);
    dio::StreamStateOf(0)->Read = false;
    EXPECT_EQ(DIO_StreamOpen(0, 1), 1349u);
    EXPECT_FALSE(dio::StreamStateOf(0)->Open);
    EXPECT_FALSE(dio::StreamStateOf(0)->Read);
    uint16_t sample = 0;
    uint32_t count = 5;
    EXPECT_EQ(DIO_StreamFrame(0, 1, &sample, &count), 2u);
    EXPECT_EQ(count, 0u);
    ASSERT_EQ(DIO_StreamOpen(0, 0), 0u);
    EXPECT_EQ(DIO_StreamOpen(0, 1), 4u);  // an open stream is busy first, whatever the direction
    EXPECT_TRUE(dio::StreamStateOf(0)->Open);
    EXPECT_FALSE(dio::StreamStateOf(0)->Read);
    EXPECT_EQ(DIO_StreamClose(0), 0u);
    EXPECT_EQ(Controls(), std::vector<TracedTransfer>{});
    EXPECT_EQ(WireRequests(*board), std::vector<WireRequest>{});
}

TEST_P(DioStreamTest, FramesMoveStraightInBlocks) {
    struct Case {
        uint32_t blockSize, samples;
        std::vector<uint32_t> pieces;  // bytes of each bulk transfer
    };
    for (const Case &c : {Case{0, 31744, {63488}}, Case{0, 31745, {63488, 2}}, Case{256, 1000, {512, 512, 512, 464}}}) {
        SCOPED_TRACE(c.samples);
        KORVOSIM_DetachAll();
        KORVO_ReloadDeviceLinks();
        Plug(kStreamingBoard);
        if (c.blockSize) {
            ASSERT_EQ(KORVO_SetStreamingBlockSize(0, c.blockSize), 0u);
        }
        ASSERT_EQ(DIO_StreamOpen(0, 0), 0u);
        std::vector<uint16_t> frame(c.samples);
        std::iota(frame.begin(), frame.end(), uint16_t{7});
        std::vector<BulkRecord> bulk;
        KORVO_SetTraceCallback(RecordBulk, &bulk);
        uint32_t count = 0;
        const uint32_t result = DIO_StreamFrame(0, c.samples, frame.data(), &count);
        KORVO_SetTraceCallback(nullptr, nullptr);
        ASSERT_EQ(result, 0u);
        EXPECT_EQ(count, 2 * c.samples);
        ASSERT_EQ(bulk.size(), c.pieces.size());
        const auto *at = reinterpret_cast<const uint8_t *>(frame.data());
        for (size_t i = 0; i < bulk.size(); ++i) {
            EXPECT_EQ(bulk[i].Kind, KORVO_TRACE_BULK_OUT);
            EXPECT_EQ(bulk[i].PipeID, 0x02u);
            EXPECT_EQ(bulk[i].Requested, c.pieces[i]);
            EXPECT_EQ(bulk[i].pData, at);  // the caller's own bytes, not a copy
            at += c.pieces[i];
        }
        EXPECT_EQ(sim::TakeWrittenSamples(*board), frame);
    }
}

TEST_P(DioStreamTest, AShortFullBlockEndsTheFrame) {
    Plug(kStreamingBoard);
    ASSERT_EQ(DIO_StreamOpen(0, 1), 0u);  // read clock stopped: only what is queued here arrives
    const Bytes queued(63486, 0x5A);
    board->QueueIn(0x86, queued.data(), queued.size());
    std::vector<uint16_t> frame(31745, 0);
    uint32_t count = 0;
    EXPECT_EQ(DIO_StreamFrame(0, 31745, frame.data(), &count), 38u);
    EXPECT_EQ(count, 63486u);
    EXPECT_EQ(frame[31741], 0x5A5A);
    EXPECT_EQ(frame[31743], 0);

    // A last piece may come short: no error, and the count tells.
    board->QueueIn(0x86, queued.data(), 100);
    EXPECT_EQ(DIO_StreamFrame(0, 31744, frame.data(), &count), 0u);
    EXPECT_EQ(count, 100u);
}

TEST_P(DioStreamTest, ClockPacket) {
    Plug(kStreamingBoard);
    double readHz = 0, writeHz = 0;
    ASSERT_EQ(DIO_StreamSetClocks(0, &readHz, &writeHz), 0u);  // no open stream needed
    auto sent = Controls();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].Request, 189);
    EXPECT_EQ(sent[0].Data, (Bytes{0x03, 0, 0, 0, 0}));
    EXPECT_EQ(readHz, 0.0);
    EXPECT_EQ(writeHz, 0.0);

    // 1 MHz: octave 9, DAC 959, the word 0x9EFC high byte first.
    readHz = 1'000'000;
    ASSERT_EQ(DIO_StreamSetClocks(0, &readHz, &writeHz), 0u);
    EXPECT_EQ(Controls()[0].Data, (Bytes{0x01, 0, 0, 0x9E, 0xFC}));
    EXPECT_DOUBLE_EQ(readHz, 2078.0 * 512 / (2.0 - 959 / 1024.0));
    EXPECT_DOUBLE_EQ(Port([](auto &p) { return p.ReadRateHz(); }), readHz);
    EXPECT_EQ(Port([](auto &p) { return p.WriteRateHz(); }), 0.0);

    constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
    constexpr double kInf = std::numeric_limits<double>::infinity();
    for (auto [r, w] : {std::pair{-1.0, 1000.0}, {1000.0, kNaN}, {kInf, 0.0}, {0.0, -kInf}}) {
        double rIn = r, wIn = w;
        EXPECT_EQ(DIO_StreamSetClocks(0, &rIn, &wIn), 87u);
        EXPECT_TRUE(rIn == r || (std::isnan(r) && std::isnan(rIn)));
        EXPECT_TRUE(wIn == w || (std::isnan(w) && std::isnan(wIn)));
    }
    EXPECT_EQ(DIO_StreamSetClocks(0, nullptr, &writeHz), 87u);
    EXPECT_TRUE(Controls().empty());
}

// The read stream clocks samples as board time passes: the samples of the port's lines as they
// were when clocked, at the rate the library reported.
TEST_P(DioStreamTest, ReadStreamIsPacedByTheClock) {
    sim::SimClock &clock = sim::Bus::Instance().Clock();
    clock.SetManual(true);
    Plug(kStreamingBoard);
    const Bytes low = {0x34, 0x12};
    ASSERT_EQ(KORVOSIM_SetDigitalInputs(boardId, low.data(), 2), 0u);
    ASSERT_EQ(DIO_StreamOpen(0, 1), 0u);
    double readHz = 1'000'000, writeHz = 0;
    ASSERT_EQ(DIO_StreamSetClocks(0, &readHz, &writeHz), 0u);
    auto expectedBy = [&](double ms) { return static_cast<uint64_t>(std::floor(ms * 1e-3 * readHz)); };

    std::vector<uint16_t> frame(1500, 0);
    uint32_t count = 0, result = 1;
    std::thread reader([&] { result = DIO_StreamFrame(0, 1500, frame.data(), &count); });
    ASSERT_TRUE(WaitFor([&] { return board->BlockedReads() == 1; }));
    EXPECT_EQ(Clocked(), 0u);  // no time has passed: nothing to read
    clock.Advance(2'000'000);
    reader.join();
    EXPECT_EQ(result, 0u);
    EXPECT_EQ(count, 3000u);
    EXPECT_EQ(frame, std::vector<uint16_t>(1500, 0x1234));
    EXPECT_EQ(Clocked(), expectedBy(2));

    // Samples clocked after the lines change carry the new levels.
    const Bytes high = {0xCD, 0xAB};
    ASSERT_EQ(KORVOSIM_SetDigitalInputs(boardId, high.data(), 2), 0u);
    clock.Advance(2'000'000);
    ASSERT_TRUE(WaitFor([&] { return Clocked() == expectedBy(4); }));
    const uint64_t before = expectedBy(2) - 1500;
    ASSERT_EQ(DIO_StreamFrame(0, 1000, frame.data(), &count), 0u);
    EXPECT_EQ(count, 2000u);
    for (uint64_t i = 0; i < 1000; ++i) ASSERT_EQ(frame[i], i < before ? 0x1234 : 0xABCD) << i;
    EXPECT_EQ(Port([](auto &p) { return p.SamplesDropped; }), 0u);
}

TEST_P(DioStreamTest, ReadPatternRepeats) {
    sim::SimClock &clock = sim::Bus::Instance().Clock();
    clock.SetManual(true);
    Plug(kStreamingBoard);
    Port([](auto &p) {
        p.ReadPattern = {1, 2, 3};
        return 0;
    });
    double readHz = 100, writeHz = 0;  // below the slowest rate: the oscillator's 1039 Hz
    ASSERT_EQ(DIO_StreamSetClocks(0, &readHz, &writeHz), 0u);
    EXPECT_EQ(readHz, 1039.0);
    ASSERT_EQ(DIO_StreamOpen(0, 1), 0u);
    clock.Advance(10'000'000);  // 10.39 periods
    ASSERT_TRUE(WaitFor([&] { return Clocked() == 10; }));
    std::vector<uint16_t> frame(10);
    uint32_t count = 0;
    ASSERT_EQ(DIO_StreamFrame(0, 10, frame.data(), &count), 0u);
    EXPECT_EQ(frame, (std::vector<uint16_t>{1, 2, 3, 1, 2, 3, 1, 2, 3, 1}));
}

}  // namespace
}  // namespace korvo::test
