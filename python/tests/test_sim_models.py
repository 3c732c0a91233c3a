"""korvo.sim: the models the simulator has, refused product IDs, and the signal shapes from the
one table; every value checked against the model before it reaches the simulator."""
import math

import pytest

import korvo
import korvo.sim

ANALOG_64 = 0x8145


def test_models_lists_what_each_model_carries():
    models = {m.product_id: m for m in korvo.sim.models()}
    assert list(models) == sorted(models) == korvo.sim.product_ids()
    assert {0x4001, 0x8001, 0x8040, 0x8070, ANALOG_64} <= set(models)
    assert models[ANALOG_64] == korvo.sim.Model(
        product_id=ANALOG_64, name="SIM-8145", analog_inputs=64, immediate_analog_inputs=0,
        analog_ranges=("0-10V", "+-10V", "0-5V", "+-5V", "0-2V", "+-2V", "0-1V", "+-1V"), analog_outputs=2,
        digital_lines=16, counters=3, eeprom_bytes=256, flash_bytes=0)
    assert str(models[0x8070]) == ("0x8070 SIM-8070: 2 immediate analog inputs, 16 analog outputs, "
                                   "16 digital lines, 2 MiB of flash")
    assert str(models[0x8068]) == "0x8068 SIM-8068: 1 analog output, 16 digital lines"
    # The model is what a board of it then says of itself.
    with korvo.sim.attach(0x8020, serial_number=0x77) as sim, korvo.Board(serial_number=0x77) as board:
        assert board.description.Counters == sim.model.counters == 15
        assert board.description.DigitalLines == sim.model.digital_lines == 0


@pytest.mark.parametrize("product_id, error, message", [
    (0x1234, ValueError, "korvo.sim.attach: product_id 0x1234 is not a model the simulator has; "
                         "korvo.sim.models() lists the %d it has"),
    (0x10000, ValueError, "korvo.sim.attach: product_id is 65536, out of range (0 to 65535)"),
    ("0x8145", TypeError, "korvo.sim.attach: product_id must be a whole number (0 to 65535), not '0x8145'"),
])
def test_attach_refuses_a_product_id_without_a_model(product_id, error, message):
    with pytest.raises(error) as refused:
        korvo.sim.attach(product_id)
    assert str(refused.value) == message.replace("%d", str(len(korvo.sim.product_ids())))
    assert korvo.devices() == []


def test_attach_refuses_an_unknown_driver_and_serial_number():
    with pytest.raises(ValueError) as refused:
        korvo.sim.attach(ANALOG_64, driver=5)
    assert str(refused.value) == ("korvo.sim.attach: driver is 5, not one of korvo.sim.GENERIC_DRIVER (0), "
                                  "korvo.sim.VENDOR_DRIVER (1), korvo.sim.AWAITING_FIRMWARE (2)")
    with pytest.raises(ValueError, match="^korvo.sim.attach: serial_number is -1, out of range"):
        korvo.sim.attach(ANALOG_64, serial_number=-1)
    assert korvo.devices() == []


@pytest.mark.parametrize("shape, volts", [
    # At hz 0 each shape stands at its value for t = 0: sine and triangle 0, square +1.
    ("sine", 0.5), ("square", 2.5), ("triangle", 0.5), ("none", -1.0),
])
def test_signal_shapes_by_name(attach, shape, volts):
    sim, board = attach(ANALOG_64)
    sim.set_input(2, -1.0)
    sim.set_signal(2, shape, hz=0, amplitude=2.0, offset=0.5)
    board.ai.set_range("+-10V")
    board.ai.set_channels(2, 2)
    assert board.ai.scan_volts()[0] == pytest.approx(volts, abs=1e-3)


@pytest.mark.parametrize("call, error, message", [
    (lambda s: s.set_signal(0, "sawtooth", 5, 1), ValueError,
     "sim.set_signal: shape is 'sawtooth', not one of 'none', 'sine', 'square', 'triangle'"),
    (lambda s: s.set_signal(0, 1, 5, 1), ValueError,
     "sim.set_signal: shape is 1, not one of 'none', 'sine', 'square', 'triangle'"),
    (lambda s: s.set_signal(64, "sine", 5, 1), ValueError,
     "sim.set_signal: channel is 64, out of range (0 to 63: the board has 64 analog inputs)"),
    (lambda s: s.set_signal(0, "sine", math.nan, 1), ValueError,
     "sim.set_signal: hz is nan, out of range (a finite number)"),
    (lambda s: s.set_input(-1, 2.0), ValueError,
     "sim.set_input: channel is -1, out of range (0 to 63: the board has 64 analog inputs)"),
    (lambda s: s.set_input(0, math.inf), ValueError, "sim.set_input: volts is inf, out of range (a finite number)"),
    (lambda s: s.set_input(0, "2.5"), TypeError, "sim.set_input: volts must be a number, not '2.5'"),
    (lambda s: s.set_samples(0, [1.0, 2.0], 0.0), ValueError,
     "sim.set_samples: rate is 0.0, out of range (above 0 samples/s)"),
    (lambda s: s.set_samples(0, [1.0, math.nan], 10.0), ValueError,
     "sim.set_samples: volts[1] is nan, not a finite number"),
    (lambda s: s.set_digital_inputs(b"\x00\x00\x00"), ValueError,
     "sim.set_digital_inputs: size is 3, out of range (0 to 2: the board's 16 digital lines are 2 bytes)"),
    (lambda s: s.set_counter_gate(3, True), ValueError,
     "sim.set_counter_gate: gate is 3, out of range (0 to 2: the board has 3 counters)"),
    (lambda s: s.analog_outputs(3), ValueError,
     "sim.analog_outputs: count is 3, out of range (0 to 2: the board has 2 analog outputs)"),
])
def test_simulator_values_are_checked_against_the_model(attach, call, error, message):
    sim, board = attach(ANALOG_64)
    with pytest.raises(error) as refused:
        call(sim)
    assert str(refused.value) == message


def test_a_model_without_the_part_gives_the_librarys_error():
    with korvo.sim.attach(0x8001) as sim:
        with pytest.raises(korvo.KorvoError) as refused:
            sim.set_input(0, 1.0)
        assert (refused.value.code, refused.value.operation) == (1349, "KORVOSIM_SetAnalogInput")
