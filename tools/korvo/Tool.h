// The korvo command-line tool: what the subcommands share. The tool speaks to the boards through
// the public C API only, so everything here is what any application of the library could do.
#pragma once

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "KORVO.h"

namespace korvo_tool {

// A failed library call: the operation's name and the result code it gave.
struct CallError : std::runtime_error {
    CallError(const std::string &what, uint32_t code) : std::runtime_error(what), Code(code) {}
    uint32_t Code;
};

// A failure of the tool's own work (a file it cannot write); exits as a failed call does.
struct ToolError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// A request the tool itself refuses (bad value, nothing to do); exits with the usage code.
struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// A command that ends with an exit status of its own after its output is complete (an
// interrupted recording: 3).
struct ExitStatus {
    int Status;
};
inline constexpr int kExitInterrupted = 3;

// Throws a CallError for a non-zero result.
void Check(uint32_t result, const std::string &what);

// The short English text of a result code, from the header's one table.
std::string ResultText(uint32_t code);

// Sets the USB vendor ID of the real boards the library looks for (--usb-vendor).
void SetUsbVendorID(uint32_t vendorID);

// A simulated board attached by --sim.
struct SimBoard {
    uint32_t BoardID;
    uint32_t ProductID;
    uint64_t SerialNumber;
};

// The options every subcommand sees.
struct Options {
    bool Json = false;
    bool Trace = false;
    uint32_t Device = KORVO_FIRST_DEVICE;
    std::string UsbVendor;              // empty: the library's setting
    std::vector<std::string> Sim;       // product IDs as given
    std::vector<std::string> SimInput;  // CH=VOLTS or CH=shape:HZ:AMPLITUDE[:OFFSET]
    std::vector<std::string> SimDio;    // the simulated boards' digital input levels, bytes from byte 0
    bool SimUnpaced = false;            // simulated converters stream as fast as the host reads
    bool SimCounting = false;           // simulated converters stream the counting pattern
    std::vector<SimBoard> SimBoards;    // filled once the boards are attached
};

Options &Global();

// The slot of the board a command works on: the -d/--device slot, or the first present board.
uint32_t TargetSlot();

// Parses a number written in decimal or in hexadecimal behind 0x.
uint64_t ParseNumber(const std::string &text, const std::string &what);

// Value checks. Every value a user types either means what was meant or is refused with a
// UsageError (exit 2) that names the option and the valid range, in one style:
//   "WHAT: VALUE is out of range (LOW to HIGH UNIT)", "WHAT: "TEXT" is not a number".
// A finite decimal number (a UsageError for text that is not one, or for NaN and infinities).
double ParseReal(const std::string &text, const std::string &what);
// VALUE itself when LOW <= VALUE <= HIGH and finite; otherwise a UsageError.
double RequireRange(double value, double low, double high, const std::string &what, const std::string &unit = "");
uint64_t RequireRange(uint64_t value, uint64_t low, uint64_t high, const std::string &what,
                      const std::string &unit = "");
// A whole number typed for an address, a size, a channel or counts (decimal, or hexadecimal behind
// 0x), from LOW to HIGH: a UsageError in the style of RequireRange otherwise, also for a negative
// number ("-1 is out of range", not "not a number") and for a fraction.
uint64_t ParseWhole(const std::string &text, const std::string &what, uint64_t low, uint64_t high,
                    const std::string &unit = "");
// A CLI11 check with the same message: a finite number from LOW to HIGH.
CLI::Validator FiniteRange(double low, double high, const std::string &unit = "");
// A number for messages: integers without a fraction, others with up to 9 significant digits.
std::string NumberText(double value);

// A small JSON object writer for --json: keys in the order given, values already formatted.
class JsonObject {
public:
    JsonObject &Add(const std::string &key, const std::string &rawValue);
    JsonObject &Add(const std::string &key, double value);
    JsonObject &Add(const std::string &key, uint64_t value);
    JsonObject &Add(const std::string &key, int value) { return Add(key, static_cast<uint64_t>(value)); }
    JsonObject &AddString(const std::string &key, const std::string &value);
    std::string Text() const { return "{" + Fields + "}"; }

private:
    std::string Fields;
};
std::string JsonQuote(const std::string &text);
std::string JsonNumber(double value);
std::string JsonArray(const std::vector<std::string> &rawValues);

// Bytes as two hexadecimal digits each, separated by spaces, lowest address first.
std::string HexBytes(const uint8_t *data, size_t size);

// The subcommand families.
void AddBoardCommands(CLI::App &app);
void AddAnalogCommands(CLI::App &app);
void AddDac(CLI::App &app);  // part of AddAnalogCommands

// The body of the subcommand that was chosen: a subcommand's CLI11 callback only records its body,
// which runs once the simulated boards are attached and the boards enumerated.
using Body = std::function<void()>;
Body &ChosenBody();
void OnRun(CLI::App *command, Body body);

}  // namespace korvo_tool

namespace korvo_tool {

// A whole file's bytes (a usage error when it cannot be read).
std::vector<uint8_t> ReadFileBytes(const std::string &path);

// Bytes read from a board: to FILE as they are, or (no file) on stdout as hex, 16 a line behind
// their address, or as a JSON object of address and byte values.
void EmitBytes(const std::vector<uint8_t> &bytes, uint32_t address, const std::string &outFile);

void AddMaintenanceCommands(CLI::App &app);
// korvo sim: what the simulator offers (its models).
void AddSimCommands(CLI::App &app);
// Whether the simulator has a model of the product ID (a usage error for --sim otherwise).
bool SimHasModel(uint32_t productId);

// What a board is and carries, from the library's description of it (calls that change nothing on
// the board).
struct BoardInfo {
    uint32_t Slot = 0, ProductID = 0, DIOBytes = 0, Counters = 0;  // Counters: 8254 blocks
    std::string Name, Driver;  // Driver: "generic", "vendor"; "simulated" for the simulated bus
    bool HasSerial = false;
    uint64_t SerialNumber = 0;
    uint32_t AdcConfigBytes = 0;  // 0: no bulk converter
    bool HasDAC = false;
    KORVO_BOARD_DESCRIPTION Desc{};  // the whole description
};
BoardInfo Describe(uint32_t slot);
// The description's facts as a BoardInfo (Slot and AdcConfigBytes left as given).
void FillBoardInfo(BoardInfo &info, const KORVO_BOARD_DESCRIPTION &desc);
// "dio:16", "ctr:3", "adc:64", "dac:2": the families the board carries and how many of each.
std::vector<std::string> Capabilities(const BoardInfo &info);
// The description as a JSON object (every field, for info, list and sim models).
std::string DescriptionJson(const BoardInfo &info);
// One line of what a model carries: "64 analog inputs (16-bit, 8 ranges, 1000000 conv/s), ...".
std::string DescriptionSummary(const KORVO_BOARD_DESCRIPTION &desc);
std::string SerialText(const BoardInfo &info);  // 16 hex digits, or "-" without a serial number
std::string PidText(uint32_t pid);               // 0x8145

// Counts to volts in a range code: bit 0 bipolar, bit 1 halves the span, bit 2 divides it by five.
double CountsToVolts(uint16_t counts, uint8_t range);

// A waveform for the DAC: a shape at a frequency, or the counts of a text file (one a line).
struct WaveArgs {
    std::string Shape = "sine", File;
    double Hz = 100, Rate = 10000, Seconds = 1;
    double Amplitude = 32767, Offset = 32768;
};
// The samples of one play (a UsageError for arguments that make none).
std::vector<uint16_t> WaveSamples(const WaveArgs &args);

// One play of DAC 0 at wave.Rate (asked): the rate the board's clock makes and the samples played.
// A shape's samples are built for the rate made (SAMPLES, a file's counts, are played as given);
// BEFOREPLAY sees them before they go. Refuses with a UsageError, before anything is sent, a rate
// the clock cannot make and a shape that does not fit it.
struct PlayedWave {
    size_t Samples;
    double Rate;
};
PlayedWave PlayWave(uint32_t slot, WaveArgs wave, std::vector<uint16_t> samples,
                    const std::function<void(const std::vector<uint16_t> &)> &beforePlay = {});

// The korvo panel subcommand, where the build has its web server.
void AddPanelCommand(CLI::App &app);

}  // namespace korvo_tool
