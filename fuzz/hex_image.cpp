// The Intel HEX reader: any text cut into lines and read as an image. An accepted image holds
// only well-formed data records, so every chunk must be the data of one line of the text.
#include <string>

#include "firmware/HexText.h"
#include "FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    using namespace korvo;
    const std::string text(reinterpret_cast<const char *>(data), size);
    const std::vector<std::string> lines = hex::SplitLines(text);
    const THexChunks chunks = ParseHexImage(lines);
    if (chunks.size() > lines.size()) fuzz::Violation("more chunks than lines");
    size_t bytes = 0;
    for (const THexChunk &chunk : chunks) {
        if (chunk.Data.size() > 255) fuzz::Violation("a record holds at most 255 bytes");
        bytes += 2 * chunk.Data.size() + 11;
    }
    if (bytes > text.size()) fuzz::Violation("the chunks hold more than the text");
    return 0;
}
