// --plot: the capture drawn by the Python package's plotter.
//
// The plotter is korvo/plot.py of the Python package, run as /usr/bin/python3 -m korvo.plot. An
// installed tool takes the package installed beside it (<prefix>/bin/korvo ->
// <prefix>/share/korvo/python, found from the running executable, so that a moved installation
// still works); a tool run from its build tree takes the source tree's python/ directory, which
// the build names in a file beside the executable that is never installed. So no path of the
// build or the source tree is in the binary.
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

#include "Plotter.h"
#include "Tool.h"

extern char **environ;

namespace korvo_tool {

namespace {

// The package directory relative to the directory of the installed executable, and the name of
// the file beside a build tree's executable that names the source tree's python/ directory (both
// from Plotting.cmake).
constexpr const char *kInstalledPackage = KORVO_TOOL_PYTHON_FROM_BINDIR;
constexpr const char *kBuildTreeFile = KORVO_TOOL_PYTHON_BUILD_FILE;

std::string ErrnoText(int error) { return std::strerror(error); }

bool IsPackageDir(const std::string &dir) {
    struct stat st {};
    return !dir.empty() && ::stat((dir + "/korvo/plot.py").c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string ExecutableDir() {
    std::error_code error;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::string() : exe.parent_path().string();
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
    for (char **e = environ; *e; ++e) {
        std::string entry = *e;
        if (entry.rfind("PYTHONPATH=", 0) == 0) {
            if (entry.size() > 11) path += (path.empty() ? "" : ":") + entry.substr(11);
        } else if (entry.rfind("PYTHONSAFEPATH=", 0) != 0) {
            env.push_back(entry);
        }
    }
    if (!path.empty()) env.push_back("PYTHONPATH=" + path);
    env.push_back("PYTHONSAFEPATH=1");
    return env;
}

struct PlotterRun {
    int SpawnError = 0;  // errno of a python3 that could not be started
    bool Succeeded = false;
    std::string Errors;  // what it wrote to stderr, when kept
};

// Runs python3 -m korvo.plot ARGS directly (no shell), its standard output discarded (it names
// the PNG, which would mix with the tool's own output, --json too). With keepErrors its stderr is
// collected, else it goes to the user (the plotter's progress line and its errors).
PlotterRun RunPython(const std::vector<std::string> &plotterArgs, bool keepErrors) {
    std::vector<std::string> args = {kPlotPython, "-m", "korvo.plot"};
    args.insert(args.end(), plotterArgs.begin(), plotterArgs.end());
    std::vector<char *> argv;
    for (auto &arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    std::vector<std::string> env = PlotterEnvironment();
    std::vector<char *> envp;
    for (auto &entry : env) envp.push_back(entry.data());
    envp.push_back(nullptr);

    PlotterRun run;
    int pipeEnds[2] = {-1, -1};
    if (keepErrors && ::pipe2(pipeEnds, O_CLOEXEC) != 0) {
        run.SpawnError = errno;
        return run;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    if (keepErrors) posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDERR_FILENO);
    pid_t child = 0;
    int spawned = posix_spawn(&child, kPlotPython, &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (keepErrors) {
        ::close(pipeEnds[1]);
        if (spawned == 0) {
            char buffer[4096];
            ssize_t got;
            while ((got = ::read(pipeEnds[0], buffer, sizeof buffer)) > 0 || (got < 0 && errno == EINTR))
                if (got > 0 && run.Errors.size() < 65536) run.Errors.append(buffer, static_cast<size_t>(got));
        }
        ::close(pipeEnds[0]);
    }
    if (spawned != 0) {
        run.SpawnError = spawned;
        return run;
    }
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    run.Succeeded = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return run;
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
    std::string exeDir = ExecutableDir();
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

    struct stat st {};
    if (::stat(png.c_str(), &st) == 0) {
        // An existing PNG is replaced in place: it must be a file this user may write. Opened
        // without O_TRUNC and closed at once, so its contents stay as they are.
        if (!S_ISREG(st.st_mode))
            throw UsageError(what + ": " + (S_ISDIR(st.st_mode) ? ErrnoText(EISDIR) : "not a regular file"));
        int fd = ::open(png.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
        if (fd < 0) throw UsageError(what + ": " + ErrnoText(errno));
        ::close(fd);
    } else if (errno != ENOENT) {
        throw UsageError(what + ": " + ErrnoText(errno));
    } else {
        auto slash = png.rfind('/');
        std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : png.substr(0, slash);
        if (::stat(dir.c_str(), &st) != 0) throw UsageError(what + ": " + dir + ": " + ErrnoText(errno));
        if (!S_ISDIR(st.st_mode)) throw UsageError(what + ": " + dir + ": " + ErrnoText(ENOTDIR));
        // Making a file is the only sure test that one can be made there (permission bits say
        // nothing of read-only file systems, ACLs, root squash or pseudo file systems): an
        // unnamed file, which disappears when closed, or where the file system has none, a file
        // of a name of its own, removed at once.
        int fd = ::open(dir.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
        if (fd < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
            std::string probe = dir + "/.korvo-plot-XXXXXX";
            fd = ::mkostemp(probe.data(), O_CLOEXEC);
            if (fd >= 0) ::unlink(probe.c_str());
        }
        if (fd < 0) throw UsageError(what + ": " + dir + ": " + ErrnoText(errno));
        ::close(fd);
    }

    if (!capture.empty() && capture != "-") {
        std::error_code e1, e2;
        auto a = std::filesystem::weakly_canonical(png, e1), b = std::filesystem::weakly_canonical(capture, e2);
        if (!e1 && !e2 && a == b) throw UsageError(what + ": that is the capture's own file (--out); name another");
    }

    std::vector<std::string> args = {"--check"};
    if (HasHdf5Name(capture)) args.insert(args.end(), {"--", capture});
    PlotterRun run = RunPython(args, true);
    if (run.SpawnError)
        throw UsageError("--plot: cannot run " + std::string(kPlotPython) + ": " + ErrnoText(run.SpawnError) +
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
    PlotterRun run = RunPython(args, false);
    if (run.SpawnError)
        throw ToolError("--plot: cannot run " + std::string(kPlotPython) + ": " + ErrnoText(run.SpawnError));
    if (!run.Succeeded)
        throw ToolError("--plot: the plotter failed (" + std::string(kPlotPython) + " -m korvo.plot, " +
                        WhereThePackageIs() + "); the capture is kept in " + capture);
    struct stat st {};
    if (::stat(png.c_str(), &st) != 0 || st.st_size == 0)
        throw ToolError("--plot: the plotter wrote no " + png);
}

}  // namespace korvo_tool
