// Cancelling bulk reads: the simulated bus's CancelReads on both driver paths (pending reads end
// with 995, a cancel before the read is kept for it, the read after works), and the transport's
// CancelBulkReads, which ends one thread's read on a streaming board and leaves every other
// thread's reads alone.
#include <atomic>
#include <future>
#include <thread>

#include "SimFixture.h"
#include "adc/AdcFixture.h"
#include "sim/AdcModel.h"

namespace simtest {
namespace {

// The platform member, on a board whose pipes are plain queues.
class PlatformCancelTest : public SimTest, public ::testing::WithParamInterface<DriverKind> {
protected:
    void SetUp() override {
        SimTest::SetUp();
        board = Attach(0x8001, GetParam());
        handle = GetParam() == DriverKind::Vendor ? Open(*board) : OpenInterface(*board);
    }
    Result Read(PlatformHandle h, uint32_t size) {
        if (GetParam() == DriverKind::Vendor) return BulkRead(h, 0x82, size);
        Result r;
        r.data.assign(size, 0);
        korvo::SetThreadLastError(0xDEAD);
        r.ok = Backend().GenericReadPipe(h, 0x82, r.data.data(), size, &r.returned);
        r.error = r.ok ? 0 : korvo::ThreadLastError();
        r.data.resize(r.ok ? r.returned : 0);
        return r;
    }
    void Feed(std::vector<uint8_t> bytes) { board->QueueIn(0x82, bytes.data(), bytes.size()); }

    std::shared_ptr<Board> board;
    PlatformHandle handle = 0;
};

TEST_P(PlatformCancelTest, PendingReadEndsAndTheNextOneWorks) {
    std::future<Result> pending = std::async(std::launch::async, [&] { return Read(handle, 4); });
    ASSERT_TRUE(WaitFor([&] { return board->BlockedReads() == 1; }));
    EXPECT_TRUE(Backend().CancelReads(handle));
    const Result cancelled = pending.get();
    EXPECT_FALSE(cancelled.ok);
    EXPECT_EQ(cancelled.error, 995u);
    EXPECT_EQ(board->BlockedReads(), 0u);
    Feed({1, 2, 3});
    const Result next = Read(handle, 4);
    EXPECT_TRUE(next.ok);
    EXPECT_EQ(next.data, (std::vector<uint8_t>{1, 2, 3}));
}

// A cancel with no read pending waits for the next read, which ends at once even with data there;
// two such cancels are used up by one read; control transfers pass untouched meanwhile.
TEST_P(PlatformCancelTest, CancelBeforeTheReadIsKeptForIt) {
    EXPECT_TRUE(Backend().CancelReads(handle));
    EXPECT_TRUE(Backend().CancelReads(handle));
    Feed({9, 8});
    uint8_t serial[8] = {};
    uint32_t moved = 0;
    const korvo::UsbSetupPacket setup{0xC0, 162, 0x1DF8, 0, 8};
    EXPECT_TRUE(GetParam() == DriverKind::Vendor ? Control(handle, 0xC0, 162, 0x1DF8, 0, 8).ok
                                                 : Backend().GenericControlTransfer(handle, setup, serial, 8, &moved));
    const Result first = Read(handle, 2);
    EXPECT_FALSE(first.ok);
    EXPECT_EQ(first.error, 995u);
    const Result second = Read(handle, 2);
    EXPECT_TRUE(second.ok);
    EXPECT_EQ(second.data, (std::vector<uint8_t>{9, 8}));
    korvo::SetThreadLastError(0);
    EXPECT_FALSE(Backend().CancelReads(0x4B53000000FFFFFFull));
    EXPECT_EQ(korvo::ThreadLastError(), 6u);
}

INSTANTIATE_TEST_SUITE_P(Drivers, PlatformCancelTest, ::testing::Values(DriverKind::Vendor, DriverKind::Generic),
                         [](const ::testing::TestParamInfo<DriverKind> &info) {
                             return info.param == DriverKind::Vendor ? "VendorDriver" : "GenericDriver";
                         });

// On the vendor driver every thread has a handle of its own: a cancel of one leaves the others.
TEST_F(SimTest, CancelOfOneVendorHandleLeavesTheOthers) {
    std::shared_ptr<Board> board = Attach(0x8001, DriverKind::Vendor);
    PlatformHandle a = Open(*board), b = Open(*board);
    std::future<Result> onA = std::async(std::launch::async, [&] { return BulkRead(a, 0x82, 2); });
    std::future<Result> onB = std::async(std::launch::async, [&] { return BulkRead(b, 0x82, 2); });
    ASSERT_TRUE(WaitFor([&] { return board->BlockedReads() == 2; }));
    EXPECT_TRUE(Backend().CancelReads(a));
    EXPECT_EQ(onA.get().error, 995u);
    const uint8_t bytes[] = {5, 6};
    board->QueueIn(0x82, bytes, 2);
    EXPECT_EQ(onB.get().data, (std::vector<uint8_t>{5, 6}));
}

}  // namespace
}  // namespace simtest

namespace korvo::test {
namespace {

using sim::AdcModel;

// The transport's cancel, on a board that streams paced continuous acquisition in the counting
// pattern with the clock standing still: a read there waits until the test advances the clock.
class CancelBulkReadsTest : public AdcDriverTest {
protected:
    void SetUp() override {
        AdcDriverTest::SetUp();
        board = Plug(k16Channels);
        ASSERT_EQ(KORVOSIM_SetStreamSource(boardId, 1), 0u);
        sim::Bus::Instance().Clock().SetManual(true);
        uint8_t start[] = {7, 0, 0, 1};
        ASSERT_EQ(GenericVendorWrite(0, 188, 0, 0, 4, start), 0u);
    }
    void TearDown() override {
        sim::Bus::Instance().Clock().SetManual(false);
        AdcDriverTest::TearDown();
    }

    // A thread that records its identifier, waits for the go, then makes `reads` reads of 8
    // bytes on `pipe`; their results and data (read them after Join), and how many are done.
    struct Worker {
        std::promise<ThreadTag> idSent;
        std::shared_future<ThreadTag> id = idSent.get_future().share();
        std::promise<void> goSent;
        std::atomic<int> done{0};
        std::vector<uint32_t> results;
        std::vector<uint8_t> data;
        std::thread thread;
        ThreadTag Id() const { return id.get(); }
        void Go() { goSent.set_value(); }
        void Join() { thread.join(); }
    };
    void Run(Worker &w, uint32_t pipe, int reads) {
        w.thread = std::thread([&w, pipe, reads] {
            std::future<void> go = w.goSent.get_future();
            w.idSent.set_value(CurrentThreadTag());
            go.wait();
            for (int i = 0; i < reads; ++i) {
                uint8_t bytes[8];
                uint32_t got = 0;
                w.results.push_back(OXU_GenericBulkIn(0, pipe, bytes, sizeof bytes, &got));
                w.data.insert(w.data.end(), bytes, bytes + (w.results.back() == 0 ? got : 0));
                w.done.fetch_add(1);
            }
        });
    }
    bool Blocked(uint32_t reads) { return WaitFor([&] { return board->BlockedReads() == reads; }); }
    void Advance(uint64_t ns) { sim::Bus::Instance().Clock().Advance(ns); }

    std::shared_ptr<sim::Board> board;
};

const std::vector<uint8_t> kFirstEight = {0, 0, 1, 0, 2, 0, 3, 0};

// The cancelled read takes nothing from the board: the next one gets the samples from the first.
TEST_P(CancelBulkReadsTest, EndsTheReadAThreadIsWaitingIn) {
    Worker w;
    Run(w, 0x86, 2);
    w.Go();
    ASSERT_TRUE(Blocked(1));
    EXPECT_EQ(CancelBulkReads(0, w.Id()), 0u);
    ASSERT_TRUE(WaitFor([&] { return w.done.load() == 1; }));
    ASSERT_TRUE(Blocked(1));
    Advance(4000);
    w.Join();
    EXPECT_EQ(w.results, (std::vector<uint32_t>{995, 0}));
    EXPECT_EQ(w.data, kFirstEight);
}

TEST_P(CancelBulkReadsTest, ACancelJustBeforeTheReadStillEndsIt) {
    Worker w;
    Run(w, 0x86, 2);
    EXPECT_EQ(CancelBulkReads(0, w.Id()), 0u);
    w.Go();
    ASSERT_TRUE(WaitFor([&] { return w.done.load() == 1; }));  // at once: no sample exists yet
    ASSERT_TRUE(Blocked(1));
    Advance(4000);
    w.Join();
    EXPECT_EQ(w.results, (std::vector<uint32_t>{995, 0}));
    EXPECT_EQ(w.data, kFirstEight);
    EXPECT_EQ(CancelBulkReads(kMaxDevices, w.Id()), 1413u);
}

// Another thread's read on the board goes on, also where both share the interface handle.
TEST_P(CancelBulkReadsTest, OtherThreadsReadsGoOn) {
    Worker streaming, other;
    Run(streaming, 0x86, 1);
    Run(other, 0x82, 1);
    streaming.Go();
    other.Go();
    ASSERT_TRUE(Blocked(2));
    EXPECT_EQ(CancelBulkReads(0, streaming.Id()), 0u);
    ASSERT_TRUE(WaitFor([&] { return streaming.done.load() == 1; }));
    EXPECT_TRUE(Blocked(1));
    const uint8_t bytes[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    board->QueueIn(0x82, bytes, sizeof bytes);
    streaming.Join();
    other.Join();
    EXPECT_EQ(streaming.results, std::vector<uint32_t>{995});
    EXPECT_EQ(other.results, std::vector<uint32_t>{0});
    EXPECT_EQ(other.data, std::vector<uint8_t>(bytes, bytes + 8));
}

// A cancel kept for a thread that ends without reading stays with it: a new thread given the same
// identifier reads as usual.
TEST_P(CancelBulkReadsTest, AKeptCancelEndsWithItsThread) {
    Worker first;
    Run(first, 0x86, 0);
    EXPECT_EQ(CancelBulkReads(0, first.Id()), 0u);
    first.Go();
    first.Join();
    Worker second;
    Run(second, 0x86, 1);
    second.Go();
    ASSERT_TRUE(Blocked(1));
    Advance(4000);
    second.Join();
    EXPECT_EQ(second.results, std::vector<uint32_t>{0});
    EXPECT_EQ(second.data, kFirstEight);
#if !defined(_WIN32)
    EXPECT_EQ(second.Id().Id, first.Id().Id);  // identifiers are given again, so the case was made
#endif
}

KORVO_BOTH_DRIVERS(CancelBulkReadsTest);

}  // namespace
}  // namespace korvo::test
