// Text utilities for firmware lists and Intel HEX images: lines, hex digits, records.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace korvo {

// A malformed hex text; the message names the offending character.
class HexError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

namespace hex {

// Cuts a text at every CR and every LF (CR LF counts as one break). A text that ends with a line
// break yields a final empty piece.
std::vector<std::string> SplitLines(const std::string &text);
// The text before and after the first `separator`; the whole text and "" when it is absent.
std::pair<std::string, std::string> SplitAtChar(const std::string &text, char separator);
// True when every character is a hex digit of either case (true for "").
bool IsHexText(const std::string &text);
// 0-15 for a hex digit; HexError "Invalid hex character "c"" for anything else.
uint8_t HexDigitValue(char c);
// The value of hex digits, most significant first, in 32 bits.
uint32_t HexToInt(const std::string &text);
// Pairs of hex digits as bytes, high digit first; an odd length is a HexError.
std::vector<uint8_t> HexToBytes(const std::string &text);
// The whole content of a file (others may read and write it meanwhile); false when it cannot be
// read.
bool ReadTextFile(const std::string &name, std::string &content);

}  // namespace hex

// One data record of an image: bytes to store at a 16-bit controller address.
struct THexChunk {
    uint16_t Addr = 0;
    std::vector<uint8_t> Data;
};
using THexChunks = std::vector<THexChunk>;

// The data records of an image's lines, in file order. Every non-empty line must be a well-formed
// record (":", hex digits, odd length, a byte count that matches its data, a checksum that sums
// the record to 0); if one is not, the image is invalid and the result is empty. Only data
// records (type 00) are kept.
THexChunks ParseHexImage(const std::vector<std::string> &lines);

// One image and the product ID it serves; bit 15 is cleared on both sides, so an image listed
// under a board's running product ID also serves the same board while it waits.
struct TPIDFirmData {
    uint16_t PID = 0;
    THexChunks FirmContent;
};

// The images a caller's list of "PID=file" lines names, in list order; entries that cannot be
// used (a comment line starting with ';', a key that is not hex, a file that is not there or
// holds no valid image) are left out.
std::vector<TPIDFirmData> ReadFirmwareList(const std::string &list);

}  // namespace korvo
