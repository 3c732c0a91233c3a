// Two additions for applications beyond the board operations: the text of a result code, and the
// USB vendor ID that the system's USB back end looks for.
#include "KORVO.h"
#include "core/Core.h"
#include "core/Guard.h"

// The texts come from the one result-code table of KORVO.h, so a code added there has its text
// here at once and the two cannot drift apart.
const char *KORVO_ErrorText(uint32_t Code) {
    switch (Code) {
#define KORVO_ERROR_TEXT_ROW(name, value, text) \
    case value##u: return text;
        KORVO_RESULT_CODES(KORVO_ERROR_TEXT_ROW)
#undef KORVO_ERROR_TEXT_ROW
    default: return "unknown result code";
    }
}

// A packaged library is built before anyone knows which vendor ID its users' boards carry; this
// names it at run time. The simulated bus has no use for it, nor has a back end that finds its
// boards through the operating system's driver classes: those answer KORVO_ERROR_NOT_SUPPORTED.
uint32_t KORVO_SetUsbVendorID(uint32_t VendorID) {
    KORVO_GUARD_BEGIN
    if (VendorID > 0xFFFF) return KORVO_ERROR_INVALID_PARAMETER;  // USB vendor IDs are 16 bits
    if (!korvo::ThePlatform().SetUsbVendorId(static_cast<uint16_t>(VendorID))) return korvo::ThreadLastError();
    return KORVO_SUCCESS;
    KORVO_GUARD_END
}
