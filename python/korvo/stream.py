"""Continuous acquisition as an iterator over buffers and blocks of scans, and the ring read back
in volts.

A Stream holds what the board delivers in a bounded queue, its size given at the start in seconds
of the stream. The library's thread never waits for Python: each buffer is copied into the queue
at once, or, when the queue is full, dropped and counted. The consumer then meets the loss exactly
where it happened in the data: as a StreamOverflow (on_overflow="raise", the default) or, with
on_overflow="report", in stream.gaps, with the exact number of samples lost either way.
"""

import atexit
import collections
import ctypes
import math
import threading
import time
from typing import Any, Deque, Dict, Iterator, List, NamedTuple, Optional, Tuple, Union

import numpy as np

from . import _lib
from .ai import Pacing, seconds, started_between
from .capture import Capture
from .errors import KorvoError, call, check, real, whole
from .volts import RANGE_NAMES, Layout

_FLAG_FINAL = 2
_BUFFER_SECONDS = 0.05      # default buffers: about 50 ms of the stream
_LARGEST_DEFAULT_BUFFER = 65536
OVERFLOW_REASON = "the consumer read slower than the board sent"

# The running streams and rings by device index. The library calls a stream's callback until its
# end, so the stream (and the ctypes thunk it holds) must stay alive until then even when the
# application drops every reference to it.
_running: Dict[int, Union["Stream", "Ring"]] = {}


def end_running(index: int) -> None:
    """Ends the stream or ring still running on a device index, if any."""
    running = _running.get(index)
    if running is not None:
        running.close()


@atexit.register
def _end_all_running() -> None:
    # A stream still running when the interpreter exits is ended while the interpreter can still
    # take its last buffers: the library's buffer thread would otherwise call back into an
    # interpreter that is being taken down (a crash in the interpreter, now and then).
    for index in list(_running):
        try:
            end_running(index)
        except Exception:
            pass


class StreamOverflow(RuntimeError):
    """A stream's queue was full and the board's data went on: `samples_lost` samples (exact) were
    dropped from stream sample `sample` on (samples counted from the acquisition's start)."""

    def __init__(self, sample: int, samples_lost: int, capacity: int) -> None:
        self.sample = sample
        self.samples_lost = samples_lost
        super().__init__("the stream lost %d samples from sample %d on: the consumer fell more than its queue "
                         "(%d buffers) behind; read faster, give a larger queue_seconds, or on_overflow=\"report\""
                         % (samples_lost, sample, capacity))


class StreamGap(NamedTuple):
    """`count` samples of a stream lost from stream sample `sample` on."""

    sample: int
    count: int  # type: ignore[assignment]  # a field, not tuple.count


class Stream:
    """A running continuous acquisition (from board.ai.stream()).

    Iterating yields each buffer the board delivers as a uint16 array of raw counts in the scan
    layout, in order, until the acquisition ends (close(), or a failure, which the iteration then
    raises as KorvoError); scans() yields the same data as korvo.Capture blocks of whole scans.
    A context manager: leaving the block ends the acquisition.

    Attributes: rate (scans per second the board makes), channels, layout, start_time and
    start_time_source (when the first conversion was made; see korvo.Capture), queue_buffers (the
    queue's size in buffers), lost (samples dropped so far, exact), gaps ([StreamGap] the
    iteration has passed, with on_overflow="report"), status (the error that ended the
    acquisition, 0)."""

    def __init__(self, board: Any, layout: Layout, pace: Pacing, buffer_bytes: Optional[int],
                 queue_seconds: float, on_overflow: str, pool: int) -> None:
        if on_overflow not in ("raise", "report"):
            raise ValueError("ai.stream: on_overflow is %r, not \"raise\" or \"report\"" % (on_overflow,))
        per_second = pace.rate * layout.samples_per_scan * 2
        if buffer_bytes is None:
            buffer_bytes = min(_LARGEST_DEFAULT_BUFFER, max(1, math.ceil(per_second * _BUFFER_SECONDS / 512)) * 512)
        size = whole("ai.stream", "buffer_bytes", buffer_bytes, 512, 0xFFFFFE00, "a multiple of 512")
        if size % 512:
            raise ValueError("ai.stream: buffer_bytes is %d, not a multiple of 512" % size)
        hold = real("ai.stream", "queue_seconds", queue_seconds, 0.0, None, "s", above=True)
        self.board = board
        self.layout = layout
        self.channels = layout.channels
        self.on_overflow = on_overflow
        self.queue_buffers = max(2, math.ceil(hold * per_second / size))
        self._queue: Deque[Tuple[int, Optional[np.ndarray]]] = collections.deque()
        self._ready = threading.Condition()
        self._received = 0          # samples the library delivered, dropped ones included
        self._expected = 0          # the stream sample the consumer reaches next
        self._ending = False        # close() was asked: the last buffers are kept whatever the queue
        self._ended = False
        self.finished = False       # the stream's last buffer was taken
        self._lock = threading.Lock()
        self.lost = 0
        self.gaps: List[StreamGap] = []
        self.status = 0
        self.added_buffers = 0
        # The callback object must outlive the acquisition: the library calls it until the end.
        self._callback = _lib.CONT_CALLBACK(self._on_buffer)
        whole("ai.stream", "pool", pool, 0, 0xFFFFFFFF)
        if pace.conversions is None:
            board.ai.set_clock(None)
            before = time.time()
            call("ADC_BulkContinuousCallbackStart", board.index, size, pool, 0, self._callback)
            self.rate = pace.rate
        else:
            hz = _lib.f64(pace.conversions)
            before = time.time()
            call("ADC_BulkContinuousCallbackStartClocked", board.index, size, pool, 0, self._callback,
                 ctypes.byref(hz))
            self.rate = hz.value / layout.samples_per_scan
        self.start_time, self.start_time_source = started_between(before, time.time(), "the stream was started")
        _running[board.index] = self

    # --- the library's thread ---

    def _on_buffer(self, pbuf: Any, size: int, flags: int, context: int) -> None:
        with self._ready:
            if flags & _FLAG_FINAL:
                self._queue.append((self._received, None))
            else:
                n = size // 2
                if flags & 4:
                    self.added_buffers += 1
                if len(self._queue) >= self.queue_buffers and not self._ending:
                    self.lost += n
                else:
                    self._queue.append((self._received, np.ctypeslib.as_array(pbuf, shape=(n,)).copy()))
                self._received += n
            self._ready.notify_all()

    @property
    def received(self) -> int:
        """Samples the library has delivered since the start, dropped ones included."""
        with self._ready:
            return self._received

    # --- the consumer ---

    def take(self, timeout: Optional[float]) -> Optional[Tuple[int, np.ndarray]]:
        """(the stream sample of its first sample, the next buffer); None at the end of the
        stream (`finished` is then True) or when none came in `timeout` s. A loss before it is
        raised or reported first."""
        with self._ready:
            if not self._ready.wait_for(lambda: bool(self._queue), timeout):
                return None
            offset, data = self._queue[0]
            if offset > self._expected:
                sample, count = self._expected, offset - self._expected
                self._expected = offset
                if self.on_overflow == "raise":
                    raise StreamOverflow(sample, count, self.queue_buffers)
                self.gaps.append(StreamGap(sample, count))
            if data is None:
                self.finished = True
                return None  # the final entry stays: later calls end too
            self._queue.popleft()
            self._expected = offset + len(data)
            return offset, data

    def __iter__(self) -> "Stream":
        return self

    def __next__(self) -> np.ndarray:
        taken = self.take(None)
        if taken is None:
            self.end_of_stream()
            raise StopIteration
        return taken[1]

    def end_of_stream(self) -> None:
        """Ends the acquisition after its last buffer was taken; KorvoError for the failure that
        ended it, if one did."""
        self._finish()
        if self.status:
            raise KorvoError(self.status, "ADC_BulkContinuousCallbackStart")

    def read(self, timeout: Optional[float] = None) -> Optional[np.ndarray]:
        """The next buffer, or None when none came within `timeout` seconds (None: no limit) or
        the stream ended. A loss before it is raised or reported as for the iteration."""
        taken = self.take(seconds("stream.read", "timeout", timeout, zero=True))
        return None if taken is None else taken[1]

    def scans(self) -> Iterator[Capture]:
        """Iterates over the stream as korvo.Capture blocks of whole scans in volts (and counts),
        their times counted from the stream's first scan. A scan split between two buffers comes
        with the later one; after a loss (on_overflow="report") the scan it cut is dropped and the
        next block starts at the next whole scan, its first_scan and times telling where."""
        cutter = ScanCutter(self)
        while True:
            taken = self.take(None)
            if taken is None:
                self.end_of_stream()
                return
            block = cutter.feed(*taken)
            if block is not None:
                yield block

    def _finish(self) -> None:
        with self._lock:
            if self._ended:
                return
            with self._ready:
                self._ending = True
            self._ended = True
            status = _lib.u32()
            code = _lib.lib.ADC_BulkContinuousEnd(self.board.index, ctypes.byref(status))
            self.status = status.value
            if _running.get(self.board.index) is self:
                del _running[self.board.index]
            check(code, "ADC_BulkContinuousEnd")

    def close(self) -> None:
        """Ends the acquisition; every buffer the board delivered stays readable from the
        iterator (the last ones are kept even beyond the queue's size), which then stops."""
        self._finish()

    def __enter__(self) -> "Stream":
        return self

    def __exit__(self, *exc: Any) -> None:
        self.close()


class ScanCutter:
    """Cuts a stream's buffers into korvo.Capture blocks of whole scans: a buffer that continues
    the last completes the scan in progress; after a loss, the scan it cut is dropped and the next
    block starts at the next whole scan."""

    def __init__(self, stream: Stream) -> None:
        self.stream = stream
        self.layout = stream.layout
        self.names = [RANGE_NAMES[c] for c in stream.layout.codes]
        self.rest = np.zeros(0, dtype=np.uint16)
        self.rest_at = -1

    def feed(self, at: int, buf: np.ndarray) -> Optional[Capture]:
        """The whole scans completed by `buf`, whose first sample is stream sample `at`."""
        per = self.layout.samples_per_scan
        if at == self.rest_at + len(self.rest):
            data, first = np.concatenate((self.rest, buf)), self.rest_at
        else:  # the first buffer, or the first after a loss: start at a whole scan
            skip = -at % per
            data, first = buf[skip:], at + skip
        n = len(data) // per
        self.rest, self.rest_at = data[n * per:], first + n * per
        if not n:
            return None
        counts = data[: n * per]
        s = self.stream
        return Capture(self.layout.scans_to_volts(counts), s.rate, s.channels, self.names, self.layout.codes,
                       counts=counts.reshape(n, per), start_time=s.start_time,
                       start_time_source=s.start_time_source, first_scan=first // per,
                       conversions_per_channel=self.layout.per_channel)


class Ring:
    """A running ring acquisition (from board.ai.ring()): the library keeps the latest samples in
    a ring, and read() takes whole scans out of it as korvo.Capture blocks in volts.

    Attributes: rate (scans per second made), channels, layout, start_time and start_time_source,
    scans_held (the whole scans the ring holds), lost (samples lost because the reader fell more
    than a ring behind)."""

    def __init__(self, board: Any, layout: Layout, pace: Pacing, ring_bytes: int, packets_per_buffer: int) -> None:
        self.board = board
        self.layout = layout
        self._ended = False
        self._scans_read = 0
        self._paced = pace.conversions is not None
        # The whole scans the ring holds: a read that must have all its scans at once can ask
        # for no more (the library refuses it with a bare 87).
        self.scans_held = (ring_bytes - ring_bytes % 512) // 2 // layout.samples_per_scan
        block = bytearray(layout.block)
        # Counter-paced when a rate is given: ADC_FullStartRing stops the clock, writes the block,
        # starts the ring and only then starts the clock, so the ring begins with a whole scan.
        if self._paced:
            block[17] |= 1
        else:
            block[17] &= 0xFC
        hz = _lib.f64(pace.conversions or 0.0)
        size = _lib.u32(len(block))
        self._block = (_lib.u8 * len(block)).from_buffer_copy(bytes(block))
        before = time.time()
        call("ADC_FullStartRing", board.index, self._block, ctypes.byref(size), None,
             ctypes.byref(hz) if self._paced else None, ring_bytes, packets_per_buffer)
        after = time.time()
        self.rate = hz.value / layout.samples_per_scan if self._paced else pace.rate
        self.start_time, self.start_time_source = started_between(before, after, "the ring was started")
        _running[board.index] = self

    @property
    def channels(self) -> List[int]:
        """The board channel numbers of the ring's scans."""
        return self.layout.channels

    def read(self, scans: int, timeout: Optional[float] = 1.0, wait_all: bool = False) -> Capture:
        """Up to `scans` whole scans as a korvo.Capture (volts only; counts None), its times
        counted from the ring's first scan. Waits until `scans` came or `timeout` seconds passed
        (None: without limit; 0: only what is there; with wait_all, all or nothing); the capture
        is empty when none came in time; wait_all takes at most the ring's ``scans_held``. Scans the
        reader fell a ring behind for are skipped and counted in .lost; the next capture's times
        tell where it resumed."""
        if wait_all:
            count = whole("ring.read", "scans", scans, 0, self.scans_held, "the ring holds %d scans of %d samples; "
                          "wait_all takes them at once" % (self.scans_held, self.layout.samples_per_scan))
        else:
            count = whole("ring.read", "scans", scans, 0, 0xFFFFFFFF)
        limit = seconds("ring.read", "timeout", timeout, zero=True)
        width = len(self.layout.channels)
        out = np.zeros((count, width), dtype=np.float64)
        got = 0
        if count:
            n = _lib.u32(count)
            t = math.inf if limit is None else limit
            if wait_all:
                t = -t
            code = _lib.lib.ADC_ReadData(self.board.index, self._block, ctypes.byref(n),
                                         out.ctypes.data_as(ctypes.POINTER(_lib.f64)), t)
            if code != 1460:
                check(code, "ADC_ReadData")
                got = n.value
        # The library skips to a whole scan after an overrun, so the loss is whole scans.
        first = self._scans_read + self.lost // self.layout.samples_per_scan
        self._scans_read += got
        codes = self.layout.codes
        return Capture(out[:got], self.rate, self.channels, [RANGE_NAMES[c] for c in codes], codes,
                       start_time=self.start_time, start_time_source=self.start_time_source,
                       first_scan=first, conversions_per_channel=self.layout.per_channel)

    @property
    def lost(self) -> int:
        """Samples lost since the start because the reader fell more than a ring behind."""
        value = _lib.u64()
        call("KORVO_GetRingLoss", self.board.index, ctypes.byref(value))
        return value.value

    def close(self) -> None:
        """Ends the ring acquisition (and stops the conversion clock it started)."""
        if not self._ended:
            self._ended = True
            if _running.get(self.board.index) is self:
                del _running[self.board.index]
            call("ADC_BulkContinuousEnd", self.board.index, None)
            if self._paced:
                self.board.ai.stop_clock()

    def __enter__(self) -> "Ring":
        return self

    def __exit__(self, *exc: Any) -> None:
        self.close()
