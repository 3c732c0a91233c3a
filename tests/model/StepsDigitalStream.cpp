// Clocked digital streams: a read stream delivers the port's lines as they read (every line an
// output: the output image), a write stream's samples reach the board as they were written, in
// order. While a stream is open the board's other users of the stream are refused (4).
#include <vector>

#include "model/Model.h"
#include "sim/DioModel.h"
#include "sim/SimBus.h"

namespace korvo::model {

namespace {

constexpr uint32_t kMaxFrame = 4096;  // well inside one block: the frame is its own last piece

std::vector<uint16_t> WrittenSamples(const BoardModel &b) {
    const std::shared_ptr<sim::Board> board = sim::Bus::Instance().Find(b.BoardId);
    return board ? sim::TakeWrittenSamples(*board) : std::vector<uint16_t>{};
}

bool DigitalStreamOpen(const BoardModel &b) {
    return b.Running == BoardModel::Stream::DioRead || b.Running == BoardModel::Stream::DioWrite;
}

void Open(Driver &d, BoardModel &b) {
    Rng &rng = d.R();
    // The board whose DAC the stream feeds is told nothing when a stream opens: it streams out
    // only, and a read there would wait for ever.
    const bool feedsDac = b.Dacs != 0;
    const bool read = !feedsDac && rng.Chance(50);
    if (read && !b.DioConfigured && !ConfigureAllOutputs(d, b)) return;  // the model must know what the lines read
    if (!read) WrittenSamples(b);  // what earlier streams left
    d.Note(std::string("DIO_StreamOpen(") + (read ? "read" : "write") + ")");
    if (!d.Expect("DIO_StreamOpen", DIO_StreamOpen(b.Slot, read ? 1 : 0), Driver::Or(b, 0)) || b.Lost) return;
    b.Running = read ? BoardModel::Stream::DioRead : BoardModel::Stream::DioWrite;
    b.DioLevel = static_cast<uint16_t>(b.DioImage[0] | (b.DioBytes > 1 ? b.DioImage[1] << 8 : 0));
    double readHz = read ? rng.Between(100, 2000) * 1000.0 : 0, writeHz = read ? 0 : rng.Between(100, 2000) * 1000.0;
    d.Expect("DIO_StreamSetClocks", DIO_StreamSetClocks(b.Slot, &readHz, &writeHz), 0);
}

void Frame(Driver &d, BoardModel &b) {
    Rng &rng = d.R();
    const uint32_t points = rng.Between(1, kMaxFrame);
    std::vector<uint16_t> samples(points, 0xEEEE);
    const bool read = b.Running == BoardModel::Stream::DioRead;
    if (!read)
        for (uint16_t &s : samples) s = static_cast<uint16_t>(rng.Next());
    uint32_t bytes = 0;
    d.Note(std::string("DIO_StreamFrame(") + std::to_string(points) + (read ? ", read)" : ", write)"));
    if (!d.Expect("DIO_StreamFrame", DIO_StreamFrame(b.Slot, points, samples.data(), &bytes), Driver::Or(b, 0)) || b.Lost)
        return;
    if (bytes == 0 || bytes > 2 * points || (!read && bytes != 2 * points))
        return d.Fail("DIO_StreamFrame of " + std::to_string(points) + " points moved " + std::to_string(bytes) + " bytes");
    if (read) {
        for (uint32_t i = 0; i < bytes / 2; ++i)
            if (samples[i] != b.DioLevel)
                return d.Fail("the read stream's sample " + std::to_string(i) + " is 0x" + Hex(&samples[i], 2) +
                              ", the port reads 0x" + Hex(&b.DioLevel, 2));
        return;
    }
    NoteDigitalStreamSamples(b, samples);
    const std::vector<uint16_t> arrived = WrittenSamples(b);
    if (arrived != samples)
        d.Fail("the board received " + std::to_string(arrived.size()) + " samples, not the " + std::to_string(points) +
               " written in order");
}

}  // namespace

void EndDigitalStream(Driver &d, BoardModel &b) {
    if (!DigitalStreamOpen(b)) return;
    d.Note("DIO_StreamClose");
    b.Running = BoardModel::Stream::None;
    d.Expect("DIO_StreamClose", DIO_StreamClose(b.Slot), Driver::Or(b, 0));
}

void DigitalStreamStep(Driver &d, BoardModel &b) {
    if (!(b.Features & KORVO_FEATURE_DIO_STREAM)) return;
    Rng &rng = d.R();
    if (!DigitalStreamOpen(b)) {
        if (rng.Chance(20)) {
            uint32_t bytes = 0;
            uint16_t sample = 0;
            d.Note("DIO_StreamFrame and DIO_StreamClose with no stream open");
            if (d.Expect("DIO_StreamFrame with no stream", DIO_StreamFrame(b.Slot, 1, &sample, &bytes),
                         Driver::Or(b, KORVO_ERROR_NO_BOARD)))
                d.Expect("DIO_StreamClose with no stream", DIO_StreamClose(b.Slot), Driver::Or(b, KORVO_ERROR_NO_BOARD));
            return;
        }
        return Open(d, b);
    }
    switch (rng.Below(8)) {
    case 0:
        return EndDigitalStream(d, b);
    case 1:
        d.Note("DIO_StreamOpen while one is open");
        d.Expect("DIO_StreamOpen while one is open", DIO_StreamOpen(b.Slot, 1), Driver::Or(b, KORVO_ERROR_BUSY));
        return;
    default:
        return Frame(d, b);
    }
}

}  // namespace korvo::model
