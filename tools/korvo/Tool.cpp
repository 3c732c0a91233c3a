// What the subcommands share: result texts, the target board, number parsing, JSON output.

#include <cinttypes>
#include <cmath>
#include <cstdio>

#include "Tool.h"

namespace korvo_tool {

// A result of 0 is success and returns quietly. Any other code leaves through CallError with the
// operation's name, so callers need no test of their own.
void Check(uint32_t result, const std::string &what) {
    if (result != 0) throw CallError(what, result);
}

std::string ResultText(uint32_t code) { return KORVO_ErrorText(code); }

void SetUsbVendorID(uint32_t vendorID) { Check(KORVO_SetUsbVendorID(vendorID), "--usb-vendor"); }

// The one Options object is built on the first call and shared by reference, so a change made
// through it is seen by every later caller.
Options &Global() {
    static Options options;
    return options;
}

Body &ChosenBody() {
    static Body body;
    return body;
}

// The callback holds its own copy of the body and only stores it in ChosenBody() when CLI11 runs
// it. ChosenBody() stays an empty function until then, and a later callback replaces an earlier
// body.
void OnRun(CLI::App *command, Body body) {
    command->callback([body = std::move(body)] { ChosenBody() = body; });
}

uint32_t TargetSlot() {
    uint32_t slot = ResolveDeviceIndex(Global().Device);
    // The lookup returns a slot rather than a result code, so the cause has to be fetched from
    // KORVO_GetLastError() for Check to throw.
    if (slot == 0xFFFFFFFFu) Check(KORVO_GetLastError(), "finding the board");
    return slot;
}

uint64_t ParseNumber(const std::string &text, const std::string &what) {
    try {
        size_t used = 0;
        bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
        // stoull accepts a leading minus and wraps the value, so "-1" would come out as
        // 18446744073709551615 without this test.
        if (!text.empty() && text[0] != '-') {
            uint64_t value = std::stoull(hex ? text.substr(2) : text, &used, hex ? 16 : 10);
            // stoull stops at the first character it cannot use. "12abc" uses 2 of 5 characters
            // and is refused, while "0x1F" uses both characters behind the prefix and gives 31.
            if (used == text.size() - (hex ? 2 : 0)) return value;
        }
    } catch (const std::exception &) {
    }
    // Text without digits, trailing characters and a value beyond 64 bits all end here, the first
    // and last by way of the swallowed exception.
    throw UsageError(what + ": \"" + text + "\" is not a number");
}

double ParseReal(const std::string &text, const std::string &what) {
    try {
        size_t used = 0;
        double value = std::stod(text, &used);
        // stod also reads "nan" and "inf", which the finite test turns away; the length test
        // refuses "2.5V".
        if (used == text.size() && std::isfinite(value)) return value;
    } catch (const std::exception &) {
    }
    throw UsageError(what + ": \"" + text + "\" is not a number");
}

std::string NumberText(double value) {
    char text[40];
    // Whole values get their own format because %.9g would show 4294967295 as 4.2949673e+09.
    if (std::isfinite(value) && value == std::floor(value) && std::fabs(value) < 1e15)
        std::snprintf(text, sizeof text, "%.0f", value);
    else
        std::snprintf(text, sizeof text, "%.9g", value);
    return text;
}

namespace {
std::string RangeMessage(const std::string &what, const std::string &value, const std::string &low,
                         const std::string &high, const std::string &unit) {
    return what + ": " + value + " is out of range (" + low + " to " + high + (unit.empty() ? "" : " " + unit) + ")";
}
}  // namespace

double RequireRange(double value, double low, double high, const std::string &what, const std::string &unit) {
    if (std::isfinite(value) && value >= low && value <= high) return value;
    throw UsageError(RangeMessage(what, NumberText(value), NumberText(low), NumberText(high), unit));
}

uint64_t RequireRange(uint64_t value, uint64_t low, uint64_t high, const std::string &what, const std::string &unit) {
    if (value >= low && value <= high) return value;
    throw UsageError(RangeMessage(what, std::to_string(value), std::to_string(low), std::to_string(high), unit));
}

uint64_t ParseWhole(const std::string &text, const std::string &what, uint64_t low, uint64_t high,
                    const std::string &unit) {
    // The sign is taken off so that ParseNumber can read the digits, and it counts again once the
    // value is known.
    const bool negative = !text.empty() && text[0] == '-';
    uint64_t value = 0;
    try {
        value = ParseNumber(negative ? text.substr(1) : text, what);
    } catch (const UsageError &) {
        // Not digits: a number written otherwise (1e3), a fraction, or a whole number beyond
        // 64 bits, which the range then refuses.
        const double real = ParseReal(text, what);
        // "1e3" arrives here as 1000 and passes, while "2.5" is refused. ParseReal was given the
        // text with its sign, so "-1e3" reaches the range check as -1000.
        if (real != std::floor(real)) throw UsageError(what + ": " + text + " is not a whole number");
        return static_cast<uint64_t>(RequireRange(real, static_cast<double>(low), static_cast<double>(high), what, unit));
    }
    // This call always throws, since a negative value lies below any unsigned low; it is made for
    // its message, such as "-5 is out of range (0 to 31)". "-0" skips it and counts as 0.
    if (negative && value != 0)
        RequireRange(-static_cast<double>(value), static_cast<double>(low), static_cast<double>(high), what, unit);
    // Plain digits are compared as 64-bit integers, because a double cannot hold every whole
    // number above 2^53.
    return RequireRange(value, low, high, what, unit);
}

// CLI11 takes an empty string as success and any other as the error text, so the check returns its
// messages instead of throwing. The limits and unit are captured by value because the validator
// outlives this call.
CLI::Validator FiniteRange(double low, double high, const std::string &unit) {
    return CLI::Validator(
        [low, high, unit](std::string &text) -> std::string {
            double value = 0;
            try {
                size_t used = 0;
                value = std::stod(text, &used);
                if (used != text.size()) return "\"" + text + "\" is not a number";
            } catch (const std::exception &) {
                return "\"" + text + "\" is not a number";
            }
            if (std::isfinite(value) && value >= low && value <= high) return "";
            return text + " is out of range (" + NumberText(low) + " to " + NumberText(high) +
                   (unit.empty() ? "" : " " + unit) + ")";
        },
        "NUMBER in [" + NumberText(low) + ", " + NumberText(high) + "]");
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
    // The value goes in unquoted and unchecked, so text has to come through AddString, and a
    // repeated key is written twice.
    Fields += (Fields.empty() ? "" : ",") + JsonQuote(key) + ":" + rawValue;
    return *this;
}
JsonObject &JsonObject::Add(const std::string &key, double value) { return Add(key, JsonNumber(value)); }
// Integers keep all their digits here, where the double overload would round them to nine.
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

namespace korvo_tool {

std::vector<uint8_t> ReadFileBytes(const std::string &path) {
    FILE *file = std::fopen(path.c_str(), "rb");
    if (!file) throw UsageError("cannot open " + path);
    std::vector<uint8_t> bytes;
    uint8_t chunk[65536];
    size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0) bytes.insert(bytes.end(), chunk, chunk + got);
    // fread returns 0 both at the end and on an error, so ferror tells them apart, and it must be
    // asked before the file is closed.
    bool failed = std::ferror(file);
    std::fclose(file);
    if (failed) throw UsageError("cannot read " + path);
    return bytes;
}

void EmitBytes(const std::vector<uint8_t> &bytes, uint32_t address, const std::string &outFile) {
    if (!outFile.empty()) {
        FILE *file = std::fopen(outFile.c_str(), "wb");
        bool ok = file && std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
        // fclose comes first in the condition so that it runs even after a failed write. Its
        // result counts because buffered bytes may reach the disk only then.
        if (file) ok = std::fclose(file) == 0 && ok;
        if (!ok) throw UsageError("cannot write " + outFile);
        return;
    }
    if (Global().Json) {
        std::vector<std::string> values;
        for (uint8_t b : bytes) values.push_back(std::to_string(b));
        std::printf("%s\n", JsonObject().Add("address", uint64_t{address}).Add("bytes", JsonArray(values)).Text().c_str());
        return;
    }
    // The last line may be short: 40 bytes from address 0x100 print as 16, 16 and 8 behind 000100,
    // 000110 and 000120.
    for (size_t i = 0; i < bytes.size(); i += 16)
        std::printf("%06zX  %s\n", address + i, HexBytes(bytes.data() + i, std::min<size_t>(16, bytes.size() - i)).c_str());
}

}  // namespace korvo_tool
