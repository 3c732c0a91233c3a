// Gate waiting: arming, a wait the simulated board answers when a gate fires, and the ways a wait
// the board never answers is let go.
#include <atomic>
#include <thread>

#include "counter/CounterFixture.h"

namespace korvo::test {
namespace {

constexpr uint8_t kOut = 0x40;
using CounterModel = sim::CounterModel;

// A CTR_WaitForGate on a thread of its own. Should a test fail with the wait still blocked, the
// board is unplugged so that the thread ends.
class PendingWait {
public:
    explicit PendingWait(uint8_t index) {
        thread_ = std::thread([this, index] {
            result_ = CTR_WaitForGate(0, index, content_);
            done_ = true;
        });
    }
    ~PendingWait() {
        if (!done_) KORVOSIM_DetachAll();
        thread_.join();
    }
    bool Done() const { return done_; }
    // The result, once the wait has ended (0xFFFFFFFF when it did not end in time).
    uint32_t Result() {
        if (!WaitFor([&] { return Done(); })) return 0xFFFFFFFFu;
        return result_;
    }
    uint16_t Content() const { return static_cast<uint16_t>(content_[0] | content_[1] << 8); }

private:
    std::atomic<bool> done_{false};
    uint32_t result_ = 0;
    uint8_t content_[2] = {};
    std::thread thread_;
};

class GateWaitTest : public CounterDriverTest {
protected:
    // Counter 3 (chip 1, counter 0) and counter 7 (chip 2, counter 1) count down from 5000 and 900.
    std::shared_ptr<sim::Board> PlugArmed(uint8_t gateA = 3, uint8_t gateB = 7) {
        auto board = Plug(kGateBoard);
        EXPECT_EQ(CTR_8254ModeLoad(0, 0, 3, 0, 5000), 0u);
        EXPECT_EQ(CTR_8254ModeLoad(0, 0, 7, 0, 900), 0u);
        EXPECT_EQ(CTR_SetWaitGates(0, gateA, gateB), 0u);
        Requests(*board);
        return board;
    }
    static bool Blocked(sim::Board &board) {
        return WaitFor([&] { return board.BlockedReads() == 1; });
    }
};
KORVO_BOTH_DRIVERS(GateWaitTest);

TEST_P(GateWaitTest, ArmingAndItsChecks) {
    auto board = Plug(kGateBoard);
    EXPECT_EQ(CTR_SetWaitGates(0, 14, 14), 0u);  // 3 x 5 - 1, both bytes alike
    EXPECT_EQ(CTR_SetWaitGates(0, 15, 0), 487u);
    EXPECT_EQ(CTR_SetWaitGates(0, 0, 15), 487u);
    EXPECT_EQ(CTR_EndWaitGates(0), 0u);
    uint8_t content[2];
    EXPECT_EQ(CTR_WaitForGate(0, 2, content), 487u);
    EXPECT_EQ(CTR_WaitForGate(0, 0, nullptr), 87u);
    EXPECT_EQ(Requests(*board), (std::vector<Request>{{kOut, 39, 0, 0x0E0E}, {kOut, 41, 0, 0}}));
    EXPECT_EQ(board->BlockedReads(), 0u);

    KORVOSIM_DetachAll();
    KORVO_ReloadDeviceLinks();
    auto plain = Plug(kTwoBlocks);  // counters, but no selectable gate
    EXPECT_EQ(CTR_SetWaitGates(0, 0, 0), 1349u);
    EXPECT_EQ(CTR_EndWaitGates(0), 1349u);
    EXPECT_EQ(CTR_WaitForGate(0, 0, content), 1349u);
    EXPECT_TRUE(Requests(*plain).empty());
}

TEST_P(GateWaitTest, TheBoardAnswersWhenAGateFires) {
    auto board = PlugArmed();
    EXPECT_TRUE(CounterModel::Watch(*board).Armed);
    Ticks10MHz(100);
    {
        PendingWait wait(0);
        ASSERT_TRUE(Blocked(*board));
        // The other gate, driven as an application would: reported on the other pipe.
        EXPECT_EQ(KORVOSIM_SetCounterGate(board->Id(), 7, 0), 0u);
        EXPECT_EQ(KORVOSIM_SetCounterGate(board->Id(), 7, 1), 0u);
        CounterModel::PulseGate(*board, 3);
        EXPECT_EQ(wait.Result(), 0u);
        EXPECT_EQ(wait.Content(), 4900);
    }
    uint8_t content[2] = {};
    EXPECT_EQ(CTR_WaitForGate(0, 1, content), 0u);  // already there
    EXPECT_EQ(content[0] | content[1] << 8, 800);
    size_t reads = 0;
    for (const TracedTransfer &t : trace.Take()) {
        if (t.Kind != KORVO_TRACE_BULK_IN) continue;
        EXPECT_EQ(t.PipeID, reads++ == 0 ? 0x82u : 0x86u);
        EXPECT_EQ(t.Requested, 2u);
        EXPECT_EQ(t.Transferred, 2u);
    }
    EXPECT_EQ(reads, 2u);
}

// The end request lets go of a wait that no gate answers. Reports that came before the end are
// delivered first; arming again discards what the end left for a wait that was not there.
TEST_P(GateWaitTest, EndingAbandonsAWait) {
    auto board = PlugArmed();
    {
        PendingWait wait(0);
        ASSERT_TRUE(Blocked(*board));
        EXPECT_EQ(CTR_EndWaitGates(0), 0u);
        EXPECT_EQ(wait.Result(), 995u);
    }
    EXPECT_FALSE(CounterModel::Watch(*board).Armed);
    uint8_t content[2] = {};
    EXPECT_EQ(CTR_WaitForGate(0, 1, content), 995u);  // the end reached index 1 too

    ASSERT_EQ(CTR_SetWaitGates(0, 3, 7), 0u);
    Ticks10MHz(1000);
    CounterModel::PulseGate(*board, 3);
    EXPECT_EQ(CTR_EndWaitGates(0), 0u);
    EXPECT_EQ(CTR_EndWaitGates(0), 0u);  // a second end adds nothing
    EXPECT_EQ(CTR_WaitForGate(0, 0, content), 0u);
    EXPECT_EQ(content[0] | content[1] << 8, 4000);
    EXPECT_EQ(CTR_WaitForGate(0, 0, content), 995u);

    ASSERT_EQ(CTR_SetWaitGates(0, 3, 7), 0u);
    CounterModel::PulseGate(*board, 7);
    EXPECT_EQ(CTR_WaitForGate(0, 1, content), 0u);  // the report, not the old end packet
    EXPECT_EQ(content[0] | content[1] << 8, 900 - 1000 + 65536);
    PendingWait wait(1);
    EXPECT_TRUE(Blocked(*board));
    EXPECT_EQ(CTR_EndWaitGates(0), 0u);
    EXPECT_EQ(wait.Result(), 995u);
}

TEST_P(GateWaitTest, ClosingTheDeviceAbandonsAWait) {
    auto board = PlugArmed();
    PendingWait wait(0);
    ASSERT_TRUE(Blocked(*board));
    EXPECT_EQ(KORVO_CloseDevice(0), 0u);
    EXPECT_EQ(wait.Result(), 995u);
}

TEST_P(GateWaitTest, UnpluggingEndsAWait) {
    auto board = PlugArmed();
    PendingWait wait(1);
    ASSERT_TRUE(Blocked(*board));
    KORVOSIM_DetachAll();
    EXPECT_EQ(wait.Result(), 1617u);
}

}  // namespace
}  // namespace korvo::test
