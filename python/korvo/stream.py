"""Continuous acquisition as an iterator over buffers, and the ring read back in volts."""

import atexit
import ctypes
import math
import queue
import threading

import numpy as np

from . import _lib
from .errors import KorvoError, call, check

_FINAL = object()
_FLAG_FINAL = 2

# The running streams by device index. The library calls a stream's callback until its end, so the
# stream (and the ctypes thunk it holds) must stay alive until then even when the application
# drops every reference to it.
_running = {}


def end_running(index):
    """Ends the stream or ring still running on a device index, if any."""
    running = _running.get(index)
    if running is not None:
        running.close()


@atexit.register
def _end_all_running():
    # A stream still running when the interpreter exits is ended while the interpreter can still
    # take its last buffers: the library's buffer thread would otherwise call back into an
    # interpreter that is being taken down (a crash in the interpreter, now and then).
    for index in list(_running):
        try:
            end_running(index)
        except Exception:
            pass


class Stream:
    """A running continuous acquisition. Iterating yields each buffer the board delivers as a
    uint16 array of raw counts, in order, until the acquisition ends (close(), or a failure,
    which the iteration then raises). The library's thread never waits for Python: its buffers
    are copied into a queue at once, so a slow loop costs memory, not samples."""

    def __init__(self, board, buffer_bytes, rate, pool):
        if buffer_bytes <= 0 or buffer_bytes % 512:
            raise ValueError("buffer_bytes must be a positive multiple of 512")
        self.board = board
        self.layout = board.ai.layout()
        self._queue = queue.Queue()
        self._ended = False
        self._lock = threading.Lock()
        self.status = 0
        self.added_buffers = 0
        # The callback object must outlive the acquisition: the library calls it until the end.
        self._callback = _lib.CONT_CALLBACK(self._on_buffer)
        if rate is None:
            block = bytearray(board.ai.config())
            block[17] &= 0xFE
            board.ai.set_config(block)
            self.rate = None
            call("ADC_BulkContinuousCallbackStart", board.index, buffer_bytes, pool, 0, self._callback)
        else:
            hz = _lib.f64(rate)
            call("ADC_BulkContinuousCallbackStartClocked", board.index, buffer_bytes, pool, 0,
                 self._callback, ctypes.byref(hz))
            self.rate = hz.value
        _running[board.index] = self

    def _on_buffer(self, pbuf, size, flags, context):
        if flags & _FLAG_FINAL:
            self._queue.put(_FINAL)
            return
        if flags & 4:
            self.added_buffers += 1
        self._queue.put(np.ctypeslib.as_array(pbuf, shape=(size // 2,)).copy())

    def __iter__(self):
        return self

    def __next__(self):
        item = self._queue.get()
        if item is _FINAL:
            self._queue.put(_FINAL)  # later calls stop too
            self._finish()
            if self.status:
                raise KorvoError(self.status, "ADC_BulkContinuousCallbackStart")
            raise StopIteration
        return item

    def read(self, timeout=None):
        """The next buffer, or None when none came within `timeout` seconds or the stream ended."""
        try:
            item = self._queue.get(timeout=timeout)
        except queue.Empty:
            return None
        if item is _FINAL:
            self._queue.put(_FINAL)
            return None
        return item

    def scans(self):
        """Iterates over the stream in volts: arrays of shape (n, channels) of whole scans; a
        scan split between two buffers comes with the later one."""
        rest = np.zeros(0, dtype=np.uint16)
        per = self.layout.samples_per_scan
        for buf in self:
            data = np.concatenate((rest, buf))
            whole = len(data) // per * per
            rest = data[whole:]
            if whole:
                yield self.layout.scans_to_volts(data[:whole])

    def _finish(self):
        with self._lock:
            if self._ended:
                return
            self._ended = True
            status = _lib.u32()
            code = _lib.lib.ADC_BulkContinuousEnd(self.board.index, ctypes.byref(status))
            self.status = status.value
            if _running.get(self.board.index) is self:
                del _running[self.board.index]
            check(code, "ADC_BulkContinuousEnd")

    def close(self):
        """Ends the acquisition; every buffer read from the board stays readable from the
        iterator, which then stops."""
        self._finish()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
        return False


class Ring:
    """A running ring acquisition: the library keeps the latest samples in a ring, and read()
    takes whole scans out of it in volts."""

    def __init__(self, board, ring_bytes, packets_per_buffer, rate):
        self.board = board
        self.layout = board.ai.layout()
        self._ended = False
        block = bytearray(self.layout.block)
        # Counter-paced when a rate is given: ADC_FullStartRing stops the clock, writes the block,
        # starts the ring and only then starts the clock, so the ring begins with a whole scan.
        if rate is not None:
            block[17] |= 1
        else:
            block[17] &= 0xFE
        hz = _lib.f64(rate if rate is not None else 0.0)
        size = _lib.u32(len(block))
        self._block = (_lib.u8 * len(block)).from_buffer_copy(bytes(block))
        call("ADC_FullStartRing", board.index, self._block, ctypes.byref(size), None,
             ctypes.byref(hz) if rate is not None else None, ring_bytes, packets_per_buffer)
        self.rate = hz.value if rate is not None else None
        _running[board.index] = self

    @property
    def channels(self):
        return self.layout.channels

    def read(self, scans, timeout=1.0, wait_all=False):
        """Up to `scans` whole scans in volts, shape (n, channels). Waits until `scans` came or
        `timeout` seconds passed (None: without limit; with wait_all, all or nothing); n is 0
        when none came in time."""
        width = len(self.layout.channels)
        out = np.zeros((int(scans), width), dtype=np.float64)
        if scans <= 0:
            return out
        count = _lib.u32(int(scans))
        t = math.inf if timeout is None else float(timeout)
        if wait_all:
            t = -t
        code = _lib.lib.ADC_ReadData(self.board.index, self._block, ctypes.byref(count),
                                     out.ctypes.data_as(ctypes.POINTER(_lib.f64)), t)
        if code == 1460:
            return out[:0]
        check(code, "ADC_ReadData")
        return out[: count.value]

    @property
    def lost(self):
        """Samples lost since the start because the reader fell more than a ring behind."""
        value = _lib.u64()
        call("KORVO_GetRingLoss", self.board.index, ctypes.byref(value))
        return value.value

    def close(self):
        if not self._ended:
            self._ended = True
            if _running.get(self.board.index) is self:
                del _running[self.board.index]
            call("ADC_BulkContinuousEnd", self.board.index, None)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
        return False
