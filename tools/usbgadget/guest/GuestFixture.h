// The guest suite's fixture: the boards that the gadgets play on the guest's dummy_hcd buses,
// found by the library through libusb, usbfs and the kernel's host stack; and the gadgets' logs,
// which tell what reached each board on the wire.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "GuestLayout.h"
#include "KORVO.h"

namespace korvo::usbgadget {

// Waits up to `timeout` for `condition` (the guest runs under emulation: deadlines are generous).
inline bool WaitFor(const std::function<bool()> &condition, std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// The slot of the running board with this product ID after an enumeration, or -1.
inline int SlotOf(uint16_t productId) {
    const uint32_t mask = GetDevices();
    for (int slot = 0; slot < 32; ++slot) {
        uint32_t pid = 0;
        if ((mask >> slot & 1) && QueryDeviceInfo(static_cast<uint32_t>(slot), &pid, nullptr, nullptr, nullptr,
                                                   nullptr) == 0 && pid == productId)
            return slot;
    }
    return -1;
}

// Waits until a running board with this product ID is enumerated (a board that has just come on
// the bus takes the kernel and libusb a moment); its slot, or -1.
inline int AwaitSlot(uint16_t productId) {
    int slot = -1;
    WaitFor([&] { return (slot = SlotOf(productId)) >= 0; });
    return slot;
}

// A gadget's log, read from a mark on: one line per control request as the board received it,
// "SETUP <type> <request> <value> <index> <length> ok|stall|refused <bytes> <hex>", one per packet
// written to an OUT pipe, "OUT <pipe> <bytes> ok <hex>", and the gadget's events.
class GadgetLog {
public:
    explicit GadgetLog(const GuestBoard &board) : path_(LogFile(board)) { Mark(); }
    void Mark() { mark_ = AllLines().size(); }
    std::vector<std::string> Since() const {
        std::vector<std::string> lines = AllLines();
        return std::vector<std::string>(lines.begin() + static_cast<std::ptrdiff_t>(std::min(mark_, lines.size())),
                                        lines.end());
    }
    // The lines since the mark that start with `prefix`.
    std::vector<std::string> Starting(const std::string &prefix) const {
        std::vector<std::string> out;
        for (const std::string &line : Since())
            if (line.rfind(prefix, 0) == 0) out.push_back(line);
        return out;
    }

    // The same, once at least `count` of them are there: a control write is complete for the host
    // when its data stage is, before the board's firmware has handled (and the gadget logged) it.
    std::vector<std::string> Await(const std::string &prefix, size_t count) const {
        std::vector<std::string> lines;
        WaitFor([&] { return (lines = Starting(prefix)).size() >= count; });
        return lines;
    }

private:
    std::vector<std::string> AllLines() const {
        std::ifstream in(path_);
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }
    std::string path_;
    size_t mark_ = 0;
};

inline std::string Hex(const void *data, size_t size) {
    std::string out;
    char byte[3];
    for (size_t i = 0; i < size; ++i) {
        std::snprintf(byte, sizeof byte, "%02x", static_cast<const uint8_t *>(data)[i]);
        out += byte;
    }
    return out.empty() ? "-" : out;
}

// The log line of a control request that the board answered.
inline std::string SetupLine(uint8_t type, uint8_t request, uint16_t value, uint16_t index, uint16_t length,
                             const char *verdict, const void *data, size_t size) {
    char head[64];
    std::snprintf(head, sizeof head, "SETUP %02x %02x %04x %04x %u %s %zu ", type, request, value, index, length,
                  verdict, size);
    return head + Hex(data, size);
}

// Unplugs a gadget's board from its controller, or plugs it in again.
inline void BindBoard(const GuestBoard &board, bool bound) {
    std::ofstream(UdcFile(board)) << (bound ? std::string(board.Udc) : std::string()) << "\n";
}

}  // namespace korvo::usbgadget
