// --plot: the capture drawn by the Python package's plotter.
//
// The plotter is korvo/plot.py of the Python package, run as /usr/bin/python3 -m korvo.plot. An
// installed tool takes the package installed beside it (<prefix>/bin/korvo ->
// <prefix>/share/korvo/python, found from the running executable, so that a moved installation
// still works); a tool run from its build tree takes the source tree's python/ directory, which
// the build names in a file beside the executable that is never installed. So no path of the
// build or the source tree is in the binary.
#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <vector>

#include "Host.h"
#include "Plotter.h"
#include "Tool.h"

namespace korvo_tool {

namespace {

// The package directory relative to the directory of the installed executable, and the name of
// the file beside a build tree's executable that names the source tree's python/ directory (both
// from Plotting.cmake).
constexpr const char *kInstalledPackage = KORVO_TOOL_PYTHON_FROM_BINDIR;
constexpr const char *kBuildTreeFile = KORVO_TOOL_PYTHON_BUILD_FILE;

bool IsPackageDir(const std::string &dir) {
    std::error_code error;
    return !dir.empty() && std::filesystem::is_regular_file(dir + "/korvo/plot.py", error);
}

bool HasHdf5Name(const std::string &name) {
    auto dot = name.rfind('.');
    if (dot == std::string::npos) return false;
    std::string ext = name.substr(dot);
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    return ext == ".h5" || ext == ".hdf5";
}

// The environment of the plotter: the caller's, with the package directory first on PYTHONPATH
// and the caller's PYTHONPATH after it. An empty PYTHONPATH adds nothing ("DIR:" would add the
// current directory). python3 -m puts the current directory before everything else on the module
// path, where a korvo, numpy or matplotlib of the directory the user is in would run in place of
// the plotter's: the safe path leaves it out.
std::vector<std::string> PlotterEnvironment() {
    std::vector<std::string> env;
    std::string path = PlotterPackageDir();
    for (const std::string &entry : host::Environment()) {
        if (host::IsVariable(entry, "PYTHONPATH")) {
            if (entry.size() > 11) path += (path.empty() ? "" : std::string(1, host::kPathListSeparator)) + entry.substr(11);
        } else if (!host::IsVariable(entry, "PYTHONSAFEPATH")) {
            env.push_back(entry);
        }
    }
    if (!path.empty()) env.push_back("PYTHONPATH=" + path);
    env.push_back("PYTHONSAFEPATH=1");
    return env;
}

// Runs python -m korvo.plot ARGS directly (no shell), its standard output discarded (it names the
// PNG, which would mix with the tool's own output, --json too). With keepErrors its stderr is
// collected, else it goes to the user (the plotter's progress line and its errors).
host::ProgramRun RunPython(const std::vector<std::string> &plotterArgs, bool keepErrors) {
    std::vector<std::string> args = {"-m", "korvo.plot"};
    args.insert(args.end(), plotterArgs.begin(), plotterArgs.end());
    return host::RunProgram(host::PythonInterpreter(), args, PlotterEnvironment(), keepErrors);
}

// The last line the plotter wrote, for a message of one line.
std::string LastLine(const std::string &text) {
    size_t end = text.find_last_not_of(" \r\n");
    if (end == std::string::npos) return "it said nothing";
    size_t start = text.rfind('\n', end);
    start = start == std::string::npos ? 0 : start + 1;
    return text.substr(start, end + 1 - start);
}

std::string WhereThePackageIs() {
    std::string dir = PlotterPackageDir();
    return dir.empty() ? "no korvo package is installed beside the tool" : "the package from " + dir;
}

}  // namespace

std::string PlotterPackageDir() {
    std::string exeDir = host::ExecutableDir();
    if (exeDir.empty()) return "";
    std::string installed = exeDir + "/" + kInstalledPackage;
    if (IsPackageDir(installed)) return std::filesystem::path(installed).lexically_normal().string();
    // A build tree's executable: the build wrote the source tree's python/ beside it.
    std::ifstream named(exeDir + "/" + kBuildTreeFile);
    std::string source;
    if (named && std::getline(named, source) && !source.empty() && source[0] == '/' && IsPackageDir(source))
        return source;
    return "";
}

void CheckPlotPath(const std::string &png, const std::string &capture) {
    const std::string what = "--plot " + png;
    std::string ext = png.size() >= 4 ? png.substr(png.size() - 4) : "";
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    if (ext != ".png" || png.back() == '/' || png.ends_with("/.png") || png == ".png")
        throw UsageError(what + ": the name must be a file name ending in .png");

    if (const std::string why = host::CheckWritablePath(png); !why.empty()) throw UsageError(what + ": " + why);

    if (!capture.empty() && capture != "-") {
        std::error_code e1, e2;
        auto a = std::filesystem::weakly_canonical(png, e1), b = std::filesystem::weakly_canonical(capture, e2);
        if (!e1 && !e2 && a == b) throw UsageError(what + ": that is the capture's own file (--out); name another");
    }

    // Only where the system has no interpreter of its own (Windows) can there be none.
    if (host::PythonInterpreter().empty())
        throw UsageError("--plot: no python.exe on PATH to run the plotter; install Python 3 with matplotlib (pip "
                         "install matplotlib), or plot the capture later with: python -m korvo.plot CAPTURE (the "
                         "korvo package is in share\\korvo\\python beside the tool)");
    std::vector<std::string> args = {"--check"};
    if (HasHdf5Name(capture)) args.insert(args.end(), {"--", capture});
    host::ProgramRun run = RunPython(args, true);
    if (!run.StartError.empty())
        throw UsageError("--plot: cannot run " + host::PythonInterpreter() + ": " + run.StartError +
                         " (Debian: python3, python3-matplotlib)");
    if (!run.Succeeded)
        throw UsageError("--plot: the plotter cannot run (" + WhereThePackageIs() + "): " + LastLine(run.Errors));
}

void RunPlotter(const std::string &capture, const std::string &png, const std::string &title) {
    // Values joined to their options and the file behind "--": a name or a title that begins with
    // a dash stays a value.
    std::vector<std::string> args = {"--out=" + png};
    if (!title.empty()) args.push_back("--title=" + title);
    args.insert(args.end(), {"--", capture});
    host::ProgramRun run = RunPython(args, false);
    if (!run.StartError.empty())
        throw ToolError("--plot: cannot run " + host::PythonInterpreter() + ": " + run.StartError);
    if (!run.Succeeded)
        throw ToolError("--plot: the plotter failed (" + host::PythonInterpreter() + " -m korvo.plot, " +
                        WhereThePackageIs() + "); the capture is kept in " + capture);
    std::error_code error;
    const auto size = std::filesystem::file_size(png, error);
    if (error || size == 0) throw ToolError("--plot: the plotter wrote no " + png);
}

}  // namespace korvo_tool
