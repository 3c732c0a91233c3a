// adc and dac: the converter's configuration block, scans, acquisitions to CSV or raw binary, and
// direct DAC writes.
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include <atomic>
#include <chrono>
#include <cinttypes>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <memory>
#include <sstream>
#include <algorithm>
#include <thread>

#include "Tool.h"

// Implements the adc and dac commands, from option parsing to board calls and output. Each
// subcommand binds its options to a shared argument object, and its callback later checks them,
// picks the slot and talks to the library. Scans and readings apply the scan options first, since
// the board's configuration decides what is converted. The acquisition is the long path: it sets
// the range and the clock, starts a transfer into one large buffer, polls it while ScanWriter
// writes the whole scans that have arrived, and then stops the clock, closes the slot and reports.
// An interrupt flag set by the signal handler is the only state shared with that loop.
extern char **environ;

namespace korvo_tool {

namespace {

// The configuration block as the board keeps it (see KORVO.h): 16 range-code bytes, CalMode,
// TriggerMode, the scan range's low nibbles, Oversample, and on 21-byte blocks the high nibbles.
struct AdcBlock {
    // ReadBlock guarantees at least 20 bytes, so indexes 0 to 19 are valid; index 20 must be
    // guarded by the size, as Start and End do.
    std::vector<uint8_t> Bytes;
    // The low nibbles hold the start and the high nibbles the end. With byte 18 = 0x52 and byte 20
    // = 0x10, the start is 2 and the end is 5 + 16 = 21; on a 20-byte block the same byte 18 gives
    // 2 to 5.
    uint32_t Start() const { return (Bytes[18] & 0x0F) | (Bytes.size() > 20 ? (Bytes[20] & 0x0F) << 4 : 0); }
    uint32_t End() const { return (Bytes[18] >> 4) | (Bytes.size() > 20 ? (Bytes[20] >> 4) << 4 : 0); }
    // Channel c is governed by range byte c >> RangeShift: 0 on the 16-channel (20-byte) boards;
    // the larger boards group 4 or 8 channels a byte, and the tool sets all 16 bytes alike there.
    uint8_t RangeOf(uint32_t channel) const { return Bytes[Bytes.size() > 20 ? 0 : channel & 15] & 7; }
};

// Passes the buffer's capacity in size and takes the actual length back from it. The block is a
// snapshot: settings sent later do not show in it until it is read again.
AdcBlock ReadBlock(uint32_t slot) {
    AdcBlock block;
    block.Bytes.resize(32);
    uint32_t size = static_cast<uint32_t>(block.Bytes.size());
    Check(ADC_GetConfig(slot, block.Bytes.data(), &size), "reading the converter's configuration");
    block.Bytes.resize(size);
    if (size < 20) throw CallError("reading the converter's configuration", KORVO_ERROR_INVALID_DATA);
    return block;
}

// The index is the range code sent to the board, so the order must not change. It has to agree
// with the bit tests in CountsToVolts: odd codes are bipolar, and each further pair of codes has a
// smaller span.
const char *const kRangeNames[8] = {"0-10", "+-10", "0-5", "+-5", "0-2", "+-2", "0-1", "+-1"};

// Returns the index of the match in kRangeNames: "+-5" and "3" both give 3. The first matching
// code wins, and a text that matches none is a usage error.
uint8_t ParseRange(const std::string &text) {
    for (uint8_t code = 0; code < 8; ++code)
        if (text == kRangeNames[code] || text == std::to_string(code) ||
            (text[0] == '-' && text.substr(1) == std::string(kRangeNames[code]).substr(2)) ||
            text == "\u00B1" + std::string(kRangeNames[code]).substr(2))
            if (text != "0" || code == 0) return code;
    throw UsageError("--range " + text + ": expected one of 0-10, +-10, 0-5, +-5, 0-2, +-2, 0-1, +-1 (or code 0-7)");
}

struct Channels {
    // Both ends are inclusive, so Count() is at least 1 as long as Last is not below First, which
    // ParseChannels enforces.
    uint32_t First = 0, Last = 0;
    uint32_t Count() const { return Last - First + 1; }
};

// "N" or "A-B": the converter scans a contiguous range of channels.
Channels ParseChannels(const std::string &text) {
    Channels ch;
    auto dash = text.find('-');
    ch.First = static_cast<uint32_t>(ParseNumber(text.substr(0, dash), "--channels"));
    ch.Last = dash == std::string::npos ? ch.First
                                        : static_cast<uint32_t>(ParseNumber(text.substr(dash + 1), "--channels"));
    if (ch.Last < ch.First) throw UsageError("--channels " + text + ": the first channel is above the last");
    return ch;
}

// Empty strings and a negative Oversample mean "not given"; ApplyScanOptions then leaves that
// setting on the board alone.
struct ScanArgs {
    std::string Channels, Range;
    int Oversample = -1;
};

void AddScanOptions(CLI::App *command, ScanArgs &args) {
    command->add_option("--channels", args.Channels, "Channels to scan, N or A-B (default: as the board has it)")
        ->type_name("A-B");
    command->add_option("--range", args.Range, "Input range of every channel: 0-10, +-10, 0-5, +-5, 0-2, +-2, 0-1, +-1")
        ->type_name("RANGE");
}

// Applies the scan options given; the rest of the board's block stays as it is.
void ApplyScanOptions(uint32_t slot, const ScanArgs &args) {
    if (!args.Channels.empty()) {
        Channels ch = ParseChannels(args.Channels);
        Check(ADC_SetScanLimits(slot, ch.First, ch.Last), "setting the scan range " + args.Channels);
    }
    if (!args.Range.empty()) {
        // The same code goes into all 16 bytes, so one range holds for every channel, however many
        // channels share a byte.
        uint8_t codes[16];
        std::fill(std::begin(codes), std::end(codes), ParseRange(args.Range));
        Check(ADC_RangeAll(slot, codes, 0), "setting the input range");
    }
    if (args.Oversample >= 0)
        Check(ADC_SetOversample(slot, static_cast<uint8_t>(args.Oversample)), "setting the oversampling");
}

void ShowBlock(const AdcBlock &block) {
    std::vector<std::string> ranges;
    // The mask keeps the index within the eight names, whatever the upper bits of the byte hold.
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

// Shared by Scan and ReadVolts. Keys in the JSON object are channel numbers as strings, and the
// text form pads the number to three places so that the volts line up.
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
    // Entry c belongs to channel c. The scan range has 8-bit ends, so 256 entries are enough, and
    // entries the library leaves alone stay NaN.
    std::vector<double> volts(256, std::nan(""));
    Check(ADC_GetScanV(slot, volts.data()), "scanning");
    // Taken from the board rather than from args, since --channels may be absent and the range
    // then is the one already set.
    AdcBlock block = ReadBlock(slot);
    std::vector<std::pair<uint32_t, double>> values;
    for (uint32_t c = block.Start(); c <= block.End() && c < volts.size(); ++c) values.emplace_back(c, volts[c]);
    PrintVolts(values);
}

void ReadVolts(const ScanArgs &args, const std::vector<uint32_t> &channels) {
    uint32_t slot = TargetSlot();
    // A copy, because the scan range may be filled in below while args is const.
    ScanArgs wide = args;
    // The channels asked for must be in the scan range that each reading scans.
    if (wide.Channels.empty())
        wide.Channels = std::to_string(*std::min_element(channels.begin(), channels.end())) + "-" +
                        std::to_string(*std::max_element(channels.begin(), channels.end()));
    // Must come before the readings, which depend on the scan range set here. For channels 7 2 5
    // and no --channels, that is 2-7, while the output keeps the order 7, 2, 5.
    ApplyScanOptions(slot, wide);
    std::vector<std::pair<uint32_t, double>> values;
    for (uint32_t channel : channels) {
        double volts = 0;
        Check(ADC_GetChannelV(slot, channel, &volts), "reading channel " + std::to_string(channel));
        values.emplace_back(channel, volts);
    }
    PrintVolts(values);
}

// --- acquire -----------------------------------------------------------------------------------

std::atomic<bool> g_interrupted{false};
// Does nothing but set the flag, as little else is allowed in a signal handler. Acquire's loop
// sees it on its next pass and ends in the normal way, so the clean-up still runs.
extern "C" void OnInterrupt(int) { g_interrupted = true; }

// Samples 0 means the length comes from Seconds, and Acquire refuses a length of zero scans. An
// empty Format leaves the choice to the file name, and Out "-" is standard output.
struct AcquireArgs {
    ScanArgs Scan;
    double Rate = 1000.0;
    bool CounterClock = false;
    uint64_t Samples = 0;
    double Seconds = 0;
    std::string Out = "-", Format, Plot;
};

// Draws the capture with the Python package's plotter, run directly (no shell) with the file
// names as its arguments. The source tree's package is found without an installation.
void Plot(const std::string &csv, const std::string &png) {
    std::string python = "/usr/bin/python3";
    std::vector<std::string> args = {python, "-m", "korvo.plot", csv, "-o", png};
    std::vector<char *> argv;
    // Points into the strings of args, so args must be complete before this loop and must stay
    // unchanged until the spawn.
    for (auto &arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    std::vector<std::string> env;
    std::string pythonPath = KORVO_TOOL_PYTHON_DIR;
    for (char **e = environ; *e; ++e) {
        std::string entry = *e;
        // The prefix is 11 characters long, hence substr(11). An existing PYTHONPATH is appended
        // to the package directory, so that directory is searched first and the user's entries
        // still count.
        if (entry.rfind("PYTHONPATH=", 0) == 0)
            pythonPath += ":" + entry.substr(11);
        else
            env.push_back(entry);
    }
    env.push_back("PYTHONPATH=" + pythonPath);
    // Built only after the last entry was added to env, since growing env could move its strings
    // and leave these pointers dangling.
    std::vector<char *> envp;
    for (auto &entry : env) envp.push_back(entry.data());
    envp.push_back(nullptr);
    pid_t child = 0;
    // Returns an error number instead of setting errno; anything but 0 means that no child was
    // started and there is nothing to wait for.
    if (posix_spawn(&child, python.c_str(), nullptr, nullptr, argv.data(), envp.data()) != 0)
        throw UsageError("--plot: cannot run " + python);
    int status = 0;
    // A signal can interrupt the wait, so it is repeated; otherwise status would be examined
    // before the child had ended.
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    // A child ended by a signal counts as a failure, as does a non-zero exit code.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw UsageError("--plot: the plotter failed (python3 -m korvo.plot; is the korvo Python package installed?)");
}

// Writes whole scans as they arrive, CSV (time and volts per channel) or the raw counts.
class ScanWriter {
public:
    // Opens the output and writes the CSV header at once, so a path that cannot be opened fails
    // before the transfer starts. For channels 2 to 3 the header is "time_s,ch2_V,ch3_V".
    ScanWriter(const AcquireArgs &args, Channels channels, const AdcBlock &block, double scanRate)
        : Ch(channels), Block(block), Rate(scanRate) {
        // An explicit --format wins; the file name decides only when none was given, and it needs
        // at least one character before ".bin".
        Binary = args.Format == "bin" ||
                 (args.Format.empty() && args.Out.size() > 4 && args.Out.substr(args.Out.size() - 4) == ".bin");
        ToStdout = args.Out == "-";
        File = ToStdout ? stdout : std::fopen(args.Out.c_str(), Binary ? "wb" : "w");
        if (!File) throw UsageError("cannot open " + args.Out + " for writing");
        if (!Binary) {
            std::string header = "time_s";
            for (uint32_t c = Ch.First; c <= Ch.Last; ++c) header += ",ch" + std::to_string(c) + "_V";
            std::fprintf(File, "%s\n", header.c_str());
        }
    }
    ~ScanWriter() { Close(); }
    // May be called twice: Acquire closes the file before plotting and the destructor calls it
    // again, when File is already null. Standard output is left open because the writer does not
    // own it.
    void Close() {
        if (File && !ToStdout) std::fclose(File);
        File = nullptr;
    }
    // samples points to the start of the whole capture, not to the new data; fromScan and toScan
    // select the half-open part to write. It must not be called after Close, which sets File to
    // null.
    void Write(const uint16_t *samples, uint64_t fromScan, uint64_t toScan) {
        const uint32_t n = Ch.Count();
        if (Binary) {
            std::fwrite(samples + fromScan * n, sizeof(uint16_t), (toScan - fromScan) * n, File);
        } else {
            for (uint64_t s = fromScan; s < toScan; ++s) {
                // The time is derived from the scan's index, not from a clock: scan 250 at 1000 Hz
                // is 0.25 s. Successive calls therefore continue the time column without a gap.
                std::string row = JsonNumber(static_cast<double>(s) / Rate);
                char value[32];
                for (uint32_t i = 0; i < n; ++i) {
                    // Samples are interleaved by scan: with 4 channels, scan 3 and i = 2 is sample
                    // 14. The range is looked up by the real channel number, Ch.First + i.
                    std::snprintf(value, sizeof value, ",%.6f", CountsToVolts(samples[s * n + i], Block.RangeOf(Ch.First + i)));
                    row += value;
                }
                row += '\n';
                std::fputs(row.c_str(), File);
            }
        }
        // Flushing at each call brings a full disk or a closed pipe to light during the capture.
        // The stream's error indicator stays set, so ferror also catches failures of the writes
        // above.
        if (std::fflush(File) != 0 || std::ferror(File)) Failed = true;
    }
    bool ToStdout = false;
    bool Failed = false;  // a write failed (disk full, closed pipe): the capture stops there

private:
    Channels Ch;
    // A reference, so the block passed in must outlive the writer. In Acquire it is declared
    // before the writer and is therefore destroyed after it.
    const AdcBlock &Block;
    double Rate;
    bool Binary = false;
    FILE *File = nullptr;
};

// Redraws one line on stderr by starting with a carriage return. 30 of 120 scans fill 10 of 40
// places and show 25%; a total of 0 is drawn as complete, which avoids a division by zero.
void Progress(uint64_t done, uint64_t total) {
    const int width = 40;
    int filled = total ? static_cast<int>(width * done / total) : width;
    std::fprintf(stderr, "\r[%s%s] %3d%% %" PRIu64 "/%" PRIu64 " scans", std::string(filled, '#').c_str(),
                 std::string(width - filled, ' ').c_str(), total ? static_cast<int>(100 * done / total) : 100, done,
                 total);
}

void Acquire(const AcquireArgs &args) {
    uint32_t slot = TargetSlot();
    // Written as a negation so that NaN is refused too; the second test refuses infinity.
    if (!(args.Rate > 0) || !std::isfinite(args.Rate)) throw UsageError("--rate: must be above 0");
    ScanArgs scan = args.Scan;
    // The channel count is needed for the clock and the buffer size, so a range that was not given
    // is read from the board and made explicit.
    if (scan.Channels.empty()) {
        AdcBlock present = ReadBlock(slot);
        scan.Channels = std::to_string(present.Start()) + "-" + std::to_string(present.End());
    }
    Channels ch = ParseChannels(scan.Channels);
    scan.Oversample = 0;  // one conversion per channel and scan: the rows are the conversions
    ApplyScanOptions(slot, scan);
    // Conversions paced by counter block 0 (TriggerMode bit 0); the pair of counters 1 and 2
    // divides the root clock down to one conversion per channel per scan.
    Check(ADC_ADMode(slot, 1, 0), "setting counter-paced conversions");
    double scanRate = args.Rate;
    if (!args.CounterClock) {
        // The clock paces conversions, not scans: 1000 scans per second of 4 channels need 4000
        // Hz. The call receives the address of hz, and the scan rate is worked out again from what
        // it leaves there, so the time column and the summary follow that value.
        double hz = args.Rate * ch.Count();
        Check(CTR_StartOutputFreq(slot, 0, &hz), "starting the conversion clock");
        scanRate = hz / ch.Count();
    }
    // The plotter reads the capture by its file name and as CSV, so standard output and binary
    // files cannot be plotted.
    if (!args.Plot.empty() && (args.Out == "-" || args.Format == "bin" || (args.Format.empty() && args.Out.ends_with(".bin"))))
        throw UsageError("--plot: needs a CSV file (--out FILE.csv)");
    // --samples takes precedence. A duration is rounded up to whole scans: 0.25 s at 1000 Hz is
    // 250 scans, and 0.2501 s is 251.
    uint64_t scans = args.Samples ? args.Samples : static_cast<uint64_t>(std::ceil(args.Seconds * scanRate));
    if (scans == 0) throw UsageError("adc acquire: give --samples N or --seconds S");
    uint64_t bytes = scans * ch.Count() * 2;
    // The library takes the byte count as 32 bits, and the limit is the largest even number that
    // fits, since each sample has two bytes.
    if (bytes > 0xFFFFFFFEull) throw UsageError("adc acquire: at most 4 GiB in one acquisition");
    // Read after the options were applied, so the range codes used to convert counts to volts are
    // the ones in force during the capture.
    AdcBlock block = ReadBlock(slot);
    // How many channels share a range byte on the larger boards is not told by the block itself,
    // so the volts there need one range for all channels.
    if (block.Bytes.size() > 20 && std::any_of(block.Bytes.begin(), block.Bytes.begin() + 16,
                                               [&](uint8_t b) { return (b & 7) != (block.Bytes[0] & 7); }))
        throw UsageError("adc acquire: the board's channels have different ranges; give --range");
    // Holds the entire capture, not just one block. The library fills it while the loop below
    // reads from the part already reported as arrived, so it must not be resized or freed before
    // the acquisition has ended.
    std::vector<uint16_t> samples(bytes / 2);
    ScanWriter writer(args, ch, block, scanRate);
    const bool bar = isatty(STDERR_FILENO) && !Global().Json;

    // The library reads the board a block at a time and the data arrive block by block: blocks of
    // about 50 ms keep the file, the progress and a Ctrl-C close behind the board at any rate.
    double blockBytes = scanRate * ch.Count() * 2 * 0.05;
    // Rounded up to whole 512-byte units and limited to 1 to 62 of them. At 1000 scans per second,
    // 16 channels make 1600 bytes in 50 ms, which gives 4 units or 2048 bytes; 4 channels make 400
    // bytes, which gives one unit.
    auto block512 = static_cast<uint32_t>(std::clamp(std::ceil(blockBytes / 512), 1.0, 62.0)) * 512;
    Check(KORVO_SetStreamingBlockSize(slot, block512), "setting the streaming block size");
    // Cleared before the handler is installed, so an interrupt that arrives between the two steps
    // is not lost.
    g_interrupted = false;
    auto previous = std::signal(SIGINT, OnInterrupt);
    Check(ADC_BulkAcquire(slot, static_cast<uint32_t>(bytes), samples.data()), "starting the acquisition");
    uint64_t written = 0;
    uint32_t failure = 0;
    // Each pass polls, writes what is new and only then tests for the end, so the data that
    // arrived with the last poll reach the file. A poll error is kept in failure and reported
    // after the clean-up instead of being thrown from here.
    for (;;) {
        uint32_t left = 0;
        uint32_t result = ADC_BulkPoll(slot, &left);
        if (result != 0) {
            failure = result;
            break;
        }
        // Only whole scans are written: a row is never cut, also when the capture is interrupted.
        uint64_t arrived = (bytes - left) / 2 / ch.Count();
        if (arrived > written) {
            writer.Write(samples.data(), written, arrived);
            written = arrived;
        }
        if (bar) Progress(written, scans);
        if (left == 0 || g_interrupted || writer.Failed) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // Ends a transfer that was stopped early. If the last scan was already written when Ctrl-C
    // came, there is nothing left to cut short here.
    if ((g_interrupted || writer.Failed) && written < scans) ADC_BulkAbort(slot);
    std::signal(SIGINT, previous);
    // Zero hertz stops the clock. It is stopped only if it was started here; with --counter-clock
    // the counter belongs to the user's own set-up.
    if (!args.CounterClock) {
        double stop = 0;
        CTR_StartOutputFreq(slot, 0, &stop);
    }
    if (bar) std::fprintf(stderr, "\n");
    // The library keeps a finished acquisition's thread until the board's next one; closing the
    // slot and aborting there frees it, so the tool ends with no thread of the library left.
    KORVO_CloseDevice(slot);
    ADC_BulkAbort(slot);
    // Errors are raised only now, after the signal handler, the clock and the slot have been dealt
    // with. A write failure is reported ahead of a library error.
    if (writer.Failed) throw ToolError("writing " + args.Out + " failed; the capture stopped there");
    if (failure) Check(failure, "acquiring (" + std::to_string(written) + " scans written)");

    // When the samples go to stdout, the JSON summary goes to stderr so that it does not end up
    // among the data. The text summary below uses stderr in either case.
    FILE *summaryTo = writer.ToStdout ? stderr : stdout;
    if (Global().Json) {
        JsonObject json;
        // Reports the scans written, which after an interrupt can be fewer than those asked for.
        json.Add("scans", written).Add("channels", uint64_t{ch.Count()}).Add("rate_hz", scanRate)
            .Add("interrupted", g_interrupted ? "true" : "false").AddString("out", args.Out);
        std::fprintf(summaryTo, "%s\n", json.Text().c_str());
    } else {
        std::fprintf(stderr, "%s%" PRIu64 " scans of %" PRIu32 " channels at %.6g Hz to %s\n",
                     g_interrupted ? "interrupted: " : "", written, ch.Count(), scanRate,
                     writer.ToStdout ? "stdout" : args.Out.c_str());
    }
    if (!args.Plot.empty()) {
        // The file is closed before another process opens it. An interrupted capture is plotted as
        // well, with the scans it has.
        writer.Close();
        Plot(args.Out, args.Plot);
    }
}

void AddAdc(CLI::App &app) {
    auto *adc = app.add_subcommand("adc", "Analog input: configuration, scans, acquisitions");
    adc->require_subcommand(1);

    // CLI11 fills the bound variables while parsing, long after this function has returned, so
    // they live on the heap. The callbacks capture the shared pointers by value and thereby keep
    // them alive.
    auto config = std::make_shared<ScanArgs>();
    auto *cfg = adc->add_subcommand("config", "Show the converter's configuration, after applying any options given");
    AddScanOptions(cfg, *config);
    cfg->add_option("--oversample", config->Oversample, "Conversions per channel and scan, less one (0-255)")
        ->check(CLI::Range(0, 255));
    // Settings are sent first and the block is read afterwards, so what is shown is the board's
    // answer and not an echo of the options.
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

    auto acq = std::make_shared<AcquireArgs>();
    auto *acquire = adc->add_subcommand(
        "acquire", "Capture scans at a rate to CSV (time and volts per channel) or raw binary counts.\n"
                   "Ctrl-C ends the capture and keeps every whole scan written.");
    AddScanOptions(acquire, acq->Scan);
    acquire->add_option("--rate", acq->Rate, "Scans per second (default 1000), paced by counter block 0")
        ->type_name("HZ");
    acquire->add_flag("--counter-clock", acq->CounterClock,
                      "Pace by counter block 0 as it is already programmed; --rate then only dates the rows");
    // Kept in a variable so that --seconds can exclude it: giving both is refused by the parser,
    // and Acquire sees at most one length.
    auto *samples = acquire->add_option("--samples", acq->Samples, "Number of scans")->type_name("N");
    acquire->add_option("--seconds", acq->Seconds, "Duration in seconds")->type_name("S")->excludes(samples);
    acquire->add_option("-o,--out", acq->Out, "Output file, - for stdout (default)")->type_name("FILE");
    acquire->add_option("--format", acq->Format, "csv or bin (raw little-endian 16-bit counts); default from "
                                                 "the file name (.bin: bin), else csv")
        ->type_name("FORMAT")
        ->check(CLI::IsMember({"csv", "bin"}));
    acquire->add_option("--plot", acq->Plot, "Also draw the capture to a PNG (needs the korvo Python package)")
        ->type_name("FILE.png");
    OnRun(acquire, [acq] { Acquire(*acq); });

    // The default is already a library name; the table below maps such names to themselves, so it
    // passes through unchanged.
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
        // The library gets name, while messages quote *source as typed. "auto" becomes ":AUTO:", a
        // plain file name stays as it is, and ":x" becomes "./:x".
        std::string name = *source;
        for (auto &[word, libraryName] : kSources)
            if (*source == word) name = libraryName;
        if (name[0] == ':' && name != ":AUTO:" && name != ":NORM:" && name != ":NONE:" && name != ":1TO1:")
            name = "./" + name;
        uint32_t slot = TargetSlot();
        // A null pointer instead of an empty path tells the library that nothing is to be saved.
        Check(ADC_SetCalAndSave(slot, name.c_str(), save->empty() ? nullptr : save->c_str()), "calibrating from " + *source);
    });
}

void AddDac(CLI::App &app) {
    auto *dac = app.add_subcommand("dac", "Analog output");
    dac->require_subcommand(1);
    auto pairs = std::make_shared<std::vector<uint32_t>>();
    auto *set = dac->add_subcommand("set", "Set DAC channels to counts: CH COUNTS [CH COUNTS ...]");
    set->add_option("CH COUNTS", *pairs, "Channel and counts (0-65535), in pairs")->required();
    // All pairs are checked and converted before a slot is chosen, so a bad value late in the list
    // leaves every output as it was.
    OnRun(set, [pairs] {
        if (pairs->size() % 2) throw UsageError("dac set: give CH COUNTS pairs");
        // Channel and counts alternate, the layout handed to the multi-channel call below.
        std::vector<uint16_t> entries;
        for (size_t i = 0; i < pairs->size(); i += 2) {
            if ((*pairs)[i] > 0xFFFF || (*pairs)[i + 1] > 0xFFFF) throw UsageError("dac set: values take 16 bits");
            entries.push_back(static_cast<uint16_t>((*pairs)[i]));
            entries.push_back(static_cast<uint16_t>((*pairs)[i + 1]));
        }
        uint32_t slot = TargetSlot();
        // One pair takes the single-channel call. Otherwise the count passed is in pairs, not in
        // words: three pairs are six entries and a count of 3.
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
        // Passed by address and printed afterwards, so the rate shown is the value the call leaves
        // there, which need not be the one requested.
        double hz = wave->Rate;
        Check(DACOutputProcess(TargetSlot(), &hz, static_cast<uint32_t>(samples.size()), samples.data()),
              "playing the waveform");
        if (Global().Json)
            std::printf("%s\n", JsonObject().Add("samples", uint64_t{samples.size()}).Add("rate_hz", hz).Text().c_str());
        else
            std::printf("%zu samples at %.6g Hz\n", samples.size(), hz);
    });
}

}  // namespace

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
    // The negated comparisons also refuse NaN, which would pass a plain test for zero or less.
    if (!(args.Rate > 0) || !(args.Seconds > 0) || !(args.Hz > 0)) throw UsageError("dac wave: --hz, --rate and --seconds must be above 0");
    // Rounded to the nearest sample: 10000 Hz for 1 s is 10000 samples, while 0.4 of a sample
    // rounds to 0 and is refused. The upper limit exists because the count is later passed on as
    // 32 bits.
    auto count = static_cast<uint64_t>(std::llround(args.Rate * args.Seconds));
    if (count == 0 || count > 0xFFFFFFFFull) throw UsageError("dac wave: the play has no samples or too many");
    samples.resize(count);
    for (uint64_t k = 0; k < count; ++k) {
        // The phase, 0 up to but not including 1, is computed from k each time, so rounding errors
        // do not add up over a long play. At 100 Hz and 10000 samples per second, k = 25 gives
        // 0.25, the top of the sine, and a square turns low at k = 50.
        double phase = std::fmod(args.Hz * static_cast<double>(k) / args.Rate, 1.0);
        double shape = args.Shape == "sine" ? std::sin(2 * M_PI * phase) : (phase < 0.5 ? 1.0 : -1.0);
        double value = std::round(args.Offset + args.Amplitude * shape);
        // Clamped before the cast, because converting a double outside the 16-bit range is
        // undefined. Offset 60000 with amplitude 10000 flattens at 65535 instead of wrapping
        // around.
        samples[k] = static_cast<uint16_t>(std::clamp(value, 0.0, 65535.0));
    }
    return samples;
}

// Works through the range code a bit at a time, in the order kRangeNames lists the codes. Counts
// 16384 in range 3 go 0.25, then -0.5 as bipolar, then -2.5 V by the factor five. Dividing by
// 65536 means the highest count, 65535, stays one step below the upper end of the range.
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
