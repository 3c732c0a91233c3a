"""The memory and waveform methods of a board: EEPROM and flash round trips, an erased sector, a
waveform played once and received by the board in order."""
import numpy as np
import pytest

import korvo


def test_eeprom_round_trip_to_its_last_byte(attach):
    _, board = attach(0x8145)
    board.eeprom.write(4, b"\x01\x02\x03")
    assert board.eeprom.read(4, 3) == b"\x01\x02\x03"
    board.eeprom.write(250, b"abcdef")
    assert board.eeprom.read(250, 6) == b"abcdef"
    assert board.eeprom.read(0, 256)[250:] == b"abcdef"
    assert board.eeprom.read(10, 0) == b""


def test_flash_round_trip_after_an_erase(attach):
    _, board = attach(0x8070)
    board.flash.erase(3)
    address = 3 * 65536
    assert board.flash.read(address, 4) == b"\xff" * 4
    board.flash.write(address, b"\x11\x22\x33\x44")
    assert board.flash.read(address, 4) == b"\x11\x22\x33\x44"


def test_waveform_arrives_complete_and_in_order(attach):
    sim, board = attach(0x8070)
    samples = (np.arange(3000) * 17 % 4096).astype(np.uint16)
    rate = board.ao.play(samples, 1000)
    assert rate > 0
    received = []
    for _ in range(200):
        received += sim.take_waveform()
        if len(received) >= len(samples):
            break
    assert received[: len(samples)] == list(samples)


def test_fast_scans_read_the_levels_and_put_the_block_back(attach):
    sim, board = attach(0x8040)
    sim.set_input(2, 1.25)
    board.ai.set_channels(1, 3)
    before = board.ai.config()
    with board.ai.fast_scans() as scan:
        first, second = scan(), scan()
    for volts in (first, second):
        assert volts.shape == (3,)
        assert volts[1] == pytest.approx(1.25, abs=1e-3)
        assert volts[0] == pytest.approx(0.0, abs=1e-3)
    assert board.ai.config() == before


def test_firmware_upload_with_nothing_waiting_loads_no_board(tmp_path):
    assert korvo.upload_firmware("") == 0
