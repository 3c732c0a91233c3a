// The background-thread base that the counter, acquisition and waveform threads derive from.
#include <atomic>
#include <stdexcept>

#include "core/WorkerThread.h"
#include "support/SimFixture.h"

namespace korvo::test {
namespace {

class Sleeper final : public WorkerThread {
public:
    ~Sleeper() override {
        Terminate();
        WaitFor();
    }
    std::atomic<bool> ran{false};
    bool fail = false;

protected:
    void Execute() override {
        ran = true;
        if (fail) throw std::runtime_error("body failed");
        // Without the terminate request this would sleep for ten minutes.
        SetExitValue(WaitForTerminate(std::chrono::minutes(10)) ? 995 : 1460);
    }
};

TEST(WorkerThreadTest, SuspendedUntilStartedAndTerminatedOnRequest) {
    Sleeper thread;
    EXPECT_FALSE(thread.Started());
    EXPECT_EQ(thread.WaitFor(), 0u);  // never started: nothing to wait for
    EXPECT_FALSE(thread.ran);
    thread.Start();
    thread.Start();  // once only
    EXPECT_TRUE(WaitFor([&] { return thread.ran.load(); }));
    EXPECT_FALSE(thread.Finished());
    thread.Terminate();
    EXPECT_EQ(thread.WaitFor(), 995u);
    EXPECT_TRUE(thread.Finished());
    EXPECT_EQ(thread.WaitFor(), 995u);
}

TEST(WorkerThreadTest, AFaultEndsTheThreadNotTheProcess) {
    Sleeper thread;
    thread.fail = true;
    thread.Start();
    EXPECT_EQ(thread.WaitFor(), 1359u);
}

TEST(WorkerThreadTest, TerminatedBeforeStartEndsAtOnce) {
    auto thread = std::make_unique<Sleeper>();
    thread->Terminate();
    thread->Start();
    EXPECT_EQ(thread->WaitFor(), 995u);
    thread.reset();
    Sleeper running;
    running.Start();  // the destructor terminates and waits
}

}  // namespace
}  // namespace korvo::test
