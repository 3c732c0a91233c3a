"""Every argument of the families' methods is checked against the board before the call: the last
value on each side of its range goes through, the next one is a ValueError that names the
argument as the caller wrote it and says the valid range, and nothing reaches the board (no
transfer at all in the library's trace). Without the check the library would answer with a bare
code, or ctypes would wrap the value (-1 to 65535: full scale on a DAC)."""
import math

import pytest

import korvo
import korvo.sim

DIGITAL = 0x8001   # 32 lines in 4 bytes and 4 direction groups; 3 counter blocks, 9 counters
OUTPUT = 0x8070    # 16 DACs, 16 lines, 2 MiB of flash, no counters
ANALOG = 0x8145    # 64 inputs, 2 DACs, 16 lines, one counter block
ONLY_DACS = 0x4001  # 8 DACs and nothing else

SIXTEEN_BITS = "16-bit counts; 0 counts 65536"

# where, board, the call with the value under test, the argument's name, its range, why.
RANGES = [
    ("dio.write_bit", DIGITAL, lambda b, v: b.dio.write_bit(v, True), "bit", 0, 31, "the board has 32 digital lines"),
    ("dio.read_bit", ANALOG, lambda b, v: b.dio.read_bit(v), "bit", 0, 15, "the board has 16 digital lines"),
    ("dio.write_byte", DIGITAL, lambda b, v: b.dio.write_byte(v, 0x55), "byte", 0, 3, "the board has 4 digital bytes"),
    ("dio.write_byte", DIGITAL, lambda b, v: b.dio.write_byte(2, v), "value", 0, 255, ""),
    ("dio.read_byte", ANALOG, lambda b, v: b.dio.read_byte(v), "byte", 0, 1, "the board has 2 digital bytes"),
    ("dio.configure", DIGITAL, lambda b, v: b.dio.configure(v), "outputs", 0, 15,
     "one bit per direction group; the board has 4"),
    ("counters.read", DIGITAL, lambda b, v: b.counters.read(v, 0), "block", 0, 2, "the board has 3 counter blocks"),
    ("counters.read", DIGITAL, lambda b, v: b.counters.read(0, v), "counter", 0, 8,
     "block 0 numbers the board's 9 counters through all blocks"),
    ("counters.read", DIGITAL, lambda b, v: b.counters.read(2, v), "counter", 0, 2, "three counters to a block"),
    ("counters.mode_load", ANALOG, lambda b, v: b.counters.mode_load(0, 1, v, 100), "mode", 0, 5, "the 8254's modes"),
    ("counters.mode_load", ANALOG, lambda b, v: b.counters.mode_load(0, 1, 2, v), "load", 0, 65535, SIXTEEN_BITS),
    ("counters.set_mode", DIGITAL, lambda b, v: b.counters.set_mode(1, 2, v), "mode", 0, 5, "the 8254's modes"),
    ("counters.load", DIGITAL, lambda b, v: b.counters.load(0, 8, v), "load", 0, 65535, SIXTEEN_BITS),
    ("counters.start_output_frequency", DIGITAL, lambda b, v: b.counters.start_output_frequency(v, 1000.0), "block",
     0, 2, "the board has 3 counter blocks"),
    ("counters.stop_output_frequency", ANALOG, lambda b, v: b.counters.stop_output_frequency(v), "block", 0, 0,
     "the board has 1 counter block"),
    ("ao.direct", OUTPUT, lambda b, v: b.ao.direct(v, 1000), "channel", 0, 15, "the board has 16 analog outputs"),
    ("ao.direct", ANALOG, lambda b, v: b.ao.direct(v, 1000), "channel", 0, 1, "the board has 2 analog outputs"),
    ("ao.direct", ANALOG, lambda b, v: b.ao.direct(1, v), "counts", 0, 65535, ""),
    ("ao.direct_many", OUTPUT, lambda b, v: b.ao.direct_many({3: 7, v: 9}), "channel", 0, 15,
     "the board has 16 analog outputs"),
    ("ao.direct_many", ONLY_DACS, lambda b, v: b.ao.direct_many([(3, 5), (4, v)]), "counts", 0, 65535, ""),
    ("eeprom.read", ANALOG, lambda b, v: b.eeprom.read(v, 1), "address", 0, 255, "the EEPROM has 256 bytes"),
    ("eeprom.read", ANALOG, lambda b, v: b.eeprom.read(250, v), "size", 0, 6, "6 bytes from address 250 to the end"),
    ("eeprom.write", OUTPUT, lambda b, v: b.eeprom.write(v, b"x"), "address", 0, 255, "the EEPROM has 256 bytes"),
    ("eeprom.write", OUTPUT, lambda b, v: b.eeprom.write(200, bytes(v)), "len(data)", None, 56,
     "56 bytes from address 200 to the end"),
    ("flash.erase", OUTPUT, lambda b, v: b.flash.erase(v), "sector", 0, 31,
     "the board's flash has 32 sectors of 65536 bytes"),
    # The flash runs in 16-bit words: its addresses and sizes step by 2.
    ("flash.read", OUTPUT, lambda b, v: b.flash.read(v, 2), "address", 0, 0xFFFFF,
     "reads reach the first 1048576 bytes of the flash", 2),
    ("flash.read", OUTPUT, lambda b, v: b.flash.read(0xFFFF0, v), "size", 0, 16,
     "16 bytes from address 1048560 to the end", 2),
    ("flash.write", OUTPUT, lambda b, v: b.flash.write(v, b"\x12\x34"), "address", 0, 0x1FFFFF,
     "the flash has 2097152 bytes", 2),
    ("flash.write", OUTPUT, lambda b, v: b.flash.write(0x1FFFF0, bytes(v)), "len(data)", None, 16,
     "16 bytes from address 2097136 to the end", 2),
]


def _expand(case):
    """The values at a range's two edges, inside and outside it."""
    where, pid, run, name, low, high, why, step = (case + (1,))[:8]
    edges = [(high - high % step, True), (high + 1, False)]
    if low is not None:
        edges += [(low, True), (low - step, False)]
    for value, inside in edges:
        yield pytest.param(pid, run, value, inside, "%s: %s is %d, out of range (%d to %d%s)" % (
            where, name, value, low or 0, high, ": " + why if why else ""), id="%s-%s-%s" % (where, name, value))


@pytest.mark.parametrize("pid, run, value, inside, message", [p for case in RANGES for p in _expand(case)])
def test_each_argument_up_to_its_limits_and_no_further(attach, transfers, pid, run, value, inside, message):
    sim, board = attach(pid)
    board.description  # asked once and kept: not a transfer of the call under test
    transfers()
    if inside:
        run(board, value)
        assert transfers(), "the call sent nothing"
        return
    with pytest.raises(ValueError) as refused:
        run(board, value)
    assert str(refused.value) == message
    assert transfers() == []


def test_refused_values_leave_the_outputs_as_they_were(attach):
    # The whole-value view of "nothing reached the board": the DAC and the digital lines keep
    # what they had, where ctypes would have sent -1 as 65535 and 256 as 0.
    sim, board = attach(ANALOG)
    board.ao.direct(1, 1234)
    board.dio.configure(outputs=0b11, data=b"\x5A\xA5")
    for refused in (lambda: board.ao.direct(1, -1), lambda: board.ao.direct(1, 70000),
                    lambda: board.dio.write_byte(0, 256), lambda: board.dio.write_bit(16, 1)):
        with pytest.raises(ValueError):
            refused()
    assert sim.analog_outputs() == [0, 1234]
    assert sim.digital_outputs() == b"\x5A\xA5"


@pytest.mark.parametrize("pid, run, error, message", [
    (ANALOG, lambda b: b.ao.direct(0, 1.5), TypeError, "ao.direct: counts must be a whole number (0 to 65535), not 1.5"),
    (ANALOG, lambda b: b.ao.direct(True, 5), TypeError,
     "ao.direct: channel must be a whole number (0 to 1), not True"),
    (DIGITAL, lambda b: b.dio.write_bit("3", 1), TypeError,
     "dio.write_bit: bit must be a whole number (0 to 31), not '3'"),
    (DIGITAL, lambda b: b.counters.read(None, 0), TypeError,
     "counters.read: block must be a whole number (0 to 2), not None"),
    (DIGITAL, lambda b: b.counters.start_output_frequency(0, "1k"), TypeError,
     "counters.start_output_frequency: hz must be a number, not '1k'"),
    (DIGITAL, lambda b: b.counters.start_output_frequency(0, math.nan), ValueError,
     "counters.start_output_frequency: hz is nan, out of range (above 0 Hz)"),
    (DIGITAL, lambda b: b.counters.start_output_frequency(0, 0), ValueError,
     "counters.start_output_frequency: hz is 0.0, out of range (above 0 Hz)"),
    (DIGITAL, lambda b: b.counters.start_output_frequency(0, -5.0), ValueError,
     "counters.start_output_frequency: hz is -5.0, out of range (above 0 Hz)"),
    (DIGITAL, lambda b: b.counters.start_output_frequency(0, math.inf), ValueError,
     "counters.start_output_frequency: hz is inf, out of range (above 0 Hz)"),
    (OUTPUT, lambda b: b.eeprom.write(0, "text"), TypeError, "eeprom.write: data must be bytes, not 'text'"),
    (OUTPUT, lambda b: b.flash.read(3, 2), ValueError,
     "flash.read: address is 3, not even: the flash is read and written in 16-bit words"),
    (OUTPUT, lambda b: b.flash.read(0, 7), ValueError,
     "flash.read: size is 7, not even: the flash is read and written in 16-bit words"),
    (OUTPUT, lambda b: b.flash.write(0, b"abc"), ValueError,
     "flash.write: len(data) is 3, not even: the flash is read and written in 16-bit words"),
    (DIGITAL, lambda b: b.dio.write_all(b"\x01\x02"), ValueError,
     "dio.write_all: data is 2 bytes; the board's 32 lines take 4 (one byte per 8 lines)"),
    (DIGITAL, lambda b: b.dio.configure(1, data=b"\x01\x02\x03\x04\x05"), ValueError,
     "dio.configure: data is 5 bytes; the board's 32 lines take 4 (one byte per 8 lines)"),
    (DIGITAL, lambda b: b.dio.write_all([1, 2, 3, 4]), TypeError,
     "dio.write_all: data must be bytes (one byte per 8 lines), not [1, 2, 3, 4]"),
])
def test_wrong_types_and_numbers_name_the_argument(attach, transfers, pid, run, error, message):
    sim, board = attach(pid)
    board.description
    transfers()
    with pytest.raises(error) as refused:
        run(board)
    assert str(refused.value) == message
    assert transfers() == []


@pytest.mark.parametrize("pid, run, operation", [
    (ONLY_DACS, lambda b: b.dio.write_bit(0, 1), "DIO_Write1"),
    (ONLY_DACS, lambda b: b.dio.read_all(), "DIO_ReadAll"),
    (OUTPUT, lambda b: b.counters.read(0, 0), "CTR_8254Read"),
    (OUTPUT, lambda b: b.counters.start_output_frequency(0, 10.0), "CTR_StartOutputFreq"),
    (DIGITAL, lambda b: b.ao.direct(0, 0), "DACDirect"),
    (DIGITAL, lambda b: b.ao.direct_many({}), "DACMultiDirect"),
    (ANALOG, lambda b: b.flash.erase(0), "KORVO_FlashEraseSector"),
    (ANALOG, lambda b: b.flash.read(0, 2), "KORVO_FlashRead"),
])
def test_a_family_the_board_lacks_is_the_librarys_error_before_anything_is_sent(attach, transfers, pid, run,
                                                                                 operation):
    sim, board = attach(pid)
    board.description
    transfers()
    with pytest.raises(korvo.KorvoError) as refused:
        run(board)
    assert (refused.value.code, refused.value.operation) == (1349, operation)
    assert transfers() == []


def test_the_counters_values_reach_the_board_as_given(attach):
    # The edges that go through do what they say: the flat numbering of block 0 and a load of 0.
    # A low gate holds a counter in mode 0 still, so that it reads its load.
    sim, board = attach(DIGITAL)
    sim.set_counter_gate(8, False)
    sim.set_counter_gate(4, False)
    board.counters.mode_load(0, 8, 0, 65535)   # block 2, counter 2 in the flat numbering
    assert board.counters.read(2, 2) == 65535
    board.counters.mode_load(1, 1, 0, 4000)
    assert board.counters.read(0, 4) == 4000   # block 0 counter 4 is block 1 counter 1
    made = board.counters.start_output_frequency(2, 1000.0)
    assert made == pytest.approx(1000.0, rel=1e-3)


@pytest.mark.parametrize("index, message", [
    (32, "Board: index is 32, out of range (0 to 31: a slot, or FIRST_PRESENT or ONLY_PRESENT)"),
    (-1, "Board: index is -1, out of range (0 to 31: a slot, or FIRST_PRESENT or ONLY_PRESENT)"),
])
def test_a_device_index_that_names_no_slot_is_refused(index, message):
    with pytest.raises(ValueError) as refused:
        korvo.Board(index)
    assert str(refused.value) == message
    with pytest.raises(TypeError, match="^Board: index must be a whole number"):
        korvo.Board("0")
    with pytest.raises(ValueError, match="^Board: serial_number is -5, out of range"):
        korvo.Board(serial_number=-5)
