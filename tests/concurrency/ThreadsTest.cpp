// Many threads on the library's own threads: an acquisition watched while another thread starts
// and ends it, every thread class of the library at once, and slots closed under their threads.
#include "concurrency/ManyThreads.h"
#include "dac/DacInternal.h"

namespace korvo::test {
namespace {

// One thread starts and ends acquisitions on a board, by turns continuous and ring, while others
// watch it: the pool's counts, the ring's loss and its read-back, each with the code of the moment
// (the acquisition there or not), never a fault.
TEST_F(ManyThreadsTest, AcquisitionWatchedWhileAnotherThreadStartsAndEndsIt) {
    uint32_t id = 0;
    const uint32_t slot = PlugAnalog(KORVOSIM_GENERIC_DRIVER, id);
    uint8_t block[20];
    uint32_t blockSize = sizeof block;
    ASSERT_EQ(ADC_GetConfig(slot, block, &blockSize), 0u);
    CountingStream stream(2);

    Crew crew;
    crew.Add("pool counts", [&](uint64_t) {
        uint32_t blanks = 0, accessings = 0, gotDatas = 0;
        findings.Expect("ADC_BulkContinuousDebug", ADC_BulkContinuousDebug(slot, &blanks, &accessings, &gotDatas),
                        {0, KORVO_ERROR_SHORT});
    });
    crew.Add("ring watcher", [&](uint64_t r) {
        uint64_t lost = 0;
        findings.Expect("KORVO_GetRingLoss", KORVO_GetRingLoss(slot, &lost), {0, KORVO_ERROR_NOT_SUPPORTED});
        // Now, for a while, and without limit: a wait that the end does not wake hangs the test.
        const double timeouts[] = {0, 0.01, -0.01, std::numeric_limits<double>::infinity()};
        std::array<double, 4 * kChannels> volts;
        uint32_t scans = 4;
        findings.Expect("ADC_ReadData", ADC_ReadData(slot, block, &scans, volts.data(), timeouts[r % 4]),
                        {0, KORVO_ERROR_TIMEOUT, KORVO_ERROR_ABORTED, KORVO_ERROR_NOT_SUPPORTED});
    });
    std::atomic<uint64_t> cycles{0};
    crew.Add("start and end", [&](uint64_t r) {
        const uint32_t started = r % 2 == 0 ? ADC_BulkContinuousCallbackStart(slot, kBufferBytes, 2, stream.Context(),
                                                                              &CountingStream::Callback)
                                            : ADC_BulkContinuousRingStart(slot, 65536, 0);
        if (!findings.Expect("a start", started)) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        uint32_t status = ~0u;
        findings.Expect("ADC_BulkContinuousEnd", ADC_BulkContinuousEnd(slot, &status));
        findings.Expect("the acquisition's status", status);
        cycles.store(r + 1, std::memory_order_release);
    });
    EXPECT_TRUE(crew.Run(kRounds, [] { return true; }));
    EXPECT_EQ(findings.Text(), "");
}

// Every kind of thread the library starts, each on a board of its own, all at once: queued
// waveform output, the pulse-width thread, gate waits, triggered scans with their time-out
// thread, bulk acquisitions and fast scans (each a bulk acquisition), a continuous stream, and
// digital stream frames beside them.
TEST_F(ManyThreadsTest, EveryThreadOfTheLibraryAtOnce) {
    uint32_t idWave = 0, idPulse = 0, idGate = 0, idTrig = 0, idBulk = 0, idCont = 0, idDigital = 0, idFast = 0;
    const uint32_t wave = Plug(0x4001, KORVOSIM_GENERIC_DRIVER, idWave);  // 8 DACs with the block engine
    const uint32_t pulse = Plug(0x8001, KORVOSIM_VENDOR_DRIVER, idPulse);  // three 8254s
    const uint32_t gate = Plug(0x8020, KORVOSIM_GENERIC_DRIVER, idGate);   // five 8254s, gate waits
    const uint32_t trig = PlugAnalog(KORVOSIM_VENDOR_DRIVER, idTrig, false);
    const uint32_t bulk = PlugAnalog(KORVOSIM_GENERIC_DRIVER, idBulk);
    const uint32_t cont = PlugAnalog(KORVOSIM_VENDOR_DRIVER, idCont);
    const uint32_t digital = Plug(0x800C, KORVOSIM_VENDOR_DRIVER, idDigital);  // the digital stream engine
    const uint32_t fast = PlugAnalog(KORVOSIM_GENERIC_DRIVER, idFast, false);

    DeviceTable[wave].bDACSlowWaveStream = false;  // the queued way, with its thread
    Bytes eeprom = Eeprom();
    ASSERT_EQ(CustomEEPROMWrite(wave, 0, 256, eeprom.data()), 0u);
    ASSERT_EQ(CTR_8254ModeLoad(pulse, 0, 0, 2, 3000), 0u);
    ASSERT_EQ(CTR_StartMeasuringPulseWidth(pulse), 0u);
    ASSERT_EQ(CTR_8254ModeLoad(gate, 0, 0, 2, 5000), 0u);
    ASSERT_EQ(CTR_SetWaitGates(gate, 0, 1), 0u);
    ASSERT_EQ(ADC_ADMode(trig, 2, 0), 0u);  // scans wait for the trigger input, which never comes
    ASSERT_EQ(ADC_ADMode(bulk, 1, 0), 0u);  // acquisitions start at once
    ASSERT_EQ(DIO_StreamOpen(digital, 0), 0u);
    CountingStream stream(3);
    ASSERT_EQ(ADC_BulkContinuousCallbackStart(cont, kBufferBytes, 4, stream.Context(), &CountingStream::Callback), 0u);

    Crew crew;
    crew.Add("digital stream", [&](uint64_t r) {
        std::vector<uint16_t> frame(1000 + r % 100 * 37);
        for (size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<uint16_t>(r * 1000 + i);
        uint32_t bytes = 0;
        if (!findings.Expect("DIO_StreamFrame",
                             DIO_StreamFrame(digital, static_cast<uint32_t>(frame.size()), frame.data(), &bytes)))
            return;
        if (bytes != 2 * frame.size() || sim::TakeWrittenSamples(*Board(idDigital)) != frame)
            findings.Add("the board received another digital frame than was sent");
    });
    crew.Add("fast scans", [&](uint64_t) {
        if (!findings.Expect("ADC_ZEB_InitFastScanV", ADC_ZEB_InitFastScanV(fast))) return;
        for (int i = 0; i < 3; ++i)
            ScanRound("ADC_ZEB_GetFastScanV", [&](double *v) { return ADC_ZEB_GetFastScanV(fast, v); }, 0, true);
        findings.Expect("ADC_ZEB_ResetFastScanV", ADC_ZEB_ResetFastScanV(fast));
    });
    crew.Add("queued waveform", [&](uint64_t r) {
        double hz = 100000;
        if (!findings.Expect("DACOutputOpen", DACOutputOpen(wave, &hz))) return;
        findings.Expect("DACOutputSetCount", DACOutputSetCount(wave, 1));
        std::vector<uint16_t> frame(3000 + r % 7);
        for (size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<uint16_t>((r * 31 + i) & 0x0FFF);
        findings.Expect("DACOutputFrameRaw",
                        DACOutputFrameRaw(wave, static_cast<uint32_t>(frame.size()), frame.data()));
        findings.Expect("DACOutputClose", DACOutputClose(wave));
        frame.back() |= 0x8000;  // the close marks the end of the output
        std::vector<uint16_t> played(frame.size() + 1);
        uint32_t count = 0;
        findings.Expect("KORVOSIM_TakeWaveform", KORVOSIM_TakeWaveform(idWave, played.data(), 
                        static_cast<uint32_t>(played.size()), &count));
        played.resize(count);
        if (played != frame) findings.Add("the board received another waveform than was handed over");
    });
    // The waveform board's other requests meanwhile: direct writes are refused while an output
    // is open or closing, EEPROM reads go on.
    crew.Add("direct writes of the waveform board", [&](uint64_t r) {
        findings.Expect("DACDirect", DACDirect(wave, static_cast<uint16_t>(r % 8), 0x0800), {0, KORVO_ERROR_BUSY});
        EepromRound(wave, r);
    });
    crew.Add("pulse widths", [&](uint64_t r) {
        findings.Expect("KORVOSIM_SetCounterGate", KORVOSIM_SetCounterGate(idPulse, 0, r % 2));
        uint16_t width = 0;
        findings.Expect("CTR_GetPulseWidthMeasurement", CTR_GetPulseWidthMeasurement(pulse, 0, 0, &width),
                        {0, KORVO_ERROR_NO_MEASUREMENT});
    });
    crew.Add("counter of the pulse board", [&](uint64_t r) { CounterRound(pulse, r, 7); });
    crew.Add("gate waits", [&](uint64_t) {
        uint8_t content[2];
        findings.Expect("CTR_WaitForGate", CTR_WaitForGate(gate, 0, content), {0, KORVO_ERROR_ABORTED});
    });
    crew.Add("gate edges", [&](uint64_t) {
        findings.Expect("KORVOSIM_SetCounterGate low", KORVOSIM_SetCounterGate(idGate, 0, 0));
        findings.Expect("KORVOSIM_SetCounterGate high", KORVOSIM_SetCounterGate(idGate, 0, 1));
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    });
    crew.Add("triggered scans", [&](uint64_t) {
        ScanRound("ADC_GetTrigScanV", [&](double *v) { return ADC_GetTrigScanV(trig, v, 1); }, KORVO_ERROR_TIMEOUT);
    });
    std::vector<uint16_t> samples(4096);
    crew.Add("bulk acquisitions", [&](uint64_t) {
        std::fill(samples.begin(), samples.end(), 0xEEEE);
        if (!findings.Expect("ADC_BulkAcquire", ADC_BulkAcquire(bulk, 2 * static_cast<uint32_t>(samples.size()),
                                                                samples.data())))
            return;
        uint32_t left = 1;
        uint32_t polled = KORVO_SUCCESS;
        const bool ended = WaitFor([&] { return (polled = ADC_BulkPoll(bulk, &left)) != KORVO_SUCCESS || left == 0; });
        if (!ended || !findings.Expect("ADC_BulkPoll", polled)) {
            ADC_BulkAbort(bulk);
            return;
        }
        for (size_t i = 0; i < samples.size(); ++i)
            if (samples[i] != static_cast<uint16_t>(i)) {
                findings.Add("bulk acquisition sample " + std::to_string(i) + " broke the counting pattern");
                return;
            }
    });
    const bool reached = crew.Run(
        kRounds / 4, [&] { return stream.Samples() >= kStreamSamples; },
        [&] { CTR_EndWaitGates(gate); });

    EXPECT_EQ(CTR_StopMeasuringPulseWidth(pulse), 0u);
    EXPECT_EQ(DIO_StreamClose(digital), 0u);
    EndChecked(cont, stream, reached);
}

// Closing a slot is the controlling thread's to order, but the library's own threads on that
// board run on meanwhile: closing must end or release each of them (a stream, a ring and its
// waiting reader, the pulse-width thread, a gate wait, queued waveform output) within a bounded
// time, while the stream of another board goes on untouched.
TEST_F(ManyThreadsTest, SlotsClosedUnderTheirThreads) {
    uint32_t idKeep = 0, idStream = 0, idRing = 0, idGate = 0, idWave = 0;
    const uint32_t keep = PlugAnalog(KORVOSIM_GENERIC_DRIVER, idKeep);
    const uint32_t streaming = PlugAnalog(KORVOSIM_VENDOR_DRIVER, idStream);
    const uint32_t ring = PlugAnalog(KORVOSIM_GENERIC_DRIVER, idRing);
    const uint32_t gate = Plug(0x8020, KORVOSIM_VENDOR_DRIVER, idGate);
    const uint32_t wave = Plug(0x4001, KORVOSIM_GENERIC_DRIVER, idWave);

    CountingStream kept(5), closed(6);
    ASSERT_EQ(ADC_BulkContinuousCallbackStart(keep, kBufferBytes, 4, kept.Context(), &CountingStream::Callback), 0u);
    ASSERT_EQ(ADC_BulkContinuousCallbackStart(streaming, kBufferBytes, 4, closed.Context(), &CountingStream::Callback),
              0u);
    ASSERT_EQ(CTR_StartMeasuringPulseWidth(streaming), 0u);
    uint8_t block[20];
    uint32_t blockSize = sizeof block;
    ASSERT_EQ(ADC_GetConfig(ring, block, &blockSize), 0u);
    ASSERT_EQ(ADC_BulkContinuousRingStart(ring, kRingBytes, 0), 0u);
    ASSERT_EQ(CTR_SetWaitGates(gate, 0, 1), 0u);
    DeviceTable[wave].bDACSlowWaveStream = false;
    double hz = 1000;  // slow: the blocks wait in the queue
    ASSERT_EQ(DACOutputOpen(wave, &hz), 0u);
    ASSERT_EQ(DACOutputSetCount(wave, 1), 0u);
    std::vector<uint16_t> frame(6000, 0x0123);
    ASSERT_EQ(DACOutputFrameRaw(wave, static_cast<uint32_t>(frame.size()), frame.data()), 0u);

    // The waits, each on a thread of its own: ring reads without a time limit, one after another,
    // and a gate wait that no gate answers.
    std::atomic<uint32_t> readResult{~0u}, waitResult{~0u};
    std::thread reader([&] {
        std::vector<double> volts(4096 * kChannels);
        uint32_t result;
        do {
            uint32_t scans = 4096;
            result = ADC_ReadData(ring, block, &scans, volts.data(), std::numeric_limits<double>::infinity());
        } while (result == KORVO_SUCCESS);
        readResult = result;
    });
    std::thread waiter([&] {
        uint8_t content[2];
        waitResult = CTR_WaitForGate(gate, 0, content);
    });
    ASSERT_TRUE(WaitFor([&] {
        return closed.Samples() >= kBufferBytes && kept.Samples() >= kBufferBytes && Board(idGate)->BlockedReads() == 1;
    }));

    for (uint32_t slot : {streaming, ring, gate, wave}) EXPECT_EQ(KORVO_CloseDevice(slot), 0u);
    const bool released = WaitFor([&] { return readResult != ~0u && waitResult != ~0u && closed.Finals() == 1; },
                                  std::chrono::seconds(30));
    if (!released) {
        std::fprintf(stderr, "a wait did not end when its slot was closed\n");
        std::fflush(stderr);
        std::_Exit(EXIT_FAILURE);
    }
    reader.join();
    waiter.join();
    // The read waiting when its acquisition stopped reports the stop; a read after the close the
    // closed slot.
    EXPECT_TRUE(readResult == KORVO_ERROR_ABORTED || readResult == KORVO_ERROR_NO_BOARD) << readResult;
    EXPECT_EQ(waitResult, KORVO_ERROR_ABORTED);
    // The stream stopped on the error of its read: cancelled by the close (995), or begun on the
    // closed handle (6).
    uint32_t status = 0;
    EXPECT_EQ(ADC_BulkContinuousEnd(streaming, &status), 0u);
    EXPECT_TRUE(status == KORVO_ERROR_ABORTED || status == KORVO_ERROR_NOT_OPEN) << status;
    EXPECT_TRUE(closed.Intact());
    EXPECT_EQ(ADC_BulkContinuousEnd(ring, &status), 0u);
    EXPECT_EQ(CTR_StopMeasuringPulseWidth(streaming), 0u);
    // The queued output's worker ends; its write of the rest, on the handle closed under it, failed
    // with 6, and that is the result.
    EXPECT_EQ(DACOutputClose(wave), KORVO_ERROR_NOT_OPEN);
    EXPECT_EQ(dac::DacStateOf(wave)->Worker, nullptr);

    ASSERT_TRUE(WaitFor([&] { return kept.Samples() >= kStreamSamples; }));
    EndChecked(keep, kept, true);
}

}  // namespace
}  // namespace korvo::test
