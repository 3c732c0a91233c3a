// The installed platform: the operating system's back end and the simulated bus, side by side.
#include "sim/SimBus.h"
#include "transport/CompositePlatform.h"
#include "transport/Transport.h"

namespace korvo {

namespace {
// The system's back end, released by the unload so that its USB library stops its own threads
// before it can be unloaded.
Platform *gSystemBackend = nullptr;
}  // namespace

Platform &ThePlatform() {
    // The composite is built on first use and never destroyed: a thread may still be inside a
    // transfer while the process exits.
    static Platform *const platform = [] {
        gSystemBackend = CreateSystemBackend().release();
        return new CompositePlatform(*gSystemBackend, sim::Bus::Instance().Backend());
    }();
    return *platform;
}

void ReleaseSystemBackend() {
    delete gSystemBackend;
    gSystemBackend = nullptr;
}

}  // namespace korvo
