// Recordings as text and as raw counts: CSV (time and volts per channel) and the little-endian
// 16-bit counts, scans after scans.
#include <bit>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "Recording.h"
#include "Tool.h"

namespace korvo_tool {

namespace {

bool EndsWith(const std::string &text, const char *tail) {
    const size_t n = std::strlen(tail);
    if (text.size() < n) return false;
    for (size_t i = 0; i < n; ++i)
        if (std::tolower(static_cast<unsigned char>(text[text.size() - n + i])) != tail[i]) return false;
    return true;
}

std::string ShownName(const std::string &path) { return path == "-" ? "stdout" : path; }

// A file of the tool's, or stdout; every failure of the system is told with its reason.
class OutputFile {
public:
    OutputFile(const std::string &path, bool binary) : Path(path) {
        if (path == "-") {
            File = stdout;
            return;
        }
        File = std::fopen(path.c_str(), binary ? "wb" : "w");
        if (!File) ThrowFileError("creating", path, errno, "a file the tool may create or overwrite");
        // Big writes: a recording is written in large pieces and flushed about twice a second.
        std::setvbuf(File, nullptr, _IOFBF, 1 << 20);
    }
    ~OutputFile() {
        if (File && File != stdout) std::fclose(File);
    }
    void Put(const void *data, size_t bytes) {
        errno = 0;
        if (std::fwrite(data, 1, bytes, File) != bytes) Fail();
    }
    void Flush() {
        errno = 0;
        if (std::fflush(File) != 0 || std::ferror(File)) Fail();
    }
    void Close() {
        Flush();
        FILE *file = File;
        File = nullptr;
        if (file != stdout && std::fclose(file) != 0) Fail();
    }
    uint64_t Scans = 0;  // whole scans handed to the file so far

private:
    [[noreturn]] void Fail() {
        const int err = errno ? errno : EIO;
        ThrowFileError("writing", ShownName(Path), err,
                       std::to_string(Scans) + " scans were written before; the recording stopped there");
    }
    std::string Path;
    FILE *File = nullptr;
};

// Digits of an unsigned number, at the end of a buffer of 20 characters; returns the first.
char *Digits(uint64_t value, char *end) {
    do {
        *--end = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value);
    return end;
}

class CsvWriter : public RecordingWriter {
public:
    CsvWriter(const std::string &path, const RecordingInfo &info) : File(path, false), Rate(info.Rate) {
        std::string header = "time_s";
        for (uint32_t c : info.Channels) header += ",ch" + std::to_string(c) + "_V";
        header += '\n';
        File.Put(header.data(), header.size());
        // A count has 65536 values: each range's texts are made once, exactly as printf makes them.
        Columns.reserve(info.RangeCodes.size());
        for (uint8_t code : info.RangeCodes) {
            auto &table = Tables[code & 7];
            if (table.empty()) {
                table.resize(65536 * kCell);
                for (uint32_t c = 0; c < 65536; ++c) {
                    char *cell = &table[c * kCell];
                    int n = std::snprintf(cell + 1, kCell - 1, ",%.6f", CountsToVolts(static_cast<uint16_t>(c), code));
                    cell[0] = static_cast<char>(n);
                }
            }
            Columns.push_back(&table);
        }
    }

    void Write(const uint16_t *counts, uint64_t scans, uint64_t firstScan) override {
        const size_t n = Columns.size();
        for (uint64_t s = 0; s < scans; ++s) {
            AppendTime(firstScan + s);
            for (size_t i = 0; i < n; ++i) {
                const char *cell = &(*Columns[i])[counts[s * n + i] * kCell];
                Text.append(cell + 1, static_cast<size_t>(cell[0]));
            }
            Text += '\n';
        }
        Pending += scans;
        if (Text.size() > (1 << 20)) Drain();
    }
    void Flush() override {
        Drain();
        File.Flush();
    }
    void Finish(bool, uint64_t) override {
        Drain();
        File.Close();
    }

private:
    static constexpr size_t kCell = 16;  // a length byte and ",-10.000000"

    // The time of scan INDEX, index / rate, in seconds with nine decimals. It is computed from the
    // index, never summed, and in extended precision, so that it stays exact to the nanosecond and
    // strictly increasing for any length of recording.
    void AppendTime(uint64_t index) {
        const long double ns = std::round(static_cast<long double>(index) * 1e9L / static_cast<long double>(Rate));
        const auto total = static_cast<uint64_t>(ns);
        char buffer[40];
        char *end = buffer + sizeof buffer;
        char *at = Digits(total % 1000000000u, end);
        while (end - at < 9) *--at = '0';
        *--at = '.';
        at = Digits(total / 1000000000u, at);
        Text.append(at, static_cast<size_t>(end - at));
    }
    void Drain() {
        File.Put(Text.data(), Text.size());
        Text.clear();
        File.Scans += Pending;
        Pending = 0;
    }

    OutputFile File;
    double Rate;
    std::vector<char> Tables[8];
    std::vector<const std::vector<char> *> Columns;
    std::string Text;
    uint64_t Pending = 0;  // rows in Text
};

class BinWriter : public RecordingWriter {
public:
    BinWriter(const std::string &path, const RecordingInfo &info)
        : File(path, true), Channels(static_cast<uint32_t>(info.Channels.size())) {}
    void Write(const uint16_t *counts, uint64_t scans, uint64_t) override {
        const size_t words = static_cast<size_t>(scans) * Channels;
        if constexpr (std::endian::native == std::endian::big) {
            Swapped.assign(counts, counts + words);
            for (uint16_t &w : Swapped) w = static_cast<uint16_t>((w >> 8) | (w << 8));
            counts = Swapped.data();
        }
        File.Put(counts, words * 2);
        File.Scans += scans;
    }
    void Flush() override { File.Flush(); }
    void Finish(bool, uint64_t) override { File.Close(); }

private:
    OutputFile File;
    uint32_t Channels;
    std::vector<uint16_t> Swapped;
};

}  // namespace

void ThrowFileError(const std::string &doing, const std::string &path, int err, const std::string &what) {
    throw ToolError(doing + " " + path + " failed: " + std::strerror(err) + " (" + what + ")");
}

RecordingFormat FormatOf(const std::string &format, const std::string &path) {
    if (format == "bin") return RecordingFormat::Bin;
    if (format == "h5") return RecordingFormat::Hdf5;
    if (format == "csv") return RecordingFormat::Csv;
    if (EndsWith(path, ".bin")) return RecordingFormat::Bin;
    if (EndsWith(path, ".h5") || EndsWith(path, ".hdf5")) return RecordingFormat::Hdf5;
    return RecordingFormat::Csv;
}

std::unique_ptr<RecordingWriter> OpenCsvWriter(const std::string &path, const RecordingInfo &info) {
    return std::make_unique<CsvWriter>(path, info);
}

std::unique_ptr<RecordingWriter> OpenBinWriter(const std::string &path, const RecordingInfo &info) {
    return std::make_unique<BinWriter>(path, info);
}

}  // namespace korvo_tool
