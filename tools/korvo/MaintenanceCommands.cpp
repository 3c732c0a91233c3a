// eeprom, flash, firmware and settings: the boards' memories and their upkeep.
#include <cinttypes>
#include <cstdio>
#include <memory>

#include "FileChecks.h"
#include "Tool.h"

namespace korvo_tool {

namespace {

// The library reads flash only below 1 MiB (it writes all 2 MiB); a sector is 65536 bytes.
constexpr uint64_t kFlashReadableBytes = 0x100000;
// The erase command divides the board's flash size by this to get its range of sector numbers: 2
// MiB / 65536 = 32, so 0 to 31.
constexpr uint64_t kFlashSectorBytes = 65536;
// The global tick: 12 MHz divided by 1 to 65535.
constexpr double kTickBaseHz = 12'000'000.0;

// The options stay text until the command runs, because the valid ranges depend on the board then
// found. An empty Size, In or Out means the option was not given; Address starts as "0", so it
// needs no such case.
struct MemoryArgs {
    std::string Address = "0", Size, In, Out;
    std::vector<std::string> Bytes;
};

// A memory of the board: its read and write operations, how big it is, and what the messages
// call it (Noun: "the EEPROM", "flash").
struct Memory {
    // Borrowed pointers: the callbacks keep copies of this struct, so these must point to text
    // that lasts as long as the program, as the string literals in AddEeprom and AddFlash do.
    const char *Command, *Description, *Noun, *ReadHelp, *WriteHelp;
    // Slot, address, count and buffer. The count goes both ways: the bytes asked for on the way
    // in, the bytes delivered on the way out, which RequireAll then compares.
    uint32_t (*Read)(uint32_t, uint32_t, uint32_t *, void *);
    // Here the count goes in by value, so a write reports its outcome through the result code
    // alone.
    uint32_t (*Write)(uint32_t, uint32_t, uint32_t, void *);
    bool WholeWords;  // flash moves whole 16-bit words: even addresses and sizes
    // Names the field of the board description that holds this memory's size, so that the same
    // read and write code serves both the EEPROM and flash.
    uint32_t KORVO_BOARD_DESCRIPTION::*Bytes;
    // UINT64_MAX leaves the board's own size as the limit. Writes do not look at this field.
    uint64_t ReadLimit;  // the reads reach no further than this

    std::string Name(bool reading) const { return std::string(Command) + (reading ? " read" : " write"); }
};

// The memory's size on this board, or (none) the library's 1349 before anything is sent.
uint64_t MemoryBytes(const Memory &memory, const KORVO_BOARD_DESCRIPTION &d) {
    // Zero stands for a board without this memory. Refusing it here also keeps the end - 1 in
    // ParseAddress from wrapping round.
    const uint64_t bytes = d.*memory.Bytes;
    if (bytes == 0) throw CallError(std::string("the board has no ") + memory.Noun, KORVO_ERROR_FEATURE_MISSING);
    return bytes;
}

// The text of what also picks the wording: exactly "--address" gives "even addresses", anything
// else "even byte counts". A memory without WholeWords passes with any value.
void RequireWord(const Memory &memory, uint64_t value, const std::string &what, const std::string &text) {
    if (memory.WholeWords && value % 2)
        throw UsageError(what + ": " + text + " is odd; " + memory.Noun + " moves whole 16-bit words (even " +
                         (what == "--address" ? "addresses)" : "byte counts)"));
}

// Needs end to be at least 1, which MemoryBytes ensures. The largest address is end - 1, so at
// least one byte is left after it, and the narrowing loses nothing because end comes from a 32-bit
// size.
uint32_t ParseAddress(const Memory &memory, const std::string &text, uint64_t end) {
    const uint64_t address = ParseWhole(text, "--address", 0, end - 1);
    RequireWord(memory, address, "--address", text);
    return static_cast<uint32_t>(address);
}

std::string FromAddress(uint32_t address) { return "bytes from address " + std::to_string(address); }

// The bytes to write: a file's, or the values given on the command line.
std::vector<uint8_t> BytesToWrite(const MemoryArgs &args, const std::string &what) {
    // Both sources at once are refused before the file is opened, so neither silently wins over
    // the other.
    if (!args.In.empty() && !args.Bytes.empty()) throw UsageError(what + ": give --in FILE or BYTE values, not both");
    if (!args.In.empty()) return ReadInputFile(args.In, what + " --in");
    if (args.Bytes.empty()) throw UsageError(what + ": nothing to write (--in FILE or BYTE values)");
    std::vector<uint8_t> bytes;
    // The range 0 to 255 is enforced before the cast, so a value such as 256 is an error and does
    // not become 0.
    for (const std::string &text : args.Bytes) bytes.push_back(static_cast<uint8_t>(ParseWhole(text, "BYTE", 0, 0xFF)));
    return bytes;
}

// Bytes read from a board: to FILE (with --json, a line of what went there), or shown.
void EmitRead(const std::vector<uint8_t> &bytes, uint32_t address, const std::string &out, const std::string &what) {
    if (out.empty()) return EmitBytes(bytes, address, "");
    // Without --json a successful write to a file prints nothing on stdout.
    WriteOutputFile(out, what + " --out", bytes);
    if (Global().Json)
        std::printf("%s\n", JsonObject()
                                .Add("address", uint64_t{address})
                                .Add("size", uint64_t{bytes.size()})
                                .AddString("file", out)
                                .Text()
                                .c_str());
}

// A read that delivered less than asked is reported, not shown as the whole.
void RequireAll(size_t got, size_t asked, const std::string &what) {
    if (got < asked)
        throw CallError(what + ": " + std::to_string(got) + " of " + std::to_string(asked) + " bytes came",
                        KORVO_ERROR_SHORT);
}

// Everything that can be refused is checked before the transfer: the memory's presence, the
// address, the size, then the output file. The size comes after the address because its upper
// limit is what remains from there.
void MemoryRead(const Memory &memory, const MemoryArgs &args) {
    const uint32_t slot = TargetSlot();
    // For 2 MiB of flash this gives 0x100000, so a read from the upper half is refused as out of
    // range before the library is called.
    const uint64_t end = std::min(MemoryBytes(memory, Describe(slot).Desc), memory.ReadLimit);
    const uint32_t address = ParseAddress(memory, args.Address, end);
    const uint64_t room = end - address;
    // With no --size, the default shrinks near the end: at address 250 of a 256-byte EEPROM, room
    // is 6 and 6 bytes are read, where a fixed 256 would run past the end.
    uint64_t size = args.Size.empty() ? std::min<uint64_t>(256, room)
                                      : ParseWhole(args.Size, "--size", 1, room, FromAddress(address));
    RequireWord(memory, size, "--size", args.Size);
    // Checked ahead of the transfer, so that an unusable path is reported before the board is
    // read.
    if (!args.Out.empty()) CheckOutputFile(args.Out, memory.Name(true) + " --out");
    std::vector<uint8_t> bytes(size);
    uint32_t got = static_cast<uint32_t>(size);
    const std::string what = std::string("reading ") + memory.Noun;
    Check(memory.Read(slot, address, &got, bytes.data()), what);
    // This comes before EmitRead, so a short read ends in an error and leaves no partial data in
    // the output file.
    RequireAll(got, size, what);
    EmitRead(bytes, address, args.Out, memory.Name(true));
}

// The bytes are gathered before a board is chosen, so a missing file or a bad value is reported
// first. The end is the memory's full size, not ReadLimit: flash from 0x100000 up can be written
// here though MemoryRead refuses to read it.
void MemoryWrite(const Memory &memory, const MemoryArgs &args) {
    const std::string name = memory.Name(false);
    auto bytes = BytesToWrite(args, name);
    const uint32_t slot = TargetSlot();
    const uint64_t end = MemoryBytes(memory, Describe(slot).Desc);
    const uint32_t address = ParseAddress(memory, args.Address, end);
    const uint64_t room = end - address;
    // For address 250 of 256 this reads "1 to 6 (address 250 to the end of the 256 bytes)".
    const std::string fits = "1 to " + std::to_string(room) + " (address " + std::to_string(address) +
                             " to the end of the " + std::to_string(end) + " bytes)";
    // A file of the wrong size is a ToolError (exit status 1), while too many values on the
    // command line are a UsageError (exit status 2). An empty file has to be caught here; an empty
    // list of values was already refused by BytesToWrite.
    if (!args.In.empty() && (bytes.empty() || bytes.size() > room))
        throw ToolError(name + " --in " + args.In + ": " + std::to_string(bytes.size()) + " bytes, expected " + fits);
    if (bytes.size() > room) throw UsageError("BYTE: " + std::to_string(bytes.size()) + " values, expected " + fits);
    RequireWord(memory, bytes.size(), "the bytes to write", std::to_string(bytes.size()));
    // Nothing is erased first and nothing is read back: for flash, the user runs the erase command
    // beforehand, as the help text says.
    Check(memory.Write(slot, address, static_cast<uint32_t>(bytes.size()), bytes.data()),
          std::string("writing ") + memory.Noun);
    if (Global().Json)
        std::printf("%s\n", JsonObject().Add("address", uint64_t{address}).Add("size", uint64_t{bytes.size()}).Text().c_str());
}

// The options hold references to the strings in args, which must therefore outlive this call and
// the parsing. The shared pointer captured by the callbacks in AddMemory sees to that.
void AddMemoryOptions(CLI::App *command, MemoryArgs &args, bool reading) {
    command->add_option("-a,--address", args.Address, "Start address (decimal or 0x..; default 0)")->type_name("ADDR");
    if (reading) {
        command->add_option("-n,--size", args.Size, "Bytes to read (default 256, or to the end)")->type_name("N");
        command->add_option("-o,--out", args.Out, "Write the bytes to FILE instead of showing them")
            ->type_name("FILE");
    } else {
        command->add_option("-i,--in", args.In, "Write the bytes of FILE")->type_name("FILE");
        command->add_option("BYTE", args.Bytes, "Byte values to write (0-255, decimal or 0x..)");
    }
}

// Returns the command so that a caller can hang more subcommands on it, as AddFlash does with
// erase.
CLI::App *AddMemory(CLI::App &app, const Memory &memory) {
    auto *command = app.add_subcommand(memory.Command, memory.Description);
    command->require_subcommand(1);
    // Read and write share one set of arguments, which works because a run carries out one of
    // them. The callbacks copy memory by value, since the callers pass a temporary that is gone
    // once this function returns.
    auto args = std::make_shared<MemoryArgs>();
    auto *read = command->add_subcommand("read", memory.ReadHelp);
    AddMemoryOptions(read, *args, true);
    OnRun(read, [args, memory] { MemoryRead(memory, *args); });
    auto *write = command->add_subcommand("write", memory.WriteHelp);
    AddMemoryOptions(write, *args, false);
    OnRun(write, [args, memory] { MemoryWrite(memory, *args); });
    return command;
}

void AddEeprom(CLI::App &app) {
    AddMemory(app, {"eeprom", "The board's 256-byte user EEPROM", "the EEPROM", "Read bytes of the user EEPROM",
                    "Write bytes to the user EEPROM", CustomEEPROMRead, CustomEEPROMWrite, false,
                    &KORVO_BOARD_DESCRIPTION::EepromBytes, UINT64_MAX});
}

void AddFlash(CLI::App &app) {
    auto *flash = AddMemory(app, {"flash", "The board's flash memory (65536-byte sectors)", "flash",
                                  "Read bytes of the flash's first MiB (whole 16-bit words)",
                                  "Write bytes to flash (whole 16-bit words; erase the sector first)", KORVO_FlashRead,
                                  KORVO_FlashWrite, true, &KORVO_BOARD_DESCRIPTION::FlashBytes, kFlashReadableBytes});
    auto sector = std::make_shared<std::string>();
    auto *erase = flash->add_subcommand("erase", "Erase one sector (it then reads 0xFF)");
    erase->add_option("SECTOR", *sector, "Sector number, from 0")->required();
    OnRun(erase, [sector] {
        const uint32_t slot = TargetSlot();
        KORVO_BOARD_DESCRIPTION d = Describe(slot).Desc;
        if (d.FlashBytes == 0) throw CallError("the board has no flash", KORVO_ERROR_FEATURE_MISSING);
        // The presence check above must come first: with a size of 0 the upper limit 0 - 1 would
        // wrap to a huge number.
        const uint64_t number = ParseWhole(*sector, "SECTOR", 0, d.FlashBytes / kFlashSectorBytes - 1);
        Check(KORVO_FlashEraseSector(slot, static_cast<int32_t>(number)), "erasing the sector");
        if (Global().Json) std::printf("%s\n", JsonObject().Add("sector", number).Text().c_str());
    });
}

// Lines as the library cuts a firmware list or image: at every CR and every LF, CR LF counting as
// one break; the empty ones are kept, so that the numbers are those an editor shows.
std::vector<std::string> SplitLines(const std::string &text) {
    // Starting with one empty line means the result is never empty: "a" gives one line, "a\r\nb"
    // two, and "a\n" two, the last of them empty.
    std::vector<std::string> lines(1);
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' || text[i] == '\n') {
            // Steps over the LF of a CR LF pair, which would otherwise count as a second break and
            // shift the later line numbers.
            if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
            lines.emplace_back();
        } else {
            lines.back() += text[i];
        }
    }
    return lines;
}

// An empty text, or one that ends at from, counts as hex, so callers check the length themselves.
bool IsHex(const std::string &text, size_t from = 0) {
    return text.find_first_not_of("0123456789abcdefABCDEF", from) == std::string::npos;
}

// An Intel HEX image as the library loads it: the whole file trimmed of spaces and control
// characters at both ends, then records of ":" count, address, type, data and checksum in hex,
// each whole and summing to 0, and at least one data record. Empty when it is one, else what is
// wrong with it.
std::string ImageProblem(const std::vector<uint8_t> &content) {
    std::string text(content.begin(), content.end());
    // A file of nothing but blanks trims to an empty text, passes the loop without a record and
    // ends as "no data record".
    size_t first = 0, last = text.size();
    while (first < last && static_cast<unsigned char>(text[first]) <= 32) ++first;
    while (last > first && static_cast<unsigned char>(text[last - 1]) <= 32) --last;
    const auto lines = SplitLines(text.substr(first, last - first));
    // Line numbers count from the file's first line, before the trimmed start.
    const size_t skipped = SplitLines(text.substr(0, first)).size() - 1;
    bool data = false;
    for (size_t n = 0; n < lines.size(); ++n) {
        const std::string &line = lines[n];
        if (line.empty()) continue;
        const std::string where = "line " + std::to_string(skipped + n + 1) + ": ";
        // The shortest record has 11 characters: the colon, then 2 for the count, 4 for the
        // address, 2 for the type and 2 for the checksum. Data adds pairs, so a whole record has
        // an odd length. The hex check must precede the stoul calls below, which throw on text
        // that is no number.
        if (line[0] != ':' || line.size() < 11 || line.size() % 2 == 0 || !IsHex(line, 1))
            return where + "not an Intel HEX record";
        // The checksum byte is part of the sum: ":00000001FF" adds up to 1 + 255 = 256, which is 0
        // modulo 256.
        unsigned sum = 0;
        for (size_t i = 1; i < line.size(); i += 2) sum += std::stoul(line.substr(i, 2), nullptr, 16);
        if (sum % 256 != 0) return where + "the record's checksum does not match";
        // The characters beyond the fixed 11 are data, two to a byte: ":0100000041BE" has 13, so
        // (13 - 11) / 2 = 1, matching its count of 01.
        if (std::stoul(line.substr(1, 2), nullptr, 16) != (line.size() - 11) / 2)
            return where + "the record's byte count does not match its data";
        // Characters 7 and 8 hold the record type, and 00 is data. An image with just an end
        // record (type 01) is well formed line by line but has nothing to load.
        data = data || line.compare(7, 2, "00") == 0;
    }
    return data ? "" : "no data record";
}

// The firmware list as the library reads it (lines PID=FILE, ";" comments), every entry checked:
// a line the library would skip without a word, or an image it could not load, is refused.
void CheckFirmwareList(const std::string &listPath, const std::string &list) {
    const auto lines = SplitLines(list);
    for (size_t n = 0; n < lines.size(); ++n) {
        const std::string &line = lines[n];
        if (line.empty() || line[0] == ';') continue;
        const std::string where = "firmware list " + listPath + " line " + std::to_string(n + 1);
        const size_t eq = line.find('=');
        // The first "=" splits the line, so a file name may contain more of them. Without one, key
        // is the whole line and file is empty, which the next check refuses.
        const std::string key = line.substr(0, eq), file = eq == std::string::npos ? "" : line.substr(eq + 1);
        if (key.empty() || file.empty() || !IsHex(key))
            throw UsageError(where + ": \"" + line + "\" is not PID=FILE (PID in hex)");
        // Called for its range check alone; the value is dropped. The prefix makes the digits read
        // as hex: "8145" passes as 0x8145, "12345" is above 0xFFFF and is refused.
        ParseWhole("0x" + key, where + ": PID", 0, 0xFFFF);
        const std::string what = "firmware image (" + where + ")";
        const std::string problem = ImageProblem(ReadInputFile(file, what));
        if (!problem.empty()) throw ToolError(what + " " + file + ": " + problem + "; expected Intel HEX");
    }
}

void AddFirmware(CLI::App &app) {
    auto *firmware = app.add_subcommand("firmware", "Load firmware into boards that wait for it");
    firmware->require_subcommand(1);
    auto list = std::make_shared<std::string>();
    auto *upload = firmware->add_subcommand(
        "upload", "Load the images a list names: a text file of lines PID=FILE (PID in hex, ';' comments)");
    upload->add_option("LIST", *list, "The list file")->required();
    // The whole list and its images are checked before the upload starts, so a bad last entry
    // stops the command before any board is loaded. No slot is chosen, as the list picks boards by
    // product ID.
    OnRun(upload, [list] {
        auto bytes = ReadInputFile(*list, "firmware list");
        std::string text(bytes.begin(), bytes.end());
        CheckFirmwareList(*list, text);
        // Takes the list's text, not its path, and returns a count. Failure shows in
        // KORVO_GetLastError, so that is asked straight afterwards, with no other library call
        // between.
        uint32_t loaded = KORVO_UploadD15LoFirmwaresByPID(text.c_str());
        Check(KORVO_GetLastError(), "uploading firmware");
        if (Global().Json)
            std::printf("%s\n", JsonObject().Add("loaded", uint64_t{loaded}).Text().c_str());
        else
            std::printf("%" PRIu32 " board(s) loaded\n", loaded);
    });
}

// With --json, one object of what a settings command did.
void Done(const JsonObject &what) {
    if (Global().Json) std::printf("%s\n", what.Text().c_str());
}

// For settings that need nothing but the slot. The callback keeps the operation and key pointers,
// so they must be literals or live as long.
void AddSimpleSetting(CLI::App *settings, const char *name, const char *help, uint32_t (*call)(uint32_t),
                      const char *operation, const char *key) {
    OnRun(settings->add_subcommand(name, help), [call, operation, key] {
        Check(call(TargetSlot()), operation);
        Done(JsonObject().Add(key, "true"));
    });
}

void AddTickRate(CLI::App *settings) {
    auto rate = std::make_shared<std::string>();
    auto *tick = settings->add_subcommand(
        "tick-rate", "Set the global tick, 12 MHz divided by 1 to 65535; prints the rate made (0 stops it)");
    tick->add_option("HZ", *rate, "Rate in Hz: 0, or 183.108263 to 12000000")->required();
    OnRun(tick, [rate] {
        const double asked = ParseReal(*rate, "HZ");
        // About 183.108263 Hz, the rate at the largest divisor.
        const double slowest = kTickBaseHz / 65535.0;
        // The range test is written as a negation so that a NaN, for which every comparison is
        // false, is refused too.
        if (asked != 0 && !(asked >= slowest && asked <= kTickBaseHz))
            throw UsageError("HZ: " + NumberText(asked) + " is out of range (0 to stop, or " + NumberText(slowest) +
                             " to " + NumberText(kTickBaseHz) + " Hz)");
        // The call replaces the requested rate with the one made. They can differ, since the
        // divisor is a whole number: 12 MHz / 2 is 6 MHz and nothing lies between that and 12 MHz.
        // Keeping asked apart lets the JSON show both.
        double hz = asked;
        Check(KORVO_SetGlobalTickRate(TargetSlot(), &hz), "setting the tick rate");
        if (Global().Json)
            std::printf("%s\n", JsonObject().Add("hz", hz).Add("hz_requested", asked).Text().c_str());
        else if (asked == 0)
            std::printf("stopped\n");
        else
            std::printf("%.6f Hz\n", hz);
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
    // The default lives in the string itself, so leaving METHOD out goes through the same parsing
    // as typing 0.
    auto method = std::make_shared<std::string>("0");
    auto *clear = settings->add_subcommand("clear-fifo", "Empty the board's FIFOs");
    clear->add_option("METHOD", *method, "Method 0, 1, 5 or 86 (default 0)");
    OnRun(clear, [method] {
        // The wide range is deliberate: the valid methods are not contiguous, so the test below
        // decides and its message lists them.
        const uint64_t number = ParseWhole(*method, "METHOD", 0, UINT32_MAX);
        if (number != 0 && number != 1 && number != 5 && number != 86)
            throw UsageError("METHOD: " + *method + " is not a FIFO-clear method (0, 1, 5 or 86)");
        Check(KORVO_ClearFIFO(TargetSlot(), static_cast<uint32_t>(number)), "clearing the FIFOs");
        Done(JsonObject().Add("cleared_fifo", "true").Add("method", number));
    });
    AddSimpleSetting(settings, "reset-chip", "Restart the board's USB controller", KORVO_ResetChip,
                     "resetting the controller", "reset");
    AddSimpleSetting(settings, "save-defaults", "Store the present state as the power-on defaults",
                     KORVO_SaveStateAsDefaults, "saving the defaults", "saved_defaults");
    AddSimpleSetting(settings, "factory-defaults", "Return the board to its factory defaults",
                     KORVO_RestoreFactoryDefaults, "restoring the factory defaults", "restored_factory_defaults");
    AddTickRate(settings);
    auto out = std::make_shared<std::string>();
    auto *table = settings->add_subcommand("defaults-table", "Show the board's table of power-on defaults");
    table->add_option("-o,--out", *out, "Write the table to FILE")->type_name("FILE");
    OnRun(table, [out] {
        if (!out->empty()) CheckOutputFile(*out, "settings defaults-table --out");
        std::vector<uint8_t> bytes(1024);
        uint32_t size = 1024;
        Check(KORVO_GetDefaultsTable(TargetSlot(), bytes.data(), &size), "reading the defaults table");
        // Size now holds the count the library reported. It becomes the table's length, capped at
        // the buffer so that resize cannot pad the output with bytes that were not read.
        bytes.resize(std::min<size_t>(size, bytes.size()));
        EmitRead(bytes, 0, *out, "settings defaults-table");
    });
}

}  // namespace

// This just registers the commands. Run calls the chosen one's body later, after parsing,
// attaching the simulated boards and calling GetDevices, so nothing here may touch a board.
void AddMaintenanceCommands(CLI::App &app) {
    AddEeprom(app);
    AddFlash(app);
    AddFirmware(app);
    AddSettings(app);
}

}  // namespace korvo_tool
