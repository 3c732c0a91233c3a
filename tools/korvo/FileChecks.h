// Files the user names: checked before any board is touched, and their errors told as file
// errors (a ToolError, exit 1) that say which file it was, what went wrong in the system's words,
// and what was expected of it:
//   "WHAT PATH: cannot open: No such file or directory"
//   "WHAT PATH: 100 bytes, expected 262144"
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace korvo_tool {

// The file can be opened for reading and is a regular file; with expectedSize not 0 it also has
// exactly that many bytes.
void CheckInputFile(const std::string &path, const std::string &what, uint64_t expectedSize /*0: any*/);

// The whole file, after the checks of CheckInputFile.
std::vector<uint8_t> ReadInputFile(const std::string &path, const std::string &what, uint64_t expectedSize = 0);

// The file can be written: an existing regular file that may be written, or a new name in a
// directory that takes it. Nothing is changed: a file made to try the directory is removed again.
void CheckOutputFile(const std::string &path, const std::string &what);

// Writes the bytes to the file (replacing it); a failure says which file and why.
void WriteOutputFile(const std::string &path, const std::string &what, const std::vector<uint8_t> &bytes);

}  // namespace korvo_tool
