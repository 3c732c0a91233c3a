// The generic driver's function set is bound at load by name from its system library, and a
// machine without a complete set never has an entry called.
#ifdef _WIN32
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "transport/Platform.h"
#include "transport/windows/WinUsbBinding.h"
#include "transport/windows/WindowsBackend.h"
#include "windows/WindowsTestSupport.h"

namespace korvo::windows {
namespace {

TEST(WinUsbBinding, BoundOnFirstUseThroughLoadLibraryAndGetProcAddress) {
    // The library binds when it is first used (outside the loader lock), before any board is
    // looked for: after that the generic driver's library is in the process and the module the
    // binding holds is the loaded one.
    ThePlatform();
    HMODULE loaded = ::GetModuleHandleA(kWinUsbLibrary);
    ASSERT_NE(loaded, nullptr) << "the generic driver's library was not loaded at start-up";

    const WinUsbFunctions &binding = TheWinUsbBinding();
    ASSERT_TRUE(binding.Bound);
    EXPECT_EQ(binding.Module, loaded);
    for (size_t i = 0; i < 8; ++i) {
        const FARPROC byName = ::GetProcAddress(loaded, kWinUsbEntryNames[i]);
        ASSERT_NE(byName, nullptr) << kWinUsbEntryNames[i];
        EXPECT_EQ(binding.Entry(i), byName) << kWinUsbEntryNames[i];
    }

    // Made once: every later use sees the same binding, and so does the system back end.
    EXPECT_EQ(&TheWinUsbBinding(), &binding);
    std::unique_ptr<Platform> system = CreateSystemBackend();
    EXPECT_TRUE(system->GenericDriverBound());
}

// Whether a binding of the named library ends up bound, with the entries all null when not.
struct BindCase {
    const char *library;
    bool loads;  // the library itself is there
};

class WinUsbBindingOf : public ::testing::TestWithParam<BindCase> {};

TEST_P(WinUsbBindingOf, IsUnboundUnlessEveryEntryIsFound) {
    const BindCase c = GetParam();
    ::SetLastError(4242);
    const WinUsbFunctions f = BindWinUsb(c.library);
    EXPECT_EQ(::GetLastError(), 4242u) << "binding must not disturb the caller's last error";
    EXPECT_FALSE(f.Bound);
    EXPECT_EQ(f.Module != nullptr, c.loads);
    if (!c.loads) {
        for (size_t i = 0; i < 8; ++i) EXPECT_EQ(f.Entry(i), nullptr) << kWinUsbEntryNames[i];
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, WinUsbBindingOf,
                         ::testing::Values(BindCase{"KorvoNoSuchDriverLibrary.dll", false},
                                           // Loads, but exports none of the eight entries.
                                           BindCase{"kernel32.dll", true}),
                         [](const ::testing::TestParamInfo<BindCase> &info) {
                             return std::string(info.param.loads ? "LibraryWithoutTheEntries" : "MissingLibrary");
                         });

TEST(WinUsbBinding, UnboundBackendNeverCallsAnEntry) {
    // Every entry is null here: a call through one would fault. Each member fails with 50 instead.
    WindowsBackend backend(BindWinUsb("KorvoNoSuchDriverLibrary.dll"));
    EXPECT_FALSE(backend.GenericDriverBound());

    const PlatformHandle someHandle = 0x1234;
    PlatformHandle iface = 77;
    ::SetLastError(0);
    EXPECT_FALSE(backend.GenericInitialize(someHandle, &iface));
    EXPECT_EQ(iface, 0u);
    EXPECT_EQ(::GetLastError(), 50u);

    uint8_t buffer[64] = {};
    uint32_t moved = 0;
    UsbInterfaceInfo info{};
    UsbPipeInfo pipe{};
    const UsbSetupPacket setup{0xC0, 6, 0x0302, 0, 64};
    const bool results[] = {
        backend.GenericFree(someHandle),
        backend.GenericControlTransfer(someHandle, setup, buffer, sizeof buffer, &moved),
        backend.GenericGetDescriptor(someHandle, 1, 0, 0, buffer, 18, &moved),
        backend.GenericQueryInterfaceSettings(someHandle, 0, &info),
        backend.GenericQueryPipe(someHandle, 0, 0, &pipe),
        backend.GenericReadPipe(someHandle, 0x86, buffer, sizeof buffer, &moved),
        backend.GenericWritePipe(someHandle, 0x02, buffer, sizeof buffer, &moved),
    };
    for (bool ok : results) EXPECT_FALSE(ok);
    EXPECT_EQ(::GetLastError(), 50u);
}

}  // namespace
}  // namespace korvo::windows
#endif  // _WIN32
