// The firmware list ("PID=file" lines) and the whole upload on a simulated board that waits for
// firmware. An input is the list, a zero byte, and the text of the image file "a.hex"; the run
// works in its own folder, so that the list can name the image as "a.hex". The board waits as
// product 8040 (its path says PID_8040). A board that has taken an image would leave the bus at
// the next enumeration and come back running; the target takes back its restart instead, so that
// the same board waits for the next input.
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "firmware/HexText.h"
#include "FuzzSupport.h"
#include "KORVO.h"
#include "sim/SimInternals.h"

namespace {

constexpr uint32_t kWaitingProduct = 0x8040;

std::shared_ptr<korvo::sim::Board> board;

// What a load leaves on the board: its restart, the held CPU, the loaded bytes.
void KeepWaiting() {
    std::lock_guard<std::mutex> lock(board->Mutex());
    board->Impl().restartPending.store(false);
    board->Maintenance.CpuHeld = false;
    board->Maintenance.ImageBytesLoaded = 0;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    const std::string image = korvo::fuzz::TempPath("a.hex");
    korvo::fuzz::WriteFile(image, "", 0);
    if (::chdir(korvo::fuzz::TempPath("").c_str()) != 0) std::abort();
    board = korvo::sim::Bus::Instance().Find(korvo::fuzz::AttachBoard(kWaitingProduct, KORVOSIM_AWAITING_FIRMWARE));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    using namespace korvo;
    const std::string input(reinterpret_cast<const char *>(data), size);
    const size_t split = input.find('\0');
    const std::string list = input.substr(0, split);
    const std::string image = split == std::string::npos ? std::string() : input.substr(split + 1);
    fuzz::WriteFile("a.hex", image.data(), image.size());

    // The reader alone first: an exception it lets out would be hidden by the export's guard.
    const std::vector<TPIDFirmData> images = ReadFirmwareList(list);
    for (const TPIDFirmData &entry : images) {
        if (entry.PID & 0x8000) fuzz::Violation("bit 15 of a listed product ID is cleared");
        if (entry.FirmContent.empty()) fuzz::Violation("a listed image holds data records");
    }

    const uint32_t loaded = KORVO_UploadD15LoFirmwaresByPID(list.c_str());
    if (KORVO_GetLastError() != KORVO_SUCCESS) fuzz::Violation("the upload reports a failure");
    if (loaded > 1) fuzz::Violation("one waiting board is loaded at most once");
    bool listed = false;
    for (const TPIDFirmData &entry : images) listed |= entry.PID == (kWaitingProduct & 0x7FFF);
    if (loaded == 1 && !listed) fuzz::Violation("a board is loaded only with an image listed for it");
    KeepWaiting();
    return 0;
}
