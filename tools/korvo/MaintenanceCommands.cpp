// eeprom, flash, firmware and settings: the boards' memories and their upkeep.
#include <cinttypes>
#include <cstdio>

#include "Tool.h"

namespace korvo_tool {

namespace {

struct MemoryArgs {
    uint32_t Address = 0, Size = 0;
    std::string In, Out;
    std::vector<std::string> Bytes;
};

// The bytes to write: a file's, or the values given on the command line.
std::vector<uint8_t> BytesToWrite(const MemoryArgs &args, const std::string &what) {
    if (!args.In.empty() && !args.Bytes.empty()) throw UsageError(what + ": give --in FILE or BYTE values, not both");
    if (!args.In.empty()) return ReadFileBytes(args.In);
    if (args.Bytes.empty()) throw UsageError(what + ": nothing to write (--in FILE or BYTE values)");
    std::vector<uint8_t> bytes;
    for (const std::string &text : args.Bytes) {
        auto value = ParseNumber(text, what);
        if (value > 0xFF) throw UsageError(what + ": " + text + " does not fit a byte");
        bytes.push_back(static_cast<uint8_t>(value));
    }
    return bytes;
}

void AddMemoryOptions(CLI::App *command, MemoryArgs &args, bool reading, uint32_t defaultSize) {
    command->add_option("-a,--address", args.Address, "Start address (decimal or 0x..)")->type_name("ADDR");
    if (reading) {
        args.Size = defaultSize;
        command->add_option("-n,--size", args.Size, "Bytes to read (default " + std::to_string(defaultSize) + ")")
            ->type_name("N");
        command->add_option("-o,--out", args.Out, "Write the bytes to FILE instead of showing them")
            ->type_name("FILE");
    } else {
        command->add_option("-i,--in", args.In, "Write the bytes of FILE")->type_name("FILE");
        command->add_option("BYTE", args.Bytes, "Byte values to write");
    }
}

// A memory of the board: its read and write operations and what the messages call it.
struct Memory {
    const char *Command, *Description, *Noun, *ReadHelp, *WriteHelp;
    uint32_t (*Read)(uint32_t, uint32_t, uint32_t *, void *);
    uint32_t (*Write)(uint32_t, uint32_t, uint32_t, void *);
    bool WholeWords;  // flash moves whole 16-bit words
};

CLI::App *AddMemory(CLI::App &app, const Memory &memory) {
    auto *command = app.add_subcommand(memory.Command, memory.Description);
    command->require_subcommand(1);
    auto args = std::make_shared<MemoryArgs>();
    auto *read = command->add_subcommand("read", memory.ReadHelp);
    AddMemoryOptions(read, *args, true, 256);
    OnRun(read, [args, memory] {
        std::vector<uint8_t> bytes(args->Size);
        uint32_t size = args->Size;
        Check(memory.Read(TargetSlot(), args->Address, &size, bytes.data()), std::string("reading ") + memory.Noun);
        bytes.resize(std::min<size_t>(size, bytes.size()));
        EmitBytes(bytes, args->Address, args->Out);
    });
    auto *write = command->add_subcommand("write", memory.WriteHelp);
    AddMemoryOptions(write, *args, false, 0);
    OnRun(write, [args, memory] {
        auto bytes = BytesToWrite(*args, std::string(memory.Command) + " write");
        if (memory.WholeWords && bytes.size() % 2)
            throw UsageError(std::string(memory.Command) + " write: whole 16-bit words only (an even byte count)");
        Check(memory.Write(TargetSlot(), args->Address, static_cast<uint32_t>(bytes.size()), bytes.data()),
              std::string("writing ") + memory.Noun);
    });
    return command;
}

void AddEeprom(CLI::App &app) {
    AddMemory(app, {"eeprom", "The board's 256-byte user EEPROM", "the EEPROM", "Read bytes of the user EEPROM",
                    "Write bytes to the user EEPROM", CustomEEPROMRead, CustomEEPROMWrite, false});
}

void AddFlash(CLI::App &app) {
    auto *flash = AddMemory(app, {"flash", "The board's flash memory (65536-byte sectors)", "flash",
                                  "Read bytes of flash (whole 16-bit words)",
                                  "Write bytes to flash (erase the sector first)", KORVO_FlashRead, KORVO_FlashWrite,
                                  true});
    auto sector = std::make_shared<int32_t>(0);
    auto *erase = flash->add_subcommand("erase", "Erase one sector (it then reads 0xFF)");
    erase->add_option("SECTOR", *sector, "Sector number")->required();
    OnRun(erase, [sector] { Check(KORVO_FlashEraseSector(TargetSlot(), *sector), "erasing the sector"); });
}

void AddFirmware(CLI::App &app) {
    auto *firmware = app.add_subcommand("firmware", "Load firmware into boards that wait for it");
    firmware->require_subcommand(1);
    auto list = std::make_shared<std::string>();
    auto *upload = firmware->add_subcommand(
        "upload", "Load the images a list names: a text file of lines PID=FILE (PID in hex, ';' comments)");
    upload->add_option("LIST", *list, "The list file")->required()->check(CLI::ExistingFile);
    OnRun(upload, [list] {
        auto bytes = ReadFileBytes(*list);
        std::string text(bytes.begin(), bytes.end());
        uint32_t loaded = KORVO_UploadD15LoFirmwaresByPID(text.c_str());
        Check(KORVO_GetLastError(), "uploading firmware");
        if (Global().Json)
            std::printf("%s\n", JsonObject().Add("loaded", uint64_t{loaded}).Text().c_str());
        else
            std::printf("%" PRIu32 " board(s) loaded\n", loaded);
    });
}

void AddSettings(CLI::App &app) {
    auto *settings = app.add_subcommand("settings", "FIFOs, stream status, chip reset, power-on defaults, tick rate");
    settings->require_subcommand(1);
    OnRun(settings->add_subcommand("status", "Show the board's stream status word"), [] {
        uint32_t status = 0;
        Check(KORVO_GetStreamStatus(TargetSlot(), &status), "reading the stream status");
        if (Global().Json)
            std::printf("%s\n", JsonObject().Add("status", uint64_t{status}).Text().c_str());
        else
            std::printf("0x%08" PRIX32 "\n", status);
    });
    auto method = std::make_shared<uint32_t>(0);
    auto *clear = settings->add_subcommand("clear-fifo", "Empty the board's FIFOs");
    clear->add_option("METHOD", *method, "Method 0, 1, 5 or 86 (default 0)");
    OnRun(clear, [method] { Check(KORVO_ClearFIFO(TargetSlot(), *method), "clearing the FIFOs"); });
    OnRun(settings->add_subcommand("reset-chip", "Restart the board's USB controller"),
          [] { Check(KORVO_ResetChip(TargetSlot()), "resetting the controller"); });
    OnRun(settings->add_subcommand("save-defaults", "Store the present state as the power-on defaults"),
          [] { Check(KORVO_SaveStateAsDefaults(TargetSlot()), "saving the defaults"); });
    OnRun(settings->add_subcommand("factory-defaults", "Return the board to its factory defaults"),
          [] { Check(KORVO_RestoreFactoryDefaults(TargetSlot()), "restoring the factory defaults"); });
    auto rate = std::make_shared<double>(0);
    auto *tick = settings->add_subcommand("tick-rate", "Set the global tick; prints the rate made (0 stops it)");
    tick->add_option("HZ", *rate, "Rate in Hz")->required();
    OnRun(tick, [rate] {
        double hz = *rate;
        Check(KORVO_SetGlobalTickRate(TargetSlot(), &hz), "setting the tick rate");
        if (Global().Json)
            std::printf("%s\n", JsonObject().Add("hz", hz).Text().c_str());
        else
            std::printf("%.6f Hz\n", hz);
    });
    auto out = std::make_shared<std::string>();
    auto *table = settings->add_subcommand("defaults-table", "Show the board's table of power-on defaults");
    table->add_option("-o,--out", *out, "Write the table to FILE")->type_name("FILE");
    OnRun(table, [out] {
        std::vector<uint8_t> bytes(1024);
        uint32_t size = 1024;
        Check(KORVO_GetDefaultsTable(TargetSlot(), bytes.data(), &size), "reading the defaults table");
        bytes.resize(std::min<size_t>(size, bytes.size()));
        EmitBytes(bytes, 0, *out);
    });
}

}  // namespace

void AddMaintenanceCommands(CLI::App &app) {
    AddEeprom(app);
    AddFlash(app);
    AddFirmware(app);
    AddSettings(app);
}

}  // namespace korvo_tool
