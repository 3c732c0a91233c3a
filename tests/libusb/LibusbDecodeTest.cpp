// Decoding the vendor driver's 38-byte header into a setup packet or a bulk endpoint, and the
// device path format that enumeration and the firmware upload read.
#if __has_include(<libusb.h>)  // built with the libusb back end only
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <vector>

#include "transport/libusb/LibusbBackend.h"

namespace {

using namespace korvo::libusb;
using korvo::InterfaceClass;

void Put32(std::vector<uint8_t> &b, size_t offset, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[offset + i] = static_cast<uint8_t>(v >> (8 * i));
}

// A control request as the transport builds it: its header, then wLength bytes of data.
std::vector<uint8_t> ControlRequest(uint8_t type, uint8_t request, uint16_t value, uint16_t index, uint16_t length) {
    korvo::DriverTransferHeader header = korvo::ControlHeader(type, request, value, index, length);
    std::vector<uint8_t> b(header.begin(), header.end());
    b.resize(b.size() + length, 0x5A);
    return b;
}

TEST(LibusbHeader, ControlHeaderBytesBecomeTheSetupPacket) {
    // Written out byte by byte so that the field offsets themselves are checked.
    const uint8_t header[38 + 4] = {
        0xC0, 0x12, 0x34, 0x12, 0x78, 0x56, 0x04, 0x00,  // type, request, value, index, length
        42, 0, 0, 0,                                      // time-out: 42 s
        0, 0,                                             // reserved, endpoint
        0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,   // status and isochronous fields
        38, 0, 0, 0, 4, 0, 0, 0,                          // data offset, data length
        0xAA, 0xBB, 0xCC, 0xDD};
    DriverControlRequest r{};
    ASSERT_EQ(DecodeControlHeader(header, sizeof header, &r), 0u);
    EXPECT_EQ(r.Setup.RequestType, 0xC0);
    EXPECT_EQ(r.Setup.Request, 0x12);
    EXPECT_EQ(r.Setup.Value, 0x1234);
    EXPECT_EQ(r.Setup.Index, 0x5678);
    EXPECT_EQ(r.Setup.Length, 4);
    EXPECT_EQ(r.TimeoutMs, 42000u);
    EXPECT_EQ(r.DataOffset, 38u);
}

TEST(LibusbHeader, TransportHeadersDecodeToWhatTheyWereBuiltFrom) {
    // The CPU-reset write of the firmware upload: request 160 to 0xE600 with one byte.
    std::vector<uint8_t> reset = ControlRequest(0x40, 160, 0xE600, 0, 1);
    DriverControlRequest r{};
    ASSERT_EQ(DecodeControlHeader(reset.data(), static_cast<uint32_t>(reset.size()), &r), 0u);
    EXPECT_EQ(r.Setup.RequestType, 0x40);
    EXPECT_EQ(r.Setup.Request, 160);
    EXPECT_EQ(r.Setup.Value, 0xE600);
    EXPECT_EQ(r.Setup.Index, 0);
    EXPECT_EQ(r.Setup.Length, 1);
    EXPECT_EQ(r.TimeoutMs, 42000u);
    EXPECT_EQ(r.DataOffset, 38u);

    std::vector<uint8_t> empty = ControlRequest(0xC0, 6, 0x0302, 0, 0);
    ASSERT_EQ(DecodeControlHeader(empty.data(), 38, &r), 0u);
    EXPECT_EQ(r.Setup.Length, 0);
}

TEST(LibusbHeader, MalformedControlRequestsAreRefused) {
    struct Case {
        const char *What;
        uint32_t Size;        // buffer size handed in
        uint32_t DataOffset;
        uint32_t DataLength;
    };
    // The request declares wLength 8.
    const Case cases[] = {
        {"shorter than the header", 37, 38, 8},
        {"data offset inside the header", 46, 37, 8},
        {"data beyond the buffer", 45, 38, 8},
        {"data length below wLength", 46, 38, 7},
        {"offset that wraps around", 46, 0xFFFFFFF8u, 16},
    };
    for (const Case &c : cases) {
        std::vector<uint8_t> b = ControlRequest(0xC0, 1, 0, 0, 8);
        Put32(b, 30, c.DataOffset);
        Put32(b, 34, c.DataLength);
        DriverControlRequest r{};
        EXPECT_EQ(DecodeControlHeader(b.data(), c.Size, &r), 87u) << c.What;
    }
    DriverControlRequest r{};
    EXPECT_EQ(DecodeControlHeader(nullptr, 38, &r), 87u);
}

TEST(LibusbHeader, BulkHeaderGivesTheEndpoint) {
    korvo::DriverTransferHeader h = korvo::BulkHeader(0x86);
    DriverBulkRequest r{};
    ASSERT_EQ(DecodeBulkHeader(h.data(), 38, &r), 0u);
    EXPECT_EQ(r.Endpoint, 0x86);
    EXPECT_EQ(r.TimeoutMs, 0u);  // bulk reads wait for data without a time-out

    h[13] = 0x02;
    ASSERT_EQ(DecodeBulkHeader(h.data(), 38, &r), 0u);
    EXPECT_EQ(r.Endpoint, 0x02);

    EXPECT_EQ(DecodeBulkHeader(h.data(), 37, &r), 87u);
    for (uint8_t endpoint : {0x00, 0x80}) {
        h[13] = endpoint;
        EXPECT_EQ(DecodeBulkHeader(h.data(), 38, &r), 87u) << "endpoint " << int(endpoint);
    }
}

TEST(LibusbPaths, FormatCarriesIdsAndPlaceOnTheBus) {
    DeviceLocation location{0x1234, 0x8040, 1, {1, 4}};
    const std::string path = FormatDevicePath(location);
    EXPECT_EQ(path, "usb:VID_1234&PID_8040&BUS_001&PORT_1.4");
    DeviceLocation parsed;
    ASSERT_TRUE(ParseDevicePath(path, &parsed));
    EXPECT_EQ(parsed, location);

    DeviceLocation deep{0xABCD, 0x00EF, 255, {1, 2, 3, 4, 5, 6, 255}};
    ASSERT_TRUE(ParseDevicePath(FormatDevicePath(deep), &parsed));
    EXPECT_EQ(parsed, deep);
}

TEST(LibusbPaths, FirmwareUploadReadsTheProductIdAfterPid) {
    // The upload looks for "PID_" in the upper-case path and takes the four hex digits after it.
    const std::string path = FormatDevicePath({0xABCD, 0x0040, 3, {2}});
    std::string upper = path;
    for (char &c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    size_t at = upper.find("PID_");
    ASSERT_NE(at, std::string::npos);
    EXPECT_EQ(upper.substr(at + 4, 4), "0040");
}

TEST(LibusbPaths, OnlyCanonicalPathsParse) {
    const char *bad[] = {
        "",
        "usb:VID_1234&PID_8040&BUS_001&PORT_",
        "usb:VID_1234&PID_8040&BUS_001",
        "usb:vid_1234&pid_8040&bus_001&port_1",
        "usb:VID_12ab&PID_8040&BUS_001&PORT_1",
        "usb:VID_1234&PID_8040&BUS_1&PORT_1",
        "usb:VID_1234&PID_8040&BUS_256&PORT_1",
        "usb:VID_1234&PID_8040&BUS_001&PORT_0",
        "usb:VID_1234&PID_8040&BUS_001&PORT_01",
        "usb:VID_1234&PID_8040&BUS_001&PORT_256",
        "usb:VID_1234&PID_8040&BUS_001&PORT_1..4",
        "usb:VID_1234&PID_8040&BUS_001&PORT_1.4.",
        "usb:VID_1234&PID_8040&BUS_001&PORT_1.2.3.4.5.6.7.8",
        "usb:VID_1234&PID_8040&BUS_001&PORT_1x",
        "usb:VID_123&PID_8040&BUS_001&PORT_1",
    };
    for (const char *path : bad) EXPECT_FALSE(ParseDevicePath(path, nullptr)) << path;
}

TEST(LibusbPaths, Bit15OfTheProductIdChoosesTheClass) {
    EXPECT_EQ(ClassOfProductId(0x8040), InterfaceClass::GenericDriver);
    EXPECT_EQ(ClassOfProductId(0x8000), InterfaceClass::GenericDriver);
    EXPECT_EQ(ClassOfProductId(0x0040), InterfaceClass::Firmware);
    EXPECT_EQ(ClassOfProductId(0x7FFF), InterfaceClass::Firmware);
}

}  // namespace
#endif
