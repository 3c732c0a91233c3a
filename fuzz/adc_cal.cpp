// The converter's calibration: names and files through ADC_SetCal on a simulated board.
//   byte 0   bit 0 clear: a calibration name, ":" and the rest of the input (the recipes and
//            every other name beginning with ':'); set: a calibration file of the rest
//   byte 1   CalMode of the caller's block (which table a one-table file goes to)
//   bytes 2-5  the file's size: one of the sizes around one and two tables, or the input's own
//   rest     the name, or the file's contents, repeated to fill its size
// Afterwards the caller's block must be back on the board, and a file that loaded must be in
// the tables exactly; both tables are reset to the identity before every input.
#include <algorithm>
#include <cstring>
#include <string>

#include "adc/AdcInternal.h"
#include "adc/CalTable.h"
#include "FuzzSupport.h"
#include "KORVO.h"
#include "sim/AdcModel.h"

namespace {

using namespace korvo;

constexpr uint32_t kProduct = 0x8040;  // 16 channels, 20-byte block, with calibration tables
uint32_t boardId = 0, slot = 0;
std::string filePath;

bool Documented(uint32_t result) {
    switch (result) {
        case KORVO_SUCCESS:
        case KORVO_ERROR_INVALID_DATA:    // :AUTO: with a reference outside its window
        case KORVO_ERROR_SHORT:           // a file below one table
        case KORVO_ERROR_UNKNOWN_CAL_NAME:
            return true;
        default:
            return false;
    }
}

// A table as the file holds it at `from`, compared whole (little-endian words, as on this host).
bool TableIs(const std::vector<uint16_t> &table, const std::vector<uint8_t> &file, size_t from) {
    return std::memcmp(table.data(), file.data() + from, adc::kCalTableBytes) == 0;
}

// `pattern` repeated over `size` bytes (zeros for an empty pattern), by doubling copies.
std::vector<uint8_t> Repeated(const std::vector<uint8_t> &pattern, size_t size) {
    std::vector<uint8_t> out(size);
    if (pattern.empty() || size == 0) return out;
    size_t filled = std::min(pattern.size(), size);
    std::memcpy(out.data(), pattern.data(), filled);
    while (filled < size) {
        const size_t n = std::min(filled, size - filled);
        std::memcpy(out.data() + filled, out.data(), n);
        filled += n;
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    boardId = fuzz::AttachBoard(kProduct, KORVOSIM_GENERIC_DRIVER);
    slot = fuzz::SlotOf(kProduct);
    KORVOSIM_SetStreamPacing(boardId, 0);
    filePath = fuzz::TempPath("cal.bin");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzz::Input input(data, size);
    const bool isFile = input.Byte() & 1;
    const uint8_t calMode = input.Byte();
    const uint32_t sizeChoice = input.Long();
    const std::vector<uint8_t> rest = input.Rest();

    const std::shared_ptr<sim::Board> board = sim::Bus::Instance().Find(boardId);
    static const std::vector<uint16_t> identity = adc::IdentityTable();
    static bool tablesChanged = true;
    if (tablesChanged) {
        sim::AdcModel::SetTable(*board, true, identity);
        sim::AdcModel::SetTable(*board, false, identity);
        tablesChanged = false;
    }
    std::vector<uint8_t> block(20, 0);
    block[adc::kCalModeByte] = calMode;
    uint32_t blockSize = static_cast<uint32_t>(block.size());
    if (ADC_SetConfig(slot, block.data(), &blockSize) != KORVO_SUCCESS) fuzz::Violation("the block is written");

    std::string name;
    std::vector<uint8_t> file;
    if (isFile) {
        // Whole tables take most of an execution to load; about one input in eight is one.
        static const uint32_t kSizes[] = {131071, 131072, 131073, 262143, 262144, 262145};
        const uint32_t choice = sizeChoice % 48;
        const size_t fileSize = choice < 6     ? kSizes[choice]
                                : choice == 6 ? (sizeChoice >> 5) % 300000
                                : choice == 7 ? (sizeChoice >> 5) % 131072
                                              : rest.size();
        file = Repeated(rest, fileSize);
        fuzz::WriteFile(filePath, file.data(), file.size());
        name = filePath;
    } else {
        name = ":" + std::string(rest.begin(), rest.end());
    }

    const uint32_t result = ADC_SetCal(slot, name.c_str());
    if (!Documented(result)) fuzz::Violation("ADC_SetCal gives a code it does not document");
    if (sim::AdcModel::Block(*board) != block) fuzz::Violation("the caller's block is back on the board");

    if (result != KORVO_SUCCESS) {
        if (isFile && file.size() >= adc::kCalTableBytes) fuzz::Violation("a file of a table or more loads");
        if (isFile && result != KORVO_ERROR_SHORT) fuzz::Violation("a file below one table is short");
        return 0;
    }
    tablesChanged = true;
    const std::vector<uint16_t> bipolar = sim::AdcModel::Table(*board, true);
    const std::vector<uint16_t> unipolar = sim::AdcModel::Table(*board, false);
    if (isFile && file.size() >= 2 * adc::kCalTableBytes) {
        if (!TableIs(bipolar, file, 0) || !TableIs(unipolar, file, adc::kCalTableBytes))
            fuzz::Violation("a two-table file is in both tables");
    } else if (isFile && file.size() >= adc::kCalTableBytes) {
        const bool toBipolar = calMode & 4;
        if (!TableIs(toBipolar ? bipolar : unipolar, file, 0) || (toBipolar ? unipolar : bipolar) != identity)
            fuzz::Violation("a one-table file is in the table of the caller's CalMode alone");
    } else if (isFile) {
        fuzz::Violation("a file below one table is short");
    } else if (std::strcmp(name.c_str(), ":1TO1:") == 0 || std::strcmp(name.c_str(), ":NONE:") == 0) {
        if (bipolar != identity || unipolar != identity)
            fuzz::Violation("the identity names load the identity");
    }
    return 0;
}
