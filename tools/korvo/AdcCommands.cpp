// adc: the converter's configuration block, scans, single channels and calibration.
#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <memory>

#include "Adc.h"
#include "FileChecks.h"

namespace korvo_tool {


// Provides the adc subcommands and the scan-option helpers behind them. Parsed options land in
// ScanArgs objects that the run callbacks share; a callback picks the slot, ApplyScanOptions
// checks and sends just the options given, and then the configuration is read back or voltages are
// fetched and printed as text or JSON. What persists between those steps is the board's own
// configuration, so options must be applied before a scan or a reading. ReadBlock offers 32 bytes,
// cuts them to the size the library reports and rejects fewer than 20, so other code may index
// bytes 0 to 19 unchecked.
AdcBlock ReadBlock(uint32_t slot) {
    AdcBlock block;
    block.Bytes.resize(32);
    uint32_t size = static_cast<uint32_t>(block.Bytes.size());
    Check(ADC_GetConfig(slot, block.Bytes.data(), &size), "reading the converter's configuration");
    block.Bytes.resize(size);
    if (size < 20) throw CallError("reading the converter's configuration", KORVO_ERROR_INVALID_DATA);
    return block;
}

// The library's parser returns 0 on success and leaves the code in its second argument. Any other
// result ends in a usage error that lists the names of codes 0 to 7.
uint8_t ParseRange(const std::string &text) {
    uint32_t code = 0;
    if (KORVO_ParseRangeName(text.c_str(), &code) == 0) return static_cast<uint8_t>(code);
    std::string names;
    for (uint32_t c = 0; c < 8; ++c) names += std::string(c ? ", " : "") + KORVO_RangeName(c);
    throw UsageError("--range: \"" + text + "\" is not a range name (valid: " + names +
                     "; also written 0-10, +-10, \u00B110, -10..10, unipolar 10, bipolar 10)");
}

// A code without a name becomes "?", because building a std::string from a null pointer is
// undefined.
std::string RangeText(uint8_t code) {
    const char *name = KORVO_RangeName(code);
    return name ? name : "?";
}

// Both ends are inclusive: "2-5" gives First 2 and Last 5, so Count() is 4. Without a dash,
// substr(0, npos) takes the whole text and both ends are equal, so "3" is a range of one channel.
Channels ParseChannels(const std::string &text) {
    Channels ch;
    auto dash = text.find('-');
    ch.First = static_cast<uint32_t>(ParseNumber(text.substr(0, dash), "--channels"));
    ch.Last = dash == std::string::npos ? ch.First
                                        : static_cast<uint32_t>(ParseNumber(text.substr(dash + 1), "--channels"));
    if (ch.Last < ch.First) throw UsageError("--channels " + text + ": the first channel is above the last");
    return ch;
}

// Falls back to the immediate inputs when the first count is zero. The result is never 0, so
// callers can compute inputs - 1 without wrapping around.
uint32_t AnalogInputs(uint32_t slot) {
    KORVO_BOARD_DESCRIPTION d{};
    d.StructSize = sizeof d;
    Check(KORVO_DescribeBoard(slot, &d), "describing the board");
    uint32_t inputs = d.AnalogInputs ? d.AnalogInputs : d.ImmediateAnalogInputs;
    if (inputs == 0) throw CallError("the board has no analog inputs", KORVO_ERROR_FEATURE_MISSING);
    return inputs;
}

void AddScanOptions(CLI::App *command, ScanArgs &args) {
    command->add_option("--channels", args.Channels, "Channels to scan, N or A-B (default: as the board has it)")
        ->type_name("A-B");
    command->add_option("--range", args.Range,
                        "Input range of every channel: 0-10V, +-10V, 0-5V, +-5V, 0-2V, +-2V, 0-1V, +-1V\n"
                        "(also written without V, as \u00B110, -10..10, unipolar 10 or bipolar 10)")
        ->type_name("RANGE");
}

void ApplyScanOptions(uint32_t slot, const ScanArgs &args, uint32_t inputs) {
    // Every value is checked before anything is sent.
    Channels ch;
    if (!args.Channels.empty()) {
        ch = ParseChannels(args.Channels);
        // The library is asked only when --channels was given and the caller passed no count;
        // ReadVolts passes the count it already has.
        if (inputs == 0) inputs = AnalogInputs(slot);
        if (ch.Last >= inputs)
            throw UsageError("--channels " + args.Channels + ": the board's channels are 0 to " +
                             std::to_string(inputs - 1));
    }
    // The 0 is a placeholder that is never sent: the range call below runs only when args.Range is
    // not empty.
    const uint8_t range = args.Range.empty() ? 0 : ParseRange(args.Range);
    if (!args.Channels.empty()) Check(ADC_SetScanLimits(slot, ch.First, ch.Last), "setting the scan range " + args.Channels);
    if (!args.Range.empty()) {
        uint8_t codes[16];
        std::fill(std::begin(codes), std::end(codes), range);
        Check(ADC_RangeAll(slot, codes, 0), "setting the input range");
    }
    // -1 means the option was not given. The cast to a byte relies on the option's own check for
    // 0-255.
    if (args.Oversample >= 0)
        Check(ADC_SetOversample(slot, static_cast<uint8_t>(args.Oversample)), "setting the oversampling");
}

namespace {

void ShowBlock(const AdcBlock &block) {
    std::vector<std::string> ranges;
    // Only the low three bits select a name, which keeps the lookup within codes 0 to 7. The raw
    // line still shows the bytes unmasked.
    for (size_t i = 0; i < 16; ++i) ranges.push_back(JsonQuote(RangeText(block.Bytes[i] & 7)));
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
    for (size_t i = 0; i < 16; ++i) std::printf(" %s", RangeText(block.Bytes[i] & 7).c_str());
    std::printf("\nraw:          %s\n", HexBytes(block.Bytes.data(), block.Bytes.size()).c_str());
}

// Prints the pairs in the order given. JSON nests the channel-to-volts object under "volts"; text
// gives lines such as "ch2   +1.500000 V", with the sign always shown.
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
    // Indexed by channel number, not by position in the scan. Start and end are 8-bit values, so
    // 256 entries cover them all, and NaN marks entries the library did not fill.
    std::vector<double> volts(256, std::nan(""));
    Check(ADC_GetScanV(slot, volts.data()), "scanning");
    // Read after the scan, because without --channels only the board knows which channels were
    // scanned.
    AdcBlock block = ReadBlock(slot);
    std::vector<std::pair<uint32_t, double>> values;
    for (uint32_t c = block.Start(); c <= block.End() && c < volts.size(); ++c) values.emplace_back(c, volts[c]);
    PrintVolts(values);
}

// Checks all channel numbers before any setting is sent, then reads the channels one by one in the
// order asked. Values are printed only after every reading succeeded, so a failure leaves no
// partial list.
void ReadVolts(const ScanArgs &args, const std::vector<uint32_t> &channels) {
    uint32_t slot = TargetSlot();
    const uint32_t inputs = AnalogInputs(slot);
    for (uint32_t channel : channels) RequireRange(uint64_t{channel}, 0, inputs - 1, "CHANNEL");
    ScanArgs wide = args;
    // Each reading scans the scan range, so the channels asked for must lie in it: by default the
    // range is set to span them; a --channels range given must hold them.
    if (wide.Channels.empty()) {
        // Channels 7 2 5 give "2-7". Dereferencing the iterators needs a non-empty list, which the
        // required CHANNEL option ensures.
        wide.Channels = std::to_string(*std::min_element(channels.begin(), channels.end())) + "-" +
                        std::to_string(*std::max_element(channels.begin(), channels.end()));
    } else {
        Channels ch = ParseChannels(wide.Channels);
        for (uint32_t channel : channels)
            if (channel < ch.First || channel > ch.Last)
                throw UsageError("CHANNEL: " + std::to_string(channel) + " is not in the scan --channels " +
                                 wide.Channels);
    }
    ApplyScanOptions(slot, wide, inputs);
    std::vector<std::pair<uint32_t, double>> values;
    for (uint32_t channel : channels) {
        double volts = 0;
        Check(ADC_GetChannelV(slot, channel, &volts), "reading channel " + std::to_string(channel));
        // A reading is a number or a failure: never print a NaN as a value.
        if (!std::isfinite(volts))
            throw CallError("reading channel " + std::to_string(channel), KORVO_ERROR_INVALID_DATA);
        values.emplace_back(channel, volts);
    }
    PrintVolts(values);
}

void AddAdc(CLI::App &app) {
    auto *adc = app.add_subcommand("adc", "Analog input: configuration, scans, acquisitions");
    adc->require_subcommand(1);

    // The parser writes into this object after AddAdc has returned. The callback's copy of the
    // shared pointer keeps it alive until then; the other subcommands do the same.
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
        // Holds what is passed to the library, while *source stays as typed for the messages and
        // the JSON.
        std::string name = *source;
        for (auto &[word, libraryName] : kSources)
            if (*source == word) name = libraryName;
        if (name[0] == ':' && name != ":AUTO:" && name != ":NORM:" && name != ":NONE:" && name != ":1TO1:")
            name = "./" + name;
        // A calibration file holds the two correction tables, 65536 16-bit words each; the
        // library reports a missing file with the system's 2, which would read as "no board".
        constexpr uint64_t kCalFileBytes = 2 * 65536 * 2;
        // After the mapping above, a leading ':' can only be one of the library's names, so
        // everything else is checked as a file of 2 * 65536 * 2 = 262144 bytes. Both file checks
        // come before the board is touched.
        if (name[0] != ':') CheckInputFile(name, "calibration file", kCalFileBytes);
        if (!save->empty()) CheckOutputFile(*save, "calibration file (--save)");
        uint32_t slot = TargetSlot();
        Check(ADC_SetCalAndSave(slot, name.c_str(), save->empty() ? nullptr : save->c_str()), "calibrating from " + *source);
        if (Global().Json) {
            JsonObject json;
            json.AddString("calibrated_from", *source).Add("saved_to", save->empty() ? "null" : JsonQuote(*save));
            std::printf("%s\n", json.Text().c_str());
        }
    });
}

}  // namespace

// Scales the counts to 0..1, then applies the code bit by bit: bit 0 makes the span bipolar, a
// clear bit 1 doubles it and a clear bit 2 multiplies it by five. Counts 49152 in range 1 go 0.75,
// 0.5, 1, 5 V.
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
