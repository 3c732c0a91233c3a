// Tables of export calls that must each pass the prologue (the slot's index check) exactly once:
// an export whose steps called other exports would pass it once per step.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <vector>

#include "core/Core.h"

namespace korvo::test {

struct PassCase {
    const char *name;
    std::function<uint32_t()> call;
    uint32_t result;  // what the call returns
};

// Runs the cases in order: each gives its result and passes the prologue once.
inline void ExpectOnePassEach(const std::vector<PassCase> &cases) {
    for (const PassCase &c : cases) {
        SCOPED_TRACE(c.name);
        const uint64_t before = ProloguePasses();
        EXPECT_EQ(c.call(), c.result);
        EXPECT_EQ(ProloguePasses() - before, 1u);
    }
}

}  // namespace korvo::test
