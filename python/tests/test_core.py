import operator
import os
import shutil
import subprocess
import sys

import numpy as np
import pytest

import korvo
import korvo.sim
from korvo import _lib

PACKAGE = os.path.join(os.path.dirname(__file__), "..")
ANALOG_16 = 0x8040
ANALOG_64 = 0x8145
DIGITAL = 0x8001
STEP_10V = 20.0 / 65536  # one count in +-10 V


def test_devices_describes_every_present_board(attach):
    sim_a, a = attach(ANALOG_16)
    sim_d, d = attach(DIGITAL, driver=korvo.sim.GENERIC_DRIVER)
    found = {info.serial_number: info for info in korvo.devices()}
    assert found[sim_a.serial_number].product_id == ANALOG_16
    assert found[sim_a.serial_number].index == a.index
    assert found[sim_d.serial_number].product_id == DIGITAL
    assert found[sim_d.serial_number].dio_bytes == 4
    assert a.name and a.name == found[sim_a.serial_number].name


def test_board_closes_its_slot_on_leaving_the_block(attach):
    sim, board = attach(ANALOG_16)
    index = board.index
    with board:
        pass
    # An empty slot answers 6 to a second close.
    assert _lib.lib.KORVO_CloseDevice(index) == 6
    board.close()  # closing twice is harmless


def test_failures_raise_korvo_error_with_code_and_text(attach):
    sim, board = attach(DIGITAL)
    with pytest.raises(korvo.KorvoError) as raised:
        board.ai.scan_volts()
    assert raised.value.code == 1349
    assert raised.value.text == korvo.error_text(1349)
    assert raised.value.operation == "ADC_GetScanV"
    assert "1349" in str(raised.value)
    with pytest.raises(korvo.KorvoError) as raised:
        korvo.Board(serial_number=0xDEAD0000)
    assert raised.value.code != 0


def test_error_text_comes_from_the_library_when_it_has_one(monkeypatch):
    monkeypatch.setattr(_lib, "error_text_fn", None)
    assert korvo.error_text(1617) == "result code 1617"
    monkeypatch.setattr(_lib, "error_text_fn", lambda code: b"the board is gone")
    assert korvo.error_text(1617) == "the board is gone"
    assert korvo.KorvoError(1617).text == "the board is gone"


def _import_in(env_extra, cwd, path):
    env = {k: v for k, v in os.environ.items() if k != "KORVO_LIBRARY"}
    env.update(env_extra)
    env["PYTHONPATH"] = path
    return subprocess.run([sys.executable, "-c", "import korvo, korvo._lib as l; print(l.lib._name)"],
                          cwd=cwd, env=env, capture_output=True, text=True)


def test_library_is_found_beside_the_package_or_through_the_variable(tmp_path):
    built = _lib.lib._name
    copy = tmp_path / "site"
    shutil.copytree(os.path.join(PACKAGE, "korvo"), copy / "korvo")
    shutil.copy(built, copy / "korvo" / "libkorvo.so")
    beside = _import_in({}, tmp_path, str(copy))
    assert beside.returncode == 0, beside.stderr
    assert beside.stdout.strip() == str(copy / "korvo" / "libkorvo.so")

    named = _import_in({"KORVO_LIBRARY": built}, tmp_path, str(copy))
    assert named.stdout.strip() == built

    wrong = _import_in({"KORVO_LIBRARY": str(tmp_path / "missing.so")}, tmp_path, str(copy))
    assert wrong.returncode != 0
    assert "KORVO_LIBRARY" in wrong.stderr


def test_digital_lines_both_ways(attach):
    sim, board = attach(DIGITAL)
    board.dio.configure(outputs=0b0011, data=b"\x00\x00\x00\x00")
    board.dio.write_all(b"\xA5\x3C\x00\x00")
    assert sim.digital_outputs(2) == b"\xA5\x3C"
    board.dio.write_bit(0, False)
    assert sim.digital_outputs(1) == b"\xA4"
    board.dio.write_byte(1, 0x81)
    assert sim.digital_outputs() == b"\xA4\x81\x00\x00"
    sim.set_digital_inputs(b"\x00\x00\x5A\x81")
    assert board.dio.read_all() == b"\xA4\x81\x5A\x81"
    assert board.dio.read_byte(3) == 0x81
    assert board.dio.read_bit(31) is True and board.dio.read_bit(30) is False


@pytest.mark.parametrize("pid, channels, rng, levels", [
    (ANALOG_16, (0, 3), "+-10V", [2.5, -1.0, 9.5, -9.75]),
    (ANALOG_16, (5, 7), "0-5V", [0.0, 1.25, 4.9]),
    (ANALOG_64, (30, 33), 1, [3.0, -3.0, 0.5, -0.5]),
])
def test_scan_volts_gives_one_value_per_scanned_channel(attach, pid, channels, rng, levels):
    sim, board = attach(pid)
    for c, v in zip(range(channels[0], channels[1] + 1), levels):
        sim.set_input(c, v)
    board.ai.set_range(rng)
    board.ai.set_channels(*channels)
    volts = board.ai.scan_volts()
    assert volts.dtype == np.float64 and volts.shape == (len(levels),)
    step = 20.0 / 65536 if korvo.range_code(rng) & 1 else 10.0 / 65536
    assert np.allclose(volts, levels, atol=step)
    counts = board.ai.scan_counts()
    assert counts.shape == (len(levels),)
    assert np.allclose(korvo.counts_to_volts(counts, korvo.range_code(rng)), volts, atol=step)


@pytest.mark.parametrize("name, code", [
    ("+-10V", 1), ("±10V", 1), ("-10..10", 1), ("bipolar 10", 1), ("0-10", 0), ("unipolar 10V", 0),
    ("0-1V", 6), ("+-1", 7), ("±5 V", 3), ("0..2", 4)])
def test_range_names_are_the_librarys(name, code):
    assert korvo.range_code(name) == code


@pytest.mark.parametrize("name", ["12V", "10", "-10", "-10V", "1", "+-3", ""])
def test_names_that_mean_no_one_range_are_refused(name):
    with pytest.raises(ValueError, match="0-10V, \\+-10V, 0-5V"):
        korvo.range_code(name)


def test_range_names_and_counts():
    assert [korvo.RANGE_NAMES[c] for c in range(8)] == [
        "0-10V", "+-10V", "0-5V", "+-5V", "0-2V", "+-2V", "0-1V", "+-1V"]
    with pytest.raises(ValueError):
        korvo.range_code(8)
    with pytest.raises(TypeError):
        korvo.range_code(1.5)

    # Every code at the bottom, one count up, the middle and the top: 65536 steps, the span
    # halved by bit 1 and divided by five by bit 2, bipolar by bit 0 (all exact in binary).
    spans = [10.0, 10.0, 5.0, 5.0, 2.0, 2.0, 1.0, 1.0]
    counts = np.array([0, 1, 32768, 65535])
    for code, span in enumerate(spans):
        expected = counts / 65536 * span if code % 2 == 0 else (counts / 65536 * 2 - 1) * span
        assert korvo.counts_to_volts(counts, code).tolist() == expected.tolist(), code
    assert korvo.counts_to_volts(65535, 0) == 65535 * 10 / 65536
