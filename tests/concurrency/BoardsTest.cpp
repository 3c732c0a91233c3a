// Many threads on the boards' families: every family of one board at once while it streams,
// and several boards streaming and scanning while other boards are plugged in, found, used,
// unplugged and acknowledged from a thread of their own.
#include "concurrency/ManyThreads.h"

namespace korvo::test {
namespace {

// Every family of one board from a thread of its own while the board streams continuously: no
// reply reaches the wrong caller, no sample of the stream is lost.
class ManyThreadsOnOneBoardTest : public ManyThreadsTest, public ::testing::WithParamInterface<uint32_t> {};
KORVO_BOTH_DRIVERS(ManyThreadsOnOneBoardTest);

TEST_P(ManyThreadsOnOneBoardTest, EveryFamilyAtOnceWhileTheBoardStreams) {
    uint32_t id = 0;
    const uint32_t slot = PlugAnalog(GetParam(), id);
    CountingStream stream(0);
    ASSERT_EQ(ADC_BulkContinuousCallbackStart(slot, kBufferBytes, 8, stream.Context(), &CountingStream::Callback), 0u);

    Crew crew;
    crew.Add("digital I/O", [&](uint64_t r) { DigitalRound(slot, id, r); });
    crew.Add("counter", [&](uint64_t r) { CounterRound(slot, r); });
    crew.Add("analog output", [&](uint64_t r) { AnalogOutputRound(slot, id, r); });
    crew.Add("EEPROM", [&](uint64_t r) { EepromRound(slot, r); });
    crew.Add("identity", [&](uint64_t) {
        uint32_t pid = 0, nameSize = 0, dioBytes = 0, counters = 0;
        findings.Expect("QueryDeviceInfo", QueryDeviceInfo(slot, &pid, &nameSize, nullptr, &dioBytes, &counters));
        if (pid != kAnalogBoard || dioBytes != 2 || counters != 1)
            findings.Add("QueryDeviceInfo described another board");
        uint32_t blanks = 0, accessings = 0, gotDatas = 0;
        findings.Expect("ADC_BulkContinuousDebug", ADC_BulkContinuousDebug(slot, &blanks, &accessings, &gotDatas));
        // The one converter is the stream's: the other acquisitions are refused.
        uint16_t sample = 0;
        findings.Expect("ADC_BulkAcquire", ADC_BulkAcquire(slot, 2, &sample), {KORVO_ERROR_BUSY});
        findings.Expect("ADC_BulkContinuousRingStart", ADC_BulkContinuousRingStart(slot, kRingBytes, 0),
                        {KORVO_ERROR_BUSY});
    });
    EndChecked(slot, stream, crew.Run(kRounds, [&] { return stream.Samples() >= kStreamSamples; }));
}

// Three boards driven at once, of both driver kinds: scans and outputs on one, a continuous
// stream on another, a ring read back on the third; meanwhile a fourth thread plugs boards in,
// finds them, uses them, unplugs them and acknowledges the losses, a lost slot standing beside the
// next board's new one.
TEST_F(ManyThreadsTest, SeveralBoardsWithUnplugsAndReplugsBetween) {
    uint32_t idA = 0, idB = 0, idC = 0;
    const uint32_t a = PlugAnalog(KORVOSIM_GENERIC_DRIVER, idA, false);
    const uint32_t b = PlugAnalog(KORVOSIM_VENDOR_DRIVER, idB);
    const uint32_t c = PlugAnalog(KORVOSIM_GENERIC_DRIVER, idC);
    const uint32_t driven = 1u << a | 1u << b | 1u << c;

    CountingStream stream(1);
    ASSERT_EQ(ADC_BulkContinuousCallbackStart(b, kBufferBytes, 4, stream.Context(), &CountingStream::Callback), 0u);
    uint8_t block[20];
    uint32_t blockSize = sizeof block;
    ASSERT_EQ(ADC_GetConfig(c, block, &blockSize), 0u);
    ASSERT_EQ(ADC_BulkContinuousRingStart(c, kRingBytes, 0), 0u);

    Crew crew;
    crew.Add("scans", [&](uint64_t) { ScanRound("ADC_GetScanV", [&](double *v) { return ADC_GetScanV(a, v); }); });
    crew.Add("digital I/O and outputs", [&](uint64_t r) {
        DigitalRound(a, idA, r);
        AnalogOutputRound(a, idA, r);
    });
    crew.Add("EEPROM of the streaming board", [&](uint64_t r) { EepromRound(b, r); });
    crew.Add("counter of the ring's board", [&](uint64_t r) { CounterRound(c, r); });

    // The ring's reader: whole scans of the counting pattern in 0-10 V, none skipped.
    std::atomic<uint64_t> ringSamples{0};
    uint64_t ringNext = 0;
    bool ringInOrder = true;
    std::vector<double> volts(512 * kChannels);
    crew.Add("ring reader", [&](uint64_t) {
        uint32_t scans = 512;
        if (!findings.Expect("ADC_ReadData", ADC_ReadData(c, block, &scans, volts.data(), 0.2),
                             {0, KORVO_ERROR_TIMEOUT}))
            return;
        for (uint32_t i = 0; i < scans * kChannels; ++i, ++ringNext)
            if (std::lround(volts[i] * 6553.6) != static_cast<long>(ringNext % 65536)) ringInOrder = false;
        ringSamples.store(ringNext, std::memory_order_release);
    });

    // The boards that come and go, on both driver kinds. Each round plugs one in, finds it in a
    // new slot (the last round's lost slot is still reserved), uses it, acknowledges the last
    // round's loss by ClearDevices or by closing the slot, unplugs it (an analog board in the
    // middle of a stream, the counter board while its pulse-width thread runs) and sees the loss.
    constexpr uint32_t kComing[] = {0x8001, 0x8040, 0x4001, 0x8140};
    uint32_t lostSlot = 32;
    crew.Add("plug and unplug", [&](uint64_t r) {
        uint32_t id = 0;
        const uint32_t pid = kComing[r % 4];
        const uint32_t kind = static_cast<uint32_t>(r / 4 % 2);
        if (!findings.Expect("KORVOSIM_AttachBoard", KORVOSIM_AttachBoard(pid, 1000 + r, kind, &id)))
            return;
        const uint32_t present = GetDevices();
        if ((present & driven) != driven) findings.Add("GetDevices lost a driven board");
        const uint32_t added = present & ~driven;
        if (std::popcount(added) != 1 || (lostSlot < 32 && (added & 1u << lostSlot))) {
            findings.Add("GetDevices found the new board in mask " + std::to_string(added));
            KORVOSIM_DetachBoard(id);
            return;
        }
        const uint32_t slot = static_cast<uint32_t>(std::countr_zero(added));
        uint32_t foundPid = 0;
        findings.Expect("QueryDeviceInfo", QueryDeviceInfo(slot, &foundPid, nullptr, nullptr, nullptr, nullptr));
        if (foundPid != pid) findings.Add("the new board reports another product ID");
        uint64_t serial = 0;
        findings.Expect("GetDeviceSerialNumber", GetDeviceSerialNumber(slot, &serial));
        if (serial != 1000 + r) findings.Add("the new board reports another serial number");
        // The lookup reads every present board, the driven ones among them.
        if (GetDeviceBySerialNumber(1000 + r) != slot)
            findings.Add("GetDeviceBySerialNumber did not find the new board");
        uint8_t byte = 0;
        uint32_t size = 1;
        findings.Expect("CustomEEPROMRead", CustomEEPROMRead(slot, 0, &size, &byte));

        // The last round's loss is acknowledged while this board is present (ClearDevices probes
        // it, and every driven board, with the name request).
        if (lostSlot < 32) {
            if (r % 4 < 2)
                findings.Expect("ClearDevices", ClearDevices());
            else
                findings.Expect("KORVO_CloseDevice of a lost slot", KORVO_CloseDevice(lostSlot));
            findings.Expect("KORVO_CloseDevice of an acknowledged slot", KORVO_CloseDevice(lostSlot),
                            {KORVO_ERROR_NOT_OPEN});
        }
        // An analog board streams when it goes, the counter board measures pulse widths.
        const bool streams = pid == 0x8040 || pid == 0x8140, measures = pid == 0x8001;
        std::optional<CountingStream> going;
        if (streams) {
            going.emplace(4);
            findings.Expect("KORVOSIM_SetStreamSource", KORVOSIM_SetStreamSource(id, 1));
            findings.Expect(
                "the start of the going board's stream",
                ADC_BulkContinuousCallbackStart(slot, kBufferBytes, 2, going->Context(), &CountingStream::Callback));
            if (!WaitFor([&] { return going->Samples() >= kBufferBytes; }))
                findings.Add("the going board did not stream");
        }
        if (measures) findings.Expect("CTR_StartMeasuringPulseWidth", CTR_StartMeasuringPulseWidth(slot));

        findings.Expect("KORVOSIM_DetachBoard", KORVOSIM_DetachBoard(id));
        if (streams) {
            // The stream fails on its own, makes its final call and waits for its end, which
            // reports why.
            if (!WaitFor([&] { return going->Finals() != 0; })) findings.Add("the unplugged stream made no final call");
            uint32_t status = 0;
            findings.Expect("ADC_BulkContinuousEnd of an unplugged board", ADC_BulkContinuousEnd(slot, &status));
            findings.Expect("the unplugged stream's status", status, {KORVO_ERROR_DEVICE_REMOVED});
            if (!going->Intact()) findings.Add("the unplugged board's stream broke before it went");
        }
        if (measures) findings.Expect("CTR_StopMeasuringPulseWidth", CTR_StopMeasuringPulseWidth(slot));
        // A control read through the vendor driver reports the driver's error and keeps the slot;
        // any other failed transfer (the stream's reads among them) finds the board gone and
        // makes the slot lost.
        const bool vendor = kind == KORVOSIM_VENDOR_DRIVER && !streams;
        size = 1;
        findings.Expect("CustomEEPROMRead of an unplugged board", CustomEEPROMRead(slot, 0, &size, &byte),
                        {vendor ? KORVO_ERROR_NOT_CONNECTED : KORVO_ERROR_DEVICE_REMOVED});
        findings.Expect("CustomEEPROMWrite of an unplugged board", CustomEEPROMWrite(slot, 0, 1, &byte),
                        {KORVO_ERROR_DEVICE_REMOVED});
        findings.Expect("QueryDeviceInfo of a lost slot",
                        QueryDeviceInfo(slot, &foundPid, nullptr, nullptr, nullptr, nullptr),
                        {KORVO_ERROR_DEVICE_REMOVED});
        lostSlot = slot;
    });

    // The transfer trace switched on and off meanwhile: every transfer of every thread reports to
    // it while it is on.
    static std::atomic<uint64_t> traced{0};
    crew.Add("trace switch", [&](uint64_t r) {
        const KORVO_TRACE_CALLBACK count = [](const KORVO_TRACE_RECORD *, void *) { traced.fetch_add(1); };
        findings.Expect("KORVO_SetTraceCallback", KORVO_SetTraceCallback(r % 2 == 0 ? count : nullptr, nullptr));
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    });

    const bool reached = crew.Run(kRounds, [&] {
        return stream.Samples() >= kStreamSamples && ringSamples.load(std::memory_order_acquire) >= kStreamSamples;
    });
    KORVO_SetTraceCallback(nullptr, nullptr);
    EXPECT_GT(traced.load(), 0u);

    uint64_t lost = ~uint64_t{0};
    EXPECT_EQ(KORVO_GetRingLoss(c, &lost), 0u);
    EXPECT_EQ(lost, 0u);
    uint32_t status = ~0u;
    EXPECT_EQ(ADC_BulkContinuousEnd(c, &status), 0u);
    EXPECT_EQ(status, 0u);
    EXPECT_TRUE(ringInOrder) << "the ring returned samples out of the counting pattern";
    EndChecked(b, stream, reached);
    EXPECT_EQ(GetDevices() & driven, driven);
}

}  // namespace
}  // namespace korvo::test
