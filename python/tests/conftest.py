import ctypes
import itertools
import os
import sys

import pytest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), ".."))

import korvo  # noqa: E402
import korvo.sim  # noqa: E402
from korvo import _lib  # noqa: E402

_serials = itertools.count(0x5100)


@pytest.fixture
def attach():
    """Plugs in simulated boards for one test: attach(pid) gives (SimBoard, Board); everything is
    closed and unplugged afterwards, so every test starts from an empty device table."""
    opened = []

    def plug(product_id, **kwargs):
        serial = next(_serials)
        sim = korvo.sim.attach(product_id, serial_number=serial, **kwargs)
        board = korvo.Board(serial_number=serial)
        opened.append((sim, board))
        return sim, board

    yield plug
    for sim, board in opened:
        board.close()
    korvo.sim.detach_all()
    _lib.lib.KORVO_ReloadDeviceLinks()


class _TraceRecord(ctypes.Structure):
    # KORVO_TRACE_RECORD.
    _fields_ = [("DeviceIndex", ctypes.c_uint32), ("Kind", ctypes.c_uint32), ("RequestType", ctypes.c_uint8),
                ("Request", ctypes.c_uint8), ("Value", ctypes.c_uint16), ("Index", ctypes.c_uint16),
                ("PipeID", ctypes.c_uint32), ("Requested", ctypes.c_uint32), ("Transferred", ctypes.c_uint32),
                ("pData", ctypes.c_void_p), ("Result", ctypes.c_uint32)]


_TRACE_CALLBACK = ctypes.CFUNCTYPE(None, ctypes.POINTER(_TraceRecord), ctypes.c_void_p)


def _whole(record):
    r = record.contents
    data = ctypes.string_at(r.pData, r.Transferred) if r.pData and r.Transferred else b""
    return (r.RequestType, r.Request, r.Value, r.Index, r.Requested, data)


def _traced(keep):
    """A fixture's body: take() gives what `keep` made of each transfer since the last take()."""
    seen = []
    callback = _TRACE_CALLBACK(lambda record, context: seen.append(keep(record)))
    set_trace = _lib.lib.KORVO_SetTraceCallback
    set_trace.argtypes, set_trace.restype = [_TRACE_CALLBACK, ctypes.c_void_p], ctypes.c_uint32
    assert set_trace(callback, None) == 0

    def take():
        taken = list(seen)
        del seen[:]
        return taken

    yield take
    set_trace(_TRACE_CALLBACK(), None)


@pytest.fixture
def transfers():
    """transfers() is the list of device indices of the transfers the library has made since the
    last call (through KORVO_SetTraceCallback, so every transfer on every path is seen)."""
    yield from _traced(lambda record: record.contents.DeviceIndex)


@pytest.fixture
def requests():
    """requests() is the list of the transfers made since the last call, each whole:
    (bmRequestType, bRequest, wValue, wIndex, the bytes asked for, the bytes that moved); a bulk
    transfer has 0 for the three fields of the setup packet."""
    yield from _traced(_whole)
