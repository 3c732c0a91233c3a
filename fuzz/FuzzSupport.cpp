/*
 * Backs the fuzz targets: it cuts an input into fields, writes files into a folder of this process
 * and plugs in simulated boards. A target's setup calls AttachBoard before SlotOf, which searches
 * the enumerated slots. Failed setup and broken properties both end in abort, so callers get no
 * error code to check.
 */
#include "FuzzSupport.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "KORVO.h"

namespace korvo::fuzz {

std::vector<uint8_t> Input::Bytes(size_t count) {
    // at_ never passes size_, so the subtraction cannot wrap: with 3 bytes left, Bytes(10) returns
    // 3 and the next call returns none.
    const size_t n = std::min(count, size_ - at_);
    std::vector<uint8_t> out(data_ + at_, data_ + at_ + n);
    at_ += n;
    return out;
}

std::string Input::RestText() {
    const std::vector<uint8_t> rest = Rest();
    return std::string(rest.begin(), rest.end());
}

namespace {

std::filesystem::path &Folder() {
    static std::filesystem::path folder = [] {
        // The process ID keeps targets running in parallel out of each other's files.
        std::filesystem::path p =
            std::filesystem::temp_directory_path() / ("korvo-fuzz-" + std::to_string(::getpid()));
        std::filesystem::create_directories(p);
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(Folder(), ignored);
        });
        return p;
    }();
    return folder;
}

}  // namespace

std::string TempPath(const std::string &name) { return (Folder() / name).string(); }

void WriteFile(const std::string &path, const void *data, size_t size) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(static_cast<const char *>(data), static_cast<std::streamsize>(size));
    if (!out) {
        std::fprintf(stderr, "cannot write %s\n", path.c_str());
        std::abort();
    }
}

uint32_t AttachBoard(uint32_t productId, uint32_t driverKind) {
    uint32_t boardId = 0;
    if (KORVOSIM_AttachBoard(productId, 0, driverKind, &boardId) != 0) {
        std::fprintf(stderr, "cannot attach a simulated board %04X\n", productId);
        std::abort();
    }
    // Called for its enumeration, which gives the board its slot; the returned mask is not needed.
    GetDevices();
    return boardId;
}

uint32_t SlotOf(uint32_t productId) {
    for (uint32_t slot = 0; slot < 32; ++slot) {
        uint32_t pid = 0, nameSize = 0, dios = 0, counters = 0;
        // Slots whose query fails are skipped; of two boards with the same product ID, the lower
        // slot wins.
        if (QueryDeviceInfo(slot, &pid, &nameSize, nullptr, &dios, &counters) == 0 && pid == productId) return slot;
    }
    std::fprintf(stderr, "no slot holds a board %04X\n", productId);
    std::abort();
}

void Violation(const char *what) {
    std::fprintf(stderr, "property violated: %s\n", what);
    // libFuzzer catches the abort signal and saves the input that caused it.
    std::abort();
}

}  // namespace korvo::fuzz
