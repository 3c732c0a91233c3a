// korvo_usbgadget: plays one board of the family on a Linux gadget controller, so that a host's
// own USB stack (usbfs, libusb) reaches the simulated board's firmware exactly as it reaches a
// real board.
//
//   korvo_usbgadget analog|flash|loader
//
// The board is a simulated board of src/sim, attached inside this program. Control requests that
// arrive on ep0 run through the board's own transfer engine and request handlers; the bulk
// endpoints carry the board's pipes. Every control request is written down in the gadget's log
// (GuestLayout.h) with the bytes that went each way, so a test on the host side can check what
// reached the board. What the gadget has taken of the converter's pipe and the host has not read
// yet is the board's FIFO; it is emptied when an acquisition is armed or started, as the board's
// firmware empties its FIFO. When the host unbinds the gadget from its controller (an unplug), the board
// loses its state as a real board does: a fresh one is plugged in for the next bind. A board
// waiting for firmware that is loaded leaves the bus and comes back with its running product ID:
// the gadget unbinds, switches its descriptor and binds again.
#include <fcntl.h>
#include <linux/usb/ch9.h>
#include <pthread.h>
#include <linux/usb/functionfs.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <endian.h>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "FunctionFs.h"
#include "GuestLayout.h"
#include "KORVO.h"
#include "sim/SimInternals.h"

namespace korvo::usbgadget {

namespace {

// Bytes asked of the board's IN pipes at a time: a whole number of high-speed packets, so that
// only the end of one of the board's transfers can go out as a short packet.
constexpr uint32_t kInChunk = 32 * FunctionFs::kHighSpeedPacket;
// OUT pipes are read a packet at a time: a host write that fills its last packet ends without a
// short packet, and a larger read would wait for the next write to complete it.
constexpr uint32_t kOutChunk = FunctionFs::kHighSpeedPacket;

class Log {
public:
    explicit Log(const std::string &path) : file_(std::fopen(path.c_str(), "w")) {
        if (!file_) throw std::runtime_error("cannot write " + path);
    }
    ~Log() { std::fclose(file_); }
    void Line(const char *format, ...) __attribute__((format(printf, 2, 3))) {
        std::lock_guard<std::mutex> lock(mutex_);
        va_list args;
        va_start(args, format);
        std::vfprintf(file_, format, args);
        va_end(args);
        std::fputc('\n', file_);
        std::fflush(file_);
    }

private:
    std::mutex mutex_;
    std::FILE *file_;
};

std::string Hex(const uint8_t *data, size_t size) {
    std::string out;
    char byte[3];
    for (size_t i = 0; i < size; ++i) {
        std::snprintf(byte, sizeof byte, "%02x", data[i]);
        out += byte;
    }
    return out.empty() ? "-" : out;
}

std::string Ascii(const std::u16string &text) {
    std::string out;
    for (char16_t c : text) out += (c >= 0x20 && c < 0x7F) ? static_cast<char>(c) : '?';
    return out;
}

uint16_t DescriptorWord(const sim::Board &board, size_t offset) {
    const std::vector<uint8_t> &d = board.Descriptor;
    return d.size() >= offset + 2 ? static_cast<uint16_t>(d[offset] | d[offset + 1] << 8) : 0;
}

constexpr uint8_t kConverterPipe = 0x86;
constexpr uint8_t kAcquireRequest = 188;  // the converter's commands: arm, continuous start, stop

// The bytes that the gadget has taken of the converter's pipe and not yet seen the host read
// (they wait in the endpoint file's write()) are the board's FIFO. The gadget's board runs
// unpaced, converting a sample when it is read; so whenever the acquisition changes (a command,
// a start), none of those bytes are left for the host: what an ended acquisition had ahead of the
// host would otherwise become the first bytes of the next one.
//
// A real board empties its FIFO within microseconds of the command, long before the host's next
// read. The gadget may be slower than the host under emulation, and the host has the command
// acknowledged as soon as its data is taken; so for a command the gadget empties the FIFO before
// it takes the data, and takes nothing more from the board until the command has run. A start
// without data is acknowledged only after it has run, so the FIFO is emptied after it.
//
// A write is interrupted by a signal: the endpoint file takes its request back from the
// controller and the write fails with EINTR. The writer may be between its check and the write
// when the signal comes, so the emptying thread signals again until the writer is out.
class ConverterFifo {
public:
    // What the gadget took in one piece: the board's, made under the board's generation.
    struct Chunk {
        uint64_t Sequence = 0;
        uint32_t Board = 0;
        uint64_t Generation = 0;
    };

    ConverterFifo() {
        struct sigaction action = {};
        action.sa_handler = [](int) {};  // only to interrupt the write: no SA_RESTART
        sigemptyset(&action.sa_mask);
        ::sigaction(kSignal, &action, nullptr);
    }

    // The thread that writes the converter's pipe: once before it first takes from the board, and
    // then for each piece taken.
    void Serve() {
        std::lock_guard<std::mutex> lock(mutex_);
        writer_ = ::pthread_self();
        hasWriter_ = true;
    }
    Chunk Took(const sim::Board &board, uint64_t generation) {
        std::lock_guard<std::mutex> lock(mutex_);
        return Chunk{++taken_, board.Id(), generation};
    }

    // Before each write of (the rest of) a chunk: false when the FIFO was emptied of it. Waits
    // while a command runs.
    bool BeginWrite(const Chunk &chunk) {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [this] { return !paused_; });
        if (Gone(chunk)) return false;
        writing_ = true;
        current_ = chunk;
        return true;
    }
    void EndWrite() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            writing_ = false;
        }
        changed_.notify_all();
    }

    // While a command runs: everything taken before it goes, and nothing is written.
    class CommandScope {
    public:
        explicit CommandScope(ConverterFifo *fifo) : fifo_(fifo) {
            if (fifo_) fifo_->Pause();
        }
        ~CommandScope() {
            if (fifo_) fifo_->Resume();
        }
        CommandScope(const CommandScope &) = delete;
        CommandScope &operator=(const CommandScope &) = delete;

    private:
        ConverterFifo *fifo_;
    };
    // The board's acquisition changed to `generation`: what it made before goes.
    void Empty(const sim::Board &board, uint64_t generation) {
        std::unique_lock<std::mutex> lock(mutex_);
        emptied_ = Chunk{0, board.Id(), generation};
        Interrupt(lock);
    }

private:
    static constexpr int kSignal = SIGUSR1;

    void Pause() {
        std::unique_lock<std::mutex> lock(mutex_);
        paused_ = true;
        keptFrom_ = taken_ + 1;
        Interrupt(lock);
    }
    void Resume() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            paused_ = false;
        }
        changed_.notify_all();
    }

    bool Gone(const Chunk &c) const {
        return c.Sequence < keptFrom_ || (c.Board == emptied_.Board && c.Generation < emptied_.Generation);
    }
    // Returns once no write of a chunk that is gone is under way.
    void Interrupt(std::unique_lock<std::mutex> &lock) {
        while (hasWriter_ && writing_ && Gone(current_)) {
            ::pthread_kill(writer_, kSignal);
            changed_.wait_for(lock, std::chrono::milliseconds(5));
        }
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    pthread_t writer_{};
    bool hasWriter_ = false;
    bool writing_ = false;
    bool paused_ = false;
    uint64_t taken_ = 0;     // chunks taken
    uint64_t keptFrom_ = 0;  // chunks with a lower sequence are gone
    Chunk current_;          // the one being written
    Chunk emptied_;          // of this board, what was made under a lower generation is gone
};

class BoardGadget {
public:
    explicit BoardGadget(const GuestBoard &layout) : layout_(layout), log_(LogFile(layout)) {}

    void Run() {
        Plug();
        const std::shared_ptr<sim::Board> board = Current();
        char serial[24];
        std::snprintf(serial, sizeof serial, "%016llX", static_cast<unsigned long long>(layout_.Serial));
        CreateGadget(GadgetDir(layout_), layout_.Name,
                     GadgetIdentity{kGadgetVendorId, DescriptorWord(*board, 10), DescriptorWord(*board, 12),
                                    "KORVO", Ascii(board->Name), serial});
        ffs_ = std::make_unique<FunctionFs>(layout_.Name, kRunDir + "/ffs-" + layout_.Name);
        for (size_t i = 0; i < 4; ++i) {
            if (kPipes[i] & 0x80) std::thread([this, i] { ServeIn(i); }).detach();
            else std::thread([this, i] { ServeOut(i); }).detach();
        }
        BindGadget(GadgetDir(layout_), layout_.Udc);
        if (std::FILE *ready = std::fopen(ReadyFile(layout_).c_str(), "w")) std::fclose(ready);
        ServeEp0();
    }

private:
    // A fresh board as the layout names it (at power-up: a board waiting for firmware waits again).
    void Plug() {
        uint32_t id = 0;
        const uint32_t kind = layout_.AwaitingFirmware ? KORVOSIM_AWAITING_FIRMWARE : KORVOSIM_GENERIC_DRIVER;
        if (sim::Bus::Instance().Attach(layout_.ProductId, layout_.Serial, kind, &id) != 0)
            throw std::runtime_error("cannot attach the board");
        Use(sim::Bus::Instance().Find(id));
    }

    void Use(std::shared_ptr<sim::Board> board) {
        // Converter boards stream the counting pattern, unpaced: what is checked and measured
        // through the kernel is the path, not the model's conversion rate.
        KORVOSIM_SetStreamSource(board->Id(), 1);
        KORVOSIM_SetStreamPacing(board->Id(), 0);
        log_.Line("BOARD %04x %s id %u", static_cast<unsigned>(DescriptorWord(*board, 10)),
                  Ascii(board->Name).c_str(), board->Id());
        {
            std::lock_guard<std::mutex> lock(mutex_);
            board_ = std::move(board);
        }
        changed_.notify_all();
    }

    std::shared_ptr<sim::Board> Current() {
        std::lock_guard<std::mutex> lock(mutex_);
        return board_;
    }

    // Waits until the board that failed a transfer has been replaced.
    std::shared_ptr<sim::Board> Next(const std::shared_ptr<sim::Board> &gone) {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [&] { return board_ != gone; });
        return board_;
    }

    // The host unplugged the board: it leaves the bus, and a fresh one is there for the next bind.
    void Unplugged() {
        std::shared_ptr<sim::Board> old = Current();
        log_.Line("UNPLUG");
        sim::Bus::Instance().Detach(old->Id());
        Plug();
    }

    // The loaded board restarts running its firmware: it leaves the bus and comes back as the
    // running board with its new product ID.
    void Restart() {
        const std::string dir = GadgetDir(layout_);
        restarting_ = true;
        BindGadget(dir, "");
        sim::Bus::State &state = sim::Bus::Instance().Impl();
        sim::RestartLoadedBoards(state);
        std::shared_ptr<sim::Board> running;
        {
            std::lock_guard<std::mutex> lock(state.mutex);
            if (!state.boards.empty()) running = state.boards.rbegin()->second;
        }
        if (!running) throw std::runtime_error("the loaded board did not come back");
        const uint16_t pid = DescriptorWord(*running, 10);
        log_.Line("RESTART %04x", static_cast<unsigned>(pid));
        Use(running);
        SetProduct(dir, pid, Ascii(running->Name));
        BindGadget(dir, layout_.Udc);
    }

    void ServeEp0() {
        usb_functionfs_event events[8];
        for (;;) {
            ssize_t n = ::read(ffs_->Ep0(), events, sizeof events);
            if (n < 0 && errno == EINTR) continue;
            // The request being answered was cancelled (the host moved on, or another event came
            // before its data stage): the board goes on with the next, as a board's firmware does.
            if (n < 0 && errno == EIDRM) {
                log_.Line("CANCELLED");
                continue;
            }
            if (n < 0) throw std::runtime_error(std::string("read ep0: ") + std::strerror(errno));
            for (size_t i = 0; i < static_cast<size_t>(n) / sizeof events[0]; ++i) {
                const usb_functionfs_event &e = events[i];
                switch (e.type) {
                case FUNCTIONFS_SETUP: Setup(e.u.setup); break;
                case FUNCTIONFS_BIND: log_.Line("BIND"); break;
                case FUNCTIONFS_ENABLE: log_.Line("ENABLE"); break;
                case FUNCTIONFS_DISABLE: log_.Line("DISABLE"); break;
                case FUNCTIONFS_UNBIND:
                    log_.Line("UNBIND");
                    if (!restarting_) Unplugged();
                    restarting_ = false;
                    break;
                default: break;
                }
            }
        }
    }

    // One control request: the data stage of a write is taken first (the status stage follows on
    // its own, so a board that refuses the data cannot stall it any more: logged as "refused"),
    // then the board's firmware answers.
    void Setup(const usb_ctrlrequest &setup) {
        const sim::ControlRequest rq{setup.bRequestType, setup.bRequest, le16toh(setup.wValue), le16toh(setup.wIndex),
                                     le16toh(setup.wLength)};
        const bool toHost = (rq.RequestType & USB_DIR_IN) != 0;
        const int ep0 = ffs_->Ep0();
        std::vector<uint8_t> data(rq.Length), reply(rq.Length);
        const bool command = (rq.RequestType & USB_TYPE_MASK) == USB_TYPE_VENDOR && !toHost &&
                             rq.Request == kAcquireRequest && rq.Length != 0;
        const ConverterFifo::CommandScope scope(command ? &converterFifo_ : nullptr);
        if (!toHost && rq.Length != 0) {
            ssize_t n = ::read(ep0, data.data(), data.size());
            if (n != static_cast<ssize_t>(data.size())) {
                log_.Line("SETUP %02x %02x %04x %04x %u lost %s", rq.RequestType, rq.Request, rq.Value, rq.Index,
                          rq.Length, std::strerror(errno));
                return;
            }
        }
        std::shared_ptr<sim::Board> board = Current();
        const uint64_t generation = ConverterGeneration(*board);
        const sim::Outcome outcome = sim::ExecuteControl(*board, rq, data.data(), reply.data());
        if (const uint64_t now = ConverterGeneration(*board); now != generation) converterFifo_.Empty(*board, now);
        const uint8_t *shown = toHost ? reply.data() : data.data();
        const uint32_t shownSize = toHost ? (outcome.ok ? outcome.moved : 0) : rq.Length;
        const char *verdict = outcome.ok ? "ok" : (!toHost && rq.Length != 0 ? "refused" : "stall");
        log_.Line("SETUP %02x %02x %04x %04x %u %s %u %s", rq.RequestType, rq.Request, rq.Value, rq.Index, rq.Length,
                  verdict, shownSize, Hex(shown, shownSize).c_str());
        // Stalling is an I/O in the direction the request does not have.
        if (toHost) {
            if (outcome.ok) (void)!::write(ep0, reply.data(), outcome.moved);
            else (void)!::read(ep0, nullptr, 0);
        } else if (rq.Length == 0) {
            if (outcome.ok) (void)!::read(ep0, nullptr, 0);
            else (void)!::write(ep0, nullptr, 0);
        }
        if (board->Impl().restartPending.load(std::memory_order_acquire)) Restart();
    }

    // Board to host: what the board sends goes out as it comes, in full packets, and a short one
    // where the board ends a transfer. A transfer that ends on a full packet gets no empty packet
    // after it, as a board whose FIFO commits whole packets sends none: the host reads such a
    // transfer to its exact size (an empty packet left queued would end the host's next read).
    // The endpoint file waits while the gadget is not enabled.
    void ServeIn(size_t index) {
        const uint8_t pipe = kPipes[index];
        const int fd = ffs_->Endpoint(index);
        std::vector<uint8_t> buffer(kInChunk);
        std::shared_ptr<sim::Board> board = Current();
        const bool converter = pipe == kConverterPipe;
        if (converter) converterFifo_.Serve();
        for (;;) {
            const sim::Outcome got = sim::BulkRead(*board, pipe, buffer.data(), kInChunk);
            if (!got.ok) {
                board = Next(board);  // unplugged: wait for the board that replaces it
                continue;
            }
            const ConverterFifo::Chunk chunk =
                converter ? converterFifo_.Took(*board, got.generation) : ConverterFifo::Chunk{};
            size_t sent = 0;
            while (sent < got.moved) {
                if (converter && !converterFifo_.BeginWrite(chunk)) {
                    log_.Line("EMPTIED %02x %zu", pipe, got.moved - sent);
                    break;
                }
                ssize_t n = ::write(fd, buffer.data() + sent, got.moved - sent);
                if (converter) converterFifo_.EndWrite();
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0) break;  // the host went away: what was left is lost with it
                sent += static_cast<size_t>(n);
            }
            board = Current();
        }
    }

    // Changes whenever the converter's acquisition does (0 on a board without one).
    static uint64_t ConverterGeneration(sim::Board &board) {
        const std::shared_ptr<sim::PipeSource> &source = board.Impl().in6Source;
        return source ? source->Generation() : 0;
    }

    // Host to board.
    void ServeOut(size_t index) {
        const uint8_t pipe = kPipes[index];
        const int fd = ffs_->Endpoint(index);
        std::vector<uint8_t> buffer(kOutChunk);
        for (;;) {
            ssize_t n = ::read(fd, buffer.data(), buffer.size());
            if (n < 0) {
                if (errno != EINTR) std::this_thread::sleep_for(std::chrono::milliseconds(10));
                continue;
            }
            std::shared_ptr<sim::Board> board = Current();
            const sim::Outcome put = sim::BulkWrite(*board, pipe, buffer.data(), static_cast<uint32_t>(n));
            log_.Line("OUT %02x %zd %s %s", pipe, n, put.ok ? "ok" : "refused",
                      Hex(buffer.data(), static_cast<size_t>(n)).c_str());
        }
    }

    const GuestBoard layout_;
    Log log_;
    ConverterFifo converterFifo_;
    std::unique_ptr<FunctionFs> ffs_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::shared_ptr<sim::Board> board_;
    bool restarting_ = false;  // ep0's thread only
};

}  // namespace

}  // namespace korvo::usbgadget

int main(int argc, char **argv) {
    using namespace korvo::usbgadget;
    const GuestBoard *layout = nullptr;
    for (const GuestBoard *b : {&kAnalogBoard, &kFlashBoard, &kLoaderBoard})
        if (argc == 2 && std::strcmp(argv[1], b->Name) == 0) layout = b;
    if (!layout) {
        std::fprintf(stderr, "usage: korvo_usbgadget analog|flash|loader\n");
        return 2;
    }
    ::signal(SIGPIPE, SIG_IGN);
    ::mkdir(kRunDir.c_str(), 0755);
    try {
        BoardGadget(*layout).Run();
    } catch (const std::exception &e) {
        std::fprintf(stderr, "korvo_usbgadget %s: %s\n", layout->Name, e.what());
        return 1;
    }
    return 0;
}
