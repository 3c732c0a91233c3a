"""Loading the shared library, checking its version, and declaring the entry points the package
calls, each parameter with its name in KORVO.h (python/tests/test_prototypes.py compares them).

Where the library is looked for: the path in the environment variable KORVO_LIBRARY (only that
one), a copy beside this module, then the system's search (ldconfig, LD_LIBRARY_PATH).

Which library versions the package takes: the package and the library carry one version
(korvo.__version__ is KORVO_GetVersion's). A library of the same major and minor version is
taken whatever its patch level; before 1.0 a minor version may change the ABI, so 0.1.x takes
only 0.1.x; from 1.0 on, a library of the same major version and a minor version at least the
package's (later minor versions only add entry points). Any other is refused with an ImportError
that names both versions and the library's file.
"""

import ctypes
import ctypes.util
import os
import sys
from typing import Any, Dict, Iterator, List, Sequence, Tuple

LIBRARY_VARIABLE = "KORVO_LIBRARY"


def _candidates() -> Iterator[str]:
    explicit = os.environ.get(LIBRARY_VARIABLE)
    if explicit:
        # A path the user names is the only one tried: a wrong path must fail loudly rather than
        # quietly load some other copy of the library.
        yield explicit
        return
    here = os.path.dirname(os.path.abspath(__file__))
    names = ["KORVO.dll"] if sys.platform == "win32" else ["libkorvo.so", "libkorvo.so.0.1"]
    for name in names:
        path = os.path.join(here, name)
        if os.path.exists(path):
            yield path
    found = ctypes.util.find_library("korvo") or ctypes.util.find_library("KORVO")
    if found:
        yield found
    # find_library does not look at LD_LIBRARY_PATH everywhere; the loader itself does.
    yield from names


def _load() -> ctypes.CDLL:
    errors = []
    for path in _candidates():
        try:
            return ctypes.CDLL(path)
        except OSError as error:
            errors.append("%s: %s" % (path, error))
    raise OSError("the KORVO library was not found (set %s to its path); tried:\n  %s"
                  % (LIBRARY_VARIABLE, "\n  ".join(errors)))


def _version_parts(text: str) -> Tuple[int, int, int]:
    major, minor, patch = (int(part) for part in text.split("."))
    return major, minor, patch


def compatible(package_version: str, library_number: int) -> bool:
    """Whether the package of `package_version` ("MAJOR.MINOR.PATCH") works with a library whose
    KORVO_GetVersionNumber is `library_number` (MAJOR x 10000 + MINOR x 100 + PATCH): the same
    major.minor before 1.0; from 1.0 on the same major and a minor at least the package's."""
    major, minor, _ = _version_parts(package_version)
    library_major, library_minor = library_number // 10000, library_number // 100 % 100
    if major == 0:
        return (library_major, library_minor) == (0, minor)
    return library_major == major and library_minor >= minor


def _loaded_from(library: ctypes.CDLL) -> str:
    """The file the library was loaded from: the dynamic loader's own answer where it has one
    (a bare name found by the system's search says little), else the name it was opened by."""
    if sys.platform == "win32":
        return str(library._name)
    try:
        class _DlInfo(ctypes.Structure):
            _fields_ = [("dli_fname", ctypes.c_char_p), ("dli_fbase", ctypes.c_void_p),
                        ("dli_sname", ctypes.c_char_p), ("dli_saddr", ctypes.c_void_p)]
        dladdr = ctypes.CDLL(None).dladdr
        dladdr.argtypes = [ctypes.c_void_p, ctypes.POINTER(_DlInfo)]
        info = _DlInfo()
        address = ctypes.cast(library.KORVO_GetVersion, ctypes.c_void_p)
        if dladdr(address, ctypes.byref(info)) and info.dli_fname:
            return os.path.realpath(info.dli_fname.decode(errors="replace"))
    except (AttributeError, OSError, TypeError):
        pass
    return str(library._name)


def _check_version(library: ctypes.CDLL) -> None:
    """Refuses a library of a version this package does not speak (see the module's text)."""
    from . import __version__

    get_text = getattr(library, "KORVO_GetVersion", None)
    get_number = getattr(library, "KORVO_GetVersionNumber", None)
    if get_text is None or get_number is None:
        raise ImportError("korvo %s cannot use the KORVO library %s: it is older than 0.1.0 (it has no "
                          "KORVO_GetVersion)" % (__version__, library._name))
    get_text.argtypes, get_text.restype = [], ctypes.c_char_p
    get_number.argtypes, get_number.restype = [], ctypes.c_uint32
    number = int(get_number())
    if not compatible(__version__, number):
        major, minor, _ = _version_parts(__version__)
        wanted = "%d.%d.x" % (major, minor) if major == 0 else "%d.x (at least %d.%d)" % (major, major, minor)
        raise ImportError("korvo %s needs the KORVO library %s, but %s is version %s; install the library of "
                          "the package's version, or name it in %s"
                          % (__version__, wanted, _loaded_from(library), get_text().decode(errors="replace"),
                             LIBRARY_VARIABLE))


lib = _load()
_check_version(lib)

u8, u16, u32, u64, f64 = ctypes.c_uint8, ctypes.c_uint16, ctypes.c_uint32, ctypes.c_uint64, ctypes.c_double
i32 = ctypes.c_int32
P = ctypes.POINTER
vp, cp = ctypes.c_void_p, ctypes.c_char_p

CONT_CALLBACK = ctypes.CFUNCTYPE(None, P(u16), u32, u32, u32)


class BoardDescription(ctypes.Structure):
    """KORVO_BOARD_DESCRIPTION, field for field (version 1). Set StructSize to its size."""

    _fields_ = [
        ("StructSize", u32), ("Version", u32), ("Slot", u32), ("ProductID", u32),
        ("Name", ctypes.c_char * 64),
        ("bHasSerialNumber", u32), ("Reserved0", u32), ("SerialNumber", u64),
        ("DriverKind", u32), ("bSimulated", u32), ("bKnownModel", u32), ("Features", u32),
        ("AnalogInputs", u32), ("AnalogInputBits", u32), ("AnalogRanges", u32),
        ("ChannelsPerRangeCode", u32), ("MaxConversionRate", f64), ("ImmediateAnalogInputs", u32),
        ("AnalogOutputs", u32), ("AnalogOutputBits", u32),
        ("DigitalLines", u32), ("DigitalGroups", u32), ("CounterBlocks", u32), ("Counters", u32),
        ("Reserved1", u32), ("CounterClock", f64),
        ("EepromBytes", u32), ("FlashBytes", u32),
        ("WaveformRateLowest", f64), ("WaveformRateHighest", f64),
    ]

    def __repr__(self) -> str:
        fields = ("%s=%r" % (name, getattr(self, name)) for name, _ in self._fields_
                  if not name.startswith("Reserved") and name != "StructSize")
        return "BoardDescription(%s)" % ", ".join(fields)


Parameters = List[Tuple[str, Any]]

# Every entry point the package calls, with its parameters as KORVO.h names and types them. The
# names are what a refused argument is called in call()'s errors.
_PROTOTYPES: Dict[str, Parameters] = {
    "GetDevices": [],
    "ClearDevices": [],
    "KORVO_ReloadDeviceLinks": [],
    "KORVO_SetUsbVendorID": [("VendorID", u32)],
    "KORVO_CloseDevice": [("DeviceIndex", u32)],
    "QueryDeviceInfo": [("DeviceIndex", u32), ("pPID", P(u32)), ("pNameSize", P(u32)), ("pName", cp),
        ("pDIOBytes", P(u32)), ("pCounters", P(u32))],
    "GetDeviceSerialNumber": [("DeviceIndex", u32), ("pSerialNumber", P(u64))],
    "GetDeviceBySerialNumber": [("SerialNumber", u64)],
    "KORVO_GetLastError": [],
    "GenericVendorWrite": [("DeviceIndex", u32), ("Request", u8), ("Value", u16), ("Index", u16),
        ("DataSize", u32), ("pData", vp)],
    "DIO_Configure": [("DeviceIndex", u32), ("bTristate", u8), ("pOutMask", vp), ("pData", vp)],
    "DIO_ConfigurationQuery": [("DeviceIndex", u32), ("pOutMask", vp), ("pTristateMask", vp)],
    "DIO_Write1": [("DeviceIndex", u32), ("BitIndex", u32), ("bData", u8)],
    "DIO_Write8": [("DeviceIndex", u32), ("ByteIndex", u32), ("Data", u8)],
    "DIO_WriteAll": [("DeviceIndex", u32), ("pData", vp)],
    "DIO_Read1": [("DeviceIndex", u32), ("BitIndex", u32), ("pBit", P(u8))],
    "DIO_Read8": [("DeviceIndex", u32), ("ByteIndex", u32), ("pData", P(u8))],
    "DIO_ReadAll": [("DeviceIndex", u32), ("pData", vp)],
    "CTR_8254Mode": [("DeviceIndex", u32), ("BlockIndex", u32), ("CounterIndex", u32), ("Mode", u32)],
    "CTR_8254Load": [("DeviceIndex", u32), ("BlockIndex", u32), ("CounterIndex", u32), ("LoadValue", u32)],
    "CTR_8254ModeLoad": [("DeviceIndex", u32), ("BlockIndex", u32), ("CounterIndex", u32), ("Mode", u32),
        ("LoadValue", u16)],
    "CTR_8254Read": [("DeviceIndex", u32), ("BlockIndex", u32), ("CounterIndex", u32), ("pReadValue", P(u16))],
    "CTR_StartOutputFreq": [("DeviceIndex", u32), ("BlockIndex", u32), ("pHz", P(f64))],
    "ADC_GetConfig": [("DeviceIndex", u32), ("pConfigBuf", P(u8)), ("ConfigBufSize", P(u32))],
    "ADC_SetConfig": [("DeviceIndex", u32), ("pConfigBuf", P(u8)), ("ConfigBufSize", P(u32))],
    "ADC_RangeAll": [("DeviceIndex", u32), ("pGainCodes", P(u8)), ("bInputMode", u32)],
    "ADC_Range1": [("DeviceIndex", u32), ("ChannelGroup", u32), ("GainCode", u8), ("bInputMode", u32)],
    "ADC_ADMode": [("DeviceIndex", u32), ("TriggerMode", u8), ("CalMode", u8)],
    "ADC_SetScanLimits": [("DeviceIndex", u32), ("StartChannel", u32), ("EndChannel", u32)],
    "ADC_SetOversample": [("DeviceIndex", u32), ("Oversample", u8)],
    "ADC_GetImmediate": [("DeviceIndex", u32), ("Channel", u32), ("pData", P(u16))],
    "ADC_GetScan": [("DeviceIndex", u32), ("pBuf", P(u16))],
    "ADC_GetScanV": [("DeviceIndex", u32), ("pBuf", P(f64))],
    "ADC_GetChannelV": [("DeviceIndex", u32), ("ChannelIndex", u32), ("pVolts", P(f64))],
    "ADC_SetCal": [("DeviceIndex", u32), ("CalFileName", cp)],
    "ADC_BulkAcquire": [("DeviceIndex", u32), ("BufSize", u32), ("pBuf", vp)],
    "ADC_BulkPoll": [("DeviceIndex", u32), ("BytesLeft", P(u32))],
    "ADC_BulkAbort": [("DeviceIndex", u32)],
    "ADC_BulkContinuousCallbackStart": [("DeviceIndex", u32), ("BufSize", u32), ("BaseBufCount", u32),
        ("Context", u32), ("pCallback", CONT_CALLBACK)],
    "ADC_BulkContinuousCallbackStartClocked": [("DeviceIndex", u32), ("BufSize", u32), ("BaseBufCount", u32),
        ("Context", u32), ("pCallback", CONT_CALLBACK), ("Hz", P(f64))],
    "ADC_BulkContinuousEnd": [("DeviceIndex", u32), ("pIOStatus", P(u32))],
    "ADC_BulkContinuousRingStart": [("DeviceIndex", u32), ("RingBufSize", u32), ("PacketsPerBuf", u32)],
    "ADC_ReadData": [("DeviceIndex", u32), ("pConfigBuf", P(u8)), ("pScans", P(u32)), ("pData", P(f64)),
        ("Timeout", f64)],
    "ADC_FullStartRing": [("DeviceIndex", u32), ("pConfigBuf", P(u8)), ("ConfigBufSize", P(u32)),
        ("CalFileName", cp), ("Hz", P(f64)), ("RingBufSize", u32), ("PacketsPerBuf", u32)],
    "KORVO_GetRingLoss": [("DeviceIndex", u32), ("pSamplesLost", P(u64))],
    "KORVO_GetAnalogInputLayout": [("DeviceIndex", u32), ("pChannels", P(u32)),
        ("pChannelsPerRangeCode", P(u32))],
    "DACDirect": [("DeviceIndex", u32), ("Channel", u16), ("Counts", u16)],
    "DACMultiDirect": [("DeviceIndex", u32), ("pDACData", P(u16)), ("DACDataCount", u32)],
    "CustomEEPROMRead": [("DeviceIndex", u32), ("StartAddress", u32), ("DataSize", P(u32)), ("pData", vp)],
    "CustomEEPROMWrite": [("DeviceIndex", u32), ("StartAddress", u32), ("DataSize", u32), ("pData", vp)],
    "KORVO_FlashRead": [("DeviceIndex", u32), ("StartAddress", u32), ("DataSize", P(u32)), ("pData", vp)],
    "KORVO_FlashWrite": [("DeviceIndex", u32), ("StartAddress", u32), ("DataSize", u32), ("pData", vp)],
    "KORVO_FlashEraseSector": [("DeviceIndex", u32), ("Sector", i32)],
    "DACOutputProcess": [("DeviceIndex", u32), ("ClockHz", P(f64)), ("NumSamples", u32),
        ("pSampleData", P(u16))],
    "ADC_ZEB_InitFastScanV": [("DeviceIndex", u32)],
    "ADC_ZEB_GetFastScanV": [("DeviceIndex", u32), ("pBuf", P(f64))],
    "ADC_ZEB_ResetFastScanV": [("DeviceIndex", u32)],
    "KORVO_UploadD15LoFirmwaresByPID": [("pFileList", cp)],
    "KORVOSIM_TakeWaveform": [("BoardID", u32), ("pSamples", P(u16)), ("Capacity", u32), ("pCount", P(u32))],
    "KORVOSIM_AttachBoard": [("ProductID", u32), ("SerialNumber", u64), ("DriverKind", u32),
        ("pBoardID", P(u32))],
    "KORVOSIM_DetachBoard": [("BoardID", u32)],
    "KORVOSIM_DetachAll": [],
    "KORVOSIM_SetAnalogInput": [("BoardID", u32), ("Channel", u32), ("Volts", f64)],
    "KORVOSIM_SetAnalogSignal": [("BoardID", u32), ("Channel", u32), ("Shape", u32), ("Hz", f64),
        ("Amplitude", f64), ("Offset", f64)],
    "KORVOSIM_SetConverterError": [("BoardID", u32), ("GainFactor", f64), ("OffsetCounts", f64)],
    "KORVOSIM_SetStreamSource": [("BoardID", u32), ("Source", u32)],
    "KORVOSIM_SetStreamPacing": [("BoardID", u32), ("bPaced", u32)],
    "KORVOSIM_TriggerADC": [("BoardID", u32)],
    "KORVOSIM_SetDigitalInputs": [("BoardID", u32), ("pData", vp), ("Size", u32)],
    "KORVOSIM_GetDigitalOutputs": [("BoardID", u32), ("pData", vp), ("Size", u32)],
    "KORVOSIM_SetCounterGate": [("BoardID", u32), ("Gate", u32), ("bHigh", u32)],
    "KORVOSIM_GetAnalogOutputs": [("BoardID", u32), ("pCounts", P(u16)), ("Count", u32)],
    "KORVO_GetVersionNumber": [],
    "KORVO_DescribeBoard": [("DeviceIndex", u32), ("pDescription", P(BoardDescription))],
    "KORVO_ParseRangeName": [("pName", cp), ("pCode", P(u32))],
    "KORVOSIM_ListModels": [("pProductIDs", P(u32)), ("Capacity", u32), ("pCount", P(u32))],
    "KORVOSIM_DescribeModel": [("ProductID", u32), ("pDescription", P(BoardDescription))],
    "KORVOSIM_SetAnalogSamples": [("BoardID", u32), ("Channel", u32), ("pVolts", P(f64)), ("Count", u32),
        ("Rate", f64)],
}

# The entry points that answer a static text (NULL where KORVO_RangeName has no name).
_TEXT_PROTOTYPES: Dict[str, Parameters] = {
    "KORVO_GetVersion": [],
    "KORVO_RangeName": [("Code", u32)],
    "KORVO_ErrorText": [("Code", u32)],
    "KORVOSIM_SignalShapeName": [("Shape", u32)],
}


def parameter_names(name: str) -> Sequence[str]:
    """The names of an entry point's parameters, as KORVO.h gives them."""
    return [param for param, _ in _PROTOTYPES.get(name) or _TEXT_PROTOTYPES.get(name) or ()]


for _name, _args in _PROTOTYPES.items():
    _fn = getattr(lib, _name)
    _fn.argtypes = [ctype for _, ctype in _args]
    _fn.restype = u32

for _name, _args in _TEXT_PROTOTYPES.items():
    _fn = getattr(lib, _name)
    _fn.argtypes = [ctype for _, ctype in _args]
    _fn.restype = ctypes.c_char_p

# Kept apart so that a test can stand in for them.
error_text_fn: Any = lib.KORVO_ErrorText
vendor_id_fn: Any = lib.KORVO_SetUsbVendorID
