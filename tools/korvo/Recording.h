// Recordings of the converter's stream: what `adc acquire` writes (CSV, raw binary counts or the
// HDF5 recording layout) and reads back to play into a simulated board.
//
// The HDF5 layout, read and written the same way by the Python package (korvo.recording):
//   /counts  uint16 (scans, channels), extendible, chunked: the counts as the board sends them
//   /gaps    {scan uint64, count uint64, reason string}: `count` scans missing before row `scan`
//   root attributes: format "korvo-recording", format_version 1, channels, ranges, range_codes,
//   volts_per_count, volts_offset (volts = counts * volts_per_count + volts_offset), scan_rate_hz,
//   rate_requested_hz, start_time_utc, start_time_source, board_product_id, board_name,
//   board_serial, library_version, tool_version; at the end complete and scans.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace korvo_tool {

// One channel of a recording in volts, and the rate its scans were taken at.
struct RecordedChannel {
    std::vector<double> Volts;
    double Rate;
};

// Reads one channel of an HDF5 recording in volts: CHANNEL -1 the first one of the file, else the
// board channel number as the recording names it. A UsageError for a file that is missing, one not
// in the recording layout, or a channel the recording does not hold.
RecordedChannel ReadRecordedChannel(const std::string &path, int channel);

// What a recording holds and where it came from; every writer puts down what its format can carry.
struct RecordingInfo {
    std::vector<uint32_t> Channels;   // board channel numbers, in the order of a scan
    std::vector<uint8_t> RangeCodes;  // one per channel
    double Rate = 0;                  // scans per second the board makes
    double RateRequested = 0;
    std::string StartTimeUtc, StartTimeSource;
    uint32_t ProductID = 0;
    std::string BoardName, BoardSerial;  // serial: 16 hex digits, "" without one
};

// Scans missing from a recording: Count scans of the acquisition lost before the file's row Scan.
struct RecordingGap {
    uint64_t Scan = 0, Count = 0;
    std::string Reason;
};

// A file being recorded. Write takes whole scans of counts, channels interleaved; FirstScan is the
// acquisition's index of the first of them (the time of a row is that index over the rate). Every
// failure is a ToolError naming the file and the system's reason.
class RecordingWriter {
public:
    virtual ~RecordingWriter() = default;
    // Once the acquisition has started (its start time known), before the first Write.
    virtual void Begin(const RecordingInfo &) {}
    virtual void Write(const uint16_t *counts, uint64_t scans, uint64_t firstScan) = 0;
    virtual void Gap(const RecordingGap &) {}
    // Puts everything written so far into the file, so that another reader, or a reader after a
    // crash, sees it.
    virtual void Flush() = 0;
    // Writes what the end knows (complete: every scan asked was written) and closes the file.
    virtual void Finish(bool complete, uint64_t scans) = 0;
};

enum class RecordingFormat { Csv, Bin, Hdf5 };

// The format named by --format, else by the file name (.bin, .h5 or .hdf5; anything else CSV).
RecordingFormat FormatOf(const std::string &format, const std::string &path);

// PATH "-" writes CSV or raw counts to stdout.
std::unique_ptr<RecordingWriter> OpenCsvWriter(const std::string &path, const RecordingInfo &info);
std::unique_ptr<RecordingWriter> OpenBinWriter(const std::string &path, const RecordingInfo &info);
// A UsageError for stdout, or when the tool was built without HDF5: checked before the recording
// starts by CheckHdf5Output.
std::unique_ptr<RecordingWriter> OpenHdf5Writer(const std::string &path, const RecordingInfo &info);
void CheckHdf5Output(const std::string &path);

// "writing FILE failed: REASON (WHAT)" as a ToolError, REASON the system's text of ERR.
[[noreturn]] void ThrowFileError(const std::string &doing, const std::string &path, int err,
                                 const std::string &what);

// The converter's stream between the library's callback thread and the thread that writes the
// file: a fixed set of buffers, so that memory stays the same for any length of recording. The
// callback copies each buffer the library hands it into a free one, or, when none is free (the
// file is written slower than the board sends), drops it and counts its bytes as lost; it never
// waits and never calls the library.
class StreamQueue {
public:
    StreamQueue(uint32_t bufferBytes, uint32_t buffers);
    // The library's callback (any thread): a buffer of samples, or the final call (data nullptr).
    void Put(const uint16_t *data, uint32_t bytes);
    void PutFinal();

    struct Taken {
        const uint8_t *Data = nullptr;
        uint32_t Bytes = 0;
        uint64_t Offset = 0;  // the stream's byte offset of the first byte
        uint32_t Slot = 0;
    };
    // Waits up to the milliseconds given for a buffer; false when none came (or the stream ended
    // and all were taken). Give each buffer back with Release once used.
    bool Take(Taken &taken, int milliseconds);
    void Release(const Taken &taken);
    bool Ended();                 // the final call came
    uint64_t BytesDropped();      // lost in the queue so far
    uint64_t BytesSeen();         // all bytes the library delivered, dropped ones included
    void Wake();                  // ends a Take now (a signal came)

private:
    std::mutex Lock;
    std::condition_variable Ready;
    std::vector<std::vector<uint8_t>> Buffers;
    std::vector<uint32_t> Sizes;
    std::vector<uint64_t> Offsets;
    std::vector<uint32_t> Free;
    std::vector<uint32_t> Filled;  // a ring of slot numbers, oldest at FilledHead
    size_t FilledHead = 0, FilledCount = 0;
    uint64_t Seen = 0, Dropped = 0;
    bool Final = false, Woken = false;
};

// Cuts the stream of bytes into whole scans for a writer: bytes that continue the stream complete
// the scan in progress; after a loss the scan it cut is dropped and writing goes on at the next
// whole scan, with a gap recorded for the scans missing. At most Limit scans of the acquisition
// (0: no limit) are passed on.
class ScanAssembler {
public:
    ScanAssembler(RecordingWriter &writer, uint32_t channels, uint64_t limit);
    void Feed(uint64_t offset, const uint8_t *data, uint32_t bytes);
    // After the last Feed: a loss at the very end (up to the stream's BytesSeen) becomes a gap.
    void FinishStream(uint64_t bytesSeen);
    uint64_t Written() const { return Rows; }
    uint64_t NextScan() const { return Expected; }  // the acquisition's index of the next scan
    // Every scan asked has come, written or lost.
    bool Full() const { return Limit && (Expected >= Limit || Pos / ScanBytes >= Limit); }
    uint64_t Gaps() const { return GapCount; }
    uint64_t LostScans() const { return Lost; }

private:
    void Emit(const uint8_t *bytes, uint64_t scans, uint64_t firstScan);
    void RecordGap(uint64_t upToScan);
    RecordingWriter &Out;
    uint32_t ScanBytes;
    uint64_t Limit;
    uint64_t Pos = 0;              // stream byte after the last one taken
    std::vector<uint8_t> Carry;    // the scan in progress, from its first byte
    std::vector<uint16_t> Aligned; // scans copied to 16-bit words
    uint64_t Rows = 0, Expected = 0, GapCount = 0, Lost = 0;
};

}  // namespace korvo_tool
