/*
 * Playing a sine wave on a simulated analog-output board.
 *
 * Plugs in a simulated board with 16 DACs (product ID 0x8070), sets two outputs directly, plays
 * one period of a sine of 1000 samples at 10 kHz as a waveform, reads back what the board
 * received with KORVOSIM_TakeWaveform and prints the first samples and the value left on the
 * output, then unplugs the board.
 *
 * Only the public interface (KORVO.h) is used, as an application would.
 */
#include <math.h>
#include <stdio.h>
#include <stdlib.h>

#include "KORVO.h"

#define OUTPUT_BOARD 0x8070u
#define SAMPLES 1000u
#define SHOWN 8u

static int Check(const char *what, uint32_t result) {
    if (result == KORVO_SUCCESS) return 1;
    printf("%s failed with %u\n", what, result);
    return 0;
}

/* The slot that holds a board of this product ID, or 0xFFFFFFFF. */
static uint32_t FindBoard(uint32_t mask, uint32_t productId) {
    uint32_t slot;
    for (slot = 0; slot < 32; ++slot) {
        uint32_t pid = 0;
        if (!(mask & (1u << slot))) continue;
        if (QueryDeviceInfo(slot, &pid, NULL, NULL, NULL, NULL) == KORVO_SUCCESS && pid == productId) return slot;
    }
    return 0xFFFFFFFFu;
}

static int Play(uint32_t device, uint32_t boardId) {
    static uint16_t wave[SAMPLES];
    static uint16_t received[SAMPLES];
    const double pi = 3.14159265358979323846;
    uint16_t outputs[2] = {0, 0};
    uint32_t count = 0, i;
    double hz = 10000.0;

    if (!Check("DACDirect", DACDirect(device, 1, 0x4000))) return 0;
    for (i = 0; i < SAMPLES; ++i) wave[i] = (uint16_t)lround(32767.5 + 32767.0 * sin(2.0 * pi * i / SAMPLES));

    if (!Check("DACOutputOpen", DACOutputOpen(device, &hz))) return 0;
    printf("output clock: %.1f Hz\n", hz);
    if (!Check("DACOutputFrame", DACOutputFrame(device, SAMPLES, wave))) return 0;
    if (!Check("DACOutputClose", DACOutputClose(device))) return 0;

    if (!Check("KORVOSIM_TakeWaveform", KORVOSIM_TakeWaveform(boardId, received, SAMPLES, &count))) return 0;
    printf("the board received %u samples; the first %u:", count, SHOWN);
    for (i = 0; i < SHOWN && i < count; ++i) printf(" %u", received[i]);
    printf("\n");
    for (i = 0; i < count; ++i)
        if (received[i] != wave[i]) {
            printf("sample %u arrived as %u, sent as %u\n", i, received[i], wave[i]);
            return 0;
        }
    if (!Check("KORVOSIM_GetAnalogOutputs", KORVOSIM_GetAnalogOutputs(boardId, outputs, 2))) return 0;
    printf("outputs now: channel 0 %u (the last sample), channel 1 %u\n", outputs[0], outputs[1]);
    return count == SAMPLES;
}

int main(void) {
    uint32_t boardId = 0, device;
    int ok;
    if (!Check("KORVOSIM_AttachBoard", KORVOSIM_AttachBoard(OUTPUT_BOARD, 0, KORVOSIM_GENERIC_DRIVER, &boardId)))
        return EXIT_FAILURE;
    device = FindBoard(GetDevices(), OUTPUT_BOARD);
    if (device == 0xFFFFFFFFu) {
        printf("the simulated board was not found\n");
        return EXIT_FAILURE;
    }
    ok = Play(device, boardId);
    KORVOSIM_DetachBoard(boardId);
    return ok ? EXIT_SUCCESS : EXIT_FAILURE;
}
