// The simulated converter's FIFO: converted samples stay until the host reads them or clears the
// FIFO, also when a new acquisition starts behind them; the FIFO-clear requests empty it; and
// once stopped and emptied, the board has nothing for a new triggered acquisition's reads until
// its trigger comes.
#include <chrono>
#include <future>
#include <optional>
#include <string>

#include "sim/AdcModel.h"
#include "sim/AdcStreamFixture.h"

namespace korvo::test {
namespace {

using sim::AdcModel;

constexpr uint8_t kSoftwareStart = 0x04, kTriggered = 0x06;  // TriggerMode: a scan, with or without bit 1

class AdcFifoTest : public AdcStreamFixture {
protected:
    void SetUp() override {
        AdcStreamFixture::SetUp();
        board = Plug(k16Channels);
        ASSERT_EQ(KORVOSIM_SetStreamSource(boardId, 1), 0u);
        Clock().SetManual(true);
    }
    // An acquisition of `samples` started by the software start (request 191).
    void StartAcquisition(uint32_t samples) {
        SetTriggerMode(kSoftwareStart);
        ASSERT_EQ(Command(kArm, samples), 0u);
        ASSERT_EQ(GenericVendorWrite(0, 191, 0, 0, 0, nullptr), 0u);
    }
    // What a read on another thread got; a read that does not complete within a generous deadline
    // fails the test and is ended by the unplug, so that no test hangs on it.
    std::vector<uint8_t> Await(std::future<std::vector<uint8_t>> &pending) {
        if (pending.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
            ADD_FAILURE() << "the read did not complete";
            KORVOSIM_DetachBoard(boardId);
        }
        return pending.get();
    }
};

// An acquisition read only in part leaves the rest in the FIFO: a new start stops it converting
// but hands its samples over first (the read that reaches their end completes short), and only
// then the new acquisition's.
TEST_P(AdcFifoTest, SamplesStayUntilReadAlsoPastANewStart) {
    StartAcquisition(100);
    Clock().Advance(1'000'000);  // long past the 100 samples at 1 MHz
    EXPECT_EQ(FifoLevel(), 200u);
    EXPECT_EQ(Read(81), Counting(0, 81));  // the second byte of sample 40 stays too

    StartAcquisition(50);
    EXPECT_EQ(FifoLevel(), 119u);
    Clock().Advance(10'000);  // the new one's first 10 samples
    EXPECT_EQ(FifoLevel(), 139u);
    Clock().Advance(1'000'000);
    ASSERT_EQ(FifoLevel(), 219u);  // else the reads below would wait for samples that never come
    EXPECT_EQ(Read(4096), Counting(81, 119));
    EXPECT_TRUE(AdcModel::Acquisition(*board).Running);
    EXPECT_EQ(Read(4096), Counting(0, 100));
    EXPECT_EQ(FifoLevel(), 0u);
    EXPECT_FALSE(AdcModel::Acquisition(*board).Running);
    EXPECT_EQ(AdcModel::Acquisition(*board).SamplesSent, 150u);

    // A continuous acquisition that is far behind leaves the FIFO's 32 KiB at the next start; the
    // newer samples beyond it are lost.
    ASSERT_EQ(Command(kContinuous), 0u);
    Clock().Advance(1'000'000'000);
    StartAcquisition(2);
    Clock().Advance(1'000'000);
    ASSERT_EQ(FifoLevel(), 32768u);  // the FIFO's worth: the new samples are not counted beyond it
    EXPECT_EQ(Read(65536), Counting(0, 32768));
    EXPECT_EQ(Read(4096), Counting(0, 4));
}

// Every FIFO-clear request empties the FIFO: what earlier acquisitions left and what the running
// one has converted. The running one goes on converting; the clear is recorded as on any board.
TEST_P(AdcFifoTest, ClearRequestsEmptyTheFifo) {
    const struct {
        uint32_t method;
        uint8_t request;
    } kClears[] = {{0, 53}, {1, 52}, {5, 56}, {86, 54}};
    for (const auto &clear : kClears) {
        SCOPED_TRACE("method " + std::to_string(clear.method));
        board->Maintenance.FifoClears.clear();
        StartAcquisition(100);
        Clock().Advance(1'000'000);
        ASSERT_EQ(Command(kContinuous), 0u);  // takes the converter: the 100 samples stay
        Clock().Advance(10'000);
        EXPECT_EQ(FifoLevel(), 220u);
        ASSERT_EQ(KORVO_ClearFIFO(0, clear.method), 0u);
        EXPECT_EQ(board->Maintenance.FifoClears, std::vector<uint8_t>{clear.request});
        EXPECT_EQ(FifoLevel(), 0u);
        Clock().Advance(5'000);
        EXPECT_EQ(FifoLevel(), 10u);
        EXPECT_EQ(Read(10), Counting(20, 10));  // samples 10-14: converted after the clear
        ASSERT_EQ(Command(kStop), 0u);
        ASSERT_EQ(KORVO_ClearFIFO(0, clear.method), 0u);
        EXPECT_EQ(FifoLevel(), 0u);
        EXPECT_FALSE(AdcModel::Acquisition(*board).Running);
    }
}

// An acquisition given up half read: after the stop and an emptied FIFO (a clear, or the reads
// the library makes at a continuous end: the level, then that many bytes) a new triggered
// acquisition's read waits for its trigger and gets only its own samples. Left as it is, the
// FIFO hands the read the old samples at once.
TEST_P(AdcFifoTest, StoppedAndEmptiedTheNextTriggeredAcquisitionWaitsForItsTrigger) {
    enum class Empty { Clear, Drain, None };
    for (const Empty empty : {Empty::Clear, Empty::Drain, Empty::None}) {
        SCOPED_TRACE(static_cast<int>(empty));
        StartAcquisition(1000);
        Clock().Advance(300'000);  // 300 of the 1000
        EXPECT_EQ(Read(100), Counting(0, 100));
        ASSERT_EQ(Command(kStop), 0u);
        Clock().Advance(1'000'000);  // nothing more converts
        EXPECT_EQ(FifoLevel(), 500u);
        if (empty == Empty::Clear) {
            ASSERT_EQ(KORVO_ClearFIFO(0, 86), 0u);
        } else if (empty == Empty::Drain) {
            EXPECT_EQ(Read(FifoLevel()), Counting(100, 500));
        }
        ASSERT_EQ(FifoLevel(), empty == Empty::None ? 500u : 0u);

        SetTriggerMode(kTriggered);
        ASSERT_EQ(Command(kArm, 4), 0u);
        std::future<std::vector<uint8_t>> pending = ReadLater(8);
        if (empty == Empty::None) {
            EXPECT_EQ(Await(pending), Counting(100, 8));  // the given-up acquisition's samples
            ASSERT_EQ(KORVO_ClearFIFO(0, 0), 0u);
            ASSERT_EQ(AdcModel::Acquisition(*board).Armed, std::optional<uint64_t>(4));
            continue;
        }
        ASSERT_TRUE(WaitFor([&] { return board->BlockedReads() == 1; }));
        Clock().Advance(1'000'000);
        EXPECT_EQ(FifoLevel(), 0u);
        EXPECT_EQ(pending.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
        ASSERT_EQ(KORVOSIM_TriggerADC(boardId), 0u);
        Clock().Advance(4'000);
        EXPECT_EQ(Await(pending), Counting(0, 8));
    }
}

KORVO_BOTH_DRIVERS(AdcFifoTest);

}  // namespace
}  // namespace korvo::test
