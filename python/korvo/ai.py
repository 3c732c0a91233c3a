"""Board.ai: the multiplexed converter: its configuration, scans and acquisitions.

Rates are scans per second everywhere (per channel): a scan converts every channel of the scan
range once, each `oversample` + 1 times in a row, so the board makes rate x channels x
(oversample + 1) conversions per second, paced by counter block 0. With no rate the converter's
own clock paces the conversions: the board's MaxConversionRate (the library's description of it,
1000000 conversions/s on every converter board), so a scan takes channels x (oversample + 1)
microseconds. Every acquisition reports the rate it made.
"""

import ctypes
import datetime
import math
import numbers
import time
from typing import TYPE_CHECKING, Any, NamedTuple, Optional, Sequence, Tuple, Union

import numpy as np

from . import _lib
from .capture import Capture
from .errors import KorvoError, plural, real, whole
from .volts import RANGE_NAMES, Layout, range_code

if TYPE_CHECKING:
    from .recording import Recorded
    from .stream import Ring, Stream

_START_REQUEST = 191
_TRIGGER_MODE = 17          # the configuration block's TriggerMode byte
_COUNTER_PACED = 0x01       # conversions paced by counter block 0
_EXTERNAL_TRIGGER = 0x02    # an edge on the trigger input starts the armed acquisition
_RANGE_BYTES = 16           # range-code bytes of the configuration block
_CAL_MODES = (0, 1, 3, 5, 7)
_LOADS = 65535.0 * 65535.0  # the largest divisor of the two cascaded 16-bit counter loads
_MAX_BULK_BYTES = 0xFFFFFFFE  # ADC_BulkAcquire's size is 32 bits, in whole samples
# How long an aborted acquisition may take to let go of the converter (its worker's read is
# cancelled at once; this is only the bound of a board or machine that is very slow).
_RELEASE_SECONDS = 10.0

#: A range: a code 0-7 or a name of korvo.RANGE_NAMES ("+-10V", "0-5V", ...).
RangeLike = Union[int, str]
#: A scan range: a channel number, a (first, last) pair (inclusive) or a range() of consecutive
#: channels.
ChannelsLike = Union[int, Tuple[int, int], range]

# The buffer of each board's latest bulk acquisition, by device index: the library's thread writes
# into it until the acquisition has ended, also after an abort or a failure that the caller has
# already seen, so it is kept until the next acquisition of that slot replaces it.
_bulk_buffers = {}


def seconds(where: str, name: str, value: Optional[float], zero: bool = False) -> Optional[float]:
    """Checks a time in seconds. None stays None and infinity means no limit; any other value
    must be a number above 0 (or 0 too when `zero` is true), else TypeError or ValueError naming
    the call and the argument (a negative or NaN time)."""
    if value is None:
        return None
    if not isinstance(value, bool) and isinstance(value, numbers.Real) and value == math.inf:
        return math.inf
    return real(where, name, value, 0.0, None, "s", above=not zero)


class Pacing(NamedTuple):
    """How an acquisition is paced: `conversions` per second for counter block 0 to make, or
    None for the converter's own clock; `rate` the scans per second expected (the made rate of the
    counters replaces it once they run)."""

    conversions: Optional[float]
    rate: float


def pacing(where: str, description: Any, channels: int, per_channel: int, rate: Optional[float]) -> Pacing:
    """Checks a rate in scans per second against what the board can make for scans of `channels`
    channels converted `per_channel` times each: at most its MaxConversionRate over the
    conversions of a scan, and at least what the counters' two 16-bit loads can divide their
    clock down to; None is the converter's own clock."""
    per_scan = channels * per_channel
    fastest = description.MaxConversionRate / per_scan
    if rate is None:
        if fastest <= 0:
            raise ValueError("%s: the rate of this board's own converter clock is not known; give rate in "
                             "scans per second" % where)
        return Pacing(None, fastest)
    if description.CounterClock <= 0:
        raise ValueError("%s: rate: the board has no counters to pace its conversions; leave rate None" % where)
    slowest = description.CounterClock / _LOADS / per_scan
    value = real(where, "rate", rate, slowest, fastest, "scans/s for %s x %s" % (
        plural(channels, "channel"), plural(per_channel, "conversion")))
    return Pacing(value * per_scan, value)


def utc(seconds_since_epoch: float) -> datetime.datetime:
    """A time.time() value as a UTC datetime."""
    return datetime.datetime.fromtimestamp(seconds_since_epoch, datetime.timezone.utc)


def started_between(before: float, after: float, what: str) -> Tuple[datetime.datetime, str]:
    """The start time and its source for a start request sent between two readings of the
    system clock."""
    return utc(before), ("system clock (time.time(), UTC), read just before %s; the first conversion "
                         "followed within %.3f ms (the start's round trip) plus one conversion period"
                         % (what, (after - before) * 1e3))


class AnalogInput:
    """The board's analog inputs: `board.ai`.

    Configuration (held by the board until changed): set_channels, set_range, set_oversample,
    set_mode, set_calibration. One scan now: scan_volts, scan_counts, fast_scans. Acquisitions:
    acquire (a fixed number of scans), stream (continuous, iterated), ring (the latest scans,
    read when wanted), record (to an HDF5 file). Rates are scans per second."""

    def __init__(self, board: Any) -> None:
        self._board = board

    @property
    def _description(self) -> Any:
        return self._board.description

    # --- configuration ---

    def config(self) -> bytes:
        """The converter's configuration block, as bytes (20 or 21 of them)."""
        buf = (_lib.u8 * 64)()
        size = _lib.u32(64)
        self._board._call("ADC_GetConfig", buf, ctypes.byref(size))
        return bytes(buf[: size.value])

    def set_config(self, block: bytes) -> None:
        """Writes a whole configuration block, as config() gives it."""
        data = bytes(block)
        buf = (_lib.u8 * len(data)).from_buffer_copy(data)
        size = _lib.u32(len(data))
        self._board._call("ADC_SetConfig", buf, ctypes.byref(size))

    def layout(self, block: Optional[bytes] = None) -> Layout:
        """The scan layout (channels, ranges, conversions per channel) of the board's block, or
        of `block`."""
        data = self.config() if block is None else bytes(block)
        channels, per_code = _lib.u32(), _lib.u32()
        self._board._call("KORVO_GetAnalogInputLayout", ctypes.byref(channels), ctypes.byref(per_code))
        # Channel c takes its range from byte c >> shift.
        return Layout(data, per_code.value.bit_length() - 1)

    @property
    def inputs(self) -> int:
        """The board's analog input channels (multiplexer inputs), numbered from 0."""
        return int(self._description.AnalogInputs)

    def check_range(self, rng: RangeLike, where: str = "ai.set_range") -> int:
        """The code of a range (a code 0-7 or a name of korvo.RANGE_NAMES such as "+-10V"),
        refused with ValueError when the board cannot select it."""
        try:
            code = range_code(rng)
        except (TypeError, ValueError) as error:
            raise type(error)("%s: %s" % (where, error)) from None
        allowed = self._description.AnalogRanges
        if not allowed & (1 << code):
            names = [RANGE_NAMES[c] for c in range(8) if allowed & (1 << c)]
            raise ValueError("%s: range %s is not one this board can select (%s)"
                             % (where, RANGE_NAMES[code], ", ".join(names)))
        return code

    def check_channels(self, channels: ChannelsLike, where: str = "ai.set_channels") -> Tuple[int, int]:
        """(first, last) of a scan range: a channel number, a (first, last) pair (inclusive), or a
        range(first, last + 1); ValueError for channels the board does not have."""
        if isinstance(channels, range):
            if channels.step != 1 or len(channels) == 0:
                raise ValueError("%s: channels %r is not a run of consecutive channels" % (where, channels))
            pair: Sequence[Any] = (channels.start, channels[-1])
        elif isinstance(channels, tuple):
            if len(channels) != 2:
                raise ValueError("%s: channels %r is not a (first, last) pair" % (where, channels))
            pair = channels
        else:
            pair = (channels, channels)
        inputs = self.inputs
        if inputs == 0:
            raise KorvoError(1349, "ADC_SetScanLimits")
        why = "the board has %s" % plural(inputs, "analog input")
        first = whole(where, "first channel", pair[0], 0, inputs - 1, why)
        last = whole(where, "last channel", pair[1], first, inputs - 1, why)
        return first, last

    def set_range(self, rng: RangeLike, group: Optional[int] = None, differential: bool = False) -> None:
        """Sets the range (a code 0-7 or a name such as "+-10V", see korvo.RANGE_NAMES) of one
        range-code byte `group` (0-15; it governs channels group x n to group x n + n - 1, n the
        board's description.ChannelsPerRangeCode), or of all 16 when `group` is None."""
        code = self.check_range(rng)
        mode = 1 if differential else 0
        if group is None:
            self._board._call("ADC_RangeAll", (_lib.u8 * _RANGE_BYTES)(*([code] * _RANGE_BYTES)), mode)
        else:
            self._board._call("ADC_Range1", whole("ai.set_range", "group", group, 0, _RANGE_BYTES - 1), code, mode)

    def set_channels(self, first: int, last: int) -> None:
        """Scans channels `first` to `last` inclusive (0 to inputs - 1, first at most last)."""
        start, end = self.check_channels((first, last))
        self._board._call("ADC_SetScanLimits", start, end)

    def set_oversample(self, oversample: int) -> None:
        """Converts each channel oversample + 1 times a scan (0 to 255); the volts of a scan are
        the mean of them."""
        self._board._call("ADC_SetOversample", whole("ai.set_oversample", "oversample", oversample, 0, 255))

    def set_mode(self, trigger_mode: int, cal_mode: int = 0) -> None:
        """Writes the block's TriggerMode byte (0-255: bit 0 conversions paced by counter block 0,
        bit 1 started by the external trigger) and CalMode (0 measure the channels; 1, 3, 5, 7 the
        internal references). The acquisitions set what they need themselves."""
        mode = whole("ai.set_mode", "trigger_mode", trigger_mode, 0, 255)
        if cal_mode not in _CAL_MODES or isinstance(cal_mode, bool):
            raise ValueError("ai.set_mode: cal_mode is %r, not one of %s" % (cal_mode, ", ".join(map(str, _CAL_MODES))))
        self._board._call("ADC_ADMode", mode, cal_mode)

    def set_calibration(self, source: str) -> None:
        """Loads the calibration tables: ":AUTO:", ":NORM:", ":NONE:" or a calibration file."""
        self._board._call("ADC_SetCal", str(source).encode())

    def configure(self, channels: Optional[ChannelsLike] = None, range: Optional[RangeLike] = None,
                  oversample: Optional[int] = None, where: str = "ai.configure") -> Layout:
        """Sets the scan range, the range of every channel and the oversample, each only when
        given; every value is checked before anything is sent. Returns the layout."""
        span = None if channels is None else self.check_channels(channels, where)
        code = None if range is None else self.check_range(range, where)
        extra = None if oversample is None else whole(where, "oversample", oversample, 0, 255)
        if span is not None:
            self._board._call("ADC_SetScanLimits", *span)
        if code is not None:
            self._board._call("ADC_RangeAll", (_lib.u8 * _RANGE_BYTES)(*([code] * _RANGE_BYTES)), 0)
        if extra is not None:
            self._board._call("ADC_SetOversample", extra)
        return self.layout()

    def prepare(self, where: str, channels: Optional[ChannelsLike], range: Optional[RangeLike],
                oversample: Optional[int], rate: Optional[float]) -> Tuple[Layout, Pacing]:
        """configure() for an acquisition at `rate` scans/s: the rate is checked against the
        scans the settings will make before any of them is sent."""
        span = None if channels is None else self.check_channels(channels, where)
        if range is not None:
            self.check_range(range, where)
        extra = None if oversample is None else whole(where, "oversample", oversample, 0, 255)
        now = self.layout()
        first, last = span if span is not None else (now.start, now.end)
        pacing(where, self._description, last - first + 1, (now.oversample if extra is None else extra) + 1, rate)
        layout = self.configure(channels, range, oversample, where)
        return layout, pacing(where, self._description, len(layout.channels), layout.per_channel, rate)

    # --- scans ---

    def scan_volts(self) -> np.ndarray:
        """One scan in volts: a float64 array, one element per channel from the start to the end
        channel of the configuration block."""
        buf = (_lib.f64 * 256)()
        self._board._call("ADC_GetScanV", buf)
        return self._scanned(np.ctypeslib.as_array(buf).copy())

    def scan_counts(self) -> np.ndarray:
        """One scan in counts (uint16), as scan_volts()."""
        buf = (_lib.u16 * 256)()
        self._board._call("ADC_GetScan", buf)
        return self._scanned(np.ctypeslib.as_array(buf).copy())

    def _scanned(self, values: np.ndarray) -> np.ndarray:
        try:
            layout = self.layout()
        except KorvoError as error:
            if error.code == 1349:
                return values[:2]  # a board with only the two immediate inputs
            raise
        return values[layout.start: layout.end + 1]

    def fast_scans(self) -> "FastScans":
        """Repeated scans of the board's scan range without a configuration transfer each:
        `with board.ai.fast_scans() as scan: volts = scan()`; the block is put back on leaving."""
        return FastScans(self)

    # --- acquisitions ---

    def set_clock(self, conversions: Optional[float], trigger: bool = False) -> Optional[float]:
        """Sets what paces and starts the conversions: counter block 0 at `conversions` per second
        (started now; returns the rate the counters make), or the converter's own clock (None;
        returns None), started by software or, with `trigger`, by the external trigger input."""
        block = bytearray(self.config())
        block[_TRIGGER_MODE] &= ~(_COUNTER_PACED | _EXTERNAL_TRIGGER) & 0xFF
        made = None
        if conversions is not None:
            block[_TRIGGER_MODE] |= _COUNTER_PACED
            made = self._board.counters.start_output_frequency(0, conversions)
            if made > self._description.MaxConversionRate:
                self.stop_clock()
                raise ValueError("ai: rate: the counters make %.6g conversions/s for %.6g asked, above the "
                                 "converter's %.6g" % (made, conversions, self._description.MaxConversionRate))
        elif trigger:
            block[_TRIGGER_MODE] |= _EXTERNAL_TRIGGER
        self.set_config(bytes(block))
        return made

    def stop_clock(self) -> None:
        """Stops counter block 0's conversion clock (0 Hz)."""
        self._board.counters.stop_output_frequency(0)

    def acquire(self, scans: int, rate: Optional[float] = None, *, channels: Optional[ChannelsLike] = None,
                range: Optional[RangeLike] = None, oversample: Optional[int] = None,
                timeout: Optional[float] = None, trigger: bool = False) -> Capture:
        """A bulk acquisition of `scans` whole scans, returned as a korvo.Capture (volts, counts,
        times, the rate made, the start time, channels and ranges).

        rate
            scans per second (per channel), paced by counter block 0; from what the counters
            can divide their clock down to, up to the board's MaxConversionRate over the
            conversions of a scan (channels x (oversample + 1)). None: the converter's own clock,
            MaxConversionRate conversions per second.
        channels, range, oversample
            set on the board first when given (see configure()).
        trigger
            the acquisition waits for an edge on the external trigger input (the converter's
            own clock then paces it; a rate is refused).
        timeout
            seconds to wait for the whole acquisition, trigger included (default: its length
            at the expected rate plus 10 s); then it is aborted, the converter is released, and
            KorvoError 1460 is raised. A retry may follow at once.
        """
        where = "ai.acquire"
        count = whole(where, "scans", scans, 1, 1 << 62)
        limit = seconds(where, "timeout", timeout)
        if trigger and rate is not None:
            raise ValueError("%s: rate: a triggered acquisition runs on the converter's own clock; leave rate None"
                             % where)
        layout, pace = self.prepare(where, channels, range, oversample, rate)
        per_scan = layout.samples_per_scan
        whole(where, "scans", count, 1, _MAX_BULK_BYTES // 2 // per_scan,
              "one acquisition holds 2^31 - 1 samples; %d a scan" % per_scan)
        samples = count * per_scan
        buf = np.zeros(samples, dtype=np.uint16)
        made = self.set_clock(pace.conversions, trigger)
        scan_rate = pace.rate if made is None else made / per_scan
        try:
            start, source = self._run_bulk(buf, scan_rate * per_scan, made is None and not trigger, trigger, limit)
        finally:
            if made is not None:
                self.stop_clock()
        return Capture(layout.scans_to_volts(buf), scan_rate, layout.channels,
                       [RANGE_NAMES[c] for c in layout.codes], layout.codes, counts=buf.reshape(count, per_scan),
                       start_time=start, start_time_source=source, conversions_per_channel=layout.per_channel)

    def _run_bulk(self, buf: np.ndarray, conversions: float, software_start: bool, trigger: bool,
                  timeout: Optional[float]) -> Tuple[Optional[datetime.datetime], str]:
        """Arms the acquisition into `buf`, starts it, and waits for its end (see acquire())."""
        index = self._board.index
        before = time.time()
        self._board._call("ADC_BulkAcquire", buf.nbytes, buf.ctypes.data_as(ctypes.c_void_p))
        _bulk_buffers[index] = buf
        if software_start:
            # The software start (request 191, host to device) starts the armed acquisition.
            before = time.time()
            self._board._call("GenericVendorWrite", _START_REQUEST, 0, 0, 0, None)
        after = time.time()
        length = len(buf) / conversions
        if timeout is None:
            timeout = length + 10.0
        deadline = time.monotonic() + timeout
        left = _lib.u32()
        start: Optional[datetime.datetime]
        start, source = started_between(before, after, "the acquisition was started")
        if trigger:
            start, source = None, "not known: no data came"
        seen = after
        try:
            while True:
                looked = time.time()
                self._board._call("ADC_BulkPoll", ctypes.byref(left))
                if trigger and start is None and left.value < buf.nbytes:
                    # The trigger is not seen by the host: the first data that arrive date it.
                    delivered = (buf.nbytes - left.value) // 2
                    start = utc(looked - delivered / conversions)
                    source = ("estimated: system clock (time.time(), UTC) when the first data were seen, less "
                              "their length at the conversion rate; within %.3f ms (the interval between two "
                              "looks) plus the board's transfer time" % ((looked - seen) * 1e3))
                seen = looked
                if left.value == 0:
                    break
                if time.monotonic() > deadline:
                    what = "no trigger came" if trigger and start is None else "the acquisition did not end"
                    raise KorvoError(1460, "ai.acquire (%s within %g s)" % (what, timeout))
                time.sleep(min(0.002, max(length / 100, 0.0005)))
        except BaseException:
            self._release_bulk()
            raise
        return start, source

    def _release_bulk(self) -> None:
        """Aborts the slot's bulk acquisition and waits until the library has let it go: the
        abort only asks the worker to stop, and until it has, a new acquisition gives 4."""
        index = self._board.index
        _lib.lib.ADC_BulkAbort(index)
        left = _lib.u32()
        deadline = time.monotonic() + _RELEASE_SECONDS
        while time.monotonic() < deadline:
            # A result (995 after the abort, or the read's error) or no bytes left: it has ended.
            if _lib.lib.ADC_BulkPoll(index, ctypes.byref(left)) != 0 or left.value == 0:
                return
            time.sleep(0.001)

    def stream(self, rate: Optional[float] = None, *, channels: Optional[ChannelsLike] = None,
               range: Optional[RangeLike] = None, oversample: Optional[int] = None,
               buffer_bytes: Optional[int] = None, queue_seconds: float = 2.0, on_overflow: str = "raise",
               pool: int = 8) -> "Stream":
        """Starts continuous acquisition and returns a korvo.stream.Stream: iterate it for the
        raw buffers or call .scans() for korvo.Capture blocks in volts; a context manager.

        rate
            scans per second as for acquire() (None: the converter's own clock).
        buffer_bytes
            the size of each buffer the board delivers, a multiple of 512 (default:
            about 50 ms of the stream, 512 to 65536 bytes).
        queue_seconds
            how much of the stream (seconds at its rate) the package holds for a
            consumer that falls behind; beyond it buffers are dropped, never silently.
        on_overflow
            "raise" (StreamOverflow at the place of the loss, with the exact count of
            samples lost) or "report" (the iteration goes on; stream.gaps and stream.lost tell).
        pool
            buffers the library prepares at the start (it adds more when needed).
        """
        from .stream import Stream
        layout, pace = self.prepare("ai.stream", channels, range, oversample, rate)
        return Stream(self._board, layout, pace, buffer_bytes, queue_seconds, on_overflow, pool)

    def ring(self, ring_bytes: int = 1 << 20, packets_per_buffer: int = 0, rate: Optional[float] = None, *,
             channels: Optional[ChannelsLike] = None, range: Optional[RangeLike] = None,
             oversample: Optional[int] = None) -> "Ring":
        """Starts ring acquisition: the library keeps the latest `ring_bytes` of samples (4096 to
        2^32 - 1, rounded down to 512) and Ring.read takes whole scans out of it as Captures.
        rate: scans per second as for acquire() (None: the converter's own clock)."""
        from .stream import Ring
        where = "ai.ring"
        size = whole(where, "ring_bytes", ring_bytes, 4096, 0xFFFFFFFF)
        packets = whole(where, "packets_per_buffer", packets_per_buffer, 0, size // 512)
        layout, pace = self.prepare(where, channels, range, oversample, rate)
        return Ring(self._board, layout, pace, size, packets)

    def record(self, path: str, seconds: Optional[float] = None, *, channels: Optional[ChannelsLike] = None,
               range: Optional[RangeLike] = None, rate: float = 1000.0, queue_seconds: float = 4.0) -> "Recorded":
        """Records the scans into an HDF5 file in the layout `korvo adc acquire --out FILE.h5`
        writes (see korvo.recording), flushed as it goes, one conversion per channel and scan.

        seconds
            the length (the scans of that time at the rate made); None records until
            Ctrl-C. Ctrl-C (KeyboardInterrupt) ends the recording cleanly, every whole scan
            written: before `seconds` the file says complete=False; without `seconds` it is the
            normal end (complete=True when no scan was lost), as the tool does.
        rate
            scans per second (default 1000), paced by counter block 0.
        queue_seconds
            the stream the package holds while the file is written; scans lost beyond
            it are recorded in /gaps.

        Returns a korvo.recording.Recorded summary; korvo.load(path) reads the file back.
        """
        from .recording import record
        if rate is None:
            raise ValueError("ai.record: rate: a recording is paced by counter block 0; give rate in scans per second")
        return record(self, self._board, path, seconds, channels, range, rate, queue_seconds)


class FastScans:
    """The board's block saved and a working block kept while the `with` block runs; each call
    is one scan in volts, one value per scanned channel."""

    def __init__(self, ai: AnalogInput) -> None:
        self._ai = ai
        self.layout: Optional[Layout] = None

    def __enter__(self) -> "FastScans":
        self._ai._board._call("ADC_ZEB_InitFastScanV")
        self.layout = self._ai.layout()
        return self

    def __call__(self) -> np.ndarray:
        """One scan in volts, one float64 per channel of the scan range."""
        assert self.layout is not None, "use fast_scans() in a with block"
        out = np.full(self.layout.end + 1, np.nan)
        self._ai._board._call("ADC_ZEB_GetFastScanV", out.ctypes.data_as(_lib.P(_lib.f64)))
        return out[self.layout.start:]

    def __exit__(self, *exc: Any) -> None:
        self._ai._board._call("ADC_ZEB_ResetFastScanV")
