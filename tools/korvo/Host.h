// What the tool needs of the operating system beyond the standard library, behind one small seam:
// HostPosix.cpp (Linux and the other POSIX systems) and HostWindows.cpp. The commands call these
// and nothing of the system's own, so that they read the same on both.
#pragma once

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

namespace korvo_tool::host {

// --- the process ---------------------------------------------------------------------------------

// Called once before anything is written: on Windows standard output becomes a binary stream, so
// that raw counts written there (adc acquire --format bin) reach a pipe or a file unchanged
// instead of with a carriage return before every byte 0x0A. The text the tool writes ends its
// lines with "\n" alone on both systems.
void PrepareStandardStreams();

// The calendar time in UTC of SECONDS since 1970, safe to call from any thread.
std::tm UtcCalendar(std::time_t seconds);

// Whether STREAM (stdout or stderr) is a terminal or console, where a progress bar belongs.
bool IsTerminal(std::FILE *stream);

// The directory of the running executable ("" when the system does not tell it).
std::string ExecutableDir();

// The environment of this process, as NAME=VALUE entries.
std::vector<std::string> Environment();

// Whether the NAME=VALUE entry ENTRY sets NAME (whose case does not matter on Windows).
bool IsVariable(const std::string &entry, const std::string &name);

// What separates the directories of a search path such as PYTHONPATH.
#ifdef _WIN32
inline constexpr char kPathListSeparator = ';';
#else
inline constexpr char kPathListSeparator = ':';
#endif

// --- other programs ------------------------------------------------------------------------------

// The Python interpreter that runs the plotter, and how the help names it. On POSIX systems it
// is the system's /usr/bin/python3, not whichever python3 is first on PATH (a virtual environment
// there may lack matplotlib or hold another korvo package). Windows has no system interpreter:
// the first python.exe on PATH ("" when there is none).
std::string PythonInterpreter();
// Where the plotter's Python packages come from.
#ifdef _WIN32
inline constexpr const char *kPythonDescription = "python.exe (the first on PATH)";
inline constexpr const char *kPlotPackages = "pip install matplotlib; h5py for HDF5";
#else
inline constexpr const char *kPythonDescription = "/usr/bin/python3";
inline constexpr const char *kPlotPackages = "Debian python3-matplotlib; python3-h5py for HDF5";
#endif

struct ProgramRun {
    std::string StartError;  // why PROGRAM could not be started ("" when it ran)
    bool Succeeded = false;  // it ran and exited with status 0
    std::string Errors;      // what it wrote to stderr, when kept (at most 64 KiB)
};

// Runs PROGRAM with ARGS (after its own name) and the environment ENV directly, no shell in
// between, and waits for it to end. Its standard input is this process's, its standard output is
// discarded; its stderr is collected with keepErrors, else it goes where the tool's goes.
ProgramRun RunProgram(const std::string &program, const std::vector<std::string> &args,
                      const std::vector<std::string> &env, bool keepErrors);

// --- files ---------------------------------------------------------------------------------------

// "" when PATH can be written as a file: an existing regular file that this user may open for
// writing, or a new name in an existing directory that takes new files. Nothing is created,
// truncated or changed. Otherwise the reason, as it reads after "PATH: " (the system's words,
// with the directory named when it is the directory that fails: "DIR: No such file or directory").
std::string CheckWritablePath(const std::string &path);

// --- ending on request ---------------------------------------------------------------------------

// While a StopScope lives, the user's request to end the tool calls ON_STOP with the signal
// number that stands for it: SIGINT for Ctrl-C, SIGTERM for a termination request (on Windows
// Ctrl-Break, the console window closed, the user logging off or the system shutting down).
// ON_STOP runs in a signal handler on POSIX systems and on a thread of the system's on Windows:
// it may only set atomics and call StopWakeup::Wake. With ignoreBrokenPipe a write to a closed
// pipe fails with an error instead of ending the process (POSIX; Windows has no such signal).
// With interruptCalls a blocking call that the request lands in returns EINTR rather than being
// restarted (POSIX): a server blocked in accept() then notices it, also under a runtime that runs
// handlers only where a call returns (ThreadSanitizer defers them until then).
//
// On Windows a closed console ends the process as soon as the handler returns: it waits there,
// a few seconds at most (the system's own limit), so that the tool can finish (a recording closes
// its file) and end the process itself.
class StopScope {
public:
    using Handler = void (*)(int signal);
    explicit StopScope(Handler onStop, bool ignoreBrokenPipe = false, bool interruptCalls = false);
    ~StopScope();
    StopScope(const StopScope &) = delete;
    StopScope &operator=(const StopScope &) = delete;

private:
    struct Saved;
    Saved *Saved_;
};

// Ends the process at once, as the request SIGNAL ends a program that does not catch it (for a
// second Ctrl-C while the first is being handled). Callable from ON_STOP.
[[noreturn]] void EndNow(int signal);

// A wake-up that ON_STOP may send: Wait blocks until Wake has been called (once is enough; a
// Wake before the Wait is kept).
class StopWakeup {
public:
    StopWakeup();  // throws a ToolError when the system has no resources for it
    ~StopWakeup();
    void Wake();
    void Wait();
    StopWakeup(const StopWakeup &) = delete;
    StopWakeup &operator=(const StopWakeup &) = delete;

private:
    intptr_t Ends_[2];
};

// --- sockets and randomness of the panel ---------------------------------------------------------

// Makes the listening socket SOCK (the system's socket handle) the panel's alone: no second
// process may bind the same port while it listens.
void ExclusivePort(intptr_t sock);

// Whether ADDRESS and PORT cannot be bound because something listens there already.
bool PortInUse(const std::string &address, int port);

// Fills BYTES with COUNT bytes of the system's cryptographic random generator; false when it fails.
bool SecureRandom(unsigned char *bytes, size_t count);

}  // namespace korvo_tool::host
