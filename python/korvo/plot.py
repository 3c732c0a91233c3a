"""Draws an acquisition's channels against time: a korvo.Capture, or its CSV or HDF5 file.

    korvo.plot.plot(cap, "cap.png")           # a Capture of board.ai.acquire or korvo.load
    korvo.plot.write_csv("cap.csv", cap)      # its times and volts, for other programs
    python3 -m korvo.plot capture.csv [-o capture.png] [--rate HZ] [--title TEXT] [--progress]

The CSV has a header row of column names and one row per scan. A first column named time, t,
seconds or time_s (or anything ending in "(s)") is the time axis in seconds; a first column named
sample, scan or index counts scans (divided by --rate when given). Every other column is a
channel in volts.

An HDF5 recording holds the raw counts in /counts (scans, channels) and, as attributes of its
root, the scaling of each channel (volts = counts * volts_per_count + volts_offset), the scan rate
and the board it came from.

Captures of any size are read a block at a time and drawn through a min/max envelope: each of
about 2000 columns across the plot shows the lowest and the highest value of the scans that fall
in it, so a single-scan spike stays visible however many scans share its column.
"""

import argparse
import csv
import io
import math
import os
import sys
import time
from typing import Any, Callable, Iterator, List, Optional, Sequence, Tuple, Union

import numpy as np

from .capture import Capture

_ProgressFn = Callable[[int, int], None]
_Blocks = Iterator[Tuple[np.ndarray, np.ndarray]]

_TIME_NAMES = {"time", "t", "seconds", "time_s", "time[s]", "time(s)", "s"}
_INDEX_NAMES = {"sample", "samples", "scan", "index", "n"}
_HDF5_SIGNATURE = b"\x89HDF\r\n\x1a\n"

COLUMNS = 2000          # envelope columns across the plot
TRACES_PER_PANEL = 8    # channels that share one panel
BLOCK_BYTES = 4 << 20   # CSV text parsed at a time
BLOCK_SCANS = 1 << 16   # HDF5 scans read at a time
PROGRESS_BYTES = 32 << 20  # files from this size show progress on a terminal
MAX_GAPS_SHADED = 1000   # gaps of a recording shaded (the title counts them all)


class CaptureFile:
    """What a capture (a file, or a korvo.Capture) holds besides its data: channel names, the time axis and what is known
    of the board and its settings. blocks() yields (x, volts) pieces in file order."""

    def __init__(self, path: str, names: List[str], xlabel: str, is_time: bool, scans: Optional[int] = None,
                 rate: Optional[float] = None, board: Optional[str] = None, ranges: Optional[List[str]] = None,
                 start: Optional[str] = None) -> None:
        self.path, self.names, self.xlabel, self.is_time = path, names, xlabel, is_time
        self.scans, self.rate, self.board, self.ranges, self.start = scans, rate, board, ranges, start
        self.gaps: List[Tuple[float, float]] = []  # (first, last) x of the scans a recording lost
        self.lost = 0            # how many
        self.interrupted = False
        # Set by the readers: a function of a progress callback.
        self.blocks: Callable[[_ProgressFn], _Blocks] = lambda progress: iter(())

    def title(self) -> str:
        parts = [self.board or os.path.basename(self.path)]
        count = "%d channel%s" % (len(self.names), "" if len(self.names) == 1 else "s")
        parts.append(count + (" at %g Hz" % self.rate if self.rate else ""))
        if self.ranges and len(set(self.ranges)) == 1:
            parts.append("range %s" % self.ranges[0])
        if self.start:
            parts.append(self.start)
        if self.lost:
            parts.append("%d scans lost in %d gaps" % (self.lost, len(self.gaps)))
        if self.interrupted:
            parts.append("interrupted")
        return ", ".join(parts)

    def labels(self) -> List[str]:
        """Legend labels: the channel names without the unit the y axis already gives, with the
        range of each channel when the channels differ in range."""
        names = [n[:-2] if n.endswith("_V") else n for n in self.names]
        if self.ranges and len(set(self.ranges)) > 1:
            names = ["%s (%s)" % (n, r) for n, r in zip(names, self.ranges)]
        return names


# --- CSV --------------------------------------------------------------------------------------

def _csv_header(f: Any, path: str) -> Tuple[List[str], int]:
    """Skips comments and blank lines to the header; returns its names and the lines read."""
    lines = 0
    for raw in f:
        lines += 1
        text = raw.decode("utf-8", "replace").strip()
        if text and not text.startswith("#"):
            return [name.strip() for name in next(csv.reader([text]))], lines
    raise ValueError("%s: no header row" % path)


def _bad_line(block: bytes, first_line: int, width: int, path: str) -> ValueError:
    """The error for a block numpy refused: the first line that is not `width` numbers."""
    for number, raw in enumerate(block.split(b"\n"), first_line):
        text = raw.decode("utf-8", "replace").strip()
        if not text or text.startswith("#"):
            continue
        values = text.split(",")
        try:
            [float(v) for v in values]
        except ValueError:
            return ValueError("%s: line %d: a row that is not numbers: %.60s" % (path, number, text))
        if len(values) != width:
            return ValueError("%s: line %d: a row of %d values under a header of %d names"
                              % (path, number, len(values), width))
    return ValueError("%s: a row that is not numbers near line %d" % (path, first_line))


def _csv_blocks(path: str, skip_lines: int, width: int, progress: _ProgressFn) -> Iterator[np.ndarray]:
    """Yields 2-D arrays of the file's rows, BLOCK_BYTES of text at a time, each cut at a line's
    end; comment and blank lines are skipped."""
    size = os.path.getsize(path)
    with open(path, "rb") as f:
        for _ in range(skip_lines):
            f.readline()
        line = skip_lines + 1
        rest = b""
        while True:
            data = f.read(BLOCK_BYTES)
            block = rest + data
            if not data:
                rest = b""
            else:
                cut = block.rfind(b"\n") + 1
                block, rest = block[:cut], block[cut:]
            if block.strip():
                try:
                    rows = np.loadtxt(io.BytesIO(block), delimiter=",", ndmin=2, dtype=np.float64)
                except ValueError:
                    raise _bad_line(block, line, width, path) from None
                if rows.size and rows.shape[1] != width:
                    raise _bad_line(block, line, width, path)
                if rows.size:
                    yield rows
            line += block.count(b"\n")
            progress(f.tell(), size)
            if not data:
                return


def open_csv(path: str) -> "CaptureFile":
    """A CaptureFile over a CSV file; its blocks are read when drawn."""
    with open(path, "rb") as f:
        header, lines = _csv_header(f, path)
        first_rows = f.read(1 << 16)
    first = header[0].lower().replace(" ", "")
    if first in _TIME_NAMES or first.endswith("(s)"):
        capture, column = CaptureFile(path, header[1:], "time (s)", True), 1
    elif first in _INDEX_NAMES:
        capture, column = CaptureFile(path, header[1:], "scan", False), 1
    else:
        capture, column = CaptureFile(path, header, "scan", False), 0
    if not capture.names:
        raise ValueError("%s: no channel columns in the header" % path)
    # The rate, from the time column's first step; an estimate of the scans from the file's size.
    rows = [r for r in first_rows.split(b"\n")[:-1] if r.strip() and not r.startswith(b"#")]
    if column and len(rows) > 2:
        try:
            t0, t1 = (float(r.split(b",")[0]) for r in rows[:2])
            if t1 > t0 and capture.is_time:
                capture.rate = float("%.6g" % (1.0 / (t1 - t0)))
        except ValueError:
            pass
    if rows:
        capture.scans = max(1, int(os.path.getsize(path) / (len(b"\n".join(rows)) / len(rows))))

    def blocks(progress: _ProgressFn) -> _Blocks:
        scan = 0
        for rows in _csv_blocks(path, lines, len(header), progress):
            x = rows[:, 0] if column else np.arange(scan, scan + len(rows), dtype=np.float64)
            scan += len(rows)
            yield x, rows[:, column:]
    capture.blocks = blocks
    return capture


def read_csv(path: str) -> Tuple[np.ndarray, str, List[str], np.ndarray, bool]:
    """(x values, x label, channel names, 2-D array of volts, whether x is time) of a capture's
    CSV file, all in memory: for small files; plot_file() streams."""
    capture = open_csv(path)
    pieces = list(capture.blocks(lambda done, total: None))
    x = np.concatenate([p[0] for p in pieces]) if pieces else np.zeros(0)
    volts = np.concatenate([p[1] for p in pieces]) if pieces else np.zeros((0, len(capture.names)))
    return x, capture.xlabel, capture.names, volts, capture.is_time


def write_csv(path: str, volts: Union[Capture, Any], channels: Optional[Sequence[Union[int, str]]] = None,
              scan_rate: Optional[float] = None) -> str:
    """Writes scans as a capture CSV that plot_file() reads: a korvo.Capture (its times, channels
    and volts; nothing else to give), or volts of shape (scans, channels) with their `channels`
    (numbers or names) and `scan_rate` in scans/s. The first column is time_s when the times are
    known, else scan; then one column per channel, in volts."""
    times = None
    if isinstance(volts, Capture):
        if channels is not None or scan_rate is not None:
            raise ValueError("write_csv: a Capture carries its own channels and rate; give neither")
        times, channels, volts = volts.times, volts.channels, volts.volts
    elif channels is None:
        raise ValueError("write_csv: the channels of the columns are missing")
    volts = np.asarray(volts, dtype=np.float64).reshape(len(volts), -1)
    index = np.arange(len(volts), dtype=np.float64)
    if times is None and scan_rate:
        times = index / float(scan_rate)
    first = "time_s" if times is not None else "scan"
    x = times if times is not None else index
    names = [c if isinstance(c, str) else "ch%d" % c for c in channels]
    with open(path, "w", newline="") as f:
        out = csv.writer(f)
        out.writerow([first] + names)
        for t, row in zip(x, volts):
            out.writerow([repr(float(t)) if times is not None else int(t)] + ["%.6f" % v for v in row])
    return path


def from_capture(capture: Capture, name: str = "capture") -> CaptureFile:
    """A CaptureFile over a korvo.Capture in memory: its times, volts, ranges and gaps."""
    rate = capture.rate
    start = capture.start_time.strftime("%Y-%m-%dT%H:%M:%S.%fZ") if capture.start_time else None
    found = CaptureFile(name, ["ch%d" % c for c in capture.channels], "time (s)", True, scans=capture.scans,
                        rate=rate, ranges=list(capture.ranges) or None, start=start)
    times = capture.times
    found.lost = capture.scans_lost
    found.interrupted = capture.complete is False
    index = capture.scan_index
    found.gaps = [((float(index[g.scan]) - g.count - 0.5) / rate if g.scan < len(index) else times[-1],
                   (float(index[g.scan]) - 0.5) / rate if g.scan < len(index) else times[-1])
                  for g in capture.gaps]

    def blocks(progress: _ProgressFn) -> _Blocks:
        for first in range(0, capture.scans, BLOCK_SCANS):
            last = min(capture.scans, first + BLOCK_SCANS)
            yield times[first:last], capture.volts[first:last]
            progress(last, capture.scans)
    found.blocks = blocks
    return found


# --- HDF5 -------------------------------------------------------------------------------------

def _text(value: Any) -> str:
    if isinstance(value, bytes):
        return value.decode("utf-8", "replace")
    if isinstance(value, np.ndarray) and value.shape == ():
        return _text(value[()])
    return str(value)


def open_hdf5(path: str) -> "CaptureFile":
    """A CaptureFile over an HDF5 recording: /counts scaled by the root's volts_per_count and
    volts_offset, one value per channel."""
    try:
        import h5py
    except ImportError:
        raise ValueError("%s: reading HDF5 needs h5py (Debian: python3-h5py)" % path) from None

    from .recording import open_file

    with open_file(path) as f:
        counts = f.get("counts")
        if not isinstance(counts, h5py.Dataset) or counts.ndim != 2:
            raise ValueError("%s: no 2-D /counts dataset (scans, channels)" % path)
        scans, width = counts.shape
        attrs = dict(f.attrs)
        gaps = f.get("gaps")
        gaps = gaps[...] if isinstance(gaps, h5py.Dataset) and gaps.dtype.names else np.zeros(0)
    scale = []
    for name in ("volts_per_count", "volts_offset"):
        if name not in attrs:
            raise ValueError("%s: no %s attribute: the counts cannot be scaled to volts" % (path, name))
        value = np.asarray(attrs[name], dtype=np.float64).reshape(-1)
        if value.size != width:
            raise ValueError("%s: %s has %d values for %d channels" % (path, name, value.size, width))
        scale.append(value)
    channels = np.asarray(attrs.get("channels", np.arange(width))).reshape(-1)
    names = (["ch%d" % c for c in channels] if channels.size == width
             else ["ch%d" % c for c in range(width)])
    ranges = [_text(r) for r in np.asarray(attrs["ranges"]).reshape(-1)] if "ranges" in attrs else None
    if ranges is not None and len(ranges) != width:
        ranges = None
    stored = float(np.asarray(attrs.get("scan_rate_hz", 0)).reshape(-1)[0])
    rate = stored if math.isfinite(stored) and stored > 0 else None
    board = _text(attrs["board_name"]) if "board_name" in attrs else None
    if board and "board_serial" in attrs:
        serial = attrs["board_serial"]
        serial = "0x%X" % int(serial) if np.issubdtype(np.asarray(serial).dtype, np.integer) else _text(serial)
        board += " serial " + serial
    start = _text(attrs["start_time_utc"]) if "start_time_utc" in attrs else None
    capture = CaptureFile(path, names, "time (s)" if rate else "scan", bool(rate), scans=scans, rate=rate,
                      board=board, ranges=ranges, start=start)
    vpc, offset = scale
    capture.interrupted = "complete" in attrs and not int(np.asarray(attrs["complete"]).reshape(-1)[0])
    # /gaps: `count` scans lost before row `scan`. A row's place in time counts the scans lost
    # before it; the lost ones are shaded.
    gap_rows, lost_before = np.zeros(0, dtype=np.int64), np.zeros(1, dtype=np.int64)
    if len(gaps) and {"scan", "count"} <= set(gaps.dtype.names):
        order = np.argsort(gaps["scan"], kind="stable")
        gap_rows = gaps["scan"][order].astype(np.int64)
        lost_before = np.concatenate([[0], np.cumsum(gaps["count"][order].astype(np.int64))])
        unit = rate or 1.0
        capture.gaps = [((row + lost_before[i] - 0.5) / unit, (row + lost_before[i + 1] - 0.5) / unit)
                        for i, row in enumerate(gap_rows)]
        capture.lost = int(lost_before[-1])

    def blocks(progress: _ProgressFn) -> _Blocks:
        with open_file(path) as f:
            counts = f["counts"]
            for first in range(0, scans, BLOCK_SCANS):
                last = min(scans, first + BLOCK_SCANS)
                volts = counts[first:last].astype(np.float64) * vpc + offset
                rows = np.arange(first, last, dtype=np.int64)
                x = (rows + lost_before[np.searchsorted(gap_rows, rows, side="right")]).astype(np.float64)
                yield (x / rate if rate else x), volts
                progress(last, scans)
    capture.blocks = blocks
    return capture


def open_capture(path: str) -> "CaptureFile":
    """A CaptureFile of a CSV or HDF5 file (told apart by the HDF5 signature or the name)."""
    with open(path, "rb") as f:
        signature = f.read(len(_HDF5_SIGNATURE))
    if signature == _HDF5_SIGNATURE or path.lower().endswith((".h5", ".hdf5")):
        return open_hdf5(path)
    return open_csv(path)


# --- the envelope -----------------------------------------------------------------------------

class Envelope:
    """The min/max envelope of a stream of scans in buckets of equal size: when the buckets
    outnumber twice the columns, neighbours merge and the size doubles, so the memory stays
    bounded whatever the length of the capture. Buckets hold the x of their first and last scan
    and the lowest and highest value of each channel."""

    def __init__(self, columns: int, expected_scans: Optional[int] = None) -> None:
        self.columns = columns
        self.size = max(1, -(-int(expected_scans or 0) // columns))
        self.done: List[Tuple[np.ndarray, ...]] = []  # completed buckets: (x0, x1, lo, hi) arrays
        self.part: Any = None     # the bucket being filled: [count, x0, x1, lo, hi]

    def add(self, x: np.ndarray, values: np.ndarray) -> None:
        if self.part is not None:
            take = min(self.size - self.part[0], len(x))
            self._extend(x[:take], values[:take])
            x, values = x[take:], values[take:]
            if self.part[0] == self.size:
                _, x0, x1, lo, hi = self.part
                self.done.append((np.array([x0]), np.array([x1]), lo[None], hi[None]))
                self.part = None
        whole = len(x) // self.size * self.size
        if whole:
            shape = (whole // self.size, self.size, values.shape[1])
            block = values[:whole].reshape(shape)
            # Copies, not views: a view would keep the whole block of scans alive.
            self.done.append((x[:whole:self.size].copy(), x[self.size - 1:whole:self.size].copy(),
                              np.fmin.reduce(block, axis=1), np.fmax.reduce(block, axis=1)))
        if whole < len(x):
            self._extend(x[whole:], values[whole:])
        if sum(len(d[0]) for d in self.done) > 2 * self.columns:
            self._merge()

    def _extend(self, x: np.ndarray, values: np.ndarray) -> None:
        if not len(x):
            return
        lo, hi = np.fmin.reduce(values, axis=0), np.fmax.reduce(values, axis=0)
        if self.part is None:
            self.part = [len(x), x[0], x[-1], lo, hi]
        else:
            self.part = [self.part[0] + len(x), self.part[1], x[-1],
                         np.fmin(self.part[3], lo), np.fmax(self.part[4], hi)]

    def _merge(self) -> None:
        x0, x1, lo, hi = (np.concatenate(a) for a in zip(*self.done))
        while len(x0) > 2 * self.columns:
            if len(x0) % 2:  # the odd last bucket joins the one being filled
                count = self.size + (self.part[0] if self.part else 0)
                p_lo = np.fmin(lo[-1], self.part[3]) if self.part else lo[-1]
                p_hi = np.fmax(hi[-1], self.part[4]) if self.part else hi[-1]
                self.part = [count, x0[-1], self.part[2] if self.part else x1[-1], p_lo, p_hi]
                x0, x1, lo, hi = x0[:-1], x1[:-1], lo[:-1], hi[:-1]
            x0, x1 = x0[0::2], x1[1::2]
            lo, hi = np.fmin(lo[0::2], lo[1::2]), np.fmax(hi[0::2], hi[1::2])
            self.size *= 2
        self.done = [(x0, x1, lo, hi)]

    def result(self) -> Optional[Tuple[np.ndarray, np.ndarray, np.ndarray, np.ndarray]]:
        """(x0, x1, lo, hi) of every bucket, the partly filled last one included."""
        done = list(self.done)
        if self.part is not None:
            _, x0, x1, lo, hi = self.part
            done.append((np.array([x0]), np.array([x1]), lo[None], hi[None]))
        if not done:
            return None
        x0, x1, lo, hi = (np.concatenate(a) for a in zip(*done))
        return x0, x1, lo, hi


class Progress:
    """A line on stderr that tells how far the reading is: on a terminal for big files, always
    with --progress."""

    def __init__(self, path: str, size: int, enabled: Optional[bool]) -> None:
        self.name, self.enabled, self.shown, self.last = os.path.basename(path), enabled, False, 0.0
        if enabled is None:
            self.enabled = size >= PROGRESS_BYTES and sys.stderr.isatty()

    def __call__(self, done: int, total: int) -> None:
        now = time.monotonic()
        if not self.enabled or (now - self.last < 0.2 and done < total):
            return
        self.last, self.shown = now, True
        percent = 100 * done // total if total else 100
        sys.stderr.write("\rkorvo.plot: reading %s %3d%%" % (self.name, percent))
        sys.stderr.flush()

    def end(self) -> None:
        if self.shown:
            sys.stderr.write("\n")
            sys.stderr.flush()


def envelope(capture: "CaptureFile", columns: int = COLUMNS, progress: Optional[_ProgressFn] = None) -> Tuple[Any, ...]:
    """Reads the capture's blocks into an Envelope; (x0, x1, lo, hi, bucket size)."""
    env = Envelope(columns, capture.scans)
    for x, volts in capture.blocks(progress or (lambda done, total: None)):
        env.add(x, volts)
    result = env.result()
    if result is None:
        raise ValueError("%s: no scans to draw" % capture.path)
    return result + (env.size,)


# --- drawing ----------------------------------------------------------------------------------

def figure(path: Union[str, Capture], rate: Optional[float] = None, title: Optional[str] = None,
           progress: Optional[bool] = None, columns: int = COLUMNS, per_panel: int = TRACES_PER_PANEL) -> Any:
    """The capture's channels drawn into a matplotlib Figure (with an Agg canvas): a panel per
    `per_panel` channels on a shared time axis. `path` is a CSV or HDF5 file, or a korvo.Capture
    (drawn against its own times; `rate` is then refused)."""
    if isinstance(path, Capture):
        if rate is not None:
            raise ValueError("figure: a Capture carries its own rate; give none")
        capture = from_capture(path)
        meter = Progress("capture", 0, False)
    else:
        capture = open_capture(path)
        meter = Progress(path, os.path.getsize(path), progress)
    try:
        x0, x1, lo, hi, size = envelope(capture, columns, meter)
    finally:
        meter.end()
    xlabel = capture.xlabel
    if not capture.is_time and rate:
        x0, x1, xlabel = x0 / float(rate), x1 / float(rate), "time (s)"
        capture.rate = capture.rate or rate
    return draw(x0, x1, lo, hi, size, capture.labels(), xlabel, title or capture.title(), per_panel,
                capture.gaps)


def plot(capture: Union[str, Capture], out: Optional[str] = None, title: Optional[str] = None,
         columns: int = COLUMNS, per_panel: int = TRACES_PER_PANEL) -> str:
    """Draws a korvo.Capture (against its own times) or a capture file into the PNG `out`
    (needed for a Capture; for a file, default the file's name with .png); returns the PNG's
    path."""
    if not isinstance(capture, Capture):
        return plot_file(capture, out, None, title, None, columns, per_panel)
    if not out:
        raise ValueError("plot: a Capture needs the PNG to write (out)")
    figure(capture, None, title, None, columns, per_panel).savefig(out)
    return out


def plot_file(path: str, out: Optional[str] = None, rate: Optional[float] = None, title: Optional[str] = None,
              progress: Optional[bool] = None, columns: int = COLUMNS, per_panel: int = TRACES_PER_PANEL) -> str:
    """Draws the capture (CSV or HDF5) into a PNG, beside the capture unless `out` names one;
    returns the PNG's path."""
    out = out or os.path.splitext(path)[0] + ".png"
    if os.path.exists(out) and os.path.exists(path) and os.path.samefile(out, path):
        raise ValueError("%s: the plot would overwrite the capture" % out)
    figure(path, rate, title, progress, columns, per_panel).savefig(out)
    return out


plot_csv = plot_file  # the name of the CSV-only plotter before HDF5


def draw(x0: np.ndarray, x1: np.ndarray, lo: np.ndarray, hi: np.ndarray, size: int, labels: List[str], xlabel: str,
         title: str, per_panel: int = TRACES_PER_PANEL, gaps: Sequence[Tuple[float, float]] = ()) -> Any:
    """A figure of the envelope: panels of up to `per_panel` traces in distinct colours, each
    legend beside its panel, and the spans of `gaps` shaded. Buckets of one scan are drawn as the
    line through the values; larger ones as a vertical stroke from the bucket's low to its high at
    its middle."""
    # A Figure of its own, not pyplot's: no backend is switched and no global figure is kept in
    # a program that draws captures besides its own plots.
    import matplotlib
    from matplotlib.backends.backend_agg import FigureCanvasAgg
    from matplotlib.figure import Figure

    panels = -(-len(labels) // per_panel)
    fig = Figure(figsize=(12, 1.5 + 2.5 * panels), dpi=100, layout="constrained")
    FigureCanvasAgg(fig)
    axes = fig.subplots(panels, 1, sharex=True, squeeze=False)
    colours = matplotlib.colormaps["tab10" if per_panel <= 10 else "tab20"].colors
    if size == 1:
        x, ys = x0, lambda c: lo[:, c]
    else:
        # Alternate low-high and high-low so that neighbouring strokes join along the edges.
        x = np.repeat((x0 + x1) / 2, 2)
        flip = np.arange(len(x0)) % 2 == 1
        ys = lambda c: np.column_stack([np.where(flip, hi[:, c], lo[:, c]),
                                        np.where(flip, lo[:, c], hi[:, c])]).reshape(-1)
    for p, ax in enumerate(axes[:, 0]):
        first = p * per_panel
        for c in range(first, min(first + per_panel, len(labels))):
            ax.plot(x, ys(c), color=colours[(c - first) % len(colours)], linewidth=0.8,
                    label=labels[c])
        for first_x, last_x in gaps[:MAX_GAPS_SHADED]:
            ax.axvspan(first_x, last_x, color="0.6", alpha=0.35, linewidth=0)
        ax.set_ylabel("volts")
        ax.grid(True, alpha=0.3)
        ax.legend(loc="upper left", bbox_to_anchor=(1.005, 1.0), borderaxespad=0.0,
                  fontsize="small", frameon=False)
    axes[-1, 0].set_xlabel(xlabel)
    axes[0, 0].set_title(title)
    if len(x):
        axes[-1, 0].set_xlim(x0[0], x1[-1] if x1[-1] > x0[0] else x0[0] + 1)
    return fig


# --- command line -----------------------------------------------------------------------------

def check(capture_name: Optional[str] = None) -> None:
    """Whether the plotter can run here: numpy, matplotlib, and h5py for an HDF5 capture."""
    needed = [("matplotlib", "python3-matplotlib")]
    if capture_name and capture_name.lower().endswith((".h5", ".hdf5")):
        needed.append(("h5py", "python3-h5py"))
    for module, package in needed:
        try:
            __import__(module)
        except ImportError as error:
            raise ValueError("cannot import %s (%s; Debian: %s)" % (module, error, package)) from None
    from matplotlib.backends.backend_agg import FigureCanvasAgg
    from matplotlib.figure import Figure
    FigureCanvasAgg(Figure())


def _positive(kind: Callable[[str], Any], low: float, high: float) -> Callable[[str], Any]:
    def parse(text: str) -> Any:
        try:
            value = kind(text)
        except ValueError:
            raise argparse.ArgumentTypeError("%r is not a number" % text) from None
        if not (low <= value <= high):
            raise argparse.ArgumentTypeError("%s is outside %g to %g" % (text, low, high))
        return value
    return parse


def main(argv: Optional[List[str]] = None) -> int:
    parser = argparse.ArgumentParser(prog="python3 -m korvo.plot",
                                     description="Draw the channels of a capture (CSV or HDF5) against time.")
    parser.add_argument("capture", nargs="?", help="the capture: a CSV file (a header of channel names, "
                        "one row per scan) or an HDF5 recording")
    parser.add_argument("-o", "--out", help="the PNG to write (default: the capture's name with .png)")
    parser.add_argument("--rate", type=_positive(float, 1e-9, 1e12),
                        help="scans per second, when the file has no time column")
    parser.add_argument("--title", help="the plot's title (default: the board, rate and range when "
                        "the file tells them, else the file's name)")
    parser.add_argument("--progress", action="store_true", default=None,
                        help="show how far the reading is on stderr (default: on a terminal, for big files)")
    parser.add_argument("--columns", type=_positive(int, 10, 100000), default=COLUMNS,
                        help="envelope columns across the plot (default %d)" % COLUMNS)
    parser.add_argument("--per-panel", type=_positive(int, 1, 20), default=TRACES_PER_PANEL,
                        help="channels per panel (default %d)" % TRACES_PER_PANEL)
    parser.add_argument("--check", action="store_true",
                        help="only test that the plotter can run (for the capture's kind, if named)")
    args = parser.parse_args(argv)
    try:
        if args.check:
            check(args.capture)
            return 0
        if not args.capture:
            parser.error("the capture file is missing")
        out = plot_file(args.capture, args.out, args.rate, args.title, args.progress, args.columns,
                        args.per_panel)
    except (OSError, ValueError) as error:
        print("korvo.plot: %s" % error, file=sys.stderr)
        return 1
    print(out)
    return 0


if __name__ == "__main__":
    sys.exit(main())
