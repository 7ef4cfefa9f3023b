#!/usr/bin/env python3
"""Writes the seed corpus of every fuzz target into fuzz/corpus/TARGET/seed-*.

Each seed is a small well-formed case of what its target parses; libFuzzer starts from them.
The layouts follow the targets' sources (FuzzPort.h for the dialogue targets). Run it again
after changing a target's input layout; crash inputs saved beside the seeds are left alone.
"""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))


def u16(v):
    return struct.pack(">H", v)


def device(kind_bit, unit=2, mode=1, count=4, station=1, start=0, base=0, timeout=200, options=0):
    """The device header FuzzPort's DeviceFrom reads."""
    return (bytes([kind_bit, unit, mode]) + u16(count) + u16(station) + u16(start >> 16)
            + u16(start & 0xFFFF) + bytes([base]) + u16(timeout) + bytes([options]))


def reply(data, crc=0, silent=False, slow=False, delay=1):
    """One reply piece; crc 1 or 2 places the device's CRC over the last two bytes."""
    flags = crc | (4 if silent else 0) | (8 if slow else 0) | (delay << 4)
    return bytes([flags]) + u16(len(data)) + bytes(data)


def prefixed(*frame):
    """A standard reply: the radio prefix, the frame, room for the CRC (placed by flag 2)."""
    return [0x0C, 0x00, *frame, 0, 0]


def framed(*frame):
    """An extended reply without prefix, room for the CRC (placed by flag 1)."""
    return [*frame, 0, 0]


def text(value):
    data = value.encode("latin-1")
    return u16(len(data)) + data


def entries(*items):
    """Self-defined type entries: (station, area, format, writeCode, start, count, period)."""
    out = bytes([len(items)])
    for station, area, fmt, write_code, start, count, period in items:
        out += bytes([station, area, fmt, write_code]) + u16(start) + u16(count) + bytes([period])
    return out


def regs(n, first=1):
    out = []
    for i in range(n):
        out += [0, first + i]
    return out


STANDARD = {
    "holding-registers": device(2) + reply(prefixed(1, 3, 8, *regs(4)), crc=2),
    "input-registers-swapped-crc": device(3, station=2005)
    + reply(prefixed(5, 4, 8, *regs(4)), crc=2),
    "packed-coils": device(0, unit=1, count=2) + reply(prefixed(1, 1, 2, 0x55, 0x01), crc=2),
    "coil-per-byte": device(4, unit=1, count=5) + reply(prefixed(1, 1, 1, 0x15), crc=2),
    "byte-per-unit": device(18, unit=1, count=4) + reply(prefixed(1, 3, 4, 1, 2, 3, 4), crc=2),
    "four-per-unit": device(23, unit=3, count=2) + reply(prefixed(1, 3, 8, *regs(4)), crc=2),
    "two-blocks": device(2, count=130)
    + reply(prefixed(1, 3, 250, *regs(125)), crc=2)
    + reply(prefixed(1, 3, 10, *regs(5)), crc=2),
    "exception": device(2) + reply(prefixed(1, 0x83, 2), crc=2),
    "bad-crc": device(2) + reply(prefixed(1, 3, 8, *regs(4))),
    "short-reply": device(2) + reply([0x0C, 0x00, 1, 3, 8, 0, 1]),
    "slow-reply-logged": device(2, options=0x80) + reply(prefixed(1, 3, 8, *regs(4)), crc=2, slow=True),
    "silent": device(2) + reply([], silent=True),
    "garbage": device(2) + reply([0x5A, 0xA5, 0x13, 0x37, 0xFF, 0x00, 0x42, 0x99, 0x01]),
}

EXTENDED = {
    "address-list": device(0) + bytes([1]) + text("10;20-21;")
    + reply(framed(1, 0x64, 8, 0x04, 0x99, 0, 1, 0, 2, 0, 3), crc=1),
    "raw-frame-crc": device(0, count=7) + bytes([2]) + text("01 03 00 00 00 02")
    + reply(framed(1, 3, 4, 0xA, 0xB, 0xC, 0xD), crc=1),
    "raw-frame": device(0, count=9) + bytes([3]) + text("01 03 00 00 00 02 C4 0B")
    + reply(framed(1, 3, 4, 0xA, 0xB, 0xC, 0xD), crc=1),
    "register-table": device(0) + bytes([4]) + text("MB_READRTABLE_JINTING(10,20,3)")
    + reply(framed(1, 6, 3, 0x1F, 0, 3), crc=1)
    + reply(framed(1, 4, 22, *regs(11)), crc=1),
    "block-read": device(0) + bytes([4]) + text("MB_M9REGISTER_GAOXINDONGFANG(5")
    + reply(framed(1, 6, 0, 0x36, 0, 5), crc=1)
    + reply(framed(1, 3, 20, *regs(10)), crc=1),
    "events": device(0, timeout=500) + bytes([4]) + text("MB_DL_READSDMSOE(st1,head)")
    + reply(framed(1, 3, 2, 0, 1), crc=1)
    + reply(framed(1, 0x62, 0, 32, *range(32)), crc=1),
    "set-clock": device(0) + bytes([4]) + text("MB_MTNSX_SETCLOCK()")
    + reply(framed(1, 0x10, 0x1F, 0x3F, 0, 10), crc=1),
    "self-type": device(0) + bytes([0])
    + entries((1, 2, 2, 0, 0, 1, 1), (1, 0, 1, 0, 0, 10, 1), (2, 1, 2, 0, 5, 3, 2))
    + reply(framed(1, 3, 2, 0xAB, 0xCD), crc=1)
    + reply(framed(1, 1, 2, 0x05, 0x02), crc=1)
    + reply(framed(2, 1, 6, 1, 2, 3, 4, 5, 6), crc=1),
    "silent": device(0) + bytes([1]) + text("1;2;3;") + reply([], silent=True),
}


def write(kind_bit, mode, start, end, mask=b"", values=b"", unit=2, count=10, self_type=b"", station=1):
    return (device(kind_bit, unit=unit, mode=mode, count=count, station=station) + self_type
            + u16(start) + u16(end) + bytes([1]) + u16(len(mask)) + mask + u16(len(values)) + values)


def echo(*frame):
    """The acknowledgement of a write: the prefix and the request's first six bytes."""
    return reply(prefixed(*frame), crc=2)


WRITES = {
    "registers": write(2, 1, 0, 3, values=bytes([0x12, 0x34, 0xAB, 0xCD]))
    + echo(1, 16, 0, 0, 0, 2),
    "registers-swapped-crc": write(2, 1, 2, 3, values=bytes([0, 0, 1, 2]), station=2001)
    + echo(1, 16, 0, 1, 0, 1),
    "packed-coils-block": write(0, 1, 0, 0, mask=b"\xff", values=b"\x05", unit=1)
    + echo(1, 15, 0, 0, 0, 8),
    "single-coils": write(0, 1, 0, 0, mask=b"\x05", values=b"\x01", unit=1)
    + echo(1, 5, 0, 0, 0xFF, 0) + echo(1, 5, 0, 2, 0, 0),
    "coil-per-byte": write(4, 1, 0, 1, values=b"\x01\x00", unit=1)
    + echo(1, 5, 0, 0, 0xFF, 0) + echo(1, 5, 0, 1, 0, 0),
    "single-registers": write(6, 1, 0, 3, values=bytes([0, 7, 0, 8]))
    + echo(1, 6, 0, 0, 0, 7) + echo(1, 6, 0, 1, 0, 8),
    "write-only-device": write(2, 2, 0, 0, values=bytes(range(8)), count=4)
    + echo(1, 16, 0, 0, 0, 4),
    "retries-then-ack": write(2, 1, 0, 1, values=b"\x00\x05")
    + reply([], silent=True) + reply(prefixed(1, 16, 0, 0, 0, 1)) + echo(1, 16, 0, 0, 0, 1),
    "exception": write(2, 1, 0, 1, values=b"\x00\x05") + echo(1, 0x90, 2, 0, 0, 0) * 3,
    "self-type": write(7, 1, 0, 3, values=bytes([0, 1, 0, 2]),
                       self_type=entries((1, 2, 2, 0, 0, 2, 1)))
    + reply(framed(1, 16, 0, 0, 0, 2), crc=1),
    "range-outside-data-area": write(2, 1, 1020, 1030),
}


def selftype_file(version, entries_used):
    out = struct.pack("<H", version) + bytes([9]) + b"Dravensil"
    for i in range(100):
        used = i < len(entries_used)
        name = entries_used[i][0].encode("gbk") if used else b""
        station, area, fmt, count = entries_used[i][1:] if used else (0, 0, 0, 0)
        out += bytes([1 if used else 0, len(name)]) + name + bytes([station, area, fmt, 0])
        out += struct.pack("<HH", 0, count)
        if version >= 101:
            out += bytes([1])
    return out


SELFTYPE = {
    "version-101": selftype_file(101, [("流量", 1, 2, 2, 4), ("开关", 1, 0, 1, 16)]),
    "version-100": selftype_file(100, [("level", 3, 3, 2, 2)]),
    "truncated": selftype_file(101, [("流量", 1, 2, 2, 4)])[:57],
    "long-name": struct.pack("<H", 101) + b"\xff" + struct.pack("<H", 300) + b"D" * 300,
}

ADDON = {
    "address-list": bytes([0, 0]) + b"10;20-21;40;",
    "address-list-base-1": bytes([0, 1]) + b"1-100;200;",
    "hex-request-crc": bytes([1, 0]) + b"01 03 00 00 00 0A",
    "hex-request": bytes([2, 0]) + b"01030000000AC5CD",
    "register-table": bytes([3, 0]) + b"MB_READRTABLE_JINTING(10,20,3)",
    "block-read": bytes([3, 0]) + b"MB_M9REGISTER_GAOXINDONGFANG(5",
    "events": bytes([3, 0]) + "MB_DL_READSDMSOE(站一,head)".encode("gbk"),
    "set-clock": bytes([3, 0]) + b"MB_MTNSX_SETCLOCK()",
}

DEVICE_LIST = {
    "two-devices": open(os.path.join(HERE, "..", "examples", "demo-devices.toml"), "rb").read(),
    "minimal": b'driver = "Dravensil"\n[[device]]\nnumber = 1\nstation = 1\nareaKind = 0x4\n'
    b"portPath = '\\\\.\\COM3'\n",
    "bad-field": b'driver = "Dravensil"\n[[device]]\nnumber = 1\nstopBits = 1.25\nportPath = "x"\n',
    "texts": 'driver = "Dravensil"\n[[device]]\nnumber = 2\nstation = 2\nareaKind = 0x4\n'
    'radioAddress = "12,3"\n'
    "portPath = '\\\\.\\COM3'\nparity = \"EVEN|130\"\ndelayText = \"10\"\n".encode(),
}

INI = {
    "registry": b"[HKEY_LOCAL_MACHINE\\Software\\ULMAR_USER\\Ulmar_System_Cfg\\Path_Define]\n"
    b"ReportPath=/srv/kestrova/report/\n\n[HKEY_LOCAL_MACHINE\\Software\\Ports]\nCOM3=/dev/ttyS2\n",
    "system-ini-crlf": b"[DevnoAddonInfo]\r\nD0001=01 03 00 00 00 0A\r\nD0002 = 10;20-21; \r\n",
    "data-log": b"[datalog]\n10:00:00.001=[D0001][Dravensil][>>][0010]:0C AA 01 03\n",
    "odd-lines": b"text before\n[a]b]\n=value\nkey=\n[\xb2\xe2\xca\xd4]\nK=v\n[last",
    "repeated-names": b"[A]\nk=1\nK=2\n[b]\nk=3\n[a]\nk=4\nnew=5\n",
}


def packet(kind, dw, payload):
    return b"KHL1" + struct.pack("<IQI", kind, dw, len(payload)) + payload


HOST_LINK = {
    "copy-data": packet(1, 711211, b"[D0001][Dravensil][>>][0008]:0C 00\r\n\0"),
    "has-property": packet(3, 0, "Kestrova_SDL_EXE".encode()),
    "ping": packet(5, 0, b""),
    "reply": b"KHL1" + struct.pack("<Iq", 0, -1),
    "title": "工业数据监控系统.../%25".encode(),
}

TARGETS = {
    "standard_read": STANDARD,
    "extended_read": EXTENDED,
    "write_command": WRITES,
    "selftype_file": SELFTYPE,
    "addon_entry": ADDON,
    "device_list": DEVICE_LIST,
    "ini_reader": INI,
    "host_link": HOST_LINK,
}

for target, seeds in TARGETS.items():
    folder = os.path.join(HERE, "corpus", target)
    os.makedirs(folder, exist_ok=True)
    for old in os.listdir(folder):
        if old.startswith("seed-"):
            os.remove(os.path.join(folder, old))
    for name, data in seeds.items():
        with open(os.path.join(folder, "seed-" + name), "wb") as f:
            f.write(data)
