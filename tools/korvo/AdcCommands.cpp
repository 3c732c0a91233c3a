// adc: the converter's configuration block, scans, single channels and calibration.
#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <memory>

#include "Adc.h"

namespace korvo_tool {


AdcBlock ReadBlock(uint32_t slot) {
    AdcBlock block;
    block.Bytes.resize(32);
    uint32_t size = static_cast<uint32_t>(block.Bytes.size());
    Check(ADC_GetConfig(slot, block.Bytes.data(), &size), "reading the converter's configuration");
    block.Bytes.resize(size);
    if (size < 20) throw CallError("reading the converter's configuration", KORVO_ERROR_INVALID_DATA);
    return block;
}

const char *const kRangeNames[8] = {"0-10", "+-10", "0-5", "+-5", "0-2", "+-2", "0-1", "+-1"};

uint8_t ParseRange(const std::string &text) {
    for (uint8_t code = 0; code < 8; ++code)
        if (text == kRangeNames[code] || text == std::to_string(code) ||
            (text[0] == '-' && text.substr(1) == std::string(kRangeNames[code]).substr(2)) ||
            text == "\u00B1" + std::string(kRangeNames[code]).substr(2))
            if (text != "0" || code == 0) return code;
    throw UsageError("--range " + text + ": expected one of 0-10, +-10, 0-5, +-5, 0-2, +-2, 0-1, +-1 (or code 0-7)");
}


Channels ParseChannels(const std::string &text) {
    Channels ch;
    auto dash = text.find('-');
    ch.First = static_cast<uint32_t>(ParseNumber(text.substr(0, dash), "--channels"));
    ch.Last = dash == std::string::npos ? ch.First
                                        : static_cast<uint32_t>(ParseNumber(text.substr(dash + 1), "--channels"));
    if (ch.Last < ch.First) throw UsageError("--channels " + text + ": the first channel is above the last");
    return ch;
}


void AddScanOptions(CLI::App *command, ScanArgs &args) {
    command->add_option("--channels", args.Channels, "Channels to scan, N or A-B (default: as the board has it)")
        ->type_name("A-B");
    command->add_option("--range", args.Range, "Input range of every channel: 0-10, +-10, 0-5, +-5, 0-2, +-2, 0-1, +-1")
        ->type_name("RANGE");
}

void ApplyScanOptions(uint32_t slot, const ScanArgs &args) {
    if (!args.Channels.empty()) {
        Channels ch = ParseChannels(args.Channels);
        Check(ADC_SetScanLimits(slot, ch.First, ch.Last), "setting the scan range " + args.Channels);
    }
    if (!args.Range.empty()) {
        uint8_t codes[16];
        std::fill(std::begin(codes), std::end(codes), ParseRange(args.Range));
        Check(ADC_RangeAll(slot, codes, 0), "setting the input range");
    }
    if (args.Oversample >= 0)
        Check(ADC_SetOversample(slot, static_cast<uint8_t>(args.Oversample)), "setting the oversampling");
}

namespace {

void ShowBlock(const AdcBlock &block) {
    std::vector<std::string> ranges;
    for (size_t i = 0; i < 16; ++i) ranges.push_back(JsonQuote(kRangeNames[block.Bytes[i] & 7]));
    if (Global().Json) {
        JsonObject json;
        json.Add("bytes", uint64_t{block.Bytes.size()})
            .Add("start_channel", uint64_t{block.Start()})
            .Add("end_channel", uint64_t{block.End()})
            .Add("ranges", JsonArray(ranges))
            .Add("cal_mode", uint64_t{block.Bytes[16]})
            .Add("trigger_mode", uint64_t{block.Bytes[17]})
            .Add("oversample", uint64_t{block.Bytes[19]})
            .AddString("raw", HexBytes(block.Bytes.data(), block.Bytes.size()));
        std::printf("%s\n", json.Text().c_str());
        return;
    }
    std::printf("scan:         channels %" PRIu32 "-%" PRIu32 "\noversample:   %u\ntrigger mode: 0x%02X\n"
                "cal mode:     %u\nranges:      ",
                block.Start(), block.End(), block.Bytes[19], block.Bytes[17], block.Bytes[16]);
    for (size_t i = 0; i < 16; ++i) std::printf(" %s", kRangeNames[block.Bytes[i] & 7]);
    std::printf("\nraw:          %s\n", HexBytes(block.Bytes.data(), block.Bytes.size()).c_str());
}

void PrintVolts(const std::vector<std::pair<uint32_t, double>> &values) {
    if (Global().Json) {
        JsonObject json;
        for (auto &[channel, volts] : values) json.Add(std::to_string(channel), volts);
        std::printf("%s\n", JsonObject().Add("volts", json.Text()).Text().c_str());
        return;
    }
    for (auto &[channel, volts] : values) std::printf("ch%-3" PRIu32 " %+.6f V\n", channel, volts);
}

void Scan(const ScanArgs &args) {
    uint32_t slot = TargetSlot();
    ApplyScanOptions(slot, args);
    std::vector<double> volts(256, std::nan(""));
    Check(ADC_GetScanV(slot, volts.data()), "scanning");
    AdcBlock block = ReadBlock(slot);
    std::vector<std::pair<uint32_t, double>> values;
    for (uint32_t c = block.Start(); c <= block.End() && c < volts.size(); ++c) values.emplace_back(c, volts[c]);
    PrintVolts(values);
}

void ReadVolts(const ScanArgs &args, const std::vector<uint32_t> &channels) {
    uint32_t slot = TargetSlot();
    ScanArgs wide = args;
    // The channels asked for must be in the scan range that each reading scans.
    if (wide.Channels.empty())
        wide.Channels = std::to_string(*std::min_element(channels.begin(), channels.end())) + "-" +
                        std::to_string(*std::max_element(channels.begin(), channels.end()));
    ApplyScanOptions(slot, wide);
    std::vector<std::pair<uint32_t, double>> values;
    for (uint32_t channel : channels) {
        double volts = 0;
        Check(ADC_GetChannelV(slot, channel, &volts), "reading channel " + std::to_string(channel));
        values.emplace_back(channel, volts);
    }
    PrintVolts(values);
}

void AddAdc(CLI::App &app) {
    auto *adc = app.add_subcommand("adc", "Analog input: configuration, scans, acquisitions");
    adc->require_subcommand(1);

    auto config = std::make_shared<ScanArgs>();
    auto *cfg = adc->add_subcommand("config", "Show the converter's configuration, after applying any options given");
    AddScanOptions(cfg, *config);
    cfg->add_option("--oversample", config->Oversample, "Conversions per channel and scan, less one (0-255)")
        ->check(CLI::Range(0, 255));
    OnRun(cfg, [config] {
        uint32_t slot = TargetSlot();
        ApplyScanOptions(slot, *config);
        ShowBlock(ReadBlock(slot));
    });

    auto scanArgs = std::make_shared<ScanArgs>();
    auto *scan = adc->add_subcommand("scan", "Scan the channels once and print their volts");
    AddScanOptions(scan, *scanArgs);
    OnRun(scan, [scanArgs] { Scan(*scanArgs); });

    auto readArgs = std::make_shared<ScanArgs>();
    auto readChannels = std::make_shared<std::vector<uint32_t>>();
    auto *read = adc->add_subcommand("read-volts", "Read the volts of the channels named");
    read->add_option("CHANNEL", *readChannels, "Channels to read")->required();
    AddScanOptions(read, *readArgs);
    OnRun(read, [readArgs, readChannels] { ReadVolts(*readArgs, *readChannels); });

    AddAcquireCommand(*adc);

    auto source = std::make_shared<std::string>(":AUTO:");
    auto save = std::make_shared<std::string>();
    auto *calibrate = adc->add_subcommand(
        "calibrate", "Load the converter's correction tables: measured from the internal references (default),\n"
                     "nominal, none, or a calibration file");
    calibrate->add_option("SOURCE", *source,
                          "auto, nominal, none, or a calibration file (two tables of 65536 16-bit words)");
    calibrate->add_option("--save", *save, "Also write the tables loaded to FILE (itself a calibration file)")
        ->type_name("FILE");
    OnRun(calibrate, [source, save] {
        // The library's own source names begin with ':'; the words here spell them out so that a
        // file of any name, also one beginning with ':', is taken as a file (given as ./NAME).
        static const std::pair<const char *, const char *> kSources[] = {
            {"auto", ":AUTO:"}, {"nominal", ":NORM:"}, {"none", ":NONE:"}, {":AUTO:", ":AUTO:"},
            {":NORM:", ":NORM:"}, {":NONE:", ":NONE:"}, {":1TO1:", ":1TO1:"}};
        std::string name = *source;
        for (auto &[word, libraryName] : kSources)
            if (*source == word) name = libraryName;
        if (name[0] == ':' && name != ":AUTO:" && name != ":NORM:" && name != ":NONE:" && name != ":1TO1:")
            name = "./" + name;
        uint32_t slot = TargetSlot();
        Check(ADC_SetCalAndSave(slot, name.c_str(), save->empty() ? nullptr : save->c_str()), "calibrating from " + *source);
    });
}

}  // namespace

double CountsToVolts(uint16_t counts, uint8_t range) {
    double v = counts / 65536.0;
    if (range & 1) v = v * 2 - 1;
    if (!(range & 2)) v *= 2;
    if (!(range & 4)) v *= 5;
    return v;
}

void AddAnalogCommands(CLI::App &app) {
    AddAdc(app);
    AddDac(app);
}

}  // namespace korvo_tool
