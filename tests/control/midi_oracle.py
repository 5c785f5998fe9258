#!/usr/bin/python3
# Parses each hex byte stream given with mido and prints, one line per
# stream, the messages' bytes in hex separated by spaces (system exclusive
# as "f0").
import sys

import mido

for stream in sys.argv[1:]:
    parser = mido.Parser()
    parser.feed(bytes.fromhex(stream))
    out = []
    for message in parser:
        data = message.bytes()
        out.append("f0" if data[0] == 0xF0 else bytes(data).hex())
    print(" ".join(out))
