// The board's USB function as FunctionFS serves it: one vendor-class interface with the board's
// four bulk pipes, and the configfs gadget that presents it on a gadget controller.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace korvo::usbgadget {

// The board's bulk pipes in the order of the interface's endpoint descriptors, which is also the
// order of FunctionFS's endpoint files (ep1 to ep4).
//
// The gadget framework gives each endpoint descriptor the next free endpoint of the controller
// that can carry it, and the host sees that endpoint's number: a function cannot choose its
// numbers (FunctionFS's virtual addresses leave the descriptors unmatched to their endpoints, and
// the configuration is refused). dummy_hcd's bulk endpoints come in the order ep1in, ep6in,
// ep11in, ep2in and ep2out, ep7out, ep12out, ep1out (then numberless ones counted from 1), so no
// order of the descriptors gives all four of the board's numbers at once; the one chosen here
// gives the two the library streams on their own numbers: 0x86 (the converter's data) and 0x02
// (digital and waveform output). The board's 0x82 goes out as 0x81 and its 0x06 as 0x07.
inline constexpr uint8_t kPipes[4] = {0x82, 0x86, 0x02, 0x06};
inline constexpr uint8_t kHostAddresses[4] = {0x81, 0x86, 0x02, 0x07};

// Writes a whole text into a file (configfs and sysfs attributes); throws with the path on failure.
void WriteFile(const std::string &path, const std::string &text);

// The configfs gadget: device descriptor fields, strings and one configuration holding the
// FunctionFS function `instance`. Created by Create, torn down by Remove.
struct GadgetIdentity {
    uint16_t VendorId, ProductId, BcdDevice;
    std::string Manufacturer, Product, SerialNumber;
};
void CreateGadget(const std::string &dir, const std::string &instance, const GadgetIdentity &id);
void SetProduct(const std::string &dir, uint16_t productId, const std::string &product);
void RemoveGadget(const std::string &dir, const std::string &instance);
// Binds the gadget to a controller ("" unbinds it).
void BindGadget(const std::string &dir, const std::string &udc);

// A mounted FunctionFS instance with its descriptors written and its endpoint files open.
class FunctionFs {
public:
    FunctionFs(const std::string &instance, const std::string &mountPoint);
    ~FunctionFs();
    FunctionFs(const FunctionFs &) = delete;
    FunctionFs &operator=(const FunctionFs &) = delete;

    int Ep0() const { return ep0_; }
    int Endpoint(size_t index) const { return eps_[index]; }  // index into kPipes
    // Max packet size of the bulk endpoints at the speed the host runs.
    static constexpr uint32_t kHighSpeedPacket = 512;

private:
    std::string mountPoint_;
    int ep0_ = -1;
    std::vector<int> eps_;
};

}  // namespace korvo::usbgadget
