/* Continuous acquisition to a binary file: a simulated 16-channel board streams its converter at
 * 1 MHz, the library hands the samples to a callback buffer by buffer, in order, and the callback
 * appends them to a file and keeps a running count. The board streams a counting pattern (sample
 * k = k mod 65536) so that the example can prove that no sample was lost or reordered.
 *
 * Build: part of the examples (links the shared library). Run: ./adc_stream [file]
 * (default adc_stream.bin: raw 16-bit little-endian samples, scan after scan). */
#include <stdatomic.h>
#include <stdint.h>
#include <stdio.h>

#include "KORVO.h"

#if defined(_WIN32)
#include <windows.h>
static void Pause(void) { Sleep(10); }
#else
#include <time.h>
static void Pause(void) {
    struct timespec t = {0, 10 * 1000 * 1000};
    nanosleep(&t, NULL);
}
#endif

#define BOARD_PID 0x8040u     /* 16 channels */
#define BUFFER_BYTES 65536u   /* 32768 samples per callback */
#define POOL_BUFFERS 8u
#define WANTED_SAMPLES 262144u

static FILE *output;
static atomic_uint_fast64_t samples;  /* delivered so far: the callback's thread counts, main reads */
static atomic_int finals;
static atomic_int broken;             /* a sample out of the counting pattern, or a failed write */

static void OnBuffer(uint16_t *pBuf, uint32_t BufSize, uint32_t Flags, uint32_t Context) {
    (void)Context;
    if (Flags == KORVO_CONT_FLAG_FINAL) {
        atomic_fetch_add(&finals, 1);
        return;
    }
    const uint64_t first = atomic_load(&samples);
    const uint32_t n = BufSize / 2;
    for (uint32_t i = 0; i < n; ++i)
        if (pBuf[i] != (uint16_t)(first + i)) atomic_store(&broken, 1);
    if (fwrite(pBuf, 2, n, output) != n) atomic_store(&broken, 1);
    atomic_store(&samples, first + n);
    if (Flags == KORVO_CONT_FLAG_ADDED) printf("\n(the pool grew: the callback fell behind)\n");
    printf("\r%10llu samples", (unsigned long long)(first + n));
    fflush(stdout);
}

static int Check(const char *what, uint32_t result) {
    if (result != KORVO_SUCCESS) fprintf(stderr, "%s failed: %u\n", what, (unsigned)result);
    return result == KORVO_SUCCESS;
}

int main(int argc, char **argv) {
    const char *path = argc > 1 ? argv[1] : "adc_stream.bin";
    uint32_t boardId = 0, device = 0, status = 0;

    if (!Check("KORVOSIM_AttachBoard", KORVOSIM_AttachBoard(BOARD_PID, 0x57E4, KORVOSIM_GENERIC_DRIVER, &boardId)))
        return 1;
    GetDevices();
    device = GetDeviceBySerialNumber(0x57E4);
    if (device >= 32) {
        fprintf(stderr, "the simulated board was not found\n");
        return 1;
    }
    if (!Check("KORVOSIM_SetStreamSource", KORVOSIM_SetStreamSource(boardId, 1))) return 1;
    output = fopen(path, "wb");
    if (output == NULL) {
        perror(path);
        return 1;
    }

    printf("streaming device %u to %s\n", (unsigned)device, path);
    if (!Check("ADC_BulkContinuousCallbackStart",
               ADC_BulkContinuousCallbackStart(device, BUFFER_BYTES, POOL_BUFFERS, 0, OnBuffer)))
        return 1;
    while (atomic_load(&samples) < WANTED_SAMPLES && atomic_load(&finals) == 0) Pause();
    if (!Check("ADC_BulkContinuousEnd", ADC_BulkContinuousEnd(device, &status))) return 1;
    fclose(output);

    const uint64_t total = atomic_load(&samples);
    printf("\n%llu samples (%llu bytes) written; acquisition status %u\n", (unsigned long long)total,
           (unsigned long long)(2 * total), (unsigned)status);
    KORVO_CloseDevice(device);
    KORVOSIM_DetachBoard(boardId);
    if (atomic_load(&broken)) fprintf(stderr, "a sample was lost or out of order\n");
    if (atomic_load(&finals) != 1) fprintf(stderr, "the final call came %d times\n", atomic_load(&finals));
    return !atomic_load(&broken) && atomic_load(&finals) == 1 && status == 0 && total >= WANTED_SAMPLES ? 0 : 1;
}
