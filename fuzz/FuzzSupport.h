// What the fuzz targets share: a reader that takes fields off the front of an input, a private
// folder for the files an input becomes, and simulated boards plugged in once per process.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace korvo::fuzz {

// Fields off the front of a fuzzer input; past the end every field reads 0 and Rest is empty.
class Input {
public:
    Input(const uint8_t *data, size_t size) : data_(data), size_(size) {}

    uint8_t Byte() { return at_ < size_ ? data_[at_++] : 0; }
    uint16_t Word() { return static_cast<uint16_t>(Byte() | Byte() << 8); }
    uint32_t Long() { return static_cast<uint32_t>(Word() | static_cast<uint32_t>(Word()) << 16); }
    // Up to `count` bytes (fewer at the end of the input).
    std::vector<uint8_t> Bytes(size_t count);
    // Everything not taken yet.
    std::vector<uint8_t> Rest() { return Bytes(size_ - at_); }
    std::string RestText();

private:
    const uint8_t *data_;
    size_t size_;
    size_t at_ = 0;
};

// A path in this process's own temporary folder (made on first use, removed at exit).
std::string TempPath(const std::string &name);
// Writes the bytes as the whole file; aborts when it cannot (a broken run, not a finding).
void WriteFile(const std::string &path, const void *data, size_t size);

// Plugs in a simulated board and enumerates; aborts when the board does not take.
uint32_t AttachBoard(uint32_t productId, uint32_t driverKind);
// The device index the enumeration gave the board, or aborts.
uint32_t SlotOf(uint32_t productId);

// Ends the run when a property of the library does not hold: a finding.
[[noreturn]] void Violation(const char *what);

}  // namespace korvo::fuzz
