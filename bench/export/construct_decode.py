#!/usr/bin/env python3
"""A Savrel-3 beacon decoder written the way such decoders usually are, with the `construct`
library: the export benchmark's point of comparison, not part of the program.

    construct_decode.py LOG.kss OUT.csv

It reads the KISS log, cuts it into frames at FEND (C0), un-escapes them (DB DC -> C0,
DB DD -> DB), takes a printable frame holding "20" as the reception time stamp of the beacons
after it, parses every 75-byte frame with one construct Struct laid out and converted as the
program's parameter table says, and writes every value of every beacon as a row of the same
semicolon-separated table (header, reception time, 28 values, CR LF). Numbers are Python's
own texts, not necessarily the program's 15-digit ones.

Needs python3-construct (Debian) or construct from PyPI; exits 3 when it is missing.
"""

import csv
import re
import sys

try:
    from construct import (BitStruct, Bytes, ExprAdapter, Flag, Int8ub, Int16sb, Int16ub,
                           Int32ub, Padding, Struct)
except ImportError:
    sys.stderr.write("construct_decode.py: the Python package 'construct' is not installed\n")
    sys.exit(3)


def converted(subcon, decode):
    """A field whose value is decode(raw); the table is only ever read, never built."""
    return ExprAdapter(subcon, lambda obj, ctx: decode(obj), lambda obj, ctx: obj)


def milli(x):
    return x / 1000


def trx_temperature(x):
    return x * -0.07669 + 195.6037


def doppler(x):
    return x * -13.352 - 22300


def rssi(x):
    return x * 0.03 - 152


def power(x):
    return x * x * 5.887e-05


Beacon = Struct(
    "kiss" / Int8ub,                                   # 0
    "destination" / Bytes(7),                          # 1..7
    "source" / Bytes(7),                               # 8..14
    "control" / Int8ub,                                # 15
    "protocol" / Int8ub,                               # 16
    Padding(4),                                        # 17..20
    "obc_time" / Int32ub,                              # 21..24
    "battery_voltage" / converted(Int16ub, milli),     # 25
    "battery_current" / Int16ub,                       # 27
    "current_3v3" / Int16ub,                           # 29
    "current_5v" / Int16ub,                            # 31
    "lo_trxvu_temp" / converted(Int16ub, trx_temperature),  # 33
    "pa_trxvu_temp" / converted(Int16ub, trx_temperature),  # 35
    "eps0_temp" / Int16sb,                             # 37
    "eps1_temp" / Int16sb,                             # 39
    "eps2_temp" / Int16sb,                             # 41
    "eps3_temp" / Int16sb,                             # 43
    "battery0_temp" / Int16sb,                         # 45
    "battery1_temp" / Int16sb,                         # 47
    "rx_doppler" / converted(Int16ub, doppler),        # 49
    "rx_rssi" / converted(Int16ub, rssi),              # 51
    "tx_power_refl" / converted(Int16ub, power),       # 53
    "tx_power_forw" / converted(Int16ub, power),       # 55
    Padding(6),                                        # 57..62
    "filesystem_last_err" / Int8ub,                    # 63
    Padding(1),                                        # 64
    "delayed_commands" / Int8ub,                       # 65
    "number_of_resets" / Int32ub,                      # 66
    "last_reset_time" / Int32ub,                       # 70
    "status" / BitStruct(                              # 74, bit 7 first
        "mute" / Flag,
        "antenna_status" / Flag,
        "transponder_on" / Flag,
        "dump_active" / Flag,
        "cam_operational" / Flag,
        "tx_state" / Flag,
        "adcs_state" / Flag,
        "cam_state" / Flag,
    ),
)
assert Beacon.sizeof() == 75

# (caption, field) in the table's column order; status flags are written as 0 or 1.
COLUMNS = [
    ("Battery Voltage", "battery_voltage"), ("Battery Current", "battery_current"),
    ("3V3 Current", "current_3v3"), ("5V Current", "current_5v"),
    ("LO TRXVU Temp", "lo_trxvu_temp"), ("PA TRXVU Temp", "pa_trxvu_temp"),
    ("EPS 0 Temp", "eps0_temp"), ("EPS 1 Temp", "eps1_temp"), ("EPS 2 Temp", "eps2_temp"),
    ("EPS 3 Temp", "eps3_temp"), ("Battery 0 Temp", "battery0_temp"),
    ("Battery 1 Temp", "battery1_temp"), ("RX Doppler", "rx_doppler"), ("RX RSSI", "rx_rssi"),
    ("TX Power refl", "tx_power_refl"), ("TX Power forw", "tx_power_forw"),
    ("Filesystem last Err", "filesystem_last_err"), ("Delayed Commands", "delayed_commands"),
    ("Number of Resets", "number_of_resets"), ("last Reset Time", "last_reset_time"),
]
FLAGS = [
    ("Mute", "mute"), ("Antenna Status", "antenna_status"),
    ("Transponder ON", "transponder_on"), ("Dump active", "dump_active"),
    ("CAM operational", "cam_operational"), ("TX State", "tx_state"),
    ("ADCS State", "adcs_state"), ("CAM State", "cam_state"),
]

ESCAPE = re.compile(b"\xdb([\xdc\xdd])")
UNESCAPED = {b"\xdc": b"\xc0", b"\xdd": b"\xdb"}
PRINTABLE = re.compile(b"[\x20-\x7e]+")


def frames(data):
    """The un-escaped frames of a KISS log: between FENDs, and after the last one."""
    pieces = data.split(b"\xc0")
    for piece in pieces[1:]:
        if piece:
            yield ESCAPE.sub(lambda m: UNESCAPED[m.group(1)], piece)


def is_time_stamp(frame):
    text = frame[1:]
    return len(frame) >= 2 and PRINTABLE.fullmatch(text) is not None and b"20" in text


def main(argv):
    if len(argv) != 3:
        sys.stderr.write("usage: construct_decode.py LOG.kss OUT.csv\n")
        return 2
    with open(argv[1], "rb") as log:
        data = log.read()
    with open(argv[2], "w", newline="", encoding="utf-8") as out:
        table = csv.writer(out, delimiter=";", lineterminator="\r\n")
        table.writerow(["time"] + [c for c, _ in COLUMNS] + [c for c, _ in FLAGS] + [""])
        stamp = ""
        for frame in frames(data):
            if is_time_stamp(frame):
                stamp = frame[1:20].decode("latin-1")
            if len(frame) != 75:
                continue
            beacon = Beacon.parse(frame)
            row = [stamp]
            row += [beacon[field] for _, field in COLUMNS]
            row += [int(beacon.status[field]) for _, field in FLAGS]
            row.append("")
            table.writerow(row)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
