// What the suites of the simulated converter's streaming share: a converter board in slot 0, the
// acquisition commands of request 188, the FIFO level, bulk reads of the sample pipe (on this
// thread or another), and the counting pattern the reads are checked against.
#pragma once

#include <cstdint>
#include <future>
#include <memory>
#include <vector>

#include "adc/AdcFixture.h"
#include "sim/AdcModel.h"

namespace korvo::test {

inline constexpr uint8_t kArm[] = {5, 0, 0, 0}, kContinuous[] = {7, 0, 0, 1}, kStop[] = {2, 0, 2, 0};

class AdcStreamFixture : public AdcDriverTest {
protected:
    void TearDown() override {
        sim::Bus::Instance().Clock().SetManual(false);
        AdcDriverTest::TearDown();
    }

    sim::SimClock &Clock() { return sim::Bus::Instance().Clock(); }
    uint32_t Command(const uint8_t (&command)[4], uint32_t samples = 0) {
        return GenericVendorWrite(0, 188, static_cast<uint16_t>(samples >> 16), static_cast<uint16_t>(samples), 4,
                                  const_cast<uint8_t *>(command));
    }
    void SetTriggerMode(uint8_t mode) {
        std::vector<uint8_t> block = sim::AdcModel::Block(*board);
        block[17] = mode;
        sim::AdcModel::SetBlock(*board, block);
    }
    // One bulk read of up to `bytes` bytes: what arrived (empty on failure, with the result).
    std::vector<uint8_t> Read(uint32_t bytes, uint32_t *result = nullptr) {
        std::vector<uint8_t> data(bytes);
        uint32_t got = 0;
        const uint32_t r = OXU_GenericBulkIn(0, 0x86, data.data(), bytes, &got);
        if (result) *result = r;
        EXPECT_TRUE(result || r == 0) << r;
        data.resize(r == 0 ? got : 0);
        return data;
    }
    uint32_t FifoLevel() {
        uint8_t reply[4] = {};
        uint32_t size = 4;
        EXPECT_EQ(GenericVendorRead(0, 188, 0, 0, &size, reply), 0u);
        EXPECT_EQ(size, 4u);
        return reply[0] | reply[1] << 8 | reply[2] << 16 | static_cast<uint32_t>(reply[3]) << 24;
    }
    // A read on another thread, for the cases where it has to wait.
    std::future<std::vector<uint8_t>> ReadLater(uint32_t bytes) {
        return std::async(std::launch::async, [this, bytes] { return Read(bytes); });
    }
    bool Waiting(uint32_t reads = 1) { return WaitFor([&] { return board->BlockedReads() == reads; }); }

    std::shared_ptr<sim::Board> board;
};

// The counting pattern as bytes: sample k (from `first`) = k mod 65536, little-endian.
inline std::vector<uint8_t> Counting(uint64_t firstByte, size_t bytes) {
    std::vector<uint8_t> out(bytes);
    for (size_t i = 0; i < bytes; ++i) {
        const uint64_t b = firstByte + i;
        out[i] = static_cast<uint8_t>(static_cast<uint16_t>(b / 2) >> (b % 2 ? 8 : 0));
    }
    return out;
}

}  // namespace korvo::test
