"""Board.ai: the multiplexed converter: its configuration, scans and acquisitions."""

import ctypes
import time

import numpy as np

from . import _lib
from .errors import KorvoError
from .volts import Layout, range_code

_START_REQUEST = 191

# The buffer of each board's latest bulk acquisition, by device index: the library's thread writes
# into it until the acquisition has ended, also after an abort or a failure that the caller has
# already seen, so it is kept until the next acquisition of that slot replaces it.
_bulk_buffers = {}


class AnalogInput:
    """The board's analog inputs: `board.ai`."""

    def __init__(self, board):
        self._board = board
        self.last_rate = None

    # --- analog input: configuration ---

    def config(self):
        """The converter's configuration block, as bytes."""
        buf = (_lib.u8 * 64)()
        size = _lib.u32(64)
        self._board._call("ADC_GetConfig", buf, ctypes.byref(size))
        return bytes(buf[: size.value])

    def set_config(self, block):
        block = bytes(block)
        buf = (_lib.u8 * len(block)).from_buffer_copy(block)
        size = _lib.u32(len(block))
        self._board._call("ADC_SetConfig", buf, ctypes.byref(size))

    def layout(self, block=None):
        """The scan layout (channels, ranges, conversions per channel) of the board's block."""
        block = self.config() if block is None else bytes(block)
        channels, per_code = _lib.u32(), _lib.u32()
        self._board._call("KORVO_GetAnalogInputLayout", ctypes.byref(channels), ctypes.byref(per_code))
        # Channel c takes its range from byte c >> shift.
        return Layout(block, per_code.value.bit_length() - 1)

    def set_range(self, rng, group=None, differential=False):
        """Sets the range (a code 0-7 or a name such as "+-10V") of one range-code byte, or of
        all 16 when `group` is None."""
        code = range_code(rng)
        mode = 1 if differential else 0
        if group is None:
            self._board._call("ADC_RangeAll", (_lib.u8 * 16)(*([code] * 16)), mode)
        else:
            self._board._call("ADC_Range1", group, code, mode)

    def set_channels(self, start, end):
        """Scans channels start to end inclusive."""
        self._board._call("ADC_SetScanLimits", start, end)

    def set_oversample(self, oversample):
        self._board._call("ADC_SetOversample", oversample)

    def set_mode(self, trigger_mode, cal_mode=0):
        self._board._call("ADC_ADMode", trigger_mode, cal_mode)

    def set_calibration(self, source):
        """Loads the calibration tables: ":AUTO:", ":NORM:", ":NONE:" or a calibration file."""
        self._board._call("ADC_SetCal", str(source).encode())

    # --- analog input: scans ---

    def scan_volts(self):
        """One scan in volts: a float64 array, one element per channel from the start to the end
        channel of the configuration block."""
        buf = (_lib.f64 * 256)()
        self._board._call("ADC_GetScanV", buf)
        return self._scanned(np.ctypeslib.as_array(buf).copy())

    def scan_counts(self):
        """One scan in counts (uint16), as scan_volts()."""
        buf = (_lib.u16 * 256)()
        self._board._call("ADC_GetScan", buf)
        return self._scanned(np.ctypeslib.as_array(buf).copy())

    def _scanned(self, values):
        try:
            layout = self.layout()
        except KorvoError as error:
            if error.code == 1349:
                return values[:2]  # a board with only the two immediate inputs
            raise
        return values[layout.start: layout.end + 1]

    # --- analog input: acquisitions ---

    def _start_clock(self, rate):
        """Paces the conversions by counter block 0 at `rate` (None: the converter's own clock,
        started by software). Returns the rate made, or None."""
        block = bytearray(self.config())
        if rate is None:
            block[17] &= ~1 & 0xFF
            self.set_config(block)
            return None
        block[17] |= 1
        made = self._board.counters.start_output_frequency(0, rate)
        self.set_config(block)
        return made

    def acquire_counts(self, samples, rate=None, timeout=None):
        """A bulk acquisition of `samples` raw counts (uint16 array, in the scan layout of the
        configuration block), conversions paced at `rate` Hz by counter block 0, or by the
        converter's own clock when rate is None (the rate is of conversions, not of scans; the
        rate the counters make is kept in .last_rate). Waits up to `timeout` seconds (default: the
        acquisition's own length with a generous margin), then aborts and raises 1460."""
        samples = int(samples)
        if samples <= 0:
            raise ValueError("samples must be positive")
        buf = np.zeros(samples, dtype=np.uint16)
        made = self._start_clock(rate)
        self.last_rate = made
        self._board._call("ADC_BulkAcquire", samples * 2, buf.ctypes.data_as(ctypes.c_void_p))
        _bulk_buffers[self._board.index] = buf
        if made is None:
            # The software start (request 191, host to device) starts the armed acquisition.
            self._board._call("GenericVendorWrite", _START_REQUEST, 0, 0, 0, None)
        if timeout is None:
            timeout = 10.0 + 2.0 * samples / (made or 1e6)
        deadline = time.monotonic() + timeout
        left = _lib.u32()
        try:
            while True:
                self._board._call("ADC_BulkPoll", ctypes.byref(left))
                if left.value == 0:
                    break
                if time.monotonic() > deadline:
                    raise KorvoError(1460, "ADC_BulkPoll")
                time.sleep(0.002)
        except BaseException:
            _lib.lib.ADC_BulkAbort(self._board.index)
            raise
        return buf

    def acquire(self, scans, rate=None, timeout=None):
        """A bulk acquisition of `scans` whole scans in volts: a float64 array of shape
        (scans, channels), each value the mean of the channel's conversions in that scan."""
        layout = self.layout()
        counts = self.acquire_counts(int(scans) * layout.samples_per_scan, rate, timeout)
        return layout.scans_to_volts(counts)

    def fast_scans(self):
        """Repeated scans of the board's scan range without a configuration transfer each:
        `with board.fast_scans() as scan: volts = scan()`; the block is put back on leaving."""
        return FastScans(self)

    def stream(self, buffer_bytes=65536, rate=None, pool=8):
        """Starts continuous acquisition; returns a Stream, an iterator over the raw buffers
        (and a context manager that ends the acquisition)."""
        from .stream import Stream
        return Stream(self._board, buffer_bytes, rate, pool)

    def ring(self, ring_bytes=1 << 20, packets_per_buffer=0, rate=None):
        """Starts ring acquisition; returns a Ring, read in volts, ended by close()."""
        from .stream import Ring
        return Ring(self._board, ring_bytes, packets_per_buffer, rate)


class FastScans:
    """The board's block saved and a working block kept while the `with` block runs; each call
    is one scan in volts, one value per scanned channel."""

    def __init__(self, ai):
        self._ai = ai
        self.layout = None

    def __enter__(self):
        self._ai._board._call("ADC_ZEB_InitFastScanV")
        self.layout = self._ai.layout()
        return self

    def __call__(self):
        out = np.full(self.layout.end + 1, np.nan)
        self._ai._board._call("ADC_ZEB_GetFastScanV", out.ctypes.data_as(_lib.P(_lib.f64)))
        return out[self.layout.start:]

    def __exit__(self, *exc):
        self._ai._board._call("ADC_ZEB_ResetFastScanV")
        return False
