// The simulated boards' own controls, for the page and its test: the levels and signals on their
// analog inputs, the levels driven onto their digital lines, what their outputs drive, and
// unplugging and plugging them in again. These are the extension calls (KORVOSIM_*); a board
// plugged in again keeps its product ID and serial number, and so the page finds it back.
#include "Panel.h"

namespace korvo_tool::panel {

namespace {

using httplib::Request;
using httplib::Response;
using nlohmann::json;

// The simulated board named in the path, or null after answering 400.
SimSlot *PathSim(const Request &req, Response &res) {
    const std::string &text = req.matches[1];
    size_t index = text.size() <= 2 ? std::stoul(text) : SimSlots().size();
    if (index >= SimSlots().size()) {
        BadRequest(res, "no simulated board " + text);
        return nullptr;
    }
    return &SimSlots()[index];
}

// What the simulated board's model carries (zeros for a model the simulator does not describe).
KORVO_BOARD_DESCRIPTION ModelOf(const SimSlot &sim) {
    KORVO_BOARD_DESCRIPTION model{};
    model.StructSize = sizeof model;
    if (KORVOSIM_DescribeModel(sim.ProductID, &model) != 0) model = {};
    return model;
}

void SimList(const Request &, Response &res) {
    std::lock_guard<std::mutex> lock(BoardLock());
    json boards = json::array();
    for (size_t i = 0; i < SimSlots().size(); ++i) {
        const SimSlot &sim = SimSlots()[i];
        char serial[24];
        std::snprintf(serial, sizeof serial, "%016llX", static_cast<unsigned long long>(sim.SerialNumber));
        json board = {{"index", i},         {"product_id", sim.ProductID}, {"pid", PidText(sim.ProductID)},
                      {"serial", serial},   {"attached", sim.Attached},   {"digital_outputs", nullptr},
                      {"analog_outputs", nullptr}};
        // How many lines and outputs to read: the model's own description.
        const KORVO_BOARD_DESCRIPTION model = ModelOf(sim);
        if (sim.Attached) {
            std::vector<uint8_t> outputs(model.DigitalLines / 8);
            if (!outputs.empty() &&
                KORVOSIM_GetDigitalOutputs(sim.BoardID, outputs.data(), static_cast<uint32_t>(outputs.size())) == 0)
                board["digital_outputs"] = outputs;
            std::vector<uint16_t> counts(model.AnalogOutputs);
            if (!counts.empty() &&
                KORVOSIM_GetAnalogOutputs(sim.BoardID, counts.data(), static_cast<uint32_t>(counts.size())) == 0)
                board["analog_outputs"] = counts;
        }
        boards.push_back(board);
    }
    Reply(res, {{"boards", boards}});
}

void SimUnplug(const Request &req, Response &res) {
    std::lock_guard<std::mutex> lock(BoardLock());
    SimSlot *sim = PathSim(req, res);
    if (!sim) return;
    if (!sim->Attached) return Reply(res, Result("KORVOSIM_DetachBoard", KORVO_ERROR_NO_BOARD));
    uint32_t result = KORVOSIM_DetachBoard(sim->BoardID);
    if (result == 0) sim->Attached = false;
    Reply(res, Result("KORVOSIM_DetachBoard", result));
}

void SimPlug(const Request &req, Response &res) {
    std::lock_guard<std::mutex> lock(BoardLock());
    SimSlot *sim = PathSim(req, res);
    if (!sim) return;
    if (sim->Attached) return Reply(res, Result("KORVOSIM_AttachBoard", KORVO_ERROR_BUSY));
    uint32_t id = 0;
    uint32_t result = KORVOSIM_AttachBoard(sim->ProductID, sim->SerialNumber, KORVOSIM_VENDOR_DRIVER, &id);
    if (result == 0) {
        sim->Attached = true;
        sim->BoardID = id;
        for (SimBoard &board : Global().SimBoards)
            if (board.SerialNumber == sim->SerialNumber) board.BoardID = id;
        ForgetDescriptions();
        GetDevices();
    }
    Reply(res, Result("KORVOSIM_AttachBoard", result));
}

// {channel, volts} for a level; {channel, shape, hz, amplitude, offset} for a signal.
void SimAnalog(const Request &req, Response &res) {
    json body;
    uint32_t channel;
    double volts = 0, hz = 0, amplitude = 0, offset = 0;
    if (!ParseBody(req, res, body)) return;
    std::lock_guard<std::mutex> lock(BoardLock());
    SimSlot *sim = PathSim(req, res);
    if (!sim) return;
    const KORVO_BOARD_DESCRIPTION model = ModelOf(*sim);
    const uint32_t inputs = model.AnalogInputs ? model.AnalogInputs : model.ImmediateAnalogInputs;
    if (!WholeField(body, "channel", 0, LastIndex(inputs), channel, res)) return;
    static const std::pair<const char *, uint32_t> kShapes[] = {
        {"level", 0}, {"sine", 1}, {"square", 2}, {"triangle", 3}};
    const std::string shapeName = body.value("shape", "level");
    uint32_t shape = 99;
    for (auto &[name, value] : kShapes)
        if (shapeName == name) shape = value;
    if (shape == 99) return BadRequest(res, "\"shape\" is level, sine, square or triangle");
    if (shape == 0 ? !Field(body, "volts", -100, 100, volts, res)
                   : !Field(body, "hz", 0, 1e6, hz, res) || !Field(body, "amplitude", -100, 100, amplitude, res) ||
                         !Field(body, "offset", -100, 100, offset, res))
        return;
    if (shape == 0) {
        // A level replaces a signal on the input.
        KORVOSIM_SetAnalogSignal(sim->BoardID, channel, 0, 0, 0, 0);
        return Reply(res, Result("KORVOSIM_SetAnalogInput", KORVOSIM_SetAnalogInput(sim->BoardID, channel, volts)));
    }
    Reply(res, Result("KORVOSIM_SetAnalogSignal",
                      KORVOSIM_SetAnalogSignal(sim->BoardID, channel, shape, hz, amplitude, offset)));
}

// {bytes: [...]}: the levels driven onto the board's lines from outside, from byte 0.
void SimDigital(const Request &req, Response &res) {
    json body;
    if (!ParseBody(req, res, body)) return;
    std::lock_guard<std::mutex> lock(BoardLock());
    SimSlot *sim = PathSim(req, res);
    if (!sim) return;
    const uint32_t portBytes = std::max<uint32_t>(ModelOf(*sim).DigitalLines / 8, 1);
    auto it = body.find("bytes");
    std::vector<uint8_t> bytes;
    if (it == body.end() || !it->is_array() || it->empty() || it->size() > portBytes)
        return BadRequest(res, "\"bytes\" is an array of 1 to " + std::to_string(portBytes) + " bytes");
    for (const json &b : *it) {
        if (!b.is_number_unsigned() || b.get<uint64_t>() > 255) return BadRequest(res, "\"bytes\" holds 0 to 255");
        bytes.push_back(b.get<uint8_t>());
    }
    Reply(res, Result("KORVOSIM_SetDigitalInputs",
                      KORVOSIM_SetDigitalInputs(sim->BoardID, bytes.data(), static_cast<uint32_t>(bytes.size()))));
}

}  // namespace

void AddSimApi(httplib::Server &server) {
    server.Get("/api/sim", SimList);
    server.Post("/api/sim/(\\d+)/unplug", SimUnplug);
    server.Post("/api/sim/(\\d+)/plug", SimPlug);
    server.Post("/api/sim/(\\d+)/analog", SimAnalog);
    server.Post("/api/sim/(\\d+)/digital", SimDigital);
}

}  // namespace korvo_tool::panel
