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

// A simulated 16-channel board with the bulk converter, plugged in and found in a slot of its
// own, streaming the counting pattern. Unpaced, it makes each read's data at once, so that a
// measurement is of the library and not of a board's sample clock. Unplugged at the end.
class StreamBoard {
public:
    static constexpr uint32_t kProductId = 0x8040;
    static constexpr uint32_t kChannels = 16;

    explicit StreamBoard(bool paced = false);
    ~StreamBoard();
    StreamBoard(const StreamBoard &) = delete;
    StreamBoard &operator=(const StreamBoard &) = delete;

    uint32_t Device() const { return device_; }
    uint32_t Id() const { return id_; }
    // Empty when the board is ready; otherwise what failed.
    const std::string &Error() const { return error_; }

private:
    bool Require(const char *what, uint32_t result);
    uint32_t id_ = 0;
    uint32_t device_ = ~0u;
    std::string error_;
};

}  // namespace korvo::bench
