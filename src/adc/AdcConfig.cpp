// Placeholder until the family lands.
#include "KORVO.h"

uint32_t ADC_GetConfig(uint32_t, uint8_t *, uint32_t *) { return KORVO_ERROR_NOT_SUPPORTED; }
uint32_t ADC_SetConfig(uint32_t, uint8_t *, uint32_t *) { return KORVO_ERROR_NOT_SUPPORTED; }
uint32_t ADC_RangeAll(uint32_t, uint8_t *, uint32_t) { return KORVO_ERROR_NOT_SUPPORTED; }
uint32_t ADC_Range1(uint32_t, uint32_t, uint8_t, uint32_t) { return KORVO_ERROR_NOT_SUPPORTED; }
uint32_t ADC_ADMode(uint32_t, uint8_t, uint8_t) { return KORVO_ERROR_NOT_SUPPORTED; }
uint32_t ADC_SetScanLimits(uint32_t, uint32_t, uint32_t) { return KORVO_ERROR_NOT_SUPPORTED; }
uint32_t ADC_SetOversample(uint32_t, uint8_t) { return KORVO_ERROR_NOT_SUPPORTED; }
