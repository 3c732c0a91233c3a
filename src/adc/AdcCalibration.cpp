// Loading the converter's calibration tables: from a file, from a built-in recipe, or measured on
// the spot from the board's internal references; and saving what was loaded.
//
// The board holds two tables and takes an upload into the one that bit 2 of its CalMode selects:
// the bipolar table while CalMode is 5, the unipolar one while it is 1. A load therefore replaces
// the caller's configuration block with a working block of its own, all zero but for the bytes
// that select the table and set up the measurements, and writes the caller's block back on every
// way out.
//
// Calibration names (matched exactly):
//   ":AUTO:"            both tables measured from the references (low 0 V, high the voltage of the
//                       board's stored reference count in 0-10 V)
//   ":NORM:"            the table of a board whose references read their nominal 66 and 65087
//   ":1TO1:", ":NONE:"  the identity for both
// Any other name beginning with ':' is refused; everything else is a file: the bipolar table then
// the unipolar one (65536 little-endian words each), or a single table for the side the caller's
// block selects. The save file is written in the same format, table by table in upload order.
#include <chrono>
#include <functional>
#include <string_view>
#include <thread>
#include <vector>

#include "adc/AdcInternal.h"
#include "adc/CalTable.h"
#include "adc/CalUpload.h"
#include "core/Core.h"
#include "transport/Files.h"
#include "core/Guard.h"
#include "transport/BoardTransfers.h"

namespace korvo::adc {
namespace {


// CalMode of the working block: measure the internal reference, on the bipolar or unipolar side;
// bit 1 picks the high reference.
constexpr uint8_t kBipolarCalMode = kMeasureReference | kBipolarSide;
constexpr uint8_t kUnipolarCalMode = kMeasureReference;
constexpr uint8_t kHighReferenceBit = kHighReference;

// Range code 1 (+-10 V) for the bipolar pass, 0 (0-10 V) for the unipolar one, in range-code
// byte 0, for the sources that measure or carry both sides.
constexpr uint8_t kBipolarRange = 1;
constexpr uint8_t kUnipolarRange = 0;

// Reference measurements: channel 0 alone, 255 conversions after the settling one, started by
// software.
constexpr uint8_t kMeasureTriggerMode = 4;
constexpr uint8_t kMeasureOversample = 255;

// Windows of plausible raw readings. A reading outside means the board is not converting its
// reference (or is so far off that a table would make it worse): no table is computed from it.
constexpr double kHighReferenceFloor = 61440.0;
constexpr double kBipolarLowFloor = 32512.0;
constexpr double kBipolarLowCeiling = 33023.0;
constexpr double kUnipolarLowCeiling = 255.0;

// The converter settles this long after the reference selection changes.
constexpr auto kReferenceSettle = std::chrono::milliseconds(10);

// Request 186: 0 for a board with calibration tables, 50 for one without, or the transfer's error.
uint32_t QueryCalTables(BoardRef board) {
    uint8_t answer = 0xFF;
    uint32_t length = sizeof answer;
    const uint32_t result = VendorRead(board, kCalQueryRequest, 0, 0, &length, &answer);
    if (result != KORVO_SUCCESS) return result;
    return length == 1 && answer == kCalTablesAnswer ? KORVO_SUCCESS : KORVO_ERROR_NOT_SUPPORTED;
}

// Reads one table's image from a calibration file: the system's error, or KORVO_ERROR_SHORT when the file ends
// first.
uint32_t ReadTable(TFile &file, std::vector<uint8_t> &image) {
    image.resize(kCalTableBytes);
    uint32_t done = 0;
    const uint32_t result = file.Read(image.data(), kCalTableBytes, done);
    if (result != KORVO_SUCCESS) return result;
    return done < kCalTableBytes ? KORVO_ERROR_SHORT : KORVO_SUCCESS;
}

// One ADC_SetCalAndSave on a resolved slot, between saving and restoring the caller's block.
class TCalibration {
public:
    TCalibration(BoardRef board, uint32_t configBytes, TFile &save) : board_(board), save_(save), working_(configBytes) {}

    // Loads the tables `name` says. The result is the first failure: a table upload that failed
    // (the sequence goes on after it, so that the save file and the other table are still
    // written) or the failure that ended the sequence.
    uint32_t Run(std::string_view name) {
        const uint32_t result = Dispatch(name);
        return uploadResult_ != KORVO_SUCCESS ? uploadResult_ : result;
    }

private:
    // Makes the table image of one pass (0 bipolar, 1 unipolar), or fails.
    using TableSource = std::function<uint32_t(uint32_t pass, std::vector<uint8_t> &image)>;

    uint32_t Dispatch(std::string_view name) {
        if (name == ":AUTO:") return Measured();
        if (name == ":NORM:") return SameForBoth(NominalTable(ReferenceTarget(ReadReferenceCounts(board_))));
        if (name == ":1TO1:" || name == ":NONE:") return SameForBoth(IdentityTable());
        if (!name.empty() && name.front() == ':') return KORVO_ERROR_UNKNOWN_CAL_NAME;
        return FromFile(std::string(name).c_str());
    }

    // The recipes with one table for both sides; range-code byte 0 stays 0.
    uint32_t SameForBoth(const TCalTable &table) {
        const std::vector<uint8_t> image = TableBytes(table);
        return BothSides(false, [&](uint32_t, std::vector<uint8_t> &out) {
            out = image;
            return KORVO_SUCCESS;
        });
    }

    void WriteWorkingBlock() {
        uint32_t size = static_cast<uint32_t>(working_.size());
        WriteConfig(board_, working_.data(), &size);
    }

    // The bipolar pass, then the unipolar one: each selects its table with the working block,
    // makes its image and loads it. `setsRange` also puts the pass's +-10 V or 0-10 V range in
    // range-code byte 0, for the sources whose tables belong to those ranges.
    uint32_t BothSides(bool setsRange, const TableSource &source) {
        working_[kCalModeByte] = kBipolarCalMode;
        if (setsRange) working_[0] = kBipolarRange;
        for (uint32_t pass = 0; pass < 2; ++pass) {
            WriteWorkingBlock();
            std::vector<uint8_t> image;
            uint32_t result = source(pass, image);
            if (result == KORVO_SUCCESS) result = Load(image);
            if (result != KORVO_SUCCESS) return result;
            working_[kCalModeByte] = kUnipolarCalMode;
            if (setsRange) working_[0] = kUnipolarRange;
        }
        return KORVO_SUCCESS;
    }

    // Uploads a table into the side the board has selected and appends it to the save file. A
    // failed upload is remembered and the sequence goes on; a failed save write ends it.
    uint32_t Load(const std::vector<uint8_t> &image) {
        Upload(image);
        if (!save_.IsOpen()) return KORVO_SUCCESS;
        uint32_t done = 0;
        const uint32_t result = save_.Write(image.data(), kCalTableBytes, done);
        if (result != KORVO_SUCCESS) return result;
        return done < kCalTableBytes ? KORVO_ERROR_SHORT : KORVO_SUCCESS;
    }

    void Upload(const std::vector<uint8_t> &image) {
        const uint32_t result = UploadCalTable(board_, image);
        if (uploadResult_ == KORVO_SUCCESS) uploadResult_ = result;
    }

    // ":AUTO:". Each side is measured through the identity table, so that the readings are raw,
    // and gets the line that takes the low reference to 0 V and the high one to its ideal count.
    uint32_t Measured() {
        const double target = ReferenceTarget(ReadReferenceCounts(board_));
        const std::vector<uint8_t> identity = TableBytes(IdentityTable());
        return BothSides(true, [&](uint32_t pass, std::vector<uint8_t> &image) {
            const bool bipolar = pass == 0;
            Upload(identity);
            working_[kTriggerModeByte] = kMeasureTriggerMode;
            working_[kScanChannelsByte] = 0;
            working_[kOversampleByte] = kMeasureOversample;
            working_[kCalModeByte] |= kHighReferenceBit;
            const double high = MeasureReference(board_, working_);
            if (high < kHighReferenceFloor) return KORVO_ERROR_INVALID_DATA;
            std::this_thread::sleep_for(kReferenceSettle);
            working_[kCalModeByte] &= static_cast<uint8_t>(~kHighReferenceBit);
            const double low = MeasureReference(board_, working_);
            const bool lowInWindow =
                bipolar ? low >= kBipolarLowFloor && low <= kBipolarLowCeiling : low <= kUnipolarLowCeiling;
            if (!lowInWindow) return KORVO_ERROR_INVALID_DATA;
            std::this_thread::sleep_for(kReferenceSettle);
            image = TableBytes(LineTable({low, high, target, bipolar}));
            return KORVO_SUCCESS;
        });
    }

    // A calibration file: two tables load both sides; one table loads the side of the caller's
    // block, which is still on the board.
    uint32_t FromFile(const char *path) {
        TFile file;
        uint32_t result = file.OpenForRead(path);
        if (result != KORVO_SUCCESS) return result;
        uint64_t size = 0;
        result = file.Size(size);
        if (result != KORVO_SUCCESS) return result;
        if (size >= 2ull * kCalTableBytes)
            return BothSides(true, [&](uint32_t, std::vector<uint8_t> &image) { return ReadTable(file, image); });
        if (size < kCalTableBytes) return KORVO_ERROR_SHORT;
        std::vector<uint8_t> image;
        result = ReadTable(file, image);
        if (result != KORVO_SUCCESS) return result;
        file.Close();
        return Load(image);
    }

    BoardRef board_;
    TFile &save_;
    std::vector<uint8_t> working_;
    uint32_t uploadResult_ = KORVO_SUCCESS;
};

}  // namespace

// The save file is created before the source is looked at and keeps what was written when the
// load ends early. The caller's block is read first; when it cannot be read the call ends there,
// since writing back a block that was never read would replace the caller's configuration.
uint32_t SetCalAndSave(BoardRef board, const char *CalFileName, const char *SaveFileName) {
    if (!board.Record().bADCBulk) return KORVO_ERROR_FEATURE_MISSING;
    uint32_t result = QueryCalTables(board);
    if (result != KORVO_SUCCESS) return result;
    TFile save;
    if (SaveFileName != nullptr) {
        result = save.CreateForReadWrite(SaveFileName);
        if (result != KORVO_SUCCESS) return result;
    }
    const uint32_t configBytes = board.Record().ConfigBytes;
    std::vector<uint8_t> saved(configBytes);
    uint32_t size = configBytes;
    result = ReadConfig(board, saved.data(), &size);
    if (result != KORVO_SUCCESS) return result;

    TCalibration calibration(board, configBytes, save);
    result = calibration.Run(CalFileName != nullptr ? CalFileName : "");
    size = configBytes;
    WriteConfig(board, saved.data(), &size);
    return result;
}

}  // namespace korvo::adc

using namespace korvo;
using namespace korvo::adc;

uint32_t ADC_QueryCal(uint32_t DeviceIndex) {
    KORVO_GUARD_BEGIN
    const uint32_t result = PrepareCapability(DeviceIndex, &TDeviceData::bADCBulk);
    if (result != KORVO_SUCCESS) return result;
    return QueryCalTables(BoardRef{DeviceIndex});
    KORVO_GUARD_END
}

uint32_t ADC_SetCal(uint32_t DeviceIndex, const char *CalFileName) {
    return ADC_SetCalAndSave(DeviceIndex, CalFileName, nullptr);
}

uint32_t ADC_SetCalAndSave(uint32_t DeviceIndex, const char *CalFileName, const char *SaveFileName) {
    KORVO_GUARD_BEGIN
    const uint32_t result = PrepareDevice(DeviceIndex);
    if (result != KORVO_SUCCESS) return result;
    return SetCalAndSave(BoardRef{DeviceIndex}, CalFileName, SaveFileName);
    KORVO_GUARD_END
}

// Without a block to write or a calibration to load there is nothing to do, and the board is not
// looked at.
uint32_t ADC_Initialize(uint32_t DeviceIndex, uint8_t *pConfigBuf, uint32_t *ConfigBufSize,
                        const char *CalFileName) {
    KORVO_GUARD_BEGIN
    const bool writesBlock = pConfigBuf != nullptr && ConfigBufSize != nullptr && *ConfigBufSize != 0;
    if (!writesBlock && CalFileName == nullptr) return KORVO_SUCCESS;
    uint32_t result = PrepareDevice(DeviceIndex);
    if (result != KORVO_SUCCESS) return result;
    const BoardRef board{DeviceIndex};
    if (writesBlock) {
        result = WriteConfig(board, pConfigBuf, ConfigBufSize);
        if (result != KORVO_SUCCESS) return result;
    }
    if (CalFileName != nullptr) return SetCalAndSave(board, CalFileName, nullptr);
    return result;
    KORVO_GUARD_END
}
