// Several host threads on one board at once, unplugs racing with transfers, and the clock that
// paces the boards. Run under ThreadSanitizer.
#include <atomic>
#include <thread>

#include "SimFixture.h"

namespace simtest {
namespace {

using ConcurrencyTest = SimTest;

// Reader and control transfers use separate handles on one board. If a waiting read held a lock
// that control transfers need, the loop would stall.
TEST_F(ConcurrencyTest, ControlTransfersGoOnWhileAReadIsBlocked) {
    std::shared_ptr<Board> board = Attach(0x8040, DriverKind::Vendor);
    PlatformHandle readerHandle = Open(*board), controlHandle = Open(*board);
    Result read;
    std::thread reader([&] { read = BulkRead(readerHandle, 0x86, 64); });
    ASSERT_TRUE(WaitFor([&] { return board->BlockedReads() == 1; }));
    for (uint16_t i = 0; i < 50; ++i) {
        ASSERT_TRUE(Control(controlHandle, 0x40, 162, 0x1E00 + i, 0, 1, {static_cast<uint8_t>(i)}).ok);
        // Each round writes its own value to its own address and reads it back, so a stale or
        // misplaced reply shows: round 49 uses 0x1E31 and expects 49.
        ASSERT_EQ(Control(controlHandle, 0xC0, 162, 0x1E00 + i, 0, 1).data, std::vector<uint8_t>{static_cast<uint8_t>(i)});
    }
    EXPECT_EQ(board->BlockedReads(), 1u);
    const uint8_t data[] = {7, 8, 9};
    // Three bytes complete the 64-byte read because QueueIn also ends the transfer.
    board->QueueIn(0x86, data, 3);
    reader.join();
    ASSERT_TRUE(read.ok);
    EXPECT_EQ(read.data, (std::vector<uint8_t>{7, 8, 9}));
}

// Every worker has its own handle and its own slot in lastError, and loops until a transfer fails.
// Adding t staggers the mix: thread 0 starts with a control read, thread 1 with a control write,
// so different kinds overlap.
TEST_F(ConcurrencyTest, UnplugRacingWithTransfersOnEveryThread) {
    std::shared_ptr<Board> board = Attach(0x8040, DriverKind::Vendor);
    constexpr int kThreads = 4;
    std::vector<PlatformHandle> handles;
    for (int i = 0; i < kThreads; ++i) handles.push_back(Open(*board));
    std::atomic<int> transfers{0};
    std::vector<uint32_t> lastError(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (uint32_t i = 0;; ++i) {
                Result r;
                switch ((i + t) % 4) {
                    case 0: r = Control(handles[t], 0xC0, 162, 0x1DF8, 0, 8); break;
                    case 1: r = Control(handles[t], 0x40, 162, 0x1E00 + t, 0, 1, {1}); break;
                    case 2: r = BulkWrite(handles[t], 0x02, {1, 2, 3}); break;
                    default: r = BulkRead(handles[t], t % 2 ? 0x86 : 0x82, 4); break;  // may block until fed
                }
                if (!r.ok) {
                    lastError[t] = r.error;
                    return;
                }
                transfers.fetch_add(1);
            }
        });
    }
    // Keeps both read pipes filled, since otherwise all workers could end up blocked and the count
    // would never pass 400. It also empties pipe 0x02 so that written data does not pile up, and
    // stops by itself once the board is unplugged.
    std::thread feeder([&] {
        const uint8_t data[] = {1, 2, 3, 4};
        while (!board->Detached()) {
            board->QueueIn(0x86, data, 4);
            board->QueueIn(0x82, data, 4);
            (void)board->TakeOut(0x02);
            std::this_thread::yield();
        }
    });
    ASSERT_TRUE(WaitFor([&] { return transfers.load() > 400; }));
    ASSERT_EQ(Bus::Instance().Detach(board->Id()), 0u);
    for (std::thread &t : threads) t.join();
    feeder.join();
    // Whichever kind of transfer the unplug hit, blocked or just starting, the thread must have
    // ended with 1167.
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(lastError[t], 1167u) << t;
    EXPECT_EQ(board->BlockedReads(), 0u);
}

TEST_F(ConcurrencyTest, ManualClockMovesOnlyWhenAdvanced) {
    korvo::sim::SimClock &clock = Bus::Instance().Clock();
    const uint64_t before = clock.NowNs();
    clock.SetManual(true);
    // Read after the switch to manual, so it stands still and the deadline is exact: 999 ns leaves
    // the waiter 1 ns short, and one more releases it.
    const uint64_t t0 = clock.NowNs();
    EXPECT_GE(t0, before);
    std::atomic<bool> done{false};
    std::thread waiter([&] {
        clock.WaitUntil(t0 + 1000, nullptr);
        done = true;
    });
    clock.Advance(999);
    EXPECT_EQ(clock.NowNs(), t0 + 999);
    EXPECT_FALSE(done.load());  // time has not reached the deadline, however long we look
    clock.Advance(1);
    waiter.join();
    EXPECT_TRUE(done.load());

    // A stop condition ends the wait without time moving, once the waiter is told to look.
    std::atomic<bool> stop{false};
    std::thread stopped([&] { clock.WaitUntil(t0 + 1'000'000'000, [&] { return stop.load(); }); });
    // The flag must be set before Wake: a waiter woken earlier could still see false and sleep
    // again, and with the clock standing at t0 + 1000 nothing else would end its wait.
    stop = true;
    clock.Wake();
    stopped.join();
    EXPECT_EQ(clock.NowNs(), t0 + 1000);

    clock.SetManual(false);
    EXPECT_GE(clock.NowNs(), t0 + 1000);  // leaving manual mode never goes back
    const uint64_t now = clock.NowNs();
    clock.WaitUntil(now + 2'000'000, nullptr);  // real time: returns once 2 ms have passed
    EXPECT_GE(clock.NowNs(), now + 2'000'000);
}

}  // namespace
}  // namespace simtest
