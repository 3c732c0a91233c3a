/* Analog input on a simulated 64-channel board: put known levels on a few inputs, give the
 * converter a deliberate error (gain 0.2 % high, 40 counts of offset), scan in volts, calibrate
 * with ":AUTO:" (the board measures its internal references and the library computes the
 * correction tables), scan again, and print both scans side by side.
 *
 * Build: part of the examples (links the shared library). Run: ./adc_scan */
#include <stdint.h>
#include <stdio.h>

#include "KORVO.h"

#define BOARD_PID 0x8045u /* 64 channels; one range-code byte per group of four */
#define CHANNELS 64u
#define SCANNED 8u        /* channels 0-7 */

static int Check(const char *what, uint32_t result) {
    if (result != KORVO_SUCCESS) fprintf(stderr, "%s failed: %u\n", what, (unsigned)result);
    return result == KORVO_SUCCESS;
}

/* The slot of the board that the last enumeration added: the lowest bit new to the mask. */
static uint32_t NewSlot(uint32_t before, uint32_t after) {
    uint32_t added = after & ~before;
    uint32_t slot = 0;
    if (added == 0) return 0xFFFFFFFFu;
    while ((added & 1u) == 0) {
        added >>= 1;
        ++slot;
    }
    return slot;
}

int main(void) {
    static const double levels[SCANNED] = {0.0, 1.25, 2.5, 5.0, 7.5, 9.0, 9.9, 3.3};
    double before[CHANNELS], after[CHANNELS];
    uint32_t boardId = 0;
    uint32_t c;

    const uint32_t known = GetDevices();
    if (!Check("KORVOSIM_AttachBoard", KORVOSIM_AttachBoard(BOARD_PID, 0x5CA9, KORVOSIM_GENERIC_DRIVER, &boardId)))
        return 1;
    const uint32_t device = NewSlot(known, GetDevices());
    if (device == 0xFFFFFFFFu) {
        fprintf(stderr, "the simulated board was not found\n");
        return 1;
    }
    printf("simulated board %u (product 0x%04X, %u channels) is device %u\n", (unsigned)boardId, BOARD_PID,
           CHANNELS, (unsigned)device);

    for (c = 0; c < SCANNED; ++c)
        if (!Check("KORVOSIM_SetAnalogInput", KORVOSIM_SetAnalogInput(boardId, c, levels[c]))) return 1;
    if (!Check("KORVOSIM_SetConverterError", KORVOSIM_SetConverterError(boardId, 1.002, 40.0))) return 1;

    /* Every channel group in 0-10 V, channels 0-7, 16 conversions per channel. */
    uint8_t ranges[16] = {0};
    if (!Check("ADC_RangeAll", ADC_RangeAll(device, ranges, 0))) return 1;
    if (!Check("ADC_SetScanLimits", ADC_SetScanLimits(device, 0, SCANNED - 1))) return 1;
    if (!Check("ADC_SetOversample", ADC_SetOversample(device, 15))) return 1;

    if (!Check("ADC_GetScanV", ADC_GetScanV(device, before))) return 1;
    if (!Check("ADC_SetCal(\":AUTO:\")", ADC_SetCal(device, ":AUTO:"))) return 1;
    if (!Check("ADC_GetScanV", ADC_GetScanV(device, after))) return 1;

    printf("\nchannel    input V   before cal   after cal   (error before / after, mV)\n");
    for (c = 0; c < SCANNED; ++c)
        printf("%7u  %9.4f  %11.5f  %10.5f   %8.2f / %6.2f\n", (unsigned)c, levels[c], before[c], after[c],
               1000.0 * (before[c] - levels[c]), 1000.0 * (after[c] - levels[c]));

    double low = 0.0, high = 0.0;
    if (Check("ADC_GetCalRefV", ADC_GetCalRefV(device, 0, &low)) && Check("ADC_GetCalRefV", ADC_GetCalRefV(device, 1, &high)))
        printf("\ninternal references after calibration: low %.5f V, high %.5f V\n", low, high);

    KORVO_CloseDevice(device);
    KORVOSIM_DetachBoard(boardId);
    /* Calibrated, the 5 V input reads within a millivolt. */
    return after[3] - levels[3] < 0.001 && levels[3] - after[3] < 0.001 ? 0 : 1;
}
