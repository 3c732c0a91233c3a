// The soak: long runs of the two streaming paths on an unpaced simulated board whose samples are
// the counting pattern (sample k of an acquisition = k mod 65536), so that every lost, repeated or
// reordered sample shows.
//
//  1. Continuous acquisition to a callback that checks every sample: nothing may be lost or
//     reordered, however long it runs.
//  2. Ring acquisition read back in volts by a reader that falls behind on purpose: the board
//     overruns the ring again and again, by a different amount each time. Every scan returned
//     must be whole and begin with channel 0, and every gap the reader sees must be the loss the
//     library counts (KORVO_GetRingLoss).
//
// Usage: korvo_soak [--samples N] [--ring-samples N] [--seconds S]   (N may be written 1e9)
//   --samples: delivered to the continuous callback; --ring-samples: returned by ADC_ReadData;
//   --seconds: a soak of S seconds, half of it for each run, whatever the machine's speed (the
//   short run of the test suites); with --samples or --ring-samples too, a run ends at whichever
//   bound it reaches first.
// Prints the figures of each run and exits 1 on any fault, 2 when a run could not be made. The
// figures of speed are printed, never judged: the verdict is about the samples alone.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "BenchSupport.h"
#include "KORVO.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr uint32_t kChannels = korvo::bench::StreamBoard::kChannels;
// 255 packets: 65280 samples, an odd multiple of 256, so that no run of fewer than 256 lost
// buffers can hide in the pattern's period of 65536 samples.
constexpr uint32_t kBufferBytes = 255 * 512;
constexpr uint32_t kBaseBuffers = 16;
// The pool grows by a buffer whenever the callback is behind the unpaced board and none is free
// (it never shrinks while the acquisition runs): a checker slower than the board (a sanitizer
// build, a loaded machine) would take the machine's memory. The run stops where the pool passes
// 256 MiB, and another starts (the end hands the callback what the pool holds first).
constexpr uint32_t kMostPoolBuffers = (256u << 20) / kBufferBytes;
// The ring's scans are 15 samples and its sizes no powers of two, so that neither a scan nor the
// ring's and the buffers' lengths divide the pattern's period: a skip to anywhere but the start
// of a scan, or a miscounted loss, shows.
constexpr uint32_t kRingChannels = 15;
constexpr uint32_t kRingBytes = (1u << 20) + 5 * 512;  // 525568 samples, in buffers of 257 packets
constexpr uint32_t kMostScansPerRead = 4000;          // 60000 samples
// About every 8th read comes late, by up to 3 ms: the board laps the ring meanwhile, by a
// different amount each time.
constexpr uint32_t kLateOneIn = 8;
constexpr uint32_t kMostLateMicroseconds = 3000;

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// The forward distance from `expected` to `got` in the pattern's period.
uint32_t Ahead(uint16_t expected, uint16_t got) { return static_cast<uint16_t>(got - expected); }

// The streaming board of the benchmarks (unpaced: each read's data is made at once, so the run
// measures the library), converting channels 0 to channels - 1 once each (Oversample 0) in
// 0-10 V, so that a count reads back as count x 10 / 65536 volts exactly.
class Board {
public:
    explicit Board(uint32_t channels) {
        if (!stream_.Error().empty()) return;
        uint8_t ranges[16] = {};
        uint32_t size = sizeof block_;
        const uint32_t slot = stream_.Device();
        if (ADC_RangeAll(slot, ranges, 0) != KORVO_SUCCESS ||
            ADC_SetScanLimits(slot, 0, channels - 1) != KORVO_SUCCESS || ADC_SetOversample(slot, 0) != KORVO_SUCCESS ||
            ADC_GetConfig(slot, block_, &size) != KORVO_SUCCESS)
            return;
        ready_ = true;
    }
    bool Ready() const { return ready_; }
    uint32_t Slot() const { return stream_.Device(); }
    const uint8_t *Block() const { return block_; }

private:
    korvo::bench::StreamBoard stream_{false};
    uint8_t block_[32] = {};
    bool ready_ = false;
};

// --- continuous acquisition -----------------------------------------------------------------

// What the callback saw. Written by the library's callback thread; the main thread reads the
// atomics meanwhile and everything else after ADC_BulkContinuousEnd.
struct ContinuousRun {
    uint64_t Target = 0;
    korvo::bench::PatternCheck Check;  // keeps up with the stream; finds that a buffer has a break
    uint16_t Next = 0;
    uint64_t Lost = 0;       // samples skipped forward (the gaps' lengths)
    uint64_t Reordered = 0;  // samples that went back in the pattern (repeated or out of order)
    uint32_t Finals = 0;
    std::atomic<bool> Done{false};  // Target reached
};
ContinuousRun *theRun = nullptr;

// Checks a buffer of samples; only one with a break is looked at sample by sample.
void CheckSamples(ContinuousRun &run, const uint16_t *s, size_t n) {
    if (n == 0) return;
    const uint64_t breaks = run.Check.Breaks();
    run.Check.Check(s, n);
    if (run.Check.Breaks() != breaks) {
        uint16_t next = run.Next;
        for (size_t i = 0; i < n; next = static_cast<uint16_t>(s[i] + 1), ++i) {
            if (s[i] == next) continue;
            const uint32_t ahead = Ahead(next, s[i]);
            if (ahead < 32768)
                run.Lost += ahead;
            else
                ++run.Reordered;
        }
    }
    run.Next = static_cast<uint16_t>(s[n - 1] + 1);
}

void OnBuffer(uint16_t *pBuf, uint32_t BufSize, uint32_t Flags, uint32_t) {
    ContinuousRun &run = *theRun;
    if (Flags == KORVO_CONT_FLAG_FINAL) {
        ++run.Finals;
        return;
    }
    CheckSamples(run, pBuf, BufSize / 2);
    if (run.Check.Samples() >= run.Target) run.Done.store(true, std::memory_order_release);
}

// One acquisition, until it has `target` samples, the deadline passes or the pool passes its
// bound. 0 when clean, 1 on a fault, 2 when it could not be started.
int AcquireOnce(const Board &board, ContinuousRun &run, Clock::time_point deadline, uint32_t &largestPool,
                bool &poolFull) {
    theRun = &run;
    uint32_t result = ADC_BulkContinuousCallbackStart(board.Slot(), kBufferBytes, kBaseBuffers, 0, OnBuffer);
    if (result != KORVO_SUCCESS) {
        std::fprintf(stderr, "continuous: ADC_BulkContinuousCallbackStart gave %u\n", result);
        return 2;
    }
    poolFull = false;
    for (;;) {
        uint32_t blanks = 0, accessings = 0, gotDatas = 0;
        if (ADC_BulkContinuousDebug(board.Slot(), &blanks, &accessings, &gotDatas) == KORVO_SUCCESS)
            largestPool = std::max(largestPool, blanks + accessings + gotDatas);
        if (run.Done.load(std::memory_order_acquire) || Clock::now() >= deadline) break;
        if ((poolFull = blanks + accessings + gotDatas > kMostPoolBuffers)) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    uint32_t status = 0;
    result = ADC_BulkContinuousEnd(board.Slot(), &status);
    theRun = nullptr;
    // The callback's thread has ended: what it wrote is ours to read.
    bool clean = run.Lost == 0 && run.Reordered == 0;
    if (run.Check.Samples() == 0) {
        std::printf("  an acquisition without a sample\n");
        clean = false;
    }
    if (result != KORVO_SUCCESS || status != KORVO_SUCCESS || run.Finals != 1) {
        std::printf("  the end gave %u with status %u after %u final calls\n", result, status, run.Finals);
        clean = false;
    }
    return clean ? 0 : 1;
}

// Acquisitions one after the other until `target` samples or the time is up. One runs as long as
// it can; where the check falls behind the board and the pool passes its bound, that acquisition
// is ended and the next starts (from sample 0 of the pattern), so that a slow build soaks for its
// whole time too, in more acquisitions. 0 when clean, 1 on a fault, 2 when a run could not be made.
int SoakContinuous(uint64_t target, Clock::duration limit) {
    Board board(kChannels);
    if (!board.Ready()) {
        std::fprintf(stderr, "continuous: the simulated board could not be set up\n");
        return 2;
    }
    const Clock::time_point start = Clock::now();
    const Clock::time_point deadline = start + limit;
    uint64_t samples = 0, lost = 0, reordered = 0;
    uint32_t largestPool = 0, acquisitions = 0, poolStops = 0;
    int verdict = 0;
    while (verdict == 0 && samples < target && Clock::now() < deadline) {
        ContinuousRun run;
        run.Target = target - samples;
        bool poolFull = false;
        verdict = AcquireOnce(board, run, deadline, largestPool, poolFull);
        ++acquisitions;
        poolStops += poolFull;
        samples += run.Check.Samples();
        lost += run.Lost;
        reordered += run.Reordered;
    }
    const double seconds = Seconds(Clock::now() - start);
    std::printf("continuous acquisition: %llu samples in %.2f s (%.1f MS/s), lost %llu, reordered %llu; "
                "%u acquisitions, %u of them ended where the pool passed %u buffers; pool %u buffers at start, "
                "%u at most\n",
                static_cast<unsigned long long>(samples), seconds, samples / seconds / 1e6,
                static_cast<unsigned long long>(lost), static_cast<unsigned long long>(reordered), acquisitions,
                poolStops, kMostPoolBuffers, kBaseBuffers, largestPool);
    return verdict;
}

// --- ring acquisition -----------------------------------------------------------------------

struct RingFigures {
    uint64_t Returned = 0;    // samples ADC_ReadData returned
    uint64_t GapsSeen = 0;    // samples the pattern says were skipped between returned scans
    uint64_t Counted = 0;     // KORVO_GetRingLoss at the end
    uint64_t Disagreeing = 0; // reads whose gap was not the loss counted meanwhile
    uint64_t Misaligned = 0;  // returned scans not beginning with channel 0
    uint64_t Torn = 0;        // reads whose scans did not follow on from one another
    uint64_t Reads = 0, Late = 0, Empty = 0, Overruns = 0;
    uint32_t Failure = 0;     // a result of ADC_ReadData other than 0 and 1460
};

// The pattern count a 0-10 V value came from.
uint16_t CountOf(double volts) { return static_cast<uint16_t>(std::lround(volts * 6553.6)); }

// One read's values. Its first scan begins where the stream stood after the last read plus the
// loss counted in between: that position must be the start of a scan (channel 0: the stream's
// first sample is the first of a scan), and the pattern must say so too. Then scan after scan of
// samples that follow on.
void CheckRead(RingFigures &f, const double *values, uint32_t scans, uint64_t lossDelta, uint64_t &position) {
    const uint16_t first = CountOf(values[0]);
    const uint32_t gap = Ahead(static_cast<uint16_t>(position), first);
    f.GapsSeen += gap;
    // Gaps of 65536 samples and more alias in the pattern: the counted loss must agree with what
    // the pattern shows, modulo its period.
    if (lossDelta % 65536 != gap) ++f.Disagreeing;
    f.Overruns += lossDelta != 0;
    position += lossDelta;
    const uint64_t scanSamples = kRingChannels;
    uint16_t next = first;
    bool torn = false;
    for (uint32_t s = 0; s < scans; ++s, position += scanSamples) {
        if (position % scanSamples != 0) ++f.Misaligned;
        const double *scan = values + static_cast<size_t>(s) * kRingChannels;
        for (uint32_t c = 0; c < kRingChannels; ++c, ++next) torn |= CountOf(scan[c]) != next;
    }
    f.Torn += torn;
    f.Returned += static_cast<uint64_t>(scans) * kRingChannels;
}

int SoakRing(uint64_t target, Clock::duration limit) {
    Board board(kRingChannels);
    if (!board.Ready()) {
        std::fprintf(stderr, "ring: the simulated board could not be set up\n");
        return 2;
    }
    uint32_t result = ADC_BulkContinuousRingStart(board.Slot(), kRingBytes, 0);
    if (result != KORVO_SUCCESS) {
        std::fprintf(stderr, "ring: ADC_BulkContinuousRingStart gave %u\n", result);
        return 2;
    }
    RingFigures f;
    std::vector<double> values(static_cast<size_t>(kMostScansPerRead) * kRingChannels);
    uint64_t position = 0, lossBefore = 0;
    uint32_t random = 12345;  // the reader's whims, the same in every run
    const auto next = [&random] { return random = random * 1103515245u + 12345u, random >> 8; };
    const Clock::time_point start = Clock::now();
    const Clock::time_point deadline = start + limit;
    while (f.Returned < target && Clock::now() < deadline) {
        ++f.Reads;
        if (next() % kLateOneIn == 0) {
            ++f.Late;
            std::this_thread::sleep_for(std::chrono::microseconds(next() % kMostLateMicroseconds));
        }
        uint32_t scans = 1 + next() % kMostScansPerRead;
        // No time-out: what is there now, taken in one step, so that a read has at most one skip,
        // before its first scan.
        result = ADC_ReadData(board.Slot(), board.Block(), &scans, values.data(), 0.0);
        if (result == KORVO_ERROR_TIMEOUT) {
            ++f.Empty;
            continue;
        }
        if (result != KORVO_SUCCESS) {
            f.Failure = result;
            break;
        }
        uint64_t loss = 0;
        if ((result = KORVO_GetRingLoss(board.Slot(), &loss)) != KORVO_SUCCESS) {
            f.Failure = result;
            break;
        }
        CheckRead(f, values.data(), scans, loss - lossBefore, position);
        lossBefore = loss;
    }
    const double seconds = Seconds(Clock::now() - start);
    KORVO_GetRingLoss(board.Slot(), &f.Counted);
    uint32_t status = 0;
    const uint32_t ended = ADC_BulkContinuousEnd(board.Slot(), &status);

    std::printf("ring acquisition: %llu samples returned in %.2f s (%.1f MS/s), %llu more lost of %llu through the "
                "ring; KORVO_GetRingLoss %llu, gaps seen %llu (modulo 65536 per gap), reads disagreeing %llu; "
                "misaligned scans %llu, torn reads %llu; %llu reads, %llu late, %llu overrun, %llu empty\n",
                static_cast<unsigned long long>(f.Returned), seconds, f.Returned / seconds / 1e6,
                static_cast<unsigned long long>(position - f.Returned), static_cast<unsigned long long>(position),
                static_cast<unsigned long long>(f.Counted), static_cast<unsigned long long>(f.GapsSeen),
                static_cast<unsigned long long>(f.Disagreeing), static_cast<unsigned long long>(f.Misaligned),
                static_cast<unsigned long long>(f.Torn), static_cast<unsigned long long>(f.Reads),
                static_cast<unsigned long long>(f.Late), static_cast<unsigned long long>(f.Overruns),
                static_cast<unsigned long long>(f.Empty));
    bool clean = f.Disagreeing == 0 && f.Misaligned == 0 && f.Torn == 0 && f.Counted == position - f.Returned;
    if (f.Failure != KORVO_SUCCESS) {
        std::printf("  ADC_ReadData or KORVO_GetRingLoss gave %u\n", f.Failure);
        clean = false;
    }
    if (ended != KORVO_SUCCESS || status != KORVO_SUCCESS) {
        std::printf("  the end gave %u with status %u\n", ended, status);
        clean = false;
    }
    if (f.Overruns == 0) {
        std::printf("  the reader never fell a ring behind: no loss to check\n");
        clean = false;
    }
    return clean ? 0 : 1;
}

// A count such as 1000000000 or 1e9.
bool ParseCount(const char *text, uint64_t &count) {
    char *end = nullptr;
    const double value = std::strtod(text, &end);
    if (end == text || *end != '\0' || !(value >= 1) || value > 1e15) return false;
    count = static_cast<uint64_t>(value);
    return true;
}

}  // namespace

int main(int argc, char **argv) {
    uint64_t samples = 0, ringSamples = 0, seconds = 0;
    for (int i = 1; i < argc; ++i) {
        const bool hasValue = i + 1 < argc;
        if (std::strcmp(argv[i], "--samples") == 0 && hasValue && ParseCount(argv[i + 1], samples)) {
            ++i;
        } else if (std::strcmp(argv[i], "--ring-samples") == 0 && hasValue && ParseCount(argv[i + 1], ringSamples)) {
            ++i;
        } else if (std::strcmp(argv[i], "--seconds") == 0 && hasValue && ParseCount(argv[i + 1], seconds) &&
                   seconds <= 10'000'000) {
            ++i;
        } else {
            std::fprintf(stderr, "usage: korvo_soak [--samples N] [--ring-samples N] [--seconds S]\n"
                                 "  --samples N       continuous acquisition's samples (default 1e9)\n"
                                 "  --ring-samples N  samples ADC_ReadData returns (default a tenth of --samples)\n"
                                 "  --seconds S       S seconds in all, half for each run (default: no limit)\n");
            return 2;
        }
    }
    // With a time, a run whose samples are not given takes what its time brings.
    if (samples == 0) samples = seconds != 0 ? UINT64_MAX : 1'000'000'000;
    if (ringSamples == 0) ringSamples = samples == UINT64_MAX ? UINT64_MAX : std::max<uint64_t>(samples / 10, 1);
    // No limit: far beyond any run.
    const Clock::duration half = seconds == 0 ? Clock::duration::max() / 4 : std::chrono::milliseconds(seconds * 500);
    const int continuous = SoakContinuous(samples, half);
    const int ring = SoakRing(ringSamples, half);
    const int worst = std::max(continuous, ring);
    std::printf("soak: %s\n", worst == 0 ? "clean" : worst == 1 ? "FAULTS FOUND" : "could not run");
    return worst;
}
