// The live chart's data: a continuous acquisition of the chosen channels, paced by counter block 0,
// streamed to the page as server-sent events in volts. The acquisition lives as long as the
// page's connection: it starts with the request and ends when the page closes it, when the board
// is unplugged (the library's final call), when another chart takes the board, or at shutdown.
#include <chrono>
#include <cmath>
#include <condition_variable>

#include "Panel.h"

namespace korvo_tool::panel {

namespace {

using httplib::Request;
using httplib::Response;
using nlohmann::json;

// The page draws at most this many points per channel and second; faster scans are thinned.
constexpr double kPointsPerSecond = 1000.0;
// Samples held for a page that reads slower than the board converts; beyond, the oldest go.
constexpr size_t kMaxPending = 1u << 21;

struct Stream {
    std::mutex Lock;
    std::condition_variable Wake;
    std::vector<uint16_t> Pending;  // raw samples from the library's callback, whole scans first
    uint32_t Channels = 1;          // samples per scan
    uint64_t Dropped = 0;           // scans dropped because the page fell behind
    bool Final = false;             // the library's final call came
    bool Running = false;           // an acquisition exists on the slot
    bool StopAsked = false;
    uint64_t Owner = 0;             // the request that started it
};

Stream g_streams[32];
std::atomic<uint64_t> g_nextOwner{1};

// The library's thread hands over each filled buffer; the buffer is valid only during the call.
void OnBuffer(uint16_t *pBuf, uint32_t bufSize, uint32_t flags, uint32_t context) {
    Stream &s = g_streams[context & 31];
    std::lock_guard<std::mutex> lock(s.Lock);
    if (flags & KORVO_CONT_FLAG_FINAL) {
        s.Final = true;
    } else if (pBuf) {
        s.Pending.insert(s.Pending.end(), pBuf, pBuf + bufSize / 2);
        if (s.Pending.size() > kMaxPending) {
            size_t drop = (s.Pending.size() - kMaxPending / 2) / s.Channels * s.Channels;
            s.Pending.erase(s.Pending.begin(), s.Pending.begin() + static_cast<std::ptrdiff_t>(drop));
            s.Dropped += drop / s.Channels;
        }
    }
    s.Wake.notify_all();
}

// Ends the slot's acquisition if it is still the one `owner` started (any one for owner 0).
uint32_t EndStream(uint32_t slot, uint64_t owner) {
    Stream &s = g_streams[slot];
    {
        std::lock_guard<std::mutex> lock(s.Lock);
        if (!s.Running || (owner != 0 && s.Owner != owner)) return 0;
    }
    uint32_t ioStatus = 0;
    {
        std::lock_guard<std::mutex> board(BoardLock());
        ADC_BulkContinuousEnd(slot, &ioStatus);
    }
    std::lock_guard<std::mutex> lock(s.Lock);
    s.Running = false;
    s.Wake.notify_all();
    return ioStatus;
}

// Asks the chart that streams from the slot to end, and waits for it.
void TakeOver(uint32_t slot) {
    Stream &s = g_streams[slot];
    std::unique_lock<std::mutex> lock(s.Lock);
    s.StopAsked = true;
    s.Wake.notify_all();
    s.Wake.wait_for(lock, std::chrono::seconds(5), [&] { return !s.Running; });
}

std::string Event(const char *name, const json &data) {
    return std::string("event: ") + name + "\ndata: " + data.dump() + "\n\n";
}

struct Session {
    uint32_t Slot = 0, First = 0, Last = 0;
    double ScanRate = 0;
    uint64_t Owner = 0;
    json Start;                  // the start event's data
    bool Started = false;        // the acquisition runs
    bool SentStart = false;
    std::vector<uint8_t> Ranges;  // range code per channel of the scan
    std::vector<uint16_t> Carry;  // the part of a scan that a buffer ended in
    uint64_t Scans = 0;           // scans seen since the start
    uint64_t Step = 1;            // every Step-th scan is drawn
    std::chrono::steady_clock::time_point LastWrite = std::chrono::steady_clock::now();
};

// Configures and starts the acquisition; the start event tells the page how it went.
void Begin(Session &session, double rate) {
    const uint32_t slot = session.Slot;
    const uint32_t channels = session.Last - session.First + 1;
    std::lock_guard<std::mutex> board(BoardLock());
    uint32_t result = ADC_SetScanLimits(slot, session.First, session.Last);
    const char *call = "ADC_SetScanLimits";
    if (result == 0) result = ADC_SetOversample(slot, 0), call = "ADC_SetOversample";
    uint8_t block[32] = {};
    uint32_t size = sizeof block, all = 0, perRange = 1;
    if (result == 0) result = ADC_GetConfig(slot, block, &size), call = "ADC_GetConfig";
    if (result == 0) result = KORVO_GetAnalogInputLayout(slot, &all, &perRange), call = "KORVO_GetAnalogInputLayout";
    double hz = rate * channels;
    if (result == 0) {
        for (uint32_t c = session.First; c <= session.Last; ++c) session.Ranges.push_back(block[(c / perRange) & 15] & 7);
        // Buffers of about 50 ms keep the chart close behind the board at any rate.
        double bytes = hz * 2 * 0.05;
        auto bufSize = static_cast<uint32_t>(std::clamp(std::ceil(bytes / 512), 1.0, 128.0)) * 512;
        Stream &s = g_streams[slot];
        {
            std::lock_guard<std::mutex> lock(s.Lock);
            s.Pending.clear();
            s.Channels = channels;
            s.Dropped = 0;
            s.Final = false;
            s.StopAsked = false;
            s.Owner = session.Owner;
            s.Running = true;
        }
        result = ADC_BulkContinuousCallbackStartClocked(slot, bufSize, 4, slot, OnBuffer, &hz);
        call = "ADC_BulkContinuousCallbackStartClocked";
        if (result != 0) {
            std::lock_guard<std::mutex> lock(s.Lock);
            s.Running = false;
        }
    }
    session.Started = result == 0;
    session.ScanRate = hz / channels;
    session.Step = std::max<uint64_t>(1, static_cast<uint64_t>(std::floor(session.ScanRate / kPointsPerSecond)));
    session.Start = Result(call, result);
    session.Start["rate"] = session.ScanRate;
    session.Start["first"] = session.First;
    session.Start["last"] = session.Last;
    session.Start["ranges"] = session.Ranges;
    json names = json::array();
    for (uint8_t code : session.Ranges) names.push_back(RangeText(code));
    session.Start["range_names"] = names;
}

// Whole scans of the samples in volts, thinned to the page's rate: {t: [...], v: [[...] per channel]}.
json Points(Session &session, std::vector<uint16_t> &samples) {
    const uint32_t n = session.Last - session.First + 1;
    samples.insert(samples.begin(), session.Carry.begin(), session.Carry.end());
    const size_t whole = samples.size() / n;
    session.Carry.assign(samples.begin() + static_cast<std::ptrdiff_t>(whole * n), samples.end());
    json t = json::array(), v = json::array();
    std::vector<json> columns(n, json::array());
    for (size_t k = 0; k < whole; ++k, ++session.Scans) {
        if (session.Scans % session.Step) continue;
        t.push_back(static_cast<double>(session.Scans) / session.ScanRate);
        for (uint32_t i = 0; i < n; ++i)
            columns[i].push_back(std::round(CountsToVolts(samples[k * n + i], session.Ranges[i]) * 1e5) / 1e5);
    }
    for (auto &column : columns) v.push_back(std::move(column));
    return {{"t", t}, {"v", v}};
}

// One step of the event stream: waits up to 100 ms for samples, sends them; false ends it.
bool Provide(Session &session, httplib::DataSink &sink) {
    auto write = [&](const std::string &text) {
        session.LastWrite = std::chrono::steady_clock::now();
        return sink.write(text.data(), text.size());
    };
    if (!session.SentStart) {
        session.SentStart = true;
        if (!write("retry: 3000\n" + Event("start", session.Start))) return false;
        if (!session.Started) {
            sink.done();
            return true;
        }
    }
    Stream &s = g_streams[session.Slot];
    std::vector<uint16_t> samples;
    bool final = false, stop = false;
    uint64_t dropped = 0;
    {
        std::unique_lock<std::mutex> lock(s.Lock);
        s.Wake.wait_for(lock, std::chrono::milliseconds(100),
                        [&] { return !s.Pending.empty() || s.Final || s.StopAsked || Stopping(); });
        samples.swap(s.Pending);
        final = s.Final;
        stop = s.StopAsked || Stopping();
        dropped = s.Dropped;
    }
    if (!samples.empty()) {
        json points = Points(session, samples);
        points["dropped"] = dropped;
        if (!points["t"].empty() && !write("data: " + points.dump() + "\n\n")) return false;
    }
    if (final || stop) {
        // The library's final call: the board is gone or a read failed; the error is kept for the
        // end. Otherwise the panel ends it: another chart took the board, or the server stops.
        uint32_t ioStatus = EndStream(session.Slot, session.Owner);
        json end = Result("ADC_BulkContinuousEnd", ioStatus);
        end["reason"] = final ? "the acquisition stopped" : "ended by the panel";
        write(Event("end", end));
        sink.done();
        return true;
    }
    if (std::chrono::steady_clock::now() - session.LastWrite > std::chrono::seconds(2))
        return write(": still here\n\n");  // a page that has gone shows itself by a failed write
    return true;
}

void StreamChart(const Request &req, Response &res) {
    uint32_t slot;
    if (!PathSlot(req, res, slot)) return;
    // A parameter that is not all a number ("5x", "") is refused, not read as far as it goes.
    auto param = [&](const char *name, double fallback) {
        if (!req.has_param(name)) return fallback;
        const std::string text = req.get_param_value(name);
        char *end = nullptr;
        double value = std::strtod(text.c_str(), &end);
        return !text.empty() && end == text.c_str() + text.size() && std::isfinite(value) ? value : -1.0;
    };
    double first = param("first", 0), last = param("last", first), rate = param("rate", 1000);
    KORVO_BOARD_DESCRIPTION d;
    {
        std::lock_guard<std::mutex> board(BoardLock());
        if (!DescribeSlot(slot, d, res)) return;
    }
    const double lastChannel = LastIndex(d.AnalogInputs);
    if (!(first >= 0 && last >= first && last <= lastChannel && first == std::floor(first) && last == std::floor(last)))
        return BadRequest(res, "channels: first and last are whole numbers from 0 to " + JsonNumber(lastChannel) +
                                   ", first not above last");
    // The converter's conversions are shared by the channels of a scan. A board without the
    // converter gets the library's own answer (1349) in the start event.
    const double fastest =
        d.AnalogInputs ? std::floor(std::min(100000.0, d.MaxConversionRate / (last - first + 1))) : 100000.0;
    if (!(rate >= 1 && rate <= fastest))
        return BadRequest(res, "rate: 1 to " + JsonNumber(fastest) + " scans per second for " +
                                   JsonNumber(last - first + 1) + (last == first ? " channel" : " channels"));
    TakeOver(slot);
    auto session = std::make_shared<Session>();
    session->Slot = slot;
    session->First = static_cast<uint32_t>(first);
    session->Last = static_cast<uint32_t>(last);
    session->Owner = g_nextOwner++;
    Begin(*session, rate);
    res.set_header("Cache-Control", "no-store");
    res.set_chunked_content_provider(
        "text/event-stream", [session](size_t, httplib::DataSink &sink) { return Provide(*session, sink); },
        [session](bool) { EndStream(session->Slot, session->Owner); });
}

}  // namespace

void EndAllStreams() {
    for (uint32_t slot = 0; slot < 32; ++slot) EndStream(slot, 0);
}

void AddStreamApi(httplib::Server &server) { server.Get("/api/board/(\\d{1,2})/adc/stream", StreamChart); }

}  // namespace korvo_tool::panel
