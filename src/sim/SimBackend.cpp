// The simulated bus as a platform back end: interface paths and handles. The two driver paths
// are in SimVendorDriver.cpp and SimGenericDriver.cpp.
#include <cstring>

#include "KORVO.h"
#include "sim/SimInternals.h"

namespace korvo::sim {

namespace {

char Upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// Interface paths compare without regard to case, as the system's do.
bool SameText(const std::string &a, const std::string &b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (Upper(a[i]) != Upper(b[i])) return false;
    return true;
}

}  // namespace

std::vector<std::string> SimBackend::InterfacePaths(InterfaceClass cls) {
    RestartLoadedBoards(state_);
    std::vector<std::string> paths;
    std::lock_guard<std::mutex> lock(state_.mutex);
    for (const auto &entry : state_.boards)
        if (ClassOf(entry.second->Kind()) == cls) paths.push_back(entry.second->Path());
    return paths;
}

bool SimBackend::OwnsPath(const std::string &path) const {
    const size_t n = std::strlen(kPathPrefix);
    return path.size() >= n && SameText(path.substr(0, n), kPathPrefix);
}

bool SimBackend::OwnsHandle(PlatformHandle handle) const { return (handle & kHandleTagMask) == kHandleTag; }

PlatformHandle SimBackend::NewHandle(const std::shared_ptr<Board> &board, bool iface, bool exclusive) {
    const PlatformHandle handle = kHandleTag | (state_.nextHandle++ & ~kHandleTagMask);
    state_.handles.emplace(handle, HandleRecord{board, iface, exclusive});
    board->Impl().openHandles.fetch_add(1, std::memory_order_acq_rel);
    return handle;
}

PlatformHandle SimBackend::OpenPath(const std::string &path, bool exclusive) {
    std::lock_guard<std::mutex> lock(state_.mutex);
    std::shared_ptr<Board> board;
    for (const auto &entry : state_.boards)
        if (SameText(entry.second->Path(), path)) board = entry.second;
    if (!board) {
        SetThreadLastError(KORVO_ERROR_NO_BOARD);
        return kInvalidHandle;
    }
    // Sharing as the system does it: an exclusive open needs the board unheld, and while it is
    // held exclusively nobody else gets in. The generic-driver pass of enumeration relies on
    // this to skip the boards that the library already holds.
    Board::Internals &impl = board->Impl();
    if (impl.exclusiveFile || (exclusive && impl.openFiles != 0)) {
        SetThreadLastError(KORVO_ERROR_SHARING_VIOLATION);
        return kInvalidHandle;
    }
    ++impl.openFiles;
    impl.exclusiveFile = exclusive;
    return NewHandle(board, false, exclusive);
}

bool SimBackend::CloseHandle(PlatformHandle handle) {
    std::lock_guard<std::mutex> lock(state_.mutex);
    auto it = state_.handles.find(handle);
    if (it == state_.handles.end() || it->second.iface) return Fail(KORVO_ERROR_NOT_OPEN);
    Board::Internals &impl = it->second.board->Impl();
    --impl.openFiles;
    if (it->second.exclusive) impl.exclusiveFile = false;
    impl.openHandles.fetch_sub(1, std::memory_order_acq_rel);
    CloseReads(it->second);
    state_.handles.erase(it);
    return true;
}

bool SimBackend::CancelReads(PlatformHandle handle) {
    std::lock_guard<std::mutex> lock(state_.mutex);
    auto it = state_.handles.find(handle);
    if (it == state_.handles.end()) return Fail(KORVO_ERROR_NOT_OPEN);
    sim::CancelReads(it->second);
    return true;
}

std::shared_ptr<Board> SimBackend::Lookup(PlatformHandle handle, bool iface) {
    std::shared_ptr<ReadGate> gate;
    return Lookup(handle, iface, gate);
}

std::shared_ptr<Board> SimBackend::Lookup(PlatformHandle handle, bool iface, std::shared_ptr<ReadGate> &gate) {
    std::lock_guard<std::mutex> lock(state_.mutex);
    auto it = state_.handles.find(handle);
    if (it == state_.handles.end() || it->second.iface != iface) {
        SetThreadLastError(KORVO_ERROR_NOT_OPEN);
        return nullptr;
    }
    gate = it->second.gate;
    return it->second.board;
}

namespace {

// Changes a handle's gate under the pipe lock, so a reader between its look and its wait cannot
// miss it, and wakes the reads (a read waiting for a paced stream waits on the clock).
template <class Change>
void ChangeGate(const HandleRecord &record, Change change) {
    Board::Internals &impl = record.board->Impl();
    {
        std::lock_guard<std::mutex> lock(impl.pipeMutex);
        change(*record.gate);
    }
    impl.pipeCv.notify_all();
    Bus::Instance().Clock().Wake();
}

}  // namespace

void CloseReads(const HandleRecord &record) {
    ChangeGate(record, [](ReadGate &gate) { gate.closed = true; });
}

void CancelReads(const HandleRecord &record) {
    ChangeGate(record, [](ReadGate &gate) { ++gate.cancels; });
}

}  // namespace korvo::sim
