/* Ring acquisition read back in volts: a simulated 16-channel board converts four inputs at known
 * levels, each in its own range, continuously into a ring of the library's; the application takes
 * whole scans out of the ring in volts whenever it likes, waiting at most a second for them, and
 * prints the mean of each channel. KORVO_GetRingLoss tells whether the reader fell so far behind
 * that the ring overwrote scans it had not read.
 *
 * Build: part of the examples (links the shared library). Run: ./adc_ring */
#include <stdint.h>
#include <stdio.h>

#include "KORVO.h"

#define BOARD_PID 0x8040u   /* 16 channels, a 20-byte configuration block */
#define FIRST 4u            /* channels 4-7 */
#define CHANNELS 4u
#define SCANS 250u          /* per read */
#define READS 8u
#define SERIAL 0x41A6u

static double Magnitude(double x) { return x < 0 ? -x : x; }

static int Check(const char *what, uint32_t result) {
    if (result != KORVO_SUCCESS) fprintf(stderr, "%s failed: %u\n", what, (unsigned)result);
    return result == KORVO_SUCCESS;
}

int main(void) {
    static const double levels[CHANNELS] = {1.25, -3.5, 4.0, -0.75};
    static const uint8_t ranges[CHANNELS] = {0, 1, 2, 3};     /* 0-10 V, +-10 V, 0-5 V, +-5 V */
    static const double steps[CHANNELS] = {10.0 / 65536, 20.0 / 65536, 5.0 / 65536, 10.0 / 65536};
    static double volts[SCANS * CHANNELS];
    double sums[CHANNELS] = {0};
    uint32_t boardId = 0, c, r, scansRead = 0;
    uint8_t block[20] = {0};
    uint32_t blockSize = sizeof block;
    uint64_t lost = 0;
    int ok = 1;

    if (!Check("KORVOSIM_AttachBoard", KORVOSIM_AttachBoard(BOARD_PID, SERIAL, KORVOSIM_GENERIC_DRIVER, &boardId)))
        return 1;
    GetDevices();
    const uint32_t device = GetDeviceBySerialNumber(SERIAL);
    if (device >= 32) {
        fprintf(stderr, "the simulated board was not found\n");
        return 1;
    }
    for (c = 0; c < CHANNELS; ++c)
        if (!Check("KORVOSIM_SetAnalogInput", KORVOSIM_SetAnalogInput(boardId, FIRST + c, levels[c]))) return 1;

    /* The block: a range code per channel (one byte per channel on this board), channels 4-7,
     * each converted four times in a row; TriggerMode 0 (the board's own clock). */
    for (c = 0; c < CHANNELS; ++c) block[FIRST + c] = ranges[c];
    block[18] = (uint8_t)(FIRST | (FIRST + CHANNELS - 1) << 4);
    block[19] = 3;
    /* Block written, no calibration file, a ring of 1 MiB in buffers of 64 KiB. */
    if (!Check("ADC_FullStartRing", ADC_FullStartRing(device, block, &blockSize, NULL, NULL, 1u << 20, 128))) return 1;

    for (r = 0; r < READS; ++r) {
        uint32_t scans = SCANS;
        /* Takes scans as they come, for at most a second. */
        if (!Check("ADC_ReadData", ADC_ReadData(device, block, &scans, volts, 1.0))) {
            ok = 0;
            break;
        }
        for (uint32_t s = 0; s < scans; ++s)
            for (c = 0; c < CHANNELS; ++c) sums[c] += volts[s * CHANNELS + c];
        scansRead += scans;
    }
    if (Check("KORVO_GetRingLoss", KORVO_GetRingLoss(device, &lost)))
        printf("%u scans read, %llu samples lost to overruns\n", (unsigned)scansRead, (unsigned long long)lost);
    if (!Check("ADC_BulkContinuousEnd", ADC_BulkContinuousEnd(device, NULL))) ok = 0;

    printf("\nchannel   input V    mean V   (error, counts)\n");
    for (c = 0; c < CHANNELS && scansRead != 0; ++c) {
        const double mean = sums[c] / scansRead;
        printf("%7u  %8.4f  %8.5f   %6.2f\n", (unsigned)(FIRST + c), levels[c], mean, (mean - levels[c]) / steps[c]);
        if (Magnitude(mean - levels[c]) > steps[c]) ok = 0;
    }
    KORVO_CloseDevice(device);
    KORVOSIM_DetachBoard(boardId);
    return ok && scansRead != 0 ? 0 : 1;
}
