// The firmware every simulated board runs, whatever its family: the device descriptor, the name
// string, the 8 KiB EEPROM (request 162) and, on the analog-output boards, 2 MiB of flash.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "KORVO.h"
#include "protocol/Core.h"
#include "protocol/Products.h"
#include "sim/ModelSupport.h"
#include "sim/SimInternals.h"

namespace korvo::sim {

namespace {

constexpr size_t kMaxNameChars = 126;  // bLength is one byte: 2 + 2 x 126 = 254

// The boards that the product table gives flash sectors (the analog-output boards) carry the
// flash that holds their calibration tables.
bool HasFlash(uint16_t productId) { return CapabilitiesOf(productId).FlashSectors > 0; }

std::vector<uint8_t> DeviceDescriptor(uint16_t productId) {
    return {18,    1,                                        // bLength, DEVICE
            0x00,  0x02,                                     // bcdUSB 2.00
            0xFF,  0xFF, 0xFF,                               // vendor class, subclass, protocol
            64,                                              // bMaxPacketSize0
            0x00,  0x00,                                     // idVendor
            static_cast<uint8_t>(productId), static_cast<uint8_t>(productId >> 8),
            0x00,  0x01,                                     // bcdDevice 1.00
            0,     2,    0,                                  // no manufacturer string, product string 2, no serial string
            1};                                              // bNumConfigurations
}

std::vector<uint8_t> StringDescriptor(const std::u16string &text) {
    const size_t chars = std::min(text.size(), kMaxNameChars);
    std::vector<uint8_t> d(2 + 2 * chars);
    d[0] = static_cast<uint8_t>(d.size());
    d[1] = 3;  // STRING
    for (size_t i = 0; i < chars; ++i) {
        d[2 + 2 * i] = static_cast<uint8_t>(text[i]);
        d[3 + 2 * i] = static_cast<uint8_t>(text[i] >> 8);
    }
    return d;
}

// Device-to-host replies are cut to what the host asked for.
uint32_t Reply(const std::vector<uint8_t> &bytes, const ControlRequest &rq, uint8_t *data, uint32_t &transferred) {
    return ReplyBytes(bytes.data(), bytes.size(), rq, data, transferred);
}

// Request 6: the standard GET_DESCRIPTOR (device descriptor, language list, name) and the
// vendor-typed name request that the boards also answer.
uint32_t AnswerDescriptor(Board &board, const ControlRequest &rq, uint8_t *data, uint32_t &transferred) {
    const bool standard = rq.RequestType == kStandardIn;
    if (standard && rq.Value == kDeviceDescriptorValue) return Reply(board.Descriptor, rq, data, transferred);
    if (standard && rq.Value == kLanguagesValue)
        return Reply({4, 3, static_cast<uint8_t>(kLanguageUsEnglish), static_cast<uint8_t>(kLanguageUsEnglish >> 8)},
                     rq, data, transferred);
    if ((standard || rq.RequestType == kVendorIn) && rq.Value == kNameStringValue)
        return Reply(StringDescriptor(board.Name), rq, data, transferred);
    return KORVO_ERROR_TRANSFER_FAILED;
}

// Request 162: EEPROM bytes at address wValue, read (0xC0) or written (0x40). An area that runs
// past the end of the EEPROM stalls.
uint32_t AnswerEeprom(Board &board, const ControlRequest &rq, uint8_t *data, uint32_t &transferred) {
    if (static_cast<uint32_t>(rq.Value) + rq.Length > board.Eeprom.size()) return KORVO_ERROR_TRANSFER_FAILED;
    if (rq.RequestType == kVendorIn) {
        if (rq.Length != 0) std::memcpy(data, board.Eeprom.data() + rq.Value, rq.Length);
        transferred = rq.Length;
        return KORVO_SUCCESS;
    }
    if (rq.RequestType == kVendorOut) {
        if (rq.Length != 0) std::memcpy(board.Eeprom.data() + rq.Value, data, rq.Length);
        return KORVO_SUCCESS;
    }
    return KORVO_ERROR_TRANSFER_FAILED;
}

}  // namespace

std::string BoardName(uint16_t busProductId) {
    char name[16];
    std::snprintf(name, sizeof name, "SIM-%04X", static_cast<unsigned>(busProductId));
    return name;
}

void InstallBaseModel(Board &board) {
    const uint16_t busProductId = BusProductId(board.ProductId(), board.Kind());
    {
        std::lock_guard<std::mutex> lock(board.Mutex());
        board.Descriptor = DeviceDescriptor(busProductId);

        const std::string name = BoardName(busProductId);
        board.Name.assign(name.begin(), name.end());

        board.Eeprom.assign(kEepromSize, 0xFF);
        const uint64_t serial = board.Impl().serial;
        for (int i = 0; i < 8; ++i)
            board.Eeprom[kEepromSerialAddress + i] = static_cast<uint8_t>(serial >> (8 * i));

        if (HasFlash(board.ProductId())) board.Flash.assign(kFlashSize, 0xFF);
    }
    board.SetHandler(kGetDescriptorRequest, AnswerDescriptor);
    board.SetHandler(kEepromRequest, AnswerEeprom);
}

}  // namespace korvo::sim
