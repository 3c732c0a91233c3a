// Digital I/O (every line an output: what the board drives and what the port reads back is the
// output image the model keeps) and the 8254 counters (the mode a counter was given is the mode
// its status reports).
#include <algorithm>
#include <vector>

#include "model/Model.h"

namespace korvo::model {

// Takes random steps against a board's digital port or its 8254 counters and holds the results
// against the BoardModel. DigitalStep chooses between the two. A port step first makes sure that
// the lines are outputs with a known image; after a write, CheckPort compares that image with both
// the library's read-back and what the simulated board drives. The model changes only after a call
// gave the expected result on a board that is not lost. ConfigureAllOutputs returns false when the
// call failed or the board is lost, and the model then keeps its old image.
bool ConfigureAllOutputs(Driver &d, BoardModel &b) {
    const std::vector<uint8_t> outputs(8, 0xFF);
    std::vector<uint8_t> image(b.DioBytes);
    for (uint8_t &byte : image) byte = static_cast<uint8_t>(d.R().Next());
    d.Note("DIO_Configure(all outputs, " + Hex(image.data(), image.size()) + ")");
    if (!d.Expect("DIO_Configure", DIO_Configure(b.Slot, 0, outputs.data(), image.data()), Driver::Or(b, 0))) return false;
    // Passing Expect is not enough: a lost board ends the step here, before the model claims an
    // image that the lines may not carry.
    if (b.Lost) return false;
    b.DioConfigured = true;
    b.DioImage = image;
    return true;
}

namespace {

void CheckPort(Driver &d, BoardModel &b) {
    // The 0xEE fill makes a call that reports success but leaves the buffer alone show up as a
    // mismatch, unless the image itself is all 0xEE.
    std::vector<uint8_t> port(b.DioBytes, 0xEE), wires(b.DioBytes, 0xEE);
    if (!d.Expect("DIO_ReadAll", DIO_ReadAll(b.Slot, port.data()), Driver::Or(b, 0)) || b.Lost) return;
    if (port != b.DioImage)
        return d.Fail("DIO_ReadAll read " + Hex(port.data(), port.size()) + ", the model holds " +
                      Hex(b.DioImage.data(), b.DioImage.size()));
    // This asks the simulator by board id, not the library by slot, so a library that merely
    // echoed its own copy of the image would be caught.
    d.Expect("KORVOSIM_GetDigitalOutputs", KORVOSIM_GetDigitalOutputs(b.BoardId, wires.data(), b.DioBytes), 0);
    // After a failed call the wires still hold the fill, and comparing them would only report a
    // second, misleading failure.
    if (!d.Failed() && wires != b.DioImage)
        d.Fail("the board drives " + Hex(wires.data(), wires.size()) + ", the model holds " +
               Hex(b.DioImage.data(), b.DioImage.size()));
}

void DioStep(Driver &d, BoardModel &b) {
    Rng &rng = d.R();
    // The model can judge reads and single-bit writes only from a known image, so an unconfigured
    // port is configured first. DioConfigured also goes false when the board is found again in
    // another slot.
    if (!b.DioConfigured || rng.Chance(5)) {
        if (!ConfigureAllOutputs(d, b)) return;
    }
    switch (rng.Below(6)) {
    case 0: {
        std::vector<uint8_t> image(b.DioBytes);
        for (uint8_t &byte : image) byte = static_cast<uint8_t>(rng.Next());
        d.Note("DIO_WriteAll(" + Hex(image.data(), image.size()) + ")");
        if (!d.Expect("DIO_WriteAll", DIO_WriteAll(b.Slot, image.data()), Driver::Or(b, 0)) || b.Lost) return;
        b.DioImage = image;
        break;
    }
    case 1: {
        const uint32_t index = rng.Below(b.DioBytes);
        const auto value = static_cast<uint8_t>(rng.Next());
        d.Note("DIO_Write8(" + std::to_string(index) + ", 0x" + Hex(&value, 1) + ")");
        if (!d.Expect("DIO_Write8", DIO_Write8(b.Slot, index, value), Driver::Or(b, 0)) || b.Lost) return;
        b.DioImage[index] = value;
        break;
    }
    case 2: {
        const uint32_t bit = rng.Below(8 * b.DioBytes);
        const bool set = rng.Chance(50);
        d.Note("DIO_Write1(" + std::to_string(bit) + ", " + std::to_string(set) + ")");
        if (!d.Expect("DIO_Write1", DIO_Write1(b.Slot, bit, set), Driver::Or(b, 0)) || b.Lost) return;
        // Only the addressed bit may change. Bit 13 is byte 1, mask 0x20: setting it turns 0x0F
        // into 0x2F, clearing it turns 0x2F back into 0x0F.
        b.DioImage[bit / 8] = static_cast<uint8_t>((b.DioImage[bit / 8] & ~(1u << bit % 8)) | (set ? 1u << bit % 8 : 0));
        break;
    }
    case 3: {  // a line beyond the port: 487, the image unchanged (the read-back below shows it)
        // A three-byte port has bits 0 to 23, so this picks one from 24 to 87.
        const uint32_t bit = 8 * b.DioBytes + rng.Below(64);
        d.Note("DIO_Write1 beyond the port (" + std::to_string(bit) + ")");
        if (!d.Expect("DIO_Write1 beyond the port", DIO_Write1(b.Slot, bit, 1), Driver::Or(b, KORVO_ERROR_OUT_OF_RANGE)))
            return;
        break;
    }
    case 4: {
        const uint32_t index = rng.Below(b.DioBytes);
        uint8_t value = 0xEE;
        d.Note("DIO_Read8(" + std::to_string(index) + ")");
        if (!d.Expect("DIO_Read8", DIO_Read8(b.Slot, index, &value), Driver::Or(b, 0)) || b.Lost) return;
        if (value != b.DioImage[index])
            return d.Fail("DIO_Read8 read 0x" + Hex(&value, 1) + ", the model holds 0x" + Hex(&b.DioImage[index], 1));
        // A read changes no line, so it skips the port check that follows the writes.
        return;
    }
    default: {
        const uint32_t bit = rng.Below(8 * b.DioBytes);
        uint8_t value = 0xEE;
        d.Note("DIO_Read1(" + std::to_string(bit) + ")");
        if (!d.Expect("DIO_Read1", DIO_Read1(b.Slot, bit, &value), Driver::Or(b, 0)) || b.Lost) return;
        // The shift binds tighter than the mask: with 0x20 in byte 1, bit 13 gives 1. The value
        // must be exactly 0 or 1, not just nonzero.
        if (value != (b.DioImage[bit / 8] >> bit % 8 & 1))
            return d.Fail("DIO_Read1(" + std::to_string(bit) + ") read " + std::to_string(value));
        return;
    }
    }
    CheckPort(d, b);
}

// Counters 1 and 2 of block 0 pace a converter's conversions when they run as a divider pair;
// on a board with a converter only counter 0 is used here, so its acquisitions keep their rate.
void CounterStep(Driver &d, BoardModel &b) {
    Rng &rng = d.R();
    const uint32_t counter = b.AnalogInputs != 0 ? 0 : rng.Below(b.Counters);
    const uint32_t mode = rng.Below(6);
    // Starting at 2 keeps clear of 0, which an 8254 takes as 65536, and of 1, which its mode 2
    // does not allow.
    const auto load = static_cast<uint16_t>(rng.Between(2, 65535));
    uint16_t count = 0xEEEE;
    uint8_t status = 0xEE;
    switch (rng.Below(4)) {
    case 0:
        d.Note("CTR_8254ModeLoad(0, " + std::to_string(counter) + ", " + std::to_string(mode) + ", " +
               std::to_string(load) + ")");
        if (!d.Expect("CTR_8254ModeLoad", CTR_8254ModeLoad(b.Slot, 0, counter, mode, load), Driver::Or(b, 0)) || b.Lost)
            return;
        b.CounterMode[counter] = static_cast<int32_t>(mode);
        break;
    case 1:
        d.Note("CTR_8254Mode then CTR_8254Load (flat counter " + std::to_string(counter) + ", mode " +
               std::to_string(mode) + ")");
        if (!d.Expect("CTR_8254Mode", CTR_8254Mode(b.Slot, 0, counter, mode), Driver::Or(b, 0)) || b.Lost) return;
        // The mode is recorded before the load is tried, because the counter already has it even
        // if the load then fails.
        b.CounterMode[counter] = static_cast<int32_t>(mode);
        if (!d.Expect("CTR_8254Load", CTR_8254Load(b.Slot, 0, counter, load), 0)) return;
        break;
    case 2:  // a counter that is not on the board
        d.Note("CTR_8254ModeLoad of a counter beyond the board");
        // The first counter number past the end is b.Counters itself. No counter was touched, so
        // the step ends without a status read.
        d.Expect("CTR_8254ModeLoad beyond the board", CTR_8254ModeLoad(b.Slot, 0, b.Counters + rng.Below(9), mode, load),
                 Driver::Or(b, KORVO_ERROR_OUT_OF_RANGE));
        return;
    default:
        d.Note("CTR_8254ReadStatus(flat counter " + std::to_string(counter) + ")");
        break;
    }
    if (!d.Expect("CTR_8254ReadStatus", CTR_8254ReadStatus(b.Slot, 0, counter, &count, &status), Driver::Or(b, 0)) ||
        b.Lost)
        return;
    const int32_t expected = b.CounterMode[counter];
    // Bits 1 to 3 of the status byte hold the mode: 0x34 gives mode 2. An expected value of -1
    // means that no mode was given since the board was plugged, so there is nothing to compare.
    if (expected >= 0 && (status >> 1 & 7) != static_cast<uint32_t>(expected))
        d.Fail("counter " + std::to_string(counter) + " reports mode " + std::to_string(status >> 1 & 7) +
               ", the model holds mode " + std::to_string(expected));
}

}  // namespace

void DigitalStep(Driver &d, BoardModel &b) {
    // The step does nothing when the counters are not chosen and the port is absent or held by a
    // digital stream.
    if (b.Counters != 0 && d.R().Chance(35))
        CounterStep(d, b);
    else if (b.DioBytes != 0 && b.Running != BoardModel::Stream::DioRead && b.Running != BoardModel::Stream::DioWrite)
        DioStep(d, b);  // (a read stream delivers the port's lines: they stay as they are meanwhile)
}

}  // namespace korvo::model
