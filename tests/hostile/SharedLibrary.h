// The built library as a caller loads it: libkorvo.so through dlopen, KORVO.dll through
// LoadLibrary, every name resolved from its export table. The loaded copy has its own device table
// and simulated bus, separate from the static library the suite is linked with, so everything the
// hostile suite does to boards goes through the loaded copy.
#pragma once

#include <string>

namespace korvo::hostile {

class SharedLibrary {
public:
    // The one loaded copy (never unloaded: the library does not stop threads at unload).
    static SharedLibrary &Instance();

    bool Loaded() const { return handle_ != nullptr; }
    const std::string &Error() const { return error_; }
    // The entry point of an exported name, or null.
    void *Find(const std::string &name) const;

    // A name that must be there: typed, the test fails when it is missing.
    template <typename F>
    F *Get(const std::string &name) const {
        return reinterpret_cast<F *>(Find(name));
    }

private:
    SharedLibrary();
    void *handle_ = nullptr;
    std::string error_;
};

// The loaded copy's entry point of a plain name declared in KORVO.h, with its declared type.
#define KORVO_LOADED(name) (::korvo::hostile::SharedLibrary::Instance().Get<decltype(name)>(#name))

}  // namespace korvo::hostile
