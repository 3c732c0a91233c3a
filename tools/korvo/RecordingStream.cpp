// The converter's stream on its way to the file: the queue between the library's callback thread
// and the writing thread, and the cutting of the byte stream into whole scans.
#include <algorithm>
#include <bit>
#include <chrono>
#include <cstring>

#include "Recording.h"

namespace korvo_tool {

namespace {
// The only way the tool loses samples: the library never does while an acquisition runs (its pool
// grows instead), but the tool's queue has a fixed size.
constexpr const char *kQueueFullReason = "the file was written slower than the board sent";
}  // namespace

StreamQueue::StreamQueue(uint32_t bufferBytes, uint32_t buffers)
    : Buffers(buffers, std::vector<uint8_t>(bufferBytes)), Sizes(buffers), Offsets(buffers), Filled(buffers) {
    for (uint32_t slot = buffers; slot-- > 0;) Free.push_back(slot);
}

void StreamQueue::Put(const uint16_t *data, uint32_t bytes) {
    std::unique_lock<std::mutex> lock(Lock);
    const uint64_t offset = Seen;
    Seen += bytes;
    if (Free.empty() || bytes > Buffers.front().size()) {
        Dropped += bytes;
        return;
    }
    const uint32_t slot = Free.back();
    Free.pop_back();
    // The copy runs outside the lock: the slot is this thread's until it is queued, and the
    // library's buffers come one at a time, so the queue keeps their order.
    lock.unlock();
    std::memcpy(Buffers[slot].data(), data, bytes);
    lock.lock();
    Sizes[slot] = bytes;
    Offsets[slot] = offset;
    Filled[(FilledHead + FilledCount) % Filled.size()] = slot;
    ++FilledCount;
    lock.unlock();
    Ready.notify_one();
}

void StreamQueue::PutFinal() {
    {
        std::lock_guard<std::mutex> lock(Lock);
        Final = true;
    }
    Ready.notify_one();
}

void StreamQueue::Wake() {
    {
        std::lock_guard<std::mutex> lock(Lock);
        Woken = true;
    }
    Ready.notify_one();
}

bool StreamQueue::Take(Taken &taken, int milliseconds) {
    std::unique_lock<std::mutex> lock(Lock);
    Ready.wait_for(lock, std::chrono::milliseconds(milliseconds),
                   [this] { return FilledCount > 0 || Final || Woken; });
    Woken = false;
    if (FilledCount == 0) return false;
    const uint32_t slot = Filled[FilledHead];
    FilledHead = (FilledHead + 1) % Filled.size();
    --FilledCount;
    taken = Taken{Buffers[slot].data(), Sizes[slot], Offsets[slot], slot};
    return true;
}

void StreamQueue::Release(const Taken &taken) {
    std::lock_guard<std::mutex> lock(Lock);
    Free.push_back(taken.Slot);
}

bool StreamQueue::Ended() {
    std::lock_guard<std::mutex> lock(Lock);
    return Final;
}

uint64_t StreamQueue::BytesDropped() {
    std::lock_guard<std::mutex> lock(Lock);
    return Dropped;
}

uint64_t StreamQueue::BytesSeen() {
    std::lock_guard<std::mutex> lock(Lock);
    return Seen;
}

ScanAssembler::ScanAssembler(RecordingWriter &writer, uint32_t channels, uint64_t limit)
    : Out(writer), ScanBytes(channels * 2), Limit(limit) {
    Carry.reserve(ScanBytes);
}

void ScanAssembler::Feed(uint64_t offset, const uint8_t *data, uint32_t bytes) {
    if (offset > Pos) {
        // Bytes before this buffer were lost: the scan they cut is incomplete and goes too.
        Carry.clear();
        Pos = offset;
    }
    uint32_t at = 0;
    if (Carry.empty() && Pos % ScanBytes) {
        const auto skip = static_cast<uint32_t>(std::min<uint64_t>(bytes, ScanBytes - Pos % ScanBytes));
        at += skip;
        Pos += skip;
    }
    if (!Carry.empty()) {
        const uint32_t take = std::min<uint32_t>(bytes - at, ScanBytes - static_cast<uint32_t>(Carry.size()));
        Carry.insert(Carry.end(), data + at, data + at + take);
        at += take;
        Pos += take;
        if (Carry.size() < ScanBytes) return;
        Emit(Carry.data(), 1, Pos / ScanBytes - 1);
        Carry.clear();
    }
    const uint64_t whole = (bytes - at) / ScanBytes;
    if (whole) {
        Emit(data + at, whole, Pos / ScanBytes);
        at += static_cast<uint32_t>(whole * ScanBytes);
        Pos += whole * ScanBytes;
    }
    Carry.assign(data + at, data + bytes);
    Pos += bytes - at;
}

void ScanAssembler::FinishStream(uint64_t bytesSeen) {
    uint64_t end = bytesSeen / ScanBytes;
    if (Limit) end = std::min(end, Limit);
    if (end > Expected) RecordGap(end);
}

void ScanAssembler::RecordGap(uint64_t upToScan) {
    const uint64_t count = upToScan - Expected;
    Out.Gap(RecordingGap{Rows, count, kQueueFullReason});
    ++GapCount;
    Lost += count;
    Expected = upToScan;
}

void ScanAssembler::Emit(const uint8_t *bytes, uint64_t scans, uint64_t firstScan) {
    if (Limit) {
        if (firstScan >= Limit) return;
        scans = std::min(scans, Limit - firstScan);
    }
    if (firstScan > Expected) RecordGap(firstScan);
    // The board sends 16-bit little-endian counts; the writers take them as the host's words.
    const size_t words = static_cast<size_t>(scans) * (ScanBytes / 2);
    Aligned.resize(words);
    std::memcpy(Aligned.data(), bytes, words * 2);
    if constexpr (std::endian::native == std::endian::big)
        for (uint16_t &w : Aligned) w = static_cast<uint16_t>((w >> 8) | (w << 8));
    Out.Write(Aligned.data(), scans, firstScan);
    Rows += scans;
    Expected = firstScan + scans;
}

}  // namespace korvo_tool
