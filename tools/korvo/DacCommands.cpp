// dac: direct writes to the analog outputs and waveforms played at a rate.
//
// The converters take 16-bit counts. What voltage a count makes depends on the output range the
// board is set to (on the board, or by a range code whose meaning is the board's), which the
// library cannot read back; so volts are taken only with the range the user names (--range), and
// converted over the same 65536 steps as the analog inputs (0 counts the range's low end, 65535
// one step below its top). A channel calibration table in the board's flash corrects the counts
// on the board.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <numbers>
#include <set>
#include <sstream>

#include "Adc.h"
#include "FileChecks.h"

namespace korvo_tool {

namespace {

constexpr uint16_t kTopCounts = 0xFFFF;
// A play's samples go to the board in transfers whose byte count is 32 bits.
constexpr uint64_t kMostSamples = 0x7FFFFFFF;

struct ClockRange {
    double Low, High;
};

// The rates the clock that paces the board's waveforms makes, as the library describes them.
ClockRange WaveformClock(const KORVO_BOARD_DESCRIPTION &d) { return {d.WaveformRateLowest, d.WaveformRateHighest}; }

// The output range volts are given in, when the user names one.
struct OutputRange {
    bool Known = false;
    uint8_t Code = 0;
    double Low = 0, Span = 0;
    std::string Name;
};

OutputRange ParseOutputRange(const std::string &text) {
    OutputRange range;
    if (text.empty()) return range;
    range.Known = true;
    range.Code = ParseRange(text);
    range.Name = RangeText(range.Code);
    range.Low = CountsToVolts(0, range.Code);
    range.Span = 2 * (CountsToVolts(0x8000, range.Code) - range.Low);
    return range;
}

// A value typed for an output: counts, or volts written with a V behind them (every value with
// --volts). Volts come back as steps of the range: a level (`level`) counts them from the range's
// low end and is rounded to the nearest count; a span (an amplitude) is kept as it is.
struct DacValue {
    double Counts = 0;
    bool Volts = false;
};

DacValue ParseDacValue(const std::string &text, const std::string &what, bool allVolts, const OutputRange &range,
                       bool level) {
    const bool suffix = !text.empty() && (text.back() == 'V' || text.back() == 'v');
    DacValue value;
    value.Volts = suffix || allVolts;
    if (!value.Volts) {
        try {
            value.Counts = static_cast<double>(ParseWhole(text, what, 0, kTopCounts, "counts"));
        } catch (const UsageError &) {
            double real = 0;
            try {
                real = ParseReal(text, what);
            } catch (const UsageError &) {
            }
            if (real != std::floor(real))
                throw UsageError(what + ": " + text + " is not a whole number of counts (volts are written " + text +
                                 "V, with --range)");
            throw;
        }
        return value;
    }
    const double volts = ParseReal(suffix ? text.substr(0, text.size() - 1) : text, what);
    if (!range.Known)
        throw UsageError(what + ": " + text + " is in volts, which need the board's output range: give --range (the " +
                         "library cannot read it from the board)");
    const double step = range.Span / 65536.0;
    value.Counts = (volts - (level ? range.Low : 0.0)) / step;
    if (level) {
        value.Counts = std::nearbyint(value.Counts);
        if (!(value.Counts >= 0 && value.Counts <= kTopCounts))
            RequireRange(volts, range.Low, range.Low + kTopCounts * step, what, "V in " + range.Name);
    }
    return value;
}

void AddRangeOptions(CLI::App *command, bool &volts, std::string &range) {
    command->add_flag("--volts", volts, "Every value is in volts (one by one: 2.5V); needs --range");
    command->add_option("--range", range,
                        "The output range the DACs are set to, for values in volts:\n"
                        "0-10V, +-10V, 0-5V, +-5V, 0-2V, +-2V, 0-1V, +-1V. The library\n"
                        "cannot read a board's output range: without it, counts only")
        ->type_name("RANGE");
}

uint32_t DacChannels(const KORVO_BOARD_DESCRIPTION &d) {
    if (d.AnalogOutputs == 0) throw CallError("the board has no analog outputs", KORVO_ERROR_FEATURE_MISSING);
    return d.AnalogOutputs;
}

struct SetArgs {
    std::vector<std::string> Pairs;
    bool Volts = false;
    std::string Range;
};

void DacSet(const SetArgs &args) {
    if (args.Pairs.size() % 2) throw UsageError("dac set: give CH VALUE pairs");
    const OutputRange range = ParseOutputRange(args.Range);
    std::vector<uint16_t> counts;
    for (size_t i = 1; i < args.Pairs.size(); i += 2)
        counts.push_back(static_cast<uint16_t>(ParseDacValue(args.Pairs[i], "VALUE", args.Volts, range, true).Counts));
    const uint32_t slot = TargetSlot();
    const uint32_t outputs = DacChannels(Describe(slot).Desc);
    std::vector<uint16_t> entries;  // channel, counts
    std::set<uint64_t> seen;
    for (size_t i = 0; i < args.Pairs.size(); i += 2) {
        const uint64_t channel = ParseWhole(args.Pairs[i], "CH", 0, outputs - 1);
        // The board would take the later value alone: a channel given twice is a typing slip.
        if (!seen.insert(channel).second) throw UsageError("CH: " + std::to_string(channel) + " is given twice");
        entries.push_back(static_cast<uint16_t>(channel));
        entries.push_back(counts[i / 2]);
    }
    if (entries.size() == 2)
        Check(DACDirect(slot, entries[0], entries[1]), "setting DAC " + std::to_string(entries[0]));
    else
        Check(DACMultiDirect(slot, entries.data(), static_cast<uint32_t>(entries.size() / 2)), "setting the DACs");
    if (!Global().Json) return;
    std::vector<std::string> channels, written, volts;
    for (size_t i = 0; i < entries.size(); i += 2) {
        channels.push_back(std::to_string(entries[i]));
        written.push_back(std::to_string(entries[i + 1]));
        volts.push_back(JsonNumber(CountsToVolts(entries[i + 1], range.Code)));
    }
    JsonObject out;
    out.Add("channels", JsonArray(channels)).Add("counts", JsonArray(written));
    if (range.Known) out.AddString("range", range.Name).Add("volts", JsonArray(volts));
    std::printf("%s\n", out.Text().c_str());
}

struct PlayArgs {
    WaveArgs Wave;
    std::string Hz = "100", Rate = "10000", Seconds = "1", Amplitude = "32767", Offset = "32768", Save, Range;
    bool Volts = false;
};

// The shape's values, in counts, checked to fit the converter at every point of the shape.
void ParseShape(const PlayArgs &args, WaveArgs &wave) {
    const OutputRange range = ParseOutputRange(args.Range);
    const DacValue offset = ParseDacValue(args.Offset, "--offset", args.Volts, range, true);
    const DacValue amplitude = ParseDacValue(args.Amplitude, "--amplitude", args.Volts, range, false);
    // The shape swings from offset - amplitude to offset + amplitude, each rounded to a count.
    const double room = std::min(offset.Counts, kTopCounts - offset.Counts);
    if (!(amplitude.Counts >= 0 && std::nearbyint(amplitude.Counts) <= room)) {
        const std::string at = " at --offset " + args.Offset;
        if (amplitude.Volts)
            RequireRange(amplitude.Counts * range.Span / 65536.0, 0, room * range.Span / 65536.0, "--amplitude",
                         "V" + at);
        RequireRange(amplitude.Counts, 0, room, "--amplitude", "counts" + at);
    }
    wave.Offset = offset.Counts;
    wave.Amplitude = amplitude.Counts;
}

// The checks that depend on the rate: the shape's frequency below half of it, and a play of at
// least one sample and no more than the library moves at once.
void CheckPlay(const WaveArgs &wave, double rate) {
    if (!wave.File.empty()) return;
    if (!(wave.Hz > 0 && wave.Hz <= rate / 2))
        throw UsageError("--hz: " + NumberText(wave.Hz) + " is out of range (above 0 to " + NumberText(rate / 2) +
                         " Hz, half the rate of " + NumberText(rate) + " Hz)");
    const double samples = std::round(wave.Seconds * rate);  // as the samples are counted
    if (!(wave.Seconds > 0 && samples >= 1 && samples <= kMostSamples))
        throw UsageError("--seconds: " + NumberText(wave.Seconds) + " is out of range (" + NumberText(0.5 / rate) +
                         " to " + NumberText(kMostSamples / rate) + " s at " + NumberText(rate) + " Hz)");
}

void DacWave(PlayArgs &args) {
    WaveArgs &wave = args.Wave;
    if (wave.File.empty()) {
        wave.Hz = ParseReal(args.Hz, "--hz");
        wave.Seconds = ParseReal(args.Seconds, "--seconds");
        ParseShape(args, wave);
    }
    wave.Rate = ParseReal(args.Rate, "--rate");
    std::vector<uint16_t> samples;
    if (!wave.File.empty()) samples = WaveSamples(wave);
    if (!args.Save.empty()) CheckOutputFile(args.Save, "dac wave --save");
    const double asked = wave.Rate;
    const PlayedWave played = PlayWave(TargetSlot(), wave, samples, [&](const std::vector<uint16_t> &made) {
        if (args.Save.empty()) return;
        std::string text;
        for (uint16_t sample : made) text += std::to_string(sample) + "\n";
        WriteOutputFile(args.Save, "dac wave --save", std::vector<uint8_t>(text.begin(), text.end()));
    });
    const double seconds = static_cast<double>(played.Samples) / played.Rate;
    if (Global().Json)
        std::printf("%s\n", JsonObject()
                                .Add("channel", 0)
                                .Add("samples", uint64_t{played.Samples})
                                .Add("rate_hz", played.Rate)
                                .Add("rate_hz_requested", asked)
                                .Add("seconds", seconds)
                                .Text()
                                .c_str());
    else
        std::printf("%zu samples at %s Hz%s\n", played.Samples, NumberText(played.Rate).c_str(),
                    played.Rate == asked ? "" : (" (the clock's nearest to " + NumberText(asked) + " Hz)").c_str());
}

}  // namespace

// Plays through the library's waveform output: opened at the rate asked, which gives the rate the
// board's clock makes; the samples (of a shape: built at that rate) are handed over and the output
// closed. The board sees the requests a one-shot play sends.
PlayedWave PlayWave(uint32_t slot, WaveArgs wave, std::vector<uint16_t> samples,
                    const std::function<void(const std::vector<uint16_t> &)> &beforePlay) {
    const KORVO_BOARD_DESCRIPTION d = Describe(slot).Desc;
    DacChannels(d);
    if (!(d.Features & KORVO_FEATURE_DAC_WAVEFORM))
        throw CallError("the board has no waveform output", KORVO_ERROR_FEATURE_MISSING);
    const ClockRange clock = WaveformClock(d);
    const double asked = wave.Rate;
    RequireRange(asked, clock.Low, clock.High, "--rate", "Hz");
    CheckPlay(wave, asked);

    double made = asked;
    Check(DACOutputOpen(slot, &made), "opening the waveform output");
    uint32_t result = 0;
    try {
        CheckPlay(wave, made);
        wave.Rate = made;
        if (wave.File.empty()) samples = WaveSamples(wave);
        if (beforePlay) beforePlay(samples);
        result = DACOutputFrameRaw(slot, static_cast<uint32_t>(samples.size()), samples.data());
    } catch (...) {
        (void)DACOutputClose(slot);
        throw;
    }
    const uint32_t closed = DACOutputClose(slot);
    Check(result, "playing the waveform");
    Check(closed, "closing the waveform output");
    return {samples.size(), made};
}

void AddDac(CLI::App &app) {
    auto *dac = app.add_subcommand("dac", "Analog output");
    dac->require_subcommand(1);

    auto setArgs = std::make_shared<SetArgs>();
    auto *set = dac->add_subcommand(
        "set", "Set DAC channels: CH VALUE [CH VALUE ...]. VALUE is counts (0-65535), or volts with --range\n"
               "(2.5V, or every value with --volts). Without --range values are counts only: the library\n"
               "cannot read a board's output range");
    set->add_option("CH VALUE", setArgs->Pairs, "Channel and value, in pairs")->required();
    AddRangeOptions(set, setArgs->Volts, setArgs->Range);
    OnRun(set, [setArgs] { DacSet(*setArgs); });

    auto play = std::make_shared<PlayArgs>();
    auto *wave = dac->add_subcommand(
        "wave", "Play a sine, a square, a triangle or a file of counts once on DAC 0. The board's clock\n"
                "makes a rate near the one asked; the samples are built for the rate it makes, which is\n"
                "printed");
    auto *shape = wave->add_option("--shape", play->Wave.Shape, "sine, square or triangle (default sine)")
                      ->check(CLI::IsMember({"sine", "square", "triangle"}));
    auto *hz = wave->add_option("--hz", play->Hz, "Frequency of the shape, up to half the rate (default 100)")
                   ->type_name("HZ");
    auto *amplitude = wave->add_option("--amplitude", play->Amplitude,
                                       "Amplitude in counts, or volts with --range (default 32767)")
                          ->type_name("VALUE");
    auto *offset = wave->add_option("--offset", play->Offset, "Centre in counts, or volts with --range (default 32768)")
                       ->type_name("VALUE");
    auto *seconds = wave->add_option("--seconds", play->Seconds, "Length of the play (default 1)")->type_name("S");
    auto *volts = wave->add_flag("--volts", play->Volts, "--amplitude and --offset are in volts; needs --range");
    auto *range = wave->add_option("--range", play->Range,
                                   "The output range of DAC 0, for volts (0-10V, +-10V, 0-5V,\n"
                                   "+-5V, ...). The library cannot read it: without it, counts only")
                      ->type_name("RANGE");
    wave->add_option("--file", play->Wave.File, "Play the counts of FILE instead, one a line (decimal or 0x..)")
        ->type_name("FILE")
        ->excludes(shape, hz, amplitude, offset, seconds, volts, range);
    wave->add_option("--rate", play->Rate,
                     "Samples per second (default 10000): 183.108263 Hz to 12 MHz on\n"
                     "the global tick; 1039 Hz to 40 MHz on a board that feeds its DAC\n"
                     "through the digital stream")
        ->type_name("HZ");
    wave->add_option("--save", play->Save, "Also write the samples played to FILE, one count a line (as --file reads)")
        ->type_name("FILE");
    OnRun(wave, [play] { DacWave(*play); });
}

// The samples of one play: a shape at a frequency, or the counts of a text file (one a line).
std::vector<uint16_t> WaveSamples(const WaveArgs &args) {
    std::vector<uint16_t> samples;
    if (!args.File.empty()) {
        auto bytes = ReadInputFile(args.File, "dac wave --file");
        std::stringstream lines(std::string(bytes.begin(), bytes.end()));
        std::string line;
        for (size_t number = 1; std::getline(lines, line); ++number) {
            while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) line.pop_back();
            if (line.empty()) continue;
            samples.push_back(static_cast<uint16_t>(
                ParseWhole(line, "dac wave --file " + args.File + " line " + std::to_string(number), 0, kTopCounts,
                           "counts")));
        }
        if (samples.empty()) throw UsageError("dac wave --file: no samples in " + args.File);
        if (samples.size() > kMostSamples)
            throw UsageError("dac wave --file: " + std::to_string(samples.size()) + " samples; at most " +
                             std::to_string(kMostSamples) + " in one play");
        return samples;
    }
    if (!(args.Rate > 0) || !(args.Seconds > 0) || !(args.Hz > 0)) throw UsageError("dac wave: --hz, --rate and --seconds must be above 0");
    auto count = static_cast<uint64_t>(std::llround(args.Rate * args.Seconds));
    if (count == 0 || count > kMostSamples) throw UsageError("dac wave: the play has no samples or too many");
    samples.resize(count);
    for (uint64_t k = 0; k < count; ++k) {
        // The shapes start at phase 0 as sin(2 pi f t) does: sine and triangle at the offset and
        // rising, square at its top for the first half period.
        const double phase = std::fmod(args.Hz * static_cast<double>(k) / args.Rate, 1.0);
        double shape;
        if (args.Shape == "square")
            shape = phase < 0.5 ? 1.0 : -1.0;
        else if (args.Shape == "triangle")
            shape = phase < 0.25 ? 4 * phase : phase < 0.75 ? 2 - 4 * phase : 4 * phase - 4;
        else
            shape = std::sin(2 * std::numbers::pi * phase);
        double value = std::round(args.Offset + args.Amplitude * shape);
        samples[k] = static_cast<uint16_t>(std::clamp(value, 0.0, 65535.0));
    }
    return samples;
}

}  // namespace korvo_tool
