// The panel's JSON calls on the boards: digital lines, counters, analog outputs and the trace of
// the last USB requests. Every reply names the library call made and carries its result code with
// KORVO_ErrorText, so the page shows what the board answered. The numbers a request carries are
// checked against what the board has (its description), and a value outside is refused with the
// valid range before anything is sent.
#include <deque>

#include "Panel.h"

namespace korvo_tool::panel {

namespace {

using httplib::Request;
using httplib::Response;
using nlohmann::json;

constexpr const char *kSlotPath = "/api/board/(\\d{1,2})";

// The slot of the path and the request's JSON body; false after answering 400.
bool SlotAndBody(const Request &req, Response &res, uint32_t &slot, json &body) {
    return PathSlot(req, res, slot) && ParseBody(req, res, body);
}

// --- digital lines -------------------------------------------------------------------------------

void DioState(const Request &req, Response &res) {
    uint32_t slot;
    if (!PathSlot(req, res, slot)) return;
    std::lock_guard<std::mutex> lock(BoardLock());
    KORVO_BOARD_DESCRIPTION d;
    if (!DescribeSlot(slot, d, res)) return;
    std::vector<uint8_t> levels(std::max<uint32_t>(d.DigitalLines / 8, 1), 0);
    uint32_t read = DIO_ReadAll(slot, levels.data());
    uint8_t directions[8] = {}, tristates[8] = {};
    uint32_t query = DIO_ConfigurationQuery(slot, directions, tristates);
    json body = Result("DIO_ReadAll", read);
    body["levels"] = read == 0 ? json(levels) : json(nullptr);
    body["directions"] = query == 0 ? json(std::vector<uint8_t>(directions, directions + 4)) : json(nullptr);
    body["query"] = Result("DIO_ConfigurationQuery", query);
    Reply(res, body);
}

void DioLine(const Request &req, Response &res) {
    uint32_t slot, line, value;
    json body;
    if (!SlotAndBody(req, res, slot, body)) return;
    std::lock_guard<std::mutex> lock(BoardLock());
    KORVO_BOARD_DESCRIPTION d;
    if (!DescribeSlot(slot, d, res) || !WholeField(body, "line", 0, LastIndex(d.DigitalLines), line, res) ||
        !WholeField(body, "value", 0, 1, value, res))
        return;
    Reply(res, Result("DIO_Write1", DIO_Write1(slot, line, value != 0)));
}

// Directions, one bit per group of lines (the board's DigitalGroups); the outputs keep the levels
// the lines have now.
void DioDirections(const Request &req, Response &res) {
    uint32_t slot, mask;
    json body;
    if (!SlotAndBody(req, res, slot, body)) return;
    std::lock_guard<std::mutex> lock(BoardLock());
    KORVO_BOARD_DESCRIPTION d;
    if (!DescribeSlot(slot, d, res)) return;
    const uint32_t all = d.DigitalGroups >= 32 ? 0xFFFFFFFFu : (1u << d.DigitalGroups) - 1;
    if (!WholeField(body, "mask", 0, all, mask, res)) return;
    std::vector<uint8_t> levels(std::max<uint32_t>(d.DigitalLines / 8, 1), 0);
    uint32_t result = DIO_ReadAll(slot, levels.data());
    if (result != 0) return Reply(res, Result("DIO_ReadAll", result));
    uint8_t maskBytes[4] = {static_cast<uint8_t>(mask), static_cast<uint8_t>(mask >> 8),
                            static_cast<uint8_t>(mask >> 16), static_cast<uint8_t>(mask >> 24)};
    Reply(res, Result("DIO_Configure", DIO_Configure(slot, 0, maskBytes, levels.data())));
}

// --- counters ------------------------------------------------------------------------------------

void CounterState(const Request &req, Response &res) {
    uint32_t slot;
    if (!PathSlot(req, res, slot)) return;
    std::lock_guard<std::mutex> lock(BoardLock());
    KORVO_BOARD_DESCRIPTION d;
    if (!DescribeSlot(slot, d, res)) return;
    std::vector<uint16_t> counts(std::max<uint32_t>(d.Counters, 1), 0);
    uint32_t result = CTR_8254ReadAll(slot, counts.data());
    json body = Result("CTR_8254ReadAll", result);
    body["counts"] = result == 0 ? json(counts) : json(nullptr);
    Reply(res, body);
}

// {counter (numbered through all blocks), mode, load}.
void CounterLoad(const Request &req, Response &res) {
    uint32_t slot, counter, mode, load;
    json body;
    if (!SlotAndBody(req, res, slot, body)) return;
    std::lock_guard<std::mutex> lock(BoardLock());
    KORVO_BOARD_DESCRIPTION d;
    if (!DescribeSlot(slot, d, res) || !WholeField(body, "counter", 0, LastIndex(d.Counters), counter, res) ||
        !WholeField(body, "mode", 0, 5, mode, res) || !WholeField(body, "load", 0, 65535, load, res))
        return;
    Reply(res, Result("CTR_8254ModeLoad", CTR_8254ModeLoad(slot, 0, counter, mode, static_cast<uint16_t>(load))));
}

// {block, hz}: a square wave from the block's counters 1 and 2 in cascade; 0 Hz stops it.
void CounterFrequency(const Request &req, Response &res) {
    uint32_t slot, block;
    double hz;
    json body;
    if (!SlotAndBody(req, res, slot, body)) return;
    std::lock_guard<std::mutex> lock(BoardLock());
    KORVO_BOARD_DESCRIPTION d;
    if (!DescribeSlot(slot, d, res) || !WholeField(body, "block", 0, LastIndex(d.CounterBlocks), block, res) ||
        !Field(body, "hz", 0, 1e9, hz, res))
        return;
    json reply = Result("CTR_StartOutputFreq", CTR_StartOutputFreq(slot, block, &hz));
    reply["hz"] = hz;
    Reply(res, reply);
}

// --- analog outputs ------------------------------------------------------------------------------

// {channel, counts}.
void DacSet(const Request &req, Response &res) {
    uint32_t slot, channel, counts;
    json body;
    if (!SlotAndBody(req, res, slot, body)) return;
    std::lock_guard<std::mutex> lock(BoardLock());
    KORVO_BOARD_DESCRIPTION d;
    if (!DescribeSlot(slot, d, res) || !WholeField(body, "channel", 0, LastIndex(d.AnalogOutputs), channel, res) ||
        !WholeField(body, "counts", 0, 65535, counts, res))
        return;
    Reply(res, Result("DACDirect", DACDirect(slot, static_cast<uint16_t>(channel), static_cast<uint16_t>(counts))));
}

// The waveform generator: one play of a shape on DAC 0, at most 10 s.
// A play from the page goes to the board in one piece; longer ones are the tool's work.
constexpr size_t kMostPanelSamples = 131071;

void DacWave(const Request &req, Response &res) {
    uint32_t slot;
    json body;
    double v[5];
    if (!SlotAndBody(req, res, slot, body) || !Field(body, "hz", 0.001, 20e6, v[0], res) ||
        !Field(body, "rate", 1, 40e6, v[1], res) || !Field(body, "seconds", 0.001, 10, v[2], res) ||
        !Field(body, "amplitude", 0, 65535, v[3], res) || !Field(body, "offset", 0, 65535, v[4], res))
        return;
    WaveArgs wave;
    wave.Hz = v[0], wave.Rate = v[1], wave.Seconds = v[2], wave.Amplitude = v[3], wave.Offset = v[4];
    wave.Shape = body.value("shape", "sine");
    if (wave.Shape != "sine" && wave.Shape != "square" && wave.Shape != "triangle")
        return BadRequest(res, "\"shape\" is sine, square or triangle");
    // The same play as `korvo dac wave`: the rate the board's clock makes, the samples built for it,
    // and a rate or a shape that does not fit the board refused with its range.
    std::lock_guard<std::mutex> lock(BoardLock());
    try {
        const PlayedWave played = PlayWave(slot, wave, {}, [&](const std::vector<uint16_t> &samples) {
            if (samples.size() > kMostPanelSamples) {
                throw UsageError("at most " + std::to_string(kMostPanelSamples) +
                                 " samples in one play: lower the rate or the length");
            }
        });
        json reply = Result("DACOutputFrameRaw", 0);
        reply["rate"] = played.Rate;
        reply["samples"] = played.Samples;
        Reply(res, reply);
    } catch (const UsageError &e) {
        BadRequest(res, e.what());
    } catch (const CallError &e) {
        json reply = Result(e.what(), e.Code);
        Reply(res, reply);
    }
}

// --- the trace -----------------------------------------------------------------------------------

struct TraceEntry {
    uint64_t Seq;
    KORVO_TRACE_RECORD Record;
    std::vector<uint8_t> Data;  // control data, at most 16 bytes
};

std::mutex g_traceLock;
std::deque<TraceEntry> g_trace;  // the last kTraceKept transfers
uint64_t g_traceSeq = 0;
constexpr size_t kTraceKept = 400;

// Runs on the thread that made the transfer, also the library's own: copies and returns.
void OnTransfer(const KORVO_TRACE_RECORD *record, void *) {
    TraceEntry entry{0, *record, {}};
    entry.Record.pData = nullptr;
    if (record->Kind == KORVO_TRACE_CONTROL && record->pData)
        entry.Data.assign(record->pData, record->pData + std::min<uint32_t>(record->Transferred, 16));
    std::lock_guard<std::mutex> lock(g_traceLock);
    entry.Seq = ++g_traceSeq;
    g_trace.push_back(std::move(entry));
    if (g_trace.size() > kTraceKept) g_trace.pop_front();
}

void Trace(const Request &req, Response &res) {
    uint64_t after = 0;
    if (req.has_param("after")) after = std::strtoull(req.get_param_value("after").c_str(), nullptr, 10);
    static const char *const kKinds[] = {"control", "bulk-in", "bulk-out"};
    json records = json::array();
    uint64_t last = 0;
    {
        std::lock_guard<std::mutex> lock(g_traceLock);
        last = g_traceSeq;
        for (const TraceEntry &e : g_trace) {
            if (e.Seq <= after) continue;
            const KORVO_TRACE_RECORD &r = e.Record;
            records.push_back({{"seq", e.Seq},
                               {"slot", r.DeviceIndex},
                               {"kind", r.Kind < 3 ? kKinds[r.Kind] : "?"},
                               {"type", r.RequestType},
                               {"request", r.Request},
                               {"value", r.Value},
                               {"index", r.Index},
                               {"pipe", r.PipeID},
                               {"requested", r.Requested},
                               {"transferred", r.Transferred},
                               {"result", r.Result},
                               {"data", HexBytes(e.Data.data(), e.Data.size())}});
        }
    }
    for (auto &record : records) record["text"] = KORVO_ErrorText(record["result"].get<uint32_t>());
    Reply(res, {{"last", last}, {"records", records}});
}

}  // namespace

void StartTrace() { KORVO_SetTraceCallback(OnTransfer, nullptr); }
void StopTrace() { KORVO_SetTraceCallback(nullptr, nullptr); }

void AddBoardApi(httplib::Server &server) {
    const std::string slot = kSlotPath;
    server.Get(slot + "/dio", DioState);
    server.Post(slot + "/dio/line", DioLine);
    server.Post(slot + "/dio/directions", DioDirections);
    server.Get(slot + "/ctr", CounterState);
    server.Post(slot + "/ctr/load", CounterLoad);
    server.Post(slot + "/ctr/frequency", CounterFrequency);
    server.Post(slot + "/dac", DacSet);
    server.Post(slot + "/dac/wave", DacWave);
    server.Get("/api/trace", Trace);
}

}  // namespace korvo_tool::panel
