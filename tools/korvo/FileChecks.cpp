// Files the user names, checked and told as file errors (see FileChecks.h).
#include "FileChecks.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>

#include "Tool.h"

namespace korvo_tool {

namespace {

using File = std::unique_ptr<FILE, int (*)(FILE *)>;

// Callers have no return after this call: the throw is what lets the code behind a check assume
// that it passed.
[[noreturn]] void Fail(const std::string &path, const std::string &what, const std::string &problem) {
    throw ToolError(what + " " + path + ": " + problem);
}

// The system's words for the last failure of a file call.
std::string SystemText(int error) { return error ? std::strerror(error) : "unknown error"; }

File OpenForReading(const std::string &path, const std::string &what) {
    std::error_code ec;
    // On Linux fopen opens a directory for reading and only the read fails, so a directory is told
    // first. The error_code form does not throw: a missing path counts as no directory, and fopen
    // then gives the system's reason.
    if (std::filesystem::is_directory(path, ec)) Fail(path, what, "is a directory, not a file");
    errno = 0;
    File file(std::fopen(path.c_str(), "rb"), std::fclose);
    if (!file) Fail(path, what, "cannot open: " + SystemText(errno));
    return file;
}

void CheckSize(const std::string &path, const std::string &what, uint64_t size, uint64_t expectedSize) {
    if (expectedSize != 0 && size != expectedSize)
        Fail(path, what, std::to_string(size) + " bytes, expected " + std::to_string(expectedSize));
}

std::vector<uint8_t> ReadAll(FILE *file, const std::string &path, const std::string &what) {
    std::vector<uint8_t> bytes;
    uint8_t chunk[65536];
    size_t got;
    errno = 0;
    while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0) bytes.insert(bytes.end(), chunk, chunk + got);
    // fread returns 0 at the end of the file and on an error alike; ferror tells the two apart.
    if (std::ferror(file)) Fail(path, what, "cannot read: " + SystemText(errno));
    return bytes;
}

}  // namespace

void CheckInputFile(const std::string &path, const std::string &what, uint64_t expectedSize) {
    File file = OpenForReading(path, what);
    std::error_code ec;
    // A regular file tells its size; anything else (a pipe) is read through to learn it.
    const bool regular = std::filesystem::is_regular_file(path, ec);
    uint64_t size = regular ? std::filesystem::file_size(path, ec) : 0;
    // When the size query itself fails, the size is learned as for a pipe, by reading to the end.
    if (!regular || ec) size = ReadAll(file.get(), path, what).size();
    CheckSize(path, what, size, expectedSize);
}

std::vector<uint8_t> ReadInputFile(const std::string &path, const std::string &what, uint64_t expectedSize) {
    File file = OpenForReading(path, what);
    std::vector<uint8_t> bytes = ReadAll(file.get(), path, what);
    CheckSize(path, what, bytes.size(), expectedSize);
    return bytes;
}

void CheckOutputFile(const std::string &path, const std::string &what) {
    std::error_code ec;
    if (std::filesystem::is_directory(path, ec)) Fail(path, what, "is a directory, not a file");
    // Asked before the fopen below, which creates a missing file: afterwards a new name could not
    // be told from an old one, and the removal at the end depends on it.
    const bool existed = std::filesystem::exists(path, ec);
    errno = 0;
    // Appending changes nothing in a file that is there; a new one is made and removed again.
    FILE *file = std::fopen(path.c_str(), "ab");
    if (!file) Fail(path, what, std::string(existed ? "cannot write" : "cannot create") + ": " + SystemText(errno));
    std::fclose(file);
    if (!existed) std::remove(path.c_str());
}

void WriteOutputFile(const std::string &path, const std::string &what, const std::vector<uint8_t> &bytes) {
    std::error_code ec;
    if (std::filesystem::is_directory(path, ec)) Fail(path, what, "is a directory, not a file");
    errno = 0;
    File file(std::fopen(path.c_str(), "wb"), std::fclose);
    if (!file) Fail(path, what, "cannot create: " + SystemText(errno));
    bool ok = std::fwrite(bytes.data(), 1, bytes.size(), file.get()) == bytes.size();
    // Kept before fclose, which may overwrite errno; the first failure is the one reported.
    int error = errno;
    // Bytes may sit in the stream's buffer until fclose, so a full disk can show up only there.
    // The deleter would drop that result; releasing the file lets it be tested and keeps the
    // stream from being closed twice.
    FILE *raw = file.release();
    if (std::fclose(raw) != 0 && ok) {
        ok = false;
        error = errno;
    }
    if (!ok) Fail(path, what, "cannot write: " + SystemText(error));
}

}  // namespace korvo_tool
