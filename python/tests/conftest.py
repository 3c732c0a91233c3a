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
