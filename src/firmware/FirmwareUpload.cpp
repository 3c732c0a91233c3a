// Loading firmware into boards that wait for it. A waiting board shows only its USB controller on
// the vendor driver's generic interface; the host holds the controller's CPU in reset (byte 1 at
// its reset register 0xE600), stores the image's data records with request 160 at their addresses,
// and lets the CPU run (byte 0). The board then leaves the bus and comes back as itself, found by
// the next enumeration.
#include <algorithm>
#include <cctype>
#include <filesystem>

#include "core/Core.h"
#include "core/Guard.h"
#include "firmware/HexText.h"
#include "protocol/Core.h"

namespace korvo {
namespace {

std::string Trimmed(const std::string &text) {
    size_t first = 0, last = text.size();
    while (first < last && static_cast<unsigned char>(text[first]) <= 32) ++first;
    while (last > first && static_cast<unsigned char>(text[last - 1]) <= 32) --last;
    return text.substr(first, last - first);
}

std::string Upper(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return text;
}

bool FileExists(const std::string &name) {
    std::error_code error;
    return std::filesystem::is_regular_file(std::filesystem::path(name), error);
}

}  // namespace

std::vector<TPIDFirmData> ReadFirmwareList(const std::string &list) {
    using namespace hex;
    std::vector<TPIDFirmData> images;
    for (const std::string &line : SplitLines(list)) {
        if (line.empty() || line[0] == ';') continue;
        const auto [key, file] = SplitAtChar(line, '=');
        if (key.empty() || file.empty() || !IsHexText(key) || !FileExists(file)) continue;
        std::string content;
        if (!ReadTextFile(file, content)) continue;
        TPIDFirmData image;
        try {
            image.FirmContent = ParseHexImage(SplitLines(Upper(Trimmed(content))));
            image.PID = static_cast<uint16_t>(HexToInt(key) & 0x7FFF);
        } catch (const HexError &) {
            continue;
        }
        if (image.FirmContent.empty()) continue;
        images.push_back(std::move(image));
    }
    return images;
}

namespace {

// The product ID in a waiting board's path: the four hex digits after "PID_", bit 15 cleared.
bool PathProductId(const std::string &path, uint16_t &pid) {
    const std::string upper = Upper(path);
    const size_t at = upper.find("PID_");
    if (at == std::string::npos) return false;
    const std::string digits = upper.substr(at + 4, 4);
    if (digits.size() != 4 || !hex::IsHexText(digits)) return false;
    pid = static_cast<uint16_t>(hex::HexToInt(digits) & 0x7FFF);
    return true;
}

// Holds the CPU, loads the image and releases the CPU. False when the board refused the hold.
bool LoadImage(PlatformHandle handle, const THexChunks &image) {
    if (HandleControlWrite(handle, kControllerMemoryRequest, kCpuResetRegister, 0, 1, &kCpuHold) != KORVO_SUCCESS)
        return false;
    // A failed chunk is not retried: the board restarts either way and can be loaded again.
    for (const THexChunk &chunk : image)
        HandleControlWrite(handle, kControllerMemoryRequest, chunk.Addr, 0, static_cast<uint32_t>(chunk.Data.size()),
                           chunk.Data.data());
    HandleControlWrite(handle, kControllerMemoryRequest, kCpuResetRegister, 0, 1, &kCpuRun);
    return true;
}

}  // namespace
}  // namespace korvo

using namespace korvo;

uint32_t KORVO_UploadD15LoFirmwaresByPID(const char *pFileList) {
    uint32_t count = 0;
    try {
        EnsureLibraryAttached();
        const std::vector<TPIDFirmData> images = ReadFirmwareList(pFileList ? pFileList : "");
        Platform &platform = ThePlatform();
        for (const std::string &path : EnumerateInterfacePaths(InterfaceClass::Firmware)) {
            uint16_t pid = 0;
            if (!PathProductId(path, pid)) continue;
            // The last entry for a product ID wins.
            const auto image = std::find_if(images.rbegin(), images.rend(),
                                            [&](const TPIDFirmData &candidate) { return candidate.PID == pid; });
            if (image == images.rend()) continue;
            const PlatformHandle handle = platform.OpenPath(path, false);
            if (handle == 0 || handle == kInvalidHandle) continue;
            if (LoadImage(handle, image->FirmContent)) ++count;
            platform.CloseHandle(handle);
        }
    } catch (...) {
        LetThreadEnd();
        SetThreadLastError(KORVO_ERROR_INTERNAL);
        return count;
    }
    SetThreadLastError(KORVO_SUCCESS);
    return count;
}

uint32_t KORVO_UploadFirmware(void) { return KORVO_ERROR_NOT_SUPPORTED; }
