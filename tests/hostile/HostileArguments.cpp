/*
 * Supplies the extreme and malformed arguments with which the library's operations are called.
 * Operations expands the operation table into a list of callable entries with their parameter
 * names. For each parameter, the choice functions build a list of values from its type and name,
 * and VouchedLimit caps the sizes and times that the caller has to answer for. Text choices point
 * into a temporary folder that HostileFiles fills on first use. IndexOf and Describe work on the
 * finished lists: one finds a kind of choice, the other writes a picked combination as text.
 */
#include "hostile/HostileArguments.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "KORVO.h"
#include "exports/OperationTable.h"

namespace korvo::hostile {

namespace {

// A plain, case-sensitive substring test, so "Channel" also matches a name such as "StartChannel".
bool NameHas(const std::string &name, std::initializer_list<const char *> words) {
    for (const char *word : words)
        if (name.find(word) != std::string::npos) return true;
    return false;
}

Choice Int(const std::string &label, uint64_t bits) { return Choice{Choice::Integer, label, bits}; }

// A buffer that starts with a given value. The flag lets IndexOf tell it from the plain buffers,
// whose fill byte may be the same.
Choice Seeded(const std::string &label, uint64_t bits, double real) {
    Choice c{Choice::Buffer, label, bits, real};
    c.seeded = true;
    return c;
}

// Binary mode writes the bytes unchanged, and the stream closes on return, so the file is complete
// for the next reader.
void WriteFile(const std::string &path, const std::string &bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

// Splits the argument list as the table macro turns it into text: "(DeviceIndex, pData)" gives two
// names and "()" gives none. A name is stored at the comma or parenthesis behind it, so the
// closing parenthesis is needed for the last one.
std::vector<std::string> SplitNames(const std::string &arguments) {
    std::vector<std::string> names;
    std::string current;
    for (char c : arguments) {
        if (c == '(' || c == ' ') continue;
        if (c == ',' || c == ')') {
            if (!current.empty()) names.push_back(current);
            current.clear();
        } else {
            current += c;
        }
    }
    return names;
}

}  // namespace

const HostileFiles &HostileFiles::Instance() {
    static const HostileFiles files = [] {
        HostileFiles f;
        // The clock's tick count keeps the folders of separate runs apart.
        f.Folder = ::testing::TempDir() + "korvo_hostile_" +
                   std::to_string(std::chrono::steady_clock::now().time_since_epoch().count());
        std::error_code ignored;
        std::filesystem::create_directories(f.Folder, ignored);
        // The folder "missing" is not created here, so this path lacks its parent folder as well
        // as the file.
        f.Missing = f.Folder + "/missing/file.bin";
        f.Junk = f.Folder + "/junk.txt";
        f.OneTable = f.Folder + "/onetable.bin";
        f.Save = f.Folder + "/saved.bin";
        // Mixes a plain number, lines that are no numbers and one too large for 32 bits, and ends
        // in 300 bytes of 0xFF without a line break.
        WriteFile(f.Junk, std::string("12\n$zz\n0x\n-\n99999999999\n") + std::string(300, '\xFF'));
        WriteFile(f.OneTable, std::string(131072, '\xFF'));
        return f;
    }();
    return files;
}

// The largest value that may be passed for a size, count or time where a larger one would be the
// caller's own mistake or cost. Zero means that no limit is set, and the choice functions then use
// their general lists.
uint64_t VouchedLimit(const std::string &operation, const std::string &parameter) {
    struct Vouched {
        const char *Operation, *Parameter;
        uint64_t Limit;
    };
    // Each limit is in the unit of its parameter. Where a count means doubles, the buffer's size
    // in bytes is divided by sizeof(double).
    static const Vouched kVouched[] = {
        {"OXU_GenericBulkIn", "DataSize", kBufferBytes}, {"OXU_GenericBulkOut", "DataSize", kBufferBytes},
        {"DEB_BulkOut", "DataSize", kBufferBytes},       {"ADC_BulkAcquire", "BufSize", kBufferBytes},
        {"GetPipes", "pPipeCount", 1024},                {"DIO_ZEB_ReadAllString", "pSize", 256},
        {"DIO_StreamFrame", "FramePoints", 4096},         {"DACMultiDirect", "DACDataCount", 4096},
        {"DACOutputFrame", "FramePoints", 2048},          {"DACOutputFrameRaw", "FramePoints", 2048},
        {"DACOutputProcess", "NumSamples", 8192},         {"ADC_ReadData", "pScans", 32},
        {"KORVOSIM_SetAnalogSamples", "Count", kBufferBytes / sizeof(double)},
        // The caller's time and memory: a triggered scan waits TimeoutMS before it starts the
        // conversions itself, and a ring takes the memory asked for.
        {"ADC_GetTrigScan", "TimeoutMS", 20},             {"ADC_GetTrigScanV", "TimeoutMS", 20},
        {"ADC_BulkContinuousRingStart", "RingBufSize", 1u << 20}, {"ADC_FullStartRing", "RingBufSize", 1u << 20},
    };
    for (const Vouched &v : kVouched)
        if (operation == v.Operation && parameter == v.Parameter) return v.Limit;
    return 0;
}

HostileFiles::~HostileFiles() {
    // The overload with an error code does not throw when the folder cannot be removed, which
    // matters in a destructor.
    std::error_code ignored;
    std::filesystem::remove_all(Folder, ignored);
}

// The rules are tried in order and the first three return at once; max and min are the bounds of
// the parameter's type. Negative values are carried sign-extended in the 64-bit field, so -1 is
// all ones.
std::vector<Choice> IntegerChoices(const std::string &name, bool isSigned, uint64_t max, int64_t min, const Aim &aim,
                                   uint64_t vouched) {
    // A single choice, so that every call reaches the board under test whatever the other
    // arguments are.
    if (name == "DeviceIndex") return {Int("aimed", aim.DeviceIndex)};
    if (vouched) {
        // A limit of 20 gives 0, 1, 20 and 19, and nothing between it and the type's maximum. The
        // negative values of a signed type are still tried.
        std::vector<Choice> choices{Int("0", 0), Int("1", 1), Int("vouched", vouched), Int("vouched-1", vouched - 1)};
        if (isSigned) {
            choices.push_back(Int("-1", static_cast<uint64_t>(int64_t{-1})));
            choices.push_back(Int("min", static_cast<uint64_t>(min)));
        }
        return choices;
    }
    if (name == "BoardID") return {Int("aimed", aim.BoardID), Int("unknown", aim.BoardID + 1000u), Int("max", 0xFFFFFFFFu)};
    std::vector<Choice> choices{Int("0", 0), Int("1", 1), Int("max", max)};
    if (isSigned) {
        choices.push_back(Int("-1", static_cast<uint64_t>(int64_t{-1})));
        choices.push_back(Int("min", static_cast<uint64_t>(min)));
    } else {
        // For 32 bits this is 0x7FFFFFFF, the largest value that stays positive when read as
        // signed.
        choices.push_back(Int("max/2", max >> 1));
    }
    // Values that do not lie below the type's maximum are left out: with a maximum of 255, the 256
    // would wrap to 0 and only repeat the first choice.
    if (NameHas(name, {"Channel", "Index", "Block", "Counter", "Gate", "Group"}))
        for (uint64_t v : {3u, 16u, 64u, 256u})
            if (v < max) choices.push_back(Int(std::to_string(v), v));
    if (NameHas(name, {"PipeID"}))
        for (uint64_t v : {0x86u, 0x82u, 0x02u, 0x06u}) choices.push_back(Int("pipe " + std::to_string(v), v));
    // Values on both sides of 2 to the power of 8, 20 and 21, where an address range or its
    // encoding may end.
    if (NameHas(name, {"Address"}))
        for (uint64_t v : {255u, 256u, 0xFFFFEu, 0x100000u, 0x1FFFFEu, 0x200000u})
            choices.push_back(Int(std::to_string(v), v));
    return choices;
}

// Covers the values that slip through simple range checks. NaN compares false with everything,
// doubling 1e308 overflows to infinity, and so does the reciprocal of the smallest denormal. Zero
// comes first because IndexOf falls back to index 0.
std::vector<Choice> RealChoices() {
    const double inf = std::numeric_limits<double>::infinity();
    std::vector<Choice> choices;
    for (auto [label, value] : std::initializer_list<std::pair<const char *, double>>{
             {"0.0", 0.0}, {"NaN", std::numeric_limits<double>::quiet_NaN()}, {"1.0", 1.0}, {"-1.0", -1.0},
             {"+inf", inf}, {"-inf", -inf}, {"1e308", 1e308}, {"-1e308", -1e308},
             {"denormal", std::numeric_limits<double>::denorm_min()}})
        choices.push_back(Choice{Choice::Real, label, 0, value});
    return choices;
}

std::vector<Choice> PointerChoices(const std::string &name, bool toText, bool toReal, bool toInteger, uint64_t max,
                                   uint64_t vouched) {
    // The zeroed buffer stays in front, as the choice IndexOf returns when it finds no match.
    std::vector<Choice> choices{Choice{Choice::Buffer, "zeros"}};
    // The operation reads its limit through this pointer, so the list leaves out the 0xFF buffer
    // and max/2, which would both claim more than was vouched for. A limit of 1024 gives 0, 1,
    // null and 1024.
    if (vouched)
        return {choices[0], Seeded("-> 1", 1, 0), Choice{Choice::Null, "null"}, Seeded("-> vouched", vouched, 0)};
    if (toInteger) choices.push_back(Seeded("-> 1", 1, 0));
    if (toReal) choices.push_back(Seeded("-> 1000.0", 0, 1000.0));
    choices.push_back(Choice{Choice::Null, "null"});
    // Read as an unsigned integer this is the type's maximum, and read as a double it is NaN, so
    // neither needs a seeded buffer of its own below.
    Choice ff{Choice::Buffer, "0xFF bytes"};
    ff.fill = 0xFF;
    choices.push_back(ff);
    if (toInteger) choices.push_back(Seeded("-> max/2", max >> 1, 0));
    if (toReal) {
        const double inf = std::numeric_limits<double>::infinity();
        for (auto [label, value] : std::initializer_list<std::pair<const char *, double>>{
                 {"-> -1.0", -1.0}, {"-> +inf", inf}, {"-> -inf", -inf}, {"-> 1e308", 1e308},
                 {"-> denormal", std::numeric_limits<double>::denorm_min()}})
            choices.push_back(Seeded(label, 0, value));
    }
    if (toText) {
        const HostileFiles &files = HostileFiles::Instance();
        auto text = [&](const std::string &label, const std::string &value) {
            Choice c{Choice::Text, label};
            c.text = value;
            choices.push_back(c);
        };
        // Only text parameters with these names get special strings; other text parameters keep
        // the general buffers.
        if (NameHas(name, {"CalFileName"})) {
            for (const char *special : {":AUTO:", ":NORM:", ":NONE:", ":1TO1:", ":none:", ":BOGUS:", ":"})
                text(special, special);
            text("a folder", files.Folder);
            text("a missing file", files.Missing);
            text("a junk file", files.Junk);
            text("a one-table file of 0xFF", files.OneTable);
        }
        if (NameHas(name, {"SaveFileName"})) {
            text("a folder", files.Folder);
            text("a missing folder", files.Missing);
            text("a new file", files.Save);
        }
        if (NameHas(name, {"FileList"})) {
            // One line names an existing file that is no firmware image and the last a missing
            // one. Between them stand a comment, an empty key, a key that is not hex and a line
            // without '='.
            text("junk lines", "8040=" + files.Junk + "\n;x\n=\nzz=\n8040\n0=" + files.Missing + "\n");
            text("a folder", "8040=" + files.Folder + "\n");
        }
    }
    return choices;
}

// The fill has two uses: for buffers it is the byte to look for, and for reals the value 1 asks
// for NaN while other values take the first real. With no match the result is 0, so the list must
// not be empty for the caller to use it.
size_t IndexOf(const std::vector<Choice> &choices, Choice::Kind kind, uint8_t fill) {
    for (size_t i = 0; i < choices.size(); ++i) {
        if (choices[i].kind != kind) continue;
        if (kind == Choice::Buffer && (choices[i].fill != fill || choices[i].seeded)) continue;
        if (kind == Choice::Real && fill == 1 && !std::isnan(choices[i].real)) continue;
        return i;
    }
    return 0;
}

// Only the first parameter counts.
bool Operation::TakesDeviceIndex() const {
    return !parameters.empty() && parameters[0] == "DeviceIndex";
}

bool Operation::TakesBoardID() const {
    return !parameters.empty() && parameters[0] == "BoardID";
}

const std::vector<Operation> &Operations() {
    static const std::vector<Operation> operations = [] {
        std::vector<Operation> list;
        // Takes the entry by value and completes it with the parameter names before it is moved
        // into the list.
        auto add = [&](Operation op, const char *arguments) {
            op.parameters = SplitNames(arguments);
            list.push_back(std::move(op));
        };
// Writing ret directly before params forms a function type, from which Signature provides the
// matching Make and Call. The trailing arguments are the exported names, and false marks an
// operation that is not an extension.
#define KORVO_HOSTILE_ROW(ret, name, params, args, ...)                                                          \
    add(Operation{#name, {__VA_ARGS__}, {}, false, &Signature<ret params>::Make, &Signature<ret params>::Call}, \
        #args);
// The three row kinds differ only in the names they export: with underscore and VB, with
// underscore alone, or the plain name.
#define KORVO_HOSTILE_UV(ret, name, params, args) KORVO_HOSTILE_ROW(ret, name, params, args, #name, "_" #name, "VB" #name)
#define KORVO_HOSTILE_U(ret, name, params, args) KORVO_HOSTILE_ROW(ret, name, params, args, #name, "_" #name)
#define KORVO_HOSTILE_N(ret, name, params, args) KORVO_HOSTILE_ROW(ret, name, params, args, #name)
#define KORVO_HOSTILE_EXT(ret, name, params, args)                                                               \
    add(Operation{#name, {#name}, {}, true, &Signature<ret params>::Make, &Signature<ret params>::Call}, #args);
        // A second name: the signature and parameters of the operation it names.
#define KORVO_HOSTILE_ALIAS(second, operation)                                                                    \
    for (const Operation &op : std::vector<Operation>(list))                                                      \
        if (op.name == #operation) {                                                                              \
            Operation copy = op;                                                                                  \
            copy.name = #second;                                                                                  \
            copy.names = {#second, "_" #second, "VB" #second};                                                    \
            list.push_back(copy);                                                                                 \
        }
        // An alias copies an entry already in the list, so its row has to follow that of the
        // operation it names. It loops over a copy because push_back may move the list's elements.
        KORVO_OPERATION_TABLE(KORVO_HOSTILE_UV, KORVO_HOSTILE_U, KORVO_HOSTILE_N, KORVO_HOSTILE_ALIAS,
                              KORVO_HOSTILE_EXT)
#undef KORVO_HOSTILE_ROW
#undef KORVO_HOSTILE_UV
#undef KORVO_HOSTILE_U
#undef KORVO_HOSTILE_N
#undef KORVO_HOSTILE_EXT
#undef KORVO_HOSTILE_ALIAS
        return list;
    }();
    return operations;
}

// Both vectors run in parallel, and pick holds an index into the choices of each parameter. Aimed
// values appear as numbers and the rest by label, as in "(DeviceIndex=0, Count=max)".
std::string Describe(const std::vector<Parameter> &parameters, const std::vector<size_t> &pick) {
    std::string out = "(";
    for (size_t i = 0; i < parameters.size(); ++i) {
        if (i) out += ", ";
        const Choice &c = parameters[i].choices[pick[i]];
        out += parameters[i].name + "=";
        out += c.label == "aimed" ? std::to_string(c.bits) : c.label;
    }
    return out + ")";
}

}  // namespace korvo::hostile
