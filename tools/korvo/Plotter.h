// --plot: a capture file drawn to a PNG by the Python package's plotter (python3 -m korvo.plot).
#pragma once

#include <string>

namespace korvo_tool {

// Throws a UsageError when PNG cannot be written (checked before a capture starts, so that a long
// recording does not end in a plot that fails).
void CheckPlotPath(const std::string &png);

// Draws CAPTURE (the CSV or HDF5 file the tool wrote) into PNG with TITLE ("" for the plotter's
// own), running the plotter directly (no shell). A UsageError when it cannot run or fails.
void RunPlotter(const std::string &capture, const std::string &png, const std::string &title);

}  // namespace korvo_tool
