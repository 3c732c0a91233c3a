"""Simulated boards: plugged into the library, found by enumeration like real ones::

    import korvo, korvo.sim
    print(korvo.sim.models()[:3])                  # the models the simulator has
    sim = korvo.sim.attach(0x8040, serial_number=0x1234)
    sim.set_signal(0, "sine", hz=5, amplitude=3)   # a 5 Hz, 3 V sine on input 0
    with korvo.Board(serial_number=0x1234) as board:
        ...

Every value is checked against the model before it reaches the simulator: a channel the model
does not have, an unknown shape or a number that is not finite is a ValueError saying the valid
range or names.
"""

import ctypes
import itertools
from typing import Any, Dict, List, NamedTuple, Optional, Tuple

from . import _lib
from .errors import KorvoError, call, missing, one_of, plural, real, whole

GENERIC_DRIVER = 0
"""attach(driver=GENERIC_DRIVER): the board is found by the generic-driver pass."""
VENDOR_DRIVER = 1
"""attach(driver=VENDOR_DRIVER), the default: found by the vendor-driver pass."""
AWAITING_FIRMWARE = 2
"""attach(driver=AWAITING_FIRMWARE): on the firmware interface until an image is loaded."""
_DRIVERS = {"GENERIC_DRIVER": GENERIC_DRIVER, "VENDOR_DRIVER": VENDOR_DRIVER, "AWAITING_FIRMWARE": AWAITING_FIRMWARE}

# The signal shapes of an analog input, by name, with the simulator's code for each: the library's
# one table, which the korvo tool's --sim-input takes its names from too.
SHAPES: Dict[str, int] = {}
for _code in itertools.count():
    _shape = _lib.lib.KORVOSIM_SignalShapeName(_code)
    if _shape is None:
        break
    SHAPES[_shape.decode()] = _code

_UNKNOWN_MODEL = 2


class Model(NamedTuple):
    """What a simulated board of one product ID is and carries (KORVOSIM_DescribeModel)."""

    product_id: int
    name: str
    analog_inputs: int
    """Multiplexed inputs of the streaming converter (0 without it)."""
    immediate_analog_inputs: int
    """The two 0-5 V inputs of some output boards, or 0."""
    analog_ranges: Tuple[str, ...]
    """The names of the ranges the inputs can be set to (korvo.RANGE_NAMES)."""
    analog_outputs: int
    digital_lines: int
    counters: int
    eeprom_bytes: int
    flash_bytes: int

    def __str__(self) -> str:
        parts = [plural(n, what) for n, what in (
            (self.analog_inputs, "analog input"), (self.immediate_analog_inputs, "immediate analog input"),
            (self.analog_outputs, "analog output"), (self.digital_lines, "digital line"), (self.counters, "counter"))
            if n]
        if self.flash_bytes:
            parts.append("%g MiB of flash" % (self.flash_bytes / 0x100000))
        has = ", ".join(parts) or "nothing but its EEPROM"
        return "0x%04X %s: %s" % (self.product_id, self.name, has)


def _describe(product_id: int) -> _lib.BoardDescription:
    d = _lib.BoardDescription(StructSize=ctypes.sizeof(_lib.BoardDescription))
    call("KORVOSIM_DescribeModel", product_id, ctypes.byref(d))
    return d


def _model(d: _lib.BoardDescription) -> Model:
    from .volts import RANGE_NAMES

    ranges = tuple(RANGE_NAMES[code] for code in range(8) if d.AnalogRanges & (1 << code))
    return Model(int(d.ProductID), d.Name.decode("latin-1"), int(d.AnalogInputs), int(d.ImmediateAnalogInputs),
                 ranges, int(d.AnalogOutputs), int(d.DigitalLines), int(d.Counters), int(d.EepromBytes),
                 int(d.FlashBytes))


def product_ids() -> List[int]:
    """The product IDs the simulator has models for (every one the library knows), ascending."""
    count = _lib.u32()
    call("KORVOSIM_ListModels", None, 0, ctypes.byref(count))
    ids = (_lib.u32 * count.value)()
    call("KORVOSIM_ListModels", ids, count.value, ctypes.byref(count))
    return list(ids[: count.value])


def models() -> List[Model]:
    """Every model the simulator has, as Model records in product-ID order; ``print(m)`` says
    what one carries."""
    return [_model(_describe(pid)) for pid in product_ids()]


def describe(product_id: int, where: str = "korvo.sim.describe") -> Model:
    """The model of `product_id`; ValueError for a product ID the simulator has no model for."""
    pid = whole(where, "product_id", product_id, 0, 0xFFFF)
    try:
        return _model(_describe(pid))
    except KorvoError as error:
        if error.code != _UNKNOWN_MODEL:
            raise
        raise ValueError("%s: product_id 0x%04X is not a model the simulator has; korvo.sim.models() lists "
                         "the %d it has" % (where, pid, len(product_ids()))) from None


class SimBoard:
    """One simulated board, by the ID the simulation gave it (``id``, not a device index), of the
    model ``model``. detach() unplugs it; as a context manager it is unplugged on leaving the
    block. Its settings hold until changed or detach()."""

    def __init__(self, product_id: int, serial_number: int = 0, driver: int = VENDOR_DRIVER) -> None:
        self.model = describe(product_id, "korvo.sim.attach")
        serial = whole("korvo.sim.attach", "serial_number", serial_number, 0, 0xFFFFFFFFFFFFFFFE, "0 for none")
        if isinstance(driver, bool) or driver not in _DRIVERS.values():
            raise ValueError("korvo.sim.attach: driver is %r, not one of %s" % (
                driver, ", ".join("korvo.sim.%s (%d)" % item for item in _DRIVERS.items())))
        board_id = _lib.u32()
        call("KORVOSIM_AttachBoard", self.model.product_id, serial, int(driver), ctypes.byref(board_id))
        self.id = board_id.value
        self.product_id = self.model.product_id
        self.serial_number = serial or None
        self.attached = True

    def _call(self, name: str, *args: Any) -> None:
        call(name, self.id, *args)

    def detach(self) -> None:
        """Unplugs the board: its transfers fail from now on (the library reports 1617)."""
        if self.attached:
            self.attached = False
            self._call("KORVOSIM_DetachBoard")

    def __enter__(self) -> "SimBoard":
        return self

    def __exit__(self, *exc: Any) -> None:
        self.detach()

    def __repr__(self) -> str:
        return "<korvo.sim.SimBoard %d: %s>" % (self.id, self.model)

    def _input(self, where: str, channel: int, operation: str) -> int:
        count = self.model.analog_inputs or self.model.immediate_analog_inputs
        return one_of(where, "channel", channel, count, "analog input", operation)

    def set_input(self, channel: int, volts: float) -> None:
        """The level on analog input `channel`, in volts (every input 0 V at attach)."""
        channel = self._input("sim.set_input", channel, "KORVOSIM_SetAnalogInput")
        self._call("KORVOSIM_SetAnalogInput", channel, real("sim.set_input", "volts", volts, unit="V"))

    def set_signal(self, channel: int, shape: str, hz: float = 0.0, amplitude: float = 0.0,
                   offset: float = 0.0) -> None:
        """A waveform on analog input `channel`: `shape` one of SHAPES ("sine", "square",
        "triangle"; "none" goes back to the input's level); volts = offset + amplitude x
        shape(2 pi hz t), t the time of each conversion in seconds. `hz` in Hz, `amplitude` and
        `offset` in volts, all finite."""
        where = "sim.set_signal"
        if not isinstance(shape, str) or shape not in SHAPES:
            raise ValueError("%s: shape is %r, not one of %s" % (where, shape, ", ".join(map(repr, SHAPES))))
        channel = self._input(where, channel, "KORVOSIM_SetAnalogSignal")
        values = [real(where, name, value) for name, value in (("hz", hz), ("amplitude", amplitude),
                                                                 ("offset", offset))]
        self._call("KORVOSIM_SetAnalogSignal", channel, SHAPES[shape], *values)

    def set_samples(self, channel: int, volts: Any, rate: float) -> None:
        """A recorded signal on analog input `channel`: volts[k] (finite, in volts) from k / rate
        to (k + 1) / rate seconds after this call, over and over; `rate` in samples per second,
        above 0. Empty `volts` go back to the input's level."""
        import numpy as np

        where = "sim.set_samples"
        channel = self._input(where, channel, "KORVOSIM_SetAnalogSamples")
        samples = np.ascontiguousarray(volts, dtype=np.float64).reshape(-1)
        if len(samples) > 0xFFFFFFFF:
            raise ValueError("%s: %d samples are too many to play (at most 4294967295)" % (where, len(samples)))
        bad = np.flatnonzero(~np.isfinite(samples))
        if bad.size:
            raise ValueError("%s: volts[%d] is %r, not a finite number" % (where, bad[0], float(samples[bad[0]])))
        hz = real(where, "rate", rate, 0.0, None, "samples/s", above=True) if len(samples) else 1.0
        self._call("KORVOSIM_SetAnalogSamples", channel, samples.ctypes.data_as(_lib.P(_lib.f64)), len(samples), hz)

    def play_recording(self, channel: int, recording: Any, recorded_channel: Optional[int] = None) -> None:
        """Plays one channel of a recording (a korvo.recording.Recording or the path of one) into
        analog input `channel` at its recorded rate: recorded_channel is the board channel number
        as the recording names it (None: its first channel)."""
        from . import recording as recordings

        rec = recording if isinstance(recording, recordings.Recording) else recordings.read(recording)
        self.set_samples(channel, rec.channel_volts(recorded_channel), rec.rate)

    def set_converter_error(self, gain: float = 1.0, offset_counts: float = 0.0) -> None:
        """The converter's raw error: raw = round(ideal x gain + offset_counts), limited to
        0-65535, before the board's calibration (1.0 and 0 at attach: exact)."""
        if not self.model.analog_inputs:
            missing("KORVOSIM_SetConverterError")
        where = "sim.set_converter_error"
        self._call("KORVOSIM_SetConverterError", real(where, "gain", gain),
                   real(where, "offset_counts", offset_counts))

    def set_stream_source(self, counting: bool) -> None:
        """True: streamed samples count 0, 1, 2, ... (mod 65536, for loss and order checks);
        False (at attach): they are the inputs' conversions."""
        self._call("KORVOSIM_SetStreamSource", 1 if counting else 0)

    def set_pacing(self, paced: bool) -> None:
        """True (at attach): the board converts at its programmed rate in real time; False: as
        fast as the host reads (for benchmarks)."""
        self._call("KORVOSIM_SetStreamPacing", 1 if paced else 0)

    def trigger(self) -> None:
        """An edge on the external trigger input: starts an armed scan or acquisition set to wait
        for it."""
        self._call("KORVOSIM_TriggerADC")

    def _port_bytes(self, where: str, size: int, operation: str) -> int:
        port = self.model.digital_lines // 8
        if port == 0:
            missing(operation)
        return whole(where, "size", size, 0, port, "the board's %d digital lines are %s" % (port * 8, plural(port, "byte")))

    def set_digital_inputs(self, data: bytes) -> None:
        """Drives the board's digital lines from outside, from line 0 on (line n is bit n % 8 of
        data[n // 8]): input and floating lines read these levels."""
        if not isinstance(data, (bytes, bytearray, memoryview)):
            raise TypeError("sim.set_digital_inputs: data must be bytes, not %r" % (data,))
        data = bytes(data)
        self._port_bytes("sim.set_digital_inputs", len(data), "KORVOSIM_SetDigitalInputs")
        self._call("KORVOSIM_SetDigitalInputs", data, len(data))

    def digital_outputs(self, size: Optional[int] = None) -> bytes:
        """The levels the board drives on its first `size` bytes of lines (None: all of them): an
        output line its output data, other lines 0."""
        size = self._port_bytes("sim.digital_outputs", self.model.digital_lines // 8 if size is None else size,
                                "KORVOSIM_GetDigitalOutputs")
        buf = ctypes.create_string_buffer(max(size, 1))
        self._call("KORVOSIM_GetDigitalOutputs", buf, size)
        return buf.raw[:size]

    def set_counter_gate(self, gate: int, high: bool) -> None:
        """The gate input of counter `gate` (numbered through all blocks, 0 to counters - 1), high
        or low (all high at attach)."""
        gate = one_of("sim.set_counter_gate", "gate", gate, self.model.counters, "counter", "KORVOSIM_SetCounterGate")
        self._call("KORVOSIM_SetCounterGate", gate, 1 if high else 0)

    def analog_outputs(self, count: Optional[int] = None) -> List[int]:
        """The counts the first `count` DAC channels output now (None: all), channel 0 first."""
        outputs = self.model.analog_outputs
        if outputs == 0:
            missing("KORVOSIM_GetAnalogOutputs")
        count = whole("sim.analog_outputs", "count", outputs if count is None else count, 0, outputs,
                      "the board has %d analog outputs" % outputs)
        buf = (_lib.u16 * max(count, 1))()
        self._call("KORVOSIM_GetAnalogOutputs", buf, count)
        return list(buf[:count])

    def take_waveform(self, capacity: int = 1 << 20) -> List[int]:
        """The waveform samples the board has received since the last call (at most `capacity`;
        the rest wait for the next call), in order, as the 16-bit words that arrived."""
        capacity = whole("sim.take_waveform", "capacity", capacity, 1, 0xFFFFFFFF)
        buf = (_lib.u16 * capacity)()
        count = _lib.u32()
        self._call("KORVOSIM_TakeWaveform", buf, capacity, ctypes.byref(count))
        return list(buf[: count.value])


def attach(product_id: int, serial_number: int = 0, driver: int = VENDOR_DRIVER) -> SimBoard:
    """Plugs in a simulated board of `product_id` (one of models(); another is a ValueError),
    with a 64-bit `serial_number` (0: none) under `driver` (VENDOR_DRIVER, GENERIC_DRIVER or
    AWAITING_FIRMWARE); the next enumeration (korvo.devices(), Board()) finds it."""
    return SimBoard(product_id, serial_number, driver)


def detach_all() -> None:
    """Unplugs every simulated board."""
    call("KORVOSIM_DetachAll")
