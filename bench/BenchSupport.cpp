/*
 * Gives the benchmarks resident memory, a running count of pattern breaks and a simulated board
 * set to stream. Board setup doesn't throw: it stops at the first failed step and keeps the reason
 * as text, which callers test before using the device.
 */
#include "BenchSupport.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "KORVO.h"

namespace korvo::bench {

TouchedBuffer::TouchedBuffer(size_t bytes) : size_(bytes) {
    // aligned_alloc wants a multiple of the alignment: 100 bytes become 128, and zero still gets
    // 64.
    const size_t rounded = (bytes + 63) / 64 * 64;
    void *p = std::aligned_alloc(64, rounded ? rounded : 64);
    if (!p) throw std::bad_alloc();
    data_.reset(static_cast<uint8_t *>(p));
    std::memset(p, 0xA5, rounded);  // faults every page in
}

void TouchedBuffer::Free::operator()(uint8_t *p) const { std::free(p); }

void PatternCheck::Check(const uint16_t *samples, size_t count) {
    if (count == 0) return;
    // Counted in blocks of a fixed length with no early exit, so that the compiler turns each
    // block into a few vector compares: the check must keep up with the stream it checks.
    constexpr size_t kBlock = 64;
    // Compared with the value carried over from the previous call, so a gap between two buffers
    // counts too.
    uint64_t breaks = samples[0] != next_;
    size_t i = 1;
    for (; i + kBlock <= count; i += kBlock) {
        uint32_t inBlock = 0;
        // The cast wraps 65535 + 1 to 0; in int arithmetic it would be 65536 and count as a break.
        for (size_t j = 0; j < kBlock; ++j) inBlock += samples[i + j] != static_cast<uint16_t>(samples[i + j - 1] + 1);
        breaks += inBlock;
    }
    for (; i < count; ++i) breaks += samples[i] != static_cast<uint16_t>(samples[i - 1] + 1);
    breaks_ += breaks;
    samples_ += count;
    // Resumes from the sample actually seen, so one gap isn't counted again in later calls.
    next_ = static_cast<uint16_t>(samples[count - 1] + 1);
}

StreamBoard::StreamBoard(bool paced) {
    const uint32_t known = GetDevices();
    if (!Require("KORVOSIM_AttachBoard", KORVOSIM_AttachBoard(kProductId, 0, KORVOSIM_GENERIC_DRIVER, &id_))) return;
    // Slots 0101 before and 0111 after leave 0010, so device_ becomes 1.
    const uint32_t added = GetDevices() & ~known;
    if (added == 0) {
        error_ = "the simulated board was not found";
        return;
    }
    for (device_ = 0; (added & (1u << device_)) == 0; ++device_) {
    }
    if (!Require("KORVOSIM_SetStreamSource", KORVOSIM_SetStreamSource(id_, 1))) return;
    Require("KORVOSIM_SetStreamPacing", KORVOSIM_SetStreamPacing(id_, paced ? 1 : 0));
}

StreamBoard::~StreamBoard() {
    // device_ stays ~0u when no slot was found.
    if (device_ < 32) KORVO_CloseDevice(device_);
    if (id_ != 0) KORVOSIM_DetachBoard(id_);
}

bool StreamBoard::Require(const char *what, uint32_t result) {
    if (result == KORVO_SUCCESS) return true;
    if (error_.empty()) error_ = std::string(what) + " failed with " + std::to_string(result);
    return false;
}

}  // namespace korvo::bench
