/*
 * Loads the built library once, on first use, and looks names up in it; a failed load leaves a
 * null handle and an error text.
 */
#include "hostile/SharedLibrary.h"

#if defined(_WIN32)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace korvo::hostile {

namespace {

std::string LibraryPath() {
#if defined(_WIN32)
    // The tree is cross-built on the host; under Wine the host's root is drive Z:.
    std::string path = std::string(KORVO_BINARY_DIR) + "/KORVO.dll";
    // "/build/KORVO.dll" becomes "Z:/build/KORVO.dll"; a path that starts with a drive letter
    // stays as it is.
    if (!path.empty() && path[0] == '/') path = "Z:" + path;
    return path;
#else
    return std::string(KORVO_BINARY_DIR) + "/libkorvo.so";
#endif
}

}  // namespace

SharedLibrary &SharedLibrary::Instance() {
    static SharedLibrary library;
    return library;
}

SharedLibrary::SharedLibrary() {
    const std::string path = LibraryPath();
#if defined(_WIN32)
    handle_ = reinterpret_cast<void *>(::LoadLibraryA(path.c_str()));
    if (handle_ == nullptr) error_ = path + ": LoadLibrary failed with " + std::to_string(::GetLastError());
#else
    // RTLD_NOW makes an unresolved symbol fail here, not in a later call; RTLD_LOCAL keeps these
    // symbols from later loaded objects.
    handle_ = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle_ == nullptr) error_ = ::dlerror();
#endif
}

void *SharedLibrary::Find(const std::string &name) const {
    // With glibc a null handle means RTLD_DEFAULT, so dlsym would search the whole process and
    // could return a function from outside the loaded copy.
    if (handle_ == nullptr) return nullptr;
#if defined(_WIN32)
    return reinterpret_cast<void *>(::GetProcAddress(static_cast<HMODULE>(handle_), name.c_str()));
#else
    return ::dlsym(handle_, name.c_str());
#endif
}

}  // namespace korvo::hostile
