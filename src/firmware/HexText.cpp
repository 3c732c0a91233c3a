/*
 * Turns text into lines, hex digits into numbers and bytes, and Intel HEX lines into addressed
 * data chunks. ParseHexImage builds on the hex helpers and makes two passes: the first checks
 * every line, the second collects the data. A bad line anywhere therefore yields an empty result,
 * never a partial image. Nothing is shared between calls.
 */
#include "firmware/HexText.h"

#include <fstream>
#include <iterator>

namespace korvo {
namespace hex {

std::vector<std::string> SplitLines(const std::string &text) {
    // The extra CR flushes the last piece through the loop's own branch. An LF here would merge
    // with a trailing CR and lose the final empty piece.
    const std::string padded = text + '\r';
    std::vector<std::string> lines;
    std::string line;
    for (size_t i = 0; i < padded.size(); ++i) {
        const char c = padded[i];
        if (c != '\r' && c != '\n') {
            line += c;
            continue;
        }
        lines.push_back(std::move(line));
        // A moved-from string has unspecified content, so it is emptied before reuse.
        line.clear();
        if (c == '\r' && i + 1 < padded.size() && padded[i + 1] == '\n') ++i;
    }
    return lines;
}

std::pair<std::string, std::string> SplitAtChar(const std::string &text, char separator) {
    const size_t at = text.find(separator);
    if (at == std::string::npos) return {text, std::string()};
    return {text.substr(0, at), text.substr(at + 1)};
}

bool IsHexText(const std::string &text) {
    for (const char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

uint8_t HexDigitValue(char c) {
    if (c >= '0' && c <= '9') return static_cast<uint8_t>(c - '0');
    if (c >= 'A' && c <= 'F') return static_cast<uint8_t>(c - 'A' + 10);
    if (c >= 'a' && c <= 'f') return static_cast<uint8_t>(c - 'a' + 10);
    throw HexError("Invalid hex character \"" + std::string(1, c) + "\"");
}

uint32_t HexToInt(const std::string &text) {
    uint32_t value = 0;
    // Beyond eight digits the highest ones are shifted out; an empty text gives 0.
    for (const char c : text) value = value << 4 | HexDigitValue(c);
    return value;
}

std::vector<uint8_t> HexToBytes(const std::string &text) {
    std::vector<uint8_t> bytes((text.size() + 1) / 2);
    // Filled from the last byte to the first; an odd text runs out of digits on the first byte.
    for (size_t k = bytes.size(); k-- > 0;) {
        const char high = text[2 * k];
        const char low = 2 * k + 1 < text.size() ? text[2 * k + 1] : '\0';
        bytes[k] = static_cast<uint8_t>(HexDigitValue(high) << 4 | HexDigitValue(low));
    }
    return bytes;
}

bool ReadTextFile(const std::string &name, std::string &content) {
    // Binary mode keeps CR LF pairs as stored.
    std::ifstream in(name, std::ios::binary);
    if (!in) return false;
    content.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

}  // namespace hex

THexChunks ParseHexImage(const std::vector<std::string> &lines) {
    using namespace hex;
    // A record: ":" count(2) address(4) type(2) data(2 x count) checksum(2).
    for (const std::string &line : lines) {
        if (line.empty()) continue;
        // These checks guarantee whole bytes and at least five of them, so HexToBytes cannot throw
        // and record[0] exists.
        if (line[0] != ':' || !IsHexText(line.substr(1)) || line.size() % 2 == 0 || line.size() < 11) return {};
        const std::vector<uint8_t> record = HexToBytes(line.substr(1));
        uint8_t sum = 0;
        for (const uint8_t byte : record) sum = static_cast<uint8_t>(sum + byte);
        // A corrupted record would load wrong bytes into the controller: the image is refused.
        if (sum != 0 || record[0] != record.size() - 5) return {};
    }
    THexChunks chunks;
    for (const std::string &line : lines) {
        if (line.empty() || line.substr(7, 2) != "00") continue;
        THexChunk chunk;
        chunk.Addr = static_cast<uint16_t>(HexToInt(line.substr(3, 4)));
        // Nine characters precede the data and two follow, hence 11; a zero count gives an empty
        // chunk.
        chunk.Data = HexToBytes(line.substr(9, line.size() - 11));
        chunks.push_back(std::move(chunk));
    }
    return chunks;
}

}  // namespace korvo
