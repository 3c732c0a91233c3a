// The library's version. The build passes the three parts of the project's one version number
// to this file alone, so that the library, the tool, the packages and the Python package can
// never disagree about it, and a new version rebuilds nothing else.
#include "KORVO.h"

#if !defined(KORVO_VERSION_MAJOR) || !defined(KORVO_VERSION_MINOR) || !defined(KORVO_VERSION_PATCH)
#error "the build defines KORVO_VERSION_MAJOR, KORVO_VERSION_MINOR and KORVO_VERSION_PATCH for this file"
#endif

#define KORVO_STRINGIZE_(x) #x
#define KORVO_STRINGIZE(x) KORVO_STRINGIZE_(x)

namespace {

// Two digits each for the minor and patch parts in the single number.
static_assert(KORVO_VERSION_MINOR < 100 && KORVO_VERSION_PATCH < 100, "the version number has two digits per part");

constexpr char kVersionText[] = KORVO_STRINGIZE(KORVO_VERSION_MAJOR) "." KORVO_STRINGIZE(
    KORVO_VERSION_MINOR) "." KORVO_STRINGIZE(KORVO_VERSION_PATCH);

}  // namespace

const char *KORVO_GetVersion(void) { return kVersionText; }

uint32_t KORVO_GetVersionNumber(void) {
    return KORVO_VERSION_MAJOR * 10000u + KORVO_VERSION_MINOR * 100u + KORVO_VERSION_PATCH;
}
