// FIFO clears, stream status, block sizes, the controller reset, power-on defaults and the tick.
#include <algorithm>
#include <numeric>

#include "core/Core.h"
#include "protocol/Core.h"
#include "support/SimFixture.h"

namespace korvo::test {
namespace {

using Bytes = std::vector<uint8_t>;

// Runs the library's settings and maintenance calls against a simulated board and checks the
// return code, the board's Maintenance record and the control requests in its wire log. Plug
// attaches a board, has the library find it and clears the log, so that a test sees only its own
// requests. Maintenance is shared with the simulator, so it is read and changed under the board's
// mutex. Tests that use several boards detach the old one and reload the links first, because the
// calls address slot 0.
class DeviceSettingsTest : public SimFixture {
protected:
    // Slot 0: an analog-input board (bulk ADC, FIFO clears). The caller picks the kind.
    std::shared_ptr<sim::Board> Plug(uint32_t pid, uint32_t kind = KORVOSIM_GENERIC_DRIVER) {
        const uint32_t id = Attach(pid, kind);
        // GetDevices is what makes the library find the board, so it has to run before any call on
        // the slot and before the log is cleared.
        EXPECT_NE(GetDevices(), 0u);
        auto board = Board(id);
        board->ClearWireLog();
        return board;
    }
    template <class F>
    auto Locked(const std::shared_ptr<sim::Board> &board, F read) {
        // The result is returned by value, so the test compares a copy after the lock is gone.
        std::lock_guard<std::mutex> lock(board->Mutex());
        return read(board->Maintenance);
    }
};

TEST_F(DeviceSettingsTest, ClearFifoMethods) {
    auto board = Plug(0x8040);
    for (uint32_t method : {0u, 1u, 5u, 86u}) EXPECT_EQ(KORVO_ClearFIFO(0, method), 0u);
    EXPECT_EQ(KORVO_ClearFIFO(0, 2), 87u);
    // Methods 0, 1, 5 and 86 are recorded as 53, 52, 56 and 54, in call order. The refused method
    // 2 leaves no entry.
    EXPECT_EQ(Locked(board, [](auto &m) { return m.FifoClears; }), (Bytes{53, 52, 56, 54}));
    KORVOSIM_DetachAll();
    KORVO_ReloadDeviceLinks();
    auto plain = Plug(0x8002);
    EXPECT_EQ(KORVO_ClearFIFO(0, 0), 1349u);
    uint32_t status = 7;
    EXPECT_EQ(KORVO_GetStreamStatus(0, &status), 1349u);
    // Both calls were refused before anything went to the board.
    EXPECT_TRUE(plain->WireLog().empty());
}

TEST_F(DeviceSettingsTest, StreamStatusIsLittleEndian) {
    auto board = Plug(0x800C, KORVOSIM_VENDOR_DRIVER);
    {
        std::lock_guard<std::mutex> lock(board->Mutex());
        // The four bytes differ, so a wrong byte order cannot pass: reversed, the value would read
        // 0x0D0C0B0A.
        board->Maintenance.StreamStatus = 0x0A0B0C0D;
    }
    uint32_t status = 0;
    ASSERT_EQ(KORVO_GetStreamStatus(0, &status), 0u);
    EXPECT_EQ(status, 0x0A0B0C0Du);
    board->FailNextTransfer(1460);
    // A fresh value, so that the check below can tell an untouched variable from one that still
    // holds the earlier status.
    status = 5;
    EXPECT_EQ(KORVO_GetStreamStatus(0, &status), 1460u);
    EXPECT_EQ(status, 5u);  // stored only on success
}

TEST_F(DeviceSettingsTest, StreamingBlockSizeRounding) {
    struct Case {
        uint32_t pid;  // 0x8040 bulk ADC only, 0x8008 digital streaming only, 0x8068 digital streaming
        uint32_t size, stored;
    };
    // Sizes round up to a multiple of 512 on 0x8040 and of 256 on 0x8008: 513 becomes 1024, 257
    // becomes 512 and 1 becomes 256. 1000 gives 1024 under both steps, and 1024 shows that an
    // exact multiple is kept. 32505856 is the largest size accepted.
    for (const Case c : {Case{0x8040, 1000, 1024}, Case{0x8008, 1000, 1024}, Case{0x8040, 1024, 1024},
                         Case{0x8008, 1024, 1024}, Case{0x8040, 513, 1024}, Case{0x8008, 257, 512},
                         Case{0x8040, 32505856, 32505856}, Case{0x8008, 1, 256}}) {
        SCOPED_TRACE(::testing::Message() << std::hex << c.pid << " " << std::dec << c.size);
        KORVOSIM_DetachAll();
        KORVO_ReloadDeviceLinks();
        Plug(c.pid);
        ASSERT_EQ(KORVO_SetStreamingBlockSize(0, c.size), 0u);
        EXPECT_EQ(DeviceTable[0].StreamingBlockSize, c.stored);
        EXPECT_EQ(KORVO_SetStreamingBlockSize(0, 0), 87u);
        EXPECT_EQ(KORVO_SetStreamingBlockSize(0, 32505857), 87u);
        // Zero and one byte past the maximum were refused, and neither disturbed the stored size.
        EXPECT_EQ(DeviceTable[0].StreamingBlockSize, c.stored);
    }
    KORVOSIM_DetachAll();
    KORVO_ReloadDeviceLinks();
    Plug(0x8002);
    // The size is one that other boards accept, so 1349 comes from the board's lack of streaming.
    EXPECT_EQ(KORVO_SetStreamingBlockSize(0, 1024), 1349u);
}

TEST_F(DeviceSettingsTest, ResetChipHoldsThenReleasesTheCpu) {
    auto board = Plug(0x8002, KORVOSIM_VENDOR_DRIVER);
    ASSERT_EQ(KORVO_ResetChip(0), 0u);
    // The hold and the release are two requests on the wire but count as one reset.
    EXPECT_EQ(Locked(board, [](auto &m) { return m.CpuResets; }), 1u);
    const auto wire = board->WireLog();
    ASSERT_EQ(wire.size(), 2u);
    EXPECT_EQ(wire[0].Request, 160);
    EXPECT_EQ(wire[0].Value, 0xE600);
    EXPECT_EQ(wire[0].Length, 1);
    board->ClearWireLog();
    // The injected failure hits the hold, the first of the two transfers. Its code is passed on,
    // and the failed transfer itself is not logged.
    board->FailNextTransfer(31);
    EXPECT_EQ(KORVO_ResetChip(0), 31u);
    EXPECT_TRUE(board->WireLog().empty());  // no release without the hold
    // Slot 5 has no board.
    EXPECT_EQ(KORVO_ResetChip(5), 2u);
}

TEST_F(DeviceSettingsTest, DefaultsNeedTheNewerCommandSet) {
    auto board = Plug(0x8002);
    {
        std::lock_guard<std::mutex> lock(board->Mutex());
        // This must be set before the first call, because a passed probe is remembered and not
        // sent again.
        board->Maintenance.NewerCommandSet = false;
    }
    uint8_t table[4] = {};
    uint32_t length = 4;
    double rate = 1000;
    EXPECT_EQ(KORVO_SaveStateAsDefaults(0), 50u);
    EXPECT_EQ(KORVO_RestoreFactoryDefaults(0), 50u);
    EXPECT_EQ(KORVO_SetDefaultsTable(0, table, &length), 50u);
    EXPECT_EQ(KORVO_GetDefaultsTable(0, table, &length), 50u);
    EXPECT_EQ(KORVO_SetGlobalTickRate(0, &rate), 50u);
    for (const auto &request : board->WireLog()) EXPECT_EQ(request.Request, 163);  // only the probe
    // The rate is written back only on success, so a refused call leaves the caller's value.
    EXPECT_EQ(rate, 1000.0);
}

// The command-set probe, request 163 (wValue 0x8000, wIndex 1, 3 bytes), on both driver paths:
// the board has the newer set only when it answers all three bytes with a version of 3 or more
// (0xFF is none) and bit 1 of byte 2 set. A refused probe sends no command and is asked again.
TEST_F(DeviceSettingsTest, CommandSetProbeRules) {
    struct Case {
        Bytes reply;
        uint32_t result;
    };
    // Each refused reply breaks one rule: version 2 is too old, 0xFF is no version, 0xFD has every
    // bit but bit 1 set, and the last is a byte short. 0x10 with 0xFF shows that higher versions
    // and extra bits do no harm.
    const Case cases[] = {{{3, 0, 2}, 0},    {{0x10, 0, 0xFF}, 0}, {{2, 0, 2}, 50},
                          {{0xFF, 0, 2}, 50}, {{3, 0, 0xFD}, 50},   {{3, 0}, 50}};
    for (uint32_t kind : {KORVOSIM_GENERIC_DRIVER, KORVOSIM_VENDOR_DRIVER}) {
        for (const Case &c : cases) {
            SCOPED_TRACE(::testing::Message() << KindName(kind) << " reply of " << c.reply.size() << " bytes, "
                                              << int(c.reply[0]) << " " << int(c.reply.back()));
            KORVOSIM_DetachAll();
            KORVO_ReloadDeviceLinks();
            auto board = Plug(0x8002, kind);
            const Bytes reply = c.reply;
            board->SetHandler(163, [reply](sim::Board &, const sim::ControlRequest &rq, uint8_t *data,
                                           uint32_t &transferred) {
                // The short reply still returns success with two bytes transferred, so the library
                // has to look at the count and not just at the result.
                transferred = std::min<uint32_t>(rq.Length, static_cast<uint32_t>(reply.size()));
                std::copy_n(reply.begin(), transferred, data);
                return KORVO_SUCCESS;
            });
            EXPECT_EQ(KORVO_SaveStateAsDefaults(0), c.result);
            // The second call shows whether the answer to the probe was kept: a pass is, a refusal
            // is not.
            EXPECT_EQ(KORVO_SaveStateAsDefaults(0), c.result);
            const auto wire = board->WireLog();
            ASSERT_FALSE(wire.empty());
            EXPECT_EQ(wire[0].RequestType, 0xC0);
            EXPECT_EQ(wire[0].Request, 163);
            EXPECT_EQ(wire[0].Value, 0x8000);
            EXPECT_EQ(wire[0].Index, 1);
            EXPECT_EQ(wire[0].Length, 3);
            // Passed: probed once, then the two commands. Refused: the probe twice, nothing else.
            std::vector<uint8_t> requests;
            for (const auto &rq : wire) requests.push_back(rq.Request);
            EXPECT_EQ(requests, c.result == 0 ? (Bytes{163, 60, 60}) : (Bytes{163, 163}));
        }
    }
}

TEST_F(DeviceSettingsTest, DefaultsCarryTheGuardAndTheTableRoundTrips) {
    auto board = Plug(0x8002, KORVOSIM_VENDOR_DRIVER);
    ASSERT_EQ(KORVO_SaveStateAsDefaults(0), 0u);
    ASSERT_EQ(KORVO_RestoreFactoryDefaults(0), 0u);
    // One number checks both counters under one lock: 11 is one save plus ten times one restore.
    EXPECT_EQ(Locked(board, [](auto &m) { return m.DefaultsSaves + 10 * m.FactoryRestores; }), 11u);
    // The firmware changes its stored defaults only for a request that carries the guard.
    EXPECT_EQ(GenericVendorWrite(0, 60, static_cast<uint16_t>(kDefaultsGuard ^ 1), 0x10, 0, nullptr), 31u);
    // The altered guard differs in a single bit, and the count of saves stays at 1.
    EXPECT_EQ(Locked(board, [](auto &m) { return m.DefaultsSaves; }), 1u);
    auto wire = board->WireLog();
    // The fourth entry is the direct write with the altered guard: a request that the firmware
    // refuses is still logged.
    ASSERT_EQ(wire.size(), 4u);  // the probe once, then the two commands
    EXPECT_EQ(wire[0].Request, 163);
    EXPECT_EQ(wire[1].Value, kDefaultsGuard);
    EXPECT_EQ(wire[1].Index, 0x10);
    EXPECT_EQ(wire[2].Index, 0x11);

    // One byte more than the 1024 a table may have, so both calls must refuse it without sending
    // anything.
    Bytes table(1025);
    // The bytes count up and wrap after 255, so entry 500 holds 244.
    std::iota(table.begin(), table.end(), uint8_t{0});
    uint32_t length = 1025;
    board->ClearWireLog();
    EXPECT_EQ(KORVO_SetDefaultsTable(0, table.data(), &length), 24u);
    EXPECT_EQ(KORVO_GetDefaultsTable(0, table.data(), &length), 24u);
    EXPECT_TRUE(board->WireLog().empty());
    length = 1024;
    ASSERT_EQ(KORVO_SetDefaultsTable(0, table.data(), &length), 0u);
    EXPECT_EQ(length, 1024u);
    EXPECT_EQ(Locked(board, [](auto &m) { return m.DefaultsTable; }), Bytes(table.begin(), table.begin() + 1024));

    // The board holds 100 bytes; asked for 256, it sends those and the rest of the caller's table stays.
    length = 100;
    // Taking the bytes from offset 500 makes them differ from the start of the table stored
    // before, so a read that returned the old contents would fail.
    ASSERT_EQ(KORVO_SetDefaultsTable(0, table.data() + 500, &length), 0u);
    Bytes mine(256, 0xEE);
    length = 256;
    ASSERT_EQ(KORVO_GetDefaultsTable(0, mine.data(), &length), 0u);
    EXPECT_EQ(length, 100u);
    EXPECT_EQ(Bytes(mine.begin(), mine.begin() + 100), Bytes(table.begin() + 500, table.begin() + 600));
    EXPECT_EQ(Bytes(mine.begin() + 100, mine.end()), Bytes(156, 0xEE));
    board->FailNextTransfer(31);
    length = 256;
    EXPECT_EQ(KORVO_GetDefaultsTable(0, mine.data(), &length), 31u);
    // A failed read leaves the length as the caller set it.
    EXPECT_EQ(length, 256u);
}

TEST_F(DeviceSettingsTest, GlobalTickRateWorkedValues) {
    auto board = Plug(0x8002);
    struct Case {
        double rate;
        uint16_t divisor;
        double produced;
    };
    // The divisor is 12 MHz over the rate, rounded to a whole number from 2 up in these cases and
    // held at 0xFFFF. 7 MHz gives 1.71, so 2, which produces 6 MHz; 100 Hz would need 120000 and
    // is held at 65535. The last two cases are ties that go to the even number: 2.5 to 2 and 3.5
    // to 4. A rate of 0 takes the largest divisor but reports 0.
    for (const Case c : {Case{1000, 12000, 1000}, Case{7'000'000, 2, 6'000'000}, Case{100, 0xFFFF, 12e6 / 65535},
                         Case{0, 0xFFFF, 0}, Case{12e6 / 2.5, 2, 6e6}, Case{12e6 / 3.5, 4, 3e6}}) {
        SCOPED_TRACE(c.rate);
        // The call replaces the wanted rate with the one produced, so it works on a copy.
        double rate = c.rate;
        ASSERT_EQ(KORVO_SetGlobalTickRate(0, &rate), 0u);
        EXPECT_DOUBLE_EQ(rate, c.produced);
        EXPECT_EQ(Locked(board, [](auto &m) { return m.TickDivisor; }), c.divisor);
        // The log is not cleared between cases, so the newest entry is the one to check. A divisor
        // of 12000 is sent as 53535.
        EXPECT_EQ(board->WireLog().back().Value, 0xFFFF - c.divisor);  // ones' complement on the wire
        EXPECT_EQ(board->WireLog().back().Index, 0x8001);
    }
}

}  // namespace
}  // namespace korvo::test
