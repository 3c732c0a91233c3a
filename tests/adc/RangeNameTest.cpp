// The range names every client accepts: each spelling to exactly one range code, everything else
// refused without touching the caller's code.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "KORVO.h"

namespace {

struct Spellings {
    uint32_t code;
    std::vector<std::string> names;
};

// Every form, with and without its unit, for every span; case and spaces vary.
const std::vector<Spellings> kAccepted = {
    {0, {"0-10V", "0-10", "0..10", "0..10v", "unipolar 10", "Unipolar10V", " 0 - 10 V "}},
    {1, {"+-10V", "+-10", "\xC2\xB1" "10", "\xC2\xB1 10 V", "-10..10", "-10..10V", "-10-10", "-10-10v", "bipolar 10",
         "BIPOLAR 10V"}},
    {2, {"0-5V", "0-5", "0..5", "0..5V", "unipolar 5", "unipolar 5 v"}},
    {3, {"+-5V", "+-5", "\xC2\xB1" "5", "\xC2\xB1" "5V", "-5..5", "-5..5v", "-5-5", "-5-5V", "bipolar 5", "Bipolar 5V"}},
    {4, {"0-2V", "0-2", "0..2", "0..2V", "unipolar 2", "UNIPOLAR 2V"}},
    {5, {"+-2V", "+-2", "\xC2\xB1" "2", "\xC2\xB1" "2v", "-2..2", "-2..2V", "-2-2", "-2-2V", "bipolar 2", "bipolar2v"}},
    {6, {"0-1V", "0-1", "0..1", "0..1V", "unipolar 1", "unipolar 1V"}},
    {7, {"+-1V", "+-1", "\xC2\xB1" "1", "\xC2\xB1" "1V", "-1..1", "-1..1V", "-1-1", "-1-1V", "bipolar 1", "bipolar 1V"}},
};

TEST(RangeNames, EverySpellingMeansItsRange) {
    for (const Spellings &s : kAccepted) {
        for (const std::string &name : s.names) {
            uint32_t code = 99;
            EXPECT_EQ(KORVO_ParseRangeName(name.c_str(), &code), 0u) << name;
            EXPECT_EQ(code, s.code) << name;
        }
    }
}

TEST(RangeNames, AnythingElseIsRefusedAndLeavesTheCode) {
    const char *refused[] = {
        "10", "-10", "10V", " 10 v ", "5", "+-3", "0-3V", "bipolar 3", "0-20", "", " ", "V", "0-10VV", "0-10 V V",
        "0-10mV", "bipolar", "UNIPOLAR", "+/-10", "0-10V!", "0-10.0V", "-10..-10", "1-10", "10-0", "0_10",
        "\xB1" "10",  // a Latin-1 plus-minus sign, not UTF-8
        "+-10V\n",
    };
    for (const char *name : refused) {
        uint32_t code = 99;
        EXPECT_EQ(KORVO_ParseRangeName(name, &code), 87u) << '"' << name << '"';
        EXPECT_EQ(code, 99u) << name;
    }
    uint32_t code = 99;
    EXPECT_EQ(KORVO_ParseRangeName(nullptr, &code), 87u);
    EXPECT_EQ(KORVO_ParseRangeName("0-10V", nullptr), 87u);
}

// The names shown are accepted back as the same code; there are eight.
TEST(RangeNames, NamesOfTheCodes) {
    const char *names[] = {"0-10V", "+-10V", "0-5V", "+-5V", "0-2V", "+-2V", "0-1V", "+-1V"};
    for (uint32_t code = 0; code < 8; ++code) {
        ASSERT_NE(KORVO_RangeName(code), nullptr);
        EXPECT_STREQ(KORVO_RangeName(code), names[code]);
        uint32_t back = 99;
        EXPECT_EQ(KORVO_ParseRangeName(KORVO_RangeName(code), &back), 0u);
        EXPECT_EQ(back, code);
    }
    EXPECT_EQ(KORVO_RangeName(8), nullptr);
    EXPECT_EQ(KORVO_RangeName(0xFFFFFFFF), nullptr);
}

}  // namespace
