// The converter's data streamed through the kernel: a bulk acquisition and a continuous
// acquisition of the counting pattern (sample k = k mod 65536), every sample there once and in
// order, and the throughput of the path (printed; never asserted on). Each stream is of a fixed
// size, waited for with a deadline far beyond what it takes under emulation, so that a loaded
// host slows the suite down but never fails it.
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>

#include "GuestFixture.h"

namespace korvo::usbgadget {
namespace {

using Clock = std::chrono::steady_clock;

// The longest a stream below may take (a few seconds under emulation on two cores).
constexpr std::chrono::seconds kStreamDeadline{120};

double MegabytesPerSecond(uint64_t bytes, Clock::duration elapsed) {
    const double seconds = std::chrono::duration<double>(elapsed).count();
    return seconds > 0 ? bytes / seconds / 1e6 : 0;
}

// Every sample of the stream in order: the first that breaks the counting pattern.
class CountingCheck {
public:
    void Take(const uint8_t *bytes, size_t size) {
        for (size_t i = 0; i < size; ++i, ++bytes_) {
            const auto sample = static_cast<uint16_t>(bytes_ / 2);
            const auto want = static_cast<uint8_t>(bytes_ % 2 ? sample >> 8 : sample);
            if (bytes[i] != want && firstBad_ == UINT64_MAX) firstBad_ = bytes_;
        }
    }
    uint64_t Bytes() const { return bytes_; }
    uint64_t FirstBad() const { return firstBad_; }

private:
    uint64_t bytes_ = 0;
    uint64_t firstBad_ = UINT64_MAX;
};

// What the continuous acquisition's callback received.
struct Delivery {
    std::mutex Mutex;
    std::condition_variable Changed;
    CountingCheck Check;
    uint32_t Buffers = 0, Finals = 0;
};
Delivery *gDelivery = nullptr;

void Receive(uint16_t *pBuf, uint32_t BufSize, uint32_t Flags, uint32_t) {
    std::lock_guard<std::mutex> lock(gDelivery->Mutex);
    if (Flags == KORVO_CONT_FLAG_FINAL) ++gDelivery->Finals;
    else {
        gDelivery->Check.Take(reinterpret_cast<const uint8_t *>(pBuf), BufSize);
        ++gDelivery->Buffers;
    }
    gDelivery->Changed.notify_all();
}

class GuestStream : public ::testing::Test {
protected:
    void SetUp() override {
        gDelivery = &delivery;
        slot = AwaitSlot(kAnalogBoard.ProductId);
        ASSERT_GE(slot, 0);
        // Channels 0 to 15 once each, conversions paced by counter block 0, so that an
        // acquisition starts when it is armed (the gadget's board runs unpaced: at the host's speed).
        uint8_t block[20] = {};
        uint32_t size = sizeof block;
        ASSERT_EQ(ADC_GetConfig(slot, block, &size), 0u);
        block[17] = 0x01;
        block[18] = 0xF0;
        ASSERT_EQ(ADC_SetConfig(slot, block, &size), 0u);
    }
    void TearDown() override {
        ADC_BulkContinuousEnd(slot, nullptr);
        gDelivery = nullptr;
    }

    // Waits for the callback until `done` holds, or the deadline.
    bool AwaitDelivery(const std::function<bool(const Delivery &)> &done, std::chrono::seconds deadline) {
        std::unique_lock<std::mutex> lock(delivery.Mutex);
        return delivery.Changed.wait_for(lock, deadline, [&] { return done(delivery); });
    }

    // A bulk acquisition of `samples` samples, which must be the counting pattern from sample 0.
    void AcquireCounting(uint32_t samples) {
        std::vector<uint16_t> buffer(samples, 0xDEAD);
        ASSERT_EQ(ADC_BulkAcquire(slot, samples * 2, buffer.data()), 0u);
        uint32_t left = 0xFFFFFFFF, result = 0;
        EXPECT_TRUE(WaitFor([&] { return (result = ADC_BulkPoll(slot, &left)) != 0 || left == 0; }, kStreamDeadline));
        ASSERT_EQ(result, 0u);
        ASSERT_EQ(left, 0u);
        CountingCheck check;
        check.Take(reinterpret_cast<const uint8_t *>(buffer.data()), buffer.size() * 2);
        EXPECT_EQ(check.FirstBad(), UINT64_MAX) << "byte " << check.FirstBad() << " breaks the pattern";
    }

    int slot = -1;
    Delivery delivery;
};

// Acquisitions that end on a full packet and on a short one, one after the other: each gets its
// samples exactly, from sample 0 on.
TEST_F(GuestStream, BulkAcquisitionsOfTheCountingPattern) {
    // 2 MiB (16 wraps of the pattern); one full packet; a short last packet.
    for (uint32_t samples : {1u << 20, 256u, 1001u}) {
        SCOPED_TRACE(samples);
        const auto start = Clock::now();
        ASSERT_NO_FATAL_FAILURE(AcquireCounting(samples));
        if (samples == 1u << 20)
            std::printf("THROUGHPUT bulk acquisition: %.2f MB/s (%u samples)\n",
                        MegabytesPerSecond(samples * 2ull, Clock::now() - start), samples);
    }
}

// A continuous acquisition is ended while the board is ahead of the host: what it had sent and
// the host never read is gone when the next acquisition is armed, which gets its own samples
// from sample 0 on. (The board was seen to hand such bytes to the next acquisition.)
TEST_F(GuestStream, AnAcquisitionAfterAnEndedStreamGetsOnlyItsOwnSamples) {
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        {
            std::lock_guard<std::mutex> lock(delivery.Mutex);
            delivery.Check = CountingCheck();
        }
        ASSERT_EQ(ADC_BulkContinuousCallbackStart(slot, 64 * 512, 8, 0, &Receive), 0u);
        EXPECT_TRUE(AwaitDelivery([](const Delivery &d) { return d.Check.Bytes() >= (1u << 20); }, kStreamDeadline));
        ASSERT_EQ(ADC_BulkContinuousEnd(slot, nullptr), 0u);
        ASSERT_NO_FATAL_FAILURE(AcquireCounting(1001));
    }
}

// 16 MiB: 128 wraps of the pattern in 512 buffers of the pool's 8.
TEST_F(GuestStream, ContinuousAcquisitionLosesNoSample) {
    constexpr uint64_t kBytes = 16ull << 20;
    const auto start = Clock::now();
    ASSERT_EQ(ADC_BulkContinuousCallbackStart(slot, 64 * 512, 8, 0, &Receive), 0u);
    EXPECT_TRUE(AwaitDelivery([&](const Delivery &d) { return d.Check.Bytes() >= kBytes || d.Finals != 0; },
                              kStreamDeadline));
    uint32_t status = 0xFFFFFFFF;
    ASSERT_EQ(ADC_BulkContinuousEnd(slot, &status), 0u);
    const auto elapsed = Clock::now() - start;
    EXPECT_EQ(status, 0u);
    std::lock_guard<std::mutex> lock(delivery.Mutex);
    EXPECT_EQ(delivery.Finals, 1u);
    EXPECT_GE(delivery.Check.Bytes(), kBytes);
    EXPECT_EQ(delivery.Check.Bytes() % 2, 0u);
    EXPECT_EQ(delivery.Check.FirstBad(), UINT64_MAX) << "byte " << delivery.Check.FirstBad() << " breaks the pattern";
    std::printf("THROUGHPUT continuous acquisition: %.2f MB/s (%llu samples in %u buffers)\n",
                MegabytesPerSecond(delivery.Check.Bytes(), elapsed),
                static_cast<unsigned long long>(delivery.Check.Bytes() / 2), delivery.Buffers);
}

// An acquisition that waits for data that never come (no start is sent): the abort cancels the
// read that waits in the kernel (its URB is unlinked) and the acquisition ends with 995.
TEST_F(GuestStream, AnAbortEndsAReadThatWaitsInTheKernel) {
    uint8_t block[20] = {};
    uint32_t size = sizeof block;
    ASSERT_EQ(ADC_GetConfig(slot, block, &size), 0u);
    block[17] = 0x00;  // started by the software start, which is never sent
    ASSERT_EQ(ADC_SetConfig(slot, block, &size), 0u);
    std::vector<uint16_t> buffer(4096);
    ASSERT_EQ(ADC_BulkAcquire(slot, 8192, buffer.data()), 0u);
    uint32_t left = 0;
    EXPECT_EQ(ADC_BulkPoll(slot, &left), 0u);
    EXPECT_EQ(left, 8192u);
    EXPECT_EQ(ADC_BulkAbort(slot), 0u);
    uint32_t result = 0;
    EXPECT_TRUE(WaitFor([&] { return (result = ADC_BulkPoll(slot, &left)) != 0; }));
    EXPECT_EQ(result, KORVO_ERROR_ABORTED);
}

}  // namespace
}  // namespace korvo::usbgadget
