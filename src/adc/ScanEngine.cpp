// One scan, from the configuration block to the samples, and their reduction to a value per
// channel.
//
// The board converts the channels of its block's scan range, each Oversample + 1 times in a row,
// once it has been told how many samples to deliver (request 188) and has been started: by the
// software start (request 191) or, when the block selects it, by its trigger input. The samples
// come on bulk pipe 0x86. A triggered scan has a time-out thread beside it that sends the
// software start itself when the trigger does not come in time; the caller's thread meanwhile
// waits in the bulk read, which the transport lets run beside the thread's control transfer.
#include "adc/ScanEngine.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>

#include "acquisition/AcquisitionState.h"
#include "core/FamilyState.h"
#include "core/WorkerThread.h"
#include "transport/BoardTransfers.h"

namespace korvo {

// The forced start of a triggered scan. Created suspended by RunScan, which sets it up, starts
// it, and after the samples have come (or the read failed) terminates it, waits for it and
// destroys it: the thread never outlives the scan.
class TTimeoutTriggerThread final : public WorkerThread {
public:
    TTimeoutTriggerThread() = default;
    ~TTimeoutTriggerThread() override {
        Terminate();
        WaitFor();
    }

    uint32_t Slot = 0;                  // the slot of the scan
    int32_t TimeoutMS = 0;              // time the board is given to see its trigger
    std::atomic<bool> TimedOut{false};  // the thread sent the start: the trigger never came

protected:
    void Execute() override;
};

namespace adc {
namespace {

std::atomic<uint32_t> runningTimeoutThreads{0};

// Counts the time-out thread bodies that are running.
struct RunningBody {
    RunningBody() { runningTimeoutThreads.fetch_add(1, std::memory_order_acq_rel); }
    ~RunningBody() { runningTimeoutThreads.fetch_sub(1, std::memory_order_acq_rel); }
    RunningBody(const RunningBody &) = delete;
    RunningBody &operator=(const RunningBody &) = delete;
};

// Counts as the board sends them: 16 bits, low byte first.
void DecodeCounts(const std::vector<uint8_t> &raw, std::vector<uint16_t> &counts) {
    counts.resize(raw.size() / 2);
    for (size_t i = 0; i < counts.size(); ++i) counts[i] = static_cast<uint16_t>(raw[2 * i] | raw[2 * i + 1] << 8);
}

// Boards without the bulk converter: a scan is one reading of the immediate inputs (request 191
// device to host, one little-endian count per input), presented as a scan of channels 0 to
// ImmADCs - 1 in the 0-5 V range with no settling sample.
uint32_t ReadImmediateInputs(BoardRef board, TScan &scan) {
    const uint32_t inputs = board.Record().ImmADCs;
    if (inputs == 0) return KORVO_ERROR_FEATURE_MISSING;
    std::vector<uint8_t> raw(inputs * 2);
    uint32_t length = static_cast<uint32_t>(raw.size());
    uint32_t result = VendorRead(board, kStartRequest, 0, 0, &length, raw.data());
    // A short reading would pass zeros off as readings.
    if (result == KORVO_SUCCESS && length < raw.size()) result = KORVO_ERROR_INVALID_DATA;
    DecodeCounts(raw, scan.Samples);
    scan.StartChannel = 0;
    scan.EndChannel = static_cast<uint8_t>(inputs - 1);
    std::fill(scan.Config.begin(), scan.Config.begin() + kRangeCodeBytes, uint8_t{2});
    scan.Config[kOversampleByte] = 0;
    return result;
}

// The block just read made ready for this scan: TriggerMode and Oversample set, and the samples
// sized to it. KORVO_ERROR_INVALID_PARAMETER for a scan range the board does not have (a block written raw).
uint32_t PrepareScanBlock(const TDeviceData &d, TScan &scan, bool triggered) {
    uint8_t *const block = scan.Config.data();
    const TScanRange range = DecodeScanRange(block, d.ConfigBytes);
    // Channel count and output elements would leave the board's channels otherwise.
    if (range.Start > range.End || range.End >= d.ADCMUXChannels) return KORVO_ERROR_INVALID_PARAMETER;
    // A triggered scan keeps the block's start and clock selection; a software-started one
    // clears them, so that the start request alone starts it.
    if (!triggered) block[kTriggerModeByte] &= static_cast<uint8_t>(~(kCounterPacedBit | kExternalTriggerBit));
    block[kTriggerModeByte] |= kScanBit;
    scan.StartChannel = static_cast<uint8_t>(range.Start);
    scan.EndChannel = static_cast<uint8_t>(range.End);
    const uint32_t channels = range.End - range.Start + 1;
    block[kOversampleByte] = ScanOversample(block[kOversampleByte], channels);
    scan.Samples.assign(channels * (block[kOversampleByte] + 1u), 0);
    return KORVO_SUCCESS;
}

}  // namespace

uint32_t RunningTimeoutThreads() { return runningTimeoutThreads.load(std::memory_order_acquire); }

uint8_t ScanOversample(uint8_t oversample, uint32_t channels) {
    if (oversample < 1) oversample = 1;
    if (channels * (oversample + 1u) > kMaxScanSamples)
        oversample = static_cast<uint8_t>(kMaxScanSamples / channels - 1);
    return oversample;
}

double ChannelAverage(const std::vector<uint16_t> &samples, uint32_t k, uint8_t oversample) {
    if (oversample == 0) return samples[k];
    const size_t first = static_cast<size_t>(k) * (oversample + 1u);
    uint64_t sum = 0;
    for (uint32_t i = 1; i <= oversample; ++i) sum += samples[first + i];
    return static_cast<double>(sum) / static_cast<double>(oversample);
}

void StoreCounts(const TScan &scan, uint16_t *pBuf) {
    const uint8_t oversample = scan.Config[kOversampleByte];
    for (uint32_t c = scan.StartChannel; c <= scan.EndChannel; ++c)
        pBuf[c] = static_cast<uint16_t>(RoundHalfEven(ChannelAverage(scan.Samples, c - scan.StartChannel, oversample)));
}

void StoreVolts(const TScan &scan, uint8_t rangeShift, double *pBuf) {
    const uint8_t oversample = scan.Config[kOversampleByte];
    for (uint32_t c = scan.StartChannel; c <= scan.EndChannel; ++c)
        pBuf[c] = CountsToVolts(ChannelAverage(scan.Samples, c - scan.StartChannel, oversample),
                                RangeCodeOf(scan.Config.data(), c, rangeShift));
}

uint32_t ArmAcquisition(BoardRef board, uint32_t samples) {
    uint8_t command[sizeof kArmCommand];
    std::copy(std::begin(kArmCommand), std::end(kArmCommand), command);
    return VendorWrite(board, kAcquireRequest, SampleCountValue(samples), SampleCountIndex(samples), sizeof command,
                       command);
}

uint32_t ReadSamplePipe(BoardRef board, uint8_t *data, uint32_t size, uint32_t *received) {
    uint32_t done = 0, empty = 0;
    uint32_t result = KORVO_SUCCESS;
    while (done < size) {
        uint32_t got = 0;
        result = BulkIn(board, kSamplePipe, data + done, size - done, &got);
        if (result != KORVO_SUCCESS) break;
        if (got == 0) {
            if (++empty == kMaxEmptyTransfers) {
                result = KORVO_ERROR_TRANSFER_FAILED;
                break;
            }
            continue;
        }
        empty = 0;
        done += got;
    }
    if (received != nullptr) *received = done;
    return result;
}

uint32_t RunScan(BoardRef board, TScan &scan, int32_t TimeoutMS) {
    const TDeviceData &d = board.Record();
    if (!d.bADCBulk) return ReadImmediateInputs(board, scan);
    // Nothing goes to a converter that an acquisition holds (a bulk acquisition with bytes still
    // to come, a continuous or ring acquisition): the scan's block would change that acquisition's
    // trigger bits, its arm request would replace the acquisition's sample count, and the
    // acquisition's reader would take the scan's samples while the scan waited on.
    if (acquisition::ConverterTaken(board)) return KORVO_ERROR_BUSY;

    uint32_t length = kScanConfigSize;
    uint32_t result = ReadConfig(board, scan.Config.data(), &length);
    if (result != KORVO_SUCCESS) return result;
    result = PrepareScanBlock(d, scan, TimeoutMS > 0);
    if (result != KORVO_SUCCESS) return result;
    result = WriteConfig(board, scan.Config.data(), &length);
    if (result != KORVO_SUCCESS) return result;
    const auto count = static_cast<uint32_t>(scan.Samples.size());
    result = ArmAcquisition(board, count);
    if (result != KORVO_SUCCESS) return result;

    std::unique_ptr<TTimeoutTriggerThread> thread;
    if (TimeoutMS > 0) {
        thread = std::make_unique<TTimeoutTriggerThread>();
        thread->Slot = board.Slot;
        thread->TimeoutMS = TimeoutMS;
        thread->BelongToOpening(board.Slot, SlotOpening(board.Slot));
        thread->Start();
    } else {
        // A start that did not go out (the converter busy with an acquisition, the request
        // refused) delivers nothing: waiting for the samples would never end.
        uint16_t unused = 0;
        result = SoftwareStart(board, 0, &unused);
        if (result != KORVO_SUCCESS) return result;
    }

    std::vector<uint8_t> raw(static_cast<size_t>(count) * 2);
    result = ReadSamplePipe(board, raw.data(), static_cast<uint32_t>(raw.size()));
    if (thread) {
        thread->Terminate();
        thread->WaitFor();
        if (result == KORVO_SUCCESS && thread->TimedOut.load(std::memory_order_acquire)) result = KORVO_ERROR_TIMEOUT;
        thread.reset();
    }
    DecodeCounts(raw, scan.Samples);
    return result;
}

}  // namespace adc

// Gives the board TimeoutMS to see its trigger, polling each millisecond so that the start goes
// out within about a millisecond of the time-out and a terminate request is seen at once. The
// start goes out without the prologue, which may fill the record and belongs to the caller's
// thread. A board unplugged meanwhile gets nothing: the caller's read fails and ends the scan.
void TTimeoutTriggerThread::Execute() {
    adc::RunningBody running;
    TimedOut.store(false, std::memory_order_release);
    const auto limit = std::chrono::milliseconds(TimeoutMS);
    const auto start = std::chrono::steady_clock::now();
    do {
        if (WaitForTerminate(std::chrono::milliseconds(1))) return;
    } while (std::chrono::steady_clock::now() - start <= limit);
    if (DeviceTable[Slot].bGotHandle) RawVendorWrite(Slot, adc::kStartRequest, 0, 0, 0, nullptr);
    TimedOut.store(true, std::memory_order_release);
}

}  // namespace korvo
