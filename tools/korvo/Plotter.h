// --plot: a capture file drawn to a PNG by the Python package's plotter (python3 -m korvo.plot).
#pragma once

#include <string>

#include "Host.h"

namespace korvo_tool {

// The help text of a --plot option.
inline const std::string kPlotOptionHelp =
    std::string("Also draw the capture to a PNG, with ") + host::kPythonDescription +
    " -m korvo.plot (the korvo Python package installed with the tool, and matplotlib: " + host::kPlotPackages + ")";

// Throws a UsageError when PNG cannot be written or the plotter cannot run, checked before a
// capture starts so that a long recording does not end in a plot that fails: the name ends in
// .png, an existing PNG is a regular file open for writing, else its directory exists and takes
// new files; python3 runs the plotter with matplotlib (and h5py when CAPTURE, if given, is an HDF5
// file). CAPTURE, when given, must not be the PNG itself. Nothing the user has is created, opened
// for truncation or changed.
void CheckPlotPath(const std::string &png, const std::string &capture = "");

// Draws CAPTURE (the CSV or HDF5 file the tool wrote) into PNG with TITLE ("" for the plotter's
// own), running the plotter directly (no shell). A ToolError when it cannot run or fails.
void RunPlotter(const std::string &capture, const std::string &png, const std::string &title);

// The directory the plotter's Python package is taken from ("" when the tool has none beside it
// and the interpreter's own path must provide it).
std::string PlotterPackageDir();

}  // namespace korvo_tool
