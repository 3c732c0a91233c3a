// The tool's seam to the system (Host.h) on Windows.
#include <winsock2.h>
#include <ws2tcpip.h>
// winsock2.h before windows.h, which would otherwise bring in the old winsock.h.
#include <windows.h>
#include <bcrypt.h>
#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <csignal>
#include <cstring>
#include <filesystem>

#include "Host.h"
#include "Tool.h"

namespace korvo_tool::host {

namespace {

// The system's words for a Win32 error code, on one line.
std::string SystemText(DWORD code) {
    char *text = nullptr;
    const DWORD n = FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                       FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_MAX_WIDTH_MASK,
                                   nullptr, code, 0, reinterpret_cast<char *>(&text), 0, nullptr);
    std::string result = n && text ? std::string(text, n) : "error " + std::to_string(code);
    if (text) LocalFree(text);
    while (!result.empty() && (std::isspace(static_cast<unsigned char>(result.back())) || result.back() == '.'))
        result.pop_back();
    return result;
}

// One argument of a command line as the C runtime's parser (and so Python's) splits it again:
// quoted when it holds a blank or a quote, backslashes doubled only before a quote.
std::string QuoteArgument(const std::string &arg) {
    if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string::npos) return arg;
    std::string out = "\"";
    for (size_t i = 0;; ++i) {
        size_t backslashes = 0;
        while (i < arg.size() && arg[i] == '\\') {
            ++backslashes;
            ++i;
        }
        if (i == arg.size()) {
            out.append(backslashes * 2, '\\');
            break;
        }
        if (arg[i] == '"') {
            out.append(backslashes * 2 + 1, '\\');
        } else {
            out.append(backslashes, '\\');
        }
        out.push_back(arg[i]);
    }
    out.push_back('"');
    return out;
}

std::string Upper(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::toupper(c); });
    return text;
}

// An environment block: NAME=VALUE entries sorted by name without regard to case, as the system
// expects them, each ended by a zero byte, the block by one more.
std::string EnvironmentBlock(std::vector<std::string> env) {
    auto name = [](const std::string &entry) { return Upper(entry.substr(0, entry.find('=', 1))); };
    std::stable_sort(env.begin(), env.end(),
                     [&](const std::string &a, const std::string &b) { return name(a) < name(b); });
    std::string block;
    for (const std::string &entry : env) block.append(entry).push_back('\0');
    block.push_back('\0');
    return block;
}

// A copy of HANDLE that a child process inherits (nullptr when there is none).
HANDLE Inheritable(HANDLE handle) {
    HANDLE copy = nullptr;
    if (handle && handle != INVALID_HANDLE_VALUE)
        DuplicateHandle(GetCurrentProcess(), handle, GetCurrentProcess(), &copy, 0, TRUE, DUPLICATE_SAME_ACCESS);
    return copy;
}

void CloseIf(HANDLE handle) {
    if (handle && handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
}

}  // namespace

void PrepareStandardStreams() {
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
}

std::tm UtcCalendar(std::time_t seconds) {
    std::tm tm{};
    gmtime_s(&tm, &seconds);
    return tm;
}

// The C runtime calls the NUL device a terminal too; a console answers for its mode.
bool IsTerminal(std::FILE *stream) {
    DWORD mode = 0;
    auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
    return handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode) != 0;
}

std::string ExecutableDir() {
    std::string name(MAX_PATH, '\0');
    for (;;) {
        const DWORD n = GetModuleFileNameA(nullptr, name.data(), static_cast<DWORD>(name.size()));
        if (n == 0) return "";
        if (n < name.size()) {
            name.resize(n);
            break;
        }
        name.resize(name.size() * 2);
    }
    return std::filesystem::path(name).parent_path().string();
}

std::vector<std::string> Environment() {
    std::vector<std::string> env;
    char *block = GetEnvironmentStringsA();
    if (!block) return env;
    for (const char *entry = block; *entry; entry += std::strlen(entry) + 1) env.emplace_back(entry);
    FreeEnvironmentStringsA(block);
    return env;
}

bool IsVariable(const std::string &entry, const std::string &name) {
    return entry.size() > name.size() && entry[name.size()] == '=' && Upper(entry.substr(0, name.size())) == Upper(name);
}

// The first python.exe (or python3.exe) in a directory named by PATH. Only absolute directories
// count: a relative one would find whatever the current directory holds.
std::string PythonInterpreter() {
    const char *path = std::getenv("PATH");
    std::string dirs = path ? path : "";
    size_t start = 0;
    while (start <= dirs.size()) {
        size_t end = dirs.find(';', start);
        if (end == std::string::npos) end = dirs.size();
        std::string dir = dirs.substr(start, end - start);
        start = end + 1;
        if (dir.size() >= 2 && dir.front() == '"' && dir.back() == '"') dir = dir.substr(1, dir.size() - 2);
        if (dir.empty() || !std::filesystem::path(dir).is_absolute()) continue;
        for (const char *exe : {"python.exe", "python3.exe"}) {
            std::error_code ec;
            const std::filesystem::path candidate = std::filesystem::path(dir) / exe;
            if (std::filesystem::is_regular_file(candidate, ec)) return candidate.string();
        }
    }
    return "";
}

ProgramRun RunProgram(const std::string &program, const std::vector<std::string> &args,
                      const std::vector<std::string> &env, bool keepErrors) {
    ProgramRun run;
    std::string commandLine = QuoteArgument(program);
    for (const std::string &arg : args) commandLine += " " + QuoteArgument(arg);
    std::string block = EnvironmentBlock(env);

    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE readErrors = nullptr, writeErrors = nullptr;
    if (keepErrors) {
        if (!CreatePipe(&readErrors, &writeErrors, &inherit, 0)) {
            run.StartError = SystemText(GetLastError());
            return run;
        }
        SetHandleInformation(readErrors, HANDLE_FLAG_INHERIT, 0);  // the child gets the writing end only
    }
    HANDLE nul = CreateFileA("NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0,
                             nullptr);
    HANDLE input = Inheritable(GetStdHandle(STD_INPUT_HANDLE));
    HANDLE errors = keepErrors ? writeErrors : Inheritable(GetStdHandle(STD_ERROR_HANDLE));

    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = input;
    startup.hStdOutput = nul;
    startup.hStdError = errors;
    PROCESS_INFORMATION child{};
    const BOOL started = CreateProcessA(program.c_str(), commandLine.data(), nullptr, nullptr, TRUE, 0, block.data(),
                                        nullptr, &startup, &child);
    const DWORD startError = started ? 0 : GetLastError();
    CloseIf(nul);
    CloseIf(input);
    CloseIf(errors);  // the writing end of the pipe too: the child holds its own
    if (keepErrors) {
        if (started) {
            char buffer[4096];
            DWORD got = 0;
            while (ReadFile(readErrors, buffer, sizeof buffer, &got, nullptr) && got > 0)
                if (run.Errors.size() < 65536) run.Errors.append(buffer, got);
        }
        CloseHandle(readErrors);
    }
    if (!started) {
        run.StartError = SystemText(startError);
        return run;
    }
    WaitForSingleObject(child.hProcess, INFINITE);
    DWORD status = 1;
    run.Succeeded = GetExitCodeProcess(child.hProcess, &status) && status == 0;
    CloseHandle(child.hThread);
    CloseHandle(child.hProcess);
    return run;
}

std::string CheckWritablePath(const std::string &path) {
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::file_status st = fs::status(path, ec);
    if (fs::exists(st)) {
        // An existing file is replaced in place: it must be a file this user may write. Opened
        // without truncation and closed at once, so its contents stay as they are.
        if (fs::is_directory(st)) return std::strerror(EISDIR);
        if (!fs::is_regular_file(st)) return "not a regular file";
        HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE) return SystemText(GetLastError());
        CloseHandle(file);
        return "";
    }
    if (ec && ec != std::errc::no_such_file_or_directory) return ec.message();
    const auto slash = path.find_last_of("/\\");
    std::string dir = slash == std::string::npos ? "." : path.substr(0, slash);
    if (dir.empty() || dir.back() == ':') dir += path[slash];  // "/x.png", "C:\x.png": the root
    const fs::file_status dirStatus = fs::status(dir, ec);
    if (!fs::exists(dirStatus)) return dir + ": " + std::strerror(ENOENT);
    if (!fs::is_directory(dirStatus)) return dir + ": " + std::strerror(ENOTDIR);
    // Making a file is the only sure test that one can be made there: one of a name of its own,
    // which the system removes when it is closed.
    for (unsigned attempt = 0;; ++attempt) {
        const std::string probe = dir + "\\.korvo-plot-" + std::to_string(GetCurrentProcessId()) + "-" +
                                  std::to_string(attempt);
        HANDLE file = CreateFileA(probe.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                  FILE_ATTRIBUTE_TEMPORARY | FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
        if (file != INVALID_HANDLE_VALUE) {
            CloseHandle(file);
            return "";
        }
        const DWORD error = GetLastError();
        if (error != ERROR_FILE_EXISTS || attempt >= 100) return dir + ": " + SystemText(error);
    }
}

// --- ending on request ---------------------------------------------------------------------------

struct StopScope::Saved {};

namespace {

std::atomic<StopScope::Handler> g_onStop{nullptr};

// Runs on a thread that the system starts for each console event.
BOOL WINAPI OnConsoleEvent(DWORD event) {
    const StopScope::Handler onStop = g_onStop.load();
    if (!onStop) return FALSE;
    onStop(event == CTRL_C_EVENT ? SIGINT : SIGTERM);
    // These three end the process as soon as the handler returns: it gives the tool the time the
    // system allows (5 s for a closed console) to finish, and the process ends earlier when the
    // tool is done.
    if (event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT) Sleep(4500);
    return TRUE;
}

}  // namespace

StopScope::StopScope(Handler onStop, bool, bool) : Saved_(new Saved) {
    g_onStop = onStop;
    SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
}

StopScope::~StopScope() {
    SetConsoleCtrlHandler(OnConsoleEvent, FALSE);
    g_onStop = nullptr;
    delete Saved_;
}

// The status of a console program ended by Ctrl-C.
void EndNow(int) { ExitProcess(STATUS_CONTROL_C_EXIT); }

// An event the handler sets and the waiting thread waits on.
StopWakeup::StopWakeup() {
    HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    if (!event) throw ToolError("cannot make the event that wakes the tool on Ctrl-C");
    Ends_[0] = reinterpret_cast<intptr_t>(event);
    Ends_[1] = 0;
}

StopWakeup::~StopWakeup() { CloseHandle(reinterpret_cast<HANDLE>(Ends_[0])); }

void StopWakeup::Wake() { SetEvent(reinterpret_cast<HANDLE>(Ends_[0])); }

void StopWakeup::Wait() { WaitForSingleObject(reinterpret_cast<HANDLE>(Ends_[0]), INFINITE); }

// --- sockets and randomness ------------------------------------------------------------------------

// Windows lets any process bind a port that another holds with SO_REUSEADDR, and take its
// connections; SO_EXCLUSIVEADDRUSE refuses every second bind of the port.
void ExclusivePort(intptr_t sock) {
    BOOL yes = TRUE;
    setsockopt(static_cast<SOCKET>(sock), SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char *>(&yes),
               sizeof yes);
}

bool PortInUse(const std::string &address, int port) {
    WSADATA data;
    if (WSAStartup(MAKEWORD(2, 2), &data) != 0) return false;
    addrinfo hints{}, *found = nullptr;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    bool inUse = false;
    if (getaddrinfo(address.c_str(), std::to_string(port).c_str(), &hints, &found) == 0) {
        for (addrinfo *at = found; at && !inUse; at = at->ai_next) {
            SOCKET sock = socket(at->ai_family, at->ai_socktype, at->ai_protocol);
            if (sock == INVALID_SOCKET) continue;
            ExclusivePort(static_cast<intptr_t>(sock));
            if (bind(sock, at->ai_addr, static_cast<int>(at->ai_addrlen)) != 0) {
                const int error = WSAGetLastError();
                inUse = error == WSAEADDRINUSE || error == WSAEACCES;
            }
            closesocket(sock);
        }
        freeaddrinfo(found);
    }
    WSACleanup();
    return inUse;
}

bool SecureRandom(unsigned char *bytes, size_t count) {
    return BCryptGenRandom(nullptr, bytes, static_cast<ULONG>(count), BCRYPT_USE_SYSTEM_PREFERRED_RNG) == 0;
}

}  // namespace korvo_tool::host
