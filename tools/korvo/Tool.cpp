// What the subcommands share: result texts, the target board, number parsing, JSON output.
#include <cinttypes>
#include <cmath>
#include <cstdio>

#include "Tool.h"

namespace korvo_tool {

void Check(uint32_t result, const std::string &what) {
    if (result != 0) throw CallError(what, result);
}

std::string ResultText(uint32_t code) {
    switch (code) {
#define KORVO_TOOL_TEXT_ROW(name, value, text) \
    case value: return text;
        KORVO_RESULT_CODES(KORVO_TOOL_TEXT_ROW)
#undef KORVO_TOOL_TEXT_ROW
    default: return "result code " + std::to_string(code);
    }
}

Options &Global() {
    static Options options;
    return options;
}

Body &ChosenBody() {
    static Body body;
    return body;
}

void OnRun(CLI::App *command, Body body) {
    command->callback([body = std::move(body)] { ChosenBody() = body; });
}

uint32_t TargetSlot() {
    uint32_t slot = ResolveDeviceIndex(Global().Device);
    if (slot == 0xFFFFFFFFu) Check(KORVO_GetLastError(), "finding the board");
    return slot;
}

uint64_t ParseNumber(const std::string &text, const std::string &what) {
    try {
        size_t used = 0;
        bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
        if (!text.empty() && text[0] != '-') {
            uint64_t value = std::stoull(hex ? text.substr(2) : text, &used, hex ? 16 : 10);
            if (used == text.size() - (hex ? 2 : 0)) return value;
        }
    } catch (const std::exception &) {
    }
    throw UsageError(what + ": \"" + text + "\" is not a number");
}

std::string JsonQuote(const std::string &text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
            out += escaped;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

std::string JsonNumber(double value) {
    if (!std::isfinite(value)) return "null";  // JSON has no NaN
    char text[32];
    std::snprintf(text, sizeof text, "%.9g", value);
    return text;
}

std::string JsonArray(const std::vector<std::string> &rawValues) {
    std::string out = "[";
    for (size_t i = 0; i < rawValues.size(); ++i) out += (i ? "," : "") + rawValues[i];
    return out + "]";
}

JsonObject &JsonObject::Add(const std::string &key, const std::string &rawValue) {
    Fields += (Fields.empty() ? "" : ",") + JsonQuote(key) + ":" + rawValue;
    return *this;
}
JsonObject &JsonObject::Add(const std::string &key, double value) { return Add(key, JsonNumber(value)); }
JsonObject &JsonObject::Add(const std::string &key, uint64_t value) { return Add(key, std::to_string(value)); }
JsonObject &JsonObject::AddString(const std::string &key, const std::string &value) {
    return Add(key, JsonQuote(value));
}

std::string HexBytes(const uint8_t *data, size_t size) {
    std::string out;
    char byte[4];
    for (size_t i = 0; i < size; ++i) {
        std::snprintf(byte, sizeof byte, "%02X", data[i]);
        out += (i ? " " : "") + std::string(byte);
    }
    return out;
}

}  // namespace korvo_tool
