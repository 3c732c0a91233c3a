// Configuring the digital port: the direction and tristate state of its line groups together
// with the output data, and the query of the configuration the board holds.
//
// A configuration has three parts: the data (one byte per 8 lines, DIOBytes bytes), the
// direction mask (one bit per configurable group, DIOConfigBits bits) and the tristate mask
// (Tristates bits). The library carries the masks to the board without looking at their bits;
// the data it configures is also the new output image, LastDIOData, which the single-bit and
// single-byte writes build on.
#include <algorithm>
#include <cstring>
#include <vector>

#include "core/Guard.h"
#include "dio/DioInternal.h"
#include "transport/BoardTransfers.h"

namespace korvo::dio {
namespace {

// Appends `length` bytes from `source` to the packet.
void Append(std::vector<uint8_t> &packet, const void *source, uint32_t length) {
    const auto *bytes = static_cast<const uint8_t *>(source);
    packet.insert(packet.end(), bytes, bytes + length);
}

// The output image becomes the data part of a configuration, before the transfer.
void StoreImage(TDeviceData &d, const uint8_t *data) { d.LastDIOData.assign(data, data + d.DIOBytes); }

// One group of a masked configuration: the caller's value and mask blocks, either of which may be
// missing, and what stands in for them.
struct MaskedGroup {
    const void *values;
    const void *mask;
    uint32_t length;
    uint8_t valueFill;  // the values when the caller gives none
    uint8_t maskFill;   // the mask when the caller gives neither block
};

// Appends the group's mask block and then its value block. A value block without a mask
// changes every bit of the group.
void AppendMasked(std::vector<uint8_t> &packet, const MaskedGroup &g) {
    if (g.mask != nullptr)
        Append(packet, g.mask, g.length);
    else
        packet.insert(packet.end(), g.length, g.values != nullptr ? 0xFF : g.maskFill);
    if (g.values != nullptr)
        Append(packet, g.values, g.length);
    else
        packet.insert(packet.end(), g.length, g.valueFill);
}

}  // namespace
}  // namespace korvo::dio

using namespace korvo;
using namespace korvo::dio;

uint32_t DIO_Configure(uint32_t DeviceIndex, uint8_t bTristate, const void *pOutMask, const void *pData) {
    KORVO_GUARD_BEGIN
    const uint32_t result = PrepareDigitalPort(DeviceIndex);
    if (result != KORVO_SUCCESS) return result;
    if (pOutMask == nullptr || pData == nullptr) return KORVO_ERROR_INVALID_PARAMETER;
    TDeviceData &d = DeviceTable[DeviceIndex];
    const uint32_t maskBytes = MaskBytes(d.DIOConfigBits);
    // This form has no tristate mask: the flag in wValue floats every group or none, and the
    // place of the mask is sent as zero bytes of the direction mask's length.
    std::vector<uint8_t> packet;
    Append(packet, pData, d.DIOBytes);
    Append(packet, pOutMask, maskBytes);
    packet.insert(packet.end(), maskBytes, 0x00);
    StoreImage(d, packet.data());
    // The flag is a byte the board reads sign-extended: 1 gives 0x0001, 0xFF gives 0xFFFF.
    const auto flag = static_cast<uint16_t>(static_cast<int16_t>(static_cast<int8_t>(bTristate)));
    return VendorWrite(BoardRef{DeviceIndex}, kConfigurePort, flag, 0, static_cast<uint32_t>(packet.size()),
                              packet.data());
    KORVO_GUARD_END
}

uint32_t DIO_ConfigureEx(uint32_t DeviceIndex, const void *pOutMask, const void *pData, const void *pTristateMask) {
    KORVO_GUARD_BEGIN
    const uint32_t result = PrepareDigitalPort(DeviceIndex);
    if (result != KORVO_SUCCESS) return result;
    TDeviceData &d = DeviceTable[DeviceIndex];
    if (d.Tristates == 0) return KORVO_ERROR_FEATURE_MISSING;
    if (pOutMask == nullptr || pData == nullptr || pTristateMask == nullptr) return KORVO_ERROR_INVALID_PARAMETER;
    std::vector<uint8_t> packet;
    Append(packet, pData, d.DIOBytes);
    Append(packet, pOutMask, MaskBytes(d.DIOConfigBits));
    Append(packet, pTristateMask, MaskBytes(d.Tristates));
    StoreImage(d, packet.data());
    // The board tells this form from the other by wIndex, which carries the port size here.
    return VendorWrite(BoardRef{DeviceIndex}, kConfigurePort, 0, static_cast<uint16_t>(d.DIOBytes),
                              static_cast<uint32_t>(packet.size()), packet.data());
    KORVO_GUARD_END
}

// A failed read leaves both masks as they were; a short reply fills only what arrived, in order,
// and leaves the rest of the caller's bytes as they were.
uint32_t DIO_ConfigurationQuery(uint32_t DeviceIndex, void *pOutMask, void *pTristateMask) {
    KORVO_GUARD_BEGIN
    const uint32_t result = PrepareDevice(DeviceIndex);
    if (result != KORVO_SUCCESS) return result;
    TDeviceData &d = DeviceTable[DeviceIndex];
    if (d.Tristates == 0) return KORVO_ERROR_FEATURE_MISSING;
    if (pOutMask == nullptr || pTristateMask == nullptr) return KORVO_ERROR_INVALID_PARAMETER;
    const uint32_t maskBytes = MaskBytes(d.DIOConfigBits);
    const uint32_t tristateBytes = MaskBytes(d.Tristates);
    std::vector<uint8_t> reply(maskBytes + tristateBytes);
    uint32_t length = static_cast<uint32_t>(reply.size());
    const uint32_t read = VendorRead(BoardRef{DeviceIndex}, kQueryConfiguration, 0, static_cast<uint16_t>(d.DIOBytes),
                                            &length, reply.data());
    if (read != KORVO_SUCCESS) return read;
    const uint32_t directionGot = std::min(length, maskBytes);
    if (directionGot) std::memcpy(pOutMask, reply.data(), directionGot);
    if (length > maskBytes) std::memcpy(pTristateMask, reply.data() + maskBytes, length - maskBytes);
    return KORVO_SUCCESS;
    KORVO_GUARD_END
}

uint32_t DIO_ConfigureMasked(uint32_t DeviceIndex, const void *pOuts, const void *pOutsMask, const void *pData,
                             const void *pDataMask, const void *pTristates, const void *pTristatesMask) {
    KORVO_GUARD_BEGIN
    const uint32_t result = PrepareDigitalPort(DeviceIndex);
    if (result != KORVO_SUCCESS) return result;
    TDeviceData &d = DeviceTable[DeviceIndex];
    if (d.Tristates == 0) return KORVO_ERROR_FEATURE_MISSING;
    // Without the caller's blocks: directions stay (mask 0), data reads all ones and changes
    // nothing (mask 0), and every tristate group goes to 0, that is driven (mask all ones).
    const MaskedGroup direction{pOuts, pOutsMask, MaskBytes(d.DIOConfigBits), 0x00, 0x00};
    const MaskedGroup data{pData, pDataMask, d.DIOBytes, 0xFF, 0x00};
    const MaskedGroup tristate{pTristates, pTristatesMask, MaskBytes(d.Tristates), 0x00, 0xFF};
    std::vector<uint8_t> packet;
    AppendMasked(packet, direction);
    AppendMasked(packet, data);
    AppendMasked(packet, tristate);
    // The data value block, whatever its mask, is the new output image.
    StoreImage(d, packet.data() + 2 * direction.length + data.length);
    return VendorWrite(BoardRef{DeviceIndex}, kConfigureMasked, 0, 0, static_cast<uint32_t>(packet.size()),
                              packet.data());
    KORVO_GUARD_END
}
