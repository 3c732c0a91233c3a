// The pool of continuous acquisition on its own: blank buffers first, added ones when none is free,
// filled buffers out strictly in sequence, the stop signal only behind them, and the debug counts.
#include <gtest/gtest.h>

#include "acquisition/ContBufThreads.h"

namespace korvo::test {
namespace {

void NoCallback(uint16_t *, uint32_t, uint32_t, uint32_t) {}

struct Counts {
    uint32_t Blank = 0, Accessing = 0, GotData = 0;
    bool operator==(const Counts &) const = default;
};

Counts Stats(TADCContBufWorker &pool) {
    Counts c;
    pool.GetDebugStats(c.Blank, c.Accessing, c.GotData);
    return c;
}

TEST(ContPoolTest, BlankBuffersFirstThenAddedOnes) {
    TADCContBufWorker pool(1024, 2, NoCallback, 0);
    EXPECT_EQ(Stats(pool), (Counts{2, 0, 0}));
    TContBuf *a = pool.GetBlankBuf(0);
    TContBuf *b = pool.GetBlankBuf(0);
    EXPECT_NE(a, b);
    EXPECT_EQ(a->Flags, 0u);
    EXPECT_EQ(b->Flags, 0u);
    EXPECT_EQ(a->ADBuf.size(), 1024u);
    // Taken buffers stay blank while they are filled.
    EXPECT_EQ(Stats(pool), (Counts{2, 0, 0}));
    // None free: a new one, in use from the start, with flag 4.
    TContBuf *c = pool.GetBlankBuf(0);
    EXPECT_EQ(c->Flags, 4u);
    EXPECT_EQ(c->ADBuf.size(), 1024u);
    EXPECT_EQ(Stats(pool), (Counts{2, 1, 0}));
    pool.PutDataBuf(a);
    pool.PutDataBuf(c);
    EXPECT_EQ(Stats(pool), (Counts{1, 0, 2}));
    // A returned buffer is taken again before anything is added.
    pool.ReturnBlankBuf(b);
    EXPECT_EQ(pool.GetBlankBuf(0), b);
    EXPECT_EQ(b->Flags, 0u);
    pool.ReturnBlankBuf(b);
    // Drain what was filled so that the destructor's final pass finds nothing in sequence.
    EXPECT_EQ(pool.GetDataBuf(), a);
    EXPECT_EQ(pool.GetDataBuf(), c);
}

TEST(ContPoolTest, EmptyBasePoolAddsEveryBuffer) {
    TADCContBufWorker pool(512, 0, NoCallback, 0);
    EXPECT_EQ(Stats(pool), (Counts{0, 0, 0}));
    TContBuf *a = pool.GetBlankBuf(0);
    EXPECT_EQ(a->Flags, 4u);
    // Given back, it is blank and taken again as a pool buffer.
    pool.ReturnBlankBuf(a);
    EXPECT_EQ(pool.GetBlankBuf(0), a);
    EXPECT_EQ(a->Flags, 0u);
    EXPECT_EQ(Stats(pool), (Counts{1, 0, 0}));
    pool.ReturnBlankBuf(a);
}

TEST(ContPoolTest, FilledBuffersLeaveInSequenceAndTheStopComesLast) {
    TADCContBufWorker pool(512, 3, NoCallback, 0);
    TContBuf *filled[5];
    for (int i = 0; i < 5; ++i) {
        filled[i] = pool.GetBlankBuf(0);
        filled[i]->UsedSize = 100 + i;
        pool.PutDataBuf(filled[i]);
        EXPECT_EQ(filled[i]->Index, i);
    }
    EXPECT_EQ(Stats(pool), (Counts{0, 0, 5}));
    // The stop signal is given before the buffers are taken: every one still comes first.
    pool.Kill();
    for (int i = 0; i < 5; ++i) {
        TContBuf *b = pool.GetDataBuf();
        ASSERT_EQ(b, filled[i]);
        EXPECT_EQ(b->UsedSize, 100u + i);
        pool.ReturnBlankBuf(b);
    }
    EXPECT_EQ(pool.GetDataBuf(), nullptr);
    EXPECT_EQ(Stats(pool), (Counts{5, 0, 0}));
}

TEST(ContPoolTest, SemaphoreReleasesBeyondItsMaximumAreLost) {
    TSemaphore sem(0, 1);
    sem.Release();
    sem.Release();
    EXPECT_TRUE(sem.TryAcquire());
    EXPECT_FALSE(sem.TryAcquire());
    EXPECT_FALSE(sem.AcquireFor(std::chrono::milliseconds(1)));
    TSemaphore counting(2, 16777215);
    counting.Release(3);
    for (int i = 0; i < 5; ++i) EXPECT_TRUE(counting.TryAcquire());
    EXPECT_FALSE(counting.TryAcquire());
}

}  // namespace
}  // namespace korvo::test
