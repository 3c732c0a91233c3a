// Placeholder until the family lands.
#include "KORVO.h"

uint32_t KORVOSIM_SetAnalogInput(uint32_t, uint32_t, double) { return KORVO_ERROR_NOT_SUPPORTED; }
uint32_t KORVOSIM_SetConverterError(uint32_t, double, double) { return KORVO_ERROR_NOT_SUPPORTED; }
uint32_t KORVOSIM_TriggerADC(uint32_t) { return KORVO_ERROR_NOT_SUPPORTED; }
