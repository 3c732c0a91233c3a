// list, info, dio and ctr: the boards present, what each carries, its digital lines and counters.
#include <cinttypes>
#include <cstdio>

#include "Tool.h"

namespace korvo_tool {

BoardInfo Describe(uint32_t slot) {
    BoardInfo info;
    info.Slot = slot;
    char name[256] = {};
    uint32_t nameSize = sizeof name - 1;
    Check(QueryDeviceInfo(slot, &info.ProductID, &nameSize, name, &info.DIOBytes, &info.Counters),
          "reading the board's identity");
    info.Name.assign(name, std::min<size_t>(nameSize, sizeof name - 1));
    uint32_t result = GetDeviceSerialNumber(slot, &info.SerialNumber);
    if (result != KORVO_ERROR_NOT_SUPPORTED) Check(result, "reading the serial number");
    info.HasSerial = result == 0;
    // Capabilities from calls that send nothing: a configuration read into no room answers the
    // block's length (122) or that the board has no converter (1349), and a DAC write of no
    // entries answers 0 on a board with DACs (4 while its waveform output runs) and 1349 without.
    uint8_t none = 0;
    uint32_t size = 0;
    if (ADC_GetConfig(slot, &none, &size) == KORVO_ERROR_BUFFER_TOO_SMALL) info.AdcConfigBytes = size;
    uint16_t entry[2] = {};
    result = DACMultiDirect(slot, entry, 0);
    info.HasDAC = result == 0 || result == KORVO_ERROR_BUSY;
    // The driver behind a board is known to the tool only for the boards it simulates.
    info.Driver = "usb";
    for (const SimBoard &board : Global().SimBoards)
        if (info.HasSerial && board.SerialNumber == info.SerialNumber) info.Driver = "simulated";
    return info;
}

std::vector<std::string> Capabilities(const BoardInfo &info) {
    std::vector<std::string> caps;
    if (info.DIOBytes) caps.push_back("dio:" + std::to_string(info.DIOBytes * 8));
    if (info.Counters) caps.push_back("ctr:" + std::to_string(info.Counters * 3));
    if (info.AdcConfigBytes) caps.push_back("adc");
    if (info.HasDAC) caps.push_back("dac");
    return caps;
}

std::string SerialText(const BoardInfo &info) {
    char text[24];
    std::snprintf(text, sizeof text, "%016" PRIX64, info.SerialNumber);
    return info.HasSerial ? text : "-";
}

std::string PidText(uint32_t pid) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%04" PRIX32, pid);
    return text;
}

namespace {

std::string InfoJson(const BoardInfo &info) {
    std::vector<std::string> caps;
    for (auto &cap : Capabilities(info)) caps.push_back(JsonQuote(cap));
    JsonObject json;
    json.Add("slot", uint64_t{info.Slot})
        .Add("product_id", uint64_t{info.ProductID})
        .AddString("name", info.Name)
        .Add("serial_number", info.HasSerial ? JsonQuote(SerialText(info)) : "null")
        .AddString("driver", info.Driver)
        .Add("dio_lines", uint64_t{info.DIOBytes} * 8)
        .Add("counters", uint64_t{info.Counters} * 3)
        .Add("adc_config_bytes", uint64_t{info.AdcConfigBytes})
        .Add("dac", info.HasDAC ? "true" : "false")
        .Add("capabilities", JsonArray(caps));
    return json.Text();
}

std::string Join(const std::vector<std::string> &items, const char *separator) {
    std::string out;
    for (size_t i = 0; i < items.size(); ++i) out += (i ? separator : "") + items[i];
    return out;
}

void List() {
    uint32_t mask = GetDevices();
    std::vector<BoardInfo> boards;
    for (uint32_t slot = 0; slot < 32; ++slot)
        if (mask & (1u << slot)) boards.push_back(Describe(slot));
    if (Global().Json) {
        std::vector<std::string> rows;
        for (auto &info : boards) rows.push_back(InfoJson(info));
        std::printf("%s\n", JsonArray(rows).c_str());
        return;
    }
    if (boards.empty()) {
        std::fprintf(stderr, "no boards found\n");
        return;
    }
    std::printf("%-4s  %-6s  %-20s  %-16s  %-9s  %s\n", "SLOT", "PID", "NAME", "SERIAL", "DRIVER", "CAPABILITIES");
    for (auto &info : boards)
        std::printf("%-4" PRIu32 "  %-6s  %-20s  %-16s  %-9s  %s\n", info.Slot, PidText(info.ProductID).c_str(),
                    info.Name.c_str(), SerialText(info).c_str(), info.Driver.c_str(),
                    Join(Capabilities(info), " ").c_str());
}

void Info() {
    BoardInfo info = Describe(TargetSlot());
    if (Global().Json) {
        std::printf("%s\n", InfoJson(info).c_str());
        return;
    }
    std::printf("slot:          %" PRIu32 "\nproduct ID:    %s\nname:          %s\nserial number: %s\n"
                "driver:        %s\ndigital lines: %" PRIu32 "\ncounters:      %" PRIu32 " (%" PRIu32 " blocks)\n"
                "analog input:  %s\nanalog output: %s\n",
                info.Slot, PidText(info.ProductID).c_str(), info.Name.c_str(), SerialText(info).c_str(),
                info.Driver.c_str(), info.DIOBytes * 8, info.Counters * 3, info.Counters,
                info.AdcConfigBytes ? ("yes (" + std::to_string(info.AdcConfigBytes) + "-byte configuration)").c_str()
                                    : "no",
                info.HasDAC ? "yes" : "no");
}

uint32_t DioBytes(uint32_t slot) {
    uint32_t bytes = 0;
    Check(QueryDeviceInfo(slot, nullptr, nullptr, nullptr, &bytes, nullptr), "reading the board's identity");
    if (bytes == 0) throw CallError("the board has no digital lines", KORVO_ERROR_FEATURE_MISSING);
    return bytes;
}

void PrintValue(const char *key, uint64_t value, const char *format) {
    if (Global().Json)
        std::printf("%s\n", JsonObject().Add(key, value).Text().c_str());
    else
        std::printf(format, value);
}

struct DioArgs {
    int Line = -1, Byte = -1;
    std::vector<std::string> Values;
    std::string Outputs = "0";
    bool Tristate = false;
};

std::vector<uint8_t> ByteValues(const std::vector<std::string> &texts, size_t count, const std::string &what) {
    std::vector<uint8_t> bytes(count, 0);
    if (texts.size() > count) throw UsageError(what + ": the board has " + std::to_string(count) + " bytes");
    for (size_t i = 0; i < texts.size(); ++i) {
        auto value = ParseNumber(texts[i], what);
        if (value > 0xFF) throw UsageError(what + ": " + texts[i] + " does not fit a byte");
        bytes[i] = static_cast<uint8_t>(value);
    }
    return bytes;
}

void DioRead(const DioArgs &args) {
    uint32_t slot = TargetSlot();
    if (args.Line >= 0) {
        uint8_t bit = 0;
        Check(DIO_Read1(slot, static_cast<uint32_t>(args.Line), &bit), "reading line " + std::to_string(args.Line));
        return PrintValue("value", bit, "%" PRIu64 "\n");
    }
    if (args.Byte >= 0) {
        uint8_t byte = 0;
        Check(DIO_Read8(slot, static_cast<uint32_t>(args.Byte), &byte), "reading byte " + std::to_string(args.Byte));
        return PrintValue("value", byte, "0x%02" PRIX64 "\n");
    }
    std::vector<uint8_t> bytes(DioBytes(slot));
    Check(DIO_ReadAll(slot, bytes.data()), "reading the digital lines");
    if (Global().Json) {
        std::vector<std::string> values;
        for (uint8_t b : bytes) values.push_back(std::to_string(b));
        std::printf("%s\n", JsonObject().Add("bytes", JsonArray(values)).Text().c_str());
    } else {
        std::printf("%s\n", HexBytes(bytes.data(), bytes.size()).c_str());
    }
}

void DioWrite(const DioArgs &args) {
    uint32_t slot = TargetSlot();
    if (args.Line >= 0 || args.Byte >= 0) {
        if (args.Values.size() != 1) throw UsageError("dio write: give one VALUE with --line or --byte");
        auto value = ParseNumber(args.Values[0], "dio write value");
        if (args.Line >= 0) {
            if (value > 1) throw UsageError("dio write: a line takes 0 or 1");
            Check(DIO_Write1(slot, static_cast<uint32_t>(args.Line), static_cast<uint8_t>(value)),
                  "writing line " + std::to_string(args.Line));
        } else {
            if (value > 0xFF) throw UsageError("dio write: a byte takes 0 to 255");
            Check(DIO_Write8(slot, static_cast<uint32_t>(args.Byte), static_cast<uint8_t>(value)),
                  "writing byte " + std::to_string(args.Byte));
        }
        return;
    }
    if (args.Values.empty()) throw UsageError("dio write: give --line N VALUE, --byte N VALUE or the port's bytes");
    auto bytes = ByteValues(args.Values, DioBytes(slot), "dio write");
    Check(DIO_WriteAll(slot, bytes.data()), "writing the digital lines");
}

void DioConfig(const DioArgs &args) {
    uint32_t slot = TargetSlot();
    // The direction mask has one bit per group of lines, little-endian; the board reads as many
    // bytes as its groups need, so four bytes hold the mask of any board.
    uint64_t mask = ParseNumber(args.Outputs, "--outputs");
    if (mask > 0xFFFFFFFFull) throw UsageError("--outputs: at most 32 groups");
    uint8_t maskBytes[4] = {static_cast<uint8_t>(mask), static_cast<uint8_t>(mask >> 8),
                            static_cast<uint8_t>(mask >> 16), static_cast<uint8_t>(mask >> 24)};
    auto data = ByteValues(args.Values, DioBytes(slot), "dio config --data");
    Check(DIO_Configure(slot, args.Tristate ? 1 : 0, maskBytes, data.data()), "configuring the digital lines");
}

void AddDio(CLI::App &app) {
    auto *dio = app.add_subcommand("dio", "Digital lines: read, write, configure directions");
    dio->require_subcommand(1);
    auto args = std::make_shared<DioArgs>();

    auto *read = dio->add_subcommand("read", "Read the port (all bytes in hex), one byte or one line");
    read->add_option("--line", args->Line, "Read one line (0 or 1)")->type_name("N");
    read->add_option("--byte", args->Byte, "Read one byte")->type_name("N");
    OnRun(read, [args] { DioRead(*args); });

    auto *write = dio->add_subcommand("write", "Write one line, one byte, or the whole port");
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
    uint32_t Block = 0, Counter = 0, Mode = 2;
    int64_t CounterGiven = -1;
    uint32_t Load = 0;
    double Hz = 0;
};

void CtrRead(const CtrArgs &args) {
    uint32_t slot = TargetSlot();
    if (args.CounterGiven >= 0) {
        uint16_t count = 0;
        Check(CTR_8254Read(slot, args.Block, static_cast<uint32_t>(args.CounterGiven), &count), "reading the counter");
        return PrintValue("count", count, "%" PRIu64 "\n");
    }
    uint32_t blocks = 0;
    Check(QueryDeviceInfo(slot, nullptr, nullptr, nullptr, nullptr, &blocks), "reading the board's identity");
    if (blocks == 0) throw CallError("the board has no counters", KORVO_ERROR_FEATURE_MISSING);
    std::vector<uint16_t> counts(blocks * 3);
    Check(CTR_8254ReadAll(slot, counts.data()), "reading the counters");
    std::vector<std::string> values;
    for (uint16_t c : counts) values.push_back(std::to_string(c));
    if (Global().Json) {
        std::printf("%s\n", JsonObject().Add("counts", JsonArray(values)).Text().c_str());
        return;
    }
    for (size_t i = 0; i < counts.size(); ++i)
        std::printf("block %zu counter %zu: %u\n", i / 3, i % 3, static_cast<unsigned>(counts[i]));
}

void AddCtr(CLI::App &app) {
    auto *ctr = app.add_subcommand("ctr", "8254 counters: read, load, generate a frequency");
    ctr->require_subcommand(1);
    auto args = std::make_shared<CtrArgs>();
    const char *kFlat = "Counter: with --block 0 numbered through all blocks (4 is block 1, counter 1)";

    auto *read = ctr->add_subcommand("read", "Read one counter, or every counter of the board");
    read->add_option("COUNTER", args->CounterGiven, kFlat);
    read->add_option("--block", args->Block, "Counter block")->type_name("B");
    OnRun(read, [args] { CtrRead(*args); });

    auto *load = ctr->add_subcommand("load", "Program a counter's mode and load it");
    load->add_option("COUNTER", args->Counter, kFlat)->required();
    load->add_option("LOAD", args->Load, "Load value, 0-65535 (0 counts 65536)")
        ->required()
        ->check(CLI::Range(0u, 65535u));
    load->add_option("--mode", args->Mode, "8254 mode, 0-5 (default 2, rate generator)")->type_name("M");
    load->add_option("--block", args->Block, "Counter block")->type_name("B");
    OnRun(load, [args] {
        Check(CTR_8254ModeLoad(TargetSlot(), args->Block, args->Counter, args->Mode,
                               static_cast<uint16_t>(args->Load)),
              "loading the counter");
    });

    auto *freq = ctr->add_subcommand("freq", "Generate a frequency on counter 2 of a block; prints the rate made");
    freq->add_option("HZ", args->Hz, "Frequency in Hz (0 stops the counters)")->required();
    freq->add_option("--block", args->Block, "Counter block")->type_name("B");
    OnRun(freq, [args] {
        double hz = args->Hz;
        Check(CTR_StartOutputFreq(TargetSlot(), args->Block, &hz), "starting the output frequency");
        if (Global().Json)
            std::printf("%s\n", JsonObject().Add("hz", hz).Text().c_str());
        else
            std::printf("%.6f Hz\n", hz);
    });
}

}  // namespace

void AddBoardCommands(CLI::App &app) {
    OnRun(app.add_subcommand("list", "List the boards present: slot, product ID, name, serial, capabilities"), List);
    OnRun(app.add_subcommand("info", "Describe one board (see -d)"), Info);
    AddDio(app);
    AddCtr(app);
}

}  // namespace korvo_tool
