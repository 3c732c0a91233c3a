// Hostile arguments derived from a parameter's type and name, and calls of an entry point with a
// chosen value for each parameter. Every operation of the table is described by its function type
// and its parameter names, so a new row gets its arguments without an edit here.
//
// The values of a parameter (its first value is the baseline, the second its "modest" value):
//   device index          the target's index, never varied (the targets vary it)
//   simulated board ID    the target's board, an unknown ID, 0xFFFFFFFF
//   unsigned integers     0, 1, the maximum, half the maximum (0x7FFFFFFF); indices, channels,
//                         blocks, counters, gates and groups also 3, 16, 64, 256; pipe IDs the
//                         four pipes; addresses the ends of the EEPROM and flash areas
//   signed integers       0, 1, -1, the maximum, the minimum
//   doubles               0, 1, -1, NaN, +inf, -inf, +-1e308, the smallest denormal
//   pointers              a zero-filled and a 0xFF-filled buffer of kBufferBytes, null; to
//                         numbers also the first element 1 and half the maximum (sizes), to
//                         doubles 1000, -1, +-inf, 1e308 and the smallest denormal
//   texts (const char *)  "", null, a long 0xFF text; file names also the special calibration
//                         names, a folder, a missing file and a file of junk; firmware lists
//                         lines of junk
//   callbacks             a callback that does nothing, null
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace korvo::hostile {

// Big enough for everything the library writes for the sizes the values above give honestly
// (a full scan of the largest board in doubles, a vendor read of 65535 bytes, the defaults table).
inline constexpr size_t kBufferBytes = 65536 + 64;

// What the arguments are aimed at: a device index and, for the simulated-board calls, a board ID.
struct Aim {
    uint32_t DeviceIndex;
    uint32_t BoardID;
};

// Files the text values name, made once per run in a temporary folder of the run's own (suites
// run side by side) and removed with it at exit.
struct HostileFiles {
    static const HostileFiles &Instance();
    ~HostileFiles();
    std::string Folder, Missing, Junk, OneTable, Save;
};

struct Choice {
    enum Kind { Integer, Real, Null, Buffer, Text, Callback };
    Choice(Kind k, std::string l, uint64_t b = 0, double r = 0) : kind(k), label(std::move(l)), bits(b), real(r) {}
    Kind kind;
    std::string label;
    uint64_t bits = 0;  // Integer; Buffer: the first element's value when seeded
    double real = 0;    // Real; Buffer of doubles: the first element when seeded
    uint8_t fill = 0;   // Buffer: every byte
    bool seeded = false;
    std::string text;  // Text
};

struct Parameter {
    std::string name;
    std::vector<Choice> choices;   // [0] the baseline, [1] the modest value when there is one
    size_t nullChoice = 0;         // the choice of the all-null vector
    size_t ffChoice = 0;           // the choice of the all-0xFF vector
    std::vector<uint8_t> buffer;   // the storage behind the pointer choices
};

// Counts that size a buffer of the caller's which the library moves whole, as the header says (a
// bulk transfer of DataSize bytes, a frame of FramePoints samples, a capacity it fills to the
// end): the caller vouches for them, so they are tried only up to what the test's buffer holds
// (and kept small where each unit costs a request). 0 for every other parameter.
uint64_t VouchedLimit(const std::string &operation, const std::string &parameter);

std::vector<Choice> IntegerChoices(const std::string &name, bool isSigned, uint64_t max, int64_t min, const Aim &aim,
                                   uint64_t vouched);
std::vector<Choice> RealChoices();
std::vector<Choice> PointerChoices(const std::string &name, bool toText, bool toReal, bool toInteger, uint64_t max,
                                   uint64_t vouched);
size_t IndexOf(const std::vector<Choice> &choices, Choice::Kind kind, uint8_t fill = 0);

template <typename P>
Parameter MakeParameter(const std::string &operation, const std::string &name, const Aim &aim) {
    Parameter p;
    p.name = name;
    const uint64_t vouched = VouchedLimit(operation, name);
    if constexpr (std::is_integral_v<P>) {
        const bool isSigned = std::is_signed_v<P>;
        p.choices = IntegerChoices(name, isSigned, static_cast<uint64_t>(std::numeric_limits<P>::max()),
                                   static_cast<int64_t>(std::numeric_limits<P>::min()), aim, vouched);
        p.nullChoice = p.ffChoice = 0;
        for (size_t i = 0; i < p.choices.size(); ++i)
            if (p.choices[i].label == "max") p.ffChoice = p.nullChoice = i;
    } else if constexpr (std::is_floating_point_v<P>) {
        p.choices = RealChoices();
        p.nullChoice = p.ffChoice = IndexOf(p.choices, Choice::Real, 1);  // NaN
    } else if constexpr (std::is_pointer_v<P> && std::is_function_v<std::remove_pointer_t<P>>) {
        p.choices = {Choice{Choice::Callback, "callback"}, Choice{Choice::Null, "null"}};
        p.nullChoice = 1;
        p.ffChoice = 0;
    } else {
        static_assert(std::is_pointer_v<P>, "a parameter type the hostile suite does not know");
        using T = std::remove_cv_t<std::remove_pointer_t<P>>;
        constexpr bool text = std::is_same_v<T, char> && std::is_const_v<std::remove_pointer_t<P>>;
        uint64_t max = 0;
        if constexpr (std::is_integral_v<T>) max = static_cast<uint64_t>(std::numeric_limits<T>::max());
        p.choices = PointerChoices(name, text, std::is_floating_point_v<T>, std::is_integral_v<T> && !std::is_same_v<T, char>,
                                   max, vouched);
        p.buffer.assign(kBufferBytes, 0);
        p.nullChoice = IndexOf(p.choices, Choice::Null);
        p.ffChoice = IndexOf(p.choices, Choice::Buffer, 0xFF);
    }
    return p;
}

template <typename F>
struct NoOpCallback;
template <typename... A>
struct NoOpCallback<void (*)(A...)> {
    static void Call(A...) {}
};

// Fills the parameter's buffer for its choice (the library may have written into it).
template <typename P>
void Prepare(Parameter &p, size_t pick) {
    if constexpr (std::is_pointer_v<P> && !std::is_function_v<std::remove_pointer_t<P>>) {
        using T = std::remove_cv_t<std::remove_pointer_t<P>>;
        const Choice &c = p.choices[pick];
        if (c.kind == Choice::Text) {
            std::memset(p.buffer.data(), 0, p.buffer.size());
            std::memcpy(p.buffer.data(), c.text.data(), std::min(c.text.size(), p.buffer.size() - 1));
        } else if (c.kind == Choice::Buffer) {
            std::memset(p.buffer.data(), c.fill, p.buffer.size());
            if constexpr (std::is_same_v<T, char>) p.buffer.back() = 0;  // texts end inside the buffer
            if constexpr (std::is_floating_point_v<T>) {
                if (c.seeded) {
                    const T value = static_cast<T>(c.real);
                    std::memcpy(p.buffer.data(), &value, sizeof value);
                }
            } else if constexpr (std::is_integral_v<T>) {
                if (c.seeded) {
                    const T value = static_cast<T>(c.bits);
                    std::memcpy(p.buffer.data(), &value, sizeof value);
                }
            }
        }
    } else {
        (void)p;
        (void)pick;
    }
}

template <typename P>
P ValueOf(Parameter &p, size_t pick) {
    const Choice &c = p.choices[pick];
    if constexpr (std::is_integral_v<P>) {
        return static_cast<P>(c.bits);
    } else if constexpr (std::is_floating_point_v<P>) {
        return static_cast<P>(c.real);
    } else if constexpr (std::is_function_v<std::remove_pointer_t<P>>) {
        return c.kind == Choice::Null ? nullptr : &NoOpCallback<P>::Call;
    } else {
        if (c.kind == Choice::Null) return nullptr;
        return static_cast<P>(static_cast<void *>(p.buffer.data()));
    }
}

// What a call returned: a result code, or a text for the operations that return one.
struct Outcome {
    uint32_t code = 0;
    bool isText = false;
    bool textNull = false;
};

template <typename F>
struct Signature;
template <typename R, typename... P>
struct Signature<R(P...)> {
    static std::vector<Parameter> Make(const std::string &operation, const std::vector<std::string> &names,
                                       const Aim &aim) {
        std::vector<Parameter> parameters;
        size_t i = 0;
        (parameters.push_back(MakeParameter<P>(operation, names.at(i++), aim)), ...);
        (void)aim;
        (void)operation;
        (void)names;
        return parameters;
    }
    static Outcome Call(void *entry, std::vector<Parameter> &parameters, const std::vector<size_t> &pick) {
        return CallWith(entry, parameters, pick, std::index_sequence_for<P...>{});
    }

private:
    template <size_t... I>
    static Outcome CallWith(void *entry, std::vector<Parameter> &parameters, const std::vector<size_t> &pick,
                            std::index_sequence<I...>) {
        (Prepare<P>(parameters[I], pick[I]), ...);
        (void)parameters;
        (void)pick;
        auto *function = reinterpret_cast<R (*)(P...)>(entry);
        if constexpr (std::is_pointer_v<R>) {
            Outcome out;
            out.isText = true;
            out.textNull = function(ValueOf<P>(parameters[I], pick[I])...) == nullptr;
            return out;
        } else {
            return Outcome{function(ValueOf<P>(parameters[I], pick[I])...)};
        }
    }
};

// One operation of the table: its names, its parameters, how to call it.
struct Operation {
    std::string name;                    // the plain name
    std::vector<std::string> names;      // every exported name of it
    std::vector<std::string> parameters; // the parameter names
    bool extension = false;
    std::vector<Parameter> (*make)(const std::string &, const std::vector<std::string> &, const Aim &) = nullptr;
    Outcome (*call)(void *, std::vector<Parameter> &, const std::vector<size_t> &) = nullptr;

    bool TakesDeviceIndex() const;
    bool TakesBoardID() const;
};

// Every row of the operation table (the second name of an OP_ALIAS row is its own operation here,
// with the signature of the one it names).
const std::vector<Operation> &Operations();

// A readable form of one call's arguments.
std::string Describe(const std::vector<Parameter> &parameters, const std::vector<size_t> &pick);

}  // namespace korvo::hostile
