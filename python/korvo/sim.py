"""Simulated boards: plugged into the library, found by enumeration like real ones."""

import ctypes

from . import _lib
from .errors import call

GENERIC_DRIVER = 0
VENDOR_DRIVER = 1
AWAITING_FIRMWARE = 2

SHAPES = {"none": 0, "sine": 1, "square": 2, "triangle": 3}

class SimBoard:
    """One simulated board, by the ID the simulation gave it (not a device index). detach()
    unplugs it; as a context manager it is unplugged on leaving the block."""

    def __init__(self, product_id, serial_number=0, driver=VENDOR_DRIVER):
        board_id = _lib.u32()
        call("KORVOSIM_AttachBoard", int(product_id), int(serial_number), int(driver), ctypes.byref(board_id))
        self.id = board_id.value
        self.product_id = int(product_id)
        self.serial_number = int(serial_number) or None
        self.attached = True

    def _call(self, name, *args):
        call(name, self.id, *args)

    def detach(self):
        if self.attached:
            self.attached = False
            self._call("KORVOSIM_DetachBoard")

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.detach()
        return False

    def set_input(self, channel, volts):
        """The level on an analog input, in volts."""
        self._call("KORVOSIM_SetAnalogInput", channel, float(volts))

    def set_signal(self, channel, shape, hz=0.0, amplitude=0.0, offset=0.0):
        """A waveform on an analog input: shape "sine", "square", "triangle" or "none" (back to
        the level), volts = offset + amplitude x shape(2 pi hz t) at each conversion's time."""
        code = SHAPES[shape] if isinstance(shape, str) else int(shape)
        self._call("KORVOSIM_SetAnalogSignal", channel, code, float(hz), float(amplitude), float(offset))

    def set_samples(self, channel, volts, rate):
        """A recorded signal on an analog input: volts[k] from k / rate to (k + 1) / rate seconds
        after this call, over and over. Empty `volts` go back to the input's level."""
        import numpy as np

        samples = np.ascontiguousarray(volts, dtype=np.float64).reshape(-1)
        if len(samples) > 0xFFFFFFFF:
            raise ValueError("%d samples are too many to play (at most 4294967295)" % len(samples))
        self._call("KORVOSIM_SetAnalogSamples", channel, samples.ctypes.data_as(_lib.P(_lib.f64)), len(samples),
                   float(rate))

    def play_recording(self, channel, recording, recorded_channel=None):
        """Plays one channel of a recording (a korvo.recording.Recording or the path of one) into
        an analog input at its recorded rate: recorded_channel is the board channel number as the
        recording names it (None: its first channel)."""
        from . import recording as recordings

        rec = recording if isinstance(recording, recordings.Recording) else recordings.read(recording)
        self.set_samples(channel, rec.channel_volts(recorded_channel), rec.rate)

    def set_converter_error(self, gain=1.0, offset_counts=0.0):
        self._call("KORVOSIM_SetConverterError", float(gain), float(offset_counts))

    def set_stream_source(self, counting):
        """True: streamed samples count 0, 1, 2, ... (for loss and order checks)."""
        self._call("KORVOSIM_SetStreamSource", 1 if counting else 0)

    def set_pacing(self, paced):
        self._call("KORVOSIM_SetStreamPacing", 1 if paced else 0)

    def trigger(self):
        """An edge on the external trigger input."""
        self._call("KORVOSIM_TriggerADC")

    def set_digital_inputs(self, data):
        data = bytes(data)
        self._call("KORVOSIM_SetDigitalInputs", data, len(data))

    def digital_outputs(self, size):
        buf = ctypes.create_string_buffer(size)
        self._call("KORVOSIM_GetDigitalOutputs", buf, size)
        return buf.raw

    def set_counter_gate(self, gate, high):
        self._call("KORVOSIM_SetCounterGate", gate, 1 if high else 0)

    def analog_outputs(self, count):
        buf = (_lib.u16 * count)()
        self._call("KORVOSIM_GetAnalogOutputs", buf, count)
        return list(buf)

    def take_waveform(self, capacity=1 << 20):
        """The waveform samples the board has received since the last call, in order."""
        buf = (_lib.u16 * capacity)()
        count = _lib.u32()
        self._call("KORVOSIM_TakeWaveform", buf, capacity, ctypes.byref(count))
        return list(buf[: count.value])


def attach(product_id, serial_number=0, driver=VENDOR_DRIVER):
    """Plugs in a simulated board; the next enumeration (korvo.devices(), Board()) finds it."""
    return SimBoard(product_id, serial_number, driver)


def detach_all():
    call("KORVOSIM_DetachAll")
