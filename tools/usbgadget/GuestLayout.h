// Where the USB gadget program and the tests that run beside it in the test guest meet: the
// boards each gadget plays, their configfs gadget folders, and the logs in which a gadget writes
// down what reached the board on the wire.
#pragma once

#include <cstdint>
#include <string>

namespace korvo::usbgadget {

// The USB vendor ID of the gadgets (also the vendor ID the guest's library build looks for).
#ifndef KORVO_USB_VENDOR_ID
#define KORVO_USB_VENDOR_ID 0x1234
#endif
inline constexpr uint16_t kGadgetVendorId = KORVO_USB_VENDOR_ID;

inline const std::string kConfigfsGadgets = "/sys/kernel/config/usb_gadget";
inline const std::string kRunDir = "/run/korvo";

// One board of the guest: the gadget's name (its configfs folder, its FunctionFS instance, its
// log), the dummy_hcd controller it is bound to, and the board it plays.
struct GuestBoard {
    const char *Name;
    const char *Udc;
    uint16_t ProductId;     // as the running board reports it (bit 15 set)
    uint64_t Serial;
    bool AwaitingFirmware;  // on the bus with bit 15 clear until an image is loaded
};

// An analog board that streams the counting pattern as fast as the host reads (the throughput
// of the kernel's path is what is measured, not the model's pacing).
inline constexpr GuestBoard kAnalogBoard{"analog", "dummy_udc.0", 0x8040, 0x00C0FFEE00008040ull, false};
// An analog-output board: the one family with flash.
inline constexpr GuestBoard kFlashBoard{"flash", "dummy_udc.1", 0x8070, 0x00C0FFEE00008070ull, false};
// A board whose boot loader waits for firmware, then runs as a 64-channel analog board.
inline constexpr GuestBoard kLoaderBoard{"loader", "dummy_udc.2", 0x8045, 0x00C0FFEE00008045ull, true};

inline std::string GadgetDir(const GuestBoard &b) { return kConfigfsGadgets + "/" + b.Name; }
inline std::string UdcFile(const GuestBoard &b) { return GadgetDir(b) + "/UDC"; }
inline std::string LogFile(const GuestBoard &b) { return kRunDir + "/" + b.Name + ".log"; }
inline std::string ReadyFile(const GuestBoard &b) { return kRunDir + "/" + b.Name + ".ready"; }

}  // namespace korvo::usbgadget
