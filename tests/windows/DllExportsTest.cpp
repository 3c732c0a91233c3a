// KORVO.dll as a caller sees it: the export table read from the file (exactly the generated list
// of names; an underscore alias is the same entry point, a VB variant one of its own), the DLLs it
// imports (system DLLs only: the runtime is linked in, the generic driver bound at run time), and
// the loaded library answering through its exports.
#ifdef _WIN32
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "windows/WindowsTestSupport.h"

namespace korvo::wintest {
namespace {

std::string DllPath() {
#ifdef KORVO_DLL_PATH
    return BuildTreePath(KORVO_DLL_PATH);
#else
    return BuildTreePath(std::string(KORVO_BINARY_DIR) + "/KORVO.dll");
#endif
}

std::set<std::string> GeneratedNames() {
    std::ifstream in(BuildTreePath(std::string(KORVO_BINARY_DIR) + "/generated/korvo_exports.txt"));
    std::set<std::string> names;
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty()) names.insert(line);
    }
    return names;
}

// The export and import tables of a PE image file, read without loading it.
struct PeImage {
    std::map<std::string, uint32_t> exports;  // name -> entry point (relative address)
    std::vector<std::string> imports;         // imported DLL names
    std::string error;                        // empty when the file could be read

    static PeImage Read(const std::string &path) {
        PeImage image;
        std::ifstream in(path, std::ios::binary);
        if (!in) {
            image.error = "cannot open " + path;
            return image;
        }
        image.bytes_.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        image.Parse();
        return image;
    }

private:
    template <typename T>
    const T *At(size_t offset, size_t count = 1) const {
        if (offset > bytes_.size() || count * sizeof(T) > bytes_.size() - offset) return nullptr;
        return reinterpret_cast<const T *>(bytes_.data() + offset);
    }
    // File offset of a relative virtual address, through the section table.
    size_t Offset(uint32_t rva) const {
        for (const IMAGE_SECTION_HEADER *s = sections_; s != sections_ + sectionCount_; ++s) {
            const uint32_t size = std::max(s->Misc.VirtualSize, s->SizeOfRawData);
            if (rva >= s->VirtualAddress && rva < s->VirtualAddress + size) {
                return rva - s->VirtualAddress + s->PointerToRawData;
            }
        }
        return SIZE_MAX;
    }
    std::string String(uint32_t rva) const {
        const size_t offset = Offset(rva);
        if (offset >= bytes_.size()) return {};
        const char *begin = bytes_.data() + offset;
        return std::string(begin, strnlen(begin, bytes_.size() - offset));
    }

    void Parse() {
        const auto *dos = At<IMAGE_DOS_HEADER>(0);
        if (dos == nullptr || dos->e_magic != IMAGE_DOS_SIGNATURE) {
            error = "not a PE image";
            return;
        }
        const auto *nt = At<IMAGE_NT_HEADERS64>(static_cast<size_t>(dos->e_lfanew));
        if (nt == nullptr || nt->Signature != IMAGE_NT_SIGNATURE ||
            nt->OptionalHeader.Magic != IMAGE_NT_OPTIONAL_HDR64_MAGIC) {
            error = "not a 64-bit PE image";
            return;
        }
        sectionCount_ = nt->FileHeader.NumberOfSections;
        sections_ = At<IMAGE_SECTION_HEADER>(static_cast<size_t>(dos->e_lfanew) + offsetof(IMAGE_NT_HEADERS64, OptionalHeader) +
                                                 nt->FileHeader.SizeOfOptionalHeader,
                                             sectionCount_);
        if (sections_ == nullptr) {
            error = "truncated section table";
            return;
        }

        const IMAGE_DATA_DIRECTORY &exportDir = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
        if (exportDir.Size != 0) {
            const auto *dir = At<IMAGE_EXPORT_DIRECTORY>(Offset(exportDir.VirtualAddress));
            if (dir == nullptr) {
                error = "bad export directory";
                return;
            }
            const auto *names = At<DWORD>(Offset(dir->AddressOfNames), dir->NumberOfNames);
            const auto *ordinals = At<WORD>(Offset(dir->AddressOfNameOrdinals), dir->NumberOfNames);
            const auto *functions = At<DWORD>(Offset(dir->AddressOfFunctions), dir->NumberOfFunctions);
            if (names == nullptr || ordinals == nullptr || functions == nullptr) {
                error = "bad export tables";
                return;
            }
            for (DWORD i = 0; i < dir->NumberOfNames; ++i) {
                if (ordinals[i] >= dir->NumberOfFunctions) {
                    error = "export ordinal out of range";
                    return;
                }
                exports[String(names[i])] = functions[ordinals[i]];
            }
        }

        const IMAGE_DATA_DIRECTORY &importDir = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
        if (importDir.Size != 0) {
            for (size_t at = Offset(importDir.VirtualAddress);; at += sizeof(IMAGE_IMPORT_DESCRIPTOR)) {
                const auto *d = At<IMAGE_IMPORT_DESCRIPTOR>(at);
                if (d == nullptr) {
                    error = "bad import directory";
                    return;
                }
                if (d->Name == 0) break;
                imports.push_back(String(d->Name));
            }
        }
    }

    std::vector<char> bytes_;
    const IMAGE_SECTION_HEADER *sections_ = nullptr;
    size_t sectionCount_ = 0;
};

std::string Lower(std::string s) {
    for (char &c : s) c = static_cast<char>(::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Every DLL the image imports must be one the system provides.
void ExpectSystemImportsOnly(const PeImage &image, const std::string &what) {
    char system[MAX_PATH];
    ASSERT_NE(::GetSystemDirectoryA(system, MAX_PATH), 0u);
    ASSERT_FALSE(image.imports.empty()) << what;
    for (const std::string &dll : image.imports) {
        const std::string name = Lower(dll);
        EXPECT_NE(name, "winusb.dll") << what << ": the generic driver must be bound at run time, not imported";
        for (const char *runtime : {"libstdc++", "libgcc", "libwinpthread"}) {
            EXPECT_EQ(name.find(runtime), std::string::npos) << what << " imports " << dll;
        }
        const std::string inSystem = std::string(system) + "\\" + dll;
        EXPECT_NE(::GetFileAttributesA(inSystem.c_str()), INVALID_FILE_ATTRIBUTES) << what << " imports " << dll;
    }
}

class KorvoDll : public ::testing::Test {
protected:
    static void SetUpTestSuite() { image_ = new PeImage(PeImage::Read(DllPath())); }
    static void TearDownTestSuite() {
        delete image_;
        image_ = nullptr;
    }
    void SetUp() override { ASSERT_TRUE(image_->error.empty()) << image_->error; }

    static PeImage *image_;
};
PeImage *KorvoDll::image_ = nullptr;

TEST_F(KorvoDll, ExportsExactlyTheGeneratedNames) {
    const std::set<std::string> expected = GeneratedNames();
    ASSERT_FALSE(expected.empty());
    std::set<std::string> exported;
    for (const auto &[name, rva] : image_->exports) exported.insert(name);
    EXPECT_EQ(exported, expected);
}

TEST_F(KorvoDll, UnderscoreAliasIsTheEntryPointAndVBVariantIsItsOwn) {
    const auto &exports = image_->exports;
    size_t aliases = 0;
    for (const auto &[name, rva] : exports) {
        if (name[0] != '_') continue;
        const std::string plain = name.substr(1);
        ASSERT_TRUE(exports.count(plain)) << name;
        EXPECT_EQ(rva, exports.at(plain)) << name;
        ++aliases;
        if (exports.count("VB" + plain)) {
            EXPECT_NE(exports.at("VB" + plain), rva) << "VB" << plain;
        }
    }
    EXPECT_GT(aliases, 0u);
}

TEST_F(KorvoDll, DependsOnSystemLibrariesOnly) {
    ExpectSystemImportsOnly(*image_, "KORVO.dll");

    // The test programs are linked the same way: they run where no mingw runtime is installed.
    char self[MAX_PATH];
    ASSERT_NE(::GetModuleFileNameA(nullptr, self, MAX_PATH), 0u);
    const PeImage program = PeImage::Read(self);
    ASSERT_TRUE(program.error.empty()) << program.error;
    ExpectSystemImportsOnly(program, self);
}

TEST_F(KorvoDll, LoadsAndAnswersThroughItsExports) {
    // Loading runs the library's start-up: the binding and the first enumeration.
    HMODULE dll = ::LoadLibraryA(DllPath().c_str());
    ASSERT_NE(dll, nullptr) << ::GetLastError();
    for (const auto &[name, rva] : image_->exports) {
        EXPECT_NE(::GetProcAddress(dll, name.c_str()), nullptr) << name;
    }

    // The library's last error is the thread's system value.
    using LastErrorFn = uint32_t (*)();
    auto lastError = reinterpret_cast<LastErrorFn>(reinterpret_cast<void *>(::GetProcAddress(dll, "KORVO_GetLastError")));
    ASSERT_NE(lastError, nullptr);
    ::SetLastError(1617);
    EXPECT_EQ(lastError(), 1617u);

    // No real board here, and no simulated one attached in this instance of the library.
    using GetDevicesFn = uint32_t (*)();
    auto getDevices = reinterpret_cast<GetDevicesFn>(reinterpret_cast<void *>(::GetProcAddress(dll, "GetDevices")));
    ASSERT_NE(getDevices, nullptr);
    EXPECT_EQ(getDevices(), 0u);
    // The library stays loaded: it is not built to be unloaded while the process runs on.
}

}  // namespace
}  // namespace korvo::wintest
#endif  // _WIN32
