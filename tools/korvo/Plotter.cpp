// --plot: the capture drawn by the Python package's plotter.
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <vector>

#include "Plotter.h"
#include "Tool.h"

extern char **environ;

namespace korvo_tool {

// Draws the capture with the Python package's plotter, run directly (no shell) with the file
// names as its arguments. The source tree's package is found without an installation.
void RunPlotter(const std::string &capture, const std::string &png, const std::string &title) {
    std::string python = "/usr/bin/python3";
    std::vector<std::string> args = {python, "-m", "korvo.plot", capture, "-o", png};
    if (!title.empty()) {
        args.push_back("--title");
        args.push_back(title);
    }
    std::vector<char *> argv;
    for (auto &arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    std::vector<std::string> env;
    std::string pythonPath = KORVO_TOOL_PYTHON_DIR;
    for (char **e = environ; *e; ++e) {
        std::string entry = *e;
        if (entry.rfind("PYTHONPATH=", 0) == 0)
            pythonPath += ":" + entry.substr(11);
        else
            env.push_back(entry);
    }
    env.push_back("PYTHONPATH=" + pythonPath);
    std::vector<char *> envp;
    for (auto &entry : env) envp.push_back(entry.data());
    envp.push_back(nullptr);
    pid_t child = 0;
    if (posix_spawn(&child, python.c_str(), nullptr, nullptr, argv.data(), envp.data()) != 0)
        throw UsageError("--plot: cannot run " + python);
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw UsageError("--plot: the plotter failed (python3 -m korvo.plot; is the korvo Python package installed?)");
}

void CheckPlotPath(const std::string &) {}

}  // namespace korvo_tool
