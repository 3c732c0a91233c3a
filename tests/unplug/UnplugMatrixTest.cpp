// The unplug matrix: every row of Scenarios() on both driver paths, the board unplugged before the
// operation, while it runs, after it finished and inside one of its bulk reads. Every call comes
// back in bounded time with its code, the library's threads end, the slot's threads and buffers
// are freed, and the same operation then runs on a board plugged in again: first in a new slot
// while the lost one waits to be acknowledged, then in the old slot once it has been.
#include <string>

#include "acquisition/AcquisitionState.h"
#include "acquisition/BulkWorker.h"
#include "counter/CounterInternal.h"
#include "dac/DacInternal.h"
#include "unplug/UnplugMatrix.h"

namespace korvo::test::unplug {
namespace {

struct Case {
    size_t Row;
    Moment When;
    uint32_t Kind;
};

std::vector<Case> AllCases() {
    std::vector<Case> cases;
    for (size_t row = 0; row < Scenarios().size(); ++row)
        for (const Moment when : {Moment::AtStart, Moment::InMiddle, Moment::AtEnd, Moment::InTransfer})
            for (const uint32_t kind : {KORVOSIM_GENERIC_DRIVER, KORVOSIM_VENDOR_DRIVER})
                if (when != Moment::InTransfer || Scenarios()[row].ReadsBulk) cases.push_back({row, when, kind});
    return cases;
}

std::string CaseName(const ::testing::TestParamInfo<Case> &info) {
    return std::string(Scenarios()[info.param.Row].Name) + "_" + MomentName(info.param.When) + "_" +
           KindName(info.param.Kind);
}

const Expect &ExpectedOf(const Scenario &row, const Case &c) {
    const auto m = static_cast<size_t>(c.When);
    const Expect &vendor = row.VendorExpected[m];
    if (c.Kind == KORVOSIM_VENDOR_DRIVER && !(vendor.Start.empty() && vendor.Stop.empty())) return vendor;
    return row.Expected[m];
}

constexpr uint32_t kHung = 0xFFFFFFFFu;

// Makes the calls on a thread of their own; a call that does not come back fails the test.
Codes Bounded(std::function<Codes()> calls) {
    Pending pending(std::move(calls));
    Codes out;
    if (pending.Wait(out)) return out;
    ADD_FAILURE() << "a call did not return";
    return {kHung};
}

// The slot holds no thread, pool, ring or output of an operation any more (a bulk acquisition's
// finished worker stays for its polls until the next acquisition).
void ExpectSlotFreed(uint32_t slot) {
    {
        const auto s = acquisition::AcquisitionOf(slot);
        std::lock_guard<std::mutex> lock(s->Lock);
        EXPECT_EQ(s->AcqThread, nullptr);
        EXPECT_EQ(s->BufThread, nullptr);
        EXPECT_EQ(s->Ring, nullptr);
        EXPECT_TRUE(s->BulkWorker == nullptr || s->BulkWorker->Ended());
    }
    EXPECT_EQ(dac::DacStateOf(slot)->Worker, nullptr);
    EXPECT_EQ(counter::CounterStateOf(slot)->Monitor, nullptr);
}

// The process's threads before a test: one thread is made and ended first, so that the threads
// a runtime starts along with the first thread of a process (the thread sanitizer's) are there.
size_t ThreadsAtRest() {
    std::thread([] {}).join();
    return ThreadCount();
}

void ExpectThreadsEnded(size_t before) {
    if (!CanCountThreads()) return;
    EXPECT_TRUE(WaitFor([&] { return ThreadCount() <= before; }, std::chrono::seconds(10)))
        << ThreadCount() << " threads running, " << before << " before the test";
}

class UnplugMatrixTest : public SimFixture, public ::testing::WithParamInterface<Case> {
protected:
    void TearDown() override {
        sim::Bus::Instance().Clock().SetManual(false);
        SimFixture::TearDown();
        // A finished bulk acquisition (a fast scan makes one) keeps its worker for the slot's
        // polls until the slot's next acquisition; none is left for the end of the process.
        for (uint32_t slot = 0; slot < kMaxDevices; ++slot) acquisition::DestroyFinishedBulkWorker(slot);
    }

    const Scenario &Row() const { return Scenarios()[GetParam().Row]; }

    // Plugs the row's board in and checks it came into `slot`.
    std::shared_ptr<Trial> Plug(uint32_t slot) {
        auto run = std::make_shared<Trial>();
        run->Kind = GetParam().Kind;
        run->BoardId = Attach(Row().Pid, run->Kind);
        EXPECT_NE(GetDevices() & 1u << slot, 0u);
        run->Slot = slot;
        run->Board = Board(run->BoardId);
        return run;
    }

    // The operation on a board that stays: it runs, finishes and stops as it does without unplugs.
    void RunToTheEnd(const std::shared_ptr<Trial> &run) {
        const Scenario &row = Row();
        if (row.Prepare) row.Prepare(*run);
        Codes started;
        {
            Pending pending([&row, run] { return row.Start(*run); });
            ASSERT_TRUE(WaitFor([&] { return row.Busy(*run); })) << "never under way in slot " << run->Slot;
            if (row.Complete) row.Complete(*run);
            ASSERT_TRUE(pending.Wait(started));
        }
        EXPECT_EQ(started, row.Expected[static_cast<size_t>(Moment::AtEnd)].Start) << "slot " << run->Slot;
        if (row.Done) {
            ASSERT_TRUE(WaitFor([&] { return row.Done(*run); }));
        }
        EXPECT_EQ(Bounded([&row, run] { return row.Stop(*run); }), row.Normal) << "slot " << run->Slot;
        ExpectSlotFreed(run->Slot);
    }
};

TEST_P(UnplugMatrixTest, CallsReturnThreadsEndAndTheBoardComesBack) {
    const Scenario &row = Row();
    const Case c = GetParam();
    const size_t before = ThreadsAtRest();
    auto run = Plug(0);
    if (row.Prepare) row.Prepare(*run);
    auto start = [&row, run] { return row.Start(*run); };

    Codes started;
    switch (c.When) {
        case Moment::AtStart:
            ASSERT_EQ(KORVOSIM_DetachBoard(run->BoardId), 0u);
            started = Bounded(start);
            break;
        case Moment::InTransfer:
            run->Board->DetachOnNextBulkRead();
            started = Bounded(start);
            break;
        case Moment::InMiddle: {
            Pending pending(start);
            ASSERT_TRUE(WaitFor([&] { return row.Busy(*run); })) << "never under way";
            ASSERT_EQ(KORVOSIM_DetachBoard(run->BoardId), 0u);
            ASSERT_TRUE(pending.Wait(started)) << "a call did not return after the unplug";
            break;
        }
        case Moment::AtEnd: {
            Pending pending(start);
            ASSERT_TRUE(WaitFor([&] { return row.Busy(*run); })) << "never under way";
            if (row.Complete) row.Complete(*run);
            ASSERT_TRUE(pending.Wait(started)) << "did not finish";
            if (row.Done) {
                ASSERT_TRUE(WaitFor([&] { return row.Done(*run); }));
            }
            ASSERT_EQ(KORVOSIM_DetachBoard(run->BoardId), 0u);
            break;
        }
    }
    if (row.Noticed) {
        EXPECT_TRUE(WaitFor([&] { return row.Noticed(*run); })) << "the loss was never seen";
    }
    const Codes stopped = Bounded([&row, run] { return row.Stop(*run); });

    const Expect &want = ExpectedOf(row, c);
    EXPECT_EQ(started, want.Start);
    EXPECT_EQ(stopped, want.Stop);
    ExpectSlotFreed(0);
    ExpectThreadsEnded(before);

    // Plugged in again: a new slot while the old one is not acknowledged, the old one after.
    RunToTheEnd(Plug(1));
    EXPECT_EQ(KORVO_CloseDevice(0), 0u);
    RunToTheEnd(Plug(0));

    KORVOSIM_DetachAll();
    KORVO_ReloadDeviceLinks();
    ExpectThreadsEnded(before);
}

INSTANTIATE_TEST_SUITE_P(Matrix, UnplugMatrixTest, ::testing::ValuesIn(AllCases()), CaseName);

}  // namespace
}  // namespace korvo::test::unplug
