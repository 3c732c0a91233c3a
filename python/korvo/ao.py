"""Board.ao: the DACs, by direct writes and by waveforms played at a clocked rate."""

import ctypes
from typing import TYPE_CHECKING, Any, Iterable, Mapping, Tuple, Union

import numpy as np

from . import _lib
from .errors import missing, one_of, real, whole

if TYPE_CHECKING:
    from .board import Board

# A play's bytes go to the board in one transfer whose length is 32 bits.
_MOST_SAMPLES = 0x7FFFFFFF
_FEATURE_DAC_WAVEFORM = 0x0002


class AnalogOutput:
    """The board's analog outputs (DACs): ``board.ao``.

    ``outputs`` channels, numbered from 0, each taking counts 0 to ``full_scale`` (65535 on the
    16-bit DACs) that go to the converter as they are given; what voltage a count makes is the
    board's range. A channel or count out of range is refused with a ValueError saying the valid
    range, and nothing is sent; a board without DACs gives KorvoError 1349."""

    def __init__(self, board: "Board") -> None:
        self._board = board

    @property
    def outputs(self) -> int:
        """The number of DAC channels (0 on a board without them)."""
        return int(self._board.description.AnalogOutputs)

    @property
    def full_scale(self) -> int:
        """The highest count a DAC takes (65535 for 16 bits)."""
        return (1 << int(self._board.description.AnalogOutputBits or 16)) - 1

    def _channel(self, where: str, channel: int, operation: str) -> int:
        return one_of(where, "channel", channel, self.outputs, "analog output", operation)

    def _counts(self, where: str, name: str, counts: int) -> int:
        return whole(where, name, counts, 0, self.full_scale)

    def direct(self, channel: int, counts: int) -> None:
        """Sets DAC `channel` (0 to outputs - 1) to `counts` (0 to full_scale) now."""
        channel = self._channel("ao.direct", channel, "DACDirect")
        self._board._call("DACDirect", channel, self._counts("ao.direct", "counts", counts))

    def direct_many(self, values: Union[Mapping[int, int], Iterable[Tuple[int, int]]]) -> None:
        """Sets several DAC channels in one request: `values` maps channel to counts (a dict, or
        (channel, counts) pairs, applied in order: a later pair for a channel wins)."""
        where = "ao.direct_many"
        if self.outputs == 0:
            missing("DACMultiDirect")
        pairs = list(values.items() if isinstance(values, Mapping) else values)
        flat = []
        for channel, counts in pairs:
            flat += [self._channel(where, channel, "DACMultiDirect"), self._counts(where, "counts", counts)]
        if not pairs:
            return  # the library sends nothing for none either
        data = (_lib.u16 * len(flat))(*flat)
        self._board._call("DACMultiDirect", data, len(pairs))

    def play(self, samples: Any, rate: float) -> float:
        """Plays a waveform once: `samples` (counts 0 to full_scale, channel-interleaved as the
        board takes them; a sequence or a numpy array of whole numbers) at the rate the board's
        clock makes nearest to `rate` samples per second, and returns that rate in Hz. The clock
        reaches from ``description.WaveformRateLowest`` to ``WaveformRateHighest`` (183.108 Hz to
        12 MHz on the 12 MHz tick; 1039 Hz to 40 MHz on a board that feeds its DAC through the
        digital stream); a rate beyond it, or a sample that is not a count, is refused with a
        ValueError and nothing is sent."""
        data = self._samples(samples)
        low, high = self._waveform_clock()
        hz = _lib.f64(real("ao.play", "rate", rate, low, high, "Hz"))
        self._board._call("DACOutputProcess", ctypes.byref(hz), len(data), data.ctypes.data_as(_lib.P(_lib.u16)))
        return float(hz.value)

    def _waveform_clock(self) -> Tuple[float, float]:
        """The lowest and highest rate the board's waveform clock makes, as the library describes
        it."""
        d = self._board.description
        if d.AnalogOutputs == 0 or not d.Features & _FEATURE_DAC_WAVEFORM:
            missing("DACOutputProcess")
        return float(d.WaveformRateLowest), float(d.WaveformRateHighest)

    def _samples(self, samples: Any) -> "np.ndarray[Any, np.dtype[np.uint16]]":
        """The samples as 16-bit counts; ValueError for any that is not a whole number 0 to
        full_scale (a cast would wrap 70000 to 4464 and -1 to 65535)."""
        values = np.asarray(samples)
        top = self.full_scale
        if values.ndim != 1 or not 0 < values.size <= _MOST_SAMPLES:
            raise ValueError("ao.play: samples must be a sequence of 1 to %d counts, not of shape %s"
                             % (_MOST_SAMPLES, values.shape))
        if values.dtype.kind not in "iub":
            if values.dtype.kind != "f":
                raise TypeError("ao.play: samples must be whole counts (0 to %d), not %s" % (top, values.dtype))
            fraction = np.flatnonzero(~np.isfinite(values) | (values != np.floor(values)))
            if fraction.size:
                first = int(fraction[0])
                raise ValueError("ao.play: samples[%d] is %r, not a whole count (0 to %d)"
                                 % (first, float(values[first]), top))
        outside = np.flatnonzero((values < 0) | (values > top))
        if outside.size:
            first = int(outside[0])
            raise ValueError("ao.play: samples[%d] is %d, out of range (0 to %d)" % (first, values[first], top))
        return np.ascontiguousarray(values, dtype=np.uint16)
