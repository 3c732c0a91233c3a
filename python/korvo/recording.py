"""Recordings of `korvo adc acquire --out FILE.h5`, read back in counts and in volts.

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

import collections

import numpy as np

FORMAT = "korvo-recording"
FORMAT_VERSION = 1

Gap = collections.namedtuple("Gap", "scan count reason")


class RecordingError(ValueError):
    """A file that is not a recording of this layout, or a channel it does not hold."""


def _text(value):
    if isinstance(value, bytes):
        return value.decode("utf-8", "replace")
    return str(value)


def open_file(path):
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

    def __init__(self, path, counts, attrs, gaps):
        self.path = path
        self.counts = counts
        self.attrs = attrs
        self.gaps = gaps
        self.channels = [int(c) for c in np.atleast_1d(attrs["channels"])]
        self.rate = float(attrs["scan_rate_hz"])
        self.volts_per_count = np.atleast_1d(np.asarray(attrs["volts_per_count"], dtype=np.float64))
        self.volts_offset = np.atleast_1d(np.asarray(attrs["volts_offset"], dtype=np.float64))

    @property
    def scans(self):
        return len(self.counts)

    @property
    def complete(self):
        """True when every scan asked was written, False when it was interrupted, None when the
        recording was cut off before its end was written."""
        value = self.attrs.get("complete")
        return None if value is None else bool(value)

    @property
    def volts(self):
        return self.counts.astype(np.float64) * self.volts_per_count + self.volts_offset

    @property
    def scan_index(self):
        """The acquisition's index of each row: the row number plus the scans lost before it."""
        index = np.arange(self.scans, dtype=np.uint64)
        for gap in self.gaps:
            index[gap.scan:] += np.uint64(gap.count)
        return index

    @property
    def times(self):
        return self.scan_index / self.rate

    def column(self, channel=None):
        """The column of a board channel number (None: the first channel)."""
        if channel is None or channel == -1:
            return 0
        if channel not in self.channels:
            raise RecordingError("%s: channel %d is not in the recording (its channels: %s)"
                                 % (self.path, channel, ", ".join(map(str, self.channels))))
        return self.channels.index(channel)

    def channel_volts(self, channel=None):
        """One channel in volts (None: the first)."""
        i = self.column(channel)
        return self.counts[:, i].astype(np.float64) * self.volts_per_count[i] + self.volts_offset[i]


def read(path):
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
