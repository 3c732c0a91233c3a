// korvo: looks at and drives KORVO boards from a shell. The frame: global options, simulated
// boards, the transfer trace, the exit code and the error text.
#include <cinttypes>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <functional>
#include <iostream>
#include <sstream>

#include "Host.h"
#include "Recording.h"
#include "Tool.h"

namespace korvo_tool {

namespace {

// Exit codes: 0 success, 1 a library call or a file failed, 2 a usage error (3, an interrupted
// recording, comes from the command through ExitStatus).
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

const char *KindName(uint32_t kind) {
    switch (kind) {
    case KORVO_TRACE_CONTROL: return "control";
    case KORVO_TRACE_BULK_IN: return "bulk-in";
    case KORVO_TRACE_BULK_OUT: return "bulk-out";
    default: return "?";
    }
}

// One line per transfer on stderr, written in one call so that lines from the library's worker
// threads do not interleave.
void PrintTransfer(const KORVO_TRACE_RECORD *r, void *) {
    char line[256];
    int n;
    if (r->Kind == KORVO_TRACE_CONTROL)
        n = std::snprintf(line, sizeof line,
                          "usb: slot %" PRIu32 " control type 0x%02X request 0x%02X value 0x%04X index 0x%04X "
                          "length %" PRIu32 " moved %" PRIu32 " result %" PRIu32,
                          r->DeviceIndex, r->RequestType, r->Request, r->Value, r->Index, r->Requested,
                          r->Transferred, r->Result);
    else
        n = std::snprintf(line, sizeof line,
                          "usb: slot %" PRIu32 " %s pipe 0x%02" PRIX32 " length %" PRIu32 " moved %" PRIu32
                          " result %" PRIu32,
                          r->DeviceIndex, KindName(r->Kind), r->PipeID, r->Requested, r->Transferred, r->Result);
    std::string text(line, n > 0 ? std::min<size_t>(static_cast<size_t>(n), sizeof line - 1) : 0);
    // Control data is small and tells what a request meant; bulk data would flood the terminal.
    if (r->Kind == KORVO_TRACE_CONTROL && r->pData && r->Transferred > 0) {
        size_t shown = std::min<uint32_t>(r->Transferred, 32);
        text += " data " + HexBytes(r->pData, shown);
        if (shown < r->Transferred) text += " ...";
    }
    text += "\n";
    std::fputs(text.c_str(), stderr);
}

// CH=VOLTS, or CH=SHAPE:HZ:AMPLITUDE[:OFFSET] with SHAPE sine, square or triangle.
void ApplySimInput(const std::string &spec) {
    auto eq = spec.find('=');
    if (eq == std::string::npos || eq == 0)
        throw UsageError("--sim-input " + spec +
                         ": expected CH=VOLTS, CH=sine:HZ:AMPLITUDE[:OFFSET] or CH=FILE.h5[:CHANNEL]");
    auto channel = static_cast<uint32_t>(ParseNumber(spec.substr(0, eq), "--sim-input channel"));
    std::vector<std::string> parts;
    std::string rest = spec.substr(eq + 1);
    for (size_t start = 0;;) {
        auto colon = rest.find(':', start);
        parts.push_back(rest.substr(start, colon - start));
        if (colon == std::string::npos) break;
        start = colon + 1;
    }
    auto number = [&](const std::string &text) {
        try {
            size_t used = 0;
            double value = std::stod(text, &used);
            if (used == text.size() && std::isfinite(value)) return value;
        } catch (const std::exception &) {
        }
        throw UsageError("--sim-input " + spec + ": \"" + text + "\" is not a number");
    };
    // CH=FILE.h5[:CHANNEL]: a channel of a recording, played at the rate it was recorded at.
    const std::string lower = [&] {
        std::string text = parts[0];
        for (char &c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return text;
    }();
    if (lower.ends_with(".h5") || lower.ends_with(".hdf5")) {
        if (parts.size() > 2) throw UsageError("--sim-input " + spec + ": expected CH=FILE.h5[:CHANNEL]");
        int recorded = parts.size() == 2
                           ? static_cast<int>(ParseWhole(parts[1], "--sim-input recorded channel", 0, 255))
                           : -1;
        RecordedChannel recording = ReadRecordedChannel(parts[0], recorded);
        for (const SimBoard &board : Global().SimBoards) {
            uint32_t result = KORVOSIM_SetAnalogSamples(board.BoardID, channel, recording.Volts.data(),
                                                        static_cast<uint32_t>(recording.Volts.size()), recording.Rate);
            if (result != KORVO_ERROR_FEATURE_MISSING) Check(result, "--sim-input " + spec);
        }
        return;
    }
    uint32_t shape = 0;
    double volts = 0, hz = 0, amplitude = 0, offset = 0;
    if (parts.size() == 1) {
        volts = number(parts[0]);
    } else {
        // The shapes by the simulator's own names; shape 0 ("none") is the plain level above.
        std::string shapes;
        for (uint32_t code = 1; const char *name = KORVOSIM_SignalShapeName(code); ++code) {
            if (parts[0] == name) shape = code;
            shapes += (shapes.empty() ? "" : "|") + std::string(name);
        }
        if (shape == 0 || parts.size() < 3 || parts.size() > 4)
            throw UsageError("--sim-input " + spec + ": expected CH=" + shapes + ":HZ:AMPLITUDE[:OFFSET]");
        hz = number(parts[1]);
        amplitude = number(parts[2]);
        offset = parts.size() == 4 ? number(parts[3]) : 0.0;
    }
    // Every simulated board with analog inputs gets the input; boards without them are skipped.
    for (const SimBoard &board : Global().SimBoards) {
        uint32_t result = shape == 0 ? KORVOSIM_SetAnalogInput(board.BoardID, channel, volts)
                                     : KORVOSIM_SetAnalogSignal(board.BoardID, channel, shape, hz, amplitude, offset);
        if (result != KORVO_ERROR_FEATURE_MISSING) Check(result, "--sim-input " + spec);
    }
}

// The levels outside wiring puts on the simulated boards' digital lines: bytes from byte 0, as
// DIO_ReadAll returns them (line n is bit n % 8 of byte n / 8).
void ApplySimDio(const std::vector<std::string> &texts) {
    std::vector<uint8_t> bytes;
    for (const std::string &list : texts) {
        std::stringstream items(list);
        std::string item;
        while (std::getline(items, item, ',')) {
            if (item.empty()) continue;
            bytes.push_back(static_cast<uint8_t>(ParseWhole(item, "--sim-dio", 0, 255)));
        }
    }
    for (const SimBoard &board : Global().SimBoards) {
        KORVO_BOARD_DESCRIPTION description{};
        description.StructSize = sizeof description;
        uint32_t result = KORVOSIM_DescribeModel(board.ProductID, &description);
        if (result != 0 || description.DigitalLines == 0) continue;  // boards without digital lines
        const uint32_t size = description.DigitalLines / 8;
        if (bytes.size() > size)
            throw UsageError("--sim-dio: " + std::to_string(bytes.size()) + " bytes given; the simulated " +
                             PidText(board.ProductID) + " has " + std::to_string(size));
        Check(KORVOSIM_SetDigitalInputs(board.BoardID, bytes.data(), static_cast<uint32_t>(bytes.size())),
              "--sim-dio");
    }
}


void AttachSimBoards() {
    Options &options = Global();
    uint64_t serial = 0x5349'4D00'0000'0001ull;  // "SIM" and a running number: each board its own
    for (const std::string &list : options.Sim) {
        std::stringstream items(list);
        std::string item;
        while (std::getline(items, item, ',')) {
            if (item.empty()) continue;
            auto pid = ParseNumber(item, "--sim product ID");
            if (pid > 0xFFFF || !SimHasModel(static_cast<uint32_t>(pid)))
                throw UsageError("--sim " + item + ": the simulator has no model of this product ID (korvo sim models "
                                 "lists them)");
            SimBoard board{0, static_cast<uint32_t>(pid), serial++};
            Check(KORVOSIM_AttachBoard(board.ProductID, board.SerialNumber, KORVOSIM_VENDOR_DRIVER, &board.BoardID),
                  "attaching simulated board " + item);
            options.SimBoards.push_back(board);
        }
    }
    const bool simControls = !options.SimInput.empty() || !options.SimDio.empty() || options.SimUnpaced ||
                             options.SimCounting;
    if (simControls && options.SimBoards.empty())
        throw UsageError("--sim-input, --sim-dio, --sim-unpaced and --sim-counting drive simulated boards: give them "
                         "with --sim");
    for (const std::string &spec : options.SimInput) ApplySimInput(spec);
    // Stream controls apply to the boards with a streaming converter; the others have none.
    for (const SimBoard &board : options.SimBoards) {
        auto apply = [&](uint32_t result, const char *what) {
            if (result != KORVO_ERROR_FEATURE_MISSING) Check(result, what);
        };
        if (options.SimUnpaced) apply(KORVOSIM_SetStreamPacing(board.BoardID, 0), "--sim-unpaced");
        if (options.SimCounting) apply(KORVOSIM_SetStreamSource(board.BoardID, 1), "--sim-counting");
    }
    if (!options.SimDio.empty()) ApplySimDio(options.SimDio);
}

}  // namespace

namespace {

// One error style for every failure: a line "korvo: ..." on stderr, or with --json one object
// {"error": {"kind", "code", "text", "operation", "exit_status"}} on stderr, so that scripts read
// the same fields whatever went wrong. kind: "library" (code is the library's result code and
// text its text), "usage" or "tool" (code null).
int Fail(int exitStatus, const char *kind, const std::string &operation, uint32_t code, bool hasCode,
         const std::string &text) {
    std::fflush(stdout);
    if (Global().Json) {
        JsonObject error;
        error.AddString("kind", kind)
            .Add("code", hasCode ? std::to_string(code) : "null")
            .AddString("text", text)
            .AddString("operation", operation)
            .Add("exit_status", exitStatus);
        std::fprintf(stderr, "%s\n", JsonObject().Add("error", error.Text()).Text().c_str());
    } else if (hasCode) {
        std::fprintf(stderr, "korvo: %s: error %" PRIu32 ": %s\n", operation.c_str(), code, text.c_str());
    } else {
        std::fprintf(stderr, "korvo: %s\n", text.c_str());
    }
    return exitStatus;
}

// The words of the command line that name the subcommand ("adc acquire"), for error reports.
std::string CommandPath(CLI::App &app) {
    std::string path;
    for (CLI::App *at = &app; !at->get_subcommands().empty();) {
        at = at->get_subcommands().front();
        path += (path.empty() ? "" : " ") + at->get_name();
    }
    return path;
}

void PrintVersion() {
    if (Global().Json)
        std::printf("%s\n", JsonObject()
                                .AddString("tool", KORVO_TOOL_VERSION)
                                .AddString("library", KORVO_GetVersion())
                                .Text()
                                .c_str());
    else
        std::printf("korvo %s (library %s)\n", KORVO_TOOL_VERSION, KORVO_GetVersion());
}

}  // namespace

int Run(int argc, char **argv) {
    CLI::App app{"Looks at and drives KORVO data-acquisition boards: digital I/O, counters, analog\n"
                 "input and output, memories. --sim runs every command on simulated boards.",
                 "korvo"};
    app.require_subcommand(0, 1);
    app.fallthrough();
    Options &options = Global();
    // --json is known before the command line is parsed, so that a parse error is told in JSON.
    for (int i = 1; i < argc; ++i)
        if (std::string(argv[i]) == "--json") options.Json = true;
    bool version = false;
    std::string device;
    app.add_flag("--version", version, "Print the tool's and the library's versions");
    app.add_option("--sim", options.Sim,
                   "Attach simulated boards of these product IDs first (PID[,PID...]; `korvo sim models` lists them)")
        ->type_name("PID[,PID...]");
    app.add_option("--sim-input", options.SimInput,
                   "Drive a simulated analog input: CH=VOLTS, CH=sine:HZ:AMPLITUDE[:OFFSET] (also square,\n"
                   "triangle), or CH=FILE.h5[:CHANNEL] to play a recorded channel at its recorded rate; may be repeated")
        ->type_name("SPEC");
    app.add_option("--sim-dio", options.SimDio,
                   "Drive the simulated boards' digital inputs: bytes from byte 0 (BYTE[,BYTE...], decimal or 0x..)")
        ->type_name("BYTES");
    app.add_flag("--sim-unpaced", options.SimUnpaced,
                 "Simulated converters stream as fast as the host reads, not at the programmed rate");
    app.add_flag("--sim-counting", options.SimCounting,
                 "Simulated converters stream a counting pattern (sample k of an acquisition is k mod 65536)");
    app.add_option("-d,--device", device, "The board's slot, 0-31 (default: the first present board)")
        ->type_name("SLOT");
    app.add_option("--usb-vendor", options.UsbVendor, "USB vendor ID of the real boards to look for (hex 0x.. or decimal)")
        ->type_name("ID");
    app.add_flag("--json", options.Json, "Machine-readable output: JSON on stdout, errors as JSON on stderr");
    app.add_flag("--trace", options.Trace, "Print every USB request on stderr as it happens");
    app.footer("Exit status: 0 on success, 1 when the board, the library or a file reports an error (the\n"
               "result code and its text, or the file's error, go to stderr) or a recording lost scans\n"
               "because its file was written slower than the board sent them, 2 for a usage error (a\n"
               "value out of range is refused with the valid range), 3 when a recording was interrupted\n"
               "before the length asked (adc acquire; every whole scan up to then is kept).\n\n"
               "Example: korvo --sim 0x8145 --sim-input 0=sine:50:2 adc acquire --channels 0-3 \n"
               "         --range +-10V --seconds 1 --out cap.h5");

    AddBoardCommands(app);
    AddAnalogCommands(app);
    AddMaintenanceCommands(app);
    AddSimCommands(app);
#ifdef KORVO_TOOL_PANEL
    AddPanelCommand(app);
#endif

    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp &e) {
        return app.exit(e);
    } catch (const CLI::CallForAllHelp &e) {
        return app.exit(e);
    } catch (const CLI::ParseError &e) {
        std::string where = CommandPath(app);
        return Fail(kExitUsage, "usage", where,  0, false,
                    (where.empty() ? "" : where + ": ") + e.what() + " (see korvo " + (where.empty() ? "" : where + " ") +
                        "--help)");
    }
    if (version) {
        PrintVersion();
        return 0;
    }

    // The subcommand that was chosen keeps its body in the callback of its deepest level.
    CLI::App *chosen = &app;
    while (!chosen->get_subcommands().empty()) chosen = chosen->get_subcommands().front();
    const std::string operation = CommandPath(app);
    try {
        if (chosen == &app) throw UsageError("a subcommand is required (see korvo --help)");
        if (!device.empty())
            options.Device = static_cast<uint32_t>(ParseWhole(device, "--device", 0, 31));
        if (options.Trace) KORVO_SetTraceCallback(PrintTransfer, nullptr);
        if (!options.UsbVendor.empty()) {
            auto vendor = ParseNumber(options.UsbVendor, "--usb-vendor");
            SetUsbVendorID(static_cast<uint32_t>(RequireRange(vendor, 0, 0xFFFF, "--usb-vendor")));
        }
        AttachSimBoards();
        GetDevices();
        if (!ChosenBody()) throw UsageError(chosen->get_name() + ": a subcommand is required (see --help)");
        ChosenBody()();
    } catch (const CallError &e) {
        return Fail(kExitFailed, "library", e.what(), e.Code, true, ResultText(e.Code));
    } catch (const ToolError &e) {
        return Fail(kExitFailed, "tool", operation, 0, false, e.what());
    } catch (const UsageError &e) {
        return Fail(kExitUsage, "usage", operation, 0, false, e.what());
    } catch (const ExitStatus &e) {
        KORVO_SetTraceCallback(nullptr, nullptr);
        return e.Status;
    }
    KORVO_SetTraceCallback(nullptr, nullptr);
    return 0;
}

}  // namespace korvo_tool

int main(int argc, char **argv) {
    korvo_tool::host::PrepareStandardStreams();
    int code = korvo_tool::Run(argc, argv);
    // Simulated boards end with the process; detaching them stops their threads first.
    KORVOSIM_DetachAll();
    return code;
}
