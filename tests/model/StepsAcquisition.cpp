// Acquisitions on the board's converter, their samples the simulator's counting pattern (sample k
// of an acquisition is k mod 65536): bulk acquisitions polled to their end or aborted, continuous
// acquisitions to a callback (no sample lost, reordered or repeated, one final call), rings read
// back with ADC_ReadData (every scan returned the scan the pattern puts at its place, the place
// moved on only by the loss the ring counts). While one runs, the others are refused (4).
#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <iterator>
#include <thread>
#include <vector>

#include "model/Model.h"

namespace korvo::model {

namespace {

// Drives the converter through bulk, continuous and ring acquisitions and checks the samples
// against a counting pattern. AcquisitionStep is the way in: with nothing running it does a whole
// bulk acquisition or starts a stream, and on later steps it reads, watches, provokes refusals or
// ends that stream. The BoardModel carries the state between steps: what runs, how the last one
// ended and how far the ring has been read. Continuous samples arrive through Callback, which
// finds its ContinuousStream in gStreams and records faults in atomics for the driver's thread to
// judge after the end. EndAcquisition must run before the stream object goes, as it also takes it
// out of gStreams.
constexpr uint16_t kSentinel = 0xA5A5;  // beyond every bulk size here: never a pattern value
// Must not exceed 42405 (0xA5A5), or the pattern itself would reach the sentinel and an untouched
// sample could pass for a converted one.
constexpr uint32_t kMaxBulkSamples = 32768;
constexpr auto kDeadline = std::chrono::seconds(30);
// Fills the read buffer beforehand. Just the element after the returned scans is compared with it,
// so a true reading of -9 V does not matter.
constexpr double kUntouchedVolts = -9.0;

// The callbacks' streams, by context (thread x 4 + board).
std::atomic<ContinuousStream *> gStreams[64];

void Callback(uint16_t *pBuf, uint32_t BufSize, uint32_t Flags, uint32_t Context) {
    // The acquire pairs with the release store in StartContinuous, so the stream's buffer size is
    // visible before it is used here.
    ContinuousStream *s = gStreams[Context % 64].load(std::memory_order_acquire);
    if (s == nullptr) return;
    if (Flags == KORVO_CONT_FLAG_FINAL) {
        // Counted rather than flagged, so that CheckContinuous can tell a second final call from
        // one.
        s->Finals.fetch_add(1, std::memory_order_acq_rel);
        return;
    }
    if (s->Finals.load(std::memory_order_acquire) != 0) s->AfterFinal.fetch_add(1);
    // Reads complete full while the board streams; only the end's drain of the FIFO may come short.
    if (s->ShortSeen.load() || BufSize > s->BufSize || BufSize % 2 != 0 || pBuf == nullptr) s->BadSize.fetch_add(1);
    // Set after the check above, so the first short buffer is accepted and whatever follows it
    // counts as bad.
    if (BufSize < s->BufSize) s->ShortSeen = true;
    // The load here and the store at the end are not one atomic step, so calls for one stream must
    // come one after another.
    const uint64_t next = s->Samples.load(std::memory_order_relaxed);
    // BufSize is in bytes, two per sample. The expected value is cut to 16 bits, so sample 65536
    // must read 0 again. FirstBreak keeps the earliest mismatch; all ones means there was none.
    for (uint32_t i = 0; pBuf != nullptr && i < BufSize / 2; ++i)
        if (pBuf[i] != static_cast<uint16_t>(next + i) && s->FirstBreak.load() == ~uint64_t{0}) s->FirstBreak = next + i;
    s->Samples.store(next + BufSize / 2, std::memory_order_release);
}

// b must be an element of boards, not a copy, as its index comes from its address. Board 1 of
// thread 2 gets 2 x 4 + 1 = 9; a fifth board on a thread would run into the next thread's places.
uint32_t ContextOf(const Driver &d, const BoardModel &b, const std::vector<BoardModel> &boards) {
    return d.Thread() % 16 * 4 + static_cast<uint32_t>(&b - boards.data());
}

// The condition is tested before the clock, so one that holds at once succeeds without sleeping,
// and it may be called many times.
bool WaitFor(const std::function<bool()> &condition) {
    const auto end = std::chrono::steady_clock::now() + kDeadline;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
}

// The block of the next acquisition, written so that the model knows what the board converts.
bool PrepareBlock(Driver &d, BoardModel &b, uint8_t triggerMode) {
    return WriteBlock(d, b, RandomBlock(d.R(), b, triggerMode, 16));
}

void Source(Driver &d, const BoardModel &b, uint32_t source) {
    // A lost board is no longer there to be set. Acquisitions set source 1, the counting pattern,
    // before they start and put 0 back when they are done.
    if (!b.Lost) d.Expect("KORVOSIM_SetStreamSource", KORVOSIM_SetStreamSource(b.BoardId, source), 0);
}

// --- bulk -----------------------------------------------------------------------------------

void CheckBulkBuffer(Driver &d, const std::vector<uint16_t> &buf, bool whole) {
    // Counts the samples from the start that follow the pattern. A whole buffer must follow it to
    // the end; an aborted one may stop anywhere, but the rest must be untouched. With 1000 samples
    // aborted after 300, i is 300 and samples 300 to 999 must still hold the sentinel.
    size_t i = 0;
    while (i < buf.size() && buf[i] == static_cast<uint16_t>(i)) ++i;
    if (whole && i != buf.size())
        return d.Fail("the bulk acquisition's sample " + std::to_string(i) + " is " + std::to_string(buf[i]) +
                      ", the counting pattern has " + std::to_string(i & 0xFFFF));
    for (size_t j = i; j < buf.size(); ++j)
        if (buf[j] != kSentinel)
            return d.Fail("the aborted bulk acquisition's buffer breaks the pattern at sample " + std::to_string(i) +
                          " and holds " + std::to_string(buf[j]) + " at " + std::to_string(j));
}

// Runs one bulk acquisition from start to end within a single step, so Running is not used for it.
// The library fills buf while the acquisition goes on, so both branches poll to an end before they
// look at it.
void Bulk(Driver &d, BoardModel &b) {
    Rng &rng = d.R();
    const bool triggered = rng.Chance(30);
    if (!PrepareBlock(d, b, triggered ? 2 : 1)) return;  // started by the trigger input, or at once
    const uint32_t samples = rng.Between(1, kMaxBulkSamples);
    std::vector<uint16_t> buf(samples, kSentinel);
    Source(d, b, 1);
    d.Note("ADC_BulkAcquire(" + std::to_string(2 * samples) + " bytes)" + (triggered ? ", external trigger" : ""));
    if (!d.Expect("ADC_BulkAcquire", ADC_BulkAcquire(b.Slot, 2 * samples, buf.data()), 0)) return;
    // Tells the idle poll in AcquisitionStep that this slot has a finished acquisition to answer
    // for.
    b.Bulk = BoardModel::BulkHistory::Had;
    const bool abort = rng.Chance(40);
    // An acquisition meant to complete must get its trigger or it would wait for ever. One to be
    // aborted gets it half the time, so that aborts also meet a converter still waiting.
    if (triggered && !(abort && rng.Chance(50))) {
        d.Note("KORVOSIM_TriggerADC");
        d.Expect("KORVOSIM_TriggerADC", KORVOSIM_TriggerADC(b.BoardId), 0);
    }
    if (abort) {
        // Up to three polls first, so that the abort comes at differing moments.
        const uint32_t polls = rng.Below(4);
        for (uint32_t p = 0; p < polls && !d.Failed(); ++p) {
            uint32_t left = 0;
            const uint32_t poll = ADC_BulkPoll(b.Slot, &left);
            // The abort has not been asked for yet, so an aborted answer here is put down to the
            // known fault and not to this sequence.
            d.Expect("ADC_BulkPoll", poll, 0, poll == KORVO_ERROR_ABORTED ? KnownFault::CancelOfAnotherThread : KnownFault::None);
        }
        d.Note("ADC_BulkAbort");
        if (!d.Expect("ADC_BulkAbort", ADC_BulkAbort(b.Slot), 0)) return;
        // The acquisition ends promptly: with 995, or complete if it got there first.
        uint32_t left = 0xEEEE, poll = 0;
        // Success alone does not mean the end: a running acquisition also answers success, with
        // bytes left.
        if (!WaitFor([&] {
                poll = ADC_BulkPoll(b.Slot, &left);
                return poll != KORVO_SUCCESS || left == 0;
            }))
            return d.Fail("the aborted bulk acquisition did not end in 30 s (" + std::to_string(left) + " bytes left)");
        if (!d.ExpectOneOf("ADC_BulkPoll after the abort", poll, {KORVO_ERROR_ABORTED, KORVO_SUCCESS})) return;
        b.LastEnd = poll == KORVO_SUCCESS ? BoardModel::Ended::Complete : BoardModel::Ended::Aborted;
        // If the acquisition beat the abort, its buffer must be complete; otherwise a correct
        // beginning is enough.
        CheckBulkBuffer(d, buf, poll == KORVO_SUCCESS);
    } else {
        uint32_t poll = 0, left = 1;
        d.Note("ADC_BulkPoll until the end");
        if (!WaitFor([&] {
                poll = ADC_BulkPoll(b.Slot, &left);
                return poll != KORVO_SUCCESS || left == 0;
            }))
            return d.Fail("the bulk acquisition of " + std::to_string(samples) + " samples did not end in 30 s");
        // The wait above also stops on an error, so the result still has to be checked before the
        // buffer is.
        if (!d.Expect("ADC_BulkPoll", poll, 0, poll == KORVO_ERROR_ABORTED ? KnownFault::CancelOfAnotherThread : KnownFault::None))
            return;
        b.LastEnd = BoardModel::Ended::Complete;
        CheckBulkBuffer(d, buf, true);
        // An abort that comes after completion must succeed as well; half the runs leave it out,
        // so later calls meet both states.
        if (!d.Failed() && rng.Chance(50)) d.Expect("ADC_BulkAbort after the end", ADC_BulkAbort(b.Slot), 0);
    }
    Source(d, b, 0);
}

// --- continuous -------------------------------------------------------------------------------

void StartContinuous(Driver &d, BoardModel &b) {
    Rng &rng = d.R();
    if (!PrepareBlock(d, b, static_cast<uint8_t>(rng.Below(2)))) return;
    b.Cont = std::make_unique<ContinuousStream>();
    // From 512 to 16384 bytes, which is 256 to 8192 samples per buffer.
    b.Cont->BufSize = 512 * rng.Between(1, 32);
    const uint32_t pool = rng.Below(9);
    const uint32_t context = ContextOf(d, b, d.Boards());
    // Entered before the start call, as buffers may arrive before that call returns; Callback
    // drops those whose context has no stream.
    gStreams[context].store(b.Cont.get(), std::memory_order_release);
    Source(d, b, 1);
    uint32_t result;
    if (rng.Chance(30)) {
        // A rate from 200 kHz to 1 MHz, in whole kilohertz.
        double hz = rng.Between(200, 1000) * 1000.0;
        d.Note("ADC_BulkContinuousCallbackStartClocked(" + std::to_string(b.Cont->BufSize) + ", " + std::to_string(pool) +
               ", " + std::to_string(hz) + " Hz)");
        result = ADC_BulkContinuousCallbackStartClocked(b.Slot, b.Cont->BufSize, pool, context, Callback, &hz);
    } else {
        d.Note("ADC_BulkContinuousCallbackStart(" + std::to_string(b.Cont->BufSize) + ", " + std::to_string(pool) + ")");
        result = ADC_BulkContinuousCallbackStart(b.Slot, b.Cont->BufSize, pool, context, Callback);
    }
    if (!d.Expect("the continuous start", result, 0)) return;
    // Set just after a successful start, so that later steps do not read or end a stream that was
    // refused.
    b.Running = BoardModel::Stream::Continuous;
    b.Bulk = BoardModel::BulkHistory::Unknown;  // (whether a start frees a finished bulk acquisition)
}

// Meant for after the end, when the stream must have had its final call. A wrong sample 0 points
// to samples left over from the acquisition before, which is the known FIFO fault; a break further
// on has no such excuse.
void CheckContinuous(Driver &d, const BoardModel &b) {
    const ContinuousStream &s = *b.Cont;
    if (s.FirstBreak.load() != ~uint64_t{0})
        return d.Fail("the continuous stream broke the counting pattern at sample " + std::to_string(s.FirstBreak.load()),
                      s.FirstBreak.load() == 0 ? KnownFault::EndLeavesFifo : KnownFault::None);
    if (s.Finals.load() != 1 || s.AfterFinal.load() != 0 || s.BadSize.load() != 0)
        d.Fail(std::to_string(s.Finals.load()) + " final calls, " + std::to_string(s.AfterFinal.load()) +
               " buffers after the final call, " + std::to_string(s.BadSize.load()) + " buffers of another size");
}

// --- ring -------------------------------------------------------------------------------------

void StartRing(Driver &d, BoardModel &b) {
    Rng &rng = d.R();
    if (!PrepareBlock(d, b, static_cast<uint8_t>(rng.Below(2)))) return;
    // From 4096 to 524288 bytes, so that small rings are lapped between steps and large ones
    // seldom are.
    const uint32_t ring = 512 * rng.Between(8, 1024);
    const uint32_t packets = rng.Below(5);
    Source(d, b, 1);
    d.Note("ADC_BulkContinuousRingStart(" + std::to_string(ring) + ", " + std::to_string(packets) + ")");
    if (!d.Expect("ADC_BulkContinuousRingStart", ADC_BulkContinuousRingStart(b.Slot, ring, packets), 0)) return;
    b.Running = BoardModel::Stream::Ring;
    b.Bulk = BoardModel::BulkHistory::Unknown;
    // Kept apart from b.Block, so that reads go on using the channels and ranges the ring was
    // started with.
    b.RingBlock = b.Block;
    b.RingBytes = ring;
    // The taken and lost samples together give the next scan's place in the pattern, which starts
    // at 0 with a new ring.
    b.RingSamplesTaken = 0;
    b.RingLost = 0;
}

uint64_t SamplesPerScan(const BoardModel &b, const std::vector<uint8_t> &block) {
    // Block byte 19 holds the conversions per channel less one. Channels 0 to 15 with a 2 there
    // make 16 x 3 = 48 samples.
    return uint64_t{EndChannel(b, block) - StartChannel(b, block) + 1} * (block[19] + 1u);
}

// A number of scans to ask for: up to 64, never more than the ring holds.
uint32_t ScansToAsk(Rng &rng, const BoardModel &b) {
    // A ring of 4096 bytes holds 2048 samples; at 48 per scan that is 42 whole scans, so 1 to 42
    // are asked for. The lower bound of 1 keeps the range valid if a scan is larger than the ring.
    const auto ringScans = static_cast<uint32_t>(b.RingBytes / 2 / SamplesPerScan(b, b.RingBlock));
    return rng.Between(1, std::max<uint32_t>(1, std::min<uint32_t>(64, ringScans)));
}

// One ADC_ReadData of `scans` scans; false when it gave the acquisition's error (the ring has
// stopped). Draws no random numbers: the reads of a lost ring are as many as the timing makes.
bool ReadRing(Driver &d, BoardModel &b, double timeout, uint32_t scans) {
    const std::vector<uint8_t> &block = b.RingBlock;
    const uint32_t first = StartChannel(b, block), last = EndChannel(b, block);
    const uint32_t channels = last - first + 1, perChannel = block[19] + 1u;
    const uint64_t perScan = SamplesPerScan(b, block);
    const uint32_t asked = scans;
    // The eight spare elements catch a write past the end.
    std::vector<double> volts(uint64_t{scans} * channels + 8, kUntouchedVolts);
    d.Note("ADC_ReadData(" + std::to_string(scans) + " scans, time-out " + std::to_string(timeout) + ")");
    uint32_t result = 0;
    // scans and result are filled through references and read right after, so the call must be
    // over when OnSomeThread returns.
    d.OnSomeThread([&] { result = ADC_ReadData(b.Slot, block.data(), &scans, volts.data(), timeout); });
    if (b.Lost && result == KORVO_ERROR_DEVICE_REMOVED) return false;
    // A time-out must come with no scans; as nothing was taken, the place in the pattern stays and
    // the caller may read again.
    if (result == KORVO_ERROR_TIMEOUT) {
        if (scans != 0) d.Fail("ADC_ReadData gave 1460 with " + std::to_string(scans) + " scans");
        return true;
    }
    if (!d.Expect("ADC_ReadData", result, 0, result == KORVO_ERROR_ABORTED ? KnownFault::CancelOfAnotherThread : KnownFault::None))
        return false;
    // Success means at least one scan. Fewer than asked are accepted unless the time-out is
    // negative, which waits for the full number.
    if (scans == 0 || scans > asked || (timeout < 0 && scans != asked)) {
        d.Fail("ADC_ReadData returned " + std::to_string(scans) + " scans of " + std::to_string(asked));
        return false;
    }
    // Asked for after the read, so it covers losses between its scans and perhaps some after the
    // last one.
    uint64_t lost = 0;
    if (!d.Expect("KORVO_GetRingLoss", KORVO_GetRingLoss(b.Slot, &lost), 0)) return false;
    if (lost % perScan != 0) {
        d.Fail("the ring lost " + std::to_string(lost) + " samples, not whole scans of " + std::to_string(perScan));
        return false;
    }
    // The scan of the pattern at sample k0 in the caller's channels.
    const auto matches = [&](uint32_t s, uint64_t k0, uint32_t *bad) {
        // Channels follow one another within a scan, each with its perChannel samples in a row.
        // Every sample wraps at 16 bits before the mean is taken, so 65535 followed by 0 gives
        // 32767.5.
        for (uint32_t c = 0; c < channels; ++c) {
            double sum = 0;
            for (uint32_t j = 0; j < perChannel; ++j) sum += static_cast<double>((k0 + c * perChannel + j) & 0xFFFF);
            const double want = CountsToVolts(RangeCodeOf(b, block, first + c), sum / perChannel);
            if (std::fabs(volts[uint64_t{s} * channels + c] - want) > 1e-9) {
                // Wanted for the first try alone; the tries at later places pass null, so the
                // report names the channel that failed at the expected place.
                if (bad != nullptr) *bad = c;
                return false;
            }
        }
        return true;
    };
    // Scans follow on from the last one taken, but for the whole scans the ring lost meanwhile,
    // which a read that waits may skip between two of its scans (a ring lapped while it waited).
    if (lost < b.RingLost || (lost - b.RingLost) % perScan != 0) {
        d.Fail("KORVO_GetRingLoss went from " + std::to_string(b.RingLost) + " to " + std::to_string(lost));
        return false;
    }
    // With 480 samples lost and 960 taken before, the next scan is due at 1440. If the loss is now
    // 576, 96 samples may be skipped, so at 48 per scan the places 1488 and 1536 are tried as
    // well.
    uint64_t at = b.RingLost + b.RingSamplesTaken, skippable = lost - b.RingLost;
    for (uint32_t s = 0; s < scans; ++s) {
        uint32_t bad = 0;
        if (!matches(s, at, &bad)) {
            uint64_t skip = perScan;
            while (skip <= skippable && !matches(s, at + skip, nullptr)) skip += perScan;
            if (skip > skippable) {
                d.Fail("ADC_ReadData scan " + std::to_string(s) + " channel " + std::to_string(first + bad) + " is " +
                       std::to_string(volts[uint64_t{s} * channels + bad]) + ", not the counting pattern's scan at sample " +
                       std::to_string(at) + " nor one of the " + std::to_string(skippable / perScan) +
                       " scans lost after it (" + std::to_string(lost) + " samples lost in all, " +
                       std::to_string(b.RingSamplesTaken) + " taken before, a ring of " + std::to_string(b.RingBytes / 2) +
                       " samples, " + std::to_string(perScan) + " per scan)");
                return false;
            }
            at += skip;
            // What one gap uses up is gone for the scans after it, so the gaps within a read
            // cannot add up to more than the newly counted loss.
            skippable -= skip;
        }
        at += perScan;
    }
    // Looks behind the scans returned, not those asked for, so a short read that fills more than
    // it reports is caught too.
    if (volts[uint64_t{scans} * channels] != kUntouchedVolts) d.Fail("ADC_ReadData wrote past its scans");
    b.RingSamplesTaken += scans * perScan;
    b.RingLost = lost;  // a loss after the last scan taken comes before the next read's first
    return true;
}

// --- while one runs ---------------------------------------------------------------------------

void Refusals(Driver &d, BoardModel &b) {
    Rng &rng = d.R();
    // Four samples, matching the 8 bytes passed to ADC_BulkAcquire.
    uint16_t buf[4];
    const uint32_t busy = Driver::Or(b, KORVO_ERROR_BUSY);
    switch (rng.Below(4)) {
    case 0:
        d.Note("ADC_BulkAcquire while an acquisition runs");
        d.Expect("ADC_BulkAcquire while an acquisition runs", ADC_BulkAcquire(b.Slot, 8, buf), busy);
        return;
    case 1:
        d.Note("ADC_BulkContinuousCallbackStart while an acquisition runs");
        // Context 63 would belong to board 3 of thread 15, and no thread has that many boards, so
        // its place in gStreams stays empty and a stray call would find no stream to disturb.
        d.Expect("ADC_BulkContinuousCallbackStart while one runs",
                 ADC_BulkContinuousCallbackStart(b.Slot, 512, 2, 63, Callback), busy);
        return;
    case 2:
        d.Note("ADC_BulkContinuousRingStart while an acquisition runs");
        d.Expect("ADC_BulkContinuousRingStart while one runs", ADC_BulkContinuousRingStart(b.Slot, 8192, 1), busy);
        return;
    default: {
        uint32_t blanks = 0, using_ = 0, filled = 0;
        d.Note("ADC_BulkContinuousDebug");
        // A watcher's call: it looks at the acquisition, not at the board (a lost slot may answer).
        const uint32_t result = ADC_BulkContinuousDebug(b.Slot, &blanks, &using_, &filled);
        if (b.Lost)
            d.ExpectOneOf("ADC_BulkContinuousDebug on the lost slot", result, {KORVO_SUCCESS, KORVO_ERROR_DEVICE_REMOVED});
        else
            d.Expect("ADC_BulkContinuousDebug", result, 0);
        return;
    }
    }
}

}  // namespace

void EndAcquisition(Driver &d, BoardModel &b) {
    if (!HoldsConverter(b)) return;
    const bool ring = b.Running == BoardModel::Stream::Ring;
    // Cleared before the call, so that a failing end is not tried a second time by the clean-up.
    // The kind of stream was saved just above for the checks below.
    b.Running = BoardModel::Stream::None;
    // A value that no check accepts, so a status the call left unwritten shows up as a failure.
    uint32_t status = 0xEEEE;
    d.Note(std::string("ADC_BulkContinuousEnd (") + (ring ? "ring" : "continuous") + ")");
    const uint32_t result = ADC_BulkContinuousEnd(b.Slot, &status);
    // A lost ring's reader may not have met the loss before the end (ADC_ReadData's own look at
    // the slot answers 1617 first); a continuous stream's final call has shown that it did.
    const bool statusOk = !d.Expect("ADC_BulkContinuousEnd", result, 0) ? false : ring && b.Lost ? d.ExpectOneOf("ADC_BulkContinuousEnd's status on the lost slot", status,
                                                         {KORVO_SUCCESS, KORVO_ERROR_DEVICE_REMOVED})
                                         : d.Expect("ADC_BulkContinuousEnd's status", status, Driver::Or(b, 0),
                                                    status == KORVO_ERROR_ABORTED ? KnownFault::CancelOfAnotherThread
                                                                                  : KnownFault::None);
    if (statusOk) {
        if (!ring) CheckContinuous(d, b);
        if (!d.Failed() && ring) {
            // Once ended, a ring must refuse reads. The buffer still has room for a scan of 64
            // channels, the widest board used, should the read go through.
            uint32_t scans = 1;
            double volts[128];
            d.Expect("ADC_ReadData after the end", ADC_ReadData(b.Slot, b.RingBlock.data(), &scans, volts, 0),
                     Driver::Or(b, KORVO_ERROR_NOT_SUPPORTED));
        }
    }
    // The place in gStreams is emptied before the stream is destroyed; the other way round, a late
    // callback could reach freed memory.
    if (!ring) gStreams[ContextOf(d, b, d.Boards())].store(nullptr, std::memory_order_release);
    b.Cont.reset();
    b.LastEnd = BoardModel::Ended::ContinuousEnd;
    Source(d, b, 0);
}

// For use once the board is unplugged: it returns when the running stream has shown the loss, by
// its final call or by the ring's error, or fails after 30 s.
void AwaitLossNoticed(Driver &d, BoardModel &b) {
    if (b.Running == BoardModel::Stream::Continuous) {
        d.Note("wait for the continuous stream's final call");
        if (!WaitFor([&] { return b.Cont->Finals.load() != 0; }))
            d.Fail("the continuous stream made no final call in 30 s after its board was unplugged");
    } else if (b.Running == BoardModel::Stream::Ring) {
        const auto end = std::chrono::steady_clock::now() + kDeadline;
        // Drawn once, outside the loop. The number of reads depends on timing, and a draw in each
        // would shift the random sequence and spoil a replay.
        const uint32_t scans = ScansToAsk(d.R(), b);
        // What the ring still holds is checked against the pattern on the way to the error. The
        // time-out of 0 keeps a read from waiting.
        while (ReadRing(d, b, 0.0, scans) && !d.Failed())
            if (std::chrono::steady_clock::now() > end)
                return d.Fail("ADC_ReadData gave no 1617 in 30 s after the board was unplugged");
    }
}

void AcquisitionStep(Driver &d, BoardModel &b) {
    if (!(b.Features & KORVO_FEATURE_ADC_STREAM)) return;
    Rng &rng = d.R();
    // A lost slot that still holds an acquisition goes on to the switch instead, as that stream
    // must yet be ended.
    if (b.Lost && !HoldsConverter(b)) {
        uint16_t buf[4];
        uint32_t left = 0;
        d.Note("ADC_BulkAcquire, ADC_BulkPoll, ADC_BulkAbort on the lost slot");
        if (d.Expect("ADC_BulkAcquire on the lost slot", ADC_BulkAcquire(b.Slot, 8, buf), KORVO_ERROR_DEVICE_REMOVED) &&
            d.Expect("ADC_BulkPoll on the lost slot", ADC_BulkPoll(b.Slot, &left), KORVO_ERROR_DEVICE_REMOVED))
            d.Expect("ADC_BulkAbort on the lost slot", ADC_BulkAbort(b.Slot), KORVO_ERROR_DEVICE_REMOVED);
        return;
    }
    switch (b.Running) {
    case BoardModel::Stream::Continuous:
        // Out of 100 steps on a running stream, 35 end it and the other 65 are split evenly
        // between waiting for samples and trying refused calls.
        if (rng.Chance(35)) return EndAcquisition(d, b);
        if (rng.Chance(50)) {
            const uint64_t until = b.Cont->Samples.load() + rng.Between(1, 20000);
            d.Note("wait for " + std::to_string(until) + " samples of the continuous stream");
            // The final call also ends the wait, so a stream that stopped by itself is reported at
            // once instead of after 30 s.
            if (!b.Lost && !WaitFor([&] { return b.Cont->Samples.load() >= until || b.Cont->Finals.load() != 0; }))
                return d.Fail("the continuous stream delivered " + std::to_string(b.Cont->Samples.load()) +
                              " samples in 30 s, not " + std::to_string(until));
            if (!b.Lost && b.Cont->Finals.load() != 0)
                return d.Fail("the continuous stream made its final call by itself",
                              KnownFault::CancelOfAnotherThread);
            return;
        }
        return Refusals(d, b);
    case BoardModel::Stream::Ring:
        // A quarter of the steps end the ring; three quarters of the rest read it, about 56 in 100
        // overall.
        if (rng.Chance(25)) return EndAcquisition(d, b);
        if (rng.Chance(75)) {
            // Each way of waiting, with time-outs at the edges too (a deadline that would overflow
            // waits without limit): the running board answers every one of them.
            static constexpr double kTimeouts[] = {0.0, -20.0, 0.05, 20.0, 1e10, -1e300, -HUGE_VAL, HUGE_VAL};
            const double timeout = b.Lost ? 0.0 : kTimeouts[rng.Below(std::size(kTimeouts))];
            const uint32_t scans = ScansToAsk(rng, b);
            // A running ring is read once per step. A lost one is read until it gives its error,
            // with 10000 reads as the limit.
            for (uint32_t i = 0; i < 10000 && !d.Failed(); ++i)
                if (!ReadRing(d, b, timeout, scans) || !b.Lost) break;  // a lost ring is read to its error
            return;
        }
        return Refusals(d, b);
    default:
        break;
    }
    // With nothing running, 4 in 10 steps do a bulk acquisition, 3 start a continuous stream, 2
    // start a ring and 1 polls the idle slot.
    const uint32_t pick = rng.Below(10);
    if (pick < 4) return Bulk(d, b);
    if (pick < 7) return StartContinuous(d, b);
    if (pick < 9) return StartRing(d, b);
    uint32_t left = 0xEEEE;
    d.Note("ADC_BulkPoll with nothing running");
    const uint32_t poll = ADC_BulkPoll(b.Slot, &left);
    // The right answer depends on the slot's history. An aborted answer is let through after an
    // earlier bulk acquisition, and nothing is checked when a stream has made the history unknown.
    if (b.Bulk == BoardModel::BulkHistory::None) d.Expect("ADC_BulkPoll before any acquisition", poll, KORVO_ERROR_NO_BOARD);
    else if (b.Bulk == BoardModel::BulkHistory::Had && poll != KORVO_ERROR_ABORTED) d.Expect("ADC_BulkPoll after the end", poll, 0);
}

}  // namespace korvo::model
