// The simulated analog-input converter of a board, seen from outside the wire: the levels on its
// inputs, the converter's error, the configuration block and calibration tables it holds, and
// what its acquisition engine has done. The wire protocol it speaks is described in AdcModel.cpp.
//
// Which boards have what comes from the product table (CapabilitiesOf): the bulk-converter boards
// (bADCBulk) have ADCMUXChannels inputs, the configuration block of ConfigBytes bytes and the two
// calibration tables; a few boards without it have ImmADCs immediate inputs; boards waiting for
// firmware have no converter at all.
//
// Conversion. A level converts in its channel's range over 65536 steps (the count-to-volts rule
// inverted, rounded to the nearest count, halves to even, limited to 0..65535); the converter's
// error then makes raw = round(ideal x Gain + Offset), limited to 0..65535; the bulk converter
// finally passes raw through the calibration table of the range's side (bipolar when bit 0 of the
// range code is set). With CalMode bit 0 set it measures its internal reference instead of the
// channel: 0 V (low), or with bit 1 set the voltage of H counts in 0-10 V (high), H being the
// EEPROM word at 0x1DF2 (little-endian), kNominalReference when that word is 0 or 0xFFFF. The
// immediate inputs always convert in 0-5 V and have no table.
//
// Every member takes the board's Mutex() itself: call none with it held. Inputs and
// HasBulkConverter never throw; the levels, the signals, the error and Reading need analog inputs
// of either kind, the other members the bulk converter. A board without what a member needs, or a channel
// not on the board, throws std::out_of_range; a value that is not a finite number throws
// std::invalid_argument. Applications reach the inputs through KORVOSIM_SetAnalogInput,
// KORVOSIM_SetAnalogSignal, KORVOSIM_SetConverterError and KORVOSIM_TriggerADC, and the streaming
// through KORVOSIM_SetStreamSource and KORVOSIM_SetStreamPacing.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "protocol/Adc.h"
#include "sim/SimBus.h"

namespace korvo::sim {

class AdcModel {
public:
    static constexpr uint32_t kTableEntries = protocol::adc::kCalEntries;
    // H of a board whose EEPROM holds no reference value.
    static constexpr double kNominalReference = protocol::adc::kNominalReferenceCounts;

    // What the acquisition engine has done since attach.
    struct Acquisitions {
        std::optional<uint64_t> Armed;  // samples of the armed acquisition that has not started
        uint32_t Started = 0;           // runs started: armed acquisitions (by a start, or at the
                                        // arm when counter-paced) and continuous acquisitions
        uint32_t Triggered = 0;         // of those, started by the trigger input
        uint64_t SamplesSent = 0;       // whole samples handed to the host on pipe 0x86 in all
        std::array<uint8_t, 4> LastCommand{};  // the data of the last request 188 written
        uint32_t Stops = 0;             // stop commands (188 with 02 00 02 00) received
        bool Running = false;           // a continuous run not stopped, or samples left to hand over
        bool Continuous = false;        // the current (or last) run is continuous
        double RateHz = 0.0;            // its conversion rate now (0 before the first run)
        bool FastScanMode = false;      // the last setting of the fast-scan mode (request 212)
    };

    // The analog inputs of the board: ADCMUXChannels on a bulk-converter board, else ImmADCs;
    // 0 for a board without analog inputs.
    static uint32_t Inputs(Board &board);
    static bool HasBulkConverter(Board &board);

    // The level on an input, in volts (0 V at attach).
    static void SetInput(Board &board, uint32_t channel, double volts);
    static double Input(Board &board, uint32_t channel);
    // The converter's raw error (1.0 and 0 at attach: exact).
    static void SetConverterError(Board &board, double gain, double offset);

    // The configuration block as the board holds it (ConfigBytes bytes), and a replacement for
    // it, stored as request 190 stores it (at most ConfigBytes bytes, the rest kept).
    static std::vector<uint8_t> Block(Board &board);
    static void SetBlock(Board &board, const std::vector<uint8_t> &bytes);

    // A calibration table (kTableEntries entries; the identity at power-on), and a replacement
    // for it (entries beyond the table ignored, missing ones kept).
    static std::vector<uint16_t> Table(Board &board, bool bipolar);
    static void SetTable(Board &board, bool bipolar, const std::vector<uint16_t> &entries);

    // The count the converter delivers for a channel now, as a scan of that channel under the
    // current block would (CalMode, range code, error, table), or on a board with immediate
    // inputs the count of that input.
    static uint16_t Reading(Board &board, uint32_t channel);

    static Acquisitions Acquisition(Board &board);

    // What request 186 answers, cut to the host's length: 0xBB at attach (a board with
    // calibration tables). Another byte, or nothing, simulates a board without them.
    static void SetCalibrationReply(Board &board, const std::vector<uint8_t> &reply);

    // An edge on the external trigger input: starts the armed acquisition when TriggerMode has
    // bit 1 set. True when it started one.
    static bool Trigger(Board &board);

    // A waveform on an input instead of its level: shape 0 none (back to the level), 1 sine,
    // 2 square, 3 triangle; volts = offset + amplitude x shape(2 pi hz t), t the conversion's time
    // in seconds on the bus clock. A shape above 3 or a value that is not finite throws
    // std::invalid_argument.
    static void SetSignal(Board &board, uint32_t channel, uint32_t shape, double hz, double amplitude, double offset);
    // A recording on an input instead of its level or waveform: volts[floor((t - t0) x rate) mod
    // size], t the conversion's time on the bus clock and t0 the time of this call. An empty
    // recording goes back to the level. A sample that is not finite, or (with samples) a rate
    // that is not finite and above 0, throws std::invalid_argument.
    static void SetSamples(Board &board, uint32_t channel, std::vector<double> volts, double rate);
    // What streamed samples hold: 0 the channels' conversions, 1 the counting pattern (sample k of
    // a run = k mod 65536). Another value throws std::invalid_argument.
    static void SetStreamSource(Board &board, uint32_t source);
    // Paced (the default): conversions follow the bus clock at the run's rate. Unpaced: a sample
    // is converted when the host reads it.
    static void SetStreamPacing(Board &board, bool paced);
    // Bytes converted and not yet read, as the FIFO level request answers it.
    static uint32_t FifoLevel(Board &board);
};

}  // namespace korvo::sim
