// The seam's file services, which each back end implements for its system: files that callers
// name (calibration tables), read and written whole. Every failure is reported as a Windows error
// number on every platform, as all the library's results are: KORVO_ERROR_NO_BOARD for a file that
// is not there, KORVO_ERROR_PATH_NOT_FOUND for a folder on the way that is not,
// KORVO_ERROR_ACCESS_DENIED for access refused or a folder where a file was expected,
// KORVO_ERROR_TRANSFER_FAILED when the system gave no number at all.
//
// Files are opened shared for reading and writing, so that another program may look at a table
// while it is being loaded or saved.
#pragma once

#include <cstdint>

namespace korvo {

class TFile {
public:
    TFile() = default;
    TFile(const TFile &) = delete;
    TFile &operator=(const TFile &) = delete;
    ~TFile() { Close(); }

    // Opens an existing file for reading.
    uint32_t OpenForRead(const char *path);
    // Creates the file for reading and writing, emptying it when it exists.
    uint32_t CreateForReadWrite(const char *path);
    // The file's length in bytes.
    uint32_t Size(uint64_t &size) const;
    // Reads up to `size` bytes; `done` is the count read, below `size` only at the end of the file.
    uint32_t Read(void *data, uint32_t size, uint32_t &done);
    // Writes `size` bytes; `done` is the count written, below `size` only when the system stopped.
    uint32_t Write(const void *data, uint32_t size, uint32_t &done);
    // Closes the file; nothing when none is open.
    void Close();
    bool IsOpen() const { return handle_ != kNoFile; }

private:
    static constexpr intptr_t kNoFile = -1;  // neither a descriptor nor a handle of the system
    intptr_t handle_ = kNoFile;
};

}  // namespace korvo
