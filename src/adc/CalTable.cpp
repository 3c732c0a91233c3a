// Table arithmetic of the converter's calibration. The line through the two references is
// evaluated in double precision for every raw count and rounded once, at the end, so that a
// table built on the host is the same table on every platform.
#include "adc/CalTable.h"

#include <cmath>

#include "adc/AdcInternal.h"

namespace korvo::adc {
namespace {

constexpr double kBipolarZero = 32768.0;   // count of 0 V in a bipolar range
constexpr double kNominalLow = 66.0;       // raw readings of the references of a nominal board
constexpr double kNominalHigh = 65087.0;
constexpr double kTopCount = 65535.0;

uint16_t LimitedCount(double value) {
    const double rounded = RoundHalfEven(value);
    if (!(rounded > 0.0)) return 0;  // also a NaN: a line through two equal readings has no slope
    if (rounded >= kTopCount) return static_cast<uint16_t>(kTopCount);
    return static_cast<uint16_t>(rounded);
}

}  // namespace

double TCalLine::At(double raw) const {
    const double unipolar = (raw - Low) / (High - Low) * Target;
    return Bipolar ? (unipolar + 2.0 * kBipolarZero) * 0.5 : unipolar;
}

double ReferenceTarget(uint16_t storedWord) {
    return storedWord == 0 || storedWord == 0xFFFF ? kDefaultReferenceCounts : storedWord;
}

TCalTable IdentityTable() {
    TCalTable table(kCalEntries);
    for (uint32_t i = 0; i < kCalEntries; ++i) table[i] = static_cast<uint16_t>(i);
    return table;
}

TCalTable LineTable(const TCalLine &line) {
    TCalTable table(kCalEntries);
    for (uint32_t i = 0; i < kCalEntries; ++i) table[i] = LimitedCount(line.At(i));
    return table;
}

TCalTable NominalTable(double target) { return LineTable({kNominalLow, kNominalHigh, target, false}); }

std::vector<uint8_t> TableBytes(const TCalTable &table) {
    std::vector<uint8_t> bytes(kCalTableBytes);
    for (uint32_t i = 0; i < kCalEntries; ++i) {
        bytes[2 * i] = static_cast<uint8_t>(table[i]);
        bytes[2 * i + 1] = static_cast<uint8_t>(table[i] >> 8);
    }
    return bytes;
}

TCalTable TableFromBytes(const uint8_t *bytes) {
    TCalTable table(kCalEntries);
    for (uint32_t i = 0; i < kCalEntries; ++i) table[i] = static_cast<uint16_t>(bytes[2 * i] | bytes[2 * i + 1] << 8);
    return table;
}

}  // namespace korvo::adc
