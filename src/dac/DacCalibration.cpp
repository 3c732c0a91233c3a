// Per-channel calibration of the analog outputs. Each channel has a table of 65536 words in the
// board's flash, two 64 KiB sectors at Channel x 128 KiB. A table is loaded from a text file of
// one integer per line, or removed: the sectors are erased and the board is told to go back to
// its uncorrected output (request 240).
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "core/Guard.h"
#include "dac/DacInternal.h"

namespace korvo::dac {
namespace {

constexpr uint32_t kTableEntries = 65536;
constexpr uint32_t kTableBytes = 2 * kTableEntries;
constexpr uint32_t kSectorsPerTable = 2;
// Only this much of a file is read: far more than the longest table text.
constexpr size_t kMaxFileBytes = 134217728;
constexpr size_t kReadChunk = 1u << 20;
constexpr char kCR = 13, kLF = 10;

bool IsBlank(char c) { return static_cast<unsigned char>(c) <= 32; }

int DigitValue(char c, bool hex) {
    if (c >= '0' && c <= '9') return c - '0';
    if (!hex) return -1;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// One trimmed line as an integer that fits 32 signed bits: decimal, or hexadecimal behind "$",
// "x" or "0x" (either case), each with an optional sign.
bool ParseInteger(std::string_view text, int32_t &value) {
    size_t at = 0;
    const bool negative = !text.empty() && text[0] == '-';
    if (!text.empty() && (text[0] == '-' || text[0] == '+')) ++at;
    bool hex = false;
    if (at < text.size() && (text[at] == '$' || text[at] == 'x' || text[at] == 'X')) {
        hex = true;
        ++at;
    } else if (at + 1 < text.size() && text[at] == '0' && (text[at + 1] == 'x' || text[at + 1] == 'X')) {
        hex = true;
        at += 2;
    }
    if (at == text.size()) return false;
    const uint64_t limit = negative ? uint64_t{1} << 31 : (uint64_t{1} << 31) - 1;
    uint64_t magnitude = 0;
    for (; at < text.size(); ++at) {
        const int digit = DigitValue(text[at], hex);
        if (digit < 0) return false;
        magnitude = magnitude * (hex ? 16 : 10) + static_cast<uint64_t>(digit);
        if (magnitude > limit) return false;
    }
    value = negative ? static_cast<int32_t>(-static_cast<int64_t>(magnitude)) : static_cast<int32_t>(magnitude);
    return true;
}

// Maps the C library's error after a failed open or read to the system's error number.
uint32_t FileError(int error) {
    switch (error) {
        case ENOENT:
        case ENOTDIR:
            return KORVO_ERROR_NO_BOARD;  // the file is not there
        case EACCES:
        case EPERM:
            return KORVO_ERROR_ACCESS_DENIED;
        case ENOMEM:
            return KORVO_ERROR_TOO_MUCH;
        default:
            return KORVO_ERROR_TRANSFER_FAILED;
    }
}

struct FileCloser {
    void operator()(std::FILE *file) const { std::fclose(file); }
};

// The first kMaxFileBytes of a file. Read in chunks, so that no size query (which a file growing
// or shrinking meanwhile would make wrong) is needed.
uint32_t ReadCalibrationFile(const char *name, std::string &content) {
    errno = 0;
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(name, "rb"));
    if (!file) return FileError(errno);
    try {
        while (content.size() < kMaxFileBytes) {
            const size_t want = std::min(kReadChunk, kMaxFileBytes - content.size());
            const size_t had = content.size();
            content.resize(had + want);
            const size_t got = std::fread(content.data() + had, 1, want, file.get());
            content.resize(had + got);
            if (got < want) {
                if (std::ferror(file.get())) return FileError(errno);
                break;
            }
        }
    } catch (const std::bad_alloc &) {
        return KORVO_ERROR_TOO_MUCH;
    }
    return KORVO_SUCCESS;
}

uint32_t EraseTable(BoardRef board, uint32_t channel) {
    for (uint32_t i = 0; i < kSectorsPerTable; ++i) {
        const uint32_t result = FlashEraseSector(board, static_cast<int32_t>(kSectorsPerTable * channel + i));
        if (result != KORVO_SUCCESS) return result;
    }
    return KORVO_SUCCESS;
}

}  // namespace

// Every LF counts as a line end like CR, and empty lines are skipped, so CR, LF and CR LF files
// all read alike. The end of the text ends the last line. One pass over the text.
uint32_t ParseCalibrationText(std::string_view text, std::vector<uint16_t> &table) {
    table.assign(kTableEntries, 0);
    size_t at = 0;
    for (uint32_t entry = 0; entry < kTableEntries;) {
        if (at >= text.size()) return KORVO_ERROR_SHORT;
        size_t end = at;
        while (end < text.size() && text[end] != kCR && text[end] != kLF) ++end;
        if (end == at) {
            ++at;
            continue;
        }
        size_t first = at, last = end;
        while (first < last && IsBlank(text[first])) ++first;
        while (last > first && IsBlank(text[last - 1])) --last;
        int32_t value = 0;
        if (!ParseInteger(text.substr(first, last - first), value)) return KORVO_ERROR_INVALID_DATA;
        table[entry++] = static_cast<uint16_t>(static_cast<uint32_t>(value));
        at = end + 1;
    }
    return KORVO_SUCCESS;
}

}  // namespace korvo::dac

using namespace korvo;
using namespace korvo::dac;

uint32_t DACSetChannelCal(uint32_t DeviceIndex, uint32_t Channel, const char *CalFileName) {
    KORVO_GUARD_BEGIN
    uint32_t result = PrepareCapability(
        DeviceIndex, [](const TDeviceData &d) { return d.FlashSectors != 0 && d.bDACChannelCal; });
    if (result != KORVO_SUCCESS) return result;
    if (CalFileName == nullptr) return KORVO_ERROR_INVALID_PARAMETER;
    if (Channel >= DeviceTable[DeviceIndex].ImmDACs) return KORVO_ERROR_OUT_OF_RANGE;
    // The two names are matched exactly: ":none:" is a file name.
    if (std::strcmp(CalFileName, ":1TO1:") == 0 || std::strcmp(CalFileName, ":NONE:") == 0) {
        result = EraseTable(BoardRef{DeviceIndex}, Channel);
        if (result != KORVO_SUCCESS) return result;
        return RawVendorWrite(DeviceIndex, kCalibrationReset, 0, static_cast<uint16_t>(Channel), 0, nullptr);
    }
    std::string content;
    result = ReadCalibrationFile(CalFileName, content);
    if (result != KORVO_SUCCESS) return result;
    std::vector<uint16_t> table;
    result = ParseCalibrationText(content, table);
    if (result != KORVO_SUCCESS) return result;
    std::vector<uint8_t> bytes(kTableBytes);
    for (uint32_t i = 0; i < kTableEntries; ++i) {
        bytes[2 * i] = static_cast<uint8_t>(table[i]);
        bytes[2 * i + 1] = static_cast<uint8_t>(table[i] >> 8);
    }
    // A failure after the first erase leaves the table partly erased; nothing is rolled back.
    result = EraseTable(BoardRef{DeviceIndex}, Channel);
    if (result != KORVO_SUCCESS) return result;
    return FlashWrite(BoardRef{DeviceIndex}, Channel * kTableBytes, kTableBytes, bytes.data());
    KORVO_GUARD_END
}
