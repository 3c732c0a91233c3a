"""Loading the shared library and declaring the entry points the package calls."""

import ctypes
import ctypes.util
import os
import sys

LIBRARY_VARIABLE = "KORVO_LIBRARY"


def _candidates():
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


def _load():
    errors = []
    for path in _candidates():
        try:
            return ctypes.CDLL(path)
        except OSError as error:
            errors.append("%s: %s" % (path, error))
    raise OSError("the KORVO library was not found (set %s to its path); tried:\n  %s"
                  % (LIBRARY_VARIABLE, "\n  ".join(errors)))


lib = _load()

u8, u16, u32, u64, f64 = ctypes.c_uint8, ctypes.c_uint16, ctypes.c_uint32, ctypes.c_uint64, ctypes.c_double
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

_PROTOTYPES = {
    "GetDevices": [],
    "ClearDevices": [],
    "KORVO_CloseDevice": [u32],
    "QueryDeviceInfo": [u32, P(u32), P(u32), ctypes.c_char_p, P(u32), P(u32)],
    "GetDeviceSerialNumber": [u32, P(u64)],
    "GetDeviceBySerialNumber": [u64],
    "KORVO_GetLastError": [],
    "GenericVendorWrite": [u32, u8, u16, u16, u32, vp],
    "DIO_Configure": [u32, u8, vp, vp],
    "DIO_ConfigurationQuery": [u32, vp, vp],
    "DIO_Write1": [u32, u32, u8],
    "DIO_Write8": [u32, u32, u8],
    "DIO_WriteAll": [u32, vp],
    "DIO_Read1": [u32, u32, P(u8)],
    "DIO_Read8": [u32, u32, P(u8)],
    "DIO_ReadAll": [u32, vp],
    "CTR_8254Mode": [u32, u32, u32, u32],
    "CTR_8254Load": [u32, u32, u32, u32],
    "CTR_8254ModeLoad": [u32, u32, u32, u32, u16],
    "CTR_8254Read": [u32, u32, u32, P(u16)],
    "CTR_StartOutputFreq": [u32, u32, P(f64)],
    "ADC_GetConfig": [u32, P(u8), P(u32)],
    "ADC_SetConfig": [u32, P(u8), P(u32)],
    "ADC_RangeAll": [u32, P(u8), u32],
    "ADC_Range1": [u32, u32, u8, u32],
    "ADC_ADMode": [u32, u8, u8],
    "ADC_SetScanLimits": [u32, u32, u32],
    "ADC_SetOversample": [u32, u8],
    "ADC_GetImmediate": [u32, u32, P(u16)],
    "ADC_GetScan": [u32, P(u16)],
    "ADC_GetScanV": [u32, P(f64)],
    "ADC_GetChannelV": [u32, u32, P(f64)],
    "ADC_SetCal": [u32, cp],
    "ADC_BulkAcquire": [u32, u32, vp],
    "ADC_BulkPoll": [u32, P(u32)],
    "ADC_BulkAbort": [u32],
    "ADC_BulkContinuousCallbackStart": [u32, u32, u32, u32, CONT_CALLBACK],
    "ADC_BulkContinuousCallbackStartClocked": [u32, u32, u32, u32, CONT_CALLBACK, P(f64)],
    "ADC_BulkContinuousEnd": [u32, P(u32)],
    "ADC_BulkContinuousRingStart": [u32, u32, u32],
    "ADC_ReadData": [u32, P(u8), P(u32), P(f64), f64],
    "ADC_FullStartRing": [u32, P(u8), P(u32), cp, P(f64), u32, u32],
    "KORVO_GetRingLoss": [u32, P(u64)],
    "KORVO_GetAnalogInputLayout": [u32, P(u32), P(u32)],
    "DACDirect": [u32, u16, u16],
    "DACMultiDirect": [u32, P(u16), u32],
    "CustomEEPROMRead": [u32, u32, P(u32), vp],
    "CustomEEPROMWrite": [u32, u32, u32, vp],
    "KORVO_FlashRead": [u32, u32, P(u32), vp],
    "KORVO_FlashWrite": [u32, u32, u32, vp],
    "KORVO_FlashEraseSector": [u32, ctypes.c_int32],
    "DACOutputProcess": [u32, P(f64), u32, P(u16)],
    "ADC_ZEB_InitFastScanV": [u32],
    "ADC_ZEB_GetFastScanV": [u32, P(f64)],
    "ADC_ZEB_ResetFastScanV": [u32],
    "KORVO_UploadD15LoFirmwaresByPID": [cp],
    "KORVOSIM_TakeWaveform": [u32, P(u16), u32, P(u32)],
    "KORVOSIM_AttachBoard": [u32, u64, u32, P(u32)],
    "KORVOSIM_DetachBoard": [u32],
    "KORVOSIM_DetachAll": [],
    "KORVOSIM_SetAnalogInput": [u32, u32, f64],
    "KORVOSIM_SetAnalogSignal": [u32, u32, u32, f64, f64, f64],
    "KORVOSIM_SetConverterError": [u32, f64, f64],
    "KORVOSIM_SetStreamSource": [u32, u32],
    "KORVOSIM_SetStreamPacing": [u32, u32],
    "KORVOSIM_TriggerADC": [u32],
    "KORVOSIM_SetDigitalInputs": [u32, vp, u32],
    "KORVOSIM_GetDigitalOutputs": [u32, vp, u32],
    "KORVOSIM_SetCounterGate": [u32, u32, u32],
    "KORVOSIM_GetAnalogOutputs": [u32, P(u16), u32],
    "KORVO_GetVersionNumber": [],
    "KORVO_DescribeBoard": [u32, P(BoardDescription)],
    "KORVO_ParseRangeName": [cp, P(u32)],
    "KORVOSIM_ListModels": [P(u32), u32, P(u32)],
    "KORVOSIM_DescribeModel": [u32, P(BoardDescription)],
    "KORVOSIM_SetAnalogSamples": [u32, u32, P(f64), u32, f64],
}

# The entry points that answer a static text (NULL where KORVO_RangeName has no name).
_TEXT_PROTOTYPES = {
    "KORVO_GetVersion": [],
    "KORVO_RangeName": [u32],
}

for _name, _args in _PROTOTYPES.items():
    _fn = getattr(lib, _name)
    _fn.argtypes = _args
    _fn.restype = u32

for _name, _args in _TEXT_PROTOTYPES.items():
    _fn = getattr(lib, _name)
    _fn.argtypes = _args
    _fn.restype = ctypes.c_char_p

# Optional entry points, used only when this build of the library exports them.
error_text_fn = getattr(lib, "KORVO_ErrorText", None)
if error_text_fn is not None:
    error_text_fn.argtypes = [u32]
    error_text_fn.restype = ctypes.c_char_p

vendor_id_fn = getattr(lib, "KORVO_SetUsbVendorID", None)
if vendor_id_fn is not None:
    vendor_id_fn.argtypes = [u32]
    vendor_id_fn.restype = u32
