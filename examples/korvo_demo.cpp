// A tour of the library on simulated boards: plug in boards of several models under both driver
// kinds, enumerate them, list what each slot holds, then unplug one while a thread waits in a bulk
// read on it and follow the slot through its loss and its acknowledgement.
//
// Only the public interface (KORVO.h) is used, as an application would.
#include <chrono>
#include <cstdio>
#include <thread>

#include "KORVO.h"

namespace {

struct Plug {
    uint32_t ProductID;
    uint32_t Kind;
    const char *What;
};

const char *KindName(uint32_t kind) { return kind == KORVOSIM_VENDOR_DRIVER ? "vendor driver" : "generic driver"; }

void ListSlots(uint32_t mask) {
    std::printf("GetDevices() = 0x%08X\n", mask);
    for (uint32_t slot = 0; slot < 32; ++slot) {
        if (!(mask & (1u << slot))) continue;
        uint32_t pid = 0, dio = 0, counters = 0;
        char name[64] = {};
        uint32_t nameSize = sizeof name - 1;
        const uint32_t result = QueryDeviceInfo(slot, &pid, &nameSize, name, &dio, &counters);
        if (result != KORVO_SUCCESS) {
            std::printf("  slot %2u: QueryDeviceInfo failed with %u\n", slot, result);
            continue;
        }
        std::printf("  slot %2u: PID 0x%04X  %-12s  %2u digital bytes (%u lines), %u counter blocks (%u counters)\n",
                    slot, pid, nameSize ? name : "(no name)", dio, dio * 8, counters, counters * 3);
    }
}

}  // namespace

int main() {
    const Plug plugs[] = {
        {0x8008, KORVOSIM_GENERIC_DRIVER, "digital I/O with streaming and SPI"},
        {0x8020, KORVOSIM_GENERIC_DRIVER, "five 8254 counter blocks"},
        {0x8145, KORVOSIM_VENDOR_DRIVER, "64-channel analog input with two DACs"},
        {0x8060, KORVOSIM_VENDOR_DRIVER, "16-channel analog output with flash"},
        {0x8062, KORVOSIM_GENERIC_DRIVER, "a model the library has no entry for"},
    };
    uint32_t boardIds[5] = {};
    std::printf("Plugging in simulated boards:\n");
    for (size_t i = 0; i < 5; ++i) {
        const uint32_t result = KORVOSIM_AttachBoard(plugs[i].ProductID, 1000 + i, plugs[i].Kind, &boardIds[i]);
        std::printf("  board %u: PID 0x%04X via the %s (%s): %u\n", boardIds[i], plugs[i].ProductID,
                    KindName(plugs[i].Kind), plugs[i].What, result);
    }
    std::printf("\nVendor-driver boards are found first, then generic-driver boards:\n");
    ListSlots(GetDevices());

    // Slot 2 holds the first generic-driver board, the digital I/O board. A thread waits in a bulk
    // read on it; nothing is streaming, so the read blocks until the board goes away.
    const uint32_t slot = 2;
    uint32_t readResult = 0, bytesRead = 0;
    std::printf("\nA thread starts a bulk read on slot %u (pipe 0x86) and waits for data...\n", slot);
    std::thread reader([&] {
        unsigned char buffer[512];
        readResult = OXU_GenericBulkIn(slot, KORVO_PIPE_IN_6, buffer, sizeof buffer, &bytesRead);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    std::printf("...and the board is unplugged in the middle of the transfer: KORVOSIM_DetachBoard(%u) = %u\n",
                boardIds[0], KORVOSIM_DetachBoard(boardIds[0]));
    reader.join();
    std::printf("  the bulk read returns %u (the board is gone), %u bytes\n", readResult, bytesRead);

    unsigned char byte = 0;
    uint32_t size = 1;
    std::printf("  a later call on slot %u: GenericVendorRead = %u (still gone, until acknowledged)\n", slot,
                GenericVendorRead(slot, 0xA2, 0x1E00, 0, &size, &byte));
    std::printf("  GetDevices() = 0x%08X (a lost slot is not present)\n", GetDevices());
    std::printf("  KORVO_CloseDevice(%u) = %u (acknowledges the loss)\n", slot, KORVO_CloseDevice(slot));
    std::printf("  GenericVendorRead on slot %u now = %u (the slot is free)\n", slot,
                GenericVendorRead(slot, 0xA2, 0x1E00, 0, &size, &byte));
    std::printf("  KORVO_CloseDevice(%u) again = %u (nothing open or lost there)\n", slot, KORVO_CloseDevice(slot));

    std::printf("\nThe board is plugged in again and found in the free slot:\n");
    uint32_t again = 0;
    KORVOSIM_AttachBoard(0x8008, 1000, KORVOSIM_GENERIC_DRIVER, &again);
    ListSlots(GetDevices());

    for (uint32_t s = 0; s < 32; ++s) KORVO_CloseDevice(s);
    KORVOSIM_DetachAll();
    return 0;
}
