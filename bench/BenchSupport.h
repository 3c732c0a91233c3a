// What the benchmarks share: buffers whose pages are in memory before the clock starts, the
// check of the simulated board's counting pattern, and the simulated streaming board itself.
//
// Every figure that scripts/bench.sh prints is a ratio of two benchmarks of one run, so that the
// machine's speed cancels out: each library path is measured beside a plain loop doing the same
// work by hand.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace korvo::bench {

inline constexpr size_t kMiB = size_t{1} << 20;

// A buffer of `bytes` bytes, 64-byte aligned, every page of it written once, so that the first
// touch of a page is never part of a measurement.
class TouchedBuffer {
public:
    explicit TouchedBuffer(size_t bytes);
    uint8_t *Bytes() { return data_.get(); }
    uint16_t *Words() { return reinterpret_cast<uint16_t *>(data_.get()); }
    size_t Size() const { return size_; }

private:
    struct Free {
        void operator()(uint8_t *p) const;
    };
    std::unique_ptr<uint8_t, Free> data_;
    size_t size_;
};

// Follows the counting pattern of a simulated board (sample k of an acquisition is k mod 65536)
// across the blocks of one acquisition. A break is a sample that does not follow the one before
// it: every lost, repeated or reordered stretch of samples makes at least one.
class PatternCheck {
public:
    // The samples that come next, in order.
    void Check(const uint16_t *samples, size_t count);
    uint64_t Samples() const { return samples_; }
    uint64_t Breaks() const { return breaks_; }

private:
    uint16_t next_ = 0;
    uint64_t samples_ = 0;
    uint64_t breaks_ = 0;
};

}  // namespace korvo::bench
