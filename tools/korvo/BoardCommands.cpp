// list, info, dio and ctr: the boards present, what each carries, its digital lines and counters.
#include <cinttypes>
#include <cstdio>
#include <algorithm>
#include <cstring>
#include <memory>

#include "Tool.h"

namespace korvo_tool {

// Turns command lines about a Korvo board into library calls and prints the answers as text or
// JSON. AddBoardCommands registers the subcommands. A handler finds its slot, by TargetSlot or by
// walking the GetDevices mask, fetches what it needs to know about the board, and uses that to
// bound the arguments before it passes them on. List and Info render the BoardInfo that Describe
// builds through FillBoardInfo, while the dio and ctr handlers use a description or port size for
// limits and buffer lengths. Library results go through Check, and the global Json flag picks the
// output form.
void FillBoardInfo(BoardInfo &info, const KORVO_BOARD_DESCRIPTION &desc) {
    info.Desc = desc;
    info.ProductID = desc.ProductID;
    // The name's length is bounded by the array, so a name that fills it with no terminator is
    // still copied correctly.
    info.Name.assign(desc.Name, strnlen(desc.Name, sizeof desc.Name));
    info.HasSerial = desc.bHasSerialNumber != 0;
    info.SerialNumber = desc.SerialNumber;
    info.DIOBytes = desc.DigitalLines / 8;
    info.Counters = desc.CounterBlocks;
    info.HasDAC = desc.AnalogOutputs > 0;
    // Simulation is tested first, so a simulated board shows as "simulated" whatever its
    // DriverKind; a real one is "vendor" or, for every other kind, "generic".
    info.Driver = desc.bSimulated ? "simulated" : desc.DriverKind == KORVO_DRIVER_VENDOR ? "vendor" : "generic";
}

// Builds the BoardInfo for one slot. A failed description goes through Check, whereas the later
// configuration probe is optional: if it gives another result, the function still returns the
// rest.
BoardInfo Describe(uint32_t slot) {
    BoardInfo info;
    info.Slot = slot;
    KORVO_BOARD_DESCRIPTION desc{};
    // The size field has to be filled in before the call, because it tells the library how large a
    // structure the caller has provided.
    desc.StructSize = sizeof desc;
    Check(KORVO_DescribeBoard(slot, &desc), "describing the board");
    FillBoardInfo(info, desc);
    // The configuration block's length, from a read into no room: the board answers 122 with the
    // length, and sends nothing.
    uint8_t none = 0;
    // The length starts at zero to say that there is no room; `none` only supplies a valid
    // address. The board is asked only if it has analog inputs, and size is taken only on the
    // "buffer too small" answer.
    uint32_t size = 0;
    if (desc.AnalogInputs && ADC_GetConfig(slot, &none, &size) == KORVO_ERROR_BUFFER_TOO_SMALL)
        info.AdcConfigBytes = size;
    return info;
}

// Gives short tags in a fixed order and leaves out whatever the board has none of. A board with 24
// lines and 3 counters and nothing else yields "dio:24" and "ctr:3". The ctr figure is the number
// of counters, not of 8254 blocks.
std::vector<std::string> Capabilities(const BoardInfo &info) {
    const KORVO_BOARD_DESCRIPTION &d = info.Desc;
    std::vector<std::string> caps;
    if (d.DigitalLines) caps.push_back("dio:" + std::to_string(d.DigitalLines));
    if (d.Counters) caps.push_back("ctr:" + std::to_string(d.Counters));
    if (d.AnalogInputs) caps.push_back("adc:" + std::to_string(d.AnalogInputs));
    if (d.ImmediateAnalogInputs) caps.push_back("ain:" + std::to_string(d.ImmediateAnalogInputs));
    if (d.AnalogOutputs) caps.push_back("dac:" + std::to_string(d.AnalogOutputs));
    if (d.FlashBytes) caps.push_back("flash");
    return caps;
}

namespace {

// The names of the feature bits, in bit order.
const std::pair<uint32_t, const char *> kFeatureNames[] = {
    {KORVO_FEATURE_ADC_STREAM, "adc_stream"},         {KORVO_FEATURE_DAC_WAVEFORM, "dac_waveform"},
    {KORVO_FEATURE_DAC_CHANNEL_CAL, "dac_channel_cal"}, {KORVO_FEATURE_DIO_STREAM, "dio_stream"},
    {KORVO_FEATURE_DIO_SPI, "dio_spi"},               {KORVO_FEATURE_DIO_DEBOUNCE, "dio_debounce"},
    {KORVO_FEATURE_TRISTATE, "tristate"},             {KORVO_FEATURE_GATE_SELECT, "gate_select"},
    {KORVO_FEATURE_CLEAR_FIFO, "clear_fifo"},         {KORVO_FEATURE_WATCHDOG, "watchdog"}};

// Bit n of the mask stands for range code n, so 0x05 gives the names of codes 0 and 2, lowest code
// first. Bits above 7 are ignored.
std::vector<std::string> RangeNames(uint32_t mask) {
    std::vector<std::string> names;
    for (uint32_t code = 0; code < 8; ++code)
        if (mask & (1u << code)) names.push_back(KORVO_RangeName(code));
    return names;
}

std::string Join(const std::vector<std::string> &items, const char *separator) {
    std::string out;
    // The separator goes before every item but the first, so an empty list gives an empty string
    // and a single item has no separator.
    for (size_t i = 0; i < items.size(); ++i) out += (i ? separator : "") + items[i];
    return out;
}

std::string Plural(uint64_t n, const char *one, const char *many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

// Uses a larger unit only when it divides exactly, so no digits are lost: 2048 is "2 KiB", 1536
// stays "1536 bytes", and 1572864 is "1536 KiB" rather than a rounded MiB figure.
std::string Bytes(uint64_t n) {
    if (n >= 1024 * 1024 && n % (1024 * 1024) == 0) return std::to_string(n / (1024 * 1024)) + " MiB";
    if (n >= 1024 && n % 1024 == 0) return std::to_string(n / 1024) + " KiB";
    return std::to_string(n) + " bytes";
}

}  // namespace

// Builds a one-line summary from the parts that are present. Zero counts are skipped, and a
// description with none of them gets the fallback text instead of an empty string.
std::string DescriptionSummary(const KORVO_BOARD_DESCRIPTION &d) {
    std::vector<std::string> parts;
    if (d.AnalogInputs)
        parts.push_back(Plural(d.AnalogInputs, "analog input", "analog inputs") + " (" +
                        std::to_string(d.AnalogInputBits) + "-bit, " +
                        std::to_string(RangeNames(d.AnalogRanges).size()) + " ranges, " +
                        NumberText(d.MaxConversionRate) + " conversions/s)");
    if (d.ImmediateAnalogInputs) parts.push_back(Plural(d.ImmediateAnalogInputs, "0-5 V input", "0-5 V inputs"));
    if (d.AnalogOutputs)
        parts.push_back(Plural(d.AnalogOutputs, "DAC", "DACs") + " (" + std::to_string(d.AnalogOutputBits) + "-bit)");
    if (d.DigitalLines) parts.push_back(Plural(d.DigitalLines, "digital line", "digital lines"));
    if (d.Counters) parts.push_back(Plural(d.Counters, "counter", "counters"));
    if (d.FlashBytes) parts.push_back(Bytes(d.FlashBytes) + " flash");
    return parts.empty() ? "no I/O the library knows" : Join(parts, ", ");
}

// Builds one JSON object for a board, used by both list and info so that their fields agree.
// Strings are quoted before they go into the arrays, since JsonArray also receives bare numbers
// and whole objects elsewhere.
std::string DescriptionJson(const BoardInfo &info) {
    const KORVO_BOARD_DESCRIPTION &d = info.Desc;
    std::vector<std::string> caps, ranges, features;
    for (auto &cap : Capabilities(info)) caps.push_back(JsonQuote(cap));
    for (auto &name : RangeNames(d.AnalogRanges)) ranges.push_back(JsonQuote(name));
    for (auto &[bit, name] : kFeatureNames)
        if (d.Features & bit) features.push_back(JsonQuote(name));
    JsonObject json;
    // The slot key is left out when the description holds 0xFFFFFFFF there, so readers of this
    // JSON must treat it as optional.
    if (d.Slot != 0xFFFFFFFFu) json.Add("slot", uint64_t{d.Slot});
    // The product ID appears twice, as a number and as hex text. An absent serial number is a bare
    // null here, not the "-" that SerialText gives for tables. The uint64_t braces widen the
    // counts and would refuse a narrowing conversion at compile time.
    json.Add("product_id", uint64_t{d.ProductID})
        .AddString("pid", PidText(d.ProductID))
        .AddString("name", info.Name)
        .Add("serial_number", info.HasSerial ? JsonQuote(SerialText(info)) : "null")
        .AddString("driver", info.Driver)
        .Add("simulated", d.bSimulated ? "true" : "false")
        .Add("known_model", d.bKnownModel ? "true" : "false")
        .Add("analog_inputs", uint64_t{d.AnalogInputs})
        .Add("analog_input_bits", uint64_t{d.AnalogInputBits})
        .Add("ranges", JsonArray(ranges))
        .Add("channels_per_range_code", uint64_t{d.ChannelsPerRangeCode})
        .Add("max_conversion_rate_hz", d.MaxConversionRate)
        .Add("immediate_analog_inputs", uint64_t{d.ImmediateAnalogInputs})
        .Add("analog_outputs", uint64_t{d.AnalogOutputs})
        .Add("analog_output_bits", uint64_t{d.AnalogOutputBits})
        .Add("dio_lines", uint64_t{d.DigitalLines})
        .Add("dio_groups", uint64_t{d.DigitalGroups})
        .Add("counters", uint64_t{d.Counters})
        .Add("counter_blocks", uint64_t{d.CounterBlocks})
        .Add("counter_clock_hz", d.CounterClock)
        .Add("eeprom_bytes", uint64_t{d.EepromBytes})
        .Add("flash_bytes", uint64_t{d.FlashBytes})
        .Add("features", JsonArray(features))
        .Add("capabilities", JsonArray(caps));
    // Present only when Describe obtained a length, so a missing key means that none was learned.
    if (info.AdcConfigBytes) json.Add("adc_config_bytes", uint64_t{info.AdcConfigBytes});
    return json.Text();
}

std::string SerialText(const BoardInfo &info) {
    char text[24];
    // Sixteen zero-padded hex digits and the terminator take 17 of the 24 bytes. A serial number
    // of 0x1A2B reads 0000000000001A2B.
    std::snprintf(text, sizeof text, "%016" PRIX64, info.SerialNumber);
    return info.HasSerial ? text : "-";
}

std::string PidText(uint32_t pid) {
    // Room for "0x", up to five hex digits and the terminator. A 16-bit ID needs only four digits:
    // 0x20 is written 0x0020.
    char text[8];
    std::snprintf(text, sizeof text, "0x%04" PRIX32, pid);
    return text;
}

namespace {

void List() {
    uint32_t mask = GetDevices();
    std::vector<BoardInfo> boards;
    // Bit n of the mask means that slot n is occupied. The shifted 1 is unsigned so that slot 31,
    // the top bit, is well defined.
    for (uint32_t slot = 0; slot < 32; ++slot)
        if (mask & (1u << slot)) boards.push_back(Describe(slot));
    // JSON is handled before the empty check, so a script that finds no boards still gets an array
    // on stdout. In text mode the notice goes to stderr and stdout stays empty.
    if (Global().Json) {
        std::vector<std::string> rows;
        for (auto &info : boards) rows.push_back(DescriptionJson(info));
        std::printf("%s\n", JsonArray(rows).c_str());
        return;
    }
    if (boards.empty()) {
        std::fprintf(stderr, "no boards found\n");
        return;
    }
    std::printf("%-4s  %-6s  %-20s  %-16s  %-9s  %s\n", "SLOT", "PID", "NAME", "SERIAL", "DRIVER", "CAPABILITIES");
    // The column widths repeat those of the heading above; change both together or the table no
    // longer lines up.
    for (auto &info : boards)
        std::printf("%-4" PRIu32 "  %-6s  %-20s  %-16s  %-9s  %s\n", info.Slot, PidText(info.ProductID).c_str(),
                    info.Name.c_str(), SerialText(info).c_str(), info.Driver.c_str(),
                    Join(Capabilities(info), " ").c_str());
}

void Info() {
    BoardInfo info = Describe(TargetSlot());
    if (Global().Json) {
        std::printf("%s\n", DescriptionJson(info).c_str());
        return;
    }
    const KORVO_BOARD_DESCRIPTION &d = info.Desc;
    // Pads the key to 15 characters so that the values start in one column.
    auto line = [](const char *key, const std::string &value) { std::printf("%-15s %s\n", key, value.c_str()); };
    line("slot:", std::to_string(info.Slot));
    line("product ID:", PidText(info.ProductID) + (d.bKnownModel ? "" : " (a model the library does not know)"));
    line("name:", info.Name.empty() ? "-" : info.Name);
    line("serial number:", SerialText(info));
    line("driver:", info.Driver);
    // Inputs counted in AnalogInputs take precedence; the immediate 0-5 V inputs are described
    // only when that count is zero.
    if (d.AnalogInputs) {
        line("analog input:", Plural(d.AnalogInputs, "channel", "channels") + ", " +
                                  std::to_string(d.AnalogInputBits) + "-bit, ranges " +
                                  Join(RangeNames(d.AnalogRanges), " ") + " (one range per " +
                                  Plural(d.ChannelsPerRangeCode, "channel", "channels") + ")");
        // The conversion rate is shared by the channels, so a scan of all of them runs at the rate
        // divided by their number: 500000 conversions/s over 16 channels is 31250 scans/s. The
        // enclosing test keeps the divisor from being zero.
        line("fastest rate:", NumberText(d.MaxConversionRate) + " conversions/s (" +
                                  NumberText(d.MaxConversionRate / d.AnalogInputs) + " scans/s of all " +
                                  std::to_string(d.AnalogInputs) + " channels)");
    } else if (d.ImmediateAnalogInputs) {
        line("analog input:", Plural(d.ImmediateAnalogInputs, "input", "inputs") + ", 0-5V");
    } else {
        line("analog input:", "none");
    }
    line("analog output:", d.AnalogOutputs ? Plural(d.AnalogOutputs, "channel", "channels") + ", " +
                                                 std::to_string(d.AnalogOutputBits) + "-bit" +
                                                 (d.Features & KORVO_FEATURE_DAC_WAVEFORM ? ", waveforms" : "")
                                           : "none");
    line("digital lines:", d.DigitalLines ? std::to_string(d.DigitalLines) + " in " +
                                                Plural(d.DigitalGroups, "group", "groups")
                                          : "none");
    line("counters:", d.Counters ? std::to_string(d.Counters) + " (" + Plural(d.CounterBlocks, "8254", "8254s") +
                                       ", clock " + NumberText(d.CounterClock) + " Hz)"
                                 : "none");
    line("EEPROM:", Bytes(d.EepromBytes) + " for the user");
    line("flash:", d.FlashBytes ? Bytes(d.FlashBytes) : "none");
    std::vector<std::string> features;
    for (auto &[bit, name] : kFeatureNames)
        if (d.Features & bit) features.push_back(name);
    line("features:", features.empty() ? "-" : Join(features, " "));
}

// Returns the size of the port in bytes, asking for that one item and passing null for the others.
// A board without lines is an error here, so callers can count on at least one byte.
uint32_t DioBytes(uint32_t slot) {
    uint32_t bytes = 0;
    Check(QueryDeviceInfo(slot, nullptr, nullptr, nullptr, &bytes, nullptr), "reading the board's identity");
    if (bytes == 0) throw CallError("the board has no digital lines", KORVO_ERROR_FEATURE_MISSING);
    return bytes;
}

// The format must consume exactly one 64-bit value, which is why callers build it from the PRI
// macros. JSON ignores it, so a byte that prints as 0x0A in text is 10 in JSON.
void PrintValue(const char *key, uint64_t value, const char *format) {
    if (Global().Json)
        std::printf("%s\n", JsonObject().Add(key, value).Text().c_str());
    else
        std::printf(format, value);
}

// Holds the options as raw text, because their limits depend on the board and are known only once
// the handler has asked it. One instance serves read, write and config; Values is the VALUE list
// of write and the --data list of config.
struct DioArgs {
    std::string Line, Byte;  // empty: not given
    std::vector<std::string> Values;
    // The direction mask used when --outputs is absent: no bit set, so no group is made an output.
    std::string Outputs = "0";
    bool Tristate = false;
};

// A line or byte index given on the command line, within the board's port.
uint32_t PortIndex(const std::string &text, uint32_t count, const char *what) {
    return static_cast<uint32_t>(ParseWhole(text, what, 0, count - 1));
}

// Returns exactly count bytes. Too many texts are a usage error; too few leave the remaining bytes
// zero, so a lone 0x0F for a 3-byte port becomes 0F 00 00.
std::vector<uint8_t> ByteValues(const std::vector<std::string> &texts, size_t count, const std::string &what) {
    std::vector<uint8_t> bytes(count, 0);
    if (texts.size() > count)
        throw UsageError(what + ": " + std::to_string(texts.size()) + " bytes given; the board has " +
                         std::to_string(count));
    for (size_t i = 0; i < texts.size(); ++i)
        bytes[i] = static_cast<uint8_t>(ParseWhole(texts[i], what, 0, 255));
    return bytes;
}

std::string BytesJson(const std::vector<uint8_t> &bytes) {
    std::vector<std::string> values;
    for (uint8_t b : bytes) values.push_back(std::to_string(b));
    return JsonArray(values);
}

void DioRead(const DioArgs &args) {
    uint32_t slot = TargetSlot();
    const uint32_t bytes = DioBytes(slot);
    // Without this test --line would win silently, as it is the first one looked at below.
    if (!args.Line.empty() && !args.Byte.empty()) throw UsageError("dio read: give --line or --byte, not both");
    if (!args.Line.empty()) {
        uint32_t line = PortIndex(args.Line, bytes * 8, "--line");
        uint8_t bit = 0;
        Check(DIO_Read1(slot, line, &bit), "reading line " + std::to_string(line));
        return PrintValue("value", bit, "%" PRIu64 "\n");
    }
    if (!args.Byte.empty()) {
        uint32_t index = PortIndex(args.Byte, bytes, "--byte");
        uint8_t byte = 0;
        Check(DIO_Read8(slot, index, &byte), "reading byte " + std::to_string(index));
        return PrintValue("value", byte, "0x%02" PRIX64 "\n");
    }
    // DIO_ReadAll is given no length, so the buffer must already have the size the board reported.
    std::vector<uint8_t> port(bytes);
    Check(DIO_ReadAll(slot, port.data()), "reading the digital lines");
    if (Global().Json)
        std::printf("%s\n", JsonObject().Add("bytes", BytesJson(port)).Text().c_str());
    else
        std::printf("%s\n", HexBytes(port.data(), port.size()).c_str());
}

// A single line or byte is written over the port as the board has it now: the tool's process
// starts with an all-zero output image, and writing that would drive every other output low.
// So the port is read first (its output lines read back what they drive) and written back
// whole with the one line or byte changed.
void DioWrite(const DioArgs &args) {
    uint32_t slot = TargetSlot();
    const uint32_t bytes = DioBytes(slot);
    std::vector<uint8_t> port;
    // Each branch fills in the port and this description of the work, then all share the one
    // DIO_WriteAll at the end.
    std::string what;
    if (!args.Line.empty() || !args.Byte.empty()) {
        if (!args.Line.empty() && !args.Byte.empty()) throw UsageError("dio write: give --line or --byte, not both");
        if (args.Values.size() != 1) throw UsageError("dio write: give one VALUE with --line or --byte");
        // DIO_ReadAll fills the buffer without being told its length, so it is sized before the
        // read.
        port.resize(bytes);
        if (!args.Line.empty()) {
            uint32_t line = PortIndex(args.Line, bytes * 8, "--line");
            // The value is checked before the port is read, so a bad argument stops the command
            // before any port transfer.
            auto value = ParseWhole(args.Values[0], "dio write VALUE", 0, 1);
            Check(DIO_ReadAll(slot, port.data()), "reading the port before writing line " + std::to_string(line));
            uint8_t mask = static_cast<uint8_t>(1u << (line % 8));
            port[line / 8] = static_cast<uint8_t>(value ? port[line / 8] | mask : port[line / 8] & ~mask);
            what = "writing line " + std::to_string(line);
        } else {
            uint32_t index = PortIndex(args.Byte, bytes, "--byte");
            auto value = ParseWhole(args.Values[0], "dio write VALUE", 0, 255);
            Check(DIO_ReadAll(slot, port.data()), "reading the port before writing byte " + std::to_string(index));
            port[index] = static_cast<uint8_t>(value);
            what = "writing byte " + std::to_string(index);
        }
    } else {
        // An empty list has to be refused here, because ByteValues would accept it and turn it
        // into a port full of zeros.
        if (args.Values.empty())
            throw UsageError("dio write: give --line N VALUE, --byte N VALUE or the port's bytes");
        // The whole-port form does not read first: bytes that are not given are written as 0, not
        // kept.
        port = ByteValues(args.Values, bytes, "dio write");
        what = "writing the digital lines";
    }
    Check(DIO_WriteAll(slot, port.data()), what);
    // Reports the full port image that was sent, including the bytes that a single-line write left
    // unchanged. Text mode prints nothing on success.
    if (Global().Json) std::printf("%s\n", JsonObject().Add("written", BytesJson(port)).Text().c_str());
}

void DioConfig(const DioArgs &args) {
    uint32_t slot = TargetSlot();
    // The direction mask has one bit per group of lines, little-endian; the board reads as many
    // bytes as its groups need, so four bytes hold the mask of any board.
    KORVO_BOARD_DESCRIPTION d = Describe(slot).Desc;
    if (d.DigitalLines == 0) throw CallError("the board has no digital lines", KORVO_ERROR_FEATURE_MISSING);
    // Capped at 32 to match the four mask bytes below. The shift on the next line is done in 64
    // bits, so 32 groups still work; 4 groups allow masks 0 to 15.
    const uint64_t groups = std::min<uint32_t>(d.DigitalGroups, 32);
    uint64_t mask = ParseWhole(args.Outputs, "--outputs", 0, (1ull << groups) - 1);
    // Group 0 is the lowest bit of the first byte. A mask of 0x0102 is sent as 02 01 00 00, which
    // selects groups 1 and 8.
    uint8_t maskBytes[4] = {static_cast<uint8_t>(mask), static_cast<uint8_t>(mask >> 8),
                            static_cast<uint8_t>(mask >> 16), static_cast<uint8_t>(mask >> 24)};
    // Output levels go along with the directions in one call. Bytes missing from --data are sent
    // as 0, so this command does not preserve the present levels.
    auto data = ByteValues(args.Values, d.DigitalLines / 8, "dio config --data");
    Check(DIO_Configure(slot, args.Tristate ? 1 : 0, maskBytes, data.data()), "configuring the digital lines");
    if (Global().Json)
        std::printf("%s\n", JsonObject()
                                .Add("outputs", mask)
                                .Add("data", BytesJson(data))
                                .Add("tristate", args.Tristate ? "true" : "false")
                                .Text()
                                .c_str());
}

void AddDio(CLI::App &app) {
    auto *dio = app.add_subcommand("dio", "Digital lines: read, write, configure directions");
    dio->require_subcommand(1);
    // The parser keeps references to these fields and fills them after this function has returned,
    // so they live on the heap and each callback holds a share. One instance is enough, because
    // exactly one of the subcommands runs.
    auto args = std::make_shared<DioArgs>();

    auto *read = dio->add_subcommand("read", "Read the port (all bytes in hex), one byte or one line");
    read->add_option("--line", args->Line, "Read one line (0 or 1)")->type_name("N");
    read->add_option("--byte", args->Byte, "Read one byte")->type_name("N");
    OnRun(read, [args] { DioRead(*args); });

    auto *write = dio->add_subcommand(
        "write", "Write one line, one byte, or the whole port. --line and --byte read the port first\n"
                 "(request 0x11) and write it back whole with only that line or byte changed, so the\n"
                 "other outputs keep the levels they have; bytes of input groups are written as read.");
    write->add_option("--line", args->Line, "Write one line: VALUE 0 or 1")->type_name("N");
    write->add_option("--byte", args->Byte, "Write one byte: VALUE 0-255")->type_name("N");
    write->add_option("VALUE", args->Values, "The value, or the port's bytes from byte 0 (decimal or 0x..)");
    OnRun(write, [args] { DioWrite(*args); });

    auto *config = dio->add_subcommand("config", "Set the direction of the line groups and the output data");
    config->add_option("--outputs", args->Outputs, "Direction mask, one bit per group (set: output)")
        ->type_name("MASK");
    config->add_option("--data", args->Values, "Output bytes from byte 0 (the rest 0)")->type_name("BYTE...");
    config->add_flag("--tristate", args->Tristate, "Float the tristate groups");
    OnRun(config, [args] { DioConfig(*args); });
}

struct CtrArgs {
    // An empty Counter makes `ctr read` cover the whole board. Block defaults to 0, which is also
    // the block that allows numbering through all counters.
    std::string Block = "0", Counter, Mode = "2", Load, Hz;
};

// The board's counter blocks (a CallError without counters).
KORVO_BOARD_DESCRIPTION CounterBoard(uint32_t slot) {
    KORVO_BOARD_DESCRIPTION d = Describe(slot).Desc;
    // Past this test CounterBlocks is at least 1, which BlockArg relies on when it subtracts 1 to
    // get the highest block.
    if (d.CounterBlocks == 0) throw CallError("the board has no counters", KORVO_ERROR_FEATURE_MISSING);
    return d;
}

uint32_t BlockArg(const CtrArgs &args, const KORVO_BOARD_DESCRIPTION &d) {
    return static_cast<uint32_t>(ParseWhole(args.Block, "--block", 0, d.CounterBlocks - 1));
}

// COUNTER: with block 0 numbered through all blocks (4 is block 1, counter 1); with another
// block, 0 to 2 within it.
uint32_t CounterArg(const CtrArgs &args, uint32_t block, const KORVO_BOARD_DESCRIPTION &d) {
    // With 2 blocks and 6 counters, block 0 accepts 0 to 5 and block 1 accepts 0 to 2. The number
    // is passed on unconverted, together with the block.
    uint64_t last = block == 0 ? d.Counters - 1 : 2;
    return static_cast<uint32_t>(ParseWhole(args.Counter, "COUNTER", 0, last));
}

void CtrRead(const CtrArgs &args) {
    uint32_t slot = TargetSlot();
    KORVO_BOARD_DESCRIPTION d = CounterBoard(slot);
    uint32_t block = BlockArg(args, d);
    if (!args.Counter.empty()) {
        uint32_t counter = CounterArg(args, block, d);
        uint16_t count = 0;
        Check(CTR_8254Read(slot, block, counter, &count), "reading the counter");
        return PrintValue("count", count, "%" PRIu64 "\n");
    }
    // One entry per counter on the board, sized beforehand because CTR_8254ReadAll takes no
    // length.
    std::vector<uint16_t> counts(d.Counters);
    Check(CTR_8254ReadAll(slot, counts.data()), "reading the counters");
    std::vector<std::string> values;
    for (uint16_t c : counts) values.push_back(std::to_string(c));
    if (Global().Json) {
        std::printf("%s\n", JsonObject().Add("counts", JsonArray(values)).Text().c_str());
        return;
    }
    // The counts come as one flat list with three counters to an 8254, so entry 4 is block 1,
    // counter 1.
    for (size_t i = 0; i < counts.size(); ++i)
        std::printf("block %zu counter %zu: %u\n", i / 3, i % 3, static_cast<unsigned>(counts[i]));
}

void CtrLoad(const CtrArgs &args) {
    uint32_t slot = TargetSlot();
    KORVO_BOARD_DESCRIPTION d = CounterBoard(slot);
    uint32_t block = BlockArg(args, d);
    uint32_t counter = CounterArg(args, block, d);
    auto mode = static_cast<uint32_t>(ParseWhole(args.Mode, "--mode", 0, 5));
    // Zero is a valid load: the 8254 takes it as 65536, the longest count.
    auto load = static_cast<uint16_t>(ParseWhole(args.Load, "LOAD", 0, 65535));
    Check(CTR_8254ModeLoad(slot, block, counter, mode, load), "loading the counter");
    // Echoes the block and counter as they were given, so a counter numbered through block 0 is
    // reported as block 0 with that number. Text mode stays silent.
    if (Global().Json)
        std::printf("%s\n", JsonObject()
                                .Add("block", uint64_t{block})
                                .Add("counter", uint64_t{counter})
                                .Add("mode", uint64_t{mode})
                                .Add("load", uint64_t{load})
                                .Text()
                                .c_str());
}

// Counters 1 and 2 of a block divide the root clock by two 16-bit loads: the fastest output is
// RootClock / 4 (both loads 2), the slowest RootClock / 65535^2. 0 stops the pair.
void CtrFreq(const CtrArgs &args) {
    uint32_t slot = TargetSlot();
    KORVO_BOARD_DESCRIPTION d = CounterBoard(slot);
    uint32_t block = BlockArg(args, d);
    double hz = ParseReal(args.Hz, "HZ");
    // Zero means stop and skips the range test, which it would otherwise fail for being below the
    // slowest rate.
    if (hz != 0) {
        // The product is taken in floating point because 65535 * 65535 does not fit a 32-bit int.
        // A 10 MHz clock gives about 0.00233 Hz as the slowest rate.
        const double slowest = d.CounterClock / (65535.0 * 65535.0), fastest = d.CounterClock / 4;
        // Written as a negated "in range" so that a NaN, for which both comparisons are false, is
        // rejected too.
        if (!(hz >= slowest && hz <= fastest))
            throw UsageError("HZ: " + NumberText(hz) + " is out of range (0 to stop, or " + NumberText(slowest) +
                             " to " + NumberText(fastest) + " Hz)");
    }
    // The call receives a pointer to hz and leaves the rate actually made there, so the request is
    // saved first. It is needed afterwards to report both figures and to tell a stop from a start.
    const double asked = hz;
    Check(CTR_StartOutputFreq(slot, block, &hz), "starting the output frequency");
    if (Global().Json)
        std::printf("%s\n", JsonObject().Add("hz", hz).Add("hz_requested", asked).Add("block", uint64_t{block}).Text().c_str());
    else if (asked == 0)
        std::printf("stopped\n");
    else
        std::printf("%.6f Hz\n", hz);
}

void AddCtr(CLI::App &app) {
    auto *ctr = app.add_subcommand("ctr", "8254 counters: read, load, generate a frequency");
    ctr->require_subcommand(1);
    // Shared with the callbacks for the same reason as in AddDio: parsing and running happen after
    // this function returns.
    auto args = std::make_shared<CtrArgs>();
    const char *kFlat = "Counter: with --block 0 numbered through all blocks (4 is block 1, counter 1)";

    auto *read = ctr->add_subcommand("read", "Read one counter, or every counter of the board");
    read->add_option("COUNTER", args->Counter, kFlat);
    read->add_option("--block", args->Block, "Counter block")->type_name("B");
    OnRun(read, [args] { CtrRead(*args); });

    auto *load = ctr->add_subcommand("load", "Program a counter's mode and load it");
    // Required here but optional for read, because CtrLoad passes the text straight to CounterArg
    // and has no meaning for an empty one.
    load->add_option("COUNTER", args->Counter, kFlat)->required();
    load->add_option("LOAD", args->Load, "Load value, 0-65535 (0 counts 65536)")->required();
    load->add_option("--mode", args->Mode, "8254 mode, 0-5 (default 2, rate generator)")->type_name("M");
    load->add_option("--block", args->Block, "Counter block")->type_name("B");
    OnRun(load, [args] { CtrLoad(*args); });

    auto *freq = ctr->add_subcommand("freq", "Generate a frequency on counter 2 of a block; prints the rate made");
    freq->add_option("HZ", args->Hz, "Frequency in Hz (0 stops the counters); from RootClock/65535^2 to RootClock/4")
        ->required();
    freq->add_option("--block", args->Block, "Counter block")->type_name("B");
    OnRun(freq, [args] { CtrFreq(*args); });
}

}  // namespace

// The entry point for this group of commands. List and Info have no options of their own and are
// attached directly; dio and ctr need argument storage, which their own functions set up.
void AddBoardCommands(CLI::App &app) {
    OnRun(app.add_subcommand("list", "List the boards present: slot, product ID, name, serial, capabilities"), List);
    OnRun(app.add_subcommand("info", "Describe one board (see -d)"), Info);
    AddDio(app);
    AddCtr(app);
}

}  // namespace korvo_tool
