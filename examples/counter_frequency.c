/*
 * Generating a frequency and reading counters on a simulated counter board.
 *
 * Plugs in a simulated board with five 8254 chips (product ID 0x8020, 10 MHz root clock), asks
 * chip 0 for a few output frequencies and prints the rate each pair of loads really makes, runs a
 * counter as a rate generator and reads it back (alone, with its status byte, and with all the
 * others), then stops the output and unplugs the board.
 *
 * Only the public interface (KORVO.h) is used, as an application would.
 */
#include <stdio.h>
#include <stdlib.h>

#include "KORVO.h"

#define COUNTER_BOARD 0x8020u

static int Check(const char *what, uint32_t result) {
    if (result == KORVO_SUCCESS) return 1;
    printf("%s failed with %u\n", what, result);
    return 0;
}

/* The slot that holds a board of this product ID, or 0xFFFFFFFF. */
static uint32_t FindBoard(uint32_t mask, uint32_t productId, uint32_t *counters) {
    uint32_t slot;
    for (slot = 0; slot < 32; ++slot) {
        uint32_t pid = 0, dio = 0;
        if (!(mask & (1u << slot))) continue;
        if (QueryDeviceInfo(slot, &pid, NULL, NULL, &dio, counters) == KORVO_SUCCESS && pid == productId) return slot;
    }
    return 0xFFFFFFFFu;
}

static int Frequencies(uint32_t device) {
    static const double requests[] = {1000.0, 12345.0, 7.0, 2.4e6, 0.01, 0.001};
    size_t i;
    for (i = 0; i < sizeof requests / sizeof requests[0]; ++i) {
        double hz = requests[i];
        if (!Check("CTR_StartOutputFreq", CTR_StartOutputFreq(device, 0, &hz))) return 0;
        printf("  asked for %12.4f Hz, the counters make %16.7f Hz\n", requests[i], hz);
    }
    return 1;
}

static int ReadCounters(uint32_t device, uint32_t blocks) {
    uint16_t count = 0, image[15];
    uint8_t status = 0;
    uint32_t i;
    /* Block 0, counter 0: a rate generator dividing the 10 MHz clock by 50000. */
    if (!Check("CTR_8254ModeLoad", CTR_8254ModeLoad(device, 0, 0, 2, 50000))) return 0;
    for (i = 0; i < 3; ++i) {
        if (!Check("CTR_8254Read", CTR_8254Read(device, 0, 0, &count))) return 0;
        printf("  counter 0 reads %5u\n", count);
    }
    if (!Check("CTR_8254ReadStatus", CTR_8254ReadStatus(device, 0, 0, &count, &status))) return 0;
    printf("  counter 0 reads %5u, status 0x%02X (mode %u, output %s)\n", count, status, (status >> 1) & 7u,
           (status & 0x80) ? "high" : "low");
    /* CTR_8254ReadAll fills 3 counts for every block the board has: the array must hold them all. */
    if (blocks > sizeof image / sizeof image[0] / 3) {
        printf("  %u counter blocks do not fit the image of this example\n", blocks);
        return 0;
    }
    if (!Check("CTR_8254ReadAll", CTR_8254ReadAll(device, image))) return 0;
    printf("  all counters:");
    for (i = 0; i < 3 * blocks; ++i) printf(" %u", image[i]);
    printf("\n");
    return 1;
}

int main(void) {
    uint32_t boardId = 0, counters = 0, device;
    int ok;
    if (!Check("KORVOSIM_AttachBoard", KORVOSIM_AttachBoard(COUNTER_BOARD, 0x1234, KORVOSIM_VENDOR_DRIVER, &boardId)))
        return EXIT_FAILURE;
    device = FindBoard(GetDevices(), COUNTER_BOARD, &counters);
    if (device == 0xFFFFFFFFu) {
        printf("the simulated board was not found\n");
        return EXIT_FAILURE;
    }
    printf("slot %u: a board with %u counter blocks\n", device, counters);

    printf("frequency output on block 0 (counters 1 and 2):\n");
    ok = Frequencies(device);
    printf("reading counters:\n");
    ok = ok && ReadCounters(device, counters);
    if (ok) {
        double stop = 0;
        ok = Check("CTR_StartOutputFreq", CTR_StartOutputFreq(device, 0, &stop));
        printf("output stopped\n");
    }

    KORVOSIM_DetachBoard(boardId);
    KORVO_CloseDevice(device);
    return ok ? EXIT_SUCCESS : EXIT_FAILURE;
}
