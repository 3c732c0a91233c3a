"""Recordings in HDF5, written by `board.record` / `board.ai.record` and by `korvo adc acquire
--out FILE.h5`, and read back: `korvo.load(path)` gives a korvo.Capture (volts, times, rate,
channels, ranges, gaps, complete), `read(path)` the Recording with the file's attributes.

    cap = korvo.load("cap.h5")
    cap.volts, cap.times  # float64 (scans, channels) and (scans,): the gaps counted in the times
    rec = korvo.recording.read("cap.h5")
    rec.counts        # uint16 (scans, channels): the counts as the board sent them
    rec.volts         # float64 (scans, channels): counts * volts_per_count + volts_offset
    rec.channels      # board channel numbers, one per column
    rec.rate          # scans per second the board made
    rec.gaps          # [Gap(scan, count, reason)]: `count` scans missing before row `scan`
    rec.times         # seconds of each row since the start, the gaps counted in
    rec.attrs         # every attribute of the file's root

The layout (an HDF5 file): /counts uint16 (scans, channels), extendible; /gaps a table of scan,
count and reason; the root's attributes format ("korvo-recording"), format_version (1),
channels, ranges, range_codes, volts_per_count, volts_offset, scan_rate_hz, rate_requested_hz,
start_time_utc, start_time_source, board_product_id, board_name, board_serial,
library_version, tool_version, and, written when the recording ended, complete and scans.
/counts' length is what was recorded: a recording cut off by a crash has no complete or scans
attribute and holds every scan up to its last flush.

Needs h5py (Debian: python3-h5py).
"""

import datetime
import os
import time
from typing import TYPE_CHECKING, Any, Dict, List, NamedTuple, Optional, Union

import numpy as np

from .capture import Capture, Gap

if TYPE_CHECKING:
    from .ai import AnalogInput, ChannelsLike, RangeLike

FORMAT = "korvo-recording"
FORMAT_VERSION = 1
GAP_REASON = "the file was written slower than the board sent"
FLUSH_SECONDS = 0.5     # a recording cut off keeps what was written up to half a second before
CHUNK_SAMPLES = 32768   # about 64 KiB of /counts a chunk, whole scans

#: A file's path: a str or an os.PathLike.
PathLike = Union[str, "os.PathLike[str]"]


class RecordingError(ValueError):
    """A file that is not a recording of this layout, or a channel it does not hold."""


def _text(value: Any) -> str:
    if isinstance(value, bytes):
        return value.decode("utf-8", "replace")
    return str(value)


def open_file(path: PathLike) -> Any:
    """The h5py File of a recording (or any HDF5 file), also of one cut off while it was written;
    RecordingError for a file HDF5 cannot open."""
    import h5py

    try:
        return h5py.File(path, "r")
    except FileNotFoundError:
        raise
    except OSError as plain:
        # A recording cut off while it was written is still marked as being written (the tool
        # writes in HDF5's single-writer/multiple-reader mode): it opens for SWMR reading.
        try:
            return h5py.File(path, "r", swmr=True)
        except OSError:
            raise RecordingError("%s: not an HDF5 file HDF5 can open (%s)" % (path, plain)) from None


class Recording:
    """A recording read into memory: see the module's documentation for its fields."""

    def __init__(self, path: PathLike, counts: np.ndarray, attrs: Dict[str, Any], gaps: List[Gap]) -> None:
        self.path = path
        self.counts = counts
        self.attrs = attrs
        self.gaps = gaps
        self.channels = [int(c) for c in np.atleast_1d(attrs["channels"])]
        self.rate = float(attrs["scan_rate_hz"])
        self.volts_per_count = np.atleast_1d(np.asarray(attrs["volts_per_count"], dtype=np.float64))
        self.volts_offset = np.atleast_1d(np.asarray(attrs["volts_offset"], dtype=np.float64))

    @property
    def scans(self) -> int:
        return len(self.counts)

    @property
    def complete(self) -> Optional[bool]:
        """True when every scan asked was written, False when it was interrupted, None when the
        recording was cut off before its end was written."""
        value = self.attrs.get("complete")
        return None if value is None else bool(value)

    @property
    def volts(self) -> np.ndarray:
        """float64 (scans, channels): counts * volts_per_count + volts_offset."""
        return self.counts.astype(np.float64) * self.volts_per_count + self.volts_offset

    @property
    def scan_index(self) -> np.ndarray:
        """The acquisition's index of each row: the row number plus the scans lost before it."""
        index = np.arange(self.scans, dtype=np.uint64)
        for gap in self.gaps:
            index[gap.scan:] += np.uint64(gap.count)
        return index

    @property
    def times(self) -> np.ndarray:
        """Seconds of each row since the first scan, the scans lost before it counted in."""
        return self.scan_index / self.rate

    def column(self, channel: Optional[int] = None) -> int:
        """The column of a board channel number (None: the first channel)."""
        if channel is None or channel == -1:
            return 0
        if channel not in self.channels:
            raise RecordingError("%s: channel %d is not in the recording (its channels: %s)"
                                 % (self.path, channel, ", ".join(map(str, self.channels))))
        return self.channels.index(channel)

    def channel_volts(self, channel: Optional[int] = None) -> np.ndarray:
        """One channel in volts (None: the first)."""
        i = self.column(channel)
        return self.counts[:, i].astype(np.float64) * self.volts_per_count[i] + self.volts_offset[i]


def read(path: PathLike) -> Recording:
    """Reads a recording: a Recording, or RecordingError for a file not in the layout."""
    with open_file(path) as f:
        attrs = {name: (_text(value) if isinstance(value, (bytes, str)) else value) for name, value in f.attrs.items()}
        if attrs.get("format") != FORMAT:
            raise RecordingError("%s: not a korvo recording (its format is %r, not %r)"
                                 % (path, attrs.get("format"), FORMAT))
        version = int(np.asarray(attrs.get("format_version", -1)))
        if version != FORMAT_VERSION:
            raise RecordingError("%s: format_version %d; this package reads version %d" % (path, version, FORMAT_VERSION))
        for name in ("channels", "volts_per_count", "volts_offset", "scan_rate_hz"):
            if name not in attrs:
                raise RecordingError("%s: not a korvo recording (no attribute %s)" % (path, name))
        if "counts" not in f or f["counts"].ndim != 2:
            raise RecordingError("%s: not a korvo recording (no /counts of scans by channels)" % path)
        counts = f["counts"][...]
        gaps = []
        if "gaps" in f:
            gaps = [Gap(int(g["scan"]), int(g["count"]), _text(g["reason"])) for g in f["gaps"][...]]
    if "ranges" in attrs:
        attrs["ranges"] = [_text(r) for r in np.atleast_1d(attrs["ranges"])]
    rec = Recording(path, counts, attrs, gaps)
    if counts.shape[1] != len(rec.channels) or len(rec.volts_per_count) != len(rec.channels) \
            or len(rec.volts_offset) != len(rec.channels):
        raise RecordingError("%s: not a korvo recording (the channels, their scaling and /counts disagree)" % path)
    return rec


def load(path: PathLike) -> Capture:
    """Reads a recording as a korvo.Capture: .volts (scans, channels), .times (seconds since the
    first scan, the gaps counted in), .counts, .rate, .channels, .ranges, .gaps, .complete and
    .start_time (None when the file's text is not a time). RecordingError for a file not in the
    layout."""
    rec = read(path)
    codes = [int(c) for c in np.atleast_1d(rec.attrs.get("range_codes", [0] * len(rec.channels)))]
    ranges = rec.attrs.get("ranges") or [""] * len(rec.channels)
    start = None
    try:
        start = datetime.datetime.strptime(rec.attrs.get("start_time_utc", ""), "%Y-%m-%dT%H:%M:%S.%fZ")
        start = start.replace(tzinfo=datetime.timezone.utc)
    except (TypeError, ValueError):
        pass
    return Capture(rec.volts, rec.rate, rec.channels, ranges, codes, counts=rec.counts, start_time=start,
                   start_time_source=_text(rec.attrs.get("start_time_source", "")), gaps=rec.gaps,
                   complete=rec.complete)


# --- writing ----------------------------------------------------------------------------------

class Recorded(NamedTuple):
    """What board.record wrote: `scans` rows at `rate` scans/s into `path`; `complete` as the
    file says; `interrupted` when Ctrl-C ended it before its length; `scans_lost` in `gaps`
    gaps (the file's /gaps)."""

    path: str
    scans: int
    rate: float
    complete: bool
    interrupted: bool
    scans_lost: int
    gaps: int


def scans_of(duration: float, rate: float) -> int:
    """The scans of `duration` seconds at `rate`: a product a rounding error away from a whole
    number is that number (0.3 s at 1000 scans/s are 300 scans, not 301), else rounded up."""
    x = duration * rate
    nearest = round(x)
    scans = nearest if abs(x - nearest) <= 1e-9 * max(1.0, x) else int(np.ceil(x))
    return max(1, int(scans))


class Writer:
    """A recording being written, in the tool's layout and the same way: the datasets at once,
    the attributes once the acquisition has started, then HDF5's single-writer/multiple-reader
    mode, in which the file on disk is consistent at every moment, and, at the end, complete and
    scans in an ordinary session (a SWMR writer can add no attribute)."""

    def __init__(self, path: PathLike, channels: int) -> None:
        import h5py

        self.path = os.fspath(path)
        self._h5py = h5py
        self.file = h5py.File(self.path, "w", libver="latest")
        rows = max(1, CHUNK_SAMPLES // channels)
        self.counts = self.file.create_dataset("counts", shape=(0, channels), maxshape=(None, channels),
                                               dtype="<u2", chunks=(rows, channels))
        gap = np.dtype([("scan", "<u8"), ("count", "<u8"), ("reason", h5py.string_dtype())])
        self.gaps = self.file.create_dataset("gaps", shape=(0,), maxshape=(None,), dtype=gap, chunks=(64,))
        self.rows = 0
        self._flushed = time.monotonic()

    def begin(self, attrs: Dict[str, Any]) -> None:
        for name, value in attrs.items():
            self.file.attrs[name] = value
        self.file.swmr_mode = True

    def write(self, counts: np.ndarray) -> None:
        n = len(counts)
        self.counts.resize(self.rows + n, axis=0)
        self.counts[self.rows:] = counts
        self.rows += n
        if time.monotonic() - self._flushed > FLUSH_SECONDS:
            self.flush()

    def gap(self, count: int, reason: str = GAP_REASON) -> None:
        at = len(self.gaps)
        self.gaps.resize(at + 1, axis=0)
        self.gaps[at] = (self.rows, count, reason)
        self.flush()  # a gap is rare: put it down at once

    def flush(self) -> None:
        self.file.flush()
        self._flushed = time.monotonic()

    def finish(self, complete: bool) -> None:
        self.file.close()
        with self._h5py.File(self.path, "r+", libver="latest") as again:
            again.attrs["complete"] = np.int32(1 if complete else 0)
            again.attrs["scans"] = np.uint64(self.rows)


def _attributes(board: Any, layout: Any, rate: float, asked: float, stream: Any) -> Dict[str, Any]:
    import h5py

    from . import __version__
    from ._lib import lib
    from .volts import RANGE_NAMES, counts_to_volts

    codes = layout.codes
    serial = board.serial_number
    return {
        "format": FORMAT, "format_version": np.int32(FORMAT_VERSION),
        "channels": np.array(layout.channels, dtype="<i4"),
        "ranges": np.array([RANGE_NAMES[c] for c in codes], dtype=h5py.string_dtype()),
        "range_codes": np.array(codes, dtype="<u1"),
        # volts = counts * per-count + offset is the converter's rule itself.
        "volts_per_count": np.array([counts_to_volts(1, c) - counts_to_volts(0, c) for c in codes], dtype="<f8"),
        "volts_offset": np.array([counts_to_volts(0, c) for c in codes], dtype="<f8"),
        "scan_rate_hz": np.float64(rate), "rate_requested_hz": np.float64(asked),
        "start_time_utc": stream.start_time.strftime("%Y-%m-%dT%H:%M:%S.%fZ"),
        "start_time_source": stream.start_time_source,
        "board_product_id": np.int32(board.product_id),
        "board_name": board.description.Name.decode("utf-8", "replace"),
        "board_serial": "" if serial is None else "%016X" % serial,
        "library_version": lib.KORVO_GetVersion().decode(),
        "tool_version": __version__,
    }


def record(ai: "AnalogInput", board: Any, path: PathLike, duration: Optional[float],
           channels: "Optional[ChannelsLike]", rng: "Optional[RangeLike]", rate: float,
           queue_seconds: float) -> Recorded:
    """board.ai.record: see its documentation."""
    from .ai import seconds
    from .stream import ScanCutter, Stream

    where = "ai.record"
    length = seconds(where, "seconds", duration)
    if channels is not None:
        first, last = ai.check_channels(channels, where)
    else:
        now = ai.layout()
        first, last = now.start, now.end
    writer = Writer(path, last - first + 1)  # a file that cannot be written is refused first
    try:
        layout, pace = ai.prepare(where, channels, rng, 0, rate)  # one conversion per channel and scan: a row each
        stream = Stream(board, layout, pace, None, queue_seconds, "report", 8)
    except BaseException:
        writer.file.close()
        os.remove(writer.path)  # nothing was recorded
        raise
    limit = None if length is None or np.isinf(length) else scans_of(length, stream.rate)
    # When the last scan is due: the board's last buffer of a slow stream is only handed over when
    # the acquisition ends, so the end comes a little after it and collects the rest.
    due = None if limit is None else time.monotonic() + limit / stream.rate * 1.001 + 0.25
    expected = lost = gaps = 0
    interrupted = False

    def lose(upto: int) -> None:
        nonlocal expected, lost, gaps
        upto = upto if limit is None else min(upto, limit)
        if upto > expected:
            lost, gaps = lost + upto - expected, gaps + 1
            writer.gap(upto - expected)
            expected = upto

    try:
        writer.begin(_attributes(board, layout, stream.rate, float(rate), stream))
        cutter = ScanCutter(stream)
        while True:
            try:
                taken = stream.take(0.1)
                if taken is None and stream.finished:
                    break
                block = None if taken is None else cutter.feed(*taken)
                if block is not None and block.counts is not None and (limit is None or expected < limit):
                    lose(block.first_scan)
                    rows = block.counts if limit is None else block.counts[: max(0, limit - block.first_scan)]
                    writer.write(rows)
                    expected = block.first_scan + len(rows)
                if (limit is not None and expected >= limit) or (due is not None and time.monotonic() > due):
                    stream.close()
            except KeyboardInterrupt:
                # Ctrl-C ends the acquisition; what the board delivered up to then is written.
                interrupted = limit is not None and expected < limit
                due = None
                stream.close()
        lose(stream.received // layout.samples_per_scan)  # a loss at the very end
    except BaseException:
        try:
            stream.close()
        finally:
            writer.finish(False)
        raise
    interrupted = interrupted and limit is not None and expected < limit
    short = limit is not None and expected < limit and not interrupted
    complete = not interrupted and not short and gaps == 0 and stream.status == 0
    writer.finish(complete)
    if stream.status:
        stream.end_of_stream()  # raises the failure that ended it
    return Recorded(writer.path, writer.rows, stream.rate, complete, interrupted, lost, gaps)
