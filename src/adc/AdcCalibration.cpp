// Placeholder until the family lands.
#include "KORVO.h"

uint32_t ADC_QueryCal(uint32_t) { return KORVO_ERROR_NOT_SUPPORTED; }
uint32_t ADC_SetCal(uint32_t, const char *) { return KORVO_ERROR_NOT_SUPPORTED; }
uint32_t ADC_SetCalAndSave(uint32_t, const char *, const char *) { return KORVO_ERROR_NOT_SUPPORTED; }
uint32_t ADC_Initialize(uint32_t, uint8_t *, uint32_t *, const char *) { return KORVO_ERROR_NOT_SUPPORTED; }
