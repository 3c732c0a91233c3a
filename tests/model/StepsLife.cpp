// A board's life: plugged and found, closed and found again, unplugged (the slot lost until the
// loss is acknowledged), plugged again as a new board; and the helpers the families share.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>

#include "model/Model.h"

namespace korvo::model {

namespace {

// Enumerates with the table lock held and finds the one board that came; 32 when none did.
uint32_t FindNewSlot(Driver &d, const BoardModel &b, uint32_t before) {
    const uint32_t added = GetDevices() & ~before;
    if (std::popcount(added) != 1) {
        d.Fail("GetDevices added the slots 0x" + Hex(&added, 4) + ", the model expected one board");
        return 32;
    }
    const uint32_t slot = static_cast<uint32_t>(std::countr_zero(added));
    uint64_t serial = 0;
    d.Expect("GetDeviceSerialNumber(" + std::to_string(slot) + ")", GetDeviceSerialNumber(slot, &serial), 0);
    if (!d.Failed() && serial != b.Serial) d.Fail("the new slot holds another board's serial number");
    // The thread's own handle to the board, so that behind the vendor driver the write after an
    // unplug meets the board gone (a thread without one gets 6 from opening it).
    uint32_t handle = 0;
    if (!d.Failed()) d.Expect("GetDeviceHandle", GetDeviceHandle(slot, &handle), 0);
    return slot;
}

// What the model knows of a board that was just plugged: nothing of its memories or outputs.
void Forget(BoardModel &b) {
    b.Eeprom.fill(-1);
    b.Flash.assign(b.FlashBytes, -1);
    b.DioConfigured = false;
    b.DioImage.assign(b.DioBytes, 0);
    b.Dac.assign(b.Dacs, -1);
    b.CounterMode.assign(b.Counters, -1);
    b.Block.clear();
    b.Running = BoardModel::Stream::None;
    b.LastEnd = BoardModel::Ended::Nothing;
    b.Bulk = BoardModel::BulkHistory::None;
}

// Levels on the analog inputs, well inside every range (a new board has 0 V on each).
void SetLevels(Driver &d, BoardModel &b) {
    b.Levels.assign(b.AnalogInputs, 0.0);
    for (uint32_t c = 0; c < b.AnalogInputs && !d.Failed(); ++c) {
        b.Levels[c] = 0.05 + 0.9 * d.R().Unit();
        d.Expect("KORVOSIM_SetAnalogInput", KORVOSIM_SetAnalogInput(b.BoardId, c, b.Levels[c]), 0);
    }
}

void Describe(Driver &d, BoardModel &b) {
    KORVO_BOARD_DESCRIPTION desc{};
    desc.StructSize = sizeof desc;
    if (!d.Expect("KORVO_DescribeBoard", KORVO_DescribeBoard(b.Slot, &desc), 0)) return;
    b.DioBytes = desc.DigitalLines / 8;
    b.Counters = desc.Counters;
    b.Dacs = desc.AnalogOutputs;
    b.AnalogInputs = desc.AnalogInputs;
    b.FlashBytes = desc.FlashBytes;
    b.Features = desc.Features;
    b.RangeShift = desc.ChannelsPerRangeCode == 8 ? 3 : desc.ChannelsPerRangeCode == 4 ? 2 : 0;
    b.ConfigBytes = desc.AnalogInputs > 16 ? 21 : desc.AnalogInputs > 0 ? 20 : 0;
}

// Plugs the board (again: a new simulated board, with nothing the old one held) and finds it.
void PlugLocked(Driver &d, BoardModel &b) {
    const uint32_t before = GetDevices();
    if (!d.Expect("KORVOSIM_AttachBoard", KORVOSIM_AttachBoard(b.Spec.ProductId, b.Serial, b.Spec.Kind, &b.BoardId), 0))
        return;
    b.Slot = FindNewSlot(d, b, before);
    b.Lost = false;
}

// Closes the slot (nothing runs on it) and finds the board again: the board keeps what it holds.
void CloseAndReopen(Driver &d, BoardModel &b) {
    std::lock_guard<std::mutex> lock(d.TableLock());
    d.Note("KORVO_CloseDevice(" + std::to_string(b.Slot) + ") and GetDevices");
    const uint32_t others = GetDevices() & ~(1u << b.Slot);  // (no board waits to be found: nothing new)
    const uint32_t oldSlot = b.Slot;
    if (!d.Expect("KORVO_CloseDevice", KORVO_CloseDevice(b.Slot), 0)) return;
    uint8_t port[8] = {};
    if (!d.Expect("DIO_ReadAll on the closed slot", DIO_ReadAll(b.Slot, port), KORVO_ERROR_NO_BOARD)) return;
    if (!d.Expect("KORVO_CloseDevice on the closed slot", KORVO_CloseDevice(b.Slot), KORVO_ERROR_NOT_OPEN)) return;
    b.Slot = FindNewSlot(d, b, others);
    b.Bulk = BoardModel::BulkHistory::Unknown;  // whether the new opening remembers it is not the model's
    // The output image the library sends with a one-line or one-byte write belongs to the slot:
    // in another slot it is what that slot's last board was sent (see findings-E.md), so the
    // port is configured again before the model relies on it.
    if (b.Slot != oldSlot) b.DioConfigured = false;
}

void Unplug(Driver &d, BoardModel &b) {
    d.Note("KORVOSIM_DetachBoard (slot " + std::to_string(b.Slot) + ")");
    if (!d.Expect("KORVOSIM_DetachBoard", KORVOSIM_DetachBoard(b.BoardId), 0)) return;
    b.Lost = true;
    // A write finds the board gone on both drivers (behind the vendor driver a failed read keeps
    // the slot); from then on the slot answers 1617.
    // Behind the vendor driver a worker of the slot (a ring's reader) may meet the loss first and
    // close the slot's handles under this write, which then gives the driver's 6 for the closed
    // handle; the slot is lost all the same, and the next call says so.
    uint8_t byte = 0x5A;
    uint32_t result = CustomEEPROMWrite(b.Slot, 0, 1, &byte);
    if (result == KORVO_ERROR_NOT_OPEN && b.Spec.Kind == KORVOSIM_VENDOR_DRIVER && b.Running != BoardModel::Stream::None)
        result = CustomEEPROMWrite(b.Slot, 0, 1, &byte);
    if (!d.Expect("CustomEEPROMWrite after the unplug", result, KORVO_ERROR_DEVICE_REMOVED)) return;
    // What streams sees the loss by itself; from then on its end must report it.
    AwaitLossNoticed(d, b);
}

// Acknowledges the loss (what ran on the slot ended first) and plugs the board in again.
void AcknowledgeAndReplug(Driver &d, BoardModel &b) {
    EndEverything(d, b);
    if (d.Failed()) return;
    std::lock_guard<std::mutex> lock(d.TableLock());
    d.Note("KORVO_CloseDevice(" + std::to_string(b.Slot) + ") acknowledges the loss; the board comes back");
    if (!d.Expect("KORVO_CloseDevice on the lost slot", KORVO_CloseDevice(b.Slot), 0)) return;
    uint8_t port[8] = {};
    if (!d.Expect("DIO_ReadAll on the acknowledged slot", DIO_ReadAll(b.Slot, port), KORVO_ERROR_NO_BOARD)) return;
    PlugLocked(d, b);
    if (d.Failed()) return;
    Forget(b);
    SetLevels(d, b);
}

}  // namespace

void PlugBoard(Driver &d, BoardModel &b) {
    {
        std::lock_guard<std::mutex> lock(d.TableLock());
        d.Note("plug 0x" + Hex(&b.Spec.ProductId, 2));
        PlugLocked(d, b);
    }
    if (d.Failed()) return;
    Describe(d, b);
    Forget(b);
    SetLevels(d, b);
}

void FindAfterReload(Driver &d, BoardModel &b) {
    if (b.Lost) {  // acknowledged by the reload: the board comes back as a new one
        {
            std::lock_guard<std::mutex> lock(d.TableLock());
            d.Note("the lost board comes back after the reload");
            PlugLocked(d, b);
        }
        if (d.Failed()) return;
        Forget(b);
        return SetLevels(d, b);
    }
    std::lock_guard<std::mutex> lock(d.TableLock());
    const uint32_t slot = GetDeviceBySerialNumber(b.Serial);
    d.Note("found again after the reload in slot " + std::to_string(slot));
    if (slot >= 32) return d.Fail("the reload lost the board (GetDeviceBySerialNumber gave " + std::to_string(slot) + ")");
    uint32_t handle = 0;
    d.Expect("GetDeviceHandle", GetDeviceHandle(slot, &handle), 0);
    if (slot != b.Slot) b.DioConfigured = false;  // (the output image is the slot's)
    b.Slot = slot;
    b.Bulk = BoardModel::BulkHistory::Unknown;
}

void LifeStep(Driver &d, BoardModel &b) {
    if (b.Lost) {
        AcknowledgeAndReplug(d, b);
    } else if (d.R().Chance(55)) {
        EndEverything(d, b);
        if (!d.Failed()) CloseAndReopen(d, b);
    } else {
        Unplug(d, b);
    }
}

void EndEverything(Driver &d, BoardModel &b) {
    EndAcquisition(d, b);
    EndDigitalStream(d, b);
}

// --- shared helpers ------------------------------------------------------------------------------

double CountsToVolts(uint32_t rangeCode, double counts) {
    double v = counts / 65536.0;
    if (rangeCode & 1) v = 2 * v - 1;
    if (!(rangeCode & 2)) v *= 2;
    if (!(rangeCode & 4)) v *= 5;
    return v;
}

uint32_t VoltsToCounts(uint32_t rangeCode, double volts) {
    const double span = (rangeCode & 2 ? 1.0 : 2.0) * (rangeCode & 4 ? 1.0 : 5.0);
    const double counts = rangeCode & 1 ? (volts / span + 1) * 32768.0 : volts / span * 65536.0;
    return static_cast<uint32_t>(std::clamp(std::nearbyint(counts), 0.0, 65535.0));
}

uint32_t RangeCodeOf(const BoardModel &b, const std::vector<uint8_t> &block, uint32_t channel) {
    return block[(channel >> b.RangeShift) & 15] & 7;
}

uint32_t StartChannel(const BoardModel &b, const std::vector<uint8_t> &block) {
    return (block[18] & 15u) | (b.ConfigBytes > 20 ? (block[20] & 15u) << 4 : 0);
}

uint32_t EndChannel(const BoardModel &b, const std::vector<uint8_t> &block) {
    return (block[18] >> 4) | (b.ConfigBytes > 20 ? (block[20] >> 4) << 4 : 0);
}

bool HoldsConverter(const BoardModel &b) {
    return b.Running == BoardModel::Stream::Continuous || b.Running == BoardModel::Stream::Ring;
}

std::string Hex(const void *data, size_t size) {
    std::string text;
    char two[3];
    const auto *bytes = static_cast<const uint8_t *>(data);
    for (size_t i = size; i-- > 0;) {  // most significant first: the numbers read as numbers
        std::snprintf(two, sizeof two, "%02X", bytes[i]);
        text += two;
    }
    return text;
}

}  // namespace korvo::model
