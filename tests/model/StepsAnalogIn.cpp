// The converter's configuration block (what was written reads back, and what the scans change in
// it), and scans: each channel of the scan range reads the level on its input in its range, the
// elements outside the range stay as they were, and a scan is refused (4) while an acquisition
// holds the converter.
#include <algorithm>
#include <cmath>
#include <vector>

#include "model/Model.h"

namespace korvo::model {

namespace {

// Length of each scan buffer here, whatever the channel range. The checks walk all 128 elements,
// so a write outside the range is noticed too.
constexpr size_t kScanElements = 128;
// Filler for the volts buffers, never computed, so an exact comparison finds the elements that no
// call has written.
constexpr double kUntouched = -7.0;

// A scan that gave another result or other values than the model's: after an abort or a
// continuous end, the known faults that leave samples in the board's FIFO.
KnownFault SuspectAfter(const BoardModel &b) {
    if (b.LastEnd == BoardModel::Ended::Aborted) return KnownFault::AbortLeavesConverterRunning;
    if (b.LastEnd == BoardModel::Ended::ContinuousEnd) return KnownFault::EndLeavesFifo;
    return KnownFault::None;
}

// True also comes back for a refusal that was expected, so callers must look at result again
// before they check values. On a mismatch, KORVO_ERROR_ABORTED takes precedence over what
// SuspectAfter makes of the last acquisition's end.
bool ScanResult(Driver &d, const BoardModel &b, const std::string &what, uint32_t result, uint32_t expected) {
    if (result == expected) return true;
    KnownFault known = SuspectAfter(b);
    if (result == KORVO_ERROR_ABORTED) known = KnownFault::CancelOfAnotherThread;
    return d.Expect(what, result, expected, known);
}

// The scan's changes to the block the board keeps: TriggerMode bit 2 set (bits 0-1 cleared when
// untriggered), Oversample at least 1 (the scan ranges here never need the cut to 1024 samples).
void ScannedBlock(BoardModel &b, bool triggered) {
    // Untriggered, a mode of 3 becomes (3 | 4) & ~3 = 4; triggered, a mode of 6 stays 6.
    b.Block[17] = static_cast<uint8_t>((b.Block[17] | 4) & (triggered ? 0xFF : ~3));
    // An oversample of 0 becomes 1 and 8 stays 8. The explicit template argument is needed because
    // the literal 1 is an int and std::max wants both of one type.
    b.Block[19] = std::max<uint8_t>(b.Block[19], 1);
}

void CheckVolts(Driver &d, const BoardModel &b, const std::string &what, const std::vector<double> &volts) {
    // Both ends are inclusive and come from the model's block, so the caller must bring that block
    // up to date first.
    const uint32_t first = StartChannel(b, b.Block), last = EndChannel(b, b.Block);
    for (uint32_t c = 0; c < kScanElements; ++c) {
        const bool inRange = c >= first && c <= last;
        const uint32_t range = RangeCodeOf(b, b.Block, c);
        // The level goes through counts and back, so the expected value carries the same
        // quantisation step as a converted one. The tolerance of 1e-9 below then only has to
        // absorb floating-point rounding.
        const double expected = inRange ? CountsToVolts(range, VoltsToCounts(range, b.Levels[c])) : kUntouched;
        if (std::fabs(volts[c] - expected) > 1e-9)
            return d.Fail(what + ": element " + std::to_string(c) + " is " + std::to_string(volts[c]) + ", the model expects " +
                              std::to_string(expected) + (inRange ? " (the level on the input)" : " (left as it was)"),
                          SuspectAfter(b));
    }
}

void Scan(Driver &d, BoardModel &b) {
    Rng &rng = d.R();
    // Settled before any call and shared by the three kinds of scan; the triggered one turns an
    // expected success into an expected time-out.
    const uint32_t expected = Driver::Or(b, HoldsConverter(b) ? KORVO_ERROR_BUSY : KORVO_SUCCESS);
    switch (rng.Below(3)) {
    case 0: {  // in counts
        std::vector<uint16_t> counts(kScanElements, 0xEEEE);
        uint32_t result = 0;
        d.Note("ADC_GetScan");
        // The lambda writes result and the buffer by reference, and both are read straight
        // afterwards, so this relies on OnSomeThread returning only when the call has finished.
        d.OnSomeThread([&] { result = ADC_GetScan(b.Slot, counts.data()); });
        if (expected == KORVO_SUCCESS) ScannedBlock(b, false);  // written before the conversions, whatever comes
        if (!ScanResult(d, b, "ADC_GetScan", result, expected)) return;
        // An expected refusal passes ScanResult and ends up here, where all the elements must
        // still hold the filler.
        if (result != KORVO_SUCCESS) {
            if (std::count(counts.begin(), counts.end(), 0xEEEE) != static_cast<long>(kScanElements))
                d.Fail("a refused ADC_GetScan wrote into the buffer");
            return;
        }
        const uint32_t first = StartChannel(b, b.Block), last = EndChannel(b, b.Block);
        for (uint32_t c = 0; c < kScanElements; ++c) {
            // Counts are compared exactly. With a range of 2 to 5, elements 2 and 5 must hold
            // their converted levels, while 1 and 6 must still be 0xEEEE.
            const uint32_t want = c >= first && c <= last ? VoltsToCounts(RangeCodeOf(b, b.Block, c), b.Levels[c]) : 0xEEEE;
            if (counts[c] != want)
                return d.Fail("ADC_GetScan: element " + std::to_string(c) + " is " + std::to_string(counts[c]) +
                                  ", the model expects " + std::to_string(want),
                              SuspectAfter(b));
        }
        return;
    }
    case 1: {  // triggered, with no trigger: the time-out starts the conversions
        const uint32_t timeout = rng.Between(2, 40);
        // The mode is only changed while nothing holds the converter and the board is present;
        // otherwise the scan below is made just for its refusal.
        if (!HoldsConverter(b) && !b.Lost) {
            d.Note("ADC_ADMode(6, 0): external trigger");
            if (!d.Expect("ADC_ADMode", ADC_ADMode(b.Slot, 6, 0), 0)) return;
            b.Block[16] = 0;
            b.Block[17] = 6;
        }
        std::vector<double> volts(kScanElements, kUntouched);
        uint32_t result = 0;
        d.Note("ADC_GetTrigScanV(" + std::to_string(timeout) + " ms), no trigger");
        d.OnSomeThread([&] { result = ADC_GetTrigScanV(b.Slot, volts.data(), static_cast<int32_t>(timeout)); });
        // The condition is the expected success, although the call itself should report a
        // time-out: the conversions still run, so the block changes as in any scan. The trigger
        // bits stay, and the 6 set above remains 6.
        if (expected == KORVO_SUCCESS) ScannedBlock(b, true);
        // Only a time-out leads on to the values. An expected refusal satisfies ScanResult, but
        // the second condition ends the step because there are no conversions to compare.
        if (!ScanResult(d, b, "ADC_GetTrigScanV without a trigger", result,
                        expected == KORVO_SUCCESS ? KORVO_ERROR_TIMEOUT : expected) ||
            result != KORVO_ERROR_TIMEOUT)
            return;
        return CheckVolts(d, b, "ADC_GetTrigScanV", volts);
    }
    default: {
        std::vector<double> volts(kScanElements, kUntouched);
        uint32_t result = 0;
        d.Note("ADC_GetScanV");
        d.OnSomeThread([&] { result = ADC_GetScanV(b.Slot, volts.data()); });
        if (expected == KORVO_SUCCESS) ScannedBlock(b, false);
        if (!ScanResult(d, b, "ADC_GetScanV", result, expected)) return;
        if (result != KORVO_SUCCESS) {
            if (std::count(volts.begin(), volts.end(), kUntouched) != static_cast<long>(kScanElements))
                d.Fail("a refused ADC_GetScanV wrote into the buffer");
            return;
        }
        return CheckVolts(d, b, "ADC_GetScanV", volts);
    }
    }
}

// Compares the board's block with the model's, or adopts it when the model has none. The size goes
// in as the room in the buffer and comes back as the block's length, to which the buffer is then
// cut.
void CheckBlock(Driver &d, BoardModel &b) {
    std::vector<uint8_t> block(32, 0xEE);
    uint32_t size = static_cast<uint32_t>(block.size());
    d.Note("ADC_GetConfig");
    if (!d.Expect("ADC_GetConfig", ADC_GetConfig(b.Slot, block.data(), &size), Driver::Or(b, 0)) || b.Lost) return;
    block.resize(size);
    // Vector comparison covers the length as well as the bytes, so a block of the wrong size fails
    // too.
    if (!b.Block.empty() && block != b.Block)
        d.Fail("ADC_GetConfig read " + Hex(block.data(), block.size()) + ", the model holds " + Hex(b.Block.data(), b.Block.size()));
    if (b.Block.empty() && size == b.ConfigBytes) b.Block = block;  // a new board's block, learnt
}

// One of the operations that change bytes of the block.
void ChangeBlock(Driver &d, BoardModel &b) {
    // Each accepted change is copied to the model only after the call gave the expected result on
    // a board that is not lost. The cases index into b.Block, so it must be filled by then.
    Rng &rng = d.R();
    switch (rng.Below(5)) {
    case 0: {
        // The end is clipped to the last input: with 16 inputs, a start of 10 and a draw of 9 give
        // 15, not 19.
        const uint32_t first = rng.Below(b.AnalogInputs), last = std::min(b.AnalogInputs - 1, first + rng.Below(16));
        d.Note("ADC_SetScanLimits(" + std::to_string(first) + ", " + std::to_string(last) + ")");
        if (!d.Expect("ADC_SetScanLimits", ADC_SetScanLimits(b.Slot, first, last), Driver::Or(b, 0)) || b.Lost) return;
        // Byte 18 holds the low four bits of both channels, the start in the lower half. Channels
        // 5 and 18 give 0x25 here and 0x10 in byte 20, which holds the upper bits.
        b.Block[18] = static_cast<uint8_t>((first & 15) | (last & 15) << 4);
        // Shorter blocks have no byte 20, and writing it would run past the end of the vector.
        if (b.ConfigBytes > 20) b.Block[20] = static_cast<uint8_t>((first >> 4) | (last >> 4) << 4);
        return;
    }
    case 1: {
        const auto oversample = static_cast<uint8_t>(rng.Below(9));
        d.Note("ADC_SetOversample(" + std::to_string(oversample) + ")");
        if (!d.Expect("ADC_SetOversample", ADC_SetOversample(b.Slot, oversample), Driver::Or(b, 0)) || b.Lost) return;
        // A 0 is kept as written; the next accepted scan raises it to 1 through ScannedBlock.
        b.Block[19] = oversample;
        return;
    }
    case 2: {
        const uint32_t group = rng.Below(16);
        const auto code = static_cast<uint8_t>(rng.Below(8));
        d.Note("ADC_Range1(" + std::to_string(group) + ", " + std::to_string(code) + ")");
        if (!d.Expect("ADC_Range1", ADC_Range1(b.Slot, group, code, 0), Driver::Or(b, 0)) || b.Lost) return;
        b.Block[group] = code;
        return;
    }
    case 3: {  // an end channel that is not on the board: refused, nothing changed
        d.Note("ADC_SetScanLimits beyond the board");
        d.Expect("ADC_SetScanLimits beyond the board", ADC_SetScanLimits(b.Slot, 0, b.AnalogInputs + rng.Below(8)),
                 Driver::Or(b, KORVO_ERROR_INVALID_PARAMETER));
        return;
    }
    default:
        WriteBlock(d, b, RandomBlock(rng, b, static_cast<uint8_t>(rng.Below(2)), 16));
        return;
    }
}

}  // namespace

// Needs at least one analog input and a block of at least 20 bytes. Byte 16 stays 0, and the scan
// range covers at most maxChannels channels, since the draw added to the start is below that
// number.
std::vector<uint8_t> RandomBlock(Rng &rng, const BoardModel &b, uint8_t triggerMode, uint32_t maxChannels) {
    std::vector<uint8_t> block(b.ConfigBytes, 0);
    for (uint32_t i = 0; i < 16; ++i) block[i] = static_cast<uint8_t>(rng.Below(8));
    block[17] = triggerMode;
    const uint32_t first = rng.Below(b.AnalogInputs);
    const uint32_t last = std::min(b.AnalogInputs - 1, first + rng.Below(maxChannels));
    block[18] = static_cast<uint8_t>((first & 15) | (last & 15) << 4);
    block[19] = static_cast<uint8_t>(rng.Below(9));
    if (b.ConfigBytes > 20) block[20] = static_cast<uint8_t>((first >> 4) | (last >> 4) << 4);
    return block;
}

// The model takes the new block only if the call gave the expected result, the board is not lost
// and the returned length is right. On false the model's block is as it was.
bool WriteBlock(Driver &d, BoardModel &b, const std::vector<uint8_t> &block) {
    // The call gets a copy, so nothing it does to the buffer can alter the bytes that become the
    // model's block.
    std::vector<uint8_t> copy = block;
    uint32_t size = static_cast<uint32_t>(copy.size());
    d.Note("ADC_SetConfig(" + Hex(block.data(), block.size()) + ")");
    if (!d.Expect("ADC_SetConfig", ADC_SetConfig(b.Slot, copy.data(), &size), Driver::Or(b, 0)) || b.Lost) return false;
    if (size != b.ConfigBytes) {
        d.Fail("ADC_SetConfig gave the length " + std::to_string(size));
        return false;
    }
    b.Block = block;
    return true;
}

void AnalogConfigStep(Driver &d, BoardModel &b) {
    if (!(b.Features & KORVO_FEATURE_ADC_STREAM)) return;
    Rng &rng = d.R();
    // Scan and ChangeBlock index into the model's block, so a board without one is given a random
    // block first.
    if (b.Block.empty() && !b.Lost) {
        if (!WriteBlock(d, b, RandomBlock(rng, b, 0, 16))) return;
    }
    // While an acquisition runs, the block it converts stays as it is.
    const uint32_t pick = rng.Below(10);
    // Of ten draws, five scan, two change the block, one makes a single conversion and two only
    // check. A change drawn while the converter is held falls through to the check alone.
    if (pick < 5) {
        Scan(d, b);
    } else if (pick < 7 && !HoldsConverter(b)) {
        ChangeBlock(d, b);
    } else if (pick == 7) {
        // Starts as a non-zero value so that a success that stores nothing is caught, as the
        // expected value is 0.
        uint16_t value = 0xEEEE;
        d.Note("ADC_GetImmediate");
        const uint32_t want = Driver::Or(b, HoldsConverter(b) ? KORVO_ERROR_BUSY : KORVO_SUCCESS);
        if (d.Expect("ADC_GetImmediate", ADC_GetImmediate(b.Slot, 0, &value), want) && want == 0 && value != 0)
            d.Fail("ADC_GetImmediate stored " + std::to_string(value) + ", not 0");
        return;  // (a software start with nothing armed changes nothing)
    }
    // Scans and changes end here, so what they did to the model's block is compared with the
    // board's within the same step.
    CheckBlock(d, b);
}

}  // namespace korvo::model
