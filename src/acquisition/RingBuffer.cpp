// The ring of ring acquisition: writing buffers in, skipping what was overwritten, taking whole
// scans out in volts (see RingBuffer.h).
#include "acquisition/RingBuffer.h"

#include <array>
#include <bit>
#include <cstring>
#include <numeric>
#include <thread>

#include "adc/AdcInternal.h"

namespace korvo {
namespace acquisition {
namespace {

// The board's samples are little-endian, as is every host the library is built for: a buffer is
// copied into the ring as it is.
static_assert(std::endian::native == std::endian::little);

uint64_t RoundUp(uint64_t value, uint64_t step) { return (value + step - 1) / step * step; }

void SetReadPosition(TRingAcqData &ring, uint64_t position) {
    ring.SamplesRead.store(position, std::memory_order_relaxed);
    ring.iNextRead.store(static_cast<uint32_t>(position % ring.Length()), std::memory_order_release);
}

// Moves the reader past what the writer has overwritten or claimed, to the first whole scan
// after it; the samples skipped are lost. Returns the read position.
uint64_t SkipOverwritten(TRingAcqData &ring, const TScanLayout &layout, uint64_t claim) {
    const uint64_t read = ring.SamplesRead.load(std::memory_order_relaxed);
    const uint64_t length = ring.Length();
    if (claim <= read + length) return read;
    const uint64_t first = RoundUp(claim - length, layout.ScanSamples);
    ring.SamplesLost.fetch_add(first - read, std::memory_order_relaxed);
    SetReadPosition(ring, first);
    return first;
}

// Single samples (M = 1) in whole periods of the layout, `eighths` x 8 samples each: a loop whose
// count is a multiple of 8, which the compiler vectorises.
void ConvertPeriods(const uint16_t *__restrict p, const double *__restrict scale, const double *__restrict shift,
                    double *__restrict out, uint64_t periods, uint64_t eighths) {
    for (uint64_t k = 0; k < periods; ++k, p += 8 * eighths, out += 8 * eighths)
        for (uint64_t j = 0; j < 8 * eighths; ++j) out[j] = p[j] * scale[j] + shift[j];
}

// Converts groups of M samples that follow one another in the caller's order of channels,
// carrying the channel from call to call.
struct TGroupConverter {
    const TScanLayout &layout;
    double *out;
    uint32_t channel = 0;

    void Group(int32_t sum) {
        *out++ = layout.bExactScale ? sum * layout.Scale[channel] + layout.Shift[channel]
                                    : (layout.Gain[channel] * sum + layout.Offset[channel]) / layout.Divisor;
        if (++channel == layout.Channels) channel = 0;
    }
    // `groups` whole groups from contiguous samples.
    void Span(const uint16_t *p, uint64_t groups) {
        const uint32_t m = layout.Samples;
        if (m == 1 && layout.bExactScale) {
            for (; groups != 0 && channel != 0; --groups) Group(*p++);
            const uint32_t period = static_cast<uint32_t>(layout.PeriodScale.size());
            const uint64_t periods = groups / period;
            ConvertPeriods(p, layout.PeriodScale.data(), layout.PeriodShift.data(), out, periods, period / 8);
            p += periods * period;
            out += periods * period;
            for (groups -= periods * period; groups != 0; --groups) Group(*p++);
            return;
        }
        for (uint64_t g = 0; g < groups; ++g, p += m) {
            int32_t sum = 0;
            for (uint32_t i = 0; i < m; ++i) sum += p[i];
            Group(sum);
        }
    }
};

// Converts `count` samples (whole groups) from ring index `pos` on, across the ring's end.
void ConvertFromRing(const TRingAcqData &ring, const TScanLayout &layout, uint32_t pos, uint64_t count, double *out) {
    const uint16_t *base = ring.RingBuffer.data();
    const uint32_t m = layout.Samples;
    TGroupConverter converter{layout, out};
    const uint64_t first = count < ring.Length() - pos ? count : ring.Length() - pos;
    converter.Span(base + pos, first / m);
    const uint32_t split = static_cast<uint32_t>(first % m);  // samples of the group cut by the ring's end
    uint64_t rest = count - first;
    uint32_t from = 0;
    if (split != 0) {
        int32_t sum = 0;
        for (uint32_t i = 0; i < split; ++i) sum += base[pos + first - split + i];
        for (uint32_t i = split; i < m; ++i) sum += base[from++];
        converter.Group(sum);
        rest -= m - split;
    }
    converter.Span(base + from, rest / m);
}

}  // namespace

void RingWrite(TRingAcqData &ring, const uint8_t *bytes, uint32_t n) {
    const uint64_t length = ring.Length();
    const uint64_t written = ring.SamplesWritten.load(std::memory_order_relaxed);
    const uint64_t claim = written + n;
    ring.WriteClaim.store(claim, std::memory_order_seq_cst);
    // Samples before claim - L are overwritten now: not while the reader converts them.
    if (claim > length) {
        const uint64_t overwritten = claim - length;
        if (ring.ReadingFrom.load(std::memory_order_seq_cst) < overwritten) {
            ring.WriterWaits.fetch_add(1, std::memory_order_relaxed);
            while (ring.ReadingFrom.load(std::memory_order_seq_cst) < overwritten) std::this_thread::yield();
        }
    }
    uint32_t w = ring.iNextWrite.load(std::memory_order_relaxed);
    uint16_t *base = ring.RingBuffer.data();
    const uint32_t room = static_cast<uint32_t>(length) - w;
    const uint32_t first = n < room ? n : room;
    std::memcpy(base + w, bytes, 2 * static_cast<size_t>(first));
    std::memcpy(base, bytes + 2 * static_cast<size_t>(first), 2 * static_cast<size_t>(n - first));
    w = n < room ? w + n : n - room;
    ring.iNextWrite.store(w, std::memory_order_release);
    ring.SamplesWritten.store(claim, std::memory_order_release);
    ring.hSem.Release();
}

void RingWriteBytes(TRingAcqData &ring, const uint8_t *bytes, uint32_t size) {
    // A buffer of an odd number of bytes leaves half a sample, which the next buffer completes;
    // dropping it would shift every later sample by a byte.
    std::vector<uint8_t> joined;
    if (ring.bPendingByte && size != 0) {
        joined.reserve(static_cast<size_t>(size) + 1);
        joined.push_back(ring.PendingByte);
        joined.insert(joined.end(), bytes, bytes + size);
        bytes = joined.data();
        ++size;
        ring.bPendingByte = false;
    }
    if (size % 2 != 0) {
        ring.PendingByte = bytes[size - 1];
        ring.bPendingByte = true;
    }
    if (size >= 2) RingWrite(ring, bytes, size / 2);
}

void RingStop(TRingAcqData &ring, uint32_t status) {
    // The first stop tells why: the final call of an acquisition that failed comes before the end.
    if (!ring.bStopped.load(std::memory_order_acquire)) {
        ring.StopStatus.store(status, std::memory_order_relaxed);
        ring.bStopped.store(true, std::memory_order_release);
    }
    ring.hSem.Release();
}

uint32_t MakeScanLayout(const TDeviceData &d, const uint8_t *block, TScanLayout &layout) {
    const adc::TScanRange range = adc::DecodeScanRange(block, d.ConfigBytes);
    if (range.Start > range.End || range.End >= d.ADCMUXChannels) return KORVO_ERROR_INVALID_PARAMETER;
    layout.Channels = range.End - range.Start + 1;
    layout.Samples = static_cast<uint32_t>(block[adc::kOversampleByte]) + 1;
    layout.ScanSamples = layout.Channels * layout.Samples;
    const int32_t m = static_cast<int32_t>(layout.Samples);
    layout.Gain.resize(layout.Channels);
    layout.Offset.resize(layout.Channels);
    for (uint32_t c = 0; c < layout.Channels; ++c) {
        const uint8_t code = adc::RangeCodeOf(block, range.Start + c, d.RangeShift);
        // The count-to-volts rule on the sum of the group: doubled less 65536 x M when bipolar,
        // doubled unless bit 1, times five unless bit 2, over 65536 x M.
        const int32_t span = (code & adc::kHalfSpanBit ? 1 : 2) * (code & adc::kFifthSpanBit ? 1 : 5);
        const bool bipolar = code & adc::kBipolarBit;
        layout.Gain[c] = bipolar ? 2 * span : span;
        layout.Offset[c] = bipolar ? -span * 65536 * m : 0;
    }
    layout.Divisor = 65536.0 * layout.Samples;
    layout.bExactScale = std::has_single_bit(layout.Samples);
    layout.Scale.resize(layout.Channels);
    layout.Shift.resize(layout.Channels);
    for (uint32_t c = 0; c < layout.Channels; ++c) {
        layout.Scale[c] = layout.Gain[c] / layout.Divisor;
        layout.Shift[c] = layout.Offset[c] / layout.Divisor;
    }
    // Whole scans that make a multiple of 8 samples.
    const uint32_t period = layout.Channels * (8 / std::gcd(layout.Channels, 8u));
    layout.PeriodScale.resize(period);
    layout.PeriodShift.resize(period);
    for (uint32_t i = 0; i < period; ++i) {
        layout.PeriodScale[i] = layout.Scale[i % layout.Channels];
        layout.PeriodShift[i] = layout.Shift[i % layout.Channels];
    }
    return KORVO_SUCCESS;
}

uint64_t ScansAvailable(TRingAcqData &ring, const TScanLayout &layout) {
    const uint64_t read = SkipOverwritten(ring, layout, ring.WriteClaim.load(std::memory_order_acquire));
    const uint64_t written = ring.SamplesWritten.load(std::memory_order_acquire);
    return written > read ? (written - read) / layout.ScanSamples : 0;
}

uint64_t TakeScans(TRingAcqData &ring, const TScanLayout &layout, uint64_t scans, double *out,
                   const std::function<void()> &afterConvert) {
    // Announce where the scans begin, then make sure the writer has not claimed them meanwhile;
    // from here on it waits before it overwrites any of them.
    uint64_t read = ring.SamplesRead.load(std::memory_order_relaxed);
    for (;;) {
        ring.ReadingFrom.store(read, std::memory_order_seq_cst);
        const uint64_t next = SkipOverwritten(ring, layout, ring.WriteClaim.load(std::memory_order_seq_cst));
        if (next == read) break;
        read = next;
    }
    const uint64_t written = ring.SamplesWritten.load(std::memory_order_acquire);
    const uint64_t available = written > read ? (written - read) / layout.ScanSamples : 0;
    if (scans > available) scans = available;
    const uint64_t count = scans * layout.ScanSamples;
    if (scans != 0) ConvertFromRing(ring, layout, static_cast<uint32_t>(read % ring.Length()), count, out);
    if (afterConvert) afterConvert();
    ring.ReadingFrom.store(TRingAcqData::kNotReading, std::memory_order_seq_cst);
    SetReadPosition(ring, read + count);
    return scans;
}

}  // namespace acquisition
}  // namespace korvo
