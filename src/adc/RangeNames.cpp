// The analog input ranges by name: the one list of spellings that the tool, the panel and the
// Python package all accept, so that a name means the same range wherever it is typed.
//
// A range code is three bits: bit 0 bipolar, bit 1 halves the 10 V span, bit 2 divides it by
// five. So the spans are 10, 5, 2 and 1 V, each unipolar (0 to N) or bipolar (-N to +N). A name
// must say both the span and the side: a bare "10" or "-10" could be 0-10 V or +-10 V, and is
// refused rather than guessed.
#include <array>
#include <string>
#include <string_view>

#include "KORVO.h"
#include "core/Guard.h"
#include "protocol/Adc.h"

namespace {

constexpr uint32_t kRangeCodes = korvo::protocol::adc::kRangeCodeBits + 1;
constexpr uint32_t kBipolarBit = korvo::protocol::adc::kBipolarBit;

// The name each code is shown with.
constexpr std::array<const char *, kRangeCodes> kRangeNames = {"0-10V", "+-10V", "0-5V", "+-5V",
                                                               "0-2V",  "+-2V",  "0-1V", "+-1V"};

// The span of a code in volts, as the digits typed.
constexpr std::array<std::string_view, kRangeCodes / 2> kSpans = {"10", "5", "2", "1"};

// The accepted spellings of each side, "N" standing for the span's digits. "\xC2\xB1" is the
// plus-minus sign in UTF-8. Names are compared after spaces are dropped, letters are lowered and
// one trailing "v" is taken off.
constexpr std::array<std::string_view, 3> kUnipolarForms = {"0-N", "0..N", "unipolarN"};
constexpr std::array<std::string_view, 5> kBipolarForms = {"+-N", "\xC2\xB1N", "-N..N", "-N-N", "bipolarN"};

// The name as it is compared: no spaces or tabs, ASCII letters in lower case, without its unit.
std::string Normalised(const char *name) {
    std::string text;
    for (const char *c = name; *c != '\0'; ++c) {
        if (*c == ' ' || *c == '\t') continue;
        text += (*c >= 'A' && *c <= 'Z') ? static_cast<char>(*c - 'A' + 'a') : *c;
    }
    if (!text.empty() && text.back() == 'v') text.pop_back();
    return text;
}

// True when `text` is `form` with its "N"s replaced by `span`.
bool Spells(std::string_view text, std::string_view form, std::string_view span) {
    for (const char c : form) {
        const std::string_view expected = c == 'N' ? span : std::string_view(&c, 1);
        if (text.substr(0, expected.size()) != expected) return false;
        text.remove_prefix(expected.size());
    }
    return text.empty();
}

template <size_t N>
bool SpellsAny(std::string_view text, const std::array<std::string_view, N> &forms, std::string_view span) {
    for (const std::string_view form : forms)
        if (Spells(text, form, span)) return true;
    return false;
}

}  // namespace

const char *KORVO_RangeName(uint32_t Code) { return Code < kRangeCodes ? kRangeNames[Code] : nullptr; }

uint32_t KORVO_ParseRangeName(const char *pName, uint32_t *pCode) {
    KORVO_GUARD_BEGIN
    if (pName == nullptr || pCode == nullptr) return KORVO_ERROR_INVALID_PARAMETER;
    const std::string text = Normalised(pName);
    for (uint32_t spanIndex = 0; spanIndex < kSpans.size(); ++spanIndex) {
        // The span's bits sit above the bipolar bit: span index 1 is code 2 (halved), 2 is code 4
        // (a fifth), 3 is code 6 (a tenth).
        const uint32_t code = spanIndex << 1;
        if (SpellsAny(text, kUnipolarForms, kSpans[spanIndex])) {
            *pCode = code;
            return KORVO_SUCCESS;
        }
        if (SpellsAny(text, kBipolarForms, kSpans[spanIndex])) {
            *pCode = code | kBipolarBit;
            return KORVO_SUCCESS;
        }
    }
    return KORVO_ERROR_INVALID_PARAMETER;
    KORVO_GUARD_END
}
