// The fixture of the analog-output suite: one simulated board in slot 0, what its outputs hold
// and what it received, and the transfers the library made.
#pragma once

#include <vector>

#include "core/Core.h"
#include "dac/DacInternal.h"
#include "sim/DacModel.h"
#include "support/SimFixture.h"

namespace korvo::test {

using Bytes = std::vector<uint8_t>;
using Samples = std::vector<uint16_t>;

// Product IDs of the three kinds of analog-output board.
inline constexpr uint32_t kOutputBoard = 0x8070;   // 16 DACs, board range, channel tables, 2 digital bytes
inline constexpr uint32_t kStreamBoard = 0x8068;   // one DAC fed through the digital stream
inline constexpr uint32_t kEngineBoard = 0x4001;   // 8 DACs with the block engine, 5 channels per point
inline constexpr uint32_t kDigitalBoard = 0x8002;  // no DACs

class DacFixture : public SimFixture {
protected:
    void TearDown() override {
        // An output a failing test left open must not outlive the test.
        if (dac::DacStateOf(0)->Worker != nullptr) (void)DACOutputClose(0);
        SimFixture::TearDown();
    }

    // Plugs in a board and fills slot 0 as on its first use; the trace and wire log start empty.
    void Plug(uint32_t pid, uint32_t kind = KORVOSIM_GENERIC_DRIVER) {
        Plugged plugged = PlugBoard(pid, kind);
        boardId = plugged.BoardId;
        board = std::move(plugged.Board);
        const std::shared_ptr<dac::DacState> d = dac::DacStateOf(0);
        d->Open = false;
        d->Queue->Closing = false;
        d->Queue->Started = false;
        dio::StreamStateOf(0)->Open = false;
        d->Pending.clear();
    }

    // Unplugs every board and plugs in a new one in slot 0.
    void Replug(uint32_t pid, uint32_t kind = KORVOSIM_GENERIC_DRIVER) {
        KORVOSIM_DetachAll();
        KORVO_ReloadDeviceLinks();
        Plug(pid, kind);
    }

    // Makes the record of slot 0 take the queued way, as a board without the direct-bulk pipe.
    void UseQueuedWay() { DeviceTable[0].bDACSlowWaveStream = false; }

    Samples Outputs() {
        Samples counts(sim::DacModel::Channels(*board));
        EXPECT_EQ(KORVOSIM_GetAnalogOutputs(boardId, counts.data(), static_cast<uint32_t>(counts.size())), 0u);
        return counts;
    }
    Samples Waveform() {
        Samples samples(1u << 20);
        uint32_t count = 0;
        EXPECT_EQ(KORVOSIM_TakeWaveform(boardId, samples.data(), static_cast<uint32_t>(samples.size()), &count), 0u);
        samples.resize(count);
        return samples;
    }

    // The transfers traced since the last call, the command-set probe left out.
    std::vector<TracedTransfer> Transfers() {
        std::vector<TracedTransfer> kept;
        for (TracedTransfer &t : trace.Take())
            if (!(t.Kind == KORVO_TRACE_CONTROL && t.Request == 163)) kept.push_back(std::move(t));
        return kept;
    }
    // One short text per transfer, in order: a control transfer's request code ("179"), a bulk
    // transfer's pipe and size ("out 6:4").
    std::vector<std::string> Summary() {
        std::vector<std::string> out;
        for (const TracedTransfer &t : Transfers())
            out.push_back(t.Kind == KORVO_TRACE_CONTROL ? std::to_string(t.Request)
                                                        : "out " + std::to_string(t.PipeID) + ":" +
                                                              std::to_string(t.Requested));
        return out;
    }

    uint32_t boardId = 0;
    std::shared_ptr<sim::Board> board;
};

// Little-endian bytes of samples.
inline Bytes LittleEndian(const Samples &samples) {
    Bytes bytes;
    for (const uint16_t s : samples) {
        bytes.push_back(static_cast<uint8_t>(s));
        bytes.push_back(static_cast<uint8_t>(s >> 8));
    }
    return bytes;
}

}  // namespace korvo::test
