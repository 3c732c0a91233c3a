"""devices() and Board: one board of the device table, with methods per family."""

import collections
import ctypes
import time

import numpy as np

from . import _lib
from .errors import KorvoError, call, check
from .volts import Layout, counts_to_volts, range_code

MAX_SLOTS = 32
FIRST_PRESENT = 0xFFFFFFFE
ONLY_PRESENT = 0xFFFFFFFD
_NO_SERIAL = 0xFFFFFFFFFFFFFFFF
_START_REQUEST = 191

# The buffer of each board's latest bulk acquisition, by device index: the library's thread writes
# into it until the acquisition has ended, also after an abort or a failure that the caller has
# already seen, so it is kept until the next acquisition of that slot replaces it.
_bulk_buffers = {}

DeviceInfo = collections.namedtuple("DeviceInfo", "index product_id name serial_number dio_bytes counters")


def _query(index):
    pid, size, dio, ctr = _lib.u32(), _lib.u32(256), _lib.u32(), _lib.u32()
    name = ctypes.create_string_buffer(256)
    call("QueryDeviceInfo", index, ctypes.byref(pid), ctypes.byref(size), name, ctypes.byref(dio),
         ctypes.byref(ctr))
    serial = _lib.u64()
    code = _lib.lib.GetDeviceSerialNumber(index, ctypes.byref(serial))
    if code not in (0, 50):
        check(code, "GetDeviceSerialNumber")
    sn = serial.value if code == 0 and serial.value != _NO_SERIAL else None
    text = name.raw[: min(size.value, 255)].split(b"\0", 1)[0].decode("latin-1")
    return DeviceInfo(index, pid.value, text, sn, dio.value, ctr.value)


def devices():
    """The boards present now (enumerating first), as DeviceInfo records in slot order."""
    mask = _lib.lib.GetDevices()
    found = []
    for index in range(MAX_SLOTS):
        if mask & (1 << index):
            try:
                found.append(_query(index))
            except KorvoError:
                continue  # unplugged between the enumeration and the query
    return found


def set_usb_vendor_id(vendor_id):
    """Which USB vendor ID the library looks for on real boards from the next enumeration on."""
    if _lib.vendor_id_fn is None:
        raise KorvoError(50, "KORVO_SetUsbVendorID")
    check(_lib.vendor_id_fn(int(vendor_id)), "KORVO_SetUsbVendorID")




class Board:
    """One board, by device index (a slot 0-31, or FIRST_PRESENT / ONLY_PRESENT), or found by
    serial number. A context manager: leaving the block closes the slot."""

    def __init__(self, index=FIRST_PRESENT, serial_number=None):
        if serial_number is not None:
            _lib.lib.GetDevices()
            index = _lib.lib.GetDeviceBySerialNumber(serial_number)
            if index >= MAX_SLOTS:
                raise KorvoError(_lib.lib.KORVO_GetLastError() or 2, "GetDeviceBySerialNumber")
        elif index in (FIRST_PRESENT, ONLY_PRESENT):
            mask = _lib.lib.GetDevices()
            present = [i for i in range(MAX_SLOTS) if mask & (1 << i)]
            if not present:
                raise KorvoError(2, "GetDevices")
            if index == ONLY_PRESENT and len(present) > 1:
                raise KorvoError(52, "GetDevices")
            index = present[0]
        self.index = int(index)
        self.info = _query(self.index)
        self._closed = False
        self.last_rate = None

    # --- identity and lifetime ---

    product_id = property(lambda self: self.info.product_id)
    name = property(lambda self: self.info.name)
    serial_number = property(lambda self: self.info.serial_number)

    def close(self):
        """Ends a continuous or ring acquisition still running on the board, then closes the slot
        (the board is found again by the next enumeration)."""
        if not self._closed:
            from .stream import end_running
            self._closed = True
            end_running(self.index)
            code = _lib.lib.KORVO_CloseDevice(self.index)
            if code not in (0, 6):
                check(code, "KORVO_CloseDevice")

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
        return False

    def __repr__(self):
        return "<korvo.Board %d: %s (0x%04X)>" % (self.index, self.name, self.product_id)

    def _call(self, name, *args):
        call(name, self.index, *args)

    # --- digital I/O ---

    def _dio_bytes(self, data):
        data = bytes(data)
        if len(data) < self.info.dio_bytes:
            data = data + bytes(self.info.dio_bytes - len(data))
        return data

    def dio_configure(self, outputs, data=b"", tristate=False):
        """Sets the ports' directions: `outputs` a mask with one bit per 8-line byte (bit set:
        output), `data` the levels of the output lines, one byte per port byte."""
        mask = int(outputs).to_bytes(max(2, (self.info.dio_bytes + 7) // 8), "little")
        self._call("DIO_Configure", 1 if tristate else 0, mask, self._dio_bytes(data))

    def dio_read_all(self):
        """Every digital byte, as bytes."""
        buf = ctypes.create_string_buffer(max(self.info.dio_bytes, 1) + 8)
        self._call("DIO_ReadAll", buf)
        return buf.raw[: self.info.dio_bytes]

    def dio_write_all(self, data):
        self._call("DIO_WriteAll", self._dio_bytes(data))

    def dio_read(self, bit):
        value = _lib.u8()
        self._call("DIO_Read1", bit, ctypes.byref(value))
        return bool(value.value)

    def dio_write(self, bit, value):
        self._call("DIO_Write1", bit, 1 if value else 0)

    def dio_read8(self, byte):
        value = _lib.u8()
        self._call("DIO_Read8", byte, ctypes.byref(value))
        return value.value

    def dio_write8(self, byte, value):
        self._call("DIO_Write8", byte, value)

    # --- counters ---

    def ctr_mode_load(self, block, counter, mode, load):
        self._call("CTR_8254ModeLoad", block, counter, mode, load)

    def ctr_read(self, block, counter):
        value = _lib.u16()
        self._call("CTR_8254Read", block, counter, ctypes.byref(value))
        return value.value

    def ctr_start_output_freq(self, block, hz):
        """Starts counters 1 and 2 of `block` as a divider making `hz`; returns the rate made."""
        rate = _lib.f64(hz)
        self._call("CTR_StartOutputFreq", block, ctypes.byref(rate))
        return rate.value

    # --- analog output ---

    def dac_direct(self, channel, counts):
        self._call("DACDirect", channel, counts)

    def dac_play(self, samples, rate):
        """Plays a waveform once: `samples` (counts 0 to 65535, channel-interleaved as the board
        takes them) at the rate the board's clock makes nearest to `rate` samples per second, and
        returns that rate. A rate beyond the clock's reach (183.108 Hz to 12 MHz on the global
        tick; 1039 Hz to 40 MHz on a board that feeds its DAC through the digital stream), or a
        sample that is not a count, raises ValueError and nothing is sent."""
        data = _dac_counts(samples)
        low, high = _waveform_clock(self.index)
        rate = float(rate)
        if not low <= rate <= high:
            raise ValueError("rate: %.9g is out of range (%.9g to %.9g Hz)" % (rate, low, high))
        hz = _lib.f64(rate)
        self._call("DACOutputProcess", ctypes.byref(hz), len(data), data.ctypes.data_as(_lib.P(_lib.u16)))
        return hz.value

    # --- memory: the user EEPROM and, where the board has it, flash ---

    def _read_memory(self, name, address, size):
        buf = ctypes.create_string_buffer(size)
        length = _lib.u32(size)
        self._call(name, address, ctypes.byref(length), buf)
        return buf.raw[: length.value]

    def _write_memory(self, name, address, data):
        data = bytes(data)
        self._call(name, address, len(data), ctypes.create_string_buffer(data, len(data)))

    def eeprom_read(self, address, size):
        return self._read_memory("CustomEEPROMRead", address, size)

    def eeprom_write(self, address, data):
        self._write_memory("CustomEEPROMWrite", address, data)

    def flash_read(self, address, size):
        return self._read_memory("KORVO_FlashRead", address, size)

    def flash_write(self, address, data):
        self._write_memory("KORVO_FlashWrite", address, data)

    def flash_erase(self, sector):
        self._call("KORVO_FlashEraseSector", sector)

    # --- analog input: configuration ---

    def adc_config(self):
        """The converter's configuration block, as bytes."""
        buf = (_lib.u8 * 64)()
        size = _lib.u32(64)
        self._call("ADC_GetConfig", buf, ctypes.byref(size))
        return bytes(buf[: size.value])

    def set_adc_config(self, block):
        block = bytes(block)
        buf = (_lib.u8 * len(block)).from_buffer_copy(block)
        size = _lib.u32(len(block))
        self._call("ADC_SetConfig", buf, ctypes.byref(size))

    def adc_layout(self, block=None):
        """The scan layout (channels, ranges, conversions per channel) of the board's block."""
        block = self.adc_config() if block is None else bytes(block)
        channels, per_code = _lib.u32(), _lib.u32()
        self._call("KORVO_GetAnalogInputLayout", ctypes.byref(channels), ctypes.byref(per_code))
        # Channel c takes its range from byte c >> shift.
        return Layout(block, per_code.value.bit_length() - 1)

    def adc_set_range(self, rng, group=None, differential=False):
        """Sets the range (a code 0-7 or a name such as "+-10V") of one range-code byte, or of
        all 16 when `group` is None."""
        code = range_code(rng)
        mode = 1 if differential else 0
        if group is None:
            self._call("ADC_RangeAll", (_lib.u8 * 16)(*([code] * 16)), mode)
        else:
            self._call("ADC_Range1", group, code, mode)

    def adc_set_channels(self, start, end):
        """Scans channels start to end inclusive."""
        self._call("ADC_SetScanLimits", start, end)

    def adc_set_oversample(self, oversample):
        self._call("ADC_SetOversample", oversample)

    def adc_set_mode(self, trigger_mode, cal_mode=0):
        self._call("ADC_ADMode", trigger_mode, cal_mode)

    def adc_set_calibration(self, source):
        """Loads the calibration tables: ":AUTO:", ":NORM:", ":NONE:" or a calibration file."""
        self._call("ADC_SetCal", str(source).encode())

    # --- analog input: scans ---

    def scan_volts(self):
        """One scan in volts: a float64 array, one element per channel from the start to the end
        channel of the configuration block."""
        buf = (_lib.f64 * 256)()
        self._call("ADC_GetScanV", buf)
        return self._scanned(np.ctypeslib.as_array(buf).copy())

    def scan_counts(self):
        """One scan in counts (uint16), as scan_volts()."""
        buf = (_lib.u16 * 256)()
        self._call("ADC_GetScan", buf)
        return self._scanned(np.ctypeslib.as_array(buf).copy())

    def _scanned(self, values):
        try:
            layout = self.adc_layout()
        except KorvoError as error:
            if error.code == 1349:
                return values[:2]  # a board with only the two immediate inputs
            raise
        return values[layout.start: layout.end + 1]

    # --- analog input: acquisitions ---

    def _start_clock(self, rate):
        """Paces the conversions by counter block 0 at `rate` (None: the converter's own clock,
        started by software). Returns the rate made, or None."""
        block = bytearray(self.adc_config())
        if rate is None:
            block[17] &= ~1 & 0xFF
            self.set_adc_config(block)
            return None
        block[17] |= 1
        made = self.ctr_start_output_freq(0, rate)
        self.set_adc_config(block)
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
        self._call("ADC_BulkAcquire", samples * 2, buf.ctypes.data_as(ctypes.c_void_p))
        _bulk_buffers[self.index] = buf
        if made is None:
            # The software start (request 191, host to device) starts the armed acquisition.
            self._call("GenericVendorWrite", _START_REQUEST, 0, 0, 0, None)
        if timeout is None:
            timeout = 10.0 + 2.0 * samples / (made or 1e6)
        deadline = time.monotonic() + timeout
        left = _lib.u32()
        try:
            while True:
                self._call("ADC_BulkPoll", ctypes.byref(left))
                if left.value == 0:
                    break
                if time.monotonic() > deadline:
                    raise KorvoError(1460, "ADC_BulkPoll")
                time.sleep(0.002)
        except BaseException:
            _lib.lib.ADC_BulkAbort(self.index)
            raise
        return buf

    def acquire(self, scans, rate=None, timeout=None):
        """A bulk acquisition of `scans` whole scans in volts: a float64 array of shape
        (scans, channels), each value the mean of the channel's conversions in that scan."""
        layout = self.adc_layout()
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
        return Stream(self, buffer_bytes, rate, pool)

    def ring(self, ring_bytes=1 << 20, packets_per_buffer=0, rate=None):
        """Starts ring acquisition; returns a Ring, read in volts, ended by close()."""
        from .stream import Ring
        return Ring(self, ring_bytes, packets_per_buffer, rate)


class FastScans:
    """The board's block saved and a working block kept while the `with` block runs; each call
    is one scan in volts, one value per scanned channel."""

    def __init__(self, board):
        self.board = board
        self.layout = None

    def __enter__(self):
        self.board._call("ADC_ZEB_InitFastScanV")
        self.layout = self.board.adc_layout()
        return self

    def __call__(self):
        out = np.full(self.layout.end + 1, np.nan)
        self.board._call("ADC_ZEB_GetFastScanV", out.ctypes.data_as(_lib.P(_lib.f64)))
        return out[self.layout.start:]

    def __exit__(self, *exc):
        self.board._call("ADC_ZEB_ResetFastScanV")
        return False


def upload_firmware(file_list):
    """Loads firmware into every board that waits for it and has an image in `file_list` (lines
    "PID=file", PID in hex); returns how many boards were loaded. They restart and are found by
    the next enumeration."""
    loaded = _lib.lib.KORVO_UploadD15LoFirmwaresByPID(str(file_list).encode())
    check(_lib.lib.KORVO_GetLastError(), "KORVO_UploadD15LoFirmwaresByPID")
    return loaded


# --- waveform output (Board.dac_play) ---

_FEATURE_DAC_WAVEFORM = 0x0002
_FEATURE_MISSING = 1349
# A play's bytes go to the board in one transfer whose length is 32 bits.
_MOST_SAMPLES = 0x7FFFFFFF


def _waveform_clock(index):
    """The lowest and highest rate the board's waveform clock makes, as the library describes it."""
    d = _lib.BoardDescription(StructSize=ctypes.sizeof(_lib.BoardDescription))
    check(_lib.lib.KORVO_DescribeBoard(index, ctypes.byref(d)), "KORVO_DescribeBoard")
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
