// Files on POSIX systems: open, read, write and fstat on a descriptor, with errno turned into the
// Windows numbers the library reports everywhere. The descriptor is not locked: POSIX files are
// shared for reading and writing as they stand.
#include "transport/Files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "KORVO.h"

namespace korvo {
namespace {

struct ErrnoMapping {
    int error;
    uint32_t windowsError;
};

// One row per errno a file call can give, and the Windows number it becomes. Others become 31, a
// failure without a more precise number.
constexpr ErrnoMapping kErrnoTable[] = {
    {ENOENT, KORVO_ERROR_NO_BOARD},            // 2 ERROR_FILE_NOT_FOUND
    {ENOTDIR, KORVO_ERROR_PATH_NOT_FOUND},     // 3: a part of the path is not a folder
    {EACCES, KORVO_ERROR_ACCESS_DENIED},       // 5 ERROR_ACCESS_DENIED
    {EPERM, KORVO_ERROR_ACCESS_DENIED},
    {EISDIR, KORVO_ERROR_ACCESS_DENIED},       // Windows refuses a folder opened as a file so
    {EMFILE, KORVO_ERROR_BUSY},                // 4 ERROR_TOO_MANY_OPEN_FILES
    {ENFILE, KORVO_ERROR_BUSY},
    {ETXTBSY, KORVO_ERROR_SHARING_VIOLATION},  // 32: a running program's image
    {ENOSPC, KORVO_ERROR_DISK_FULL},
    {EDQUOT, KORVO_ERROR_DISK_FULL},
    {EROFS, KORVO_ERROR_WRITE_PROTECTED},
    {EFBIG, KORVO_ERROR_FILE_TOO_LARGE},
    {ENAMETOOLONG, KORVO_ERROR_NAME_TOO_LONG},
};

uint32_t LastFileError() {
    const int error = errno;
    for (const ErrnoMapping &m : kErrnoTable) {
        if (m.error == error) return m.windowsError;
    }
    return KORVO_ERROR_TRANSFER_FAILED;
}

int Descriptor(intptr_t handle) { return static_cast<int>(handle); }

}  // namespace

uint32_t TFile::OpenForRead(const char *path) {
    Close();
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return LastFileError();
    // A folder opens for reading here but not on Windows; refuse it as Windows does, at the open.
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        ::close(fd);
        return KORVO_ERROR_ACCESS_DENIED;
    }
    handle_ = fd;
    return KORVO_SUCCESS;
}

uint32_t TFile::CreateForReadWrite(const char *path) {
    Close();
    const int fd = ::open(path, O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return LastFileError();
    handle_ = fd;
    return KORVO_SUCCESS;
}

uint32_t TFile::Size(uint64_t &size) const {
    struct stat st {};
    if (::fstat(Descriptor(handle_), &st) != 0) return LastFileError();
    size = static_cast<uint64_t>(st.st_size);
    return KORVO_SUCCESS;
}

// read() and write() may move less than asked (a signal, a pipe); carry on until the end of the
// file or a failure, as the Windows calls do for files.
uint32_t TFile::Read(void *data, uint32_t size, uint32_t &done) {
    done = 0;
    while (done < size) {
        const ssize_t n = ::read(Descriptor(handle_), static_cast<char *>(data) + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return LastFileError();
        if (n == 0) break;
        done += static_cast<uint32_t>(n);
    }
    return KORVO_SUCCESS;
}

uint32_t TFile::Write(const void *data, uint32_t size, uint32_t &done) {
    done = 0;
    while (done < size) {
        const ssize_t n = ::write(Descriptor(handle_), static_cast<const char *>(data) + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return LastFileError();
        if (n == 0) break;
        done += static_cast<uint32_t>(n);
    }
    return KORVO_SUCCESS;
}

void TFile::Close() {
    if (handle_ == kNoFile) return;
    ::close(Descriptor(handle_));
    handle_ = kNoFile;
}

}  // namespace korvo
