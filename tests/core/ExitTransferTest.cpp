// Transfers at the edges of a thread's and the process's life: from an atexit handler or a static
// destructor, which run after the main thread's thread_local objects have been destroyed (an
// application ends its streams or resets its outputs from there), and on threads that end right
// after their transfers.
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

#if defined(_WIN32)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#else
#include <pthread.h>
#endif

#include "core/Core.h"
#include "support/SimFixture.h"

namespace korvo::test {
namespace {

class ExitTransferTest : public SimFixture, public ::testing::WithParamInterface<uint32_t> {};

// Reads the board's serial number; the process ends with 1 when the read fails.
void ReadSerialOrFail() {
    uint8_t serial[8] = {};
    uint32_t size = sizeof serial;
    if (GenericVendorRead(0, 0xA2, 0x1DF8, 0, &size, serial) != KORVO_SUCCESS || size != 8 || serial[0] != 0x88)
        std::_Exit(1);
}

TEST_P(ExitTransferTest, TransferFromAnAtexitHandler) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    Attach(0x8008, GetParam(), 0x1122334455667788ull);
    ASSERT_EQ(GetDevices(), 1u);
    EXPECT_EXIT(
        {
            ReadSerialOrFail();  // a transfer buffer now holds memory
            std::atexit(ReadSerialOrFail);
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

// Under Windows a thread's thread-local storage was released before the destructor of the
// transfer buffer kept in it ran, as the thread ended: that destructor freed a pointer read from
// freed memory. The access violation it raised was swallowed by the system's thread-exit code,
// which left a lock of the threads runtime taken, and the process then hung in its exit. The child
// ends with 3 at the first access violation; many short threads make the fault all but certain.
TEST_P(ExitTransferTest, ThreadsThatEndRightAfterTheirTransfersEndCleanly) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    Attach(0x8008, GetParam(), 0x1122334455667788ull);
    ASSERT_EQ(GetDevices(), 1u);
    EXPECT_EXIT(
        {
#if defined(_WIN32)
            ::AddVectoredExceptionHandler(1, [](EXCEPTION_POINTERS *info) -> LONG {
                if (info->ExceptionRecord->ExceptionCode == EXCEPTION_ACCESS_VIOLATION) std::_Exit(3);
                return EXCEPTION_CONTINUE_SEARCH;
            });
#endif
            for (int round = 0; round < 50; ++round) {
                std::thread threads[4];
                for (auto &thread : threads) thread = std::thread(ReadSerialOrFail);
                for (auto &thread : threads) thread.join();
            }
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

#if !defined(_WIN32)
// A thread ended under the library's frames by its own callback (pthread_exit, as Python ends a
// thread that calls back into an interpreter that is finalising) unwinds with a special exception:
// the library's catch-all handlers swallowed it, and the C library then aborted the process. The
// trace callback runs inside an exported operation on the caller's thread, the acquisition's
// callback on the library's buffer thread.
TEST_P(ExitTransferTest, ACallbackThatEndsItsThreadDoesNotAbortTheProcess) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    Attach(0x8040, GetParam(), 0x1122334455667788ull);
    ASSERT_EQ(GetDevices(), 1u);
    EXPECT_EXIT(
        {
            KORVO_SetTraceCallback([](const KORVO_TRACE_RECORD *, void *) { pthread_exit(nullptr); }, nullptr);
            std::thread(ReadSerialOrFail).join();  // ends inside the read's trace report
            KORVO_SetTraceCallback(nullptr, nullptr);
            static std::atomic<bool> called{false};
            const auto endThread = [](uint16_t *, uint32_t, uint32_t, uint32_t) {
                called = true;
                pthread_exit(nullptr);
            };
            if (ADC_BulkContinuousCallbackStart(0, 512, 4, 0, endThread) != KORVO_SUCCESS) std::_Exit(2);
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
            while (!called && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
            if (!called) std::_Exit(3);
            ReadSerialOrFail();  // the library still works
            ADC_BulkContinuousEnd(0, nullptr);  // and the acquisition still ends
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}
#endif

KORVO_BOTH_DRIVERS(ExitTransferTest);

}  // namespace
}  // namespace korvo::test
