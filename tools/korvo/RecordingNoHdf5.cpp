// A tool built without HDF5 (Debian: libhdf5-dev; none for Windows) writes CSV and raw counts only.
#include "Recording.h"
#include "Tool.h"

namespace korvo_tool {

namespace {
const char *const kNoHdf5 = KORVO_TOOL_NO_HDF5;  // why, from Recording.cmake
}

void CheckHdf5Output(const std::string &path) {
    throw UsageError("--out " + path + ": " + kNoHdf5 + "; record to FILE.csv or FILE.bin instead");
}

std::unique_ptr<RecordingWriter> OpenHdf5Writer(const std::string &path, const RecordingInfo &) {
    CheckHdf5Output(path);
    return nullptr;
}

RecordedChannel ReadRecordedChannel(const std::string &path, int) {
    throw UsageError(path + ": " + kNoHdf5 + ", so it cannot read HDF5 recordings");
}

}  // namespace korvo_tool
