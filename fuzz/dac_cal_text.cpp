// The analog outputs' calibration text: one integer per line, 65536 lines. The first byte picks
// the text: the input alone (every line read until one is refused or the text ends short), or,
// when its low four bits are all set, the input's lines followed by enough lines of "0" to fill
// the table, so that a text of valid lines loads (a filled text costs 65536 lines to read).
#include <string>

#include "dac/DacInternal.h"
#include "FuzzSupport.h"

namespace {

const std::string &Filler() {
    static const std::string filler = [] {
        std::string text;
        for (int i = 0; i < 65536; ++i) text += "\n0";
        return text;
    }();
    return filler;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    using namespace korvo;
    fuzz::Input input(data, size);
    const bool filled = (input.Byte() & 0x0F) == 0x0F;
    std::string text = input.RestText();
    if (filled) text += Filler();
    std::vector<uint16_t> table;
    const uint32_t result = dac::ParseCalibrationText(text, table);
    if (result != KORVO_SUCCESS && result != KORVO_ERROR_SHORT && result != KORVO_ERROR_INVALID_DATA)
        fuzz::Violation("a result the reader does not give");
    if (table.size() != 65536) fuzz::Violation("the table has 65536 entries");
    if (filled && result == KORVO_ERROR_SHORT) fuzz::Violation("65536 lines of 0 fill the table");
    return 0;
}
