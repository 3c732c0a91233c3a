// The rows of the unplug matrix: each operation that runs a thread or waits on a board, with the
// codes each moment of the unplug gives.
//
// Where a board that is not there answers first decides the code: a write, and every bulk
// transfer, find it gone and lose the slot (1617 from then on); a control read through the vendor
// driver reports the driver's error and keeps the slot (6 here: the calls run on new threads,
// which find no handle to open for a gone board). An unplug that nothing touches afterwards goes
// unnoticed: the slot is still ready.
#include <chrono>
#include <limits>

#include "acquisition/BulkWorker.h"
#include "acquisition/RingBuffer.h"
#include "adc/AdcInternal.h"
#include "adc/AdcState.h"
#include "sim/AdcModel.h"
#include "unplug/UnplugMatrix.h"

namespace korvo::test::unplug {
namespace {

constexpr uint32_t kAnalogBoard = 0x8040;   // 16 channels of bulk converter
constexpr uint32_t kStreamingBoard = 0x800C;  // digital stream engine
constexpr uint32_t kDacStreamBoard = 0x8068;  // waveforms through the digital stream
constexpr uint32_t kDirectBulkBoard = 0x8070;  // waveforms straight to pipe 0x06
constexpr uint32_t kQueuedBoard = 0x4001;     // the block engine, for waveforms queued by the library's thread
constexpr uint32_t kCounterBoard = 0x8006;    // two counter chips
constexpr uint32_t kGateBoard = 0x8020;       // counters with selectable gates

constexpr uint32_t kGone = KORVO_ERROR_DEVICE_REMOVED;
constexpr uint32_t kHandleGone = KORVO_ERROR_NOT_OPEN;
constexpr uint8_t kExternalTrigger = adc::kExternalTriggerBit;
constexpr double kForever = std::numeric_limits<double>::infinity();
constexpr uint32_t kScans = 16;  // a ring read: 16 scans of 16 channels, one pool buffer

sim::SimClock &Clock() { return sim::Bus::Instance().Clock(); }
void Advance(uint64_t ms) { Clock().Advance(ms * 1'000'000); }

// A block of channels 0 to 15 once each: as the caller of ADC_ReadData describes the scans.
std::vector<uint8_t> ScanBlock(Trial &r) {
    std::vector<uint8_t> block(sim::AdcModel::Block(*r.Board).size(), 0);
    block[adc::kScanChannelsByte] = 0xF0;
    return block;
}
// That block on the board, its conversions started as `triggerMode` says.
void SetBlock(Trial &r, uint8_t triggerMode) {
    std::vector<uint8_t> block = ScanBlock(r);
    block[adc::kTriggerModeByte] = triggerMode;
    sim::AdcModel::SetBlock(*r.Board, block);
}

// The bus clock stopped, so that samples come when a test moves it, and the block of channels 0
// to 15 converted at the converter's own rate.
void OnAStoppedClock(Trial &r) {
    Clock().SetManual(true);
    SetBlock(r, 0);
}

// The fast-scan families keep their blocks in the slot from board to board; a row starts without.
void ForgetFastScans(Trial &r) {
    adc::AdcState &s = *adc::AdcStateOf(r.Slot);
    s.FastITConfig.clear();
    s.FastITBakConfig.clear();
    s.ZEB_FastConfig.clear();
    s.ZEB_FastBakConfig.clear();
}

// A stopped clock, and no fast-scan family set up in the slot.
void WithoutFastScans(Trial &r) {
    OnAStoppedClock(r);
    ForgetFastScans(r);
}

uint32_t Requested(Trial &r, uint8_t code) {
    uint32_t n = 0;
    for (const sim::ControlRequest &rq : r.Board->WireLog()) n += rq.Request == code;
    return n;
}
bool ReadWaits(Trial &r) { return r.Board->BlockedReads() == 1; }

// Calls `frame` until Finish is asked or a frame fails; the last result. A full output queue is
// waited out.
template <class Frame>
uint32_t FrameLoop(Trial &r, Frame frame) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
        const uint32_t result = frame();
        if (result == KORVO_ERROR_QUEUE_FULL) {
            std::this_thread::yield();
            continue;
        }
        if (result != KORVO_SUCCESS) return result;
        r.Frames.fetch_add(1);
        if (r.Finish.load()) return result;
    }
    return 0xDEADu;  // the unplug was never noticed
}

// The bulk acquisition's end as its controlling thread sees it: polls until it has delivered
// everything or ended otherwise, then the abort that frees it.
Codes PollAndAbort(Trial &r) {
    uint32_t poll = 0;
    WaitFor([&] {
        uint32_t left = 1;
        poll = ADC_BulkPoll(r.Slot, &left);
        return poll != KORVO_SUCCESS || left == 0;
    });
    return {poll, ADC_BulkAbort(r.Slot)};
}

bool BulkEnded(Trial &r) {
    const std::shared_ptr<TADCWorker> worker = acquisition::BulkWorkerOf(r.Slot);
    return worker == nullptr || worker->Ended();
}

// Continuous acquisition: the end, its I/O status, the final calls and calls after the final one.
Codes EndContinuous(Trial &r) {
    const uint32_t end = ADC_BulkContinuousEnd(r.Slot, &r.IOStatus);
    const Deliveries &d = DeliveriesOf(r.Slot);
    return {end, r.IOStatus, d.Finals.load(), d.AfterFinal.load()};
}
void ResetDeliveries(Trial &r) {
    Deliveries &d = DeliveriesOf(r.Slot);
    d.Buffers = 0;
    d.Finals = 0;
    d.AfterFinal = 0;
}
Scenario Continuous(const char *name, std::function<uint32_t(Trial &)> start) {
    const Expect gone{{0}, {0, kGone, 1, 0}};
    return {name,
            kAnalogBoard,
            true,
            [](Trial &r) { ResetDeliveries(r); },
            [start](Trial &r) { return Codes{start(r)}; },
            [](Trial &r) { return DeliveriesOf(r.Slot).Buffers.load() >= 1; },
            {},
            [](Trial &r) { return DeliveriesOf(r.Slot).Buffers.load() >= 3; },
            [](Trial &r) { return DeliveriesOf(r.Slot).Finals.load() != 0; },
            EndContinuous,
            {0, 0, 1, 0},
            {gone, gone, gone, gone}};
}

// A ring read that waits with `timeout`: the ring starts, the reader waits for 16 scans.
Scenario RingRead(const char *name, double timeout) {
    const Expect gone{{0, kGone}, {0, kGone}};
    return {name,
            kAnalogBoard,
            true,
            OnAStoppedClock,
            [timeout](Trial &r) {
                const uint32_t start = ADC_BulkContinuousRingStart(r.Slot, 8192, 1);
                uint32_t scans = kScans;
                const std::vector<uint8_t> block = ScanBlock(r);
                return Codes{start, ADC_ReadData(r.Slot, block.data(), &scans, r.Volts.data(), timeout)};
            },
            [](Trial &r) {
                const auto ring = acquisition::FindRing(r.Slot);
                return ring != nullptr && ring->ReaderWaits.load() != 0;
            },
            [](Trial &) { Advance(1); },
            {},
            [](Trial &r) {
                const auto ring = acquisition::FindRing(r.Slot);
                return ring == nullptr || ring->bStopped.load();
            },
            [](Trial &r) { return Codes{ADC_BulkContinuousEnd(r.Slot, &r.IOStatus), r.IOStatus}; },
            {0, 0},
            {gone, gone, Expect{{0, 0}, {0, kGone}}, gone}};
}

// A scan call that waits for its samples on a stopped bus clock.
Scenario ClockedScan(const char *name, std::function<Codes(Trial &)> start, std::function<Codes(Trial &)> stop,
                     const Codes &normal, std::array<Expect, 4> expected, std::array<Expect, 4> vendor) {
    return {name,
            kAnalogBoard,
            true,
            OnAStoppedClock,
            std::move(start),
            ReadWaits,
            [](Trial &) { Advance(10); },
            {},
            {},
            std::move(stop),
            normal,
            expected,
            vendor};
}

// A scan call: nothing to stop afterwards. `finished`: what it gives on a board that stays.
Scenario Scan(const char *name, std::function<uint32_t(Trial &)> scan, uint32_t finished = 0) {
    const Expect gone{{kGone}, {}};
    return ClockedScan(
        name, [scan](Trial &r) { return Codes{scan(r)}; }, [](Trial &) { return Codes{}; }, {},
        {gone, gone, Expect{{finished}, {}}, gone}, {Expect{{kHandleGone}, {}}});
}

// A fast-scan family: its initialiser and one scan, then its reset. Behind the vendor driver an
// unplug before the initialiser fails its read of the block (6) and keeps the slot: the family
// was never set up.
Scenario FastScan(const char *name, uint32_t (*init)(uint32_t), uint32_t (*scan)(uint32_t, double *),
                  uint32_t (*reset)(uint32_t)) {
    Scenario row = ClockedScan(
        name, [=](Trial &r) { return Codes{init(r.Slot), scan(r.Slot, r.Volts.data())}; },
        [=](Trial &r) { return Codes{reset(r.Slot)}; }, {0},
        {Expect{{kGone, kGone}, {kGone}}, Expect{{0, kGone}, {kGone}}, Expect{{0, 0}, {kGone}},
         Expect{{0, kGone}, {kGone}}},
        {Expect{{kHandleGone, KORVO_ERROR_INTERNAL}, {KORVO_ERROR_BUFFER_TOO_SMALL}}});
    row.Prepare = WithoutFastScans;
    return row;
}

// A waveform output on one of the three ways: open, then frames until the end is asked. Only
// the queued way has anything to send when it closes (its last block, with the end mark): the
// others find out about an unplug after their last frame only at the next transfer.
Scenario Waveform(const char *name, uint32_t pid, double hz, bool queued = false) {
    const Expect gone{{0, kGone}, {kGone}};
    return {name,
            pid,
            false,
            [queued](Trial &r) {
                // Boards whose record names no direct-bulk pipe take the queued way.
                if (queued) DeviceTable[r.Slot].bDACSlowWaveStream = false;
            },
            [hz](Trial &r) {
                double clock = hz;
                const uint32_t open = DACOutputOpen(r.Slot, &clock);
                return Codes{open, FrameLoop(r, [&] { return DACOutputFrame(r.Slot, 64, r.Counts.data()); })};
            },
            [](Trial &r) { return r.Frames.load() >= 1; },
            [](Trial &r) { r.Finish = true; },
            {},
            {},
            [](Trial &r) { return Codes{DACOutputClose(r.Slot)}; },
            {0},
            {Expect{{kGone, kGone}, {kGone}}, gone, Expect{{0, 0}, {queued ? kGone : 0}}, gone}};
}

std::vector<Scenario> MakeScenarios() {
    std::vector<Scenario> rows;

    rows.push_back({"BulkAcquire",
                    kAnalogBoard,
                    true,
                    [](Trial &r) { SetBlock(r, kExternalTrigger); },
                    [](Trial &r) { return Codes{ADC_BulkAcquire(r.Slot, 512, r.Counts.data())}; },
                    ReadWaits,
                    [](Trial &r) { KORVOSIM_TriggerADC(r.BoardId); },
                    BulkEnded,
                    BulkEnded,
                    PollAndAbort,
                    {0, 0},
                    // The start request's answer is not looked at: an acquisition armed on a gone
                    // board starts, and its first read reports the loss.
                    {Expect{{0}, {kGone, kGone}}, Expect{{0}, {kGone, kGone}}, Expect{{0}, {0, 0}},
                     Expect{{0}, {kGone, kGone}}}});

    rows.push_back(Continuous("Continuous", [](Trial &r) {
        return ADC_BulkContinuousCallbackStart(r.Slot, 512, 4, r.Slot, CountingCallback);
    }));
    rows.push_back(Continuous("ContinuousClocked", [](Trial &r) {
        double hz = 100000;
        return ADC_BulkContinuousCallbackStartClocked(r.Slot, 512, 4, r.Slot, CountingCallback, &hz);
    }));

    rows.push_back(RingRead("RingReadAllOrNone", -20.0));
    rows.push_back(RingRead("RingReadAsTheyCome", 20.0));
    rows.push_back(RingRead("RingReadForever", -kForever));

    // Scans: the generic driver loses the slot at the first request, the block read; the vendor
    // driver's read reports 6 and keeps it.
    rows.push_back(Scan("Scan", [](Trial &r) { return ADC_GetScanV(r.Slot, r.Volts.data()); }));
    rows.push_back(Scan("ScanCounts", [](Trial &r) { return ADC_GetScan(r.Slot, r.Counts.data()); }));
    rows.push_back(Scan("CalibrationReference", [](Trial &r) { return ADC_GetCalRefV(r.Slot, 1, r.Volts.data()); }));
    {
        // The board waits for its trigger input, well within the time-out.
        Scenario triggered =
            Scan("TriggeredScan", [](Trial &r) { return ADC_GetTrigScanV(r.Slot, r.Volts.data(), 10000); });
        triggered.Prepare = [](Trial &r) { SetBlock(r, kExternalTrigger); };
        triggered.Complete = [](Trial &r) { KORVOSIM_TriggerADC(r.BoardId); };
        rows.push_back(triggered);
    }
    {
        // The time-out thread has started the conversions itself; the samples wait for the clock.
        Scenario timedOut = Scan(
            "TriggeredScanTimedOut", [](Trial &r) { return ADC_GetTrigScanV(r.Slot, r.Volts.data(), 1); },
            KORVO_ERROR_TIMEOUT);
        timedOut.Prepare = [](Trial &r) {
            Clock().SetManual(true);
            SetBlock(r, kExternalTrigger);
        };
        timedOut.Busy = [](Trial &r) { return ReadWaits(r) && sim::AdcModel::Acquisition(*r.Board).Started != 0; };
        rows.push_back(timedOut);
    }
    rows.push_back(FastScan("FastITScan", ADC_InitFastITScanV, ADC_GetFastITScanV, ADC_ResetFastITScanV));
    rows.push_back(FastScan("ZEBFastScan", ADC_ZEB_InitFastScanV, ADC_ZEB_GetFastScanV, ADC_ZEB_ResetFastScanV));
    {
        // Initialiser, scan and reset in one call.
        Scenario once = Scan("ITScanOnce", [](Trial &r) { return ADC_GetITScanV(r.Slot, r.Volts.data()); });
        once.Prepare = WithoutFastScans;
        rows.push_back(once);
    }

    // A bulk read of the caller's own, answered by a transfer the board sends.
    rows.push_back({"GenericBulkIn",
                    kAnalogBoard,
                    true,
                    {},
                    [](Trial &r) {
                        uint32_t got = 0;
                        return Codes{OXU_GenericBulkIn(r.Slot, KORVO_PIPE_IN_2, r.Counts.data(), 64, &got)};
                    },
                    ReadWaits,
                    [](Trial &r) { r.Board->QueueIn(KORVO_PIPE_IN_2, reinterpret_cast<const uint8_t *>(r.Counts.data()), 64); },
                    {},
                    {},
                    [](Trial &) { return Codes{}; },
                    {},
                    {Expect{{kGone}, {}}, Expect{{kGone}, {}}, Expect{{0}, {}}, Expect{{kGone}, {}}}});

    rows.push_back({"DigitalStreamRead",
                    kStreamingBoard,
                    true,
                    [](Trial &) { Clock().SetManual(true); },
                    [](Trial &r) {
                        double readHz = 1e6, writeHz = 0;
                        const uint32_t open = DIO_StreamOpen(r.Slot, 1);
                        const uint32_t clocks = DIO_StreamSetClocks(r.Slot, &readHz, &writeHz);
                        uint32_t bytes = 0;
                        return Codes{open, clocks, DIO_StreamFrame(r.Slot, 256, r.Counts.data(), &bytes)};
                    },
                    ReadWaits,
                    [](Trial &) { Advance(10); },
                    {},
                    {},
                    [](Trial &r) { return Codes{DIO_StreamClose(r.Slot)}; },
                    {0},
                    {Expect{{kGone, kGone, kGone}, {kGone}}, Expect{{0, 0, kGone}, {kGone}},
                     Expect{{0, 0, 0}, {0}}, Expect{{0, 0, kGone}, {kGone}}}});
    rows.push_back({"DigitalStreamWrite",
                    kStreamingBoard,
                    false,
                    {},
                    [](Trial &r) {
                        const uint32_t open = DIO_StreamOpen(r.Slot, 0);
                        return Codes{open, FrameLoop(r, [&] {
                                         uint32_t bytes = 0;
                                         return DIO_StreamFrame(r.Slot, 256, r.Counts.data(), &bytes);
                                     })};
                    },
                    [](Trial &r) { return r.Frames.load() >= 1; },
                    [](Trial &r) { r.Finish = true; },
                    {},
                    {},
                    [](Trial &r) { return Codes{DIO_StreamClose(r.Slot)}; },
                    {0},
                    {Expect{{kGone, kGone}, {kGone}}, Expect{{0, kGone}, {kGone}}, Expect{{0, 0}, {0}}, Expect{}}});

    rows.push_back(Waveform("WaveformDigitalStream", kDacStreamBoard, 1000));
    rows.push_back(Waveform("WaveformDirectBulk", kDirectBulkBoard, 1000));
    rows.push_back(Waveform("WaveformQueued", kQueuedBoard, 4000, true));

    {
        // The thread polls every counter; after an unplug it rests, and the stop ends it. Behind
        // the vendor driver the failed polls keep the slot: the collection finds nothing recorded.
        const Expect gone{{0}, {kGone, 0}};
        const Expect kept{{0}, {KORVO_ERROR_NO_MEASUREMENT, 0}};
        rows.push_back({"PulseWidth",
                        kCounterBoard,
                        false,
                        {},
                        [](Trial &r) { return Codes{CTR_StartMeasuringPulseWidth(r.Slot)}; },
                        [](Trial &r) { return Requested(r, 37) >= 2; },
                        {},
                        [](Trial &r) { return Requested(r, 37) >= 4; },
                        // A failed poll loses the slot behind the generic driver.
                        [](Trial &r) { return r.Kind == KORVOSIM_VENDOR_DRIVER || !DeviceTable[r.Slot].bGotHandle; },
                        [](Trial &r) {
                            uint16_t value = 0;
                            return Codes{CTR_GetPulseWidthMeasurement(r.Slot, 0, 0, &value),
                                         CTR_StopMeasuringPulseWidth(r.Slot)};
                        },
                        {KORVO_ERROR_NO_MEASUREMENT, 0},
                        {gone, gone, gone, Expect{}},
                        {kept, kept, kept, Expect{}}});
    }

    rows.push_back({"GateWait",
                    kGateBoard,
                    true,
                    [](Trial &r) { EXPECT_EQ(CTR_SetWaitGates(r.Slot, 3, 7), 0u); },
                    [](Trial &r) { return Codes{CTR_WaitForGate(r.Slot, 0, r.Content)}; },
                    ReadWaits,
                    [](Trial &r) {
                        KORVOSIM_SetCounterGate(r.BoardId, 3, 0);
                        KORVOSIM_SetCounterGate(r.BoardId, 3, 1);
                    },
                    {},
                    {},
                    [](Trial &r) { return Codes{CTR_EndWaitGates(r.Slot)}; },
                    {0},
                    {Expect{{kGone}, {kGone}}, Expect{{kGone}, {kGone}}, Expect{{0}, {kGone}},
                     Expect{{kGone}, {kGone}}}});
    return rows;
}

}  // namespace

const std::vector<Scenario> &Scenarios() {
    static const std::vector<Scenario> rows = MakeScenarios();
    return rows;
}

}  // namespace korvo::test::unplug
