// The library's version is the project's one version, as text and as a number.
#include <gtest/gtest.h>

#include <string>

#include "KORVO.h"

namespace {

TEST(Version, IsTheProjectVersion) {
    ASSERT_NE(KORVO_GetVersion(), nullptr);
    EXPECT_EQ(std::string(KORVO_GetVersion()), KORVO_PROJECT_VERSION);
    EXPECT_EQ(KORVO_GetVersionNumber(),
              KORVO_PROJECT_VERSION_MAJOR * 10000u + KORVO_PROJECT_VERSION_MINOR * 100u + KORVO_PROJECT_VERSION_PATCH);
}

}  // namespace
