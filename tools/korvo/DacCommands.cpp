// dac: direct writes to the analog outputs and waveforms played at a rate.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <sstream>

#include "Tool.h"

namespace korvo_tool {

void AddDac(CLI::App &app) {
    auto *dac = app.add_subcommand("dac", "Analog output");
    dac->require_subcommand(1);
    auto pairs = std::make_shared<std::vector<uint32_t>>();
    auto *set = dac->add_subcommand("set", "Set DAC channels to counts: CH COUNTS [CH COUNTS ...]");
    set->add_option("CH COUNTS", *pairs, "Channel and counts (0-65535), in pairs")->required();
    OnRun(set, [pairs] {
        if (pairs->size() % 2) throw UsageError("dac set: give CH COUNTS pairs");
        std::vector<uint16_t> entries;
        for (size_t i = 0; i < pairs->size(); i += 2) {
            if ((*pairs)[i] > 0xFFFF || (*pairs)[i + 1] > 0xFFFF) throw UsageError("dac set: values take 16 bits");
            entries.push_back(static_cast<uint16_t>((*pairs)[i]));
            entries.push_back(static_cast<uint16_t>((*pairs)[i + 1]));
        }
        uint32_t slot = TargetSlot();
        if (entries.size() == 2)
            Check(DACDirect(slot, entries[0], entries[1]), "setting DAC " + std::to_string(entries[0]));
        else
            Check(DACMultiDirect(slot, entries.data(), static_cast<uint32_t>(entries.size() / 2)), "setting the DACs");
    });

    auto wave = std::make_shared<WaveArgs>();
    auto *play = dac->add_subcommand("wave", "Play a sine, a square or a file of counts on DAC 0 at a rate");
    play->add_option("--shape", wave->Shape, "sine or square (default sine)")->check(CLI::IsMember({"sine", "square"}));
    play->add_option("--hz", wave->Hz, "Frequency of the shape (default 100)")->type_name("HZ");
    play->add_option("--amplitude", wave->Amplitude, "Amplitude in counts (default 32767)")->type_name("COUNTS");
    play->add_option("--offset", wave->Offset, "Centre in counts (default 32768)")->type_name("COUNTS");
    play->add_option("--seconds", wave->Seconds, "Length of the play (default 1)")->type_name("S");
    play->add_option("--file", wave->File, "Play the counts of FILE instead, one a line")->type_name("FILE");
    play->add_option("--rate", wave->Rate, "Samples per second (default 10000)")->type_name("HZ");
    OnRun(play, [wave] {
        auto samples = WaveSamples(*wave);
        double hz = wave->Rate;
        Check(DACOutputProcess(TargetSlot(), &hz, static_cast<uint32_t>(samples.size()), samples.data()),
              "playing the waveform");
        if (Global().Json)
            std::printf("%s\n", JsonObject().Add("samples", uint64_t{samples.size()}).Add("rate_hz", hz).Text().c_str());
        else
            std::printf("%zu samples at %.6g Hz\n", samples.size(), hz);
    });
}

// The samples of one play: a shape at a frequency, or the counts of a text file (one a line).
std::vector<uint16_t> WaveSamples(const WaveArgs &args) {
    std::vector<uint16_t> samples;
    if (!args.File.empty()) {
        auto bytes = ReadFileBytes(args.File);
        std::stringstream lines(std::string(bytes.begin(), bytes.end()));
        std::string line;
        while (std::getline(lines, line)) {
            while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
            if (line.empty()) continue;
            auto value = ParseNumber(line, "dac wave --file");
            if (value > 0xFFFF) throw UsageError("dac wave --file: " + line + " does not fit 16 bits");
            samples.push_back(static_cast<uint16_t>(value));
        }
        if (samples.empty()) throw UsageError("dac wave --file: no samples in " + args.File);
        return samples;
    }
    if (!(args.Rate > 0) || !(args.Seconds > 0) || !(args.Hz > 0)) throw UsageError("dac wave: --hz, --rate and --seconds must be above 0");
    auto count = static_cast<uint64_t>(std::llround(args.Rate * args.Seconds));
    if (count == 0 || count > 0xFFFFFFFFull) throw UsageError("dac wave: the play has no samples or too many");
    samples.resize(count);
    for (uint64_t k = 0; k < count; ++k) {
        double phase = std::fmod(args.Hz * static_cast<double>(k) / args.Rate, 1.0);
        double shape = args.Shape == "sine" ? std::sin(2 * M_PI * phase) : (phase < 0.5 ? 1.0 : -1.0);
        double value = std::round(args.Offset + args.Amplitude * shape);
        samples[k] = static_cast<uint16_t>(std::clamp(value, 0.0, 65535.0));
    }
    return samples;
}

}  // namespace korvo_tool
