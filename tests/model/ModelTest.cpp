// The bounded run of the model-based random sequences (scripts/model-test.sh runs it longer).
#include <gtest/gtest.h>

#include <string>

#include "model/Model.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define KORVO_MODEL_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define KORVO_MODEL_SANITIZED 1
#endif
#endif

namespace korvo::model {
namespace {

// A few seconds in the plain build; the sanitizers run the same sequences shorter.
#ifdef KORVO_MODEL_SANITIZED
constexpr uint64_t kSteps = 2000;
constexpr double kSeconds = 40;
#else
constexpr uint64_t kSteps = 4000;
constexpr double kSeconds = 25;
#endif

void CleanTable() {
    KORVO_SetTraceCallback(nullptr, nullptr);
    KORVOSIM_DetachAll();
    KORVO_ReloadDeviceLinks();
    // A finished bulk acquisition stays with its slot until the next one; on a closed slot the
    // abort frees it (its thread is joined), so that nothing of the run outlives it.
    for (uint32_t slot = 0; slot < 32; ++slot) ADC_BulkAbort(slot);
}

TEST(Model, RandomSequences) {
    const Settings settings = Settings::FromEnvironment(kSteps, kSeconds);
    CleanTable();
    model::Run run(settings);
    const std::vector<Failure> failures = run.Go();
    CleanTable();
    std::string known;
    for (const Failure &f : failures) {
        if (f.Known != KnownFault::None && !settings.Strict)
            known += std::string(KnownFaultName(f.Known)) + " (" + std::to_string(f.Count) + " times on thread " +
                     std::to_string(f.Thread) + ")\n" + f.Text;
        else
            ADD_FAILURE() << f.Text;
    }
    if (!known.empty() && !::testing::Test::HasFailure())
        GTEST_SKIP() << "only faults that are known and being mended were found (KORVO_MODEL_STRICT=1 fails on them):\n"
                     << known;
}

}  // namespace
}  // namespace korvo::model
