// adc acquire: scans at a rate, written as they arrive to CSV (time and volts per channel) or
// raw binary counts.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <memory>
#include <thread>

#include "Adc.h"
#include "Plotter.h"

namespace korvo_tool {

namespace {

// --- acquire -----------------------------------------------------------------------------------

std::atomic<bool> g_interrupted{false};
extern "C" void OnInterrupt(int) { g_interrupted = true; }

struct AcquireArgs {
    ScanArgs Scan;
    double Rate = 1000.0;
    bool CounterClock = false;
    uint64_t Samples = 0;
    double Seconds = 0;
    std::string Out = "-", Format, Plot;
};

// Writes whole scans as they arrive, CSV (time and volts per channel) or the raw counts.
class ScanWriter {
public:
    ScanWriter(const AcquireArgs &args, Channels channels, const AdcBlock &block, double scanRate)
        : Ch(channels), Block(block), Rate(scanRate) {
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
    void Close() {
        if (File && !ToStdout) std::fclose(File);
        File = nullptr;
    }
    void Write(const uint16_t *samples, uint64_t fromScan, uint64_t toScan) {
        const uint32_t n = Ch.Count();
        if (Binary) {
            std::fwrite(samples + fromScan * n, sizeof(uint16_t), (toScan - fromScan) * n, File);
        } else {
            for (uint64_t s = fromScan; s < toScan; ++s) {
                std::string row = JsonNumber(static_cast<double>(s) / Rate);
                char value[32];
                for (uint32_t i = 0; i < n; ++i) {
                    std::snprintf(value, sizeof value, ",%.6f", CountsToVolts(samples[s * n + i], Block.RangeOf(Ch.First + i)));
                    row += value;
                }
                row += '\n';
                std::fputs(row.c_str(), File);
            }
        }
        if (std::fflush(File) != 0 || std::ferror(File)) Failed = true;
    }
    bool ToStdout = false;
    bool Failed = false;  // a write failed (disk full, closed pipe): the capture stops there

private:
    Channels Ch;
    const AdcBlock &Block;
    double Rate;
    bool Binary = false;
    FILE *File = nullptr;
};

void Progress(uint64_t done, uint64_t total) {
    const int width = 40;
    int filled = total ? static_cast<int>(width * done / total) : width;
    std::fprintf(stderr, "\r[%s%s] %3d%% %" PRIu64 "/%" PRIu64 " scans", std::string(filled, '#').c_str(),
                 std::string(width - filled, ' ').c_str(), total ? static_cast<int>(100 * done / total) : 100, done,
                 total);
}

void Acquire(const AcquireArgs &args) {
    uint32_t slot = TargetSlot();
    if (!(args.Rate > 0) || !std::isfinite(args.Rate)) throw UsageError("--rate: must be above 0");
    ScanArgs scan = args.Scan;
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
        double hz = args.Rate * ch.Count();
        Check(CTR_StartOutputFreq(slot, 0, &hz), "starting the conversion clock");
        scanRate = hz / ch.Count();
    }
    if (!args.Plot.empty() && (args.Out == "-" || args.Format == "bin" || (args.Format.empty() && args.Out.ends_with(".bin"))))
        throw UsageError("--plot: needs a CSV file (--out FILE.csv)");
    uint64_t scans = args.Samples ? args.Samples : static_cast<uint64_t>(std::ceil(args.Seconds * scanRate));
    if (scans == 0) throw UsageError("adc acquire: give --samples N or --seconds S");
    uint64_t bytes = scans * ch.Count() * 2;
    if (bytes > 0xFFFFFFFEull) throw UsageError("adc acquire: at most 4 GiB in one acquisition");
    AdcBlock block = ReadBlock(slot);
    // How many channels share a range byte on the larger boards is not told by the block itself,
    // so the volts there need one range for all channels.
    if (block.Bytes.size() > 20 && std::any_of(block.Bytes.begin(), block.Bytes.begin() + 16,
                                               [&](uint8_t b) { return (b & 7) != (block.Bytes[0] & 7); }))
        throw UsageError("adc acquire: the board's channels have different ranges; give --range");
    std::vector<uint16_t> samples(bytes / 2);
    ScanWriter writer(args, ch, block, scanRate);
    const bool bar = isatty(STDERR_FILENO) && !Global().Json;

    // The library reads the board a block at a time and the data arrive block by block: blocks of
    // about 50 ms keep the file, the progress and a Ctrl-C close behind the board at any rate.
    double blockBytes = scanRate * ch.Count() * 2 * 0.05;
    auto block512 = static_cast<uint32_t>(std::clamp(std::ceil(blockBytes / 512), 1.0, 62.0)) * 512;
    Check(KORVO_SetStreamingBlockSize(slot, block512), "setting the streaming block size");
    g_interrupted = false;
    auto previous = std::signal(SIGINT, OnInterrupt);
    Check(ADC_BulkAcquire(slot, static_cast<uint32_t>(bytes), samples.data()), "starting the acquisition");
    uint64_t written = 0;
    uint32_t failure = 0;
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
    if ((g_interrupted || writer.Failed) && written < scans) ADC_BulkAbort(slot);
    std::signal(SIGINT, previous);
    if (!args.CounterClock) {
        double stop = 0;
        CTR_StartOutputFreq(slot, 0, &stop);
    }
    if (bar) std::fprintf(stderr, "\n");
    // The library keeps a finished acquisition's thread until the board's next one; closing the
    // slot and aborting there frees it, so the tool ends with no thread of the library left.
    KORVO_CloseDevice(slot);
    ADC_BulkAbort(slot);
    if (writer.Failed) throw ToolError("writing " + args.Out + " failed; the capture stopped there");
    if (failure) Check(failure, "acquiring (" + std::to_string(written) + " scans written)");

    FILE *summaryTo = writer.ToStdout ? stderr : stdout;
    if (Global().Json) {
        JsonObject json;
        json.Add("scans", written).Add("channels", uint64_t{ch.Count()}).Add("rate_hz", scanRate)
            .Add("interrupted", g_interrupted ? "true" : "false").AddString("out", args.Out);
        std::fprintf(summaryTo, "%s\n", json.Text().c_str());
    } else {
        std::fprintf(stderr, "%s%" PRIu64 " scans of %" PRIu32 " channels at %.6g Hz to %s\n",
                     g_interrupted ? "interrupted: " : "", written, ch.Count(), scanRate,
                     writer.ToStdout ? "stdout" : args.Out.c_str());
    }
    if (!args.Plot.empty()) {
        writer.Close();
        RunPlotter(args.Out, args.Plot, "");
    }
}

}  // namespace

void AddAcquireCommand(CLI::App &app) {
    auto *adc = &app;
    auto acq = std::make_shared<AcquireArgs>();
    auto *acquire = adc->add_subcommand(
        "acquire", "Capture scans at a rate to CSV (time and volts per channel) or raw binary counts.\n"
                   "Ctrl-C ends the capture and keeps every whole scan written.");
    AddScanOptions(acquire, acq->Scan);
    acquire->add_option("--rate", acq->Rate, "Scans per second (default 1000), paced by counter block 0")
        ->type_name("HZ");
    acquire->add_flag("--counter-clock", acq->CounterClock,
                      "Pace by counter block 0 as it is already programmed; --rate then only dates the rows");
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

}

}  // namespace korvo_tool
