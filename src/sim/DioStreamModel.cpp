// The digital stream engine of a simulated board: the two stream opens (requests 187 and 188),
// the clock packet (189) and the read stream's sample clock.
//
// A read stream clocks samples at the read oscillator's rate in time of the bus clock. Sample k
// of a stream is clocked when k + 1 sample periods have passed since the stream opened (the
// periods of each rate counted from when it was programmed). Whoever changes what the samples
// depend on (the clock packet, the port's levels, the stream opens) first catches the stream up
// at the old setting, so the samples come out the same however the threads are scheduled. Between
// those events a thread of the board's own hands the samples over as time goes by; it runs while
// the read stream is open and ends with it or when the board is unplugged.
#include <cmath>
#include <thread>

#include "core/Guard.h"
#include "sim/DioModelInternal.h"

namespace korvo::sim {
namespace {

constexpr double kNsPerSecond = 1e9;

// The oscillator makes 2078 Hz x 2^octave / (2 - DAC / 1024).
double OscillatorRate(uint16_t word) {
    const int octave = word >> 12;
    const int dac = (word >> 2) & 0x3FF;
    return 2078.0 * std::ldexp(1.0, octave) / (2.0 - dac / 1024.0);
}

}  // namespace

double DioPort::ReadRateHz() const { return (ClockFlags & dio::kReadClockStopped) ? 0.0 : OscillatorRate(ReadClockWord); }
double DioPort::WriteRateHz() const { return (ClockFlags & dio::kWriteClockStopped) ? 0.0 : OscillatorRate(WriteClockWord); }

namespace dio {
namespace {

SimClock &BusClock() { return Bus::Instance().Clock(); }

uint64_t QueuedSamples(Board &board) {
    Board::Internals &impl = board.Impl();
    std::lock_guard<std::mutex> lock(impl.pipeMutex);
    return impl.in6.size() / 2;
}

// Samples clocked since the stream opened, by `now`.
uint64_t ClockedBy(const DioPort &port, uint64_t now) {
    const double rate = port.ReadRateHz();
    if (rate <= 0.0 || now <= port.EpochNs) return port.ClockedAtEpoch;
    return port.ClockedAtEpoch + static_cast<uint64_t>(std::floor(static_cast<double>(now - port.EpochNs) * rate /
                                                                  kNsPerSecond));
}

// When the engine next has samples to hand over: at least a millisecond's worth, or one sample.
uint64_t NextHandOver(const DioPort &port, uint64_t now) {
    const double rate = port.ReadRateHz();
    if (rate <= 0.0) return UINT64_MAX;
    const double batch = std::max(1.0, std::ceil(rate / 1000.0));
    const double ns =
        std::ceil((static_cast<double>(port.SamplesClocked - port.ClockedAtEpoch) + batch) * kNsPerSecond / rate);
    if (ns >= static_cast<double>(UINT64_MAX - port.EpochNs)) return UINT64_MAX;
    return std::max(port.EpochNs + static_cast<uint64_t>(ns), now + 1);
}

// Queues the samples clocked up to `now`, as many as the pipe has room for.
void Produce(Board &board, DioPort &port, uint64_t now) {
    if (port.StreamMode != DioStreamMode::Reading) return;
    const uint64_t due = ClockedBy(port, now);
    if (due <= port.SamplesClocked) return;
    const uint64_t clocked = due - port.SamplesClocked;
    const uint64_t queued = QueuedSamples(board);
    const uint64_t sent = std::min(clocked, queued < kReadBacklogSamples ? kReadBacklogSamples - queued : 0);
    if (sent != 0) {
        const std::vector<uint16_t> &pattern = port.ReadPattern;
        const std::vector<uint8_t> lines = port.Reading();
        const auto level = static_cast<uint16_t>(lines[0] | (lines.size() > 1 ? lines[1] << 8 : 0));
        std::vector<uint8_t> bytes(2 * sent);
        for (uint64_t i = 0; i < sent; ++i) {
            const uint16_t sample = pattern.empty() ? level : pattern[(port.SamplesClocked + i) % pattern.size()];
            bytes[2 * i] = static_cast<uint8_t>(sample);
            bytes[2 * i + 1] = static_cast<uint8_t>(sample >> 8);
        }
        board.StreamIn(kPipeIn6, bytes.data(), bytes.size());
    }
    port.SamplesClocked = due;
    port.SamplesSent += sent;
    port.SamplesDropped += clocked - sent;
}

// Tells the engine's thread to look at the stream again.
void Poke(DioPort &port) {
    port.Generation.fetch_add(1, std::memory_order_acq_rel);
    BusClock().Wake();
}

// The read stream's thread: hands over the samples clocked as time goes by.
void RunReadStream(uint32_t boardId, std::shared_ptr<DioPort> port) {
    const std::shared_ptr<Board> board = Bus::Instance().Find(boardId);
    if (!board) return;  // unplugged already: nothing will ask again
    SimClock &clock = BusClock();
    for (;;) {
        uint64_t deadline, seen;
        {
            std::lock_guard<std::mutex> lock(board->Mutex());
            try {
                if (board->Detached() || port->StreamMode != DioStreamMode::Reading) {
                    port->ProducerRunning = false;
                    return;
                }
                const uint64_t now = clock.NowNs();
                Produce(*board, *port, now);
                deadline = NextHandOver(*port, now);
                seen = port->Generation.load(std::memory_order_acquire);
            } catch (...) {
                LetThreadEnd();
                // Out of memory for a batch: the stream stops clocking (the next open restarts it).
                port->ProducerRunning = false;
                return;
            }
        }
        clock.WaitUntil(deadline, [&] {
            return board->Detached() || port->Generation.load(std::memory_order_acquire) != seen;
        });
    }
}

uint32_t AnswerOpenWrite(Board &board, DioPort &port, const ControlRequest &rq, uint8_t *, uint32_t &) {
    if (rq.RequestType != kOut || rq.Length != 0) return kStall;
    ClockReadStream(board, port);
    port.StreamMode = DioStreamMode::Writing;
    Poke(port);
    return KORVO_SUCCESS;
}

// A new read stream starts from an empty pipe and sample 0.
uint32_t AnswerOpenRead(Board &board, const std::shared_ptr<DioPort> &port, const ControlRequest &rq) {
    if (rq.RequestType != kOut || rq.Length != 0) return kStall;
    board.ClearIn(kPipeIn6);
    port->StreamMode = DioStreamMode::Reading;
    port->SamplesClocked = port->SamplesSent = port->SamplesDropped = port->ClockedAtEpoch = 0;
    port->EpochNs = BusClock().NowNs();
    Poke(*port);
    if (!port->ProducerRunning) {
        board.Impl().StartModelThread([id = board.Id(), port] { RunReadStream(id, port); });
        port->ProducerRunning = true;
    }
    return KORVO_SUCCESS;
}

// The clock packet: flags, then the write and the read oscillator's words, high byte first.
uint32_t AnswerClocks(Board &board, DioPort &port, const ControlRequest &rq, uint8_t *data, uint32_t &) {
    if (rq.RequestType != kOut || rq.Length != 5) return kStall;
    ClockReadStream(board, port);
    port.ClockFlags = data[0] & (kWriteClockStopped | kReadClockStopped);
    port.WriteClockWord = static_cast<uint16_t>(data[1] << 8 | data[2]);
    port.ReadClockWord = static_cast<uint16_t>(data[3] << 8 | data[4]);
    port.EpochNs = BusClock().NowNs();
    port.ClockedAtEpoch = port.SamplesClocked;
    Poke(port);
    return KORVO_SUCCESS;
}

}  // namespace

void ClockReadStream(Board &board, DioPort &port) { Produce(board, port, BusClock().NowNs()); }

void InstallDioStream(Board &board, const std::shared_ptr<DioPort> &port) {
    board.SetHandler(kStreamOpenWrite, Bind(port, AnswerOpenWrite));
    board.SetHandler(kStreamOpenRead, [port](Board &b, const ControlRequest &rq, uint8_t *, uint32_t &) {
        return AnswerOpenRead(b, port, rq);
    });
    board.SetHandler(kStreamClocks, Bind(port, AnswerClocks));
}

}  // namespace dio
}  // namespace korvo::sim
