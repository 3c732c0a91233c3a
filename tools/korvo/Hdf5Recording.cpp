// Recordings in HDF5 (the layout is described in Recording.h), written as the scans arrive and
// read back one channel at a time.
//
// The file is written in HDF5's single-writer/multiple-reader mode (SWMR): the library then orders
// its metadata writes so that the file on disk is consistent at every moment, not only after a
// flush, and a recording cut off by a crash or a SIGKILL reads up to its last flush (about every
// half second here). Such a file is opened for SWMR reading (h5py: swmr=True; `h5clear -s FILE`
// makes it an ordinary file again). A recording that ends normally is an ordinary file: the
// attributes known only at the end are added after the SWMR phase, since a SWMR writer can add no
// new attribute.
#include <hdf5.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cerrno>
#include <cstring>
#include <utility>

#include "Recording.h"
#include "Tool.h"

namespace korvo_tool {

namespace {

// An HDF5 identifier closed with its own close function.
class Hid {
public:
    Hid() = default;
    // Takes over an id straight from an HDF5 call. A failed call's negative id may be passed too:
    // ok() is then false and nothing is closed.
    Hid(hid_t id, herr_t (*close)(hid_t)) : Id(id), Close(close) {}
    Hid(Hid &&other) noexcept : Id(other.Id), Close(other.Close) { other.Id = -1; }
    // The id held before goes to the other object and is closed when that one dies. Assigning an
    // empty Hid() therefore closes the old id by the end of the statement, which Finish uses for
    // its datasets.
    Hid &operator=(Hid &&other) noexcept {
        std::swap(Id, other.Id);
        std::swap(Close, other.Close);
        return *this;
    }
    ~Hid() {
        if (Id >= 0 && Close) Close(Id);
    }
    hid_t get() const { return Id; }
    // Gives up ownership so that the caller can close the id itself and test the result, which the
    // destructor ignores.
    hid_t release() { return std::exchange(Id, -1); }
    bool ok() const { return Id >= 0; }

private:
    hid_t Id = -1;
    herr_t (*Close)(hid_t) = nullptr;
};

void QuietErrors() {
    // No clean-up of HDF5's at exit: after a failed write (a full disk) a file may stay open, and
    // HDF5 closing it again at exit crashes. The tool closes its files itself.
    static const bool once = [] {
        // Takes effect only when called before HDF5 initialises itself, so the writer and
        // OpenRecording both call QuietErrors ahead of their other HDF5 calls. The static makes it
        // run once per process.
        H5dont_atexit();
        return true;
    }();
    (void)once;
    // The tool tells every failure itself; HDF5's own stack dumps would only repeat it.
    H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr);
}

// In memory a value of this type is a char pointer, not the characters. Writers therefore pass the
// address of a pointer, and a reader gets back a pointer to memory that HDF5 allocated.
Hid StringType() {
    Hid type(H5Tcopy(H5T_C_S1), H5Tclose);
    H5Tset_size(type.get(), H5T_VARIABLE);
    H5Tset_cset(type.get(), H5T_CSET_UTF8);
    return type;
}

// Attributes of the file's root: a scalar or a one-dimensional array.
bool PutAttribute(hid_t at, const char *name, hid_t fileType, hid_t memType, const void *data, size_t count,
                  bool scalar) {
    const hsize_t dims[1] = {count};
    Hid space(scalar ? H5Screate(H5S_SCALAR) : H5Screate_simple(1, dims, nullptr), H5Sclose);
    Hid attr(H5Acreate2(at, name, fileType, space.get(), H5P_DEFAULT, H5P_DEFAULT), H5Aclose);
    // A failed create leaves attr empty and skips the write. Failures come back as false, so that
    // callers can chain the puts and report once.
    return attr.ok() && H5Awrite(attr.get(), memType, data) >= 0;
}

bool PutString(hid_t at, const char *name, const std::string &value) {
    Hid type = StringType();
    const char *text = value.c_str();
    return PutAttribute(at, name, type.get(), type.get(), &text, 1, true);
}

bool PutStrings(hid_t at, const char *name, const std::vector<std::string> &values) {
    Hid type = StringType();
    // These pointers borrow from values, which has to outlive the write below.
    std::vector<const char *> texts;
    for (const auto &v : values) texts.push_back(v.c_str());
    return PutAttribute(at, name, type.get(), type.get(), texts.data(), texts.size(), false);
}

// T must be the C++ type that memType describes, since HDF5 reads the value through a bare
// pointer. Callers with a literal or a converted value name T explicitly for this reason; fileType
// may differ, and HDF5 converts.
template <typename T>
bool PutScalar(hid_t at, const char *name, hid_t fileType, hid_t memType, T value) {
    return PutAttribute(at, name, fileType, memType, &value, 1, true);
}

template <typename T>
bool PutArray(hid_t at, const char *name, hid_t fileType, hid_t memType, const std::vector<T> &values) {
    return PutAttribute(at, name, fileType, memType, values.data(), values.size(), false);
}

// One row of /gaps as the tool holds it.
struct GapRow {
    // Reason is borrowed from the RecordingGap being written, so a row lives no longer than that
    // call.
    uint64_t Scan, Count;
    const char *Reason;
};

// Calls come in the order constructor, Begin, any mix of Write, Gap and Flush, then Finish. The
// constructor makes both datasets because a SWMR writer can add no new objects; after Begin they
// can only grow. Scans collect in Stage and reach HDF5 when a chunk's worth is there, or earlier
// at a gap or a flush.
class Hdf5Writer : public RecordingWriter {
public:
    Hdf5Writer(const std::string &path, const RecordingInfo &info)
        : Path(path), Channels(static_cast<hsize_t>(info.Channels.size())) {
        QuietErrors();
        Hid fapl(H5Pcreate(H5P_FILE_ACCESS), H5Pclose);
        // SWMR writing needs the newer file format that these bounds select; without them Begin
        // would fail.
        H5Pset_libver_bounds(fapl.get(), H5F_LIBVER_LATEST, H5F_LIBVER_LATEST);
        errno = 0;
        File = Hid(H5Fcreate(path.c_str(), H5F_ACC_TRUNC, H5P_DEFAULT, fapl.get()), H5Fclose);
        if (!File.ok()) ThrowFileError("creating", path, errno ? errno : EIO, "a file the tool may create or overwrite");

        // About 64 KiB a chunk, whole scans.
        ChunkRows = std::max<hsize_t>(1, 32768 / Channels);
        // With 4 channels a chunk is 32768 / 4 = 8192 scans, or 65536 bytes. Above 32768 channels
        // the division gives 0 and the max keeps one scan. The channel list must not be empty, as
        // its size is the divisor.
        Stage.reserve(ChunkRows * Channels);
        // Both datasets start with no rows and an unlimited first dimension, which HDF5 allows
        // only with a chunked layout.
        const hsize_t dims[2] = {0, Channels}, maxDims[2] = {H5S_UNLIMITED, Channels}, chunk[2] = {ChunkRows, Channels};
        Hid space(H5Screate_simple(2, dims, maxDims), H5Sclose);
        Hid dcpl(H5Pcreate(H5P_DATASET_CREATE), H5Pclose);
        H5Pset_chunk(dcpl.get(), 2, chunk);
        Counts = Hid(H5Dcreate2(File.get(), "counts", H5T_STD_U16LE, space.get(), H5P_DEFAULT, dcpl.get(), H5P_DEFAULT),
                     H5Dclose);

        Hid text = StringType();
        FileGap = Hid(H5Tcreate(H5T_COMPOUND, 8 + 8 + sizeof(char *)), H5Tclose);
        H5Tinsert(FileGap.get(), "scan", 0, H5T_STD_U64LE);
        H5Tinsert(FileGap.get(), "count", 8, H5T_STD_U64LE);
        H5Tinsert(FileGap.get(), "reason", 16, text.get());
        H5Tpack(FileGap.get());
        // The memory type follows the compiler's layout of GapRow, the file type a fixed one. HDF5
        // matches the members of the two by name, so the names must stay equal in both.
        MemGap = Hid(H5Tcreate(H5T_COMPOUND, sizeof(GapRow)), H5Tclose);
        H5Tinsert(MemGap.get(), "scan", HOFFSET(GapRow, Scan), H5T_NATIVE_UINT64);
        H5Tinsert(MemGap.get(), "count", HOFFSET(GapRow, Count), H5T_NATIVE_UINT64);
        H5Tinsert(MemGap.get(), "reason", HOFFSET(GapRow, Reason), text.get());
        const hsize_t gapDims[1] = {0}, gapMax[1] = {H5S_UNLIMITED}, gapChunk[1] = {64};
        Hid gapSpace(H5Screate_simple(1, gapDims, gapMax), H5Sclose);
        Hid gapDcpl(H5Pcreate(H5P_DATASET_CREATE), H5Pclose);
        H5Pset_chunk(gapDcpl.get(), 1, gapChunk);
        Gaps = Hid(H5Dcreate2(File.get(), "gaps", FileGap.get(), gapSpace.get(), H5P_DEFAULT, gapDcpl.get(), H5P_DEFAULT),
                   H5Dclose);
        if (!Counts.ok() || !Gaps.ok()) Fail("creating");
    }

    // The attributes, then the SWMR phase: a SWMR writer can add none.
    void Begin(const RecordingInfo &info) override {
        errno = 0;
        if (!PutInfo(info) || H5Fstart_swmr_write(File.get()) < 0) Fail("creating");
    }

    // Splits the scans at the point where the stage is full. With chunks of 8192 scans and 8000
    // staged, 500 new scans become 192 that fill and write the stage and 308 that start the next
    // one.
    void Write(const uint16_t *counts, uint64_t scans, uint64_t) override {
        while (scans) {
            const hsize_t room = ChunkRows - Stage.size() / Channels;
            const hsize_t take = std::min<hsize_t>(room, scans);
            Stage.insert(Stage.end(), counts, counts + take * Channels);
            counts += take * Channels;
            scans -= take;
            if (Stage.size() == ChunkRows * Channels) WriteStage();
        }
    }

    void Gap(const RecordingGap &gap) override {
        // Scans handed over before the gap go into /counts first, so the row is not put down ahead
        // of them.
        WriteStage();
        const hsize_t newSize[1] = {GapRows + 1}, start[1] = {GapRows}, one[1] = {1};
        GapRow row{gap.Scan, gap.Count, gap.Reason.c_str()};
        errno = 0;
        if (H5Dset_extent(Gaps.get(), newSize) < 0) Fail("writing");
        // The space is a copy of the extent at the time of the call, so it is fetched after the
        // dataset has grown; an older copy would not contain the new row.
        Hid fileSpace(H5Dget_space(Gaps.get()), H5Sclose);
        Hid memSpace(H5Screate_simple(1, one, nullptr), H5Sclose);
        H5Sselect_hyperslab(fileSpace.get(), H5S_SELECT_SET, start, nullptr, one, nullptr);
        if (H5Dwrite(Gaps.get(), MemGap.get(), memSpace.get(), fileSpace.get(), H5P_DEFAULT, &row) < 0) Fail("writing");
        ++GapRows;
        // A gap is rare and its text lives apart from the row: put both down at once.
        Flush();
    }

    // Also writes a stage that is only partly full, so everything handed over so far is included.
    // Later stages may then straddle two chunks in the file; their place comes from Rows, so the
    // order of the scans holds.
    void Flush() override {
        WriteStage();
        errno = 0;
        if (H5Fflush(File.get(), H5F_SCOPE_LOCAL) < 0) Fail("writing");
    }

    void Finish(bool complete, uint64_t scans) override {
        Flush();
        // The datasets are closed first: by default HDF5 keeps a file open underneath while
        // objects in it are open, and the reopening below needs it really closed.
        Counts = Hid();
        Gaps = Hid();
        errno = 0;
        // Released before closing, so that a failure is seen here and the destructor does not
        // close the same id again.
        if (H5Fclose(File.release()) < 0) Fail("closing");
        // The attributes of the end, in an ordinary (non-SWMR) session.
        Hid fapl(H5Pcreate(H5P_FILE_ACCESS), H5Pclose);
        H5Pset_libver_bounds(fapl.get(), H5F_LIBVER_LATEST, H5F_LIBVER_LATEST);
        Hid again(H5Fopen(Path.c_str(), H5F_ACC_RDWR, fapl.get()), H5Fclose);
        if (!again.ok() ||
            !PutScalar<int32_t>(again.get(), "complete", H5T_STD_I32LE, H5T_NATIVE_INT32, complete ? 1 : 0) ||
            !PutScalar<uint64_t>(again.get(), "scans", H5T_STD_U64LE, H5T_NATIVE_UINT64, scans))
            Fail("closing");
        // Closing can still write metadata, so its result counts: the recording is finished only
        // when this succeeds.
        errno = 0;
        if (H5Fclose(again.release()) < 0) Fail("closing");
    }

private:
    // The per-channel arrays run in the order of the columns of /counts. ReadRecordedChannel finds
    // the attributes by these names and accepts only format_version 1, so a change to the layout
    // has to be made on both sides. The chain stops at the first failure.
    bool PutInfo(const RecordingInfo &info) {
        const hid_t root = File.get();
        std::vector<int32_t> channels(info.Channels.begin(), info.Channels.end());
        std::vector<std::string> ranges;
        std::vector<double> perCount, offset;
        for (uint8_t code : info.RangeCodes) {
            const char *name = KORVO_RangeName(code);
            // A code without a name still gets an entry, an empty one, so that ranges keeps one
            // value per code.
            ranges.push_back(name ? name : "");
            // volts = counts * per-count + offset is the converter's rule itself: a count of 0
            // gives the offset and each count adds the same step.
            offset.push_back(CountsToVolts(0, code));
            perCount.push_back(CountsToVolts(1, code) - CountsToVolts(0, code));
        }
        return PutString(root, "format", "korvo-recording") &&
               PutScalar<int32_t>(root, "format_version", H5T_STD_I32LE, H5T_NATIVE_INT32, 1) &&
               PutArray(root, "channels", H5T_STD_I32LE, H5T_NATIVE_INT32, channels) &&
               PutStrings(root, "ranges", ranges) &&
               PutArray(root, "range_codes", H5T_STD_U8LE, H5T_NATIVE_UINT8, info.RangeCodes) &&
               PutArray(root, "volts_per_count", H5T_IEEE_F64LE, H5T_NATIVE_DOUBLE, perCount) &&
               PutArray(root, "volts_offset", H5T_IEEE_F64LE, H5T_NATIVE_DOUBLE, offset) &&
               PutScalar(root, "scan_rate_hz", H5T_IEEE_F64LE, H5T_NATIVE_DOUBLE, info.Rate) &&
               PutScalar(root, "rate_requested_hz", H5T_IEEE_F64LE, H5T_NATIVE_DOUBLE, info.RateRequested) &&
               PutString(root, "start_time_utc", info.StartTimeUtc) &&
               PutString(root, "start_time_source", info.StartTimeSource) &&
               PutScalar<int32_t>(root, "board_product_id", H5T_STD_I32LE, H5T_NATIVE_INT32,
                                  static_cast<int32_t>(info.ProductID)) &&
               PutString(root, "board_name", info.BoardName) && PutString(root, "board_serial", info.BoardSerial) &&
               PutString(root, "library_version", KORVO_GetVersion()) &&
               PutString(root, "tool_version", KORVO_TOOL_VERSION);
    }

    // Appends the staged scans as rows from Rows on and empties the stage. With nothing staged it
    // returns at once, so Flush and Gap can call it at any time.
    void WriteStage() {
        const hsize_t rows = Stage.size() / Channels;
        if (rows == 0) return;
        const hsize_t newSize[2] = {Rows + rows, Channels}, start[2] = {Rows, 0}, count[2] = {rows, Channels};
        errno = 0;
        if (H5Dset_extent(Counts.get(), newSize) < 0) Fail("writing");
        Hid fileSpace(H5Dget_space(Counts.get()), H5Sclose);
        Hid memSpace(H5Screate_simple(2, count, nullptr), H5Sclose);
        H5Sselect_hyperslab(fileSpace.get(), H5S_SELECT_SET, start, nullptr, count, nullptr);
        if (H5Dwrite(Counts.get(), H5T_NATIVE_UINT16, memSpace.get(), fileSpace.get(), H5P_DEFAULT, Stage.data()) < 0)
            Fail("writing");
        // Moved on only after the write succeeded: Fail reports Rows as the scans written before,
        // and the next stage starts there.
        Rows += rows;
        Stage.clear();
    }

    // HDF5 can fail without setting errno, so EIO stands in when it is 0. Callers clear errno
    // before their HDF5 calls, or an old unrelated error would be reported.
    [[noreturn]] void Fail(const char *doing) {
        const int err = errno ? errno : EIO;
        ThrowFileError(doing, Path, err,
                       std::to_string(Rows) + " scans were written before; the recording stopped there");
    }

    // Kept for the error messages and because Finish opens the file a second time by name.
    std::string Path;
    hsize_t Channels, ChunkRows = 1;
    // Members are destroyed in reverse order, so without Finish the types and datasets are still
    // closed before the file. Scans left in Stage are not written in that case.
    Hid File, Counts, Gaps, FileGap, MemGap;
    std::vector<uint16_t> Stage;  // scans of the chunk being filled
    hsize_t Rows = 0, GapRows = 0;
};

}  // namespace

namespace {

// What a reader of recordings is told when a file is not one.
[[noreturn]] void NotARecording(const std::string &path, const std::string &why) {
    throw UsageError(path + ": not a korvo recording (" + why + "; expected a file of korvo adc acquire --out FILE.h5)");
}

Hid OpenRecording(const std::string &path) {
    struct stat st {};
    // Tested before HDF5 is asked, since its own messages are silenced: a missing or unreachable
    // file is told in the system's words.
    if (stat(path.c_str(), &st) != 0)
        throw UsageError(path + ": " + std::strerror(errno) + " (expected a recording of korvo adc acquire --out FILE.h5)");
    QuietErrors();
    // The result is 0 for another kind of file and negative when the test itself fails; both are
    // refused.
    if (H5Fis_hdf5(path.c_str()) <= 0) NotARecording(path, "not an HDF5 file");
    Hid file(H5Fopen(path.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT), H5Fclose);
    // A recording cut off while it was written is still marked as being written in SWMR mode.
    if (!file.ok()) file = Hid(H5Fopen(path.c_str(), H5F_ACC_RDONLY | H5F_ACC_SWMR_READ, H5P_DEFAULT), H5Fclose);
    if (!file.ok()) NotARecording(path, "HDF5 cannot open it");
    return file;
}

Hid OpenAttribute(hid_t file, const std::string &path, const char *name) {
    Hid attr(H5Aexists(file, name) > 0 ? H5Aopen(file, name, H5P_DEFAULT) : -1, H5Aclose);
    if (!attr.ok()) NotARecording(path, std::string("no attribute ") + name);
    return attr;
}

// Reads both kinds of HDF5 string: the variable-length ones this tool writes and fixed-length
// ones, as other programs may store them.
std::string GetString(hid_t file, const std::string &path, const char *name) {
    Hid attr = OpenAttribute(file, path, name);
    Hid type(H5Aget_type(attr.get()), H5Tclose);
    if (H5Tget_class(type.get()) != H5T_STRING) NotARecording(path, std::string(name) + " is not a string");
    if (H5Tis_variable_str(type.get()) > 0) {
        Hid memType = StringType();
        char *text = nullptr;
        if (H5Aread(attr.get(), memType.get(), &text) < 0 || !text) NotARecording(path, std::string("unreadable ") + name);
        std::string value = text;
        // HDF5 allocated the text, so HDF5 must free it; the copy above has to come first.
        H5free_memory(text);
        return value;
    }
    std::string value(H5Tget_size(type.get()), '\0');
    if (H5Aread(attr.get(), type.get(), value.data()) < 0) NotARecording(path, std::string("unreadable ") + name);
    // A fixed-length string may be padded with zeros or fill its size with none. Without a zero,
    // find gives npos and substr keeps the whole value.
    return value.substr(0, value.find('\0'));
}

// T must match memType; the file's own number type may differ, so the 32-bit channels come back as
// 64-bit. A scalar yields one value, and the result is never empty, which lets callers read the
// first element unchecked.
template <typename T>
std::vector<T> GetNumbers(hid_t file, const std::string &path, const char *name, hid_t memType) {
    Hid attr = OpenAttribute(file, path, name);
    Hid space(H5Aget_space(attr.get()), H5Sclose);
    const hssize_t points = H5Sget_simple_extent_npoints(space.get());
    std::vector<T> values(points > 0 ? static_cast<size_t>(points) : 0);
    if (values.empty() || H5Aread(attr.get(), memType, values.data()) < 0)
        NotARecording(path, std::string(name) + " is not a number or an array of numbers");
    return values;
}

}  // namespace

// Returns one channel's scans in volts together with the scan rate. A negative channel selects the
// first column. The layout is checked in full before any samples are read.
RecordedChannel ReadRecordedChannel(const std::string &path, int channel) {
    Hid file = OpenRecording(path);
    const hid_t f = file.get();
    if (GetString(f, path, "format") != "korvo-recording") NotARecording(path, "its format is not \"korvo-recording\"");
    const auto version = GetNumbers<int64_t>(f, path, "format_version", H5T_NATIVE_INT64);
    if (version.size() != 1 || version[0] != 1)
        NotARecording(path, "format_version " + std::to_string(version[0]) + "; this korvo reads version 1");
    const auto channels = GetNumbers<int64_t>(f, path, "channels", H5T_NATIVE_INT64);
    const auto perCount = GetNumbers<double>(f, path, "volts_per_count", H5T_NATIVE_DOUBLE);
    const auto offset = GetNumbers<double>(f, path, "volts_offset", H5T_NATIVE_DOUBLE);
    const auto rate = GetNumbers<double>(f, path, "scan_rate_hz", H5T_NATIVE_DOUBLE);
    if (perCount.size() != channels.size() || offset.size() != channels.size())
        NotARecording(path, "volts_per_count and volts_offset do not have one value per channel");
    // Written as !(rate > 0) so that NaN is refused too; infinity needs the separate test.
    if (rate.size() != 1 || !(rate[0] > 0) || !std::isfinite(rate[0])) NotARecording(path, "scan_rate_hz is not a rate");

    Hid counts(H5Lexists(f, "counts", H5P_DEFAULT) > 0 ? H5Dopen2(f, "counts", H5P_DEFAULT) : -1, H5Dclose);
    if (!counts.ok()) NotARecording(path, "no /counts");
    Hid space(H5Dget_space(counts.get()), H5Sclose);
    hsize_t dims[2] = {0, 0};
    // The order matters: the number of dimensions is confirmed as 2 before the sizes are written
    // into the two-element array.
    if (H5Sget_simple_extent_ndims(space.get()) != 2 || H5Sget_simple_extent_dims(space.get(), dims, nullptr) != 2 ||
        dims[1] != channels.size())
        NotARecording(path, "/counts is not scans by channels");

    size_t column = 0;
    if (channel >= 0) {
        auto found = std::find(channels.begin(), channels.end(), channel);
        if (found == channels.end()) {
            std::string list;
            for (auto c : channels) list += (list.empty() ? "" : ", ") + std::to_string(c);
            throw UsageError(path + ": channel " + std::to_string(channel) + " is not in the recording (its channels: " +
                             list + ")");
        }
        // The column is the channel's position in the list, not its number: with channels 0, 2 and
        // 5, channel 5 is column 2.
        column = static_cast<size_t>(found - channels.begin());
    }
    if (dims[0] == 0) throw UsageError(path + ": the recording holds no scans");
    if (dims[0] > UINT32_MAX)
        throw UsageError(path + ": " + std::to_string(dims[0]) + " scans are too many to play (at most 4294967295)");

    RecordedChannel out{std::vector<double>(dims[0]), rate[0]};
    std::vector<uint16_t> block;
    for (hsize_t row = 0; row < dims[0];) {
        // At most 1048576 scans a pass, which bounds the raw buffer: 2500000 scans are read as
        // 1048576, 1048576 and 402848.
        const hsize_t rows = std::min<hsize_t>(dims[0] - row, 1 << 20);
        const hsize_t start[2] = {row, column}, count[2] = {rows, 1};
        Hid mem(H5Screate_simple(1, &rows, nullptr), H5Sclose);
        // H5S_SELECT_SET replaces the selection of the pass before, so one file space serves the
        // whole loop. It picks a single column, and mem has the same number of points in one
        // dimension.
        H5Sselect_hyperslab(space.get(), H5S_SELECT_SET, start, nullptr, count, nullptr);
        block.resize(rows);
        if (H5Dread(counts.get(), H5T_NATIVE_UINT16, mem.get(), space.get(), H5P_DEFAULT, block.data()) < 0)
            throw UsageError(path + ": /counts cannot be read at scan " + std::to_string(row));
        // With a step of 0.00030517578125 V and an offset of -10 V, a count of 32768 becomes 10 -
        // 10 = 0 V.
        for (hsize_t i = 0; i < rows; ++i) out.Volts[row + i] = block[i] * perCount[column] + offset[column];
        row += rows;
    }
    return out;
}

void CheckHdf5Output(const std::string &path) {
    if (path == "-") throw UsageError("--out: an HDF5 recording needs a file (--out FILE.h5), not stdout");
}

// The path is checked here as well, so a caller that skipped the check cannot create a file named
// "-". An existing file is emptied at this point, before Begin is called.
std::unique_ptr<RecordingWriter> OpenHdf5Writer(const std::string &path, const RecordingInfo &info) {
    CheckHdf5Output(path);
    return std::make_unique<Hdf5Writer>(path, info);
}

}  // namespace korvo_tool
