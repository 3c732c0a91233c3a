// Analog outputs: direct writes read back from the board's outputs, waveforms received by the
// board exactly as handed over, and the refusals while the output or the digital stream is busy.
#include <vector>

#include "model/Model.h"

namespace korvo::model {

namespace {

// The most samples one Waveform step can send: four frames of at most 8192 / 4 = 2048.
constexpr uint32_t kMaxWaveform = 8192;

bool ThroughDigitalStream(const BoardModel &b) { return (b.Features & KORVO_FEATURE_DIO_STREAM) != 0; }
// Only the two digital streams count, and only on a board whose outputs go through them; other
// values of Running leave the outputs free.
bool StreamBusy(const BoardModel &b) {
    return ThroughDigitalStream(b) &&
           (b.Running == BoardModel::Stream::DioRead || b.Running == BoardModel::Stream::DioWrite);
}

// Returns the samples the simulated board has received, in order. The buffer has room for 4 * 8192
// + 64 = 32832, well above what one Waveform step sends. If the call sets no count, the result is
// empty.
std::vector<uint16_t> TakeWaveform(Driver &d, const BoardModel &b) {
    std::vector<uint16_t> samples(4 * kMaxWaveform + 64);
    uint32_t count = 0;
    d.Expect("KORVOSIM_TakeWaveform", KORVOSIM_TakeWaveform(b.BoardId, samples.data(), static_cast<uint32_t>(samples.size()), &count), 0);
    samples.resize(count);
    return samples;
}

// A negative entry in b.Dac means that the model has no value for that channel, so it is skipped.
// All the others are compared, which also shows a write that reached the wrong channel.
void CheckOutputs(Driver &d, BoardModel &b) {
    std::vector<uint16_t> outputs(b.Dacs, 0xEEEE);
    if (!d.Expect("KORVOSIM_GetAnalogOutputs", KORVOSIM_GetAnalogOutputs(b.BoardId, outputs.data(), b.Dacs), 0)) return;
    for (uint32_t c = 0; c < b.Dacs; ++c)
        if (b.Dac[c] >= 0 && outputs[c] != b.Dac[c])
            return d.Fail("DAC channel " + std::to_string(c) + " outputs " + std::to_string(outputs[c]) +
                          ", the model holds " + std::to_string(b.Dac[c]));
}

void Direct(Driver &d, BoardModel &b) {
    Rng &rng = d.R();
    // Serves both as the expected result and, further down, as the sign that nothing was written:
    // an expected refusal passes Expect, so the model must be kept from changing separately.
    const uint32_t busy = StreamBusy(b) ? KORVO_ERROR_BUSY : KORVO_SUCCESS;
    switch (rng.Below(4)) {
    case 0: {  // a channel that is not on the board
        const auto channel = static_cast<uint16_t>(b.Dacs + rng.Below(8));
        d.Note("DACDirect beyond the board (" + std::to_string(channel) + ")");
        // The channel error is expected even while the stream is busy, so busy plays no part here.
        d.Expect("DACDirect beyond the board", DACDirect(b.Slot, channel, 1), Driver::Or(b, KORVO_ERROR_OUT_OF_RANGE));
        return;
    }
    case 1: {
        // Counts pairs of channel and value, not words, and a channel may come up twice. For (0,
        // 100), (1, 200), (0, 300) an ordinary board ends with 300 on channel 0 and 200 on channel
        // 1; the digital-stream board just has 300 on channel 0.
        const uint32_t entries = rng.Between(1, 6);
        std::vector<uint16_t> data;
        for (uint32_t i = 0; i < entries; ++i) {
            data.push_back(static_cast<uint16_t>(rng.Below(b.Dacs)));
            data.push_back(static_cast<uint16_t>(rng.Next()));
        }
        d.Note("DACMultiDirect(" + std::to_string(entries) + " entries)");
        if (!d.Expect("DACMultiDirect", DACMultiDirect(b.Slot, data.data(), entries), Driver::Or(b, busy)) || b.Lost ||
            busy != 0)
            return;
        // Entries apply in order; the digital-stream board outputs only the last one's counts.
        if (ThroughDigitalStream(b))
            b.Dac[0] = data.back();
        else
            for (uint32_t i = 0; i < entries; ++i) b.Dac[data[2 * i]] = data[2 * i + 1];
        break;
    }
    default: {
        const auto channel = static_cast<uint16_t>(rng.Below(b.Dacs));
        const auto counts = static_cast<uint16_t>(rng.Next());
        d.Note("DACDirect(" + std::to_string(channel) + ", " + std::to_string(counts) + ")");
        if (!d.Expect("DACDirect", DACDirect(b.Slot, channel, counts), Driver::Or(b, busy)) || b.Lost || busy != 0) return;
        b.Dac[channel] = counts;
        break;
    }
    }
    CheckOutputs(d, b);
}

void Waveform(Driver &d, BoardModel &b) {
    Rng &rng = d.R();
    double hz = rng.Between(1000, 200000);
    if (StreamBusy(b)) {
        d.Note("DACOutputOpen while the digital stream is open");
        d.Expect("DACOutputOpen while the digital stream is open", DACOutputOpen(b.Slot, &hz), Driver::Or(b, KORVO_ERROR_BUSY));
        return;
    }
    // Has to come before the open: samples left from earlier would otherwise be counted with this
    // waveform and break the comparison at the end.
    if (!b.Lost) TakeWaveform(d, b);  // what direct writes and streams left
    d.Note("DACOutputOpen(" + std::to_string(hz) + " Hz)");
    if (!d.Expect("DACOutputOpen", DACOutputOpen(b.Slot, &hz), Driver::Or(b, 0)) || b.Lost) return;
    std::vector<uint16_t> sent;
    const uint32_t frames = rng.Between(1, 4);
    for (uint32_t f = 0; f < frames && !d.Failed(); ++f) {
        std::vector<uint16_t> frame(rng.Between(1, kMaxWaveform / 4));
        for (uint16_t &s : frame) s = static_cast<uint16_t>(rng.Next());
        d.Note("DACOutputFrame(" + std::to_string(frame.size()) + ")");
        // A failed frame leaves the loop but not the function, so the output is still closed
        // below.
        if (!d.Expect("DACOutputFrame", DACOutputFrame(b.Slot, static_cast<uint32_t>(frame.size()), frame.data()), 0)) break;
        // Only accepted frames are added, which makes sent the exact sequence the board should
        // have received.
        sent.insert(sent.end(), frame.begin(), frame.end());
        // The refused write must add no sample and change no output; the model is therefore left
        // alone, and the comparisons after the close would show a difference.
        if (rng.Chance(30))
            d.Expect("DACDirect while the output is open", DACDirect(b.Slot, 0, 1), KORVO_ERROR_BUSY);
    }
    if (rng.Chance(20)) d.Expect("DACOutputOpen while one is open", DACOutputOpen(b.Slot, &hz), KORVO_ERROR_BUSY);
    d.Note("DACOutputClose");
    if (!d.Expect("DACOutputClose", DACOutputClose(b.Slot), 0) || d.Failed()) return;
    const std::vector<uint16_t> arrived = TakeWaveform(d, b);
    // Compares length, values and order. The message gives only the lengths, so two equal numbers
    // in it mean that the contents differ.
    if (arrived != sent)
        return d.Fail("the board received " + std::to_string(arrived.size()) + " waveform samples, not the " +
                      std::to_string(sent.size()) + " handed over in order");
    b.Dac[0] = sent.back();  // the last sample played stays on the output
    CheckOutputs(d, b);
}

}  // namespace

// The feature is tested before the draw, so a board without waveforms uses up no random number
// here and goes straight to direct writes.
void AnalogOutStep(Driver &d, BoardModel &b) {
    if (b.Dacs == 0) return;
    if ((b.Features & KORVO_FEATURE_DAC_WAVEFORM) && d.R().Chance(30))
        Waveform(d, b);
    else
        Direct(d, b);
}

// The digital-stream board plays what its write stream carries on DAC channel 0.
void NoteDigitalStreamSamples(BoardModel &b, const std::vector<uint16_t> &samples) {
    // Only the last sample matters, as it is the one that stays on the output. An empty write
    // changes nothing, and back() must not be called on it.
    if (b.Dacs != 0 && ThroughDigitalStream(b) && !samples.empty()) b.Dac[0] = samples.back();
}

}  // namespace korvo::model
