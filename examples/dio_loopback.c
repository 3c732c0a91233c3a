/* Digital I/O on a simulated board: plug one in, make byte 0 of its port outputs, write a line and
 * read it back, then drive an input line from outside and read that too.
 *
 * Build: part of the examples (links the shared library). Run: ./dio_loopback */
#include <stdint.h>
#include <stdio.h>

#include "KORVO.h"

#define BOARD_PID 0x800Cu /* 4 bytes of digital lines, one direction bit per byte */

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
    uint32_t boardId = 0;
    const uint32_t before = GetDevices();
    if (!Check("KORVOSIM_AttachBoard", KORVOSIM_AttachBoard(BOARD_PID, 0x1234, KORVOSIM_GENERIC_DRIVER, &boardId)))
        return 1;
    const uint32_t device = NewSlot(before, GetDevices());
    if (device == 0xFFFFFFFFu) {
        fprintf(stderr, "the simulated board was not found\n");
        return 1;
    }
    printf("simulated board %u (product 0x%04X) is device %u\n", (unsigned)boardId, BOARD_PID, (unsigned)device);

    /* Byte 0 outputs, bytes 1-3 inputs; every output starts low; nothing floats. */
    const uint8_t direction = 0x01;
    const uint8_t data[4] = {0, 0, 0, 0};
    if (!Check("DIO_Configure", DIO_Configure(device, 0, &direction, data))) return 1;
    printf("configured: lines 0-7 outputs, lines 8-31 inputs\n");

    /* An output line reads back what it drives. */
    uint8_t bit = 0;
    if (!Check("DIO_Write1", DIO_Write1(device, 3, 1))) return 1;
    if (!Check("DIO_Read1", DIO_Read1(device, 3, &bit))) return 1;
    printf("wrote line 3 high, it reads back %u\n", (unsigned)bit);

    uint8_t driven[4] = {0};
    if (!Check("KORVOSIM_GetDigitalOutputs", KORVOSIM_GetDigitalOutputs(boardId, driven, sizeof driven))) return 1;
    printf("the board drives 0x%02X 0x%02X 0x%02X 0x%02X\n", driven[0], driven[1], driven[2], driven[3]);

    /* An input line reads what the outside drives: here line 13 (byte 1, bit 5). */
    const uint8_t outside[2] = {0x00, 0x20};
    if (!Check("KORVOSIM_SetDigitalInputs", KORVOSIM_SetDigitalInputs(boardId, outside, sizeof outside))) return 1;
    if (!Check("DIO_Read1", DIO_Read1(device, 13, &bit))) return 1;
    printf("drove line 13 high from outside, it reads %u\n", (unsigned)bit);

    uint8_t port[4] = {0};
    if (!Check("DIO_ReadAll", DIO_ReadAll(device, port))) return 1;
    printf("the whole port reads 0x%02X 0x%02X 0x%02X 0x%02X\n", port[0], port[1], port[2], port[3]);

    KORVO_CloseDevice(device);
    KORVOSIM_DetachBoard(boardId);
    return 0;
}
