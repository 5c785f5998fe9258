#!/usr/bin/env python3
"""Reads keyboard-map bytes (Qt 5 QDataStream forms) from stdin and prints one
line per record: key code (hex), address, scope, value ('none' if invalid)."""
import struct
import sys

data = sys.stdin.buffer.read()
pos = 0


def take(n):
    global pos
    if pos + n > len(data):
        sys.exit("ends early at %d" % pos)
    chunk = data[pos:pos + n]
    pos += n
    return chunk


def u32():
    return struct.unpack(">I", take(4))[0]


def qstring():
    n = u32()
    if n == 0xFFFFFFFF:
        return None
    if n % 2:
        sys.exit("odd string length at %d" % pos)
    return take(n).decode("utf-16-be")


def qvariant():
    kind = u32()
    take(1)  # null flag
    if kind == 0:  # invalid: nothing follows the flag
        return None
    if kind == 2:  # int
        return struct.unpack(">i", take(4))[0]
    sys.exit("variant type %d not read here" % kind)


count = struct.unpack(">i", take(4))[0]
for _ in range(count):
    keys = u32()
    codes = [u32() for _ in range(keys)]
    address = qstring()
    scope = qvariant()
    value = qvariant()
    print("%x %s %d %s" % (codes[0], address, scope, "none" if value is None else value))
if pos != len(data):
    sys.exit("%d bytes left over" % (len(data) - pos))
