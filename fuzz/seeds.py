#!/usr/bin/env python3
"""Writes the seed corpus of every fuzz target into fuzz/corpus/<target>/ (a handful of small
files each), and the inputs of the findings fixed so far into fuzz/crashes/<target>/. Run it
again after changing an input layout; the files are committed. The library's test build replays
both folders of every target (Fuzz.<target> in ctest)."""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))


def record(address, rtype, data):
    body = bytes([len(data), address >> 8, address & 0xFF, rtype]) + bytes(data)
    return ":" + (body + bytes([(-sum(body)) & 0xFF])).hex().upper()


def image(*records, end="\r\n"):
    return end.join(records + (record(0, 1, []),)) + end


def write(target, name, data, kind="corpus"):
    folder = os.path.join(HERE, kind, target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data.encode("latin-1") if isinstance(data, str) else data)


def block(size, scan=0, oversample=0, high=0, trigger=0, calmode=0, ranges=b""):
    b = bytearray(size)
    b[: len(ranges)] = ranges
    b[16], b[17], b[18], b[19] = calmode, trigger, scan, oversample
    if size > 20:
        b[20] = high
    return bytes(b)


def main():
    # The Intel HEX reader.
    write("hex_image", "valid", image(record(0, 0, [2, 0, 0x10]), record(0x10, 0, [0xAA, 0xBB])))
    write("hex_image", "lf_ext_addr", image(record(0, 4, [0, 1]), record(0x100, 0, [1, 2, 3]), end="\n"))
    write("hex_image", "bad_checksum", record(0, 0, [1, 2])[:-2] + "00\r\n")
    write("hex_image", "bad_count", ":05000000010203F5\r\n")
    write("hex_image", "lower_case", image(record(0x1234, 0, list(range(16)))).lower())
    write("hex_image", "empty_record", image(record(0x20, 0, [])))

    # The firmware list: list, a zero byte, the image of a.hex.
    good = image(record(0, 0, [0x02, 0x00, 0x10]), record(0x10, 0, [0xAA]))
    write("firmware_list", "one", "8040=a.hex\0" + good)
    write("firmware_list", "running_pid", "; the running board's ID serves it too\r\n0040=a.hex\r\n\0" + good)
    write("firmware_list", "last_wins", "8040=a.hex\n8040=missing.hex\n8041=a.hex\n\0" + good)
    write("firmware_list", "bad_image", "8040=a.hex\0" + ":0100000001FF\r\n")
    write("firmware_list", "padded", "8040=a.hex\0  \t" + good.lower() + "\n\n")
    write("firmware_list", "no_key", "=a.hex\nzz=a.hex\n8040=\n\0" + good)

    # The analog outputs' calibration text: byte 0 odd fills the table with lines of 0.
    write("dac_cal_text", "numbers", "\x0f" + "\n".join(["0x1FF", " 70000 ", "-1", "+42", "$1f", "x1F", "0X10"]))
    write("dac_cal_text", "limits", "\x0f" + "\r\n".join(["2147483647", "-2147483648", "0x7FFFFFFF", "-$10"]))
    write("dac_cal_text", "bad", "\x0f" + "12a\n")
    write("dac_cal_text", "short", "\x00" + "1\r\n2\r\n\r\n3")
    write("dac_cal_text", "mixed_ends", "\x0f" + "1\r2\n3\r\n\r\n\n4\t\x01")

    # The converter's calibration: flags, CalMode, size choice, then the name or the contents.
    def cal(is_file, calmode, size_choice, rest):
        return bytes([is_file, calmode]) + struct.pack("<I", size_choice) + rest

    for name in [b"AUTO:", b"NORM:", b"1TO1:", b"NONE:", b"none:", b"OTHER"]:
        write("adc_cal", "name_" + name.decode().strip(":").lower(), cal(0, 0, 0, name))
    write("adc_cal", "two_tables", cal(1, 5, 4, bytes(range(256))))
    write("adc_cal", "one_table_bipolar", cal(1, 5, 1, b"\x34\x12"))
    write("adc_cal", "one_table_unipolar", cal(1, 1, 3, b"\xff\x00"))
    write("adc_cal", "short_file", cal(1, 0, 8, b"tiny"))
    write("adc_cal", "mid_file", cal(1, 4, 7 | 100000 << 5, b"\x01\x02\x03"))

    # The vendor driver's header: flags, input and output sizes, then the header bytes.
    def control(rtype, request, value, index, length, data=b""):
        header = struct.pack("<BBHHHIB", rtype, request, value, index, length, 42, 0) + bytes(25)
        header = header[:30] + struct.pack("<II", 38, length)
        return header + data

    size = lambda n: struct.pack("<HH", n, n)
    write("driver_header", "name_string", b"\x00" + size(38 + 64) + control(0x80, 6, 0x0302, 0x0409, 64))
    write("driver_header", "read_block", b"\x10" + size(58) + control(0xC0, 210, 0, 0, 20))
    write("driver_header", "write_block", b"\x10" + size(58) + control(0x40, 190, 0, 0, 20, bytes(20)))
    write("driver_header", "bulk_in", b"\x01" + struct.pack("<HH", 38, 512) + bytes(13) + b"\x86" + bytes(24))
    write("driver_header", "bulk_out", b"\x01" + struct.pack("<HH", 38, 64) + bytes(13) + b"\x02" + bytes(24))
    write("driver_header", "short_header", b"\x00" + struct.pack("<HH", 37, 37) + bytes(37))

    # Scans: flags (board, export), then the block.
    write("scan_config", "16ch_all", b"\x00" + block(20, scan=0xF0, oversample=3))
    write("scan_config", "64ch_volts", b"\x05" + block(21, scan=0xF0, high=0x30, ranges=b"\x01" * 16))
    write("scan_config", "128ch_trig", b"\x3A" + block(21, scan=0xF0, high=0x70, trigger=2, oversample=0))
    write("scan_config", "reversed", b"\x00" + block(20, scan=0x0F))
    write("scan_config", "past_end", b"\x01" + block(21, scan=0xF0, high=0xF0))
    write("scan_config", "trig_volts_255", b"\x3C" + block(20, scan=0x50, oversample=255, trigger=1))

    # The ring read-back: flags, ring size / 4, packets, [time-out], scans, block.
    def ring(flags, ring_words, packets, scans, blk, timeout=None):
        t = struct.pack("<d", timeout) if timeout is not None else b""
        return bytes([flags]) + struct.pack("<HB", ring_words, packets) + t + bytes([scans]) + blk

    write("ring_readback", "take_now", ring(0, 16384, 0, 4, block(21, scan=0x30)))
    write("ring_readback", "wait_all", ring(2, 16384, 0, 16, block(21, scan=0xF0, high=0x30)))
    write("ring_readback", "restart_small", ring(0xC1, 1024, 8, 2, block(21, scan=0x10, oversample=7)))
    write("ring_readback", "timeout_inf", ring(6, 0, 0, 1, block(21), float("inf")))
    write("ring_readback", "timeout_nan", ring(6, 0, 0, 1, block(21), float("nan")))
    write("ring_readback", "bad_range", ring(4, 0, 0, 3, block(21, scan=0x0F, high=0x01)))

    # The findings fixed so far (fuzz/RESULTS.md), as small as they go. Finding 1: a control
    # request without data handed the simulated board's handler a null buffer, through which it
    # copied its 0 bytes (UBSan's report in the sanitizer build): a zero-length read of the
    # command-set probe (request 163) through the vendor driver, and an Intel HEX data record
    # without data, which the firmware upload sends as a request of length 0.
    write("driver_header", "empty_read_163", b"\x10" + size(38) + control(0xC0, 163, 0, 0, 0), "crashes")
    empty_record = image(record(0, 0, [0x02, 0x00, 0x10]), record(0x10, 0, []))
    write("firmware_list", "empty_data_record", "8040=a.hex\0" + empty_record, "crashes")


if __name__ == "__main__":
    main()
