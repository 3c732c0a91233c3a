// The memories: the user EEPROM (what was written reads back) and flash (programming clears bits,
// an erase sets a whole sector; what reads back is what the two made).
#include <algorithm>
#include <vector>

#include "model/Model.h"

namespace korvo::model {

namespace {

// Takes random steps against the user EEPROM or the flash and checks what is read against a
// per-byte record in the BoardModel. A cell holds 0 to 255 for a known byte and -1 for one the
// model cannot vouch for, as after a plug. Writes and erases update the cells once the call has
// succeeded on a board that is not lost. Reads go through CompareKnown, which skips unknown cells
// and teaches the model nothing.
constexpr uint32_t kFlashReadLimit = 0x100000;
constexpr uint32_t kSector = 65536;

std::vector<uint8_t> RandomBytes(Rng &rng, uint32_t size) {
    std::vector<uint8_t> bytes(size);
    for (uint8_t &byte : bytes) byte = static_cast<uint8_t>(rng.Next());
    return bytes;
}

// Compares what was read with what the model knows of those bytes.
void CompareKnown(Driver &d, const std::string &what, const int16_t *model, const std::vector<uint8_t> &read,
                  uint32_t address) {
    // The caller must pass at least read.size() cells. The first mismatch ends the comparison, so
    // a wrong block gives one failure and not thousands.
    for (size_t i = 0; i < read.size(); ++i)
        if (model[i] >= 0 && read[i] != model[i]) {
            // Hex is given one byte of a 16-bit cell. On a little-endian machine that is the low
            // byte, which holds the whole value of a known cell.
            d.Fail(what + ": byte at " + std::to_string(address + i) + " reads 0x" + Hex(&read[i], 1) +
                   ", the model holds 0x" + Hex(&model[i], 1));
            return;
        }
}

void EepromStep(Driver &d, BoardModel &b) {
    Rng &rng = d.R();
    const uint32_t address = rng.Below(256);
    // Room is at least 1, since the address stops at 255. Address 250 leaves 6 bytes, so the
    // refused read below asks for 7 or more.
    const uint32_t room = 256 - address;
    switch (rng.Below(5)) {
    case 0: {  // an area past the end: refused before the board is looked at, in every state
        uint32_t size = room + rng.Between(1, 40);
        std::vector<uint8_t> bytes(size, 0xEE);
        d.Note("CustomEEPROMRead past the end (" + std::to_string(address) + ", " + std::to_string(size) + ")");
        d.Expect("CustomEEPROMRead past the end", CustomEEPROMRead(b.Slot, address, &size, bytes.data()),
                 KORVO_ERROR_BAD_LENGTH);
        return;
    }
    case 1:
    case 2: {
        const uint32_t size = rng.Between(1, std::min<uint32_t>(room, 72));
        std::vector<uint8_t> bytes = RandomBytes(rng, size);
        d.Note("CustomEEPROMWrite(" + std::to_string(address) + ", " + std::to_string(size) + ")");
        if (!d.Expect("CustomEEPROMWrite", CustomEEPROMWrite(b.Slot, address, size, bytes.data()), Driver::Or(b, 0)) ||
            b.Lost)
            return;
        std::copy(bytes.begin(), bytes.end(), b.Eeprom.begin() + address);
        return;
    }
    default: {
        const uint32_t asked = rng.Between(1, room);
        // The call takes the wanted size and gives back the delivered one in the same variable, so
        // the request is kept apart in asked.
        uint32_t size = asked;
        std::vector<uint8_t> bytes(size, 0xEE);
        d.Note("CustomEEPROMRead(" + std::to_string(address) + ", " + std::to_string(size) + ")");
        if (!d.Expect("CustomEEPROMRead", CustomEEPROMRead(b.Slot, address, &size, bytes.data()), Driver::Or(b, 0)) ||
            b.Lost)
            return;
        if (size != asked) return d.Fail("CustomEEPROMRead delivered " + std::to_string(size) + " of " + std::to_string(asked));
        CompareKnown(d, "CustomEEPROMRead", &b.Eeprom[address], bytes, address);
    }
    }
}

void FlashStep(Driver &d, BoardModel &b) {
    Rng &rng = d.R();
    // Most steps stay in two sectors, so that reads meet what was written.
    const uint32_t base = rng.Chance(80) ? rng.Below(2) * kSector : rng.Below(kFlashReadLimit / kSector) * kSector;
    // Address and size are both even. The base is a sector start, one of the first two sectors or
    // any of the 16 below the read limit.
    const uint32_t address = base + 2 * rng.Below(kSector / 2);
    // The size is 2 to 10000 bytes, cut at the read limit: address 0xFFFFE leaves just 2. A block
    // may run on into the next sector. The model's Flash must have a cell for each address up to
    // that limit.
    const uint32_t size = 2 * rng.Between(1, std::min<uint32_t>(5000, (kFlashReadLimit - address) / 2));
    switch (rng.Below(6)) {
    case 0: {
        const uint32_t sector = base / kSector;
        d.Note("KORVO_FlashEraseSector(" + std::to_string(sector) + ")");
        if (!d.Expect("KORVO_FlashEraseSector", KORVO_FlashEraseSector(b.Slot, static_cast<int32_t>(sector)),
                      Driver::Or(b, 0)) ||
            b.Lost)
            return;
        // An erase makes the whole sector known, including cells that were -1.
        std::fill_n(b.Flash.begin() + base, kSector, 0xFF);
        return;
    }
    case 1:
    case 2: {
        // Mostly bytes with few bits clear, so that later writes still have bits to clear.
        std::vector<uint8_t> bytes = RandomBytes(rng, size);
        // A bit stays clear only if both random bytes have it clear, so about one in four does.
        for (uint8_t &byte : bytes) byte |= static_cast<uint8_t>(rng.Next());
        d.Note("KORVO_FlashWrite(0x" + Hex(&address, 4) + ", " + std::to_string(size) + ")");
        if (!d.Expect("KORVO_FlashWrite", KORVO_FlashWrite(b.Slot, address, size, bytes.data()), Driver::Or(b, 0)) ||
            b.Lost)
            return;
        for (uint32_t i = 0; i < size; ++i) {
            int16_t &cell = b.Flash[address + i];
            // Programming can only clear bits: 0xF0 written with 0x3C becomes 0x30. An unknown
            // cell becomes known only when 0 is written, which clears every bit whatever was
            // there; after 0x3C it stays -1.
            cell = cell >= 0 ? static_cast<int16_t>(cell & bytes[i]) : bytes[i] == 0 ? 0 : -1;
        }
        return;
    }
    default: {
        uint32_t got = size;
        std::vector<uint8_t> bytes(size, 0xEE);
        d.Note("KORVO_FlashRead(0x" + Hex(&address, 4) + ", " + std::to_string(size) + ")");
        if (!d.Expect("KORVO_FlashRead", KORVO_FlashRead(b.Slot, address, &got, bytes.data()), Driver::Or(b, 0)) ||
            b.Lost)
            return;
        if (got != size) return d.Fail("KORVO_FlashRead delivered " + std::to_string(got) + " of " + std::to_string(size));
        CompareKnown(d, "KORVO_FlashRead", &b.Flash[address], bytes, address);
    }
    }
}

}  // namespace

void MemoryStep(Driver &d, BoardModel &b) {
    // A board without flash gets an EEPROM step each time.
    if (b.FlashBytes != 0 && d.R().Chance(40))
        FlashStep(d, b);
    else
        EepromStep(d, b);
}

}  // namespace korvo::model
