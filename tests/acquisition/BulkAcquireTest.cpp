// Bulk acquisition through the exports on the simulated converter: the arm request, the reads the
// worker makes and where their bytes land, the busy rule, and how an acquisition ends: complete,
// failed, aborted while the board sends nothing, or cut off by an unplug.
#include <algorithm>
#include <cstring>

#include "acquisition/AcquisitionState.h"
#include "acquisition/BulkFixture.h"
#include "acquisition/ContBufThreads.h"

namespace korvo::test {
namespace {

using sim::AdcModel;

constexpr uint32_t kUntouchedCount = 0xA5A5A5A5u;

class BulkAcquireTest : public BulkFixture {};
KORVO_BOTH_DRIVERS(BulkAcquireTest);

// What is refused before anything goes to the board.
TEST_P(BulkAcquireTest, CallsThatSendNothing) {
    auto board = PlugTriggered(k16Channels);
    uint32_t left = kUntouchedCount;
    EXPECT_EQ(ADC_BulkPoll(0, &left), 2u);
    EXPECT_EQ(ADC_BulkAbort(0), 2u);
    std::vector<uint16_t> buffer(8);
    EXPECT_EQ(ADC_BulkAcquire(0, 16, nullptr), 87u);
    EXPECT_EQ(ADC_BulkAcquire(0, 0, buffer.data()), 87u);
    EXPECT_EQ(ADC_BulkAcquire(0, 15, buffer.data()), 87u);
    EXPECT_EQ(ADC_BulkPoll(0, nullptr), 87u);
    EXPECT_EQ(left, kUntouchedCount);
    // Not supported, whatever the index.
    for (uint32_t index : {0u, 31u, 99u, 0xFFFFFFFEu}) {
        EXPECT_EQ(ADC_BulkMode(index, 1), 50u);
        EXPECT_EQ(ADC_Start(index), 50u);
        EXPECT_EQ(ADC_Stop(index), 50u);
    }
    EXPECT_TRUE(board->WireLog().empty());
    EXPECT_EQ(ADC_BulkAcquire(1, 16, buffer.data()), 2u);
    EXPECT_EQ(ADC_BulkAcquire(40, 16, buffer.data()), 1413u);

    KORVOSIM_DetachAll();
    KORVO_ReloadDeviceLinks();
    auto digital = Plug(kNoAnalog);
    EXPECT_EQ(ADC_BulkAcquire(0, 16, buffer.data()), 1349u);
    EXPECT_EQ(ADC_BulkPoll(0, &left), 1349u);
    EXPECT_EQ(ADC_BulkAbort(0), 1349u);
    EXPECT_TRUE(digital->WireLog().empty());
}

// The sample count goes in wValue (high 16 bits) and wIndex (low 16 bits), with the command 05 00
// 00 00; nothing else is sent to start an acquisition.
TEST_P(BulkAcquireTest, ArmRequestCarriesTheSampleCount) {
    struct Case {
        uint32_t bytes;
        uint16_t value, index;
    };
    for (const Case &c : {Case{100000, 0, 50000}, Case{262144, 2, 0}, Case{0x3FFFE, 1, 0xFFFF}}) {
        SCOPED_TRACE(c.bytes);
        auto board = PlugTriggered(k16Channels);
        std::vector<uint16_t> buffer(c.bytes / 2);
        ASSERT_EQ(ADC_BulkAcquire(0, c.bytes, buffer.data()), 0u);
        EXPECT_EQ(AdcRequests(*board), (std::vector<AdcRequest>{{0x40, 188, c.value, c.index}}));
        const auto arms = Requests(trace.Take(), 188);
        ASSERT_EQ(arms.size(), 1u);
        EXPECT_EQ(arms[0].Data, (std::vector<uint8_t>{5, 0, 0, 0}));
        EXPECT_EQ(AdcModel::Acquisition(*board).Armed, std::optional<uint64_t>(c.bytes / 2));
        EndBulkAcquisitions();
        KORVO_ReloadDeviceLinks();
    }
}

// Reads of the block size, the last one asking for exactly the rest, every byte where it belongs;
// after the end poll and abort report the success, and the next acquisition starts at once.
TEST_P(BulkAcquireTest, ReadsInBlocks) {
    struct Case {
        uint32_t blockSize, bytes;
        std::vector<uint32_t> reads;
    };
    const Case cases[] = {{0, 100000, {31744, 31744, 31744, 4768}}, {1000, 3000, {1024, 1024, 952}}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.bytes);
        auto board = PlugTriggered(k16Channels);
        if (c.blockSize != 0) {
            ASSERT_EQ(KORVO_SetStreamingBlockSize(0, c.blockSize), 0u);
        }
        std::vector<uint16_t> buffer(c.bytes / 2 + 1, 0xBEEF);
        EXPECT_EQ(AcquireOnce(*board, buffer.data(), c.bytes), 0u);
        uint32_t left = kUntouchedCount;
        EXPECT_EQ(ADC_BulkPoll(0, &left), 0u);
        EXPECT_EQ(left, 0u);
        EXPECT_EQ(ADC_BulkAbort(0), 0u);
        EXPECT_EQ(ReadSizes(trace.Take()), c.reads);
        const std::vector<uint16_t> expected = Expected(*board, c.bytes / 2);
        EXPECT_TRUE(std::equal(expected.begin(), expected.end(), buffer.begin()));
        EXPECT_EQ(buffer.back(), 0xBEEF);  // nothing beyond BufSize

        board->ClearWireLog();
        ASSERT_EQ(ADC_BulkAcquire(0, 64, buffer.data()), 0u);
        EXPECT_EQ(AdcRequests(*board), (std::vector<AdcRequest>{{0x40, 188, 0, 32}}));
        EndBulkAcquisitions();
        KORVO_ReloadDeviceLinks();
    }
}

// The counting pattern of an unpaced board arrives complete and in order, whatever the block
// size cuts it into.
TEST_P(BulkAcquireTest, CountingPatternArrivesWhole) {
    for (uint32_t blockSize : {0u, 1536u, 1u << 20}) {
        SCOPED_TRACE(blockSize);
        auto board = PlugTriggered(k16Channels);
        ASSERT_EQ(KORVOSIM_SetStreamSource(board->Id(), 1), 0u);
        ASSERT_EQ(KORVOSIM_SetStreamPacing(board->Id(), 0), 0u);
        if (blockSize != 0) {
            ASSERT_EQ(KORVO_SetStreamingBlockSize(0, blockSize), 0u);
        }
        constexpr uint32_t kSamples = 500001;
        std::vector<uint16_t> buffer(kSamples);
        EXPECT_EQ(AcquireOnce(*board, buffer.data(), 2 * kSamples), 0u);
        uint32_t wrong = 0;
        for (uint32_t k = 0; k < kSamples; ++k) wrong += buffer[k] != static_cast<uint16_t>(k);
        EXPECT_EQ(wrong, 0u);
        EndBulkAcquisitions();
        KORVO_ReloadDeviceLinks();
    }
}

// While an acquisition has bytes to come, a second one, a software start and a scan are refused
// with 4 and send nothing.
TEST_P(BulkAcquireTest, SecondAcquisitionIsBusy) {
    auto board = PlugTriggered(k16Channels);
    std::vector<uint16_t> first(32), second(32);
    ASSERT_EQ(ADC_BulkAcquire(0, 64, first.data()), 0u);
    ASSERT_TRUE(Waiting(*board));
    board->ClearWireLog();
    EXPECT_EQ(ADC_BulkAcquire(0, 64, second.data()), 4u);
    uint16_t immediate = 1;
    EXPECT_EQ(ADC_GetImmediate(0, 0, &immediate), 4u);
    std::vector<uint16_t> scan(16);
    EXPECT_EQ(ADC_GetScan(0, scan.data()), 4u);
    // The scan leaves the acquisition's block and arm alone.
    EXPECT_TRUE(AdcRequests(*board).empty());
    uint32_t left = 0;
    EXPECT_EQ(ADC_BulkPoll(0, &left), 0u);
    EXPECT_EQ(left, 64u);
}

// While either thread of a continuous or ring acquisition exists, a bulk acquisition is refused
// with 4 and sends nothing (the continuous start stands in here for its threads).
TEST_P(BulkAcquireTest, BusyWhileContinuousAcquisitionExists) {
    auto board = PlugTriggered(k16Channels);
    const auto state = acquisition::AcquisitionOf(0);
    TADCContBufWorker standInPool(512, 0, nullptr, 0);  // never started
    std::vector<uint16_t> buffer(32);
    for (int thread = 0; thread < 2; ++thread) {
        {
            std::lock_guard<std::mutex> lock(state->Lock);
            if (thread == 0) state->AcqThread = std::make_unique<TADCContAcqWorker>(0, state->Opening(), standInPool, false, 0, 0);
            if (thread == 1) state->BufThread = std::make_unique<TADCContBufWorker>(512, 0, nullptr, 0);
        }
        EXPECT_EQ(ADC_BulkAcquire(0, 64, buffer.data()), 4u);
        std::lock_guard<std::mutex> lock(state->Lock);
        state->AcqThread.reset();
        state->BufThread.reset();
    }
    EXPECT_TRUE(board->WireLog().empty());
    EXPECT_EQ(ADC_BulkAcquire(0, 64, buffer.data()), 0u);
}

// A failed read ends the acquisition with its error: poll and abort report it and leave
// BytesLeft alone; the buffer keeps what came before.
TEST_P(BulkAcquireTest, ReadErrorEndsTheAcquisition) {
    auto board = PlugTriggered(k16Channels);
    std::vector<uint16_t> buffer(50000, 0xBEEF);
    ASSERT_EQ(ADC_BulkAcquire(0, 100000, buffer.data()), 0u);
    ASSERT_TRUE(Waiting(*board));
    board->FailNextTransfer(KORVO_ERROR_TRANSFER_FAILED);  // the second read's
    ASSERT_EQ(KORVOSIM_TriggerADC(board->Id()), 0u);
    EXPECT_EQ(Finish().Result, 31u);
    uint32_t left = kUntouchedCount;
    EXPECT_EQ(ADC_BulkPoll(0, &left), 31u);
    EXPECT_EQ(left, kUntouchedCount);
    EXPECT_EQ(ADC_BulkAbort(0), 31u);
    const std::vector<uint16_t> expected = Expected(*board, 31744 / 2);
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), buffer.begin()));
    EXPECT_EQ(buffer[31744 / 2], 0xBEEF);
}

// A read that delivers an odd number of bytes leaves the next byte position exactly after them.
TEST_P(BulkAcquireTest, OddReadsLandInPlace) {
    auto board = PlugTriggered(k16Channels);
    std::vector<uint16_t> buffer(2000, 0xBEEF);
    board->ShortNextReply(1001);
    EXPECT_EQ(AcquireOnce(*board, buffer.data(), 4000), 0u);
    EXPECT_EQ(ReadSizes(trace.Take()), (std::vector<uint32_t>{4000, 2999}));
    EXPECT_EQ(buffer, Expected(*board, 2000));
}

// A board armed for a trigger that never comes sends nothing: the abort cancels the worker's
// pending read, so the acquisition ends (995) instead of waiting for ever, and the board can
// acquire again; no cancel is left behind for a later read.
TEST_P(BulkAcquireTest, AbortEndsAnAcquisitionThatGetsNothing) {
    auto board = PlugTriggered(k16Channels);
    std::vector<uint16_t> buffer(512, 0xBEEF);
    ASSERT_EQ(ADC_BulkAcquire(0, 1024, buffer.data()), 0u);
    ASSERT_TRUE(Waiting(*board));
    EXPECT_EQ(ADC_BulkAbort(0), 0u);
    EXPECT_EQ(Finish().Result, 995u);
    EXPECT_EQ(ADC_BulkAbort(0), 995u);
    uint32_t left = kUntouchedCount;
    EXPECT_EQ(ADC_BulkPoll(0, &left), 995u);
    EXPECT_EQ(left, kUntouchedCount);
    EXPECT_EQ(std::count(buffer.begin(), buffer.end(), 0xBEEF), 512);

    // The next acquisition, and a scan after it, get their data.
    EXPECT_EQ(AcquireOnce(*board, buffer.data(), 1024), 0u);
    EXPECT_EQ(buffer, Expected(*board, 512));
    std::vector<uint16_t> scan(16);
    EXPECT_EQ(ADC_GetScan(0, scan.data()), 0u);
}

// An abort that comes while the data flow in ends the acquisition with 995 or, when the last
// read was already done, leaves it complete; either way no cancel is left over for the board's
// next read.
TEST_P(BulkAcquireTest, AbortWhileDataFlow) {
    auto board = PlugTriggered(k16Channels);
    ASSERT_EQ(KORVO_SetStreamingBlockSize(0, 512), 0u);
    std::vector<uint16_t> buffer(1u << 17);
    for (int round = 0; round < 20; ++round) {
        ASSERT_EQ(ADC_BulkAcquire(0, 1u << 18, buffer.data()), 0u);
        ASSERT_TRUE(Waiting(*board));
        ASSERT_EQ(KORVOSIM_TriggerADC(board->Id()), 0u);
        ADC_BulkAbort(0);
        const uint32_t result = Finish().Result;
        EXPECT_TRUE(result == 0 || result == 995) << result;
        board->ClearIn(0x86);
        std::vector<uint16_t> scan(16);
        ASSERT_EQ(ADC_GetScan(0, scan.data()), 0u) << round;
    }
}

// An unplug ends a waiting acquisition; the lost slot answers 1617, its abort frees the worker,
// and once the loss is acknowledged the board plugged in again acquires in the same slot.
TEST_P(BulkAcquireTest, UnplugEndsTheAcquisition) {
    auto board = PlugTriggered(k16Channels);
    std::vector<uint16_t> buffer(512);
    ASSERT_EQ(ADC_BulkAcquire(0, 1024, buffer.data()), 0u);
    ASSERT_TRUE(Waiting(*board));
    ASSERT_EQ(KORVOSIM_DetachBoard(board->Id()), 0u);
    ASSERT_TRUE(AcquisitionEnded());
    uint32_t left = 0;
    EXPECT_EQ(ADC_BulkPoll(0, &left), 1617u);
    EXPECT_EQ(ADC_BulkAbort(0), 1617u);
    EXPECT_EQ(acquisition::BulkWorkerOf(0), nullptr);
    EXPECT_EQ(ADC_BulkAbort(0), 1617u);

    EXPECT_EQ(ClearDevices(), 0u);
    auto again = PlugTriggered(k16Channels);
    EXPECT_EQ(ADC_BulkPoll(0, &left), 2u);
    EXPECT_EQ(AcquireOnce(*again, buffer.data(), 1024), 0u);
    EXPECT_EQ(buffer, Expected(*again, 512));
}

// A closed slot ends its acquisition too, and its abort frees the worker. A slot closed and
// filled again with its worker left forgets it; the next acquisition there frees it.
TEST_P(BulkAcquireTest, CloseEndsTheAcquisition) {
    auto board = PlugTriggered(k16Channels);
    std::vector<uint16_t> buffer(512);
    ASSERT_EQ(ADC_BulkAcquire(0, 1024, buffer.data()), 0u);
    ASSERT_TRUE(Waiting(*board));
    ASSERT_EQ(KORVO_CloseDevice(0), 0u);
    ASSERT_TRUE(AcquisitionEnded());
    EXPECT_EQ(ADC_BulkAbort(0), 2u);
    EXPECT_EQ(acquisition::BulkWorkerOf(0), nullptr);

    EXPECT_EQ(GetDevices(), 1u);
    ASSERT_EQ(ADC_BulkAcquire(0, 1024, buffer.data()), 0u);
    ASSERT_TRUE(Waiting(*board));
    const std::shared_ptr<TADCWorker> worker = acquisition::BulkWorkerOf(0);
    ASSERT_EQ(KORVO_ReloadDeviceLinks(), 0u);  // ends the acquisition as the close did
    ASSERT_TRUE(WaitFor([&] { return worker->Ended(); }));
    uint32_t left = 0;
    EXPECT_EQ(ADC_BulkPoll(0, &left), 2u);
    EXPECT_EQ(AcquireOnce(*board, buffer.data(), 1024), 0u);
    EXPECT_EQ(buffer, Expected(*board, 512));
}

}  // namespace
}  // namespace korvo::test
