// The board list and the converter's ranges. What a board carries comes from the library's own
// description of it (KORVO_DescribeBoard): the page offers what the board has, and the server
// checks every request against the same numbers. The ranges' names are the library's
// (KORVO_RangeName, KORVO_ParseRangeName): the page shows them as they come, and takes a range
// back by its code or by any way of writing its name that the library reads.
#include <optional>

#include "Panel.h"

namespace korvo_tool::panel {

namespace {

using httplib::Request;
using httplib::Response;
using nlohmann::json;

// The description of each slot's board, kept from the list: the library's description reads the
// board's name and serial number over USB each time, and the page's polls would fill the trace
// with those reads. A slot takes another board only when the boards are enumerated again, which
// the list does (and plugging a simulated board in), and that forgets them. Guarded by BoardLock().
std::optional<KORVO_BOARD_DESCRIPTION> g_described[32];

// The range-code bytes a board has in use: one for each ChannelsPerRangeCode of its inputs.
uint32_t RangeGroups(const KORVO_BOARD_DESCRIPTION &d) {
    return d.ChannelsPerRangeCode ? (d.AnalogInputs + d.ChannelsPerRangeCode - 1) / d.ChannelsPerRangeCode : 0;
}

// The library's description of the board in the tool's shared form (the fields of `korvo list
// --json`), and what the page builds its panels from. The older names the page reads (dio_bytes,
// dac_channels, adc) stay.
json BoardJson(const BoardInfo &info) {
    const KORVO_BOARD_DESCRIPTION &d = info.Desc;
    json board = json::parse(DescriptionJson(info));
    board["slot"] = info.Slot;
    board["summary"] = DescriptionSummary(d);
    board["serial"] = info.HasSerial ? json(SerialText(info)) : json(nullptr);
    board["dio_bytes"] = d.DigitalLines / 8;
    board["dac"] = d.AnalogOutputs > 0;
    board["dac_channels"] = d.AnalogOutputs;
    board["adc"] = nullptr;
    // The chart streams from the multiplexed converter; the immediate 0-5 V inputs of the output
    // boards have no configuration block and no stream.
    if (d.AnalogInputs && info.AdcConfigBytes)
        board["adc"] = {{"channels", d.AnalogInputs},
                        {"per_range", d.ChannelsPerRangeCode},
                        {"groups", RangeGroups(d)},
                        {"config_bytes", info.AdcConfigBytes},
                        {"max_rate", d.MaxConversionRate},
                        {"ranges", RangeChoices(d.AnalogRanges)}};
    return board;
}

void Boards(const Request &, Response &res) {
    std::lock_guard<std::mutex> lock(BoardLock());
    // Unplugged boards are found by asking every board for its name; their lost slots are
    // acknowledged, so that a board plugged in again takes a slot and the list shows it back.
    ClearDevices();
    ForgetDescriptions();
    uint32_t mask = GetDevices();
    json boards = json::array();
    for (uint32_t slot = 0; slot < 32; ++slot) {
        if (!(mask & (1u << slot))) continue;
        try {
            const BoardInfo info = Describe(slot);
            g_described[slot] = info.Desc;
            boards.push_back(BoardJson(info));
        } catch (const CallError &) {
            // Gone between the enumeration and the description: the next list shows what is there.
        }
    }
    Reply(res, {{"boards", boards}});
}

std::string JoinNames(const json &choices) {
    std::string names;
    for (const json &choice : choices) names += (names.empty() ? "" : ", ") + choice["name"].get<std::string>();
    return names;
}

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
        std::vector<std::string> names;
        for (int i = 0; i < 16; ++i) {
            ranges.push_back(block[i] & 7);
            names.push_back(RangeText(block[i] & 7));
        }
        body["ranges"] = ranges;
        body["range_names"] = names;
        body["start"] = (block[18] & 0x0F) | (size > 20 ? (block[20] & 0x0F) << 4 : 0);
        body["end"] = (block[18] >> 4) | (size > 20 ? (block[20] >> 4) << 4 : 0);
    }
    Reply(res, body);
}

// {group, range}: the range of one range-code byte, by code or by name.
void AdcRange(const Request &req, Response &res) {
    uint32_t slot, group;
    json body;
    if (!PathSlot(req, res, slot) || !ParseBody(req, res, body)) return;
    std::lock_guard<std::mutex> lock(BoardLock());
    KORVO_BOARD_DESCRIPTION d;
    uint8_t code;
    if (!DescribeSlot(slot, d, res) || !WholeField(body, "group", 0, LastIndex(RangeGroups(d)), group, res) ||
        !RangeField(body, "range", d.AnalogRanges, code, res))
        return;
    // The range byte's input-mode bit stays as the board has it.
    uint8_t block[32] = {};
    uint32_t size = sizeof block;
    uint32_t result = ADC_GetConfig(slot, block, &size);
    if (result != 0) return Reply(res, Result("ADC_GetConfig", result));
    uint32_t inputMode = (block[group] >> 3) & 1;
    json reply = Result("ADC_Range1", ADC_Range1(slot, group, code, inputMode));
    reply["code"] = code;
    reply["name"] = RangeText(code);
    Reply(res, reply);
}

}  // namespace

bool DescribeSlot(uint32_t slot, KORVO_BOARD_DESCRIPTION &desc, Response &res) {
    if (g_described[slot & 31]) {
        desc = *g_described[slot & 31];
        return true;
    }
    desc = {};
    desc.StructSize = sizeof desc;
    uint32_t result = KORVO_DescribeBoard(slot, &desc);
    if (result != 0) {
        Reply(res, Result("KORVO_DescribeBoard", result));
        return false;
    }
    g_described[slot & 31] = desc;
    return true;
}

void ForgetDescriptions() {
    for (auto &described : g_described) described.reset();
}

json RangeChoices(uint32_t mask) {
    json choices = json::array();
    for (uint32_t code = 0; code < 32; ++code) {
        const char *name = KORVO_RangeName(code);
        if (!name) break;
        if (mask & (1u << code)) choices.push_back({{"code", code}, {"name", name}});
    }
    return choices;
}

std::string RangeText(uint32_t code) {
    const char *name = KORVO_RangeName(code);
    return name ? name : "?";
}

bool RangeField(const json &body, const char *name, uint32_t mask, uint8_t &code, Response &res) {
    auto it = body.find(name);
    uint32_t parsed = 0;
    bool known = false;
    if (it != body.end() && it->is_number()) {
        const double value = it->get<double>();
        known = value >= 0 && value < 32 && value == static_cast<uint32_t>(value) &&
                KORVO_RangeName(static_cast<uint32_t>(value)) != nullptr;
        parsed = known ? static_cast<uint32_t>(value) : 0;
    } else if (it != body.end() && it->is_string()) {
        // A NUL inside the text would end it early for the library: "+-10V\0..." is no name.
        const std::string &text = it->get_ref<const std::string &>();
        known = text.find('\0') == std::string::npos && KORVO_ParseRangeName(text.c_str(), &parsed) == 0;
    }
    const json offered = RangeChoices(mask);
    if (!known) {
        BadRequest(res, std::string("\"") + name + "\" is a range code from 0 to " +
                            std::to_string(RangeChoices(0xFFFFFFFFu).size() - 1) + " or a range name: " +
                            JoinNames(RangeChoices(0xFFFFFFFFu)) + " (also written 0-10, \u00B110, -10..10, " +
                            "unipolar 10, bipolar 10)");
        return false;
    }
    if (!(mask & (1u << parsed))) {
        BadRequest(res, "the board has no range " + RangeText(parsed) + "; its ranges are " + JoinNames(offered));
        return false;
    }
    code = static_cast<uint8_t>(parsed);
    return true;
}

void AddBoardList(httplib::Server &server) {
    server.Get("/api/boards", Boards);
    server.Get("/api/board/(\\d{1,2})/adc", AdcState);
    server.Post("/api/board/(\\d{1,2})/adc/range", AdcRange);
}

}  // namespace korvo_tool::panel
