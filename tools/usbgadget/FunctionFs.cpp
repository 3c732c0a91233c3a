// The FunctionFS side of the gadget: the configfs gadget, the descriptors and strings written to
// ep0, and the endpoint files.
#include "FunctionFs.h"

#include <fcntl.h>
#include <linux/usb/ch9.h>
#include <linux/usb/functionfs.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <endian.h>
#include <stdexcept>
#include <string>

namespace korvo::usbgadget {

namespace {

// The message is built from the current errno, so call this directly after the failing call,
// before another library call can overwrite the value.
[[noreturn]] void Fail(const std::string &what) {
    throw std::runtime_error(what + ": " + std::strerror(errno));
}

void MakeDir(const std::string &path) {
    // An existing directory counts as success, so CreateGadget and the FunctionFs constructor can
    // run over folders that are already there.
    if (::mkdir(path.c_str(), 0755) != 0 && errno != EEXIST) Fail("mkdir " + path);
}

void WriteAll(int fd, const void *data, size_t size, const std::string &what) {
    const auto *p = static_cast<const uint8_t *>(data);
    while (size != 0) {
        ssize_t n = ::write(fd, p, size);
        if (n < 0 && errno == EINTR) continue;
        // A write of zero bytes is treated as a failure too, since retrying it could loop without
        // progress.
        if (n <= 0) Fail(what);
        p += n;
        size -= static_cast<size_t>(n);
    }
}

// Pads to four digits, so 0x82 becomes "0x0082"; a 16-bit value needs at most six characters and
// the terminator, which fit in text.
std::string Hex4(uint16_t value) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%04x", static_cast<unsigned>(value));
    return text;
}

// One interface, vendor class, with the four bulk endpoints at `packet` bytes.
struct __attribute__((packed)) InterfaceDescriptors {
    usb_interface_descriptor Interface;
    // The no_audio variant is 7 bytes, without the two trailing audio fields; with the 9-byte
    // interface descriptor the packed struct takes 9 + 4 * 7 = 37 bytes.
    usb_endpoint_descriptor_no_audio Endpoints[4];
};

InterfaceDescriptors BoardInterface(uint16_t packet) {
    InterfaceDescriptors d{};
    d.Interface.bLength = sizeof d.Interface;
    d.Interface.bDescriptorType = USB_DT_INTERFACE;
    d.Interface.bNumEndpoints = 4;
    d.Interface.bInterfaceClass = USB_CLASS_VENDOR_SPEC;
    // String indexes count from 1, so this selects kInterfaceName, the single string in the
    // strings block.
    d.Interface.iInterface = 1;
    for (size_t i = 0; i < 4; ++i) {
        usb_endpoint_descriptor_no_audio &e = d.Endpoints[i];
        e.bLength = sizeof e;
        e.bDescriptorType = USB_DT_ENDPOINT;
        e.bEndpointAddress = kPipes[i];
        e.bmAttributes = USB_ENDPOINT_XFER_BULK;
        e.wMaxPacketSize = htole16(packet);
    }
    return d;
}

// The kernel parses this as one byte stream, so it must stay packed and in this order: header, one
// count per speed flagged in the header, then the descriptors of each speed in the same order.
struct __attribute__((packed)) Descriptors {
    usb_functionfs_descs_head_v2 Header;
    uint32_t FullSpeedCount, HighSpeedCount;
    InterfaceDescriptors FullSpeed, HighSpeed;
};

constexpr char kInterfaceName[] = "KORVO board interface";

struct __attribute__((packed)) Strings {
    usb_functionfs_strings_head Header;
    uint16_t Language;
    // The size includes the terminating zero, which the kernel needs to find the end of the
    // string.
    char Text[sizeof kInterfaceName];
};

}  // namespace

void WriteFile(const std::string &path, const std::string &text) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) Fail("open " + path);
    // An empty text (an unbind) is written as a line break, which configfs takes as empty.
    const std::string out = text.empty() ? std::string("\n") : text;
    // The value goes out in a single call, because an attribute takes each write as a complete
    // value; a short write is therefore an error and is not continued.
    ssize_t n = ::write(fd, out.data(), out.size());
    // close() may change errno, so the write's value is kept for the message in Fail.
    int saved = errno;
    ::close(fd);
    errno = saved;
    if (n != static_cast<ssize_t>(out.size())) Fail("write " + path + " <- '" + text + "'");
}

// Leaves the gadget unbound: BindGadget may follow only once a FunctionFs for the same instance
// has written its descriptors and strings.
void CreateGadget(const std::string &dir, const std::string &instance, const GadgetIdentity &id) {
    MakeDir(dir);
    WriteFile(dir + "/idVendor", Hex4(id.VendorId));
    WriteFile(dir + "/idProduct", Hex4(id.ProductId));
    WriteFile(dir + "/bcdDevice", Hex4(id.BcdDevice));
    WriteFile(dir + "/bcdUSB", "0x0200");
    MakeDir(dir + "/strings/0x409");
    WriteFile(dir + "/strings/0x409/manufacturer", id.Manufacturer);
    WriteFile(dir + "/strings/0x409/product", id.Product);
    WriteFile(dir + "/strings/0x409/serialnumber", id.SerialNumber);
    MakeDir(dir + "/configs/c.1");
    WriteFile(dir + "/configs/c.1/MaxPower", "100");
    // The part before the dot selects the function type and the rest names the instance, which the
    // FunctionFs constructor passes as the mount source.
    MakeDir(dir + "/functions/ffs." + instance);
    const std::string link = dir + "/configs/c.1/ffs." + instance;
    // Linking the function into the configuration makes it part of the gadget, so both folders
    // must exist first.
    if (::symlink((dir + "/functions/ffs." + instance).c_str(), link.c_str()) != 0 && errno != EEXIST)
        Fail("symlink " + link);
}

// Meant for an unbound gadget: Restart in Gadget.cpp calls it between unbinding and binding, so
// the host reads the new identity when it enumerates the device again.
void SetProduct(const std::string &dir, uint16_t productId, const std::string &product) {
    WriteFile(dir + "/idProduct", Hex4(productId));
    WriteFile(dir + "/strings/0x409/product", product);
}

void RemoveGadget(const std::string &dir, const std::string &instance) {
    // Best effort, in the order configfs wants: links, then the folders from the inside out.
    ::unlink((dir + "/configs/c.1/ffs." + instance).c_str());
    ::rmdir((dir + "/configs/c.1").c_str());
    ::rmdir((dir + "/functions/ffs." + instance).c_str());
    ::rmdir((dir + "/strings/0x409").c_str());
    ::rmdir(dir.c_str());
}

void BindGadget(const std::string &dir, const std::string &udc) { WriteFile(dir + "/UDC", udc); }

FunctionFs::FunctionFs(const std::string &instance, const std::string &mountPoint) : mountPoint_(mountPoint) {
    MakeDir(mountPoint);
    // The function folder from CreateGadget must already exist, as the mount looks up the instance
    // by name.
    if (::mount(instance.c_str(), mountPoint.c_str(), "functionfs", 0, nullptr) != 0) Fail("mount " + mountPoint);
    ep0_ = ::open((mountPoint + "/ep0").c_str(), O_RDWR | O_CLOEXEC);
    if (ep0_ < 0) Fail("open ep0");

    Descriptors d{};
    d.Header.magic = htole32(FUNCTIONFS_DESCRIPTORS_MAGIC_V2);
    d.Header.length = htole32(sizeof d);
    // Vendor requests to the device reach the function (ALL_CTRL_RECIP).
    d.Header.flags = htole32(FUNCTIONFS_HAS_FS_DESC | FUNCTIONFS_HAS_HS_DESC | FUNCTIONFS_ALL_CTRL_RECIP);
    // Five descriptors per speed: the interface and its four endpoints.
    d.FullSpeedCount = htole32(5);
    d.HighSpeedCount = htole32(5);
    // Full speed allows bulk packets of at most 64 bytes, while high speed requires 512.
    d.FullSpeed = BoardInterface(64);
    d.HighSpeed = BoardInterface(kHighSpeedPacket);
    WriteAll(ep0_, &d, sizeof d, "write descriptors");

    Strings s{};
    s.Header.magic = htole32(FUNCTIONFS_STRINGS_MAGIC);
    s.Header.length = htole32(sizeof s);
    s.Header.str_count = htole32(1);
    s.Header.lang_count = htole32(1);
    s.Language = htole16(0x0409);
    std::memcpy(s.Text, kInterfaceName, sizeof kInterfaceName);
    WriteAll(ep0_, &s, sizeof s, "write strings");

    // The endpoint files appear only after the kernel has accepted both blocks. They are numbered
    // from 1 in descriptor order, so index 1 opens ep2, which serves kPipes[1].
    for (size_t i = 0; i < 4; ++i) {
        const std::string path = mountPoint + "/ep" + std::to_string(i + 1);
        int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
        if (fd < 0) Fail("open " + path);
        eps_.push_back(fd);
    }
}

FunctionFs::~FunctionFs() {
    // All files are closed before the unmount, which would fail as busy while one was open.
    for (int fd : eps_) ::close(fd);
    if (ep0_ >= 0) ::close(ep0_);
    ::umount(mountPoint_.c_str());
}

}  // namespace korvo::usbgadget
