// The device table's storage.
#include "transport/DeviceRecord.h"

namespace korvo {

namespace {
// The table is never destroyed: the unload hook releases what the records own, and a thread still
// running at process exit finds the records where they were. Where the standard mutex can be
// built at compile time, the table is constant-initialised, so it exists before the load-time
// enumeration runs whatever the order of the library's initialisers. On Windows the mutex cannot,
// and the runtime initialises the table before it calls the DLL's entry point.
#if defined(_WIN32)
#define KORVO_TABLE_INIT
#define KORVO_TABLE_CONSTEXPR
#else
#define KORVO_TABLE_INIT constinit
#define KORVO_TABLE_CONSTEXPR constexpr
#endif
union TableStorage {
    std::array<TDeviceData, kMaxDevices> table;
    KORVO_TABLE_CONSTEXPR TableStorage() : table() {}
    ~TableStorage() {}
};
KORVO_TABLE_INIT TableStorage gTableStorage;
}  // namespace

std::array<TDeviceData, kMaxDevices> &DeviceTable = gTableStorage.table;

void ReleaseDeviceTable() {
    for (TDeviceData &d : DeviceTable) {
        std::lock_guard<std::mutex> lock(d.hHandleTableMutex);
        std::string().swap(d.DevPath);
        std::vector<THandleEntry>().swap(d.HandleTable);
        std::vector<uint8_t>().swap(d.LastDIOData);
    }
}

}  // namespace korvo
