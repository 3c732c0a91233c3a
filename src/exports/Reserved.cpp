// Operations kept for callers written against earlier boards that this library does not offer.
#include "KORVO.h"

// There is no device-selection dialog: a caller picks boards by index, serial number or EEPROM
// contents.
uint32_t SelectDeviceViaUI(void *, void *, void *, void *, void *, void *, void *) {
    return KORVO_ERROR_NOT_SUPPORTED;
}
