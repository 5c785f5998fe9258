#!/usr/bin/python3
# Decodes a console key list as Qt's data stream writes it: a big-endian
# int32 count, then per key a big-endian uint32 byte length (0xFFFFFFFF for
# a null text) and that many bytes of UTF-16BE. Prints the keys, one a
# line; fails on a short or over-long block.
import struct
import sys

data = open(sys.argv[1], "rb").read()
(count,) = struct.unpack_from(">i", data, 0)
at = 4
keys = []
for _ in range(count):
    (length,) = struct.unpack_from(">I", data, at)
    at += 4
    if length == 0xFFFFFFFF:
        keys.append("")
        continue
    if length % 2 or at + length > len(data):
        sys.exit("bad text length %d at %d" % (length, at))
    keys.append(data[at:at + length].decode("utf-16-be"))
    at += length
if at != len(data):
    sys.exit("%d bytes after the list" % (len(data) - at))
for key in keys:
    print(key)
