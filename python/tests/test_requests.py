"""What the families' methods send, request by request and whole (request type, request, wValue,
wIndex, length, data), and what they return: a method that addresses the wrong counter, sends a
mode it was not given or reports the rate asked for the rate made differs here in a field."""
import pytest

import korvo

DIGITAL = 0x8001   # 32 lines in 4 groups; 3 counter blocks on a 3 MHz clock
ANALOG = 0x8145    # one counter block on a 10 MHz clock, 2 DACs
NARROW = 0x8005    # 24 lines in 4 direction groups: the groups are not the bytes
OUT, IN = 0x40, 0xC0


def _control(counter, mode):
    # The 8254's control word: the counter in bits 7-6, low then high byte, the mode, binary.
    return counter * 64 + 48 + mode * 2


@pytest.mark.parametrize("pid, call, returned, sent", [
    # Request 33: wValue the block and, above it, the control word.
    (DIGITAL, lambda b: b.counters.set_mode(1, 2, 5), None, [(OUT, 33, 1 + 256 * _control(2, 5), 0, 0, b"")]),
    (DIGITAL, lambda b: b.counters.set_mode(0, 7, 1), None, [(OUT, 33, 2 + 256 * _control(1, 1), 0, 0, b"")]),
    # Request 34: the counter alone (x 64) above the block; the load in wIndex.
    (DIGITAL, lambda b: b.counters.load(1, 2, 0x2345), None, [(OUT, 34, 0x8001, 0x2345, 0, b"")]),
    (DIGITAL, lambda b: b.counters.load(2, 0, 0), None, [(OUT, 34, 0x0002, 0, 0, b"")]),
    # Request 35: mode and load at once; block 0 counter 4 is block 1 counter 1.
    (DIGITAL, lambda b: b.counters.mode_load(0, 4, 3, 1234), None,
     [(OUT, 35, 1 + 256 * _control(1, 3), 1234, 0, b"")]),
    (ANALOG, lambda b: b.counters.mode_load(0, 2, 0, 65535), None, [(OUT, 35, 256 * _control(2, 0), 65535, 0, b"")]),
    # Request 32 reads the bare counter index above the block.
    (DIGITAL, lambda b: b.counters.read(0, 5), 0, [(IN, 32, 0x0201, 0, 2, b"\x00\x00")]),
    # The pair's loads and the rate they make, not the rate asked: 10 MHz / (30 x 27), 3 MHz /
    # (891 x 481), and the fastest, a quarter of the clock.
    (ANALOG, lambda b: b.counters.start_output_frequency(0, 12345.0), 1e7 / 810,
     [(OUT, 35, 256 * _control(1, 2), 30, 0, b""), (OUT, 35, 256 * _control(2, 3), 27, 0, b"")]),
    (DIGITAL, lambda b: b.counters.start_output_frequency(2, 7.0), 3e6 / (891 * 481),
     [(OUT, 35, 2 + 256 * _control(1, 2), 891, 0, b""), (OUT, 35, 2 + 256 * _control(2, 3), 481, 0, b"")]),
    (ANALOG, lambda b: b.counters.start_output_frequency(0, 3e6), 2.5e6,
     [(OUT, 35, 256 * _control(1, 2), 2, 0, b""), (OUT, 35, 256 * _control(2, 3), 2, 0, b"")]),
    (DIGITAL, lambda b: b.counters.stop_output_frequency(1), None,
     [(OUT, 33, 1 + 256 * _control(1, 2), 0, 0, b""), (OUT, 33, 1 + 256 * _control(2, 3), 0, 0, b"")]),
    # Request 18: wValue the tristate flag; the data, the direction mask low byte first, zeros.
    (DIGITAL, lambda b: b.dio.configure(0b0101, data=b"\x12\x34\x56\x78", tristate=True), None,
     [(OUT, 18, 1, 0, 6, b"\x12\x34\x56\x78\x05\x00")]),
    (DIGITAL, lambda b: b.dio.configure(0b1010), None, [(OUT, 18, 0, 0, 6, b"\x00\x00\x00\x00\x0A\x00")]),
    (NARROW, lambda b: b.dio.configure(0b1111, data=b"\x01\x02\x03"), None,
     [(OUT, 18, 0, 0, 5, b"\x01\x02\x03\x0F\x00")]),
    # Request 16: the whole output image, one line or byte of it changed.
    (DIGITAL, lambda b: b.dio.write_bit(9, True), None, [(OUT, 16, 0, 0, 4, b"\x00\x02\x00\x00")]),
    (DIGITAL, lambda b: b.dio.write_byte(3, 0xA5), None, [(OUT, 16, 0, 0, 4, b"\x00\x00\x00\xA5")]),
])
def test_each_method_sends_its_whole_request(attach, requests, pid, call, returned, sent):
    sim, board = attach(pid)
    board.description  # asked once and kept
    board.dio.write_all(bytes(board.dio.byte_count))  # a known output image to change a line or byte of
    requests()
    assert call(board) == returned
    assert requests() == sent


def test_the_family_properties_are_the_boards_description(attach):
    # Board by board, where the figures differ from one another (groups from bytes, counters
    # from blocks, the flash's sectors from its bytes).
    cases = {
        DIGITAL: (32, 4, 4, 3, 9, 3e6, 0, 0, 0),
        NARROW: (24, 4, 3, 0, 0, 0.0, 0, 0, 0),
        ANALOG: (16, 2, 2, 1, 3, 1e7, 2, 0, 64),
        0x8070: (16, 2, 2, 0, 0, 0.0, 16, 32, 0),
    }
    for pid, expected in cases.items():
        sim, board = attach(pid)
        inputs = board.ai.inputs if board.description.AnalogInputs else 0
        assert (board.dio.lines, board.dio.groups, board.dio.byte_count, board.counters.blocks, board.counters.count,
                board.counters.clock, board.ao.outputs, board.flash.sectors, inputs) == expected, hex(pid)
        assert (board.ao.full_scale, board.eeprom.size, board.flash.size) == (65535, 256, 32 * 65536 * (pid == 0x8070))


def test_tristate_floats_the_lines(attach):
    sim, board = attach(NARROW)
    board.dio.configure(0b1111, data=b"\x81\x42\x24")
    assert sim.digital_outputs() == b"\x81\x42\x24"
    board.dio.configure(0b1111, data=b"\x81\x42\x24", tristate=True)
    assert sim.digital_outputs() == b"\x00\x00\x00" and board.dio.read_all() == b"\x00\x00\x00"


def test_counters_load_and_read_back_the_counter_they_name(attach):
    # A low gate holds a counter in mode 0 at its load.
    sim, board = attach(DIGITAL)
    for gate in (5, 7):
        sim.set_counter_gate(gate, False)
    board.counters.set_mode(1, 2, 0)
    board.counters.load(1, 2, 4321)
    board.counters.mode_load(2, 1, 0, 777)
    assert (board.counters.read(1, 2), board.counters.read(0, 5)) == (4321, 4321)
    assert (board.counters.read(2, 1), board.counters.read(0, 7)) == (777, 777)


def test_direct_many_sets_each_channel_to_its_counts(attach):
    sim, board = attach(0x8070)
    board.ao.direct_many({3: 7, 5: 65535})
    board.ao.direct_many([(0, 1000), (0, 2000), (15, 1)])  # a later pair for a channel wins
    assert sim.analog_outputs() == [2000, 0, 0, 7, 0, 65535] + [0] * 9 + [1]


def test_board_opens_the_lowest_slot_and_only_present_refuses_two(attach):
    sim_a, a = attach(DIGITAL)
    sim_b, b = attach(ANALOG)
    lowest = min(a.index, b.index)
    for index in (None, korvo.FIRST_PRESENT):
        with korvo.Board(index) as board:
            assert board.index == lowest
    with pytest.raises(korvo.KorvoError) as refused:
        korvo.Board(korvo.ONLY_PRESENT)
    assert (refused.value.code, refused.value.operation) == (52, "GetDevices")
    # Unplugged and closed, the lowest slot is free: the other board is the only one.
    kept, gone, unplugged = (b, a, sim_a) if lowest == a.index else (a, b, sim_b)
    unplugged.detach()
    gone.close()
    with korvo.Board(korvo.ONLY_PRESENT) as board:
        assert board.index == kept.index
