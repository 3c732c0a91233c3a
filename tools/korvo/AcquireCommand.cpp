// adc acquire: records the converter's continuous stream to a file as it arrives, for any length,
// in the same memory: CSV (time and volts per channel), raw counts, or an HDF5 recording.
//
// The board is paced by its counters 1 and 2 of block 0 (the configuration block's TriggerMode bit
// 0) and streams without end once started; the library hands its buffers to a callback on a thread
// of its own. The callback only copies them into the tool's fixed queue, and this thread cuts the
// stream into whole scans and writes them. A recording of a given length ends the acquisition once
// its last scan has come (or once it is due: the board's last buffer of a slow stream is only
// handed over when the acquisition ends and the board's FIFO is read), Ctrl-C or SIGTERM end one
// of any length.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cinttypes>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <memory>

#include "Adc.h"
#include "Host.h"
#include "Plotter.h"
#include "Recording.h"

namespace korvo_tool {

namespace {

struct AcquireArgs {
    ScanArgs Scan;
    std::string Rate = "1000", Samples, Seconds;
    bool CounterClock = false;
    std::string Out = "-", Format, Plot;
};

// --- values --------------------------------------------------------------------------------------

// A number as the user wrote it, NaN and infinities included so that they are refused with the
// valid range like any other value outside it.
double ParseValue(const std::string &text, const std::string &what) {
    try {
        size_t used = 0;
        double value = std::stod(text, &used);
        if (used == text.size()) return value;
    } catch (const std::exception &) {
    }
    return ParseReal(text, what);  // refuses the text
}

// A count of scans: a whole number from 1 on (written also as 1e6).
uint64_t ParseScans(const std::string &text) {
    const double value = ParseValue(text, "--samples");
    RequireRange(value, 1, 1e14, "--samples", "scans");
    if (value != std::floor(value)) throw UsageError("--samples: " + text + " is not a whole number of scans");
    try {
        return ParseNumber(text, "--samples");
    } catch (const UsageError &) {
        return static_cast<uint64_t>(value);
    }
}

// The scans of a duration at the rate made: a product a rounding error away from a whole number
// is that number (0.3 s at 1000 scans/s are 300 scans, not 301).
uint64_t ScansOf(double seconds, double rate) {
    const double x = seconds * rate, nearest = std::round(x);
    const double scans = std::fabs(x - nearest) <= 1e-9 * std::max(1.0, x) ? nearest : std::ceil(x);
    return static_cast<uint64_t>(std::max(1.0, scans));
}

// "1 gap", "2 gaps".
std::string Counted(uint64_t n, const char *noun) {
    return std::to_string(n) + " " + noun + (n == 1 ? "" : "s");
}

std::string Precise(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.17g", value);
    return text;
}

// --- signals -------------------------------------------------------------------------------------

std::atomic<int> g_signal{0};

extern "C" void OnSignal(int sig) {
    // A second signal ends the tool at once, as it would without a recording.
    if (g_signal.exchange(sig) != 0) host::EndNow(sig);
}

// --- the stream ----------------------------------------------------------------------------------

StreamQueue *g_queue = nullptr;

extern "C" void OnBuffer(uint16_t *data, uint32_t bytes, uint32_t flags, uint32_t) {
    try {
        if (flags & KORVO_CONT_FLAG_FINAL)
            g_queue->PutFinal();
        else if (data && bytes)
            g_queue->Put(data, bytes);
    } catch (...) {
        // Nothing may leave a callback of the library.
    }
}

std::string UtcNow() {
    const auto now = std::chrono::system_clock::now();
    const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(now.time_since_epoch()).count();
    const std::time_t seconds = static_cast<std::time_t>(micros / 1000000);
    const std::tm tm = host::UtcCalendar(seconds);
    char text[48];
    const size_t n = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &tm);
    std::snprintf(text + n, sizeof text - n, ".%06dZ", static_cast<int>(micros % 1000000));
    return text;
}

void Progress(uint64_t done, uint64_t total, double seconds) {
    if (total == 0) {
        std::fprintf(stderr, "\r%" PRIu64 " scans, %.1f s (Ctrl-C ends the recording)", done, seconds);
        return;
    }
    const int width = 40;
    const int filled = static_cast<int>(width * done / total);
    std::fprintf(stderr, "\r[%s%s] %3d%% %" PRIu64 "/%" PRIu64 " scans", std::string(filled, '#').c_str(),
                 std::string(width - filled, ' ').c_str(), static_cast<int>(100 * done / total), done, total);
}

struct Outcome {
    uint64_t Written = 0, Gaps = 0, Lost = 0;
    bool Interrupted = false;  // ended by a signal before the length asked
    bool Short = false;        // ended, without a signal, before the board sent the length asked
    int Signal = 0;
    uint32_t IOStatus = 0;     // the error that stopped the acquisition, or 0
};

// How the board is paced: the conversions per second it makes at most, and whether the tool knows
// the rate (it programmed the counters) or only dates the rows by it (--counter-clock).
struct Pacing {
    double Conversions = 0;
    bool Known = true;
};

// Runs the acquisition and writes it until its length, a signal, or a failure.
Outcome Record(uint32_t slot, RecordingWriter &writer, RecordingInfo &info, uint64_t limit, Pacing pacing, bool bar) {
    const double bytesPerSecond = pacing.Conversions * 2;
    // Buffers of about 50 ms keep the file, the progress and a Ctrl-C close behind the board; the
    // queue holds about 4 s of the stream (at most 32 MiB), for a file that stalls a moment.
    const uint32_t bufferBytes = static_cast<uint32_t>(std::clamp(std::ceil(bytesPerSecond * 0.05 / 512), 1.0, 128.0)) * 512;
    const auto buffers = static_cast<uint32_t>(
        std::clamp(std::ceil(bytesPerSecond * 4 / bufferBytes), 16.0, double((32u << 20) / bufferBytes)));
    StreamQueue queue(bufferBytes, buffers);
    ScanAssembler scans(writer, static_cast<uint32_t>(info.Channels.size()), limit);
    Outcome outcome;
    // Ctrl-C and SIGTERM end the recording while it runs; a closed pipe is a write error, not death.
    g_signal = 0;
    host::StopScope signals(OnSignal, true);

    g_queue = &queue;
    info.StartTimeUtc = UtcNow();
    info.StartTimeSource = "system clock, read just before the acquisition was started";
    if (const uint32_t result = ADC_BulkContinuousCallbackStart(slot, bufferBytes, 8, 0, OnBuffer)) {
        g_queue = nullptr;
        throw CallError("starting the acquisition", result);
    }
    const auto started = std::chrono::steady_clock::now();
    bool ended = false;
    auto end = [&] {
        if (ended) return;
        ended = true;
        uint32_t status = 0;
        const uint32_t result = ADC_BulkContinuousEnd(slot, &status);
        outcome.IOStatus = result ? result : status;
    };
    try {
        writer.Begin(info);
        // When the last scan of a recording of a given length is due: a little later the board
        // has made it, and the end collects what the library and the board still hold.
        const double due = limit && pacing.Known ? static_cast<double>(limit) / info.Rate * 1.001 + 0.25 : 0;
        auto lastFlush = started, lastBar = started;
        for (;;) {
            StreamQueue::Taken taken;
            if (queue.Take(taken, 100)) {
                scans.Feed(taken.Offset, taken.Data, taken.Bytes);
                queue.Release(taken);
            } else if (ended) {
                break;  // the end has delivered everything, and all of it is written
            }
            const auto now = std::chrono::steady_clock::now();
            const double elapsed = std::chrono::duration<double>(now - started).count();
            if (!ended) {
                if (g_signal && !scans.Full()) {
                    outcome.Signal = g_signal;
                    outcome.Interrupted = limit != 0;
                }
                if (scans.Full() || g_signal || queue.Ended() || (due > 0 && elapsed > due)) end();
            }
            if (now - lastFlush > std::chrono::milliseconds(500)) {
                writer.Flush();
                lastFlush = now;
            }
            if (bar && now - lastBar > std::chrono::milliseconds(200)) {
                Progress(scans.Written(), limit, elapsed);
                lastBar = now;
            }
        }
    } catch (...) {
        end();
        g_queue = nullptr;
        throw;
    }
    g_queue = nullptr;
    scans.FinishStream(queue.BytesSeen());
    if (bar) {
        Progress(scans.Written(), limit, std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
        std::fprintf(stderr, "\n");
    }
    outcome.Written = scans.Written();
    outcome.Gaps = scans.Gaps();
    outcome.Lost = scans.LostScans();
    outcome.Short = limit && !outcome.Interrupted && scans.NextScan() < limit;
    return outcome;
}

const char *SignalName(int sig) { return sig == SIGINT ? "SIGINT" : sig == SIGTERM ? "SIGTERM" : ""; }

void Summarize(const AcquireArgs &args, const RecordingInfo &info, uint64_t limit, const Outcome &o, bool complete,
               FILE *to) {
    const std::string file = args.Out == "-" ? "stdout" : args.Out;
    if (Global().Json) {
        std::vector<std::string> channels;
        for (uint32_t c : info.Channels) channels.push_back(std::to_string(c));
        JsonObject json;
        json.Add("scans", o.Written)
            .Add("scans_asked", limit ? std::to_string(limit) : "null")
            .Add("channels", uint64_t{info.Channels.size()})
            .Add("channel_numbers", JsonArray(channels))
            .Add("rate_hz", Precise(info.Rate))
            .Add("rate_requested_hz", Precise(info.RateRequested))
            .AddString("out", file)
            .AddString("start_time_utc", info.StartTimeUtc)
            .Add("complete", complete ? "true" : "false")
            .Add("interrupted", o.Interrupted ? "true" : "false")
            .Add("signal", o.Signal ? JsonQuote(SignalName(o.Signal)) : "null")
            .Add("gaps", o.Gaps)
            .Add("scans_lost", o.Lost);
        std::fprintf(to, "%s\n", json.Text().c_str());
        return;
    }
    std::string text = o.Interrupted ? "interrupted: " + std::to_string(o.Written) + " of " + Counted(limit, "scan")
                       : o.Short     ? "ended early: " + std::to_string(o.Written) + " of " + Counted(limit, "scan")
                                     : Counted(o.Written, "scan");
    text += " of " + Counted(info.Channels.size(), "channel") + " at " + NumberText(info.Rate) +
            " scans/s to " + file;
    if (complete) text += limit ? ": complete" : std::string(": complete (ended by ") + SignalName(o.Signal) + ")";
    text += o.Gaps ? ", " + Counted(o.Gaps, "gap") + ", " + Counted(o.Lost, "scan") + " lost" : ", no gaps";
    std::fprintf(stderr, "%s\n", text.c_str());
}

void Acquire(const AcquireArgs &args) {
    // Every value is checked before anything is sent to the board.
    const double asked = ParseValue(args.Rate, "--rate");
    uint64_t limit = args.Samples.empty() ? 0 : ParseScans(args.Samples);
    const double seconds =
        args.Seconds.empty() ? 0 : RequireRange(ParseValue(args.Seconds, "--seconds"), 1e-6, 1e9, "--seconds", "s");
    const RecordingFormat format = FormatOf(args.Format, args.Out);
    if (format == RecordingFormat::Hdf5) CheckHdf5Output(args.Out);
    if (!args.Plot.empty()) {
        if (args.Out == "-" || format == RecordingFormat::Bin)
            throw UsageError("--plot: needs a CSV or HDF5 file (--out FILE.csv or --out FILE.h5)");
        CheckPlotPath(args.Plot, args.Out);
    }

    const uint32_t slot = TargetSlot();
    const BoardInfo board = Describe(slot);
    if (!(board.Desc.Features & KORVO_FEATURE_ADC_STREAM))
        throw CallError("acquiring", KORVO_ERROR_FEATURE_MISSING);
    if (board.Desc.CounterClock <= 0) throw UsageError("adc acquire: the board has no counters to pace its conversions");
    ScanArgs scan = args.Scan;
    if (scan.Channels.empty()) {
        AdcBlock present = ReadBlock(slot);
        scan.Channels = std::to_string(present.Start()) + "-" + std::to_string(present.End());
    }
    const Channels ch = ParseChannels(scan.Channels);
    const double n = ch.Count();
    // The counters divide their clock by two 16-bit loads; the converter makes at most its rate.
    const double fastest = board.Desc.MaxConversionRate / n, slowest = board.Desc.CounterClock / (65535.0 * 65535.0) / n;
    RequireRange(asked, slowest, fastest, "--rate", "scans/s for " + std::to_string(ch.Count()) + " channels");
    scan.Oversample = 0;  // one conversion per channel and scan: the rows are the conversions
    ApplyScanOptions(slot, scan, board.Desc.AnalogInputs);
    const AdcBlock block = ReadBlock(slot);
    // How many channels share a range byte on the larger boards is not told by the block itself,
    // so the volts there need one range for all channels.
    if (block.Bytes.size() > 20 && std::any_of(block.Bytes.begin(), block.Bytes.begin() + 16,
                                               [&](uint8_t b) { return (b & 7) != (block.Bytes[0] & 7); }))
        throw UsageError("adc acquire: the board's channels have different ranges; give --range");

    RecordingInfo info;
    for (uint32_t c = ch.First; c <= ch.Last; ++c) {
        info.Channels.push_back(c);
        info.RangeCodes.push_back(block.RangeOf(c));
    }
    info.RateRequested = asked;
    info.ProductID = board.ProductID;
    info.BoardName = board.Name;
    info.BoardSerial = board.HasSerial ? SerialText(board) : "";

    // Conversions paced by counter block 0 (TriggerMode bit 0): the pair of counters 1 and 2
    // divides the root clock down to one conversion per channel per scan.
    Check(ADC_ADMode(slot, 1, 0), "setting counter-paced conversions");
    info.Rate = asked;
    auto stopClock = [&] {
        double stop = 0;
        if (!args.CounterClock) CTR_StartOutputFreq(slot, 0, &stop);
    };
    if (!args.CounterClock) {
        double hz = asked * n;
        Check(CTR_StartOutputFreq(slot, 0, &hz), "starting the conversion clock");
        info.Rate = hz / n;
        if (hz > board.Desc.MaxConversionRate) {
            stopClock();
            throw UsageError("--rate: " + NumberText(asked) + " makes " + NumberText(info.Rate) +
                             " scans/s, above the converter's " + NumberText(fastest) + " for " +
                             std::to_string(ch.Count()) + " channels");
        }
    }
    if (seconds > 0) limit = ScansOf(seconds, info.Rate);
    const bool toStdout = args.Out == "-";
    std::unique_ptr<RecordingWriter> writer;
    Outcome outcome;
    try {
        writer = format == RecordingFormat::Hdf5  ? OpenHdf5Writer(args.Out, info)
                 : format == RecordingFormat::Bin ? OpenBinWriter(args.Out, info)
                                                  : OpenCsvWriter(args.Out, info);
        if (!Global().Json)
            std::fprintf(stderr, "recording %s at %s scans/s (asked %s) to %s: %s\n",
                         Counted(ch.Count(), "channel").c_str(), NumberText(info.Rate).c_str(),
                         NumberText(asked).c_str(), toStdout ? "stdout" : args.Out.c_str(),
                         limit ? Counted(limit, "scan").c_str() : "until Ctrl-C");
        const bool bar = host::IsTerminal(stderr) && !Global().Json;
        // Rows dated by --counter-clock tell nothing of the board's own rate: the queue is made
        // for the converter's fastest.
        const Pacing pacing{args.CounterClock ? board.Desc.MaxConversionRate : info.Rate * n, !args.CounterClock};
        outcome = Record(slot, *writer, info, limit, pacing, bar);
    } catch (...) {
        stopClock();
        throw;
    }
    stopClock();
    const bool complete = !outcome.Interrupted && !outcome.Short && outcome.Gaps == 0 && outcome.IOStatus == 0;
    writer->Finish(complete, outcome.Written);
    writer.reset();
    Summarize(args, info, limit, outcome, complete, toStdout ? stderr : stdout);

    const std::string file = toStdout ? "stdout" : args.Out;
    if (outcome.IOStatus)
        throw CallError("acquiring (" + std::to_string(outcome.Written) + " scans written to " + file + ")",
                        outcome.IOStatus);
    if (outcome.Short)
        throw ToolError("the acquisition ended after " + std::to_string(outcome.Written) + " of " +
                        std::to_string(limit) + " scans: the board sent no more before the end");
    if (outcome.Gaps)
        throw ToolError(Counted(outcome.Lost, "scan") + " lost in " + Counted(outcome.Gaps, "gap") + ": " + file +
                        " was written slower than the board sent them");
    if (!args.Plot.empty()) {
        std::string ranges;
        for (uint8_t code : info.RangeCodes)
            if (ranges.find(RangeText(code)) == std::string::npos) ranges += (ranges.empty() ? "" : ", ") + RangeText(code);
        RunPlotter(args.Out, args.Plot,
                   board.Name + " (" + PidText(board.ProductID) + "), " + NumberText(info.Rate) + " scans/s, " + ranges);
    }
    if (outcome.Interrupted) throw ExitStatus{kExitInterrupted};
}

}  // namespace

void AddAcquireCommand(CLI::App &adc) {
    auto acq = std::make_shared<AcquireArgs>();
    auto *acquire = adc.add_subcommand(
        "acquire", "Record scans at a rate, for any length, to CSV (time and volts per channel), raw binary\n"
                   "counts or an HDF5 recording. Without --samples or --seconds it records until Ctrl-C;\n"
                   "Ctrl-C or SIGTERM end a recording and keep every whole scan written.");
    AddScanOptions(acquire, acq->Scan);
    acquire->add_option("--rate", acq->Rate,
                        "Scans per second (default 1000), paced by counter block 0; the board makes the nearest\n"
                        "rate its counters can, and the tool tells it before the recording starts")
        ->type_name("HZ");
    acquire->add_flag("--counter-clock", acq->CounterClock,
                      "Pace by counter block 0 as it is already programmed; --rate then only dates the rows");
    auto *samples = acquire->add_option("--samples", acq->Samples, "Number of scans to record")->type_name("N");
    acquire->add_option("--seconds", acq->Seconds, "Duration in seconds")->type_name("S")->excludes(samples);
    acquire->add_option("-o,--out", acq->Out, "Output file (FILE.csv, FILE.bin, FILE.h5), or - for stdout (default; CSV or bin)")
        ->type_name("FILE");
    acquire->add_option("--format", acq->Format,
                        "csv, bin (raw little-endian 16-bit counts, scans x channels) or h5 (HDF5 recording);\n"
                        "default from the file name (.bin: bin, .h5 or .hdf5: h5), else csv")
        ->type_name("FORMAT")
        ->check(CLI::IsMember({"csv", "bin", "h5"}));
    acquire->add_option("--plot", acq->Plot, kPlotOptionHelp)
        ->type_name("FILE.png");
    acquire->footer(
        "Exit status: 0 complete (also a recording without a length ended by Ctrl-C or SIGTERM, its\n"
        "normal end), 3 interrupted before the length asked (every whole scan up to then is kept), 1 a\n"
        "library or file error, or scans lost because the file was written slower than the board sent\n"
        "(the summary and the file's gaps tell them), 2 a usage error.");
    OnRun(acquire, [acq] { Acquire(*acq); });
}

}  // namespace korvo_tool
