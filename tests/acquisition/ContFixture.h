// The streaming suites' fixture: a 16-channel analog board in slot 0 streaming the counting pattern
// (sample k of an acquisition = k mod 65536), the bus clock under the test's hand, and a recorder
// of what the continuous-acquisition callback received.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "adc/AdcFixture.h"
#include "sim/AdcModel.h"

namespace korvo::test {

// Everything one acquisition handed to its callback, checked against the counting pattern as it
// arrives. The callback can be held at its next buffer, to play an application that falls behind.
class Delivery {
public:
    struct Call {
        uint32_t Size, Flags;
        bool operator==(const Call &) const = default;
    };

    Delivery();
    ~Delivery();

    // The callback to give a start, with Context().
    static void Callback(uint16_t *pBuf, uint32_t BufSize, uint32_t Flags, uint32_t Context);
    uint32_t Context() const { return context_; }

    // Holds the callback at the next buffer until Release (which also lets a held call go on).
    void Hold();
    void Release();

    // Waits until `count` buffers (calls other than the final one) have arrived, or the final call.
    bool WaitForBuffers(size_t count);
    bool WaitForFinal();

    std::vector<Call> Calls() const;
    size_t Buffers() const;
    uint32_t Finals() const;
    bool FinalWasLast() const;
    uint64_t Samples() const;  // whole samples delivered
    // False once a byte broke the counting pattern (a sample lost, doubled or out of order).
    bool InOrder() const;

private:
    void Receive(const uint16_t *pBuf, uint32_t BufSize, uint32_t Flags);

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    uint32_t context_;
    bool held_ = false;
    std::vector<Call> calls_;
    uint32_t finals_ = 0;
    bool callAfterFinal_ = false;
    uint64_t bytes_ = 0;
    bool inOrder_ = true;
};

class ContFixture : public AdcFixture {
protected:
    void TearDown() override;

    // Plugs the 16-channel board, streaming the counting pattern, paced from the bus clock.
    std::shared_ptr<sim::Board> PlugCounting(uint32_t kind);
    // Unplugs every board and plugs the counting board in again (slot 0).
    std::shared_ptr<sim::Board> Replug(uint32_t kind);

    static sim::SimClock &Clock() { return sim::Bus::Instance().Clock(); }
    // Stops the bus clock; Convert moves it on by `samples` conversions of the unclocked start
    // (1 MHz).
    static void StopClock() { Clock().SetManual(true); }
    static void Convert(uint64_t samples) { Clock().Advance(samples * 1000); }

    uint32_t Start(uint32_t bufSize, uint32_t baseBufCount) {
        return ADC_BulkContinuousCallbackStart(0, bufSize, baseBufCount, delivery.Context(), &Delivery::Callback);
    }
    // The pool's three counts, as ADC_BulkContinuousDebug gives them.
    struct Pool {
        uint32_t Blanks = 0, Accessings = 0, GotDatas = 0;
        bool operator==(const Pool &) const = default;
        uint32_t Size() const { return Blanks + Accessings + GotDatas; }
    };
    static Pool PoolNow();

    Delivery delivery;  // outlives the acquisition: TearDown ends it first
};

// A control request as traced: direction, request, wValue, wIndex and the data moved.
struct Request {
    uint8_t Type, Code;
    uint16_t Value, Index;
    std::vector<uint8_t> Data;
    bool operator==(const Request &) const = default;
};
std::vector<Request> ControlRequests(const std::vector<TracedTransfer> &traced);
// The sizes that the bulk reads asked for.
std::vector<uint32_t> BulkReads(const std::vector<TracedTransfer> &traced);

std::ostream &operator<<(std::ostream &os, const Delivery::Call &c);
std::ostream &operator<<(std::ostream &os, const Request &r);

// Suites that run on both driver paths.
class ContDriverTest : public ContFixture, public ::testing::WithParamInterface<uint32_t> {
protected:
    std::shared_ptr<sim::Board> PlugCounting() { return ContFixture::PlugCounting(GetParam()); }
    std::shared_ptr<sim::Board> Replug() { return ContFixture::Replug(GetParam()); }
};

}  // namespace korvo::test
