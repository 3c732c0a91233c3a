"""Board.ao: the DACs, by direct writes and by waveforms played at a clocked rate."""

import ctypes

import numpy as np

from . import _lib
from .errors import KorvoError


class AnalogOutput:
    """The board's analog outputs: `board.ao`."""

    def __init__(self, board):
        self._board = board

    def direct(self, channel, counts):
        self._board._call("DACDirect", channel, counts)

    def play(self, samples, rate):
        """Plays a waveform once: `samples` (counts 0 to 65535, channel-interleaved as the board
        takes them) at the rate the board's clock makes nearest to `rate` samples per second, and
        returns that rate. A rate beyond the clock's reach (183.108 Hz to 12 MHz on the global
        tick; 1039 Hz to 40 MHz on a board that feeds its DAC through the digital stream), or a
        sample that is not a count, raises ValueError and nothing is sent."""
        data = _dac_counts(samples)
        low, high = _waveform_clock(self._board)
        rate = float(rate)
        if not low <= rate <= high:
            raise ValueError("rate: %.9g is out of range (%.9g to %.9g Hz)" % (rate, low, high))
        hz = _lib.f64(rate)
        self._board._call("DACOutputProcess", ctypes.byref(hz), len(data), data.ctypes.data_as(_lib.P(_lib.u16)))
        return hz.value


# --- waveform output (Board.dac_play) ---

_FEATURE_DAC_WAVEFORM = 0x0002
_FEATURE_MISSING = 1349
# A play's bytes go to the board in one transfer whose length is 32 bits.
_MOST_SAMPLES = 0x7FFFFFFF


def _waveform_clock(board):
    """The lowest and highest rate the board's waveform clock makes, as the library describes it."""
    d = board.description
    if d.AnalogOutputs == 0 or not d.Features & _FEATURE_DAC_WAVEFORM:
        raise KorvoError(_FEATURE_MISSING, "DACOutputProcess")
    return d.WaveformRateLowest, d.WaveformRateHighest


def _dac_counts(samples):
    """The samples as 16-bit counts; ValueError for any that is not a whole number 0 to 65535
    (a cast would wrap 70000 to 4464 and -1 to 65535)."""
    values = np.asarray(samples)
    if values.ndim != 1 or not 0 < values.size <= _MOST_SAMPLES:
        raise ValueError("samples: a sequence of 1 to %d counts" % _MOST_SAMPLES)
    if values.dtype.kind not in "iub":
        if values.dtype.kind != "f" or not np.all(np.isfinite(values) & (values == np.floor(values))):
            raise ValueError("samples: whole counts only (0 to 65535)")
    bad = values[(values < 0) | (values > 65535)]
    if bad.size:
        raise ValueError("samples: %d is out of range (0 to 65535 counts)" % bad[0])
    return np.ascontiguousarray(values, dtype=np.uint16)
