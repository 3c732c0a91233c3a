// Listing device-interface paths with SetupAPI: the class identifiers, the three classes on a
// machine without boards, and a registered interface found and opened by its path.
#ifdef _WIN32
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "transport/Platform.h"
#include "transport/windows/WindowsBackend.h"
#include "windows/WindowsTestSupport.h"

#include <setupapi.h>

namespace korvo::windows {
namespace {

bool SameGuid(const GUID &a, const GUID &b) { return std::memcmp(&a, &b, sizeof a) == 0; }

TEST(ClassIdentifiers, ParseToTheirBinaryForm) {
    // Data1 to Data3 are the first three groups as numbers; Data4 the last two groups as bytes.
    const GUID expected[3] = {
        {0xD52D27E3, 0xCF76, 0x25EB, {0x72, 0xEA, 0x59, 0x6F, 0x22, 0x34, 0xC0, 0xE1}},
        {0x88D87F5A, 0xEA16, 0x93FC, {0x21, 0x65, 0x39, 0xC9, 0x1C, 0x36, 0xC9, 0x6E}},
        {0xAE18AA60, 0x7F6A, 0x11D4, {0x97, 0xDD, 0x00, 0x01, 0x02, 0x29, 0xB9, 0x59}},
    };
    for (int i = 0; i < 3; ++i) {
        const std::optional<GUID> parsed = ParseGuid(kInterfaceClassGuid[i]);
        ASSERT_TRUE(parsed) << kInterfaceClassGuid[i];
        EXPECT_TRUE(SameGuid(*parsed, expected[i])) << kInterfaceClassGuid[i];

        std::string lower = kInterfaceClassGuid[i];
        std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
        const std::optional<GUID> parsedLower = ParseGuid(lower.c_str());
        ASSERT_TRUE(parsedLower) << lower;
        EXPECT_TRUE(SameGuid(*parsedLower, expected[i])) << lower;
    }
}

TEST(ClassIdentifiers, MalformedTextIsRefused) {
    const char *bad[] = {
        "",
        "D52D27E3-CF76-25EB-72EA-596F2234C0E1",     // no braces
        "{D52D27E3-CF76-25EB-72EA-596F2234C0E1",    // no closing brace
        "{D52D27E3-CF76-25EB-72EA-596F2234C0E1}x",  // trailing text
        "{D52D27E3-CF76-25EB-72EA-596F2234C0E}",    // a digit short
        "{D52D27E3-CF76-25EB-72EA+596F2234C0E1}",   // wrong separator
        "{D52D27E3-CF76-25EB-72EA-596F2234C0G1}",   // not a hex digit
        "{D52D27E3CCF76-25EB-72EA-596F2234C0E1}",   // separator replaced by a digit
    };
    for (const char *text : bad) EXPECT_FALSE(ParseGuid(text)) << text;
    EXPECT_FALSE(ParseGuid(nullptr));
}

TEST(InterfacePaths, TheThreeClassesAreListedAndHoldNoBoardHere) {
    WindowsBackend backend;
    for (InterfaceClass cls : {InterfaceClass::VendorDriver, InterfaceClass::GenericDriver, InterfaceClass::Firmware}) {
        const std::vector<std::string> paths = backend.InterfacePaths(cls);
        if (wintest::RunningUnderWine()) {
            EXPECT_TRUE(paths.empty()) << "class " << static_cast<int>(cls);
        }
        for (const std::string &path : paths) {
            EXPECT_EQ(path.rfind("\\\\?\\", 0), 0u) << path;
            EXPECT_EQ(path.find('\0'), std::string::npos) << path;
        }
    }
}

// A device interface of a test-only class, registered with SetupAPI, so that listing has a member
// to return: its detail record is sized, read and cut to the path. Wine keeps interfaces in its
// registry and counts one as present when its "Linked" control value is set; on Windows an
// interface is present only while a driver has enabled it, which a test cannot arrange.
class RegisteredInterface : public ::testing::Test {
protected:
    static constexpr GUID kTestClass = {0x5F0B6A1C, 0x2D4E, 0x4B7A, {0x9C, 0x11, 0x3E, 0x52, 0x7A, 0x80, 0x61, 0x0D}};

    void SetUp() override {
        if (!wintest::RunningUnderWine()) GTEST_SKIP() << "needs Wine's registry-held device interfaces";
        // The tests of this class run as processes of their own, side by side under CTest, and
        // the system numbers generated device IDs from 0000: a device one test registers can take
        // the ID (and so the path) that another has just removed. One at a time, then.
        one_ = ::CreateMutexA(nullptr, FALSE, "Local\\korvo-test-registered-interface");
        ASSERT_NE(one_, nullptr);
        ASSERT_NE(::WaitForSingleObject(one_, 120000), WAIT_TIMEOUT);
        set_ = ::SetupDiCreateDeviceInfoList(&kTestClass, nullptr);
        ASSERT_NE(set_, INVALID_HANDLE_VALUE);
        device_.cbSize = sizeof device_;
        ASSERT_TRUE(::SetupDiCreateDeviceInfoA(set_, "KORVOTEST", &kTestClass, nullptr, nullptr, DICD_GENERATE_ID,
                                               &device_));
        ASSERT_TRUE(::SetupDiRegisterDeviceInfo(set_, &device_, 0, nullptr, nullptr, nullptr));
        registered_ = true;
        SP_DEVICE_INTERFACE_DATA iface{};
        iface.cbSize = sizeof iface;
        ASSERT_TRUE(::SetupDiCreateDeviceInterfaceA(set_, &device_, &kTestClass, nullptr, 0, &iface));

        char buffer[512] = {};
        auto *detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_A *>(buffer);
        detail->cbSize = sizeof *detail;
        ASSERT_TRUE(::SetupDiGetDeviceInterfaceDetailA(set_, &iface, detail, sizeof buffer, nullptr, nullptr));
        path_ = detail->DevicePath;
        ASSERT_EQ(path_.rfind("\\\\?\\", 0), 0u) << path_;

        // The interface's key is named after its path, with "\\?\" written as "##?#".
        const std::string key = "System\\CurrentControlSet\\Control\\DeviceClasses\\" + GuidText() + "\\##?#" +
                                path_.substr(4) + "\\#\\Control";
        HKEY control = nullptr;
        ASSERT_EQ(::RegCreateKeyExA(HKEY_LOCAL_MACHINE, key.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, &control,
                                    nullptr),
                  ERROR_SUCCESS)
            << key;
        const DWORD linked = 1;
        EXPECT_EQ(::RegSetValueExA(control, "Linked", 0, REG_DWORD, reinterpret_cast<const BYTE *>(&linked),
                                   sizeof linked),
                  ERROR_SUCCESS);
        ::RegCloseKey(control);
    }

    void TearDown() override {
        if (registered_) ::SetupDiRemoveDevice(set_, &device_);
        if (set_ != INVALID_HANDLE_VALUE) ::SetupDiDestroyDeviceInfoList(set_);
        if (one_ != nullptr) {
            ::ReleaseMutex(one_);
            ::CloseHandle(one_);
        }
    }

    static std::string GuidText() {
        char text[40];
        std::snprintf(text, sizeof text, "{%08lx-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x}",
                      static_cast<unsigned long>(kTestClass.Data1), kTestClass.Data2, kTestClass.Data3,
                      kTestClass.Data4[0], kTestClass.Data4[1], kTestClass.Data4[2], kTestClass.Data4[3],
                      kTestClass.Data4[4], kTestClass.Data4[5], kTestClass.Data4[6], kTestClass.Data4[7]);
        return text;
    }

    HANDLE one_ = nullptr;
    HDEVINFO set_ = INVALID_HANDLE_VALUE;
    SP_DEVINFO_DATA device_{};
    bool registered_ = false;
    std::string path_;
};

TEST_F(RegisteredInterface, IsListedByItsPathAndGoneWhenRemoved) {
    const std::vector<std::string> paths = WindowsBackend::InterfacePathsOf(kTestClass);
    EXPECT_NE(std::find(paths.begin(), paths.end(), path_), paths.end()) << path_;
    for (const std::string &path : paths) EXPECT_EQ(path.size(), std::strlen(path.c_str()));

    ASSERT_TRUE(::SetupDiRemoveDevice(set_, &device_));
    registered_ = false;
    const std::vector<std::string> after = WindowsBackend::InterfacePathsOf(kTestClass);
    EXPECT_EQ(std::find(after.begin(), after.end(), path_), after.end());
}

TEST_F(RegisteredInterface, PathWithoutADeviceBehindItFailsToOpenWithTwo) {
    // Listed, but no driver serves it: what a board unplugged between listing and opening gives.
    WindowsBackend backend;
    for (bool exclusive : {false, true}) {
        ::SetLastError(0);
        EXPECT_EQ(backend.OpenPath(path_, exclusive), kInvalidHandle);
        EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    }
}

}  // namespace
}  // namespace korvo::windows
#endif  // _WIN32
