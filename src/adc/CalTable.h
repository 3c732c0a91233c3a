// The converter's correction tables and the arithmetic that builds them. A table has one entry per
// raw conversion result; the board delivers the entry instead of the raw count. Everything here
// is pure: the board is reached elsewhere (CalUpload.h).
#pragma once

#include <cstdint>
#include <vector>

#include "protocol/Adc.h"

namespace korvo::adc {

// Entries of one table, and its size as it travels: little-endian 16-bit words.
using protocol::adc::kCalEntries;
using protocol::adc::kCalTableBytes;

using TCalTable = std::vector<uint16_t>;  // kCalEntries entries

// The ideal unipolar (0-10 V) count of the high reference when the board has none stored.
inline constexpr double kDefaultReferenceCounts = protocol::adc::kNominalReferenceCounts;

// What a table stands on: two raw readings and the counts they must become. The low reference
// always becomes count 0 (0 V); the high one becomes Target, the ideal unipolar count of its
// voltage. In a bipolar table both are then moved into the upper half of the bipolar range,
// where 0 V is count 32768 and a count c in 0-10 V sits at 32768 + c / 2.
struct TCalLine {
    double Low;       // raw reading of the low reference
    double High;      // raw reading of the high reference
    double Target;    // ideal unipolar count of the high reference
    bool Bipolar;

    // The corrected count of a raw count, before rounding and limiting.
    double At(double raw) const;
};

// The reference target of the board's stored word: the word itself, or the default for a word
// that is missing (0) or erased (0xFFFF).
double ReferenceTarget(uint16_t storedWord);

// A table with entry i = i: no correction.
TCalTable IdentityTable();

// The table of a line: every entry the line's value at that raw count, rounded to the nearest
// integer (halves to even) and limited to 0-65535.
TCalTable LineTable(const TCalLine &line);

// The table of a board whose references read their nominal values (66 and 65087 raw counts).
TCalTable NominalTable(double target);

// The table as it goes on the pipe and into a calibration file, and back.
std::vector<uint8_t> TableBytes(const TCalTable &table);
TCalTable TableFromBytes(const uint8_t *bytes);  // kCalTableBytes bytes

}  // namespace korvo::adc
