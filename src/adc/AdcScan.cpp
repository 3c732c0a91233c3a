// Placeholder until the family lands.
#include "KORVO.h"

uint32_t ADC_GetImmediate(uint32_t, uint32_t, uint16_t *) { return KORVO_ERROR_NOT_SUPPORTED; }
uint32_t ADC_GetScan(uint32_t, uint16_t *) { return KORVO_ERROR_NOT_SUPPORTED; }
uint32_t ADC_GetScanV(uint32_t, double *) { return KORVO_ERROR_NOT_SUPPORTED; }
uint32_t ADC_GetTrigScan(uint32_t, uint16_t *, int32_t) { return KORVO_ERROR_NOT_SUPPORTED; }
uint32_t ADC_GetTrigScanV(uint32_t, double *, int32_t) { return KORVO_ERROR_NOT_SUPPORTED; }
uint32_t ADC_GetChannelV(uint32_t, uint32_t, double *) { return KORVO_ERROR_NOT_SUPPORTED; }
uint32_t ADC_GetCalRefV(uint32_t, uint32_t, double *) { return KORVO_ERROR_NOT_SUPPORTED; }
