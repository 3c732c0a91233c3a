// Files on Windows: CreateFileA, ReadFile, WriteFile and GetFileSizeEx, shared for reading and
// writing; GetLastError is already the number the library reports.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include "KORVO.h"
#include "transport/Files.h"

namespace korvo {
namespace {

// Call it right after the failing call, since another system call in between could replace the
// thread's error. A failure that left 0 behind still comes back as a failure number.
uint32_t LastFileError() {
    const DWORD error = ::GetLastError();
    return error != 0 ? static_cast<uint32_t>(error) : KORVO_ERROR_TRANSFER_FAILED;
}

HANDLE Handle(intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

uint32_t Open(const char *path, DWORD access, DWORD disposition, intptr_t &handle) {
    const HANDLE h = ::CreateFileA(path, access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, disposition,
                                   FILE_ATTRIBUTE_NORMAL, nullptr);
    // CreateFileA signals failure with INVALID_HANDLE_VALUE, not null. `handle` is then left as it
    // was, so after the callers' Close() it still holds kNoFile.
    if (h == INVALID_HANDLE_VALUE) return LastFileError();
    handle = reinterpret_cast<intptr_t>(h);
    return KORVO_SUCCESS;
}

}  // namespace

uint32_t TFile::OpenForRead(const char *path) {
    // Closing first keeps a handle from an earlier open from leaking when the object is reused.
    Close();
    return Open(path, GENERIC_READ, OPEN_EXISTING, handle_);
}

uint32_t TFile::CreateForReadWrite(const char *path) {
    Close();
    // CREATE_ALWAYS empties a file that already exists.
    return Open(path, GENERIC_READ | GENERIC_WRITE, CREATE_ALWAYS, handle_);
}

uint32_t TFile::Size(uint64_t &size) const {
    LARGE_INTEGER length{};
    if (!::GetFileSizeEx(Handle(handle_), &length)) return LastFileError();
    size = static_cast<uint64_t>(length.QuadPart);
    return KORVO_SUCCESS;
}

// One call moves everything for a file, short only at its end; the loop covers the rest.
uint32_t TFile::Read(void *data, uint32_t size, uint32_t &done) {
    done = 0;
    while (done < size) {
        DWORD n = 0;
        if (!::ReadFile(Handle(handle_), static_cast<char *>(data) + done, size - done, &n, nullptr))
            return LastFileError();
        // Success with 0 bytes means the end of the file. With 60 bytes left and 100 asked for,
        // the first pass gets 60, the second asks for 40 and gets 0, and the result is
        // KORVO_SUCCESS with done = 60, so callers must compare done with size.
        if (n == 0) break;
        done += n;
    }
    return KORVO_SUCCESS;
}

uint32_t TFile::Write(const void *data, uint32_t size, uint32_t &done) {
    done = 0;
    while (done < size) {
        DWORD n = 0;
        if (!::WriteFile(Handle(handle_), static_cast<const char *>(data) + done, size - done, &n, nullptr))
            return LastFileError();
        if (n == 0) break;
        done += n;
    }
    return KORVO_SUCCESS;
}

void TFile::Close() {
    if (handle_ == kNoFile) return;
    ::CloseHandle(Handle(handle_));
    // Without this reset a second Close() would pass on a handle value that the system may have
    // given to something else by then.
    handle_ = kNoFile;
}

}  // namespace korvo
