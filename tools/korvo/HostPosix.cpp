// The tool's seam to the system (Host.h) on Linux and the other POSIX systems.
#include <fcntl.h>
#include <netdb.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>

#include "Host.h"
#include "Tool.h"

extern char **environ;

namespace korvo_tool::host {

namespace {

std::string ErrnoText(int error) { return std::strerror(error); }

}  // namespace

void PrepareStandardStreams() {}

std::tm UtcCalendar(std::time_t seconds) {
    std::tm tm{};
    gmtime_r(&seconds, &tm);
    return tm;
}

bool IsTerminal(std::FILE *stream) { return isatty(fileno(stream)) == 1; }

std::string ExecutableDir() {
    std::error_code error;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::string() : exe.parent_path().string();
}

std::vector<std::string> Environment() {
    std::vector<std::string> env;
    for (char **e = environ; *e; ++e) env.emplace_back(*e);
    return env;
}

bool IsVariable(const std::string &entry, const std::string &name) {
    return entry.size() > name.size() && entry[name.size()] == '=' && entry.compare(0, name.size(), name) == 0;
}

std::string PythonInterpreter() { return kPythonDescription; }

ProgramRun RunProgram(const std::string &program, const std::vector<std::string> &programArgs,
                      const std::vector<std::string> &environment, bool keepErrors) {
    std::vector<std::string> args = {program};
    args.insert(args.end(), programArgs.begin(), programArgs.end());
    std::vector<char *> argv;
    for (auto &arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    std::vector<std::string> env = environment;
    std::vector<char *> envp;
    for (auto &entry : env) envp.push_back(entry.data());
    envp.push_back(nullptr);

    ProgramRun run;
    int pipeEnds[2] = {-1, -1};
    if (keepErrors && ::pipe2(pipeEnds, O_CLOEXEC) != 0) {
        run.StartError = ErrnoText(errno);
        return run;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    if (keepErrors) posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDERR_FILENO);
    pid_t child = 0;
    int spawned = posix_spawn(&child, program.c_str(), &actions, nullptr, argv.data(), envp.data());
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
        run.StartError = ErrnoText(spawned);
        return run;
    }
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    run.Succeeded = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return run;
}

std::string CheckWritablePath(const std::string &path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) {
        // An existing file is replaced in place: it must be a file this user may write. Opened
        // without O_TRUNC and closed at once, so its contents stay as they are.
        if (!S_ISREG(st.st_mode)) return S_ISDIR(st.st_mode) ? ErrnoText(EISDIR) : "not a regular file";
        int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
        if (fd < 0) return ErrnoText(errno);
        ::close(fd);
        return "";
    }
    if (errno != ENOENT) return ErrnoText(errno);
    auto slash = path.rfind('/');
    std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    if (::stat(dir.c_str(), &st) != 0) return dir + ": " + ErrnoText(errno);
    if (!S_ISDIR(st.st_mode)) return dir + ": " + ErrnoText(ENOTDIR);
    // Making a file is the only sure test that one can be made there (permission bits say nothing
    // of read-only file systems, ACLs, root squash or pseudo file systems): an unnamed file, which
    // disappears when closed, or where the file system has none, a file of a name of its own,
    // removed at once.
    int fd = ::open(dir.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    if (fd < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
        std::string probe = dir + "/.korvo-plot-XXXXXX";
        fd = ::mkostemp(probe.data(), O_CLOEXEC);
        if (fd >= 0) ::unlink(probe.c_str());
    }
    if (fd < 0) return dir + ": " + ErrnoText(errno);
    ::close(fd);
    return "";
}

// --- ending on request ---------------------------------------------------------------------------

struct StopScope::Saved {
    struct sigaction Int {}, Term {}, Pipe {};
    bool PipeSaved = false;
};

StopScope::StopScope(Handler onStop, bool ignoreBrokenPipe, bool interruptCalls) : Saved_(new Saved) {
    struct sigaction action {};
    action.sa_handler = onStop;
    sigemptyset(&action.sa_mask);
    action.sa_flags = interruptCalls ? 0 : SA_RESTART;
    sigaction(SIGINT, &action, &Saved_->Int);
    sigaction(SIGTERM, &action, &Saved_->Term);
    if (ignoreBrokenPipe) {
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        sigaction(SIGPIPE, &ignore, &Saved_->Pipe);
        Saved_->PipeSaved = true;
    }
}

StopScope::~StopScope() {
    sigaction(SIGINT, &Saved_->Int, nullptr);
    sigaction(SIGTERM, &Saved_->Term, nullptr);
    if (Saved_->PipeSaved) sigaction(SIGPIPE, &Saved_->Pipe, nullptr);
    delete Saved_;
}

void EndNow(int signal) {
    std::signal(signal, SIG_DFL);
    std::raise(signal);
    _exit(128 + signal);
}

// A pipe: the handler writes a byte, the waiting thread reads it.
StopWakeup::StopWakeup() {
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) throw ToolError("cannot make the pipe that wakes the tool on Ctrl-C");
    Ends_[0] = ends[0];
    Ends_[1] = ends[1];
}

StopWakeup::~StopWakeup() {
    close(static_cast<int>(Ends_[0]));
    close(static_cast<int>(Ends_[1]));
}

void StopWakeup::Wake() {
    char byte = 1;
    ssize_t written = write(static_cast<int>(Ends_[1]), &byte, 1);
    (void)written;
}

void StopWakeup::Wait() {
    char byte = 0;
    while (read(static_cast<int>(Ends_[0]), &byte, 1) < 0 && errno == EINTR) {
    }
}

// --- sockets and randomness ------------------------------------------------------------------------

// The server's default lets a second process bind the same port (SO_REUSEPORT), and the kernel
// then hands each connection to either of them: a second `korvo panel` seemed to start, and the
// page's requests went to two servers in turn. SO_REUSEADDR alone only lets a panel started again
// take its port back while the last one's connections wait out TIME_WAIT.
void ExclusivePort(intptr_t sock) {
    int yes = 1;
    setsockopt(static_cast<int>(sock), SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
}

bool PortInUse(const std::string &address, int port) {
    addrinfo hints{}, *found = nullptr;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    if (getaddrinfo(address.c_str(), std::to_string(port).c_str(), &hints, &found) != 0) return false;
    bool inUse = false;
    for (addrinfo *at = found; at && !inUse; at = at->ai_next) {
        int fd = socket(at->ai_family, at->ai_socktype | SOCK_CLOEXEC, at->ai_protocol);
        if (fd < 0) continue;
        ExclusivePort(fd);
        inUse = bind(fd, at->ai_addr, at->ai_addrlen) != 0 && errno == EADDRINUSE;
        close(fd);
    }
    freeaddrinfo(found);
    return inUse;
}

bool SecureRandom(unsigned char *bytes, size_t count) {
    size_t got = 0;
    int fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    while (got < count) {
        ssize_t n = read(fd, bytes + got, count - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    close(fd);
    return got == count;
}

}  // namespace korvo_tool::host
