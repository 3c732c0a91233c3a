#include "BenchSupport.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace korvo::bench {

TouchedBuffer::TouchedBuffer(size_t bytes) : size_(bytes) {
    const size_t rounded = (bytes + 63) / 64 * 64;
    void *p = std::aligned_alloc(64, rounded ? rounded : 64);
    if (!p) throw std::bad_alloc();
    data_.reset(static_cast<uint8_t *>(p));
    std::memset(p, 0xA5, rounded);  // faults every page in
}

void TouchedBuffer::Free::operator()(uint8_t *p) const { std::free(p); }

void PatternCheck::Check(const uint16_t *samples, size_t count) {
    if (count == 0) return;
    // Written as a count of mismatches with no early exit, so that the compiler makes one pass of
    // vector compares of it: the check must keep up with the stream it checks.
    uint64_t breaks = samples[0] != next_;
    for (size_t i = 1; i < count; ++i) breaks += samples[i] != static_cast<uint16_t>(samples[i - 1] + 1);
    breaks_ += breaks;
    samples_ += count;
    next_ = static_cast<uint16_t>(samples[count - 1] + 1);
}

}  // namespace korvo::bench
