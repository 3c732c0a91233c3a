// The panel's JSON calls on the boards: the list, digital lines, counters, the converter's ranges,
// analog outputs and the trace of the last USB requests. Every reply names the library call made
// and carries its result code with KORVO_ErrorText, so the page shows what the board answered.
#include <deque>

#include "Panel.h"

namespace korvo_tool::panel {

namespace {

using httplib::Request;
using httplib::Response;
using nlohmann::json;

constexpr const char *kSlotPath = "/api/board/(\\d{1,2})";

struct Limit {
    const char *Name;
    double Low, High;
};

// The slot of the path, the body, and the body's number fields within their limits, in order
// into values; false after answering 400.
bool Arguments(const Request &req, Response &res, uint32_t &slot, json &body, std::initializer_list<Limit> limits,
               double *values) {
    if (!PathSlot(req, res, slot) || !ParseBody(req, res, body)) return false;
    for (const Limit &limit : limits)
        if (!Field(body, limit.Name, limit.Low, limit.High, *values++, res)) return false;
    return true;
}

// The analog outputs a board has, where the panel can tell without writing one: a simulated
// board says so; the library has no query of its own for it (null: the page offers two).
json DacChannels(const BoardInfo &info) {
    if (!info.HasDAC || !info.HasSerial) return nullptr;
    SimSlot *sim = SimBySerial(info.SerialNumber);
    if (!sim || !sim->Attached) return nullptr;
    return SimCount(KORVOSIM_GetAnalogOutputs, sim->BoardID);
}

json BoardJson(const BoardInfo &info) {
    json board = {{"slot", info.Slot},
                  {"product_id", info.ProductID},
                  {"pid", PidText(info.ProductID)},
                  {"name", info.Name},
                  {"serial", info.HasSerial ? json(SerialText(info)) : json(nullptr)},
                  {"driver", info.Driver},
                  {"capabilities", Capabilities(info)},
                  {"dio_bytes", info.DIOBytes},
                  {"counter_blocks", info.Counters},
                  {"dac", info.HasDAC},
                  {"dac_channels", DacChannels(info)},
                  {"simulated", info.HasSerial && SimBySerial(info.SerialNumber) != nullptr},
                  {"adc", nullptr}};
    uint32_t channels = 0, perRange = 0;
    if (info.AdcConfigBytes && KORVO_GetAnalogInputLayout(info.Slot, &channels, &perRange) == 0)
        board["adc"] = {{"channels", channels}, {"per_range", perRange}, {"config_bytes", info.AdcConfigBytes}};
    return board;
}

void Boards(const Request &, Response &res) {
    std::lock_guard<std::mutex> lock(BoardLock());
    // Unplugged boards are found by asking every board for its name; their lost slots are
    // acknowledged, so that a board plugged in again takes a slot and the list shows it back.
    ClearDevices();
    uint32_t mask = GetDevices();
    json boards = json::array();
    for (uint32_t slot = 0; slot < 32; ++slot) {
        if (!(mask & (1u << slot))) continue;
        try {
            boards.push_back(BoardJson(Describe(slot)));
        } catch (const CallError &) {
            // Gone between the enumeration and the description: the next list shows what is there.
        }
    }
    Reply(res, {{"boards", boards}});
}

// --- digital lines -------------------------------------------------------------------------------

uint32_t PortBytes(uint32_t slot) {
    uint32_t bytes = 0;
    QueryDeviceInfo(slot, nullptr, nullptr, nullptr, &bytes, nullptr);
    return std::min<uint32_t>(bytes, 32);
}

void DioState(const Request &req, Response &res) {
    uint32_t slot;
    if (!PathSlot(req, res, slot)) return;
    std::lock_guard<std::mutex> lock(BoardLock());
    std::vector<uint8_t> levels(std::max<uint32_t>(PortBytes(slot), 1), 0);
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
    uint32_t slot;
    json body;
    double v[2];  // line, value
    if (!Arguments(req, res, slot, body, {{"line", 0, 255}, {"value", 0, 1}}, v)) return;
    std::lock_guard<std::mutex> lock(BoardLock());
    Reply(res, Result("DIO_Write1", DIO_Write1(slot, static_cast<uint32_t>(v[0]), v[1] != 0)));
}

// Directions, one bit per group of lines; the outputs keep the levels the lines have now.
void DioDirections(const Request &req, Response &res) {
    uint32_t slot;
    json body;
    double mask;
    if (!Arguments(req, res, slot, body, {{"mask", 0, 4294967295.0}}, &mask)) return;
    std::lock_guard<std::mutex> lock(BoardLock());
    std::vector<uint8_t> levels(std::max<uint32_t>(PortBytes(slot), 1), 0);
    uint32_t result = DIO_ReadAll(slot, levels.data());
    if (result != 0) return Reply(res, Result("DIO_ReadAll", result));
    auto bits = static_cast<uint32_t>(mask);
    uint8_t maskBytes[4] = {static_cast<uint8_t>(bits), static_cast<uint8_t>(bits >> 8),
                            static_cast<uint8_t>(bits >> 16), static_cast<uint8_t>(bits >> 24)};
    Reply(res, Result("DIO_Configure", DIO_Configure(slot, 0, maskBytes, levels.data())));
}

// --- counters ------------------------------------------------------------------------------------

void CounterState(const Request &req, Response &res) {
    uint32_t slot;
    if (!PathSlot(req, res, slot)) return;
    std::lock_guard<std::mutex> lock(BoardLock());
    uint32_t blocks = 0;
    QueryDeviceInfo(slot, nullptr, nullptr, nullptr, nullptr, &blocks);
    std::vector<uint16_t> counts(std::max<uint32_t>(std::min<uint32_t>(blocks, 32) * 3, 1), 0);
    uint32_t result = CTR_8254ReadAll(slot, counts.data());
    json body = Result("CTR_8254ReadAll", result);
    body["counts"] = result == 0 ? json(counts) : json(nullptr);
    Reply(res, body);
}

void CounterLoad(const Request &req, Response &res) {
    uint32_t slot;
    json body;
    double v[3];  // counter (numbered through all blocks), mode, load
    if (!Arguments(req, res, slot, body, {{"counter", 0, 95}, {"mode", 0, 5}, {"load", 0, 65535}}, v)) return;
    std::lock_guard<std::mutex> lock(BoardLock());
    Reply(res, Result("CTR_8254ModeLoad", CTR_8254ModeLoad(slot, 0, static_cast<uint32_t>(v[0]),
                                                           static_cast<uint32_t>(v[1]), static_cast<uint16_t>(v[2]))));
}

void CounterFrequency(const Request &req, Response &res) {
    uint32_t slot;
    json body;
    double v[2];  // block, Hz
    if (!Arguments(req, res, slot, body, {{"block", 0, 31}, {"hz", 0, 1e9}}, v)) return;
    std::lock_guard<std::mutex> lock(BoardLock());
    json reply = Result("CTR_StartOutputFreq", CTR_StartOutputFreq(slot, static_cast<uint32_t>(v[0]), &v[1]));
    reply["hz"] = v[1];
    Reply(res, reply);
}

// --- analog input ranges -------------------------------------------------------------------------

void AdcState(const Request &req, Response &res) {
    uint32_t slot;
    if (!PathSlot(req, res, slot)) return;
    std::lock_guard<std::mutex> lock(BoardLock());
    uint8_t block[32] = {};
    uint32_t size = sizeof block;
    uint32_t result = ADC_GetConfig(slot, block, &size);
    json body = Result("ADC_GetConfig", result);
    if (result == 0 && size >= 20) {
        std::vector<uint8_t> ranges;
        for (int i = 0; i < 16; ++i) ranges.push_back(block[i] & 7);
        body["ranges"] = ranges;
        body["start"] = (block[18] & 0x0F) | (size > 20 ? (block[20] & 0x0F) << 4 : 0);
        body["end"] = (block[18] >> 4) | (size > 20 ? (block[20] >> 4) << 4 : 0);
    }
    Reply(res, body);
}

void AdcRange(const Request &req, Response &res) {
    uint32_t slot;
    json body;
    double v[2];
    if (!Arguments(req, res, slot, body, {{"group", 0, 15}, {"code", 0, 7}}, v)) return;
    const auto group = static_cast<uint32_t>(v[0]);
    std::lock_guard<std::mutex> lock(BoardLock());
    // The range byte's input-mode bit stays as the board has it.
    uint8_t block[32] = {};
    uint32_t size = sizeof block;
    uint32_t result = ADC_GetConfig(slot, block, &size);
    if (result != 0) return Reply(res, Result("ADC_GetConfig", result));
    uint32_t inputMode = (block[group] >> 3) & 1;
    Reply(res, Result("ADC_Range1", ADC_Range1(slot, group, static_cast<uint8_t>(v[1]), inputMode)));
}

// --- analog outputs ------------------------------------------------------------------------------

void DacSet(const Request &req, Response &res) {
    uint32_t slot;
    json body;
    double v[2];  // channel, counts
    if (!Arguments(req, res, slot, body, {{"channel", 0, 63}, {"counts", 0, 65535}}, v)) return;
    std::lock_guard<std::mutex> lock(BoardLock());
    Reply(res, Result("DACDirect", DACDirect(slot, static_cast<uint16_t>(v[0]), static_cast<uint16_t>(v[1]))));
}

// The waveform generator: one play of a shape on DAC 0, at most 10 s.
void DacWave(const Request &req, Response &res) {
    uint32_t slot;
    json body;
    double v[5];
    if (!Arguments(req, res, slot, body,
                   {{"hz", 0.001, 1e6}, {"rate", 1, 1e6}, {"seconds", 0.001, 10}, {"amplitude", 0, 65535},
                    {"offset", 0, 65535}},
                   v))
        return;
    WaveArgs wave;
    wave.Hz = v[0], wave.Rate = v[1], wave.Seconds = v[2], wave.Amplitude = v[3], wave.Offset = v[4];
    wave.Shape = body.value("shape", "sine");
    if (wave.Shape != "sine" && wave.Shape != "square") return BadRequest(res, "\"shape\" is sine or square");
    std::vector<uint16_t> samples;
    try {
        samples = WaveSamples(wave);
    } catch (const UsageError &e) {
        return BadRequest(res, e.what());
    }
    if (samples.size() > 131071) return BadRequest(res, "at most 131071 samples in one play: lower the rate or the length");
    std::lock_guard<std::mutex> lock(BoardLock());
    double hz = wave.Rate;
    json reply = Result("DACOutputProcess",
                        DACOutputProcess(slot, &hz, static_cast<uint32_t>(samples.size()), samples.data()));
    reply["rate"] = hz;
    reply["samples"] = samples.size();
    Reply(res, reply);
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
    server.Get("/api/boards", Boards);
    server.Get(slot + "/dio", DioState);
    server.Post(slot + "/dio/line", DioLine);
    server.Post(slot + "/dio/directions", DioDirections);
    server.Get(slot + "/ctr", CounterState);
    server.Post(slot + "/ctr/load", CounterLoad);
    server.Post(slot + "/ctr/frequency", CounterFrequency);
    server.Get(slot + "/adc", AdcState);
    server.Post(slot + "/adc/range", AdcRange);
    server.Post(slot + "/dac", DacSet);
    server.Post(slot + "/dac/wave", DacWave);
    server.Get("/api/trace", Trace);
}

}  // namespace korvo_tool::panel
