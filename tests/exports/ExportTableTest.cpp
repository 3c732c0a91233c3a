// The shared library exports exactly the names of the operation table (with their underscore and
// VB forms) and the extension API, and the public header declares exactly the table's operations.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>

#include "KORVO.h"

namespace {

std::set<std::string> ReadLines(const std::string &path) {
    std::ifstream in(path);
    std::set<std::string> lines;
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) lines.insert(line);
    return lines;
}

std::set<std::string> TableNames() { return ReadLines(std::string(KORVO_BINARY_DIR) + "/generated/korvo_exports.txt"); }

#if !defined(_WIN32)
// Name -> address of every defined dynamic symbol of the shared library.
std::map<std::string, std::string> DynamicSymbols() {
    const std::string command = "nm -D --defined-only " + std::string(KORVO_BINARY_DIR) + "/libkorvo.so";
    std::map<std::string, std::string> symbols;
    FILE *pipe = popen(command.c_str(), "r");
    if (!pipe) return symbols;
    char line[512];
    while (fgets(line, sizeof line, pipe)) {
        std::istringstream fields(line);
        std::string address, type, name;
        if (fields >> address >> type >> name) symbols[name.substr(0, name.find('@'))] = address;
    }
    pclose(pipe);
    return symbols;
}

TEST(ExportTable, SharedLibraryExportsExactlyTheTable) {
    const std::set<std::string> expected = TableNames();
    ASSERT_FALSE(expected.empty());
    const auto symbols = DynamicSymbols();
    std::set<std::string> exported;
    for (const auto &[name, address] : symbols) exported.insert(name);
    EXPECT_EQ(exported, expected);

    // An underscore alias is the operation itself; a VB variant is an entry point of its own.
    for (const std::string &name : expected) {
        if (name[0] != '_') continue;
        ASSERT_TRUE(symbols.count(name.substr(1))) << name;
        EXPECT_EQ(symbols.at(name), symbols.at(name.substr(1))) << name;
        if (symbols.count("VB" + name.substr(1))) {
            EXPECT_NE(symbols.at("VB" + name.substr(1)), symbols.at(name));
        }
    }
}
#endif

TEST(ExportTable, NamesWithoutAliases) {
    const std::set<std::string> names = TableNames();
    for (const char *plainOnly : {"OXU_GenericBulkIn", "OXU_GenericBulkOut", "DEB_BulkIn", "DEB_BulkOut",
                                  "DEB_SetInterface", "GetDeviceHandle", "GetPipes"}) {
        EXPECT_TRUE(names.count(plainOnly)) << plainOnly;
        EXPECT_FALSE(names.count(std::string("_") + plainOnly)) << plainOnly;
        EXPECT_FALSE(names.count(std::string("VB") + plainOnly)) << plainOnly;
    }
    for (const char *all : {"KORVO_CloseDevice", "GenericVendorRead", "GetDevices", "SelectDeviceViaUI"}) {
        EXPECT_TRUE(names.count(std::string("_") + all)) << all;
        EXPECT_TRUE(names.count(std::string("VB") + all)) << all;
    }
    // The firmware call that is not supported keeps its underscore alias but has no VB form.
    EXPECT_TRUE(names.count("_KORVO_UploadFirmware"));
    EXPECT_FALSE(names.count("VBKORVO_UploadFirmware"));
}

TEST(ExportTable, HeaderDeclaresEveryPlainName) {
    std::ifstream header(std::string(KORVO_SOURCE_DIR) + "/include/KORVO.h");
    // A declaration line: "KORVO_API <type words> [*]<name>(", the name being the first word with
    // a parenthesis. (Read by hand: std::regex trips a false maybe-uninitialized warning of the
    // sanitizer build.)
    std::set<std::string> declared;
    for (std::string line; std::getline(header, line);) {
        std::istringstream words(line);
        std::string api, name;
        if (!(words >> api) || api != "KORVO_API") continue;
        while (words >> name && name.find('(') == std::string::npos) {
        }
        const size_t open = name.find('(');
        if (open == std::string::npos) continue;
        declared.insert(name.substr(name[0] == '*' ? 1 : 0, open - (name[0] == '*' ? 1 : 0)));
    }
    std::set<std::string> plain;
    for (const std::string &name : TableNames())
        if (name[0] != '_' && name.rfind("VB", 0) != 0) plain.insert(name);
    EXPECT_EQ(declared, plain);
}

}  // namespace
